/*
 * Tests the sign-in session: Session wires a fake credential store into an AuthStore, a
 * SessionAuthenticator and an ApiClient for one origin. FaultServer is a local HTTP server whose
 * refresh, login and /me answers a test sets before start(); it counts refreshes and records the
 * Authorization header of each /me request. TestSessionFaults covers refresh failures and restores
 * against that server or a closed port. TestSessionAgainstServer runs against the development
 * server, which init starts fresh for each test and cleanup stops. outcomeOf turns each request's
 * result into a string that one QCOMPARE can check.
 */
#include "data/api/api_client.h"
#include "data/api/auth_store.h"
#include "data/api/current_user_notifier.h"
#include "data/api/session_authenticator.h"
#include "dev_server_fixture.h"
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

    // Each object takes the previous one, so the store must exist before the authenticator, and
    // the authenticator before the client.
    explicit Session(const QString &origin)
    {
        store = std::make_shared<AuthStore>(fake, Logger());
        auth = std::make_shared<SessionAuthenticator>(store, Logger());
        api = std::make_shared<ApiClient>(AppConfig(origin, true), auth, Logger());
    }
    // Blocks until the store has saved, so the tokens are in place before the test's first
    // request.
    void saveTokens(const QString &access, const QString &refresh, const QDateTime &expires)
    {
        await(store->save(AuthTokens{access, refresh, expires}));
    }
};

// Collapses the three ways a getMe can end into one string, such as "user ada", "api 401" or
// "error " followed by the message. ApiException is caught first so that a refused request reports
// its status code.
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

// The expiry lies one minute ahead, so the stored access token counts as current and is sent as it
// is.
QDateTime inAMinute()
{
    return QDateTime::currentDateTimeUtc().addSecs(60);
}

// A port on 127.0.0.1 where nothing listens.
quint16 closedPort()
{
    // Listening on port 0 lets the system pick a free port. Closing the probe right away leaves a
    // port where connections are refused.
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
    // Any integer can be given, for example 403 or 500, because it is cast to a status code when
    // the route answers.
    int refreshStatus = 200;   // the answer to POST /auth/refresh
    QByteArray refreshBody = R"({"tokens":{"access_token":"fresh-access","refresh_token":"rotated-refresh"}})";
    QString acceptedAccess = QStringLiteral("fresh-access"); // /me answers 401 to anything else
    int refreshes = 0;
    QStringList meAuthorizations; // the Authorization header of each /me request ("" when absent)

    bool start()
    {
        // The routes are registered before listen(), so the server never serves a path without its
        // handler.
        m_server.route("/api/v1/auth/refresh", [this](const QHttpServerRequest &) {
            ++refreshes;
            return QHttpServerResponse("application/json", refreshBody,
                                       static_cast<QHttpServerResponder::StatusCode>(refreshStatus));
        });
        m_server.route("/api/v1/auth/login", [](const QHttpServerRequest &) {
            return QHttpServerResponse("application/json", R"({"error":"bad_credentials","message":"No."})",
                                       QHttpServerResponder::StatusCode::Unauthorized);
        });
        // The header is recorded before it is checked, so refused requests appear in
        // meAuthorizations too.
        m_server.route("/api/v1/me", [this](const QHttpServerRequest &request) {
            const QString header = QString::fromUtf8(request.value("Authorization"));
            meAuthorizations << header;
            if (header != QStringLiteral("Bearer ") + acceptedAccess)
                return QHttpServerResponse("application/json", R"({"error":"unauthorized"})",
                                           QHttpServerResponder::StatusCode::Unauthorized);
            return QHttpServerResponse("application/json", R"({"id":"u1","username":"ada"})",
                                       QHttpServerResponder::StatusCode::Ok);
        });
        // listen() returns the chosen port, or 0 on failure, which start() reports as false.
        m_port = m_server.listen(QHostAddress::LocalHost, 0);
        return m_port != 0;
    }
    // The origin is only meaningful after start() succeeded, because m_port stays 0 until then.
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
    // The token expired a second ago, so the first /me goes out with no Authorization header at
    // all. After its 401, one refresh follows and the replay carries the fresh token. The rotated
    // refresh token replaces the stored one.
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

    // /me refuses every token, so the replay after the one refresh also gets a 401. The session is
    // then dropped: the store is emptied, the access token is gone, and the last auth state signal
    // is false. No second refresh is tried.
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

    // Each row gives the refresh status and body, and the start of the single expected warning. A
    // 500 or a "tokens" value that is not an object logs "token refresh failed: ". A 403 or an
    // empty 200 logs "refresh failed with N".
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
    // In every row the refresh fails without rejecting the session. The original 401 is returned,
    // /me is not replayed, the stored tokens stay as they were, and the auth state does not
    // change. Exactly one warning is logged, and it names neither token.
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

    // A refresh token is stored, yet the refused login surfaces as bad_credentials with a 401 and
    // no refresh request reaches the server.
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

    // The port is closed, so getMe can only fail. The notifier must still show the user cached
    // under velmora.user, keep the refresh token and never start realtime.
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
        // The 300 ms give the failing getMe time to finish before the state is checked again.
        QTest::qWait(300); // getMe fails meanwhile; the cached user stays
        QVERIFY(notifier.state().kind() == SessionUser::Kind::Data && *notifier.state().value());
        QCOMPARE(realtimeStarts, 0);
        QVERIFY(s.fake->entries.contains("velmora.refresh_token"));
    }

    // There are two restores. With nothing stored, the state settles on Data with no user. With a
    // refresh token but no cached user, the state starts out loading and ends with no user,
    // because the server cannot be reached.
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

