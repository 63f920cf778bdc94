// The sign-in and registration screen in a real window: what a person types,
// sees under each field and in the banner, and where a successful attempt
// against the real dev server leads.

#include "core/theme/app_theme.h"
#include "dev_server_fixture.h"
#include "fake_credential_store.h"
#include "test_registry.h"
#include "ui_support.h"

#include <QQuickItem>
#include <QTest>
#include <QTcpServer>
#include <QTcpSocket>

using namespace velmora;
using namespace velmora::test;

namespace {

// The exact banner text that every connection-failure case compares against, so a change of
// wording in the app must be mirrored here.
const QString unreachable = QStringLiteral("Could not reach the server. Check your connection and try again.");

// The credential store stays in memory, so that tests running side by side
// never see each other's session in the shared keyring.
struct SignInApp {
    // The test keeps its own handle to the store so it can inspect entries after the app writes
    // them; the same object is handed to the app's provider override, upcast to CredentialStore.
    std::shared_ptr<FakeCredentialStore> credentials = std::make_shared<FakeCredentialStore>();
    // Built in the constructor body rather than inline, because the override list needs
    // credentials, which is declared first and therefore already initialised.
    std::unique_ptr<MountedApp> app;

    // origin is the server base the app is pointed at; dark is what the fixed system appearance
    // reports, which decides the theme the banner colours are checked against.
    explicit SignInApp(const QString &origin, bool dark = false)
    {
        // The two overrides replace the app's credential store and its system appearance provider,
        // so neither reaches the real desktop.
        app = std::make_unique<MountedApp>(
            AppConfig(origin, true),
            std::vector<Override>{
                credentialStoreProvider.overrideWithValue(std::static_pointer_cast<CredentialStore>(credentials)),
                systemAppearanceProvider.overrideWithValue(
                    std::shared_ptr<SystemAppearance>(std::make_shared<FixedAppearance>(dark))),
            });
    }

    // Looks an item up by object name and may return null; text() dereferences the result
    // unchecked, so it needs a name that is present.
    QQuickItem *item(const char *name) const { return app->find(QLatin1String(name)); }
    QString text(const char *name) const { return item(name)->property("text").toString(); }
    bool shown(const char *name) const
    {
        QQuickItem *i = item(name);
        // A missing item counts as not shown, so !shown passes whether a field was removed or only
        // hidden.
        return i && i->isVisible();
    }

    // The message under a field: its error, else its caption, else empty.
    QString errorUnder(const char *field) const { return lineOf(field, "fieldError"); }
    // Both lines are named children of the field; a child that is hidden reads as empty, which is
    // how an error replacing a caption makes captionUnder return nothing.
    QString captionUnder(const char *field) const { return lineOf(field, "fieldCaption"); }

    // Clicks into the field's fill, as a person would, and types.
    void typeInto(const char *field, const QString &text) const
    {
        // The field must exist, since f is dereferenced below without a check.
        QQuickItem *f = item(field);
        // A field that has just appeared may not sit in its place until the next frame.
        for (int attempt = 0; attempt < 20 && !f->hasActiveFocus(); ++attempt) {
            // The point is a third of the width in and 20 px down, mapped to scene coordinates: on
            // a 300 px wide field that is (100, 20) in the field's own frame. With 20 tries and 50
            // ms after each miss, this waits about a second at most.
            const QPointF inside = f->mapToScene(QPointF(f->width() / 3, 20));
            QTest::mouseClick(&app->view(), Qt::LeftButton, Qt::NoModifier, inside.toPoint());
            if (!f->hasActiveFocus())
                QTest::qWait(50);
        }
        // Without focus the key clicks below would land on some other item, so the helper stops
        // here.
        QVERIFY(f->hasActiveFocus());
        // Each character becomes one key click sent to the window and delivered to the focused
        // field; text outside Latin-1 cannot be typed this way.
        for (const QChar c : text)
            QTest::keyClick(&app->view(), c.toLatin1());
    }

    void press(const char *name) const { click(&app->view(), item(name)); }

private:
    QString lineOf(const char *field, const char *line) const
    {
        // findChild searches the field's whole subtree by object name, not just its direct
        // children.
        QQuickItem *l = item(field)->findChild<QQuickItem *>(QLatin1String(line));
        return l && l->isVisible() ? l->property("text").toString() : QString();
    }
};

// A port on 127.0.0.1 where nothing listens.
QString closedOrigin()
{
    // Port 0 lets the system pick a free port; the probe closes when it goes out of scope, so
    // nothing is listening once the origin is used.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort());
}

} // namespace

