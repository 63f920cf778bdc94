/*
 * Tests how the API client handles the session around each request. The bearer header goes only to
 * the configured server and never to auth paths or other origins. A 401 leads to one refresh and
 * one replay, and a second refusal rejects the session. Sign-in saves the returned tokens and
 * logout clears them. Each test builds a FakeServerClient whose handler returns canned replies,
 * runs ApiClient calls to completion with await, then checks the requests the fake server recorded
 * and the counters on the fake auth object (refreshes, rejections, saved, clears). LogCapture
 * checks the cases where the client is expected to warn.
 */
#include "api_test_support.h"
#include "test_registry.h"

using namespace velmora;
using velmora::test::await;

namespace {

// Reply for /me. refreshAndReplayOnce reads the username 'ada' from it to show that the replayed
// request, not the refused one, was decoded.
const QByteArray meBody = J("{'id':'u1','username':'ada','display_name':'Ada'}");

// Reads the recorded authorization header by its lower-case name, as every lookup in these tests
// does. A request sent without the header compares unequal to any Bearer value.
QByteArray authOf(const RecordedRequest &r)
{
    return r.headers.value("authorization");
}

} // namespace

// The session steps around every request: bearer header, refresh, one replay.
class TestApiSession : public QObject {
    Q_OBJECT
private slots:
    // Checks four cases against one server. An ordinary call with a token carries 'Bearer tok'.
    // Login under /api/v1/auth/ carries none even though a token is set. A fetch to a second
    // origin carries none. After the token is reset, no request carries the header.
    void bearerGoesOnlyToTheServerOutsideAuthPaths()
    {
        // A second server with its own port is a different origin. It answers anything with plain
        // text, so fetchAttachment succeeds and only its headers matter.
        FakeHttpServer other([](const RecordedRequest &) { return CannedReply{200, "x", "text/plain"}; });
        FakeServerClient f([](const RecordedRequest &r) {
            // Auth paths get a user and tokens body so that login decodes; every other path gets
            // meBody.
            if (r.target.startsWith("/api/v1/auth/"))
                return CannedReply{200, J("{'user':{'id':'u1'},'tokens':{'access_token':'new','refresh_token':'r'}}")};
            return CannedReply{200, meBody};
        });
        f.auth->token = QStringLiteral("tok");
        await(f.api.getMe());
        QCOMPARE(authOf(f.server.requests().last()), QByteArray("Bearer tok"));
        await(f.api.login(QStringLiteral("ada"), QStringLiteral("pw")));
        QVERIFY(!f.server.requests().last().headers.contains("authorization"));
        // Another origin never sees the session's credentials.
        await(f.api.fetchAttachment(other.origin() + QStringLiteral("/img.png")));
        // Exactly one request reached the other origin, so the absent header cannot be explained
        // by nothing having been sent.
        QCOMPARE(other.requests().size(), 1);
        QVERIFY(!other.requests().last().headers.contains("authorization"));
        // Without a token (expired), requests go without the header.
        f.auth->token.reset();
        await(f.api.getMe());
        QVERIFY(!f.server.requests().last().headers.contains("authorization"));
    }

    // The server accepts only 'Bearer fresh'. The first request goes out with 'stale' and gets a
    // 401. The fake auth refreshes once to 'fresh' and the replay succeeds. That gives two
    // requests, one refresh and no rejection.
    void refreshAndReplayOnce()
    {
        FakeServerClient f([](const RecordedRequest &r) {
            return authOf(r) == "Bearer fresh" ? CannedReply{200, meBody} : CannedReply{401, J("{'error':'expired'}")};
        });
        f.auth->token = QStringLiteral("stale");
        f.auth->tokenAfterRefresh = QStringLiteral("fresh");
        QCOMPARE(await(f.api.getMe()).username(), QStringLiteral("ada"));
        QCOMPARE(f.auth->refreshes, 1);
        QCOMPARE(f.auth->rejections, 0);
        QCOMPARE(f.server.requests().size(), 2);
        QCOMPARE(authOf(f.server.requests().at(0)), QByteArray("Bearer stale"));
        QCOMPARE(authOf(f.server.requests().at(1)), QByteArray("Bearer fresh"));
    }

