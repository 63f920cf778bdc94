// Sign-in, registration, refresh rotation and sign-out against the real server.

#include "server_checks.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QThread>

using namespace velmora::test;

namespace {

// Request body for /auth/register; the display name is set to the username.
QJsonObject registration(const QString &code, const QString &username, const QString &password)
{
    return QJsonObject{{QStringLiteral("invite_code"), code},
                       {QStringLiteral("username"), username},
                       {QStringLiteral("display_name"), username},
                       {QStringLiteral("password"), password}};
}

} // namespace

// Every token and code that passes through these tests is recorded in m_secrets, so the last test
// can scan the server's log for them.
class TestServerAuth : public QObject {
    Q_OBJECT

    DevServerFixture m_server;
    // Filled by remember and initTestCase; empty entries are skipped when the log is scanned.
    QStringList m_secrets; // everything that must never reach the server's log

    // Returns its argument unchanged so it can wrap a value inline while recording it.
    QString remember(const QString &secret)
    {
        m_secrets.append(secret);
        return secret;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
        // The owner's password and the initial invite code are recorded before any request is
        // made.
        m_secrets << m_server.ownerPassword() << m_server.inviteCode();
    }

    // A login answers the user and a token pair, and the access token is accepted by /me.
    void signInAnswersTheUserAndTokens()
    {
        const Reply r = m_server.call("POST", QStringLiteral("/auth/login"),
                                      QJsonObject{{QStringLiteral("username"), m_server.ownerUsername()},
                                                  {QStringLiteral("password"), m_server.ownerPassword()}});
        VELMORA_EXPECT_STATUS(r, 200);
        const QJsonObject user = r.json().value(QStringLiteral("user")).toObject();
        QCOMPARE(user.value(QStringLiteral("username")).toString(), m_server.ownerUsername());
        QVERIFY(!user.value(QStringLiteral("id")).toString().isEmpty());
        QVERIFY(user.value(QStringLiteral("display_name")).isString());
        QCOMPARE(user.value(QStringLiteral("is_admin")).toBool(), true);
        // A missing field or one not in ISO format with milliseconds parses to an invalid date and
        // fails here.
        QVERIFY(QDateTime::fromString(user.value(QStringLiteral("created_at")).toString(), Qt::ISODateWithMs)
                    .isValid());

        const QJsonObject tokens = r.json().value(QStringLiteral("tokens")).toObject();
        const QString access = remember(tokens.value(QStringLiteral("access_token")).toString());
        const QString refresh = remember(tokens.value(QStringLiteral("refresh_token")).toString());
        // A lower bound on length only; the tokens' format is not checked.
        QVERIFY(access.size() >= 32);
        QVERIFY(refresh.size() >= 32);
        QVERIFY(access != refresh);
        // Access tokens live 15 minutes.
        const QDateTime expires =
            QDateTime::fromString(tokens.value(QStringLiteral("expires_at")).toString(), Qt::ISODateWithMs);
        QVERIFY(expires.isValid());
        // Seconds from now to expiry; an expiry 899.8 s away gives 899, and the window from 841 to
        // 900 allows up to a minute for the request itself.
        const qint64 seconds = QDateTime::currentDateTimeUtc().secsTo(expires);
        QVERIFY2(seconds > 14 * 60 && seconds <= 15 * 60, qPrintable(QString::number(seconds)));

        const Reply me = m_server.call("GET", QStringLiteral("/me"), {}, access);
        VELMORA_EXPECT_STATUS(me, 200);
        // Compares the QJsonValue directly, so the id's JSON type must match as well as its value.
        QCOMPARE(me.json().value(QStringLiteral("id")), user.value(QStringLiteral("id")));
    }

    void wrongCredentialsAreRefused_data()
    {
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("password");
        QTest::newRow("wrong password")
            << QStringLiteral("owner") << QStringLiteral("not the password at all");
        QTest::newRow("unknown user") << QStringLiteral("nobody-here") << QStringLiteral("whatever password");
        // An empty password is refused in the same way as a wrong one.
        QTest::newRow("empty password") << QStringLiteral("owner") << QString();
    }

