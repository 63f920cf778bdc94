// The update check against a small local origin: which manifests are offered,
// and the exact sentence of every other outcome.

#include "await_task.h"
#include "data/update/update_checker.h"
#include "log_capture.h"
#include "test_registry.h"
#include "update_test_support.h"

#include <QElapsedTimer>
#include <QJsonArray>

using namespace velmora;
using namespace velmora::test;

// Lets UpdateCheckOutcome be a QTest data column, as the expected column of outcomes_data
// requires.
Q_DECLARE_METATYPE(velmora::UpdateCheckOutcome)

namespace {

// The running build in every check; a manifest must name a higher build to be offered.
constexpr qint64 currentBuild = 1376;
// A hex checksum carried unchanged into the expected offers.
const QString sha = QStringLiteral("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");

// No public key, so no signature is fetched, and http allowed so the local origin can serve.
UpdateChecker::Options plainOptions()
{
    UpdateChecker::Options o;
    o.platformKey = QStringLiteral("linux-x64");
    o.publicKey.clear();
    o.requireHttps = false;
    return o;
}

// A canned reply with status 200 unless another is given.
CannedReply json(const QByteArray &body, int status = 200)
{
    return CannedReply{status, body};
}

} // namespace

// Checks run against a real LocalOrigin: outcomes walks the table of manifest bodies, and the
// other tests cover request headers, relative addresses, log levels, time-out, https rules and
// download-address acceptance.
class TestUpdateCheck : public QObject {
    Q_OBJECT

private slots:
    void outcomes_data()
    {
        // Each row pairs a /manifest.json reply and the caller's application id, a null QString
        // meaning none, with the exact outcome, failure sentence included.
        QTest::addColumn<CannedReply>("reply");
        QTest::addColumn<QString>("applicationId");
        QTest::addColumn<UpdateCheckOutcome>("expected");

        const QString url = QStringLiteral("https://downloads.example.org/velmora-1377.run");
        const UpdateCheckOutcome offered =
            UpdateOffered{AvailableUpdate{QStringLiteral("0.8.5"), 1377, url, sha}};

        QTest::newRow("newer build offered")
            << json(manifestBytes(1377, "0.8.5", linuxEntry(url, sha))) << QString("velmora") << offered;
        QTest::newRow("equal build") << json(manifestBytes(1376, "0.8.4", linuxEntry(url, sha)))
                                     << QString("velmora") << UpdateCheckOutcome(UpdateUpToDate{});
        QTest::newRow("lower build") << json(manifestBytes(1200, "0.7.0", linuxEntry(url, sha)))
                                     << QString("velmora") << UpdateCheckOutcome(UpdateUpToDate{});
        // Fractions are cut, not rounded: 1376.9 becomes 1376, equal to currentBuild, so up to
        // date; the next row's 1377.5 becomes 1377 and is offered.
        QTest::newRow("fraction cut before comparing: 1376.9 is 1376")
            << json(manifestBytes(1376.9, "0.8.4", linuxEntry(url, sha))) << QString("velmora")
            << UpdateCheckOutcome(UpdateUpToDate{});
        QTest::newRow("fraction cut of a newer build")
            << json(manifestBytes(1377.5, "0.8.5", linuxEntry(url, sha))) << QString("velmora") << offered;
        // A non-200 status is named in the sentence: 404 and 500 here.
        QTest::newRow("404") << json("not here", 404) << QString("velmora")
                             << UpdateCheckOutcome(UpdateCheckFailed{"The update service answered 404."});
        QTest::newRow("500") << json("broken", 500) << QString("velmora")
                             << UpdateCheckOutcome(UpdateCheckFailed{"The update service answered 500."});
        // An empty body has its own message; a body that is not JSON, or is JSON but not an
        // object, is unreachableMessage.
        QTest::newRow("empty body") << json("") << QString("velmora")
                                    << UpdateCheckOutcome(
                                           UpdateCheckFailed{UpdateChecker::nothingReadableMessage});
        QTest::newRow("not JSON") << json("<html>") << QString("velmora")
                                  << UpdateCheckOutcome(UpdateCheckFailed{UpdateChecker::unreachableMessage});
        QTest::newRow("a list, not an object")
            << json("[1,2]") << QString("velmora")
            << UpdateCheckOutcome(UpdateCheckFailed{UpdateChecker::unreachableMessage});
        // A missing build is noBuildMessage, but a build given as text or as large as 1e300 is
        // unreachableMessage.
        QTest::newRow("no build") << json(R"({"version":"0.8.5","platforms":{}})") << QString("velmora")
                                  << UpdateCheckOutcome(UpdateCheckFailed{UpdateChecker::noBuildMessage});
        QTest::newRow("build as text")
            << json(R"({"build":"1377","version":"0.8.5"})") << QString("velmora")
            << UpdateCheckOutcome(UpdateCheckFailed{UpdateChecker::unreachableMessage});
        QTest::newRow("build out of range")
            << json(R"({"build":1e300,"version":"0.8.5"})") << QString("velmora")
            << UpdateCheckOutcome(UpdateCheckFailed{UpdateChecker::unreachableMessage});
        // platforms must be an object; a list is treated as an unreadable reply.
        QTest::newRow("platforms not an object")
            << json(R"({"build":1377,"version":"0.8.5","platforms":[]})") << QString("velmora")
            << UpdateCheckOutcome(UpdateCheckFailed{UpdateChecker::unreachableMessage});
        // A newer build with only other platforms is still a failure, named by its version, or by
        // its build number when no version is given.
        QTest::newRow("another platform only")
            << json(manifestBytes(1377, "0.8.5", QJsonObject{{"windows-x64", QJsonObject{{"url", url}}}}))
            << QString("velmora")
            << UpdateCheckOutcome(UpdateCheckFailed{
                   "Version 0.8.5 has been released, but no download is published for this platform yet."});
        QTest::newRow("another platform only, no version: the build is named")
            << json(R"({"build":1377,"platforms":{"windows-x64":{"url":"x"}}})") << QString("velmora")
            << UpdateCheckOutcome(UpdateCheckFailed{
                   "Version 1377 has been released, but no download is published for this platform yet."});
        // Application ids refuse only when both sides are known and differ: an empty id in the
        // entry or a caller with no id is offered.
        QTest::newRow("application id equal")
            << json(manifestBytes(1377, "0.8.5", linuxEntry(url, sha, "velmora"))) << QString("velmora")
            << offered;
        QTest::newRow("application id different")
            << json(manifestBytes(1377, "0.8.5", linuxEntry(url, sha, "velmora-beta"))) << QString("velmora")
            << UpdateCheckOutcome(UpdateCheckFailed{UpdateChecker::otherApplicationMessage});
        QTest::newRow("application id empty in the entry")
            << json(manifestBytes(1377, "0.8.5", linuxEntry(url, sha, ""))) << QString("velmora") << offered;
        QTest::newRow("own application id unknown")
            << json(manifestBytes(1377, "0.8.5", linuxEntry(url, sha, "velmora-beta"))) << QString()
            << offered;
        // A url missing or empty is noAddressMessage, while a missing sha256 still gives an offer
        // with sha256 nullopt.
        QTest::newRow("no url")
            << json(R"({"build":1377,"version":"0.8.5","platforms":{"linux-x64":{"sha256":"ab"}}})")
            << QString("velmora") << UpdateCheckOutcome(UpdateCheckFailed{UpdateChecker::noAddressMessage});
        QTest::newRow("empty url") << json(manifestBytes(1377, "0.8.5", linuxEntry("", sha)))
                                   << QString("velmora")
                                   << UpdateCheckOutcome(UpdateCheckFailed{UpdateChecker::noAddressMessage});
        QTest::newRow("no sha256 is still offered")
            << json(manifestBytes(1377, "0.8.5", linuxEntry(url, QString()))) << QString("velmora")
            << UpdateCheckOutcome(UpdateOffered{AvailableUpdate{"0.8.5", 1377, url, std::nullopt}});
        // A file: url is refused as insecure even though these options allow http.
        QTest::newRow("url of another kind than the web")
            << json(manifestBytes(1377, "0.8.5", linuxEntry("file:///etc/passwd", sha))) << QString("velmora")
            << UpdateCheckOutcome(UpdateCheckFailed{UpdateChecker::insecureAddressMessage});
        // Well-formed JSON just over 1 MiB, with a valid build, is expected back as
        // unreachableMessage.
        QTest::newRow("body over 1 MiB")
            << json("{\"build\":1377,\"pad\":\"" + QByteArray(1024 * 1024, 'x') + "\"}") << QString("velmora")
            << UpdateCheckOutcome(UpdateCheckFailed{UpdateChecker::unreachableMessage});
    }

