// A build that carries the publisher's key uses a manifest only when its
// detached Ed25519 signature verifies against that key.

#include "await_task.h"
#include "data/update/manifest_signature.h"
#include "data/update/update_checker.h"
#include "log_capture.h"
#include "test_registry.h"
#include "update_test_support.h"

using namespace velmora;
using namespace velmora::test;

// Each test serves a manifest, and sometimes its signature, from a LocalOrigin, awaits an
// UpdateChecker against it, then checks the outcome and what was logged.
class TestManifestSignature : public QObject {
    Q_OBJECT

    static UpdateChecker::Options keyed(const QString &publicKey)
    {
        // A linux-x64 build with the given key; requireHttps is off because the local origin
        // speaks plain http, which releaseBuildRefusesPlainHttp shows is otherwise refused. An
        // empty key turns signature checking off.
        UpdateChecker::Options o;
        o.platformKey = QStringLiteral("linux-x64");
        o.publicKey = publicKey;
        o.requireHttps = false;
        return o;
    }

private slots:
    void signatures_data()
    {
        // Only an intact publisher signature over the served bytes is offered; every other row
        // breaks exactly one part of that pairing.
        QTest::addColumn<QString>("signatureCase");
        QTest::addColumn<bool>("offered");
        QTest::newRow("valid") << "valid" << true;
        QTest::newRow("missing (404)") << "missing" << false;
        QTest::newRow("signed with another key") << "wrong key" << false;
        QTest::newRow("manifest changed after signing") << "changed" << false;
        QTest::newRow("signature of the wrong length") << "short" << false;
        QTest::newRow("empty signature") << "empty" << false;
    }

    void signatures()
    {
        QFETCH(QString, signatureCase);
        QFETCH(bool, offered);
        SigningKey publisher;
        SigningKey stranger;
        const QByteArray manifest =
            manifestBytes(1377, "0.8.5", linuxEntry("https://x.org/velmora.run", sha256Hex("installer")));
        // The manifest is signed once; each row then alters either the signature or the bytes
        // served, or drops the signature route.
        QByteArray signature = publisher.sign(manifest);
        QByteArray served = manifest;
        if (signatureCase == "wrong key")
            signature = stranger.sign(manifest);
        // The publisher's real signature stays, but the served manifest differs from the bytes it
        // signed.
        if (signatureCase == "changed")
            served = manifestBytes(1377, "0.8.5",
                                   linuxEntry("https://evil.example/velmora.run", sha256Hex("other")));
        if (signatureCase == "short")
            signature.chop(1);
        if (signatureCase == "empty")
            signature.clear();

        LocalOrigin origin;
        origin.route("/manifest.json", CannedReply{200, served});
        // In the missing case the signature path has no route, which the row name records as a
        // 404.
        if (signatureCase != "missing")
            origin.route("/manifest.json.sig", CannedReply{200, signature, "application/octet-stream"});
        LogCapture log;
        UpdateChecker checker(origin.origin(), Logger(), keyed(publisher.publicKeyBase64()));
        const UpdateCheckOutcome outcome = await(checker.checkDetailed(QStringLiteral("velmora"), 1376));
        // The signature is requested once in every row, the missing one included.
        QCOMPARE(origin.count("/manifest.json.sig"), 1);
        if (offered) {
            QVERIFY(std::holds_alternative<UpdateOffered>(outcome));
            // A verified manifest logs nothing.
            QVERIFY(log.records().isEmpty());
            return;
        }
        // Whatever the cause, a refusal is the same unsignedMessage outcome plus one Severe
        // record.
        QCOMPARE(outcome, UpdateCheckOutcome(UpdateCheckFailed{UpdateChecker::unsignedMessage}));
        QCOMPARE(log.records().size(), 1);
        QCOMPARE(log.records()[0].level, LogLevel::Severe);
        QVERIFY2(log.records()[0].message.contains("refusing the manifest"),
                 qPrintable(log.records()[0].message));
    }

    // Nothing is read from a refused manifest: not even "you are up to date".
    void unsignedManifestIsNotReadAtAll()
    {
        SigningKey publisher;
        LocalOrigin origin;
        // Build 1000 is below the current 1376, so a manifest that was read would answer up to
        // date; the failure shows it was not.
        origin.route("/manifest.json", CannedReply{200, manifestBytes(1000, "0.1", {})});
        UpdateChecker checker(origin.origin(), Logger(), keyed(publisher.publicKeyBase64()));
        QCOMPARE(await(checker.checkDetailed(std::nullopt, 1376)),
                 UpdateCheckOutcome(UpdateCheckFailed{UpdateChecker::unsignedMessage}));
    }

    // Without a key the signature is neither asked for nor needed.
    void unkeyedBuildIgnoresSignatures()
    {
        LocalOrigin origin;
        origin.route("/manifest.json",
                     CannedReply{200, manifestBytes(1377, "0.8.5", linuxEntry("https://x.org/v.run", "ab"))});
        UpdateChecker checker(origin.origin(), Logger(), keyed(QString()));
        // check() yields the offer while the signature path is never asked for.
        QVERIFY(await(checker.check(1376)));
        QCOMPARE(origin.count("/manifest.json.sig"), 0);
    }

    // A key option that is not a 32-byte key refuses every manifest instead of none.
    void malformedKeyRefusesEverything()
    {
        LocalOrigin origin;
        origin.route("/manifest.json",
                     CannedReply{200, manifestBytes(1377, "0.8.5", linuxEntry("https://x.org/v.run", "ab"))});
        // This key option is not taken as a public key, so the checker refuses before asking
        // anything: the unsigned failure, and zero requests.
        UpdateChecker checker(origin.origin(), Logger(), keyed(QStringLiteral("bm90IGEga2V5")));
        QCOMPARE(await(checker.checkDetailed(std::nullopt, 1376)),
                 UpdateCheckOutcome(UpdateCheckFailed{UpdateChecker::unsignedMessage}));
        QCOMPARE(origin.total(), 0);
    }

    void keyDecoding()
    {
        SigningKey key;
        // A generated key's base64 form decodes; a short string and text that is not base64 do
        // not.
        QVERIFY(decodeEd25519PublicKey(key.publicKeyBase64()));
        QVERIFY(!decodeEd25519PublicKey(QStringLiteral("AAAA")));
        QVERIFY(!decodeEd25519PublicKey(QStringLiteral("not base64 at all!")));
    }
};

// Hands the class to the test registry; the moc include is needed because the Q_OBJECT class is
// declared in this .cpp.
VELMORA_TEST(TestManifestSignature)
#include "test_manifest_signature.moc"
