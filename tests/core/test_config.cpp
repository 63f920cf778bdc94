/*
 * Checks AppConfig's three derived flags and its text form against fixed server addresses.
 * derivedProperties_data lists each server string with the expected isSecure,
 * isUnconfiguredRelease and isInsecureRemote results, and derivedProperties builds an AppConfig
 * with the second argument false for each row and compares all three. textForm pins the exact
 * toString text for both values of that argument, which is printed as dev.
 */
#include "core/config.h"
#include "test_registry.h"

using velmora::AppConfig;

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
        // A loopback address over https is both secure and unconfigured, so these two flags are
        // not exclusive; only insecureRemote is false here.
        QTest::newRow("https loopback") << "https://localhost" << true << true << false;
        QTest::newRow("http remote") << "http://chat.example.com" << false << false << true;
        // The scheme is matched case-sensitively: HTTPS in capitals counts as neither secure nor
        // local, so it falls into insecureRemote.
        QTest::newRow("upper-case scheme") << "HTTPS://chat.example.com" << false << false << true;
        QTest::newRow("other loopback spelling") << "http://127.0.0.2" << false << false << true;
        // URI parsing normalises the host to lower case before the exact comparison.
        QTest::newRow("upper-case localhost") << "http://LOCALHOST" << false << true << false;
        // An address that fails to parse (an unclosed IPv6 bracket) and the empty string both land
        // in insecureRemote.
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
};

VELMORA_TEST(TestConfig)
#include "test_config.moc"