    void wrongCredentialsAreRefused()
    {
        QFETCH(QString, username);
        QFETCH(QString, password);
        const Reply r = m_server.call(
            "POST", QStringLiteral("/auth/login"),
            QJsonObject{{QStringLiteral("username"), username}, {QStringLiteral("password"), password}});
        VELMORA_EXPECT_STATUS(r, 401);
        QVERIFY(isErrorBody(r));
        // All three rows expect the same "invalid_credentials", so the reply does not tell an
        // unknown user apart from a wrong password.
        QCOMPARE(r.json().value(QStringLiteral("error")).toString(), QStringLiteral("invalid_credentials"));
    }

    void registrationReportsFieldErrors_data()
    {
        // "fresh" and "used" are replaced by a new or a spent code in the test; any other value,
        // including empty, is sent as written.
        QTest::addColumn<QString>("invite"); // "fresh", "used", or a literal code
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QStringList>("fields");
        // 13 characters, above the 12-character minimum, so rows using it fail only on the field
        // they list.
        const QString good = QStringLiteral("twelve chars!");
        QTest::newRow("upper case") << "fresh"
                                    << "Alice" << good << QStringList{"username"};
        QTest::newRow("two characters") << "fresh"
                                        << "ab" << good << QStringList{"username"};
        // 33 characters, one over the 32 that registrationJoinsTheCommunityAsMember shows is
        // accepted.
        QTest::newRow("33 characters")
            << "fresh" << QString(33, QLatin1Char('a')) << good << QStringList{"username"};
        QTest::newRow("space") << "fresh"
                               << "al ice" << good << QStringList{"username"};
        QTest::newRow("dot") << "fresh"
                             << "al.ice" << good << QStringList{"username"};
        QTest::newRow("accented") << "fresh" << QStringLiteral("élodie") << good << QStringList{"username"};
        QTest::newRow("taken") << "fresh"
                               << "owner" << good << QStringList{"username"};
        // 11 characters, one under the 12 that "exactly12chr" shows is accepted.
        QTest::newRow("eleven character password") << "fresh"
                                                   << "alice"
                                                   << "eleven char" << QStringList{"password"};
        QTest::newRow("unknown code") << "AAAA-BBBB-CCCC-DDDD"
                                      << "alice" << good << QStringList{"invite_code"};
        QTest::newRow("used code") << "used"
                                   << "alice" << good << QStringList{"invite_code"};
        QTest::newRow("no code") << ""
                                 << "alice" << good << QStringList{"invite_code"};
        // fieldsOf sorts, so the expected fields are listed in alphabetical order.
        QTest::newRow("everything wrong") << "ZZZZ-ZZZZ-ZZZZ-ZZZZ"
                                          << "A"
                                          << "short" << QStringList{"invite_code", "password", "username"};
    }

    void registrationReportsFieldErrors()
    {
        QFETCH(QString, invite);
        QFETCH(QString, username);
        QFETCH(QString, password);
        QFETCH(QStringList, fields);
        QString code = invite;
        // A new, unused code, so only the username or password can be at fault.
        if (invite == QLatin1String("fresh")) {
            code = remember(m_server.newInviteCode());
        } else if (invite == QLatin1String("used")) {
            // The code is spent first by a valid registration whose username carries the current
            // time in milliseconds, so it does not clash with earlier accounts.
            code = remember(m_server.newInviteCode());
            const Reply first = m_server.call(
                "POST", QStringLiteral("/auth/register"),
                registration(code, QStringLiteral("user-%1").arg(QDateTime::currentMSecsSinceEpoch()),
                             QStringLiteral("a long enough password")));
            VELMORA_EXPECT_STATUS(first, 201);
        }
        const Reply r =
            m_server.call("POST", QStringLiteral("/auth/register"), registration(code, username, password));
        VELMORA_EXPECT_STATUS(r, 422);
        QVERIFY(isErrorBody(r));
        // The sorted field names must match exactly, so an extra or missing field error fails the
        // row.
        QCOMPARE(fieldsOf(r), fields);
        for (const auto &f : r.json().value(QStringLiteral("fields")).toArray())
            QVERIFY(!f.toObject().value(QStringLiteral("message")).toString().isEmpty());

        // A refused registration changes nothing: no account, and a fresh code is still usable.
        if (username != QLatin1String("owner"))
            QVERIFY(m_server.signIn(username, password).accessToken.isEmpty());
        // Registering again with the same fresh code and valid data must succeed, proving the
        // refused attempt did not spend it; the tag "eleven character password" gives the username
        // "retry-eleven-character-password", 31 characters.
        if (invite == QLatin1String("fresh")) {
            const Reply again = m_server.call("POST", QStringLiteral("/auth/register"),
                                              registration(code,
                                                           QStringLiteral("retry-%1")
                                                               .arg(QTest::currentDataTag())
                                                               .toLower()
                                                               .replace(QLatin1Char(' '), QLatin1Char('-'))
                                                               .left(32),
                                                           QStringLiteral("a long enough password")));
            VELMORA_EXPECT_STATUS(again, 201);
        }
    }