    // Every request is refused, so the replay with the fresh token is refused as well. The session
    // is then reported as rejected once, with no second refresh, and the caller sees a 401
    // carrying the server's error code.
    void replayRefusedAgainSignsOut()
    {
        FakeServerClient f([](const RecordedRequest &) { return CannedReply{401, J("{'error':'revoked','message':'Signed out.'}")}; });
        f.auth->token = QStringLiteral("stale");
        f.auth->tokenAfterRefresh = QStringLiteral("fresh");
        const ApiException e = failureOf<ApiException>(f.api.listCommunities());
        QCOMPARE(e.statusCode(), 401);
        QCOMPARE(e.error(), QStringLiteral("revoked"));
        QCOMPARE(f.auth->refreshes, 1);
        QCOMPARE(f.auth->rejections, 1);
        QCOMPARE(f.server.requests().size(), 2);
    }

    // With refreshSucceeds false nothing is replayed. There is one request and one refresh
    // attempt, no rejection is reported, and the original 401 reaches the caller.
    void failedRefreshPassesThe401On()
    {
        FakeServerClient f([](const RecordedRequest &) { return CannedReply{401, {}}; });
        f.auth->token = QStringLiteral("stale");
        f.auth->refreshSucceeds = false;
        QCOMPARE(failureOf<ApiException>(f.api.getMe()).statusCode(), 401);
        QCOMPARE(f.auth->refreshes, 1);
        QCOMPARE(f.auth->rejections, 0);
        QCOMPARE(f.server.requests().size(), 1);
    }

    // A 401 from login means wrong credentials, not an expired session, and a 401 from another
    // origin says nothing about this session. Neither one triggers a refresh or saves tokens, and
    // login's error message still reaches the caller.
    void noRefreshForAuthPathsOrOtherOrigins()
    {
        FakeHttpServer other([](const RecordedRequest &) { return CannedReply{401, {}}; });
        FakeServerClient f([](const RecordedRequest &) { return CannedReply{401, J("{'error':'bad_credentials','message':'Wrong password.'}")}; });
        f.auth->token = QStringLiteral("tok");
        const ApiException e = failureOf<ApiException>(f.api.login(QStringLiteral("ada"), QStringLiteral("no")));
        QCOMPARE(e.message(), QStringLiteral("Wrong password."));
        QCOMPARE(failureOf<ApiException>(f.api.fetchAttachment(other.origin() + QStringLiteral("/x"))).statusCode(), 401);
        QCOMPARE(f.auth->refreshes, 0);
        QVERIFY(f.auth->saved.isEmpty());
    }

    // The first request gets a 401 and the replay gets a 502. The replay's failure becomes exactly
    // one warning, and the caller gets the first 401 with error 'first', not the 502.
    void replayThatFailsIsLoggedAndGivesTheFirst401()
    {
        int calls = 0;
        // calls is captured by reference so the handler can tell the first request from the
        // replay.
        FakeServerClient f([&calls](const RecordedRequest &) {
            return ++calls == 1 ? CannedReply{401, J("{'error':'first'}")} : CannedReply{502, {}};
        });
        f.auth->token = QStringLiteral("stale");
        f.auth->tokenAfterRefresh = QStringLiteral("fresh");
        LogCapture log;
        const ApiException e = failureOf<ApiException>(f.api.getMe());
        QCOMPARE(e.statusCode(), 401);
        QCOMPARE(e.error(), QStringLiteral("first"));
        QCOMPARE(log.lines.size(), 1);
        QVERIFY2(log.lines.first().startsWith(QStringLiteral("WARNING: failed to replay request after refresh: ")),
                 qPrintable(log.lines.first()));
    }

