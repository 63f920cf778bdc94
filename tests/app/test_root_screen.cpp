/*
 * Mounts the whole application with a given configuration and checks which root screen it shows. A
 * release build pointed at a loopback or plain-http address shows a refusal screen with a title,
 * an icon and a three-paragraph body, and neither the sign-in nor the splash screen. A development
 * build with the same loopback address goes straight to sign-in. Each case logs what the
 * screenshot call returns under its own name.
 */
#include "test_registry.h"
#include "ui_support.h"

using namespace velmora;
using namespace velmora::test;

class TestRootScreen : public QObject {
    Q_OBJECT

private slots:
    // Each row gives the configured server, the exact title, the first two body paragraphs
    // verbatim, an extra text the build line must contain (empty to skip that check) and a
    // screenshot name.
    void refusalScreens_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("firstParagraphs");
        QTest::addColumn<QString>("buildLineMustHave");
        QTest::addColumn<QString>("screenshot");

        QTest::newRow("loopback release")
            << QStringLiteral("http://127.0.0.1:8477") << QStringLiteral("This build has no server address")
            << QStringLiteral("It was packaged without a server address, so it is trying to reach "
                              "http://127.0.0.1:8477 \u2014 this computer \u2014 rather than the Velmora server.\n\n"
                              "This is a mistake in how the application was built, not something you can fix "
                              "here. Whoever published it needs to rebuild with:")
            << QStringLiteral("-DVELMORA_DEV=OFF") << QStringLiteral("root-no-server-address");
        QTest::newRow("plain http remote")
            << QStringLiteral("http://chat.example.com") << QStringLiteral("Insecure server address")
            << QStringLiteral("This build is configured to reach http://chat.example.com over an unencrypted "
                              "connection. Passwords and session tokens would be sent in clear text.\n\n"
                              "Rebuild with an https:// address:")
            << QString() << QStringLiteral("root-insecure-address");
    }

    void refusalScreens()
    {
        QFETCH(QString, server);
        QFETCH(QString, title);
        QFETCH(QString, firstParagraphs);
        QFETCH(QString, buildLineMustHave);
        QFETCH(QString, screenshot);

        // The false flag is the only difference from developmentBuildShowsSignIn for the loopback
        // row, and it alone turns sign-in into a refusal.
        MountedApp app(AppConfig(server, false));
        QQuickItem *titleItem = waitForItem(app, QStringLiteral("fatalTitle"));
        QVERIFY(titleItem);
        QCOMPARE(titleItem->property("text").toString(), title);
        QVERIFY(app.find(QStringLiteral("fatalIcon"))->isVisible());

        const QString body = app.find(QStringLiteral("fatalBody"))->property("text").toString();
        // Splitting on blank lines must yield exactly three parts; the third is the rebuild line,
        // matched by containment, not exact text.
        const QStringList paragraphs = body.split(QStringLiteral("\n\n"));
        QCOMPARE(paragraphs.size(), 3);
        QCOMPARE(paragraphs[0] + QStringLiteral("\n\n") + paragraphs[1], firstParagraphs);
        QVERIFY2(paragraphs[2].contains(QStringLiteral("-DVELMORA_SERVER_URL=https://")), qPrintable(paragraphs[2]));
        if (!buildLineMustHave.isEmpty())
            QVERIFY(paragraphs[2].contains(buildLineMustHave));

        // No sign-in, no splash: the refusal is all there is.
        QVERIFY(!app.find(QStringLiteral("signInScreen")));
        QVERIFY(!app.find(QStringLiteral("splashScreen")));
        // A short pause before capture lets the scene settle.
        QTest::qWait(50);
        qInfo("screenshot: %s", qPrintable(app.screenshot(screenshot)));
    }

    void developmentBuildShowsSignIn()
    {
        MountedApp app(AppConfig(QStringLiteral("http://127.0.0.1:8477"), true));
        QVERIFY(waitForItem(app, QStringLiteral("signInScreen")));
        QVERIFY(!app.find(QStringLiteral("fatalConfigError")));
        qInfo("screenshot: %s", qPrintable(app.screenshot(QStringLiteral("root-sign-in"))));
    }
};

VELMORA_TEST(TestRootScreen)
#include "test_root_screen.moc"