    void registrationJoinsTheCommunityAsMember()
    {
        const QString code = remember(m_server.newInviteCode());
        // The longest name allowed, with every kind of character allowed.
        const QString username = QStringLiteral("a_b-c") + QStringLiteral("0123456789").repeated(3).left(27);
        QCOMPARE(username.size(), 32);
        const Reply r = m_server.call("POST", QStringLiteral("/auth/register"),
                                      registration(code.toLower(), username, QStringLiteral("exactly12chr")));
        VELMORA_EXPECT_STATUS(r, 201);
        const QJsonObject user = r.json().value(QStringLiteral("user")).toObject();
        QCOMPARE(user.value(QStringLiteral("username")).toString(), username);
        QCOMPARE(user.value(QStringLiteral("is_admin")).toBool(), false);
        const QString access =
            remember(r.json()[QStringLiteral("tokens")][QStringLiteral("access_token")].toString());
        remember(r.json()[QStringLiteral("tokens")][QStringLiteral("refresh_token")].toString());

        const Reply members = m_server.call(
            "GET", QStringLiteral("/communities/%1/members").arg(m_server.communityId()), {}, access);
        VELMORA_EXPECT_STATUS(members, 200);
        // The new user must appear in the community's member list with role "member".
        bool found = false;
        for (const auto &m : listOf(members, QStringLiteral("members"))) {
            const QJsonObject o = m.toObject();
            if (o.value(QStringLiteral("user_id")).toString() ==
                user.value(QStringLiteral("id")).toString()) {
                found = true;
                QCOMPARE(o.value(QStringLiteral("role")).toString(), QStringLiteral("member"));
            }
        }
        QVERIFY(found);
        // A single-use code is spent.
        const Reply second =
            m_server.call("POST", QStringLiteral("/auth/register"),
                          registration(code, QStringLiteral("someone-else"), QStringLiteral("exactly12chr")));
        // The same code after one use is refused with 422.
        VELMORA_EXPECT_STATUS(second, 422);
        // Only invite_code is reported, since the username and password are valid.
        QCOMPARE(fieldsOf(second), QStringList{QStringLiteral("invite_code")});
    }

    void multiUseInvitesCountDown()
    {
        // A code for two uses: two registrations succeed and the third is refused.
        const QString code = remember(m_server.newInviteCode(2));
        for (const QString &name : {QStringLiteral("multi-one"), QStringLiteral("multi-two")})
            VELMORA_EXPECT_STATUS(
                m_server.call("POST", QStringLiteral("/auth/register"),
                              registration(code, name, QStringLiteral("a long enough password"))),
                201);
        VELMORA_EXPECT_STATUS(m_server.call("POST", QStringLiteral("/auth/register"),
                                            registration(code, QStringLiteral("multi-three"),
                                                         QStringLiteral("a long enough password"))),
                              422);
    }

