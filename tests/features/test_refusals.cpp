// What a misconfigured build tells the person who started it.

#include "core/config.h"
#include "features/root/fatal_config_error.h"
#include "test_registry.h"

#include <QtTest>

using namespace velmora;

class TestRefusals : public QObject {
    Q_OBJECT
private slots:
    // An empty title means the configuration is accepted with no refusal.
    void refusals_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<bool>("dev");
        QTest::addColumn<QString>("title");

        // A release build on a loopback address is taken as one packaged with no server address,
        // with or without a port.
        QTest::newRow("release loopback") << "http://localhost:8080" << false << "This build has no server address";
        QTest::newRow("release 127.0.0.1") << "http://127.0.0.1" << false << "This build has no server address";
        // Only in dev mode is plain http to the loopback address allowed.
        QTest::newRow("dev loopback is allowed") << "http://127.0.0.1:8477" << true << "";
        // Plain http to a remote host is refused in release builds and in dev mode alike.
        QTest::newRow("plain http remote") << "http://chat.example.com" << false << "Insecure server address";
        QTest::newRow("plain http remote in dev") << "http://chat.example.com" << true << "Insecure server address";
        QTest::newRow("upper-case https") << "HTTPS://chat.example.com" << false << "Insecure server address";
        // A string that does not parse as a URL gets the insecure title too.
        QTest::newRow("unparseable") << "not a url at all[" << false << "Insecure server address";
        QTest::newRow("https") << "https://chat.example.com" << false << "";
    }

    void refusals()
    {
        QFETCH(QString, server);
        QFETCH(bool, dev);
        QFETCH(QString, title);
        // refusalFor yields nothing for an accepted config, which is compared as an empty title.
        const auto refusal = refusalFor(AppConfig(server, dev));
        QCOMPARE(refusal ? refusal->title : QString(), title);
    }

    void refusalBodies()
    {
        const auto noAddress = refusalFor(AppConfig(QStringLiteral("http://localhost:8080"), false));
        QVERIFY(noAddress);
        // Each body is three paragraphs separated by blank lines.
        const QStringList paragraphs = noAddress->body.split(QStringLiteral("\n\n"));
        QCOMPARE(paragraphs.size(), 3);
        QCOMPARE(paragraphs[0], QStringLiteral("It was packaged without a server address, so it is trying to reach "
                                               "http://localhost:8080 \u2014 this computer \u2014 rather than the "
                                               "Velmora server."));
        // The no-address advice names the build definition for an https address and a Release
        // build; the insecure body's third paragraph does not mention Release.
        QVERIFY(paragraphs[2].contains(QStringLiteral("-DVELMORA_SERVER_URL=https://")));
        QVERIFY(paragraphs[2].contains(QStringLiteral("Release")));

        const auto insecure = refusalFor(AppConfig(QStringLiteral("http://chat.example.com"), false));
        QVERIFY(insecure);
        const QStringList p2 = insecure->body.split(QStringLiteral("\n\n"));
        QCOMPARE(p2.size(), 3);
        QCOMPARE(p2[0], QStringLiteral("This build is configured to reach http://chat.example.com over an "
                                       "unencrypted connection. Passwords and session tokens would be sent in clear text."));
        QCOMPARE(p2[1], QStringLiteral("Rebuild with an https:// address:"));
        QVERIFY(!p2[2].contains(QStringLiteral("Release")));
    }
};

VELMORA_TEST(TestRefusals)
#include "test_refusals.moc"
