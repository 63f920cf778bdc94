/*
 * Tests AuthStore against a FakeCredentialStore, whose entries, counters and injectable read,
 * write and remove errors show what AuthStore persisted and how it copes with failures. init gives
 * every test function a fresh fake and a fresh store. The access token is expected to stay in
 * memory and to be checked against an injectable clock. Only the refresh token and the cached user
 * reach the store, under "velmora.refresh_token" and "velmora.user". Concurrent refresh-token
 * reads share one store read, storage failures are logged by severity without secret values, and
 * authStateChanged reports true on save and false on clear unless the store was disposed.
 */
#include "data/api/auth_store.h"
#include "domain/json_reader.h"
#include "fake_credential_store.h"
#include "log_capture.h"
#include "await_task.h"
#include "test_registry.h"

#include <QJsonDocument>
#include <QSignalSpy>

using namespace velmora;
using namespace velmora::test;

namespace {

// Builds the tokens in field order (access, refresh, expiry), so each test can state all three
// inline.
AuthTokens tokens(const QString &access, const QString &refresh, const QDateTime &expires)
{
    return AuthTokens{access, refresh, expires};
}

User sampleUser()
{
    // display_name contains quotes, so the cached-user round trip also covers JSON escaping.
    // created_at carries milliseconds, which must survive that round trip.
    return User::fromJson(QJsonObject{{"id", "u-1"},
                                      {"username", "ada"},
                                      {"display_name", "Ada \"the\" First"},
                                      {"is_admin", true},
                                      {"created_at", "2024-03-01T10:15:30.250Z"}});
}

} // namespace

class TestAuthStore : public QObject {
    Q_OBJECT

    std::shared_ptr<FakeCredentialStore> m_fake;
    // Constructed in init around m_fake, so a test can inspect the fake's entries and counters
    // while the store uses it.
    std::unique_ptr<AuthStore> m_store;

private slots:
    void init()
    {
        // A fresh fake and store for each test function keeps entries, counters and injected
        // errors from leaking between tests.
        m_fake = std::make_shared<FakeCredentialStore>();
        m_store = std::make_unique<AuthStore>(m_fake, Logger());
    }