// QtTest runs the private slots in declaration order; the dev server fixture is shared by all of
// them.
class TestSignInUi : public QObject {
    Q_OBJECT

    DevServerFixture m_server;

private slots:
    // A failed initTestCase stops the remaining functions, since most later ones need the running
    // dev server.
    void initTestCase() { QVERIFY2(m_server.start(), qPrintable(m_server.errorString())); }

    void validatorsRunOnSubmissionAndModesSwitch()
    {
        // Nothing listens at this origin, but validation fails before any request is made, so no
        // network reply is expected.
        SignInApp s(closedOrigin());
        QVERIFY(waitForItem(*s.app, QStringLiteral("signInScreen")));
        QCOMPARE(s.text("signInTitle"), QStringLiteral("Velmora"));
        QCOMPARE(s.text("signInSubtitle"), QStringLiteral("Sign in to continue"));
        QVERIFY(!s.shown("inviteCodeField"));
        QVERIFY(!s.shown("displayNameField"));
        QVERIFY(!s.shown("signInBanner"));
        QTRY_VERIFY(s.item("usernameField")->hasActiveFocus());
        QCOMPARE(s.captionUnder("usernameField"), QString());
        QCOMPARE(s.captionUnder("passwordField"), QString());
        // The server label reflects the origin given to the app, and its port is the one
        // closedOrigin picked.
        QVERIFY(s.text("signInServer").startsWith(QStringLiteral("http://127.0.0.1:")));

        // Nothing typed: both messages appear under their fields, and only on submission.
        s.press("signInSubmit");
        // Waits for the first message because it appears only after the click is processed; the
        // checks that follow assume the same update.
        QTRY_COMPARE(s.errorUnder("usernameField"), QStringLiteral("A username is required"));
        QCOMPARE(s.errorUnder("passwordField"), QStringLiteral("A password is required"));
        // Not busy means validation stopped the submission before a request went out.
        QVERIFY(!s.item("signInSubmit")->property("busy").toBool());
        qInfo("screenshot: %s", qPrintable(s.app->screenshot(QStringLiteral("sign-in-validation"))));

        // Two characters pass the sign-in check but fall short of registration's three-character
        // minimum, which shows up later.
        s.typeInto("usernameField", QStringLiteral("al"));
        QCOMPARE(s.item("usernameField")->property("text").toString(), QStringLiteral("al"));
        QCOMPARE(s.errorUnder("usernameField"), QStringLiteral("A username is required")); // no live validation

        // The mode link: registration fields and captions appear, the messages go,
        // the username stays and the invite code takes the keyboard.
        s.press("signInModeToggle");
        QTRY_COMPARE(s.text("signInSubtitle"), QStringLiteral("Create your account"));
        QVERIFY(s.shown("inviteCodeField"));
        QVERIFY(s.shown("displayNameField"));
        QTRY_VERIFY(s.item("inviteCodeField")->hasActiveFocus());
        QCOMPARE(s.errorUnder("usernameField"), QString());
        QCOMPARE(s.errorUnder("passwordField"), QString());
        QCOMPARE(s.item("usernameField")->property("text").toString(), QStringLiteral("al"));
        QCOMPARE(s.captionUnder("inviteCodeField"), QStringLiteral("Ask whoever runs this server for a code."));
        QCOMPARE(s.captionUnder("usernameField"), QStringLiteral("Lowercase letters, digits, _ and - only"));
        QCOMPARE(s.captionUnder("displayNameField"), QStringLiteral("How your name appears to others"));
        QCOMPARE(s.captionUnder("passwordField"), QStringLiteral("At least 12 characters"));
        QCOMPARE(s.text("signInSubmit"), QStringLiteral("Create account"));
        QCOMPARE(s.text("signInModeToggle"), QStringLiteral("I already have an account"));

        // The length rules of registration; an error replaces the caption.
        s.typeInto("passwordField", QStringLiteral("short pass"));
        // Ten characters of password is under the 12 required; the invite code is empty and the
        // username is still "al", so three fields fail at once.
        s.press("signInSubmit");
        QTRY_COMPARE(s.errorUnder("inviteCodeField"), QStringLiteral("An invite code is required"));
        QCOMPARE(s.errorUnder("usernameField"), QStringLiteral("At least 3 characters"));
        QCOMPARE(s.errorUnder("passwordField"), QStringLiteral("At least 12 characters"));
        // An empty display name raises no error, so its caption stays while its neighbours show
        // errors.
        QCOMPARE(s.captionUnder("displayNameField"), QStringLiteral("How your name appears to others"));
        qInfo("screenshot: %s", qPrintable(s.app->screenshot(QStringLiteral("register-validation"))));

        // Going back to sign-in hides the registration fields and clears the errors raised in
        // registration.
        s.press("signInModeToggle");
        QTRY_COMPARE(s.text("signInSubtitle"), QStringLiteral("Sign in to continue"));
        QVERIFY(!s.shown("inviteCodeField"));
        QCOMPARE(s.errorUnder("passwordField"), QString());
        QCOMPARE(s.text("signInSubmit"), QStringLiteral("Sign in"));
    }