    // Three refreshes in a row, each with the previous round's refresh token; every round must
    // hand out a new pair and its access token must work.
    void refreshRotatesTheTokens()
    {
        const auto owner = m_server.signInOwner();
        remember(owner.accessToken);
        QString refresh = remember(owner.refreshToken);
        QString previousAccess = owner.accessToken;
        for (int round = 0; round < 3; ++round) {
            const Reply r = m_server.call("POST", QStringLiteral("/auth/refresh"),
                                          QJsonObject{{QStringLiteral("refresh_token"), refresh}});
            VELMORA_EXPECT_STATUS(r, 200);
            const QJsonObject tokens = r.json().value(QStringLiteral("tokens")).toObject();
            const QString access = remember(tokens.value(QStringLiteral("access_token")).toString());
            const QString next = remember(tokens.value(QStringLiteral("refresh_token")).toString());
            QVERIFY(next != refresh);
            QVERIFY(access != previousAccess);
            QVERIFY(tokens.value(QStringLiteral("expires_at")).isString());
            VELMORA_EXPECT_STATUS(m_server.call("GET", QStringLiteral("/me"), {}, access), 200);
            refresh = next;
            previousAccess = access;
        }
    }

    void reusingASpentRefreshTokenRevokesTheSession()
    {
        // Two sign-ins of the same user give two separate sessions.
        const auto stolen = m_server.signInOwner();
        const auto other = m_server.signInOwner(); // another device of the same user
        remember(stolen.accessToken);
        remember(stolen.refreshToken);
        remember(other.accessToken);
        remember(other.refreshToken);
        const Reply first =
            m_server.call("POST", QStringLiteral("/auth/refresh"),
                          QJsonObject{{QStringLiteral("refresh_token"), stolen.refreshToken}});
        VELMORA_EXPECT_STATUS(first, 200);
        const QString newAccess =
            remember(first.json()[QStringLiteral("tokens")][QStringLiteral("access_token")].toString());
        const QString newRefresh =
            remember(first.json()[QStringLiteral("tokens")][QStringLiteral("refresh_token")].toString());

        const Reply reuse =
            m_server.call("POST", QStringLiteral("/auth/refresh"),
                          QJsonObject{{QStringLiteral("refresh_token"), stolen.refreshToken}});
        // The spent refresh token is refused when used a second time.
        VELMORA_EXPECT_STATUS(reuse, 401);
        QVERIFY(isErrorBody(reuse));
        // The whole session is gone: its newest tokens too.
        VELMORA_EXPECT_STATUS(m_server.call("GET", QStringLiteral("/me"), {}, newAccess), 401);
        VELMORA_EXPECT_STATUS(m_server.call("POST", QStringLiteral("/auth/refresh"),
                                            QJsonObject{{QStringLiteral("refresh_token"), newRefresh}}),
                              401);
        // Other sessions of the user are untouched.
        VELMORA_EXPECT_STATUS(m_server.call("GET", QStringLiteral("/me"), {}, other.accessToken), 200);
        VELMORA_EXPECT_STATUS(
            m_server.call("POST", QStringLiteral("/auth/refresh"),
                          QJsonObject{{QStringLiteral("refresh_token"), other.refreshToken}}),
            200);
    }

    // Logging out with the refresh token also ends the session's access token.
    void signOutEndsTheSession()
    {
        const auto owner = m_server.signInOwner();
        remember(owner.accessToken);
        remember(owner.refreshToken);
        VELMORA_EXPECT_STATUS(
            m_server.call("POST", QStringLiteral("/auth/logout"),
                          QJsonObject{{QStringLiteral("refresh_token"), owner.refreshToken}}),
            204);
        VELMORA_EXPECT_STATUS(m_server.call("GET", QStringLiteral("/me"), {}, owner.accessToken), 401);
        VELMORA_EXPECT_STATUS(
            m_server.call("POST", QStringLiteral("/auth/refresh"),
                          QJsonObject{{QStringLiteral("refresh_token"), owner.refreshToken}}),
            401);
        // Signing out with an unknown token is not an error: the outcome is the same.
        VELMORA_EXPECT_STATUS(
            m_server.call("POST", QStringLiteral("/auth/logout"),
                          QJsonObject{{QStringLiteral("refresh_token"), QStringLiteral("unknown")}}),
            204);
    }