    void tokensDecode_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("access");
        QTest::addColumn<QString>("refresh");
        QTest::addColumn<QDateTime>("expires"); // invalid: now + 900 s
        QTest::addColumn<bool>("typeError");
        // The "complete" and "offset kept" rows both expect this instant, because 05:04:05+02:00
        // is 03:04:05 UTC and QDateTime compares instants.
        const QDateTime sent = QDateTime(QDate(2030, 1, 2), QTime(3, 4, 5), Qt::UTC);
        QTest::newRow("complete") << R"({"access_token":"a","refresh_token":"r","expires_at":"2030-01-02T03:04:05Z"})"
                                  << "a" << "r" << sent << false;
        QTest::newRow("offset kept") << R"({"access_token":"a","expires_at":"2030-01-02T05:04:05+02:00"})"
                                     << "a" << "" << sent << false;
        QTest::newRow("no expiry") << R"({"access_token":"a","refresh_token":"r"})" << "a" << "r" << QDateTime() << false;
        // An expiry that is unparseable or null falls back like a missing one, to now plus 900
        // seconds. Absent or null tokens decode as empty strings.
        QTest::newRow("unparseable expiry") << R"({"expires_at":"soon"})" << "" << "" << QDateTime() << false;
        QTest::newRow("null values") << R"({"access_token":null,"expires_at":null})" << "" << "" << QDateTime() << false;
        // A value of the wrong JSON type, a number here, makes fromJson throw TypeError instead of
        // falling back.
        QTest::newRow("number token") << R"({"access_token":5})" << "" << "" << QDateTime() << true;
        QTest::newRow("number expiry") << R"({"expires_at":1700000000})" << "" << "" << QDateTime() << true;
    }
    void tokensDecode()
    {
        QFETCH(QString, json);
        QFETCH(QString, access);
        QFETCH(QString, refresh);
        QFETCH(QDateTime, expires);
        QFETCH(bool, typeError);
        const QJsonObject object = QJsonDocument::fromJson(json.toUtf8()).object();
        if (typeError) {
            QVERIFY_THROWS_EXCEPTION(TypeError, AuthTokens::fromJson(object));
            return;
        }
        // The fallback expiry is taken from the real clock during decoding, so it must lie between
        // before + 900 s and after + 900 s.
        const QDateTime before = QDateTime::currentDateTimeUtc();
        const AuthTokens t = AuthTokens::fromJson(object);
        const QDateTime after = QDateTime::currentDateTimeUtc();
        QCOMPARE(t.accessToken, access);
        QCOMPARE(t.refreshToken, refresh);
        if (expires.isValid()) {
            QCOMPARE(t.expiresAt, expires);
        } else {
            QVERIFY(t.expiresAt >= before.addSecs(900) && t.expiresAt <= after.addSecs(900));
        }
    }

    void saveKeepsTheAccessTokenInMemoryOnly()
    {
        QSignalSpy changes(m_store.get(), &AuthStore::authStateChanged);
        await(m_store->save(tokens("acc-1", "ref-1", QDateTime::currentDateTimeUtc().addSecs(60))));
        QCOMPARE(m_store->accessToken(), std::optional<QString>(QStringLiteral("acc-1")));
        // The fake's entries show that only the refresh token was written; the access token
        // appears nowhere in the store.
        QCOMPARE(m_fake->entries, (QMap<QString, QString>{{QStringLiteral("velmora.refresh_token"), "ref-1"}}));
        QCOMPARE(changes.size(), 1);
        // The signal's first argument is the new signed-in state.
        QCOMPARE(changes.first().first().toBool(), true);
        QCOMPARE(await(m_store->refreshToken()), std::optional<QString>(QStringLiteral("ref-1")));
    }

    void accessTokenValidUntilItsExpiry_data()
    {
        QTest::addColumn<qint64>("offsetMs"); // the clock relative to the expiry
        QTest::addColumn<bool>("valid");
        // Offset 0 is still valid, so a token counts as expired only strictly after its expiry,
        // for example 1 ms later.
        QTest::newRow("before") << qint64(-1000) << true;
        QTest::newRow("at the expiry") << qint64(0) << true;
        QTest::newRow("just after") << qint64(1) << false;
        QTest::newRow("long after") << qint64(3600 * 1000) << false;
    }
    void accessTokenValidUntilItsExpiry()
    {
        QFETCH(qint64, offsetMs);
        QFETCH(bool, valid);
        const QDateTime expiry = QDateTime(QDate(2031, 5, 6), QTime(7, 8, 9), Qt::UTC);
        // setClock replaces the store's notion of now, so validity is tested at exact offsets
        // rather than against the wall clock.
        m_store->setClock([=] { return expiry.addMSecs(offsetMs); });
        await(m_store->save(tokens("acc", "ref", expiry)));
        QCOMPARE(m_store->accessToken().has_value(), valid);
    }

    void unpersistedRefreshTokenStillSignsIn()
    {
        LogCapture log;
        // A failing write must not block sign-in: the access token is still kept, the signal still
        // reports true, and one SEVERE line is logged.
        m_fake->writeError = QStringLiteral("Cannot create an item in a locked collection");
        QSignalSpy changes(m_store.get(), &AuthStore::authStateChanged);
        await(m_store->save(tokens("acc-2", "ref-2", QDateTime::currentDateTimeUtc().addSecs(60))));
        QCOMPARE(changes.size(), 1);
        QCOMPARE(changes.first().first().toBool(), true);
        QCOMPARE(m_store->accessToken(), std::optional<QString>(QStringLiteral("acc-2")));
        QCOMPARE(log.lines(),
                 QStringList{QStringLiteral("SEVERE: could not persist the refresh token \u2014 you will need to sign "
                                            "in again after restarting: Cannot create an item in a locked collection")});
        // The log must name neither token, only the store's error text.
        QVERIFY(!log.mentions("ref-2") && !log.mentions("acc-2"));
        // Nothing kept elsewhere: the next refresh finds no token.
        m_fake->writeError.reset();
        QCOMPARE(await(m_store->refreshToken()), std::nullopt);
    }

    void clearDeletesBothEntriesThenAnnounces()
    {
        // The unrelated entry "other" checks that clear removes only the two keys it owns.
        m_fake->entries = {{"velmora.refresh_token", "ref"}, {"velmora.user", "{}"}, {"other", "x"}};
        await(m_store->save(tokens("acc", "ref", QDateTime::currentDateTimeUtc().addSecs(60))));
        QSignalSpy changes(m_store.get(), &AuthStore::authStateChanged);
        await(m_store->clear());
        // Removal order is the refresh token first, then the user.
        QCOMPARE(m_fake->removedKeys, (QStringList{"velmora.refresh_token", "velmora.user"}));
        QCOMPARE(m_fake->entries.keys(), QStringList{"other"});
        QCOMPARE(m_store->accessToken(), std::nullopt);
        QCOMPARE(changes.size(), 1);
        QCOMPARE(changes.first().first().toBool(), false);
    }

    void clearThatCannotDeleteStillSignsOut()
    {
        LogCapture log;
        m_fake->entries = {{"velmora.refresh_token", "ref"}};
        await(m_store->save(tokens("acc", "ref", QDateTime::currentDateTimeUtc().addSecs(60))));
        m_fake->removeError = QStringLiteral("The name org.freedesktop.secrets was not provided");
        QSignalSpy changes(m_store.get(), &AuthStore::authStateChanged);
        await(m_store->clear());
        QCOMPARE(m_store->accessToken(), std::nullopt);
        QCOMPARE(changes.size(), 1);
        QCOMPARE(changes.first().first().toBool(), false);
        // The first removal's failure is logged as a WARNING, and the second produces an identical
        // line.
        QCOMPARE(m_fake->removes, 2); // the user entry is still tried
        const QString line = QStringLiteral(
            "WARNING: could not clear the credential store: The name org.freedesktop.secrets was not provided");
        QCOMPARE(log.lines(), (QStringList{line, line}));
    }

    void concurrentRefreshTokenReadsShareOne()
    {
        m_fake->entries = {{"velmora.refresh_token", "ref-shared"}};
        // A 20 ms delay in the fake keeps the first read pending while the other four are issued.
        m_fake->delayMs = 20;
        // Five reads start before any completes; one coroutine collects them.
        const auto readAll = [](AuthStore *store) -> QCoro::Task<QStringList> {
            std::vector<QCoro::Task<std::optional<QString>>> reads;
            for (int i = 0; i < 5; ++i)
                reads.push_back(store->refreshToken());
            QStringList values;
            for (auto &r : reads) {
                const std::optional<QString> value = co_await std::move(r);
                values << value.value_or(QStringLiteral("<none>"));
            }
            co_return values;
        };
        const QStringList values = await(readAll(m_store.get()));
        QCOMPARE(values, QStringList(5, QStringLiteral("ref-shared")));
        // Five callers, yet the fake was read only once.
        QCOMPARE(m_fake->reads, 1);
        // A completed read is forgotten: a later one asks the store again.
        m_fake->entries.clear();
        QCOMPARE(await(m_store->refreshToken()), std::nullopt);
        // The entries were cleared, so the second read returns nullopt instead of a remembered
        // value.
        QCOMPARE(m_fake->reads, 2);
    }

    void unreadableStoreMeansNoSession()
    {
        LogCapture log;
        m_fake->entries = {{"velmora.refresh_token", "ref"}};
        m_fake->readError = QStringLiteral("Cannot unlock the collection");
        // A read error counts as no session and logs a WARNING that leaves out the stored value.
        QCOMPARE(await(m_store->hasSession()), false);
        QCOMPARE(log.lines(),
                 QStringList{QStringLiteral("WARNING: could not read the credential store: Cannot unlock the collection")});
        QVERIFY(!log.mentions("ref"));
    }

    void emptyRefreshTokenCountsAsASession()
    {
        m_fake->entries = {{"velmora.refresh_token", ""}};
        // The entry's presence, not its content, makes a session: an empty string still counts.
        QCOMPARE(await(m_store->hasSession()), true);
        m_fake->entries.clear();
        QCOMPARE(await(m_store->hasSession()), false);
    }

    void cachedUserRoundTrip()
    {
        await(m_store->saveUser(sampleUser()));
        // The stored form is compact JSON with keys in this order and inner quotes escaped.
        QCOMPARE(m_fake->entries.value("velmora.user"),
                 QStringLiteral("{\"id\":\"u-1\",\"username\":\"ada\",\"display_name\":\"Ada \\\"the\\\" First\","
                                "\"is_admin\":true,\"created_at\":\"2024-03-01T10:15:30.250Z\"}"));
        const auto cached = await(m_store->cachedUser());
        QVERIFY(cached);
        QCOMPARE(cached->id(), QStringLiteral("u-1"));
        QCOMPARE(cached->username(), QStringLiteral("ada"));
        QCOMPARE(cached->displayName(), QStringLiteral("Ada \"the\" First"));
        QCOMPARE(cached->isAdmin(), true);
        // This compares against a fresh decode of the sample, so the timestamp, including its
        // milliseconds, must survive the round trip.
        QCOMPARE(cached->createdAt(), sampleUser().createdAt());
    }

    void unusableCachedUserIsNone_data()
    {
        QTest::addColumn<QString>("stored"); // "<absent>" for no entry
        QTest::addColumn<QString>("readError");
        QTest::addColumn<QString>("logged"); // the FINE line, empty for none
        QTest::newRow("absent") << "<absent>" << "" << "";
        // Only each log line's start is checked, so rows give a prefix; the "wrong type" row
        // accepts any reason after the colon.
        QTest::newRow("not JSON") << "{oops" << "" << "FINE: could not read the cached user profile: invalid JSON";
        QTest::newRow("a list") << "[1]" << "" << "FINE: could not read the cached user profile: the cached user";
        QTest::newRow("wrong type") << R"({"id":7})" << "" << "FINE: could not read the cached user profile: ";
        QTest::newRow("store locked") << "" << "locked" << "FINE: could not read the cached user profile: locked";
    }
    void unusableCachedUserIsNone()
    {
        QFETCH(QString, stored);
        QFETCH(QString, readError);
        QFETCH(QString, logged);
        LogCapture log;
        // "<absent>" leaves the entry out altogether, which differs from storing an empty string
        // as the "store locked" row does.
        if (stored != QLatin1String("<absent>"))
            m_fake->entries.insert(QStringLiteral("velmora.user"), stored);
        if (!readError.isEmpty())
            m_fake->readError = readError;
        QVERIFY(!await(m_store->cachedUser()));
        if (logged.isEmpty()) {
            QVERIFY(log.lines().isEmpty());
        } else {
            QCOMPARE(log.lines().size(), 1);
            // On failure, QVERIFY2 prints the actual log line.
            QVERIFY2(log.lines().first().startsWith(logged), qPrintable(log.lines().first()));
        }
    }

    void uncachableUserIsOnlyNoted()
    {
        LogCapture log;
        m_fake->writeError = QStringLiteral("locked");
        await(m_store->saveUser(sampleUser()));
        // A failed profile write is logged only at FINE, unlike the SEVERE line for a failed
        // refresh-token write.
        QCOMPARE(log.lines(), QStringList{QStringLiteral("FINE: could not cache the user profile: locked")});
    }

    void disposedStoreAnnouncesNothing()
    {
        QSignalSpy changes(m_store.get(), &AuthStore::authStateChanged);
        m_store->dispose();
        await(m_store->save(tokens("acc", "ref", QDateTime::currentDateTimeUtc().addSecs(60))));
        await(m_store->clear());
        QCOMPARE(changes.size(), 0);
        // Only save writes, since clear removes, so one write shows the disposed store still
        // persisted the token while announcing nothing.
        QCOMPARE(m_fake->writes, 1); // storage itself still works
    }
};

VELMORA_TEST(TestAuthStore)
#include "test_auth_store.moc"