// The session against the real development server.
class TestSessionAgainstServer : public QObject {
    Q_OBJECT
    std::unique_ptr<DevServerFixture> m_server;

private slots:
    // A fresh server for each test keeps tokens rotated or revoked in one test from reaching the
    // next.
    void init()
    {
        m_server = std::make_unique<DevServerFixture>();
        QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
    }
    void cleanup() { m_server.reset(); }

    // The made-up access token has a future expiry, so it is sent and refused. The owner's real
    // refresh token then gets a new pair, and the request is replayed with it.
    void refusedAccessTokenIsRefreshedAndReplayed()
    {
        const auto owner = m_server->signInOwner();
        Session s(m_server->origin().toString());
        s.saveTokens("not-a-token", owner.refreshToken, inAMinute());
        QCOMPARE(outcomeOf(s.api->getMe()), QStringLiteral("user ") + owner.username);
        const QString rotated = s.fake->entries.value("velmora.refresh_token");
        QVERIFY(!rotated.isEmpty() && rotated != owner.refreshToken);
        QVERIFY(s.store->accessToken() && *s.store->accessToken() != QLatin1String("not-a-token"));
    }

    void concurrentRefusalsShareOneRefresh()
    {
        const auto owner = m_server->signInOwner();
        Session s(m_server->origin().toString());
        s.saveTokens("not-a-token", owner.refreshToken, inAMinute());
        QSignalSpy saved(s.store.get(), &AuthStore::authStateChanged);
        std::vector<QCoro::Task<User>> requests;
        // All five requests are started before any is awaited, so their refusals overlap and must
        // share one refresh.
        for (int i = 0; i < 5; ++i)
            requests.push_back(s.api->getMe());
        for (auto &r : requests)
            QCOMPARE(outcomeOf(std::move(r)), QStringLiteral("user ") + owner.username);
        // One refresh saved one new pair (the server rotates refresh tokens and
        // would refuse a second use of the old one).
        QCOMPARE(saved.size(), 1);
        QCOMPARE(saved.first().first().toBool(), true);
    }