    void outcomes()
    {
        QFETCH(CannedReply, reply);
        QFETCH(QString, applicationId);
        QFETCH(UpdateCheckOutcome, expected);
        LocalOrigin origin;
        origin.route("/manifest.json", reply);
        UpdateChecker checker(origin.origin(), Logger(), plainOptions());
        // isNull, not isEmpty, decides, so only null rows stand for an unknown id.
        const std::optional<QString> id =
            applicationId.isNull() ? std::nullopt : std::optional(applicationId);
        const UpdateCheckOutcome outcome = await(checker.checkDetailed(id, currentBuild));
        // On a mismatch the failure names the variant index and any failure sentence, so the wrong
        // outcome is visible.
        if (outcome != expected) {
            const auto *failed = std::get_if<UpdateCheckFailed>(&outcome);
            QFAIL(qPrintable(QStringLiteral("unexpected outcome %1: %2")
                                 .arg(outcome.index())
                                 .arg(failed ? failed->message : QString())));
        }
        // Each detailed check makes exactly one manifest request.
        QCOMPARE(origin.count("/manifest.json"), 1);
        // check() is the same answer, reduced to the offer.
        const std::optional<AvailableUpdate> offer = await(checker.check(currentBuild, id));
        const auto *offered = std::get_if<UpdateOffered>(&expected);
        // Only presence is compared: an offer for exactly the UpdateOffered rows.
        QCOMPARE(offer.has_value(), offered != nullptr);
    }

