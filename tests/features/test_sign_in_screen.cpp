#include "data/api/api_errors.h"
#include "features/auth/sign_in_screen.h"
#include "test_registry.h"

#include <QCoro/QCoroTimer>
#include <QTimer>

using namespace velmora;

namespace {

struct Call {
    QString kind;
    QStringList args;
};

// Session actions that record their arguments and fail or succeed as told.
struct FakeSession {
    QList<Call> calls;
    std::function<void()> outcome = [] {};
    int delayMs = 0;

    SignInActions actions()
    {
        return {
            [this](QString u, QString p) -> QCoro::Task<> {
                calls.append({QStringLiteral("signIn"), {u, p}});
                co_await wait();
                outcome();
            },
            [this](QString d, QString i, QString p, QString u) -> QCoro::Task<> {
                calls.append({QStringLiteral("register"), {d, i, p, u}});
                co_await wait();
                outcome();
            },
        };
    }

    QCoro::Task<> wait() const
    {
        QTimer t;
        t.setSingleShot(true);
        t.start(delayMs);
        co_await t;
    }
};

} // namespace

class TestSignInScreen : public QObject {
    Q_OBJECT

    FakeSession m_session;
    std::unique_ptr<SignInScreenState> m_state;

    void submit() { QCoro::waitFor(m_state->submitAsync()); }

private slots:
    void init()
    {
        m_session = FakeSession();
        m_state = std::make_unique<SignInScreenState>();
        m_state->setActions(m_session.actions(), QStringLiteral("https://chat.example.com"));
    }

    void validators_data()
    {
        QTest::addColumn<bool>("registering");
        QTest::addColumn<QString>("invite");
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("inviteError");
        QTest::addColumn<QString>("usernameError");
        QTest::addColumn<QString>("passwordError");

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
        QCOMPARE(m_session.calls.size(), valid ? 1 : 0);
        QVERIFY(!m_state->busy());
    }

    void sendsTrimmedValuesAndTheExactPassword()
    {
        m_state->setUsername(QStringLiteral("  alice "));
        m_state->setPassword(QStringLiteral(" secret "));
        submit();
        QCOMPARE(m_session.calls.size(), 1);
        QCOMPARE(m_session.calls[0].kind, QStringLiteral("signIn"));
        QCOMPARE(m_session.calls[0].args, (QStringList{"alice", " secret "}));

        m_session.calls.clear();
        m_state->toggleMode();
        m_state->setInviteCode(QStringLiteral(" AAAA-BBBB-CCCC-DDDD "));
        m_state->setDisplayName(QStringLiteral("   "));
        m_state->setPassword(QStringLiteral(" twelve chars "));
        submit();
        QCOMPARE(m_session.calls.size(), 1);
        // A blank display name is replaced by the trimmed username.
        QCOMPARE(m_session.calls[0].args,
                 (QStringList{"alice", "AAAA-BBBB-CCCC-DDDD", " twelve chars ", "alice"}));
    }

    void serverRefusalShowsMessageAndFieldErrors()
    {
        m_session.outcome = [] {
            throw ApiException(409, QStringLiteral("conflict"), QStringLiteral("Registration failed."),
                               {{QStringLiteral("username"), QStringLiteral("first")},
                                {QStringLiteral("username"), QStringLiteral("That username is taken")},
                                {QStringLiteral("avatar"), QStringLiteral("not shown anywhere")}});
        };
        m_state->toggleMode();
        m_state->setInviteCode(QStringLiteral("AAAA-BBBB-CCCC-DDDD"));
        m_state->setUsername(QStringLiteral("alice"));
        m_state->setPassword(QStringLiteral("123456789012"));
        submit();
        QCOMPARE(m_state->bannerError(), QStringLiteral("Registration failed."));
        QCOMPARE(m_state->usernameError(), QStringLiteral("That username is taken"));
        QCOMPARE(m_state->passwordError(), QString());
        QVERIFY(!m_state->busy());

        // Switching modes drops the banner and the field messages but keeps the contents.
        m_state->toggleMode();
        QCOMPARE(m_state->bannerError(), QString());
        QCOMPARE(m_state->usernameError(), QString());
        QCOMPARE(m_state->property("username").toString(), QStringLiteral("alice"));
        QVERIFY(m_state->obscurePassword());
    }

    void otherFailuresShowTheFixedBanner_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("transport") << 0;
        QTest::newRow("decode") << 1;
    }

    void otherFailuresShowTheFixedBanner()
    {
        QFETCH(int, kind);
        m_session.outcome = [kind] {
            if (kind == 0)
                throw TransportFailure(TransportFailureKind::connectionError, QStringLiteral("refused"));
            throw std::runtime_error("bad json");
        };
        m_state->setUsername(QStringLiteral("a"));
        m_state->setPassword(QStringLiteral("b"));
        submit();
        QCOMPARE(m_state->bannerError(), SignInScreenState::unreachableMessage);
        QVERIFY(!m_state->busy());
    }

    void secondSubmitWhileBusyIsIgnored()
    {
        m_session.delayMs = 50;
        m_state->setUsername(QStringLiteral("a"));
        m_state->setPassword(QStringLiteral("b"));
        m_state->submit();
        QVERIFY(m_state->busy());
        m_state->submit(); // Enter pressed again while the first one runs
        m_state->toggleMode(); // the mode link is disabled while busy
        QVERIFY(!m_state->registering());
        QTRY_VERIFY(!m_state->busy());
        QCOMPARE(m_session.calls.size(), 1);
    }

    void failureAfterTheScreenIsGoneIsIgnored()
    {
        m_session.delayMs = 30;
        m_session.outcome = [] { throw std::runtime_error("late"); };
        m_state->setUsername(QStringLiteral("a"));
        m_state->setPassword(QStringLiteral("b"));
        m_state->submit();
        m_state.reset();
        QTest::qWait(80); // must not touch the destroyed state
        QCOMPARE(m_session.calls.size(), 1);
    }

    void modeTexts()
    {
        QCOMPARE(m_state->subtitle(), QStringLiteral("Sign in to continue"));
        QCOMPARE(m_state->primaryLabel(), QStringLiteral("Sign in"));
        QCOMPARE(m_state->modeLinkLabel(), QStringLiteral("I have an invite code"));
        QCOMPARE(m_state->passwordAutofillHint(), QStringLiteral("password"));
        QCOMPARE(m_state->usernameCaption(), QString());
        QCOMPARE(m_state->obscureToggleTooltip(), QStringLiteral("Show password"));
        m_state->toggleMode();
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
