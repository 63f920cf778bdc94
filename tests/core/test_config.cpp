#include "core/config.h"
#include "root_router.h"
#include "test_registry.h"

using velmora::AppConfig;
using velmora::RootRouter;

class TestConfig : public QObject {
    Q_OBJECT
private slots:
    void derivedProperties_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<bool>("secure");
        QTest::addColumn<bool>("unconfigured");
        QTest::addColumn<bool>("insecureRemote");

        QTest::newRow("https remote") << "https://chat.example.com" << true << false << false;
        QTest::newRow("https remote with port") << "https://chat.example.com:8443" << true << false << false;
        QTest::newRow("http localhost") << "http://localhost:8080" << false << true << false;
        QTest::newRow("http 127.0.0.1") << "http://127.0.0.1" << false << true << false;
        QTest::newRow("http ipv6 loopback") << "http://[::1]:9000" << false << true << false;
        QTest::newRow("https loopback") << "https://localhost" << true << true << false;
        QTest::newRow("http remote") << "http://chat.example.com" << false << false << true;
        QTest::newRow("upper-case scheme") << "HTTPS://chat.example.com" << false << false << true;
        QTest::newRow("other loopback spelling") << "http://127.0.0.2" << false << false << true;
        // URI parsing normalises the host to lower case before the exact comparison.
        QTest::newRow("upper-case localhost") << "http://LOCALHOST" << false << true << false;
        QTest::newRow("unparseable") << "http://[::1" << false << false << true;
        QTest::newRow("empty") << "" << false << false << true;
    }

    void derivedProperties()
    {
        QFETCH(QString, server);
        QFETCH(bool, secure);
        QFETCH(bool, unconfigured);
        QFETCH(bool, insecureRemote);
        const AppConfig config(server, false);
        QCOMPARE(config.isSecure(), secure);
        QCOMPARE(config.isUnconfiguredRelease(), unconfigured);
        QCOMPARE(config.isInsecureRemote(), insecureRemote);
    }

    void textForm()
    {
        QCOMPARE(AppConfig(QStringLiteral("https://a.example"), false).toString(),
                 QStringLiteral("AppConfig(server: https://a.example, dev: false)"));
        QCOMPARE(AppConfig(QStringLiteral("http://127.0.0.1:8477"), true).toString(),
                 QStringLiteral("AppConfig(server: http://127.0.0.1:8477, dev: true)"));
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<bool>("dev");
        QTest::addColumn<QString>("title");

        QTest::newRow("release loopback") << "http://localhost:8080" << false << "This build has no server address";
        QTest::newRow("release 127.0.0.1") << "http://127.0.0.1" << false << "This build has no server address";
        QTest::newRow("dev loopback is allowed") << "http://127.0.0.1:8477" << true << "";
        QTest::newRow("plain http remote") << "http://chat.example.com" << false << "Insecure server address";
        QTest::newRow("plain http remote in dev") << "http://chat.example.com" << true << "Insecure server address";
        QTest::newRow("upper-case https") << "HTTPS://chat.example.com" << false << "Insecure server address";
        QTest::newRow("unparseable") << "not a url at all[" << false << "Insecure server address";
        QTest::newRow("https") << "https://chat.example.com" << false << "";
    }

    void refusals()
    {
        QFETCH(QString, server);
        QFETCH(bool, dev);
        QFETCH(QString, title);
        const auto refusal = RootRouter::refusalFor(AppConfig(server, dev));
        QCOMPARE(refusal ? refusal->title : QString(), title);
    }

    void refusalBodies()
    {
        const auto noAddress = RootRouter::refusalFor(AppConfig(QStringLiteral("http://localhost:8080"), false));
        QVERIFY(noAddress);
        const QStringList paragraphs = noAddress->body.split(QStringLiteral("\n\n"));
        QCOMPARE(paragraphs.size(), 3);
        QCOMPARE(paragraphs[0], QStringLiteral("It was packaged without a server address, so it is trying to reach "
                                               "http://localhost:8080 \u2014 this computer \u2014 rather than the "
                                               "Velmora server."));
        QVERIFY(paragraphs[2].contains(QStringLiteral("-DVELMORA_SERVER_URL=https://")));
        QVERIFY(paragraphs[2].contains(QStringLiteral("Release")));

        const auto insecure = RootRouter::refusalFor(AppConfig(QStringLiteral("http://chat.example.com"), false));
        QVERIFY(insecure);
        const QStringList p2 = insecure->body.split(QStringLiteral("\n\n"));
        QCOMPARE(p2.size(), 3);
        QCOMPARE(p2[0], QStringLiteral("This build is configured to reach http://chat.example.com over an "
                                       "unencrypted connection. Passwords and session tokens would be sent in clear text."));
        QCOMPARE(p2[1], QStringLiteral("Rebuild with an https:// address:"));
        QVERIFY(!p2[2].contains(QStringLiteral("Release")));
    }
};

VELMORA_TEST(TestConfig)
#include "test_config.moc"
