#include "data/api/api_client.h"
#include "data/api/auth_store.h"
#include "data/api/current_user_notifier.h"
#include "data/api/session_authenticator.h"
#include "fake_credential_store.h"
#include "log_capture.h"
#include "await_task.h"
#include "test_registry.h"

#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTcpServer>

using namespace velmora;
using namespace velmora::test;

namespace {

// A refresh token, an access token and a user as the session keeps them.
struct Session {
    std::shared_ptr<FakeCredentialStore> fake = std::make_shared<FakeCredentialStore>();
    std::shared_ptr<AuthStore> store;
    std::shared_ptr<SessionAuthenticator> auth;
    std::shared_ptr<ApiClient> api;

    explicit Session(const QString &origin)
    {
        store = std::make_shared<AuthStore>(fake, Logger());
        auth = std::make_shared<SessionAuthenticator>(store, Logger());
        api = std::make_shared<ApiClient>(AppConfig(origin, true), auth, Logger());
    }
    void saveTokens(const QString &access, const QString &refresh, const QDateTime &expires)
    {
        await(store->save(AuthTokens{access, refresh, expires}));
    }
};

QString outcomeOf(QCoro::Task<User> task)
{
    try {
        return QStringLiteral("user ") + await(std::move(task)).username();
    } catch (const ApiException &e) {
        return QStringLiteral("api %1").arg(e.statusCode());
    } catch (const std::exception &e) {
        return QStringLiteral("error ") + QString::fromUtf8(e.what());
    }
}

QDateTime inAMinute()
{
    return QDateTime::currentDateTimeUtc().addSecs(60);
}

// A port on 127.0.0.1 where nothing listens.
quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

// The faults the real server cannot produce: a refresh that fails in a given
// way, a replay refused again. Records what reached it.
class FaultServer {
public:
    int refreshStatus = 200;   // the answer to POST /auth/refresh
    QByteArray refreshBody = R"({"tokens":{"access_token":"fresh-access","refresh_token":"rotated-refresh"}})";
    QString acceptedAccess = QStringLiteral("fresh-access"); // /me answers 401 to anything else
    int refreshes = 0;
    QStringList meAuthorizations; // the Authorization header of each /me request ("" when absent)

    bool start()
    {
        m_server.route("/api/v1/auth/refresh", [this](const QHttpServerRequest &) {
            ++refreshes;
            return QHttpServerResponse("application/json", refreshBody,
                                       static_cast<QHttpServerResponder::StatusCode>(refreshStatus));
        });
        m_server.route("/api/v1/auth/login", [](const QHttpServerRequest &) {
            return QHttpServerResponse("application/json", R"({"error":"bad_credentials","message":"No."})",
                                       QHttpServerResponder::StatusCode::Unauthorized);
        });
        m_server.route("/api/v1/me", [this](const QHttpServerRequest &request) {
            const QString header = QString::fromUtf8(request.value("Authorization"));
            meAuthorizations << header;
            if (header != QStringLiteral("Bearer ") + acceptedAccess)
                return QHttpServerResponse("application/json", R"({"error":"unauthorized"})",
                                           QHttpServerResponder::StatusCode::Unauthorized);
            return QHttpServerResponse("application/json", R"({"id":"u1","username":"ada"})",
                                       QHttpServerResponder::StatusCode::Ok);
        });
        m_port = m_server.listen(QHostAddress::LocalHost, 0);
        return m_port != 0;
    }
    [[nodiscard]] QString origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }

private:
    QHttpServer m_server;
    quint16 m_port = 0;
};

} // namespace

// The refresh step against a server that fails in the ways the real one cannot.
class TestSessionFaults : public QObject {
    Q_OBJECT
private slots:
    void expiredAccessTokenIsNeverSent()
    {
        FaultServer server;
        QVERIFY(server.start());
        Session s(server.origin());
        s.saveTokens("stale-access", "stored-refresh", QDateTime::currentDateTimeUtc().addSecs(-1));
        QCOMPARE(outcomeOf(s.api->getMe()), QStringLiteral("user ada"));
        QCOMPARE(server.meAuthorizations, (QStringList{"", "Bearer fresh-access"}));
        QCOMPARE(server.refreshes, 1);
        QCOMPARE(s.fake->entries.value("velmora.refresh_token"), QStringLiteral("rotated-refresh"));
    }