    void passwordVisibilityToggles()
    {
        SignInApp s(closedOrigin());
        QVERIFY(waitForItem(*s.app, QStringLiteral("signInScreen")));
        s.typeInto("passwordField", QStringLiteral("hunter2"));
        QQuickItem *field = s.item("passwordField");
        QQuickItem *toggle = s.item("passwordVisibilityToggle");
        QCOMPARE(field->property("echoMode").toInt(), 2); // TextInput.Password
        QCOMPARE(toggle->property("tooltip").toString(), QStringLiteral("Show password"));
        QCOMPARE(toggle->property("iconName").toString(), QStringLiteral("visibility"));
        s.press("passwordVisibilityToggle");
        QTRY_COMPARE(field->property("echoMode").toInt(), 0); // TextInput.Normal
        QCOMPARE(toggle->property("tooltip").toString(), QStringLiteral("Hide password"));
        QCOMPARE(toggle->property("iconName").toString(), QStringLiteral("visibility_off"));
        // With normal echo, the displayed text is the plain password.
        QCOMPARE(field->property("displayText").toString(), QStringLiteral("hunter2"));
        // Switching modes keeps the choice and the contents.
        s.press("signInModeToggle");
        // field is the pointer taken before the switch, so the same item survives the mode change
        // and keeps its state.
        QTRY_VERIFY(s.shown("inviteCodeField"));
        QCOMPARE(field->property("echoMode").toInt(), 0);
        QCOMPARE(field->property("text").toString(), QStringLiteral("hunter2"));
    }

    // Enter in the password field submits; while the request is out the form is
    // busy and a second Enter sends nothing; a dropped connection ends in the banner.
    void enterSubmitsAndBusyLasts()
    {
        // A server that accepts and records every byte but never answers, so the login request
        // stays open and the form stays busy.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        // Sockets are kept so they can be aborted later to simulate a dropped connection.
        QList<QTcpSocket *> connections;
        QByteArray received;
        // Drains every pending connection on each signal; the lambdas capture locals by reference,
        // which outlive the server within this function.
        connect(&silent, &QTcpServer::newConnection, &silent, [&] {
            while (QTcpSocket *socket = silent.nextPendingConnection()) {
                connections << socket;
                // Bytes from all connections go into one buffer, so duplicate requests would show
                // up in the count below.
                connect(socket, &QTcpSocket::readyRead, socket, [&, socket] { received += socket->readAll(); });
            }
        });

        SignInApp s(QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort()));
        QVERIFY(waitForItem(*s.app, QStringLiteral("signInScreen")));
        s.typeInto("usernameField", QStringLiteral("alice"));
        // Leading, inner and trailing spaces test that the password is not trimmed, unlike the
        // username.
        s.typeInto("passwordField", QStringLiteral(" pass word "));
        QTest::keyClick(&s.app->view(), Qt::Key_Return);

        // Waiting until the request line arrives proves it was sent before the busy state is
        // checked.
        QTRY_VERIFY(received.contains("/auth/login"));
        QQuickItem *submit = s.item("signInSubmit");
        QVERIFY(submit->property("busy").toBool());
        QVERIFY(!submit->isEnabled());
        QVERIFY(s.item("buttonProgress")->isVisible());
        for (const char *name : {"usernameField", "passwordField", "signInModeToggle"})
            QVERIFY2(!s.item(name)->isEnabled(), name);
        // The password goes out exactly as typed.
        QVERIFY(received.contains(R"("password":" pass word ")"));
        QTest::qWait(300); // the indicator fades in
        qInfo("screenshot: %s", qPrintable(s.app->screenshot(QStringLiteral("sign-in-busy"))));

        // One Enter goes to wherever focus is now; the next is sent after forcing focus back to
        // the password field. Neither may start a second request.
        QTest::keyClick(&s.app->view(), Qt::Key_Return);
        s.item("passwordField")->forceActiveFocus();
        QTest::keyClick(&s.app->view(), Qt::Key_Return);
        QTest::qWait(200);
        // Counts the full request line, so exactly one login was sent despite the two extra
        // presses.
        QCOMPARE(received.count("POST /api/v1/auth/login"), 1);