    // The stored refresh token is refused at startup, so the notifier must end signed out with the
    // store cleared. The rejection is logged at info level without the token. The store is polled
    // separately because its clearing may finish after the state changes.
    void rejectedRefreshAtStartEndsSignedOut()
    {
        Session s(m_server->origin().toString());
        s.fake->entries.insert("velmora.refresh_token", "revoked-or-made-up");
        s.fake->entries.insert("velmora.user", R"({"id":"u1","username":"ada"})");
        LogCapture log(LogLevel::Info);
        CurrentUserNotifier notifier(s.store, s.api, Logger());
        QTRY_VERIFY(notifier.state().kind() == SessionUser::Kind::Data && !*notifier.state().value());
        QTRY_VERIFY(s.fake->entries.isEmpty());
        QVERIFY(log.lines().contains(QStringLiteral("INFO: refresh rejected \u2014 signing out")));
        QVERIFY(!log.mentions("revoked-or-made-up"));
    }

    void signInSignOut()
    {
        Session s(m_server->origin().toString());
        int realtimeStarts = 0;
        int realtimeStops = 0;
        SessionServices services;
        services.connectRealtime = [&] { ++realtimeStarts; };
        services.disconnectRealtime = [&]() -> QCoro::Task<> {
            ++realtimeStops;
            co_return;
        };
        CurrentUserNotifier notifier(s.store, s.api, Logger(), services);
        QTRY_VERIFY(notifier.state().kind() == SessionUser::Kind::Data);

        // The listener is attached after the initial restore, so seen holds only sign-in's two
        // states: loading with no user, then the signed-in user.
        QList<SessionUser> seen;
        notifier.attach([&] { seen << notifier.state(); });
        await(notifier.signIn(m_server->ownerUsername(), m_server->ownerPassword()));
        QCOMPARE(seen.size(), 2);
        QVERIFY(seen[0].isLoading() && seen[0].hasValue() && !*seen[0].value()); // carries none
        QCOMPARE((*seen[1].value())->username(), m_server->ownerUsername());
        QCOMPARE(realtimeStarts, 1);
        const QString refresh = s.fake->entries.value("velmora.refresh_token");
        QVERIFY(!refresh.isEmpty());
        QVERIFY(s.fake->entries.value("velmora.user").contains(m_server->ownerUsername()));

        // Sign-out must clear the state and the store, and stop realtime exactly once.
        await(notifier.signOut());
        QVERIFY(!*notifier.state().value());
        QCOMPARE(realtimeStops, 1);
        QVERIFY(s.fake->entries.isEmpty());
        // The refresh token was revoked on the server.
        QCOMPARE(m_server->call("POST", "/auth/refresh", QJsonObject{{"refresh_token", refresh}}).status, 401);
    }

    // A wrong password must throw a 401, leave the notifier in an error state and store nothing.
    void failedSignInIsAnError()
    {
        Session s(m_server->origin().toString());
        CurrentUserNotifier notifier(s.store, s.api, Logger());
        QTRY_VERIFY(notifier.state().kind() == SessionUser::Kind::Data);
        bool refused = false;
        try {
            await(notifier.signIn(m_server->ownerUsername(), QStringLiteral("wrong password")));
        } catch (const ApiException &e) {
            refused = e.statusCode() == 401;
        }
        QVERIFY(refused);
        QVERIFY(notifier.state().hasError());
        QVERIFY(s.fake->entries.isEmpty());
    }

    // Registering must leave the new account signed in, with its display name in the state and a
    // refresh token stored.
    void registrationSignsIn()
    {
        Session s(m_server->origin().toString());
        CurrentUserNotifier notifier(s.store, s.api, Logger());
        QTRY_VERIFY(notifier.state().kind() == SessionUser::Kind::Data);
        await(notifier.registerAccount("Grace Hopper", m_server->inviteCode(), "correct horse battery", "grace"));
        QCOMPARE((*notifier.state().value())->displayName(), QStringLiteral("Grace Hopper"));
        QVERIFY(s.fake->entries.contains("velmora.refresh_token"));
    }
};

// The .moc include below is needed because both Q_OBJECT classes are declared in this .cpp file.
VELMORA_TEST(TestSessionFaults)
VELMORA_TEST(TestSessionAgainstServer)
#include "test_session.moc"