    void requestsWithoutAValidBearerAreRefused_data()
    {
        // Each row is sent as the raw Authorization header; an empty value means the header is
        // left out.
        QTest::addColumn<QByteArray>("authorization");
        QTest::newRow("none") << QByteArray();
        QTest::newRow("garbage token") << QByteArray("Bearer not-a-token");
        QTest::newRow("empty bearer") << QByteArray("Bearer ");
        // A Basic credential instead of a bearer token must be refused like the rest.
        QTest::newRow("basic scheme") << QByteArray("Basic b3duZXI6cGFzc3dvcmQ=");
    }

    // Sends the request by hand so the Authorization header can be absent or malformed.
    void requestsWithoutAValidBearerAreRefused()
    {
        QFETCH(QByteArray, authorization);
        QNetworkAccessManager nam;
        QNetworkRequest request(QUrl(m_server.apiUrl().toString() + QStringLiteral("/communities")));
        if (!authorization.isEmpty())
            request.setRawHeader("Authorization", authorization);
        QNetworkReply *reply = nam.get(request);
        // The spy is connected before control returns to the event loop, so the finished signal
        // cannot be missed.
        QSignalSpy done(reply, &QNetworkReply::finished);
        // Waits up to 10 s for the reply.
        QVERIFY(done.wait(10000));
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 401);
        // Every kind of bad header gets the same "unauthorized" error code.
        QCOMPARE(QJsonDocument::fromJson(reply->readAll()).object().value(QStringLiteral("error")).toString(),
                 QStringLiteral("unauthorized"));
        reply->deleteLater();
    }

    // Runs last: nothing secret that passed through the server may be in its log.
    void theLogHoldsNoSecrets()
    {
        // The server's output captured since it started, read after every other test in this class
        // has run.
        const QString log = m_server.serverOutput();
        // The log must hold at least the login requests, or the secret check below would pass on
        // an empty log.
        QVERIFY(log.contains(QStringLiteral("/auth/login")));
        for (const QString &secret : std::as_const(m_secrets)) {
            // An empty string would be found in any log, so empty entries are skipped.
            if (secret.isEmpty())
                continue;
            // The comparison ignores case.
            QVERIFY2(!log.contains(secret, Qt::CaseInsensitive), "a secret reached the server log");
        }
    }
};

// Tokens that expire in two seconds, to watch them expire.
class TestServerTokenExpiry : public QObject {
    Q_OBJECT

    static DevServerFixture::Options shortLived()
    {
        // Only the access token's lifetime is shortened, to 2 seconds.
        DevServerFixture::Options o;
        o.accessTtlSeconds = 2;
        return o;
    }

    // A separate server, so the short lifetime does not affect TestServerAuth.
    DevServerFixture m_server{shortLived()};

private slots:
    void initTestCase() { QVERIFY2(m_server.start(), qPrintable(m_server.errorString())); }

    void anExpiredAccessTokenIsRefusedAndRefreshHelps()
    {
        const auto owner = m_server.signInOwner();
        VELMORA_EXPECT_STATUS(m_server.call("GET", QStringLiteral("/me"), {}, owner.accessToken), 200);
        // 2300 ms passes the 2-second lifetime with a 300 ms margin.
        QThread::msleep(2300);
        const Reply expired = m_server.call("GET", QStringLiteral("/me"), {}, owner.accessToken);
        VELMORA_EXPECT_STATUS(expired, 401);
        QVERIFY(isErrorBody(expired));
        // The refresh token is still valid after the access token has expired, and the new access
        // token is accepted.
        const Reply refreshed =
            m_server.call("POST", QStringLiteral("/auth/refresh"),
                          QJsonObject{{QStringLiteral("refresh_token"), owner.refreshToken}});
        VELMORA_EXPECT_STATUS(refreshed, 200);
        const QString access =
            refreshed.json()[QStringLiteral("tokens")][QStringLiteral("access_token")].toString();
        VELMORA_EXPECT_STATUS(m_server.call("GET", QStringLiteral("/me"), {}, access), 200);
    }
};

VELMORA_TEST(TestServerAuth)
VELMORA_TEST(TestServerTokenExpiry)

#include "test_server_auth.moc"