        // Drop the connection and refuse any retry.
        silent.close();
        for (QTcpSocket *socket : std::as_const(connections))
            socket->abort();
        QTRY_COMPARE(s.text("signInBannerText"), unreachable);
        QVERIFY(s.shown("signInBanner"));
        QVERIFY(!submit->property("busy").toBool());
        QVERIFY(s.item("usernameField")->isEnabled());
        // A network failure is reported only in the banner, never under a field.
        QCOMPARE(s.errorUnder("usernameField"), QString());
    }

    // Each row runs the test once, first with the light theme and then with the dark one.
    void unreachableServerShowsTheBanner_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }

    void unreachableServerShowsTheBanner()
    {
        QFETCH(bool, dark);
        SignInApp s(closedOrigin(), dark);
        QVERIFY(waitForItem(*s.app, QStringLiteral("signInScreen")));
        s.typeInto("usernameField", QStringLiteral("a"));
        s.typeInto("passwordField", QStringLiteral("b")); // one character each passes when signing in
        s.press("signInSubmit");
        QTRY_VERIFY(s.shown("signInBanner"));
        QCOMPARE(s.text("signInBannerText"), unreachable);
        // After the failure, the submit button is usable again.
        QVERIFY(s.item("signInSubmit")->isEnabled());
        // The banner takes the error-container colours of the active theme.
        const ColorScheme scheme = dark ? AppTheme::dark(AppPalette::greenOrange) : AppTheme::light(AppPalette::greenOrange);
        // Waits, because the colour may still be changing when the banner first shows.
        QTRY_COMPARE(s.item("signInBanner")->property("color").value<QColor>(), QColor::fromRgba(scheme.errorContainer));
        QTRY_COMPARE(s.item("signInBannerText")->property("color").value<QColor>(),
                 QColor::fromRgba(scheme.onErrorContainer));
        QTest::qWait(300); // let the theme settle before the picture
        qInfo("screenshot: %s", qPrintable(s.app->screenshot(dark ? QStringLiteral("sign-in-unreachable-dark")
                                                                  : QStringLiteral("sign-in-unreachable"))));

        // Switching modes drops the banner.
        s.press("signInModeToggle");
        QTRY_VERIFY(!s.shown("signInBanner"));
        // Only the dark run adds a registration-validation screenshot in the dark theme.
        if (dark) {
            s.press("signInSubmit");
            QTRY_COMPARE(s.errorUnder("inviteCodeField"), QStringLiteral("An invite code is required"));
            QTest::qWait(100);
            qInfo("screenshot: %s", qPrintable(s.app->screenshot(QStringLiteral("register-validation-dark"))));
        }
    }

    void serverRefusalsShowUnderFieldsAndInTheBanner()
    {
        // Talks to the real dev server, so the refusals are the server's own responses.
        SignInApp s(m_server.origin().toString());
        QVERIFY(waitForItem(*s.app, QStringLiteral("signInScreen")));

        // Wrong password: the server's message, no refresh, still signed out.
        s.typeInto("usernameField", m_server.ownerUsername());
        s.typeInto("passwordField", QStringLiteral("not the password"));
        QTest::keyClick(&s.app->view(), Qt::Key_Return);
        QTRY_COMPARE(s.text("signInBannerText"), QStringLiteral("Wrong username or password."));
        // A refused sign-in stores no refresh token.
        QVERIFY(!s.credentials->entries.contains(QStringLiteral("velmora.refresh_token")));
        QVERIFY(s.shown("signInScreen"));

        // A code the server does not know: its message under the invite field.
        s.press("signInModeToggle");
        QTRY_VERIFY(s.shown("inviteCodeField"));
        QVERIFY(!s.shown("signInBanner"));
        s.typeInto("inviteCodeField", QStringLiteral("ZZZZ-ZZZZ-ZZZZ-ZZZZ"));
        // The password field still holds "not the password" from sign-in mode; appending " and
        // more" gives 25 characters, above the 12-character minimum, so only server-side errors
        // remain.
        s.typeInto("passwordField", QStringLiteral(" and more"));
        s.press("signInSubmit");
        QTRY_COMPARE(s.errorUnder("inviteCodeField"), QStringLiteral("This invite code is not valid."));
        // The owner's name is taken, too.
        QCOMPARE(s.errorUnder("usernameField"), QStringLiteral("This username is taken."));
        // Field-level refusals come with a summary line in the banner.
        QCOMPARE(s.text("signInBannerText"), QStringLiteral("Some fields need attention."));
        QVERIFY(!s.item("signInSubmit")->property("busy").toBool());
        qInfo("screenshot: %s", qPrintable(s.app->screenshot(QStringLiteral("register-server-errors"))));
    }

    void signingInLeadsToTheShell()
    {
        SignInApp s(m_server.origin().toString());
        QVERIFY(waitForItem(*s.app, QStringLiteral("signInScreen")));
        // The two leading spaces must be trimmed, or the owner's account would not match.
        s.typeInto("usernameField", QStringLiteral("  ") + m_server.ownerUsername()); // trimmed
        s.typeInto("passwordField", m_server.ownerPassword());
        QTest::keyClick(&s.app->view(), Qt::Key_Return);
        // Signing in against the real server can be slow, hence the 20 s wait.
        QVERIFY(waitForItem(*s.app, QStringLiteral("appShell"), 20000));
        // The sign-in screen is removed outright, not just hidden, since the lookup must return
        // null.
        QTRY_VERIFY(!s.item("signInScreen"));
        QVERIFY(s.credentials->entries.contains(QStringLiteral("velmora.refresh_token")));
        // The session must both hold a value and point at a user before it is dereferenced below.
        const SessionUser &user = s.app->container().read(currentUserProvider);
        QVERIFY(user.hasValue() && *user.value());
        QCOMPARE((*user.value())->username(), m_server.ownerUsername());

        // Signed in: the live connection comes up (its banner goes); signing
        // out from the user menu goes back to the form.
        QTRY_COMPARE_WITH_TIMEOUT(s.app->container().read(realtimeClientProvider)->state(),
                                  RealtimeConnectionState::connected, 15000);
        // The connection banner goes once the realtime client reports connected.
        QTRY_VERIFY(!s.shown("connectionBanner"));
        QVERIFY(waitForItem(*s.app, QStringLiteral("userMenuButton")));
        qInfo("screenshot: %s", qPrintable(s.app->screenshot(QStringLiteral("signed-in"))));
        click(&s.app->view(), s.item("userMenuButton"));
        QVERIFY(waitForItem(*s.app, QStringLiteral("menuEntry3")));
        // The menu header shows the signed-in user's display name.
        QCOMPARE(s.text("menuHeaderTitle"), (*user.value())->displayName());
        QCOMPARE(s.text("menuEntry3"), QStringLiteral("Sign out"));
        // Waits 250 ms before clicking the menu entry.
        QTest::qWait(250);
        click(&s.app->view(), s.item("menuEntry3"));
        QVERIFY(waitForItem(*s.app, QStringLiteral("signInScreen"), 20000));
        // Signing out removes the stored refresh token.
        QVERIFY(!s.credentials->entries.contains(QStringLiteral("velmora.refresh_token")));
        // Read once without retrying: the realtime client must already be disconnected by the time
        // the form is back.
        QCOMPARE(s.app->container().read(realtimeClientProvider)->state(), RealtimeConnectionState::disconnected);
    }

    void registeringLeadsToTheShell()
    {
        SignInApp s(m_server.origin().toString());
        QVERIFY(waitForItem(*s.app, QStringLiteral("signInScreen")));
        s.press("signInModeToggle");
        QTRY_VERIFY(s.shown("inviteCodeField"));
        // The fixture supplies an invite code the dev server accepts.
        s.typeInto("inviteCodeField", m_server.inviteCode());
        s.typeInto("usernameField", QStringLiteral("newcomer"));
        s.typeInto("displayNameField", QStringLiteral("   ")); // blank: the username stands in
        // Seventeen characters, inner spaces included, clear the 12-character minimum.
        s.typeInto("passwordField", QStringLiteral("twelve chars long"));
        qInfo("screenshot: %s", qPrintable(s.app->screenshot(QStringLiteral("register-filled"))));
        s.press("signInSubmit");
        QVERIFY(waitForItem(*s.app, QStringLiteral("appShell"), 20000));
        const SessionUser &user = s.app->container().read(currentUserProvider);
        QVERIFY(user.hasValue() && *user.value());
        QCOMPARE((*user.value())->username(), QStringLiteral("newcomer"));
        QCOMPARE((*user.value())->displayName(), QStringLiteral("newcomer"));
        // The new account signs in with the password exactly as typed.
        QVERIFY(!m_server.signIn(QStringLiteral("newcomer"), QStringLiteral("twelve chars long")).accessToken.isEmpty());
    }
};

// The moc include that follows is needed because the Q_OBJECT class is declared in this .cpp file.
VELMORA_TEST(TestSignInUi)
#include "test_sign_in_ui.moc"
