// The sign-in form through its production path: a container whose session
// talks to a small scripted server, so what the form sends and what it shows
// of each answer are the real ones.

#include "await_task.h"
#include "fake_credential_store.h"
#include "fake_http_server.h"
#include "features/auth/sign_in_screen.h"
#include "providers/config_providers.h"
#include "providers/session_providers.h"
#include "test_registry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace velmora;

namespace {

// Compact JSON bytes for canned reply bodies.
QByteArray json(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// A successful auth answer. The username is echoed back, so a test can check that the session user
// came from the server's reply.
QByteArray signedIn(const QString &username)
{
    return json({{"user", QJsonObject{{"id", "u1"}, {"username", username}, {"display_name", username},
                                      {"is_admin", false}, {"created_at", "2026-01-01T00:00:00Z"}}},
                 {"tokens", QJsonObject{{"access_token", "access"}, {"refresh_token", "refresh"}}}});
}

} // namespace

// init and cleanup rebuild the server, container and form around every test function, so no state
// carries over.
class TestSignInScreen : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeHttpServer> m_server;
    std::unique_ptr<Container> m_container;
    std::unique_ptr<SignInScreenState> m_state;
    // The reply the fake server gives to every request. It is read when each request arrives, so a
    // test can change it before submitting.
    CannedReply m_reply;

    // Waits for the whole async submit, so the checks that follow see the finished request. Tests
    // that must act while busy call submit() directly instead.
    void submit() { test::await(m_state->submitAsync()); }
    // The auth requests the form made, as JSON bodies.
    QList<QJsonObject> authCalls() const
    {
        QList<QJsonObject> calls;
        // Only requests under the auth path are kept, so any other request the session makes does
        // not skew the counts.
        for (const RecordedRequest &r : m_server->requests())
            if (r.target.startsWith("/api/v1/auth/"))
                calls.append(QJsonDocument::fromJson(r.body).object());
        return calls;
    }

    // The targets let tests tell a login request from a register request.
    QList<QByteArray> authTargets() const
    {
        QList<QByteArray> targets;
        for (const RecordedRequest &r : m_server->requests())
            if (r.target.startsWith("/api/v1/auth/"))
                targets.append(r.target);
        return targets;
    }

private slots:
    void init()
    {
        // By default, every request succeeds as alice.
        m_reply = CannedReply{200, signedIn(QStringLiteral("alice"))};
        // The lambda captures this and returns m_reply at request time.
        m_server = std::make_unique<FakeHttpServer>([this](const RecordedRequest &) { return m_reply; });
        // The config points at the fake server, and the credential store is a test one.
        m_container = std::make_unique<Container>(std::vector<Override>{
            configProvider.overrideWithValue(AppConfig(m_server->origin(), true)),
            credentialStoreProvider.overrideWithValue(
                std::shared_ptr<CredentialStore>(std::make_shared<test::FakeCredentialStore>()))});
        // The stored session is empty: let its restore finish as the router would.
        auto &session = m_container->notifier(currentUserProvider);
        // QTRY polls because the restore completes asynchronously; the form is attached only after
        // it is done.
        QTRY_VERIFY(!session.state().isLoading());
        m_state = std::make_unique<SignInScreenState>();
        m_state->attach(*m_container);
    }

    void cleanup()
    {
        // Torn down in reverse order of creation: the form first, then the container it attached
        // to, then the server.
        m_state.reset();
        m_container.reset();
        m_server.reset();
    }

    void showsTheServerItWillTalkTo() { QCOMPARE(m_state->serverAddress(), m_server->origin()); }

    void validators_data()
    {
        QTest::addColumn<bool>("registering");
        QTest::addColumn<QString>("invite");
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("inviteError");
        QTest::addColumn<QString>("usernameError");
        QTest::addColumn<QString>("passwordError");

        // Sign-in needs only a username that is non-blank after trimming and a non-empty password,
        // even one of spaces. Register also needs a non-blank invite, at least 3 username
        // characters after trimming (" ab " fails), and at least 12 password characters. An empty
        // password reports "required" rather than the length.
        QTest::newRow("sign-in: all empty") << false << "" << "" << "" << "" << "A username is required"
                                            << "A password is required";
        QTest::newRow("sign-in: one character each passes") << false << "" << "a" << "b" << "" << "" << "";
        QTest::newRow("sign-in: blank username") << false << "" << "   " << "x" << "" << "A username is required" << "";
        QTest::newRow("sign-in: blank password is a password") << false << "" << "a" << "   " << "" << "" << "";
        QTest::newRow("register: blank invite") << true << "  " << "abc" << "123456789012"
                                                << "An invite code is required" << "" << "";
        QTest::newRow("register: short username") << true << "AAAA-BBBB-CCCC-DDDD" << " ab " << "123456789012"
                                                  << "" << "At least 3 characters" << "";
        QTest::newRow("register: short password") << true << "AAAA-BBBB-CCCC-DDDD" << "abc" << "12345678901"
                                                  << "" << "" << "At least 12 characters";
        QTest::newRow("register: empty password") << true << "AAAA-BBBB-CCCC-DDDD" << "abc" << ""
                                                  << "" << "" << "A password is required";
        QTest::newRow("register: valid") << true << "AAAA-BBBB-CCCC-DDDD" << "abc" << "123456789012" << "" << ""
                                         << "";
    }