    // No session credential, cookie or other identity travels to the update origin.
    void requestsCarryNoCredentials()
    {
        LocalOrigin origin;
        origin.route("/manifest.json",
                     json(manifestBytes(1377, "0.8.5", linuxEntry("https://x.org/a.run", sha))));
        UpdateChecker checker(origin.origin(), Logger(), plainOptions());
        await(checker.checkDetailed(QStringLiteral("velmora"), currentBuild));
        QCOMPARE(origin.total(), 1);
        // total() already showed this is the only request, so the first one is the whole picture.
        const RecordedRequest &r = origin.requests().first();
        QCOMPARE(r.method, QByteArray("GET"));
        QCOMPARE(r.target, QByteArray("/manifest.json"));
        QVERIFY(!r.headers.contains("authorization"));
        QVERIFY(!r.headers.contains("cookie"));
    }

    // A relative installer address is the file beside the manifest.
    void relativeAddressResolvesAgainstTheManifest()
    {
        LocalOrigin origin;
        origin.route("/manifest.json",
                     json(manifestBytes(1377, "0.8.5", linuxEntry("velmora-0.8.5.run", sha))));
        // The base given with a trailing slash still yields a single slash before the file name in
        // the offered url.
        UpdateChecker checker(origin.origin() + "/", Logger(), plainOptions());
        const std::optional<AvailableUpdate> offer = await(checker.check(currentBuild));
        QVERIFY(offer);
        QCOMPARE(offer->url, origin.origin() + "/velmora-0.8.5.run");
    }