    // attachmentHeaders returns the bearer header only for URLs on the server's own origin, such
    // as one built by resolveUrl. It returns nothing for foreign hosts, for the same address under
    // a different scheme and port, or when there is no token.
    void attachmentHeaders()
    {
        FakeServerClient f;
        const QUrl own = f.api.resolveUrl(QStringLiteral("/files/a"));
        f.auth->token = QStringLiteral("tok");
        QCOMPARE(f.api.attachmentHeaders(own).value("Authorization"), QByteArray("Bearer tok"));
        QVERIFY(f.api.attachmentHeaders(QUrl(QStringLiteral("https://cdn.example/a.png"))).isEmpty());
        QVERIFY(f.api.attachmentHeaders(QUrl(QStringLiteral("https://127.0.0.1/a.png"))).isEmpty()); // other scheme and port
        f.auth->token.reset(); // expired: no refresh is attempted
        QVERIFY(f.api.attachmentHeaders(own).isEmpty());
        // Asking for headers without a token never starts a refresh.
        QCOMPARE(f.auth->refreshes, 0);
    }

    // registerAccount hands the returned tokens to the auth object exactly once, with the refresh
    // token and the expiry parsed as a UTC instant. The request body sends the arguments as
    // invite_code, username, display_name and password.
    void signInSavesTokensAndLogoutClears()
    {
        FakeServerClient f([](const RecordedRequest &r) {
            if (r.target == "/api/v1/auth/logout")
                return CannedReply{500, {}};
            return CannedReply{200, J("{'user':{'id':'u1','username':'ada'},'tokens':{'access_token':'a1','refresh_token':'r1','expires_at':'2030-01-01T00:00:00Z'}}")};
        });
        const AuthResult result = await(f.api.registerAccount(QStringLiteral("INV"), QStringLiteral("ada"),
                                                              QStringLiteral("Ada L"), QStringLiteral("pw")));
        QCOMPARE(result.user.username(), QStringLiteral("ada"));
        QCOMPARE(f.auth->saved.size(), 1);
        QCOMPARE(f.auth->saved.first().refreshToken, QStringLiteral("r1"));
        QCOMPARE(f.auth->saved.first().expiresAt, QDateTime(QDate(2030, 1, 1), QTime(0, 0), Qt::UTC));
        QCOMPARE(f.server.requests().last().body,
                 J("{'invite_code':'INV','username':'ada','display_name':'Ada L','password':'pw'}"));

        // The logout request fails (500): logged, and the session is cleared anyway.
        f.auth->stored = QStringLiteral("r1");
        // The capture starts after sign-in, so only logout's warning is counted.
        LogCapture log;
        await(f.api.logout());
        QCOMPARE(f.server.requests().last().target, QByteArray("/api/v1/auth/logout"));
        // Logout sends the stored refresh token in its body.
        QCOMPARE(f.server.requests().last().body, J("{'refresh_token':'r1'}"));
        QCOMPARE(f.auth->clears, 1);
        QCOMPARE(log.lines.size(), 1);
        QVERIFY(log.lines.first().startsWith(QStringLiteral("WARNING: logout request failed, clearing local session anyway: ")));
        // Nothing stored: no request, still cleared.
        const qsizetype before = f.server.requests().size();
        await(f.api.logout());
        // The request count is unchanged, so the second logout sent nothing to the server.
        QCOMPARE(f.server.requests().size(), before);
        QCOMPARE(f.auth->clears, 2);
    }

    // An expires_at that does not parse counts as absent, so the expiry becomes now plus 900
    // seconds. The 898..900 window allows for the time between fromJson and the check. A numeric
    // refresh_token and a string where the tokens object belongs are both TypeErrors, not
    // defaults.
    void tokensWithoutExpiryLast900Seconds()
    {
        const AuthTokens tokens = AuthTokens::fromJson(QJsonObject{{"access_token", "a"}, {"expires_at", "soon"}});
        const qint64 left = QDateTime::currentDateTimeUtc().secsTo(tokens.expiresAt);
        QVERIFY(left >= 898 && left <= 900);
        QVERIFY_THROWS_EXCEPTION(TypeError, AuthTokens::fromJson(QJsonObject{{"refresh_token", 5}}));
        QVERIFY_THROWS_EXCEPTION(TypeError, AuthResult::fromJson(QJsonObject{{"tokens", "x"}}));
    }
};

VELMORA_TEST(TestApiSession)

#include "test_api_session.moc"