    void validators()
    {
        QFETCH(bool, registering);
        QFETCH(QString, invite);
        QFETCH(QString, username);
        QFETCH(QString, password);
        QFETCH(QString, inviteError);
        QFETCH(QString, usernameError);
        QFETCH(QString, passwordError);
        // The form starts in sign-in mode, so one toggle switches it to registering.
        if (registering)
            m_state->toggleMode();
        m_state->setInviteCode(invite);
        m_state->setUsername(username);
        m_state->setPassword(password);
        submit();
        QCOMPARE(m_state->inviteCodeError(), inviteError);
        QCOMPARE(m_state->usernameError(), usernameError);
        QCOMPARE(m_state->passwordError(), passwordError);
        const bool valid = inviteError.isEmpty() && usernameError.isEmpty() && passwordError.isEmpty();
        // A request goes out only when every field passes; otherwise no auth call is made.
        QCOMPARE(authCalls().size(), valid ? 1 : 0);
        QVERIFY(!m_state->busy());
    }

    void sendsTrimmedValuesAndTheExactPassword()
    {
        m_state->setUsername(QStringLiteral("  alice "));
        m_state->setPassword(QStringLiteral(" secret "));
        submit();
        QCOMPARE(authTargets(), QList<QByteArray>{"/api/v1/auth/login"});
        QCOMPARE(authCalls().size(), 1);
        QCOMPARE(authCalls()[0].value("username").toString(), QStringLiteral("alice"));
        QCOMPARE(authCalls()[0].value("password").toString(), QStringLiteral(" secret "));
        // Signed in: the session user is the server's answer.
        QCOMPARE((*m_container->read(currentUserProvider).value())->username(), QStringLiteral("alice"));

        // Forgets the login request; the register below keeps "alice" from the first half.
        m_server->clear();
        m_state->toggleMode();
        m_state->setInviteCode(QStringLiteral(" AAAA-BBBB-CCCC-DDDD "));
        m_state->setDisplayName(QStringLiteral("   "));
        // " twelve chars " is 14 characters with its spaces, so it passes the 12-character rule
        // and must be sent untrimmed.
        m_state->setPassword(QStringLiteral(" twelve chars "));
        submit();
        QCOMPARE(authCalls().size(), 1);
        QCOMPARE(authTargets(), QList<QByteArray>{"/api/v1/auth/register"});
        const QJsonObject sent = authCalls()[0];
        QCOMPARE(sent.value("username").toString(), QStringLiteral("alice"));
        QCOMPARE(sent.value("invite_code").toString(), QStringLiteral("AAAA-BBBB-CCCC-DDDD"));
        QCOMPARE(sent.value("password").toString(), QStringLiteral(" twelve chars "));
        // A blank display name is replaced by the trimmed username.
        QCOMPARE(sent.value("display_name").toString(), QStringLiteral("alice"));
    }