    void replayRefusedAgainSignsOut()
    {
        FaultServer server;
        server.acceptedAccess = QStringLiteral("nothing is accepted");
        QVERIFY(server.start());
        Session s(server.origin());
        s.saveTokens("old-access", "stored-refresh", inAMinute());
        s.fake->entries.insert("velmora.user", R"({"id":"u1"})");
        QSignalSpy changes(s.store.get(), &AuthStore::authStateChanged);
        QCOMPARE(outcomeOf(s.api->getMe()), QStringLiteral("api 401"));
        QCOMPARE(server.refreshes, 1);
        QCOMPARE(server.meAuthorizations, (QStringList{"Bearer old-access", "Bearer fresh-access"}));
        QVERIFY(s.fake->entries.isEmpty()); // both entries deleted
        QCOMPARE(s.store->accessToken(), std::nullopt);
        QCOMPARE(changes.last().first().toBool(), false);
    }

    void failedRefreshKeepsTheSession_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("logged");
        QTest::newRow("500") << 500 << QByteArray("oops") << "WARNING: token refresh failed: ";
        QTest::newRow("403") << 403 << QByteArray("{}") << "WARNING: refresh failed with 403 \u2014 keeping the session";
        QTest::newRow("200 without body") << 200 << QByteArray() << "WARNING: refresh failed with 200 \u2014 keeping the session";
        QTest::newRow("200, tokens not an object") << 200 << QByteArray(R"({"tokens":[]})")
                                                   << "WARNING: token refresh failed: ";
    }
    void failedRefreshKeepsTheSession()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, logged);
        FaultServer server;
        server.refreshStatus = status;
        server.refreshBody = body;
        QVERIFY(server.start());
        Session s(server.origin());
        s.saveTokens("old-access", "stored-refresh", inAMinute());
        LogCapture log;
        QSignalSpy changes(s.store.get(), &AuthStore::authStateChanged);
        QCOMPARE(outcomeOf(s.api->getMe()), QStringLiteral("api 401"));
        QCOMPARE(server.refreshes, 1);
        QCOMPARE(server.meAuthorizations.size(), 1); // no replay
        QCOMPARE(s.fake->entries.value("velmora.refresh_token"), QStringLiteral("stored-refresh"));
        QCOMPARE(s.store->accessToken(), std::optional<QString>(QStringLiteral("old-access")));
        QCOMPARE(changes.size(), 0);
        QCOMPARE(log.lines().size(), 1);
        QVERIFY2(log.lines().first().startsWith(logged), qPrintable(log.lines().first()));
        QVERIFY(!log.mentions("stored-refresh") && !log.mentions("old-access"));
    }

    void refusedSignInIsNeverRefreshed()
    {
        FaultServer server;
        QVERIFY(server.start());
        Session s(server.origin());
        s.fake->entries.insert("velmora.refresh_token", "stored-refresh");
        try {
            await(s.api->login("ada", "wrong"));
            QFAIL("the sign-in should have been refused");
        } catch (const ApiException &e) {
            QCOMPARE(e.statusCode(), 401);
            QCOMPARE(e.error(), QStringLiteral("bad_credentials"));
        }
        QCOMPARE(server.refreshes, 0);
    }

    void restoreShowsTheCachedUserWhileTheServerIsDown()
    {
        Session s(QStringLiteral("http://127.0.0.1:%1").arg(closedPort()));
        s.fake->entries.insert("velmora.refresh_token", "stored-refresh");
        s.fake->entries.insert("velmora.user", R"({"id":"u1","username":"ada","display_name":"Ada",)"
                                               R"("is_admin":false,"created_at":"2024-01-01T00:00:00.000Z"})");
        int realtimeStarts = 0;
        SessionServices services;
        services.connectRealtime = [&] { ++realtimeStarts; };
        CurrentUserNotifier notifier(s.store, s.api, Logger(), services);
        QTRY_VERIFY(notifier.state().kind() == SessionUser::Kind::Data);
        QCOMPARE((*notifier.state().value())->username(), QStringLiteral("ada"));
        QTest::qWait(300); // getMe fails meanwhile; the cached user stays
        QVERIFY(notifier.state().kind() == SessionUser::Kind::Data && *notifier.state().value());
        QCOMPARE(realtimeStarts, 0);
        QVERIFY(s.fake->entries.contains("velmora.refresh_token"));
    }

    void restoreWithoutSessionOrCacheEndsSignedOut()
    {
        Session s(QStringLiteral("http://127.0.0.1:%1").arg(closedPort()));
        CurrentUserNotifier noSession(s.store, s.api, Logger());
        QTRY_VERIFY(noSession.state().kind() == SessionUser::Kind::Data);
        QVERIFY(!*noSession.state().value());

        s.fake->entries.insert("velmora.refresh_token", "stored-refresh"); // but no cached user
        CurrentUserNotifier offline(s.store, s.api, Logger());
        QVERIFY(offline.state().isLoading());
        QTRY_VERIFY(offline.state().kind() == SessionUser::Kind::Data);
        QVERIFY(!*offline.state().value());
    }
};

VELMORA_TEST(TestSessionFaults)
#include "test_session.moc"