    // Two levels: an unreachable origin is one Fine record saying the check carried on, while a
    // manifest for another application is a Warning naming both ids.
    void failedChecksAreLoggedAtFineLevel()
    {
        LogCapture log;
        // Nothing is expected to answer at this address, so the check ends as unreachableMessage.
        UpdateChecker checker(QStringLiteral("http://127.0.0.1:1"), Logger(), plainOptions());
        const UpdateCheckOutcome outcome = await(checker.checkDetailed(std::nullopt, currentBuild));
        QCOMPARE(outcome, UpdateCheckOutcome(UpdateCheckFailed{UpdateChecker::unreachableMessage}));
        QCOMPARE(log.records().size(), 1);
        QCOMPARE(log.records()[0].level, LogLevel::Fine);
        QVERIFY(log.records()[0].message.startsWith("update: check failed, carrying on: "));

        LocalOrigin origin;
        origin.route("/manifest.json",
                     json(manifestBytes(1377, "0.8.5", linuxEntry("https://x.org/a", sha, "other"))));
        UpdateChecker other(origin.origin(), Logger(), plainOptions());
        // Cleared so only the second check's lines are compared.
        log.clear();
        await(other.checkDetailed(QStringLiteral("velmora"), currentBuild));
        QCOMPARE(log.lines(),
                 QStringList{"WARNING: update: build 1377 is published for other, and this is velmora "
                             "\u2014 not offering it"});
    }

    void silentOriginTimesOut()
    {
        LocalOrigin origin;
        // The fourth CannedReply field keeps this route from answering, so only the time-out can
        // end the request.
        origin.route("/manifest.json", CannedReply{200, {}, {}, true});
        UpdateChecker::Options options = plainOptions();
        options.timeout = std::chrono::milliseconds(300);
        UpdateChecker checker(origin.origin(), Logger(), options);
        QElapsedTimer clock;
        clock.start();
        const UpdateCheckOutcome outcome = await(checker.checkDetailed(std::nullopt, currentBuild));
        QCOMPARE(outcome, UpdateCheckOutcome(UpdateCheckFailed{UpdateChecker::unreachableMessage}));
        // 300 ms against a 5 s bound leaves room for a slow machine while still catching a request
        // that hangs.
        QVERIFY2(clock.elapsed() < 5000, "the time-out did not end the request");
    }

    // A release build speaks only https: neither a plain-http origin nor a
    // plain-http installer address is used.
    void releaseBuildRefusesPlainHttp()
    {
        LogCapture log;
        LocalOrigin origin;
        // The installer address is plain http as well, but the origin is refused first, before any
        // request.
        origin.route("/manifest.json",
                     json(manifestBytes(1377, "0.8.5", linuxEntry("http://x.org/a.run", sha))));
        UpdateChecker::Options options = plainOptions();
        options.requireHttps = true;
        UpdateChecker checker(origin.origin(), Logger(), options);
        const UpdateCheckOutcome outcome = await(checker.checkDetailed(std::nullopt, currentBuild));
        // insecureOriginMessage rather than insecureAddressMessage, because the manifest is never
        // fetched.
        QCOMPARE(outcome, UpdateCheckOutcome(UpdateCheckFailed{UpdateChecker::insecureOriginMessage}));
        QCOMPARE(origin.total(), 0);
        QVERIFY(log.mentions("update: the update origin is not https"));
    }

    void downloadAddresses_data()
    {
        // acceptsDownloadAddress is static: release needs https in any letter case, development
        // also allows http, neither allows file or ftp, and https with no host fails.
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("release");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("https, release") << "https://downloads.example.org/a.run" << true << true;
        QTest::newRow("http, release") << "http://downloads.example.org/a.run" << true << false;
        QTest::newRow("HTTPS in capitals, release") << "HTTPS://downloads.example.org/a.run" << true << true;
        QTest::newRow("http, development") << "http://127.0.0.1:8478/a.run" << false << true;
        QTest::newRow("file, development") << "file:///tmp/a.run" << false << false;
        QTest::newRow("ftp, development") << "ftp://downloads.example.org/a.run" << false << false;
        // The no-host row runs as release, so it fails on the host, not the scheme.
        QTest::newRow("no host") << "https:///a.run" << true << false;
    }
    void downloadAddresses()
    {
        QFETCH(QString, address);
        QFETCH(bool, release);
        QFETCH(bool, accepted);
        // Called directly on a QUrl, no origin or checker needed.
        QCOMPARE(UpdateChecker::acceptsDownloadAddress(QUrl(address), release), accepted);
    }
};

VELMORA_TEST(TestUpdateCheck)
#include "test_update_check.moc"