    void serverRefusalShowsMessageAndFieldErrors()
    {
        // Two username errors and one for a field the form lacks. Expected: the message goes to
        // the banner, the later username message is the one shown, and the avatar entry is
        // dropped.
        m_reply = CannedReply{409, json({{"error", "conflict"},
                                         {"message", "Registration failed."},
                                         {"fields", QJsonArray{QJsonObject{{"field", "username"}, {"message", "first"}},
                                                               QJsonObject{{"field", "username"},
                                                                           {"message", "That username is taken"}},
                                                               QJsonObject{{"field", "avatar"},
                                                                           {"message", "not shown anywhere"}}}}})};
        m_state->toggleMode();
        m_state->setInviteCode(QStringLiteral("AAAA-BBBB-CCCC-DDDD"));
        m_state->setUsername(QStringLiteral("alice"));
        m_state->setPassword(QStringLiteral("123456789012"));
        submit();
        QCOMPARE(m_state->bannerError(), QStringLiteral("Registration failed."));
        QCOMPARE(m_state->usernameError(), QStringLiteral("That username is taken"));
        // No field entry names the password, so its error stays empty.
        QCOMPARE(m_state->passwordError(), QString());
        QVERIFY(!m_state->busy());

        // Switching modes drops the banner and the field messages but keeps the contents.
        m_state->toggleMode();
        QCOMPARE(m_state->bannerError(), QString());
        QCOMPARE(m_state->usernameError(), QString());
        // Read through the Qt property system, checking the exposed property and not only the
        // getter.
        QCOMPARE(m_state->property("username").toString(), QStringLiteral("alice"));
        QVERIFY(m_state->obscurePassword());
    }

    void otherFailuresShowTheFixedBanner_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        // A 503, and a 200 whose user is not an object, both end in the fixed banner instead of
        // server text.
        QTest::newRow("server error") << 503 << QByteArray("{}");
        QTest::newRow("undecodable success") << 200 << QByteArray("{\"user\": 5}");
    }

    void otherFailuresShowTheFixedBanner()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        m_reply = CannedReply{status, body};
        m_state->setUsername(QStringLiteral("a"));
        m_state->setPassword(QStringLiteral("b"));
        submit();
        QCOMPARE(m_state->bannerError(), SignInScreenState::unreachableMessage);
        QVERIFY(!m_state->busy());
    }

    void secondSubmitWhileBusyIsIgnored()
    {
        // A delay of 100 keeps the first request running while the checks below happen.
        m_reply.delayMs = 100;
        m_state->setUsername(QStringLiteral("a"));
        m_state->setPassword(QStringLiteral("b"));
        // submit() starts the request without waiting, so busy can be checked mid-request.
        m_state->submit();
        QVERIFY(m_state->busy());
        m_state->submit(); // Enter pressed again while the first one runs
        m_state->toggleMode(); // the mode link is disabled while busy
        QVERIFY(!m_state->registering());
        QTRY_VERIFY(!m_state->busy());
        // Despite two submits, only one auth request was made.
        QCOMPARE(authCalls().size(), 1);
    }

    void failureAfterTheScreenIsGoneIsIgnored()
    {
        // The 401 arrives after 30, and the form is destroyed before that. The 120 wait covers the
        // arrival.
        m_reply = CannedReply{.status = 401, .body = json({{"error", "unauthorized"}, {"message", "late"}}), .delayMs = 30};
        m_state->setUsername(QStringLiteral("a"));
        m_state->setPassword(QStringLiteral("b"));
        m_state->submit();
        m_state.reset();
        QTest::qWait(120); // must not touch the destroyed state
        // The request was still sent exactly once.
        QCOMPARE(authCalls().size(), 1);
    }

    void modeTexts()
    {
        // The sign-in texts; the password caption is checked only in register mode below.
        QCOMPARE(m_state->subtitle(), QStringLiteral("Sign in to continue"));
        QCOMPARE(m_state->primaryLabel(), QStringLiteral("Sign in"));
        QCOMPARE(m_state->modeLinkLabel(), QStringLiteral("I have an invite code"));
        QCOMPARE(m_state->passwordAutofillHint(), QStringLiteral("password"));
        QCOMPARE(m_state->usernameCaption(), QString());
        QCOMPARE(m_state->obscureToggleTooltip(), QStringLiteral("Show password"));
        m_state->toggleMode();
        // After the toggle the password is shown, so the tooltip offers to hide it.
        m_state->toggleObscurePassword();
        QCOMPARE(m_state->subtitle(), QStringLiteral("Create your account"));
        QCOMPARE(m_state->primaryLabel(), QStringLiteral("Create account"));
        QCOMPARE(m_state->modeLinkLabel(), QStringLiteral("I already have an account"));
        QCOMPARE(m_state->passwordAutofillHint(), QStringLiteral("newPassword"));
        QCOMPARE(m_state->usernameCaption(), QStringLiteral("Lowercase letters, digits, _ and - only"));
        QCOMPARE(m_state->passwordCaption(), QStringLiteral("At least 12 characters"));
        QCOMPARE(m_state->obscureToggleTooltip(), QStringLiteral("Hide password"));
    }
};

VELMORA_TEST(TestSignInScreen)
#include "test_sign_in_screen.moc"
