// Downloading, verifying, staging and starting installers, against a small
// local origin that can also stall, omit the length or refuse.

#include "await_task.h"
#include "data/update/staged_update.h"
#include "data/update/update_installer.h"
#include "log_capture.h"
#include "test_registry.h"
#include "update_test_support.h"

#include <QSignalSpy>
#include <QTemporaryDir>

using namespace velmora;
using namespace velmora::test;

namespace {

// Collects the events of one download until it ends.
struct Events {
    // Every event of the download, in the order it arrived.
    QList<UpdateProgress> all;
    // Holding the subscription keeps events arriving; cancelling it stops them.
    Subscription subscription;

    // False for an empty list; true once the latest event is a final one.
    [[nodiscard]] bool ended() const { return !all.isEmpty() && isFinal(all.last()); }
    [[nodiscard]] const UpdateProgress &last() const { return all.last(); }
};

QByteArray payload(qsizetype size)
{
    // Fills the bytes from a fixed formula, so the same size always gives the same bytes and a
    // mismatch shows up in the checksum. Example: bytes 0, 1 and 2 are 7, 138 and 18 (269 % 251).
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 131 + 7) % 251);
    return bytes;
}

} // namespace

class TestUpdateInstaller : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_tmp;
    // A fresh staging folder, "updates" inside the temporary folder, is built for each test by
    // init().
    std::shared_ptr<UpdateStaging> m_staging;
    // Records every start instead of running anything; a test can set a failure on it to make a
    // start fail.
    std::shared_ptr<RecordingStarter> m_starter;
    std::unique_ptr<LocalOrigin> m_origin;

    // A stallTimeout of exactly 60 000 ms is replaced with 5 000 ms; any other value, such as the
    // 400 ms used in failuresReportTheError, is kept as given.
    std::unique_ptr<UpdateInstaller> installer(UpdateInstaller::Options options = {})
    {
        if (options.stallTimeout == std::chrono::milliseconds(60'000))
            options.stallTimeout = std::chrono::milliseconds(5'000);
        return std::make_unique<UpdateInstaller>(Logger(), m_staging, m_starter, options);
    }

    // The download address is the local origin followed by the given path; the build defaults to
    // 1377.
    AvailableUpdate offer(const QByteArray &path, const std::optional<QString> &sha256, qint64 build = 1377)
    {
        return AvailableUpdate{QStringLiteral("0.8.5"), build, m_origin->origin() + QLatin1String(path),
                               sha256};
    }

    // The callback appends to events by reference, so events must stay alive for as long as the
    // download can still report.
    static void follow(UpdateInstaller &installer, const AvailableUpdate &update, Events &events)
    {
        events.subscription =
            installer.download(update, [&events](const UpdateProgress &p) { events.all.append(p); });
    }

    // Sorted so the comparison does not depend on folder order; hidden files are listed too, so
    // leftover partial downloads would show.
    QStringList stagedFiles() const
    {
        QStringList names =
            QDir(m_staging->directory()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
        names.sort();
        return names;
    }

private slots:
    // Runs before every test, so each one starts with an empty staging folder, no recorded starts
    // and an origin with no routes.
    void init()
    {
        m_tmp = std::make_unique<QTemporaryDir>();
        m_staging = std::make_shared<UpdateStaging>(m_tmp->path() + "/updates", Logger());
        m_starter = std::make_shared<RecordingStarter>();
        m_origin = std::make_unique<LocalOrigin>();
    }

    // The published SHA-256 in upper case matches the file's lower-case digest;
    // the file is moved into place, recorded, and reported ready.
    void downloadVerifiesStagesAndRecords()
    {
        // A little over 3 MiB, so the download arrives in several reads and reports more than one
        // fraction.
        const QByteArray bytes = payload(3 * 1024 * 1024 + 17);
        m_origin->route("/files/velmora-0.8.5.run", CannedReply{200, bytes, "application/octet-stream"});
        UpdateInstaller::Options options;
        // An interval of zero reports every bit of progress instead of throttling it.
        options.progressInterval = std::chrono::milliseconds(0);
        auto inst = installer(options);
        Events events;
        LogCapture log(LogLevel::Info);
        follow(*inst, offer("/files/velmora-0.8.5.run", sha256Hex(bytes).toUpper()), events);
        QTRY_VERIFY_WITH_TIMEOUT(events.ended(), 20000);

        const QString target = m_staging->directory() + "/velmora-0.8.5.run";
        QCOMPARE(events.last(), UpdateProgress(UpdateReady{target}));
        QCOMPARE(events.all.first(), UpdateProgress(UpdateDownloading{}));
        // The event just before the final one must be the verification step.
        QCOMPARE(events.all[events.all.size() - 2], UpdateProgress(UpdateVerifying{}));
        // Fractions rise to the whole file.
        double previous = -1;
        // Skips the opening Downloading event checked above and the last two (Verifying, Ready).
        // Example: for D, D(0.4), D(1.0), V, R, mid(1, 2) gives D(0.4) and D(1.0). Each of these
        // must carry a fraction no smaller than the one before; previous starts at -1 so the first
        // always passes.
        for (const UpdateProgress &p : events.all.mid(1, events.all.size() - 3)) {
            const auto *d = std::get_if<UpdateDownloading>(&p);
            QVERIFY(d && d->fraction);
            QVERIFY(*d->fraction >= previous);
            previous = *d->fraction;
        }
        QCOMPARE(previous, 1.0);
        QCOMPARE(stagedFiles(), QStringList({"staged_update.json", "velmora-0.8.5.run"}));
        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), bytes);
        // Asked as build 1376, the staging returns the record of the newer staged build 1377.
        const std::optional<StagedUpdate> staged = await(m_staging->pending(1376));
        QVERIFY(staged);
        // The stored digest is the lower-case one, even though an upper-case one was offered.
        QCOMPARE(staged->sha256, sha256Hex(bytes));
        QCOMPARE(staged->build, 1377);
        QCOMPARE(staged->version, QStringLiteral("0.8.5"));
        // Exactly these two Info lines: one for verification and one for staging.
        QCOMPARE(log.lines(),
                 QStringList({"INFO: update: verified " + target, "INFO: update: staged build 1377"}));
    }

    void mismatchDeletesAndReports()
    {
        const QByteArray bytes = payload(200'000);
        m_origin->route("/v.run", CannedReply{200, bytes, "application/octet-stream"});
        auto inst = installer();
        Events events;
        LogCapture log(LogLevel::Warning);
        // A well-formed digest, but of other bytes, so only the comparison can fail.
        const QString wrong = sha256Hex("something else");
        follow(*inst, offer("/v.run", wrong), events);
        QTRY_VERIFY_WITH_TIMEOUT(events.ended(), 20000);
        QCOMPARE(events.last(), UpdateProgress(UpdateFailed{UpdateInstaller::mismatchMessage}));
        // The mismatching file is deleted and no record is written.
        QCOMPARE(stagedFiles(), QStringList());
        QCOMPARE(
            log.lines(),
            QStringList{QStringLiteral("SEVERE: update: checksum mismatch, refusing. expected %1, got %2")
                            .arg(wrong, sha256Hex(bytes))});
    }

    void noChecksumDownloadsNothing()
    {
        m_origin->route("/v.run", CannedReply{200, "x", "application/octet-stream"});
        auto inst = installer();
        for (const std::optional<QString> &sha :
             {std::optional<QString>(), std::optional<QString>(QString())}) {
            Events events;
            // The two cases use different builds (1377 without a value, 1378 with an empty one),
            // because a later request for a build already tried is answered with how that build
            // ended.
            follow(*inst, offer("/v.run", sha, sha ? 1378 : 1377), events);
            QTRY_VERIFY(events.ended());
            QCOMPARE(events.all, QList<UpdateProgress>{UpdateFailed{UpdateInstaller::unverifiableMessage}});
        }
        // Without a checksum nothing is requested from the origin at all.
        QCOMPARE(m_origin->total(), 0);
    }

    void failuresReportTheError_data()
    {
        QTest::addColumn<CannedReply>("reply");
        QTest::addColumn<QString>("message");
        QTest::newRow("404") << CannedReply{404, "missing", "text/plain"}
                             << UpdateInstaller::unfinishedMessage("the download server answered 404");
        // The reply stops after 10 bytes; with the 400 ms stall timeout set below, the message
        // reads "0.4 seconds".
        QTest::newRow("stalled after 10 bytes")
            << CannedReply{.status = 200, .body = payload(1000), .contentType = "application/octet-stream", .stallAfter = 10}
            << UpdateInstaller::unfinishedMessage("no data arrived for 0.4 seconds");
        // Its message is left empty here; the test body sets it once it has changed the reply.
        QTest::newRow("cut short") << CannedReply{.status = 200, .body = payload(1000),
                                                  .contentType = "application/octet-stream",
                                                  .omitLength = true, .stallAfter = 10}
                                   << QString();
    }
    void failuresReportTheError()
    {
        QFETCH(CannedReply, reply);
        QFETCH(QString, message);
        // Copied before the body may be shortened, so the offered checksum is always that of the
        // full 1000 bytes.
        const QByteArray bytes = reply.body;
        if (reply.omitLength) {
            // A length-less body that ends early reads as a complete, smaller file: the checksum catches it.
            reply.stallAfter = -1;
            reply.body = bytes.left(10);
            message = UpdateInstaller::mismatchMessage;
        }
        m_origin->route("/v.run", reply);
        UpdateInstaller::Options options;
        options.stallTimeout = std::chrono::milliseconds(400);
        auto inst = installer(options);
        Events events;
        LogCapture log(LogLevel::Warning);
        follow(*inst, offer("/v.run", sha256Hex(bytes)), events);
        QTRY_VERIFY_WITH_TIMEOUT(events.ended(), 20000);
        QCOMPARE(events.last(), UpdateProgress(UpdateFailed{message}));
        QCOMPARE(stagedFiles(), QStringList());
        // A failed download leaves neither files nor a record behind.
        QVERIFY(!QFile::exists(m_staging->recordPath()));
    }

    // A server that sends no length: the size stays unknown throughout.
    void unknownLengthHasNoFraction()
    {
        const QByteArray bytes = payload(2 * 1024 * 1024);
        m_origin->route("/v.run", CannedReply{200, bytes, "application/octet-stream", false, true});
        UpdateInstaller::Options options;
        options.progressInterval = std::chrono::milliseconds(0);
        auto inst = installer(options);
        Events events;
        follow(*inst, offer("/v.run", sha256Hex(bytes)), events);
        QTRY_VERIFY_WITH_TIMEOUT(events.ended(), 20000);
        QVERIFY(std::holds_alternative<UpdateReady>(events.last()));
        int downloading = 0;
        for (const UpdateProgress &p : events.all) {
            if (const auto *d = std::get_if<UpdateDownloading>(&p)) {
                QVERIFY(!d->fraction);
                ++downloading;
            }
        }
        // At least two Downloading events were seen, and none of them carried a fraction.
        QVERIFY(downloading >= 2);
    }

    // Two downloads of one build at once: one request, both hear it end ready;
    // a later one hears at once how it ended and asks for nothing.
    void oneDownloadPerBuild()
    {
        const QByteArray bytes = payload(1024 * 1024);
        m_origin->route("/v.run", CannedReply{200, bytes, "application/octet-stream"});
        auto inst = installer();
        Events first;
        Events second;
        follow(*inst, offer("/v.run", sha256Hex(bytes)), first);
        follow(*inst, offer("/v.run", sha256Hex(bytes)), second);
        QTRY_VERIFY_WITH_TIMEOUT(first.ended() && second.ended(), 20000);
        QVERIFY(std::holds_alternative<UpdateReady>(first.last()));
        QCOMPARE(second.last(), first.last());
        // The second download joined the first: the origin saw a single request.
        QCOMPARE(m_origin->count("/v.run"), 1);

        Events late;
        follow(*inst, offer("/v.run", sha256Hex(bytes)), late);
        // The late subscriber receives only the final event, straight away, and the origin sees no
        // new request.
        QCOMPARE(late.all, QList<UpdateProgress>{first.last()});
        // progressOf gives the latest event known for a build.
        QCOMPARE(inst->progressOf(1377), std::optional(first.last()));
        QCOMPARE(m_origin->count("/v.run"), 1);

        // Cancelling a subscription stops its events, not the download of another build.
        m_origin->route("/w.run", CannedReply{200, bytes, "application/octet-stream"});
        Events cancelled;
        follow(*inst, offer("/w.run", sha256Hex(bytes), 1378), cancelled);
        // Cancelled right after the first event was delivered during the download call.
        cancelled.subscription.cancel();
        // Build 1378 still finishes and ends ready, even though its only subscriber cancelled.
        QTRY_VERIFY_WITH_TIMEOUT(inst->progressOf(1378) && isFinal(*inst->progressOf(1378)), 20000);
        QVERIFY(std::holds_alternative<UpdateReady>(*inst->progressOf(1378)));
        // The one event was delivered before the cancel.
        QCOMPARE(cancelled.all.size(), 1); // the first "downloading" only
    }

    // Without its record a download is no success: the file goes, and it says why.
    void recordFailureFailsTheDownload()
    {
        const QByteArray bytes = payload(1000);
        m_origin->route("/v.run", CannedReply{200, bytes, "application/octet-stream"});
        // A folder with the record's name makes writing the record fail.
        QVERIFY(QDir().mkpath(m_staging->directory() + "/" + UpdateStaging::recordName));
        auto inst = installer();
        Events events;
        follow(*inst, offer("/v.run", sha256Hex(bytes)), events);
        QTRY_VERIFY_WITH_TIMEOUT(events.ended(), 20000);
        const auto *failed = std::get_if<UpdateFailed>(&events.last());
        QVERIFY(failed);
        // The failure message keeps the common "did not finish" prefix; the rest gives the reason.
        QVERIFY2(failed->message.startsWith("The download did not finish: "), qPrintable(failed->message));
        QCOMPARE(stagedFiles(), QStringList());
    }

    void releaseBuildDownloadsOnlyOverHttps()
    {
        m_origin->route("/v.run", CannedReply{200, "x", "application/octet-stream"});
        UpdateInstaller::Options options;
        options.requireHttps = true;
        auto inst = installer(options);
        Events events;
        // The offer's address is plain http, so with https required it fails before any request is
        // made.
        follow(*inst, offer("/v.run", sha256Hex("x")), events);
        QTRY_VERIFY(events.ended());
        QCOMPARE(events.last(), UpdateProgress(UpdateFailed{UpdateInstaller::unfinishedMessage(
                                    "the download address is not https")}));
        QCOMPARE(m_origin->total(), 0);
    }

    void launch_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<bool>("silent");
        QTest::addColumn<bool>("started");
        QTest::addColumn<QString>("logged");
        QTest::newRow("matching, with its windows") << "ok" << false << true << QString();
        QTest::newRow("matching, silent") << "ok" << true << true << QString();
        QTest::newRow("expected checksum in upper case") << "upper" << true << true << QString();
        QTest::newRow("replaced after verification")
            << "replaced" << true << false
            << "SEVERE: update: the staged file changed on disk, refusing to run it";
        QTest::newRow("gone") << "gone" << true << false
                              << "SEVERE: update: the staged file is gone, refusing to run it";
        QTest::newRow("no checksum") << "no checksum" << true << false
                                     << "SEVERE: update: no checksum for the staged file, refusing to run it";
        QTest::newRow("empty checksum")
            << "empty checksum" << true << false
            << "SEVERE: update: no checksum for the staged file, refusing to run it";
        QTest::newRow("the system cannot start it")
            << "start fails" << true << false
            << "WARNING: update: could not start the installer: no such program";
    }
    void launch()
    {
        QFETCH(QString, situation);
        QFETCH(bool, silent);
        QFETCH(bool, started);
        QFETCH(QString, logged);
        const QByteArray bytes = "#!/bin/sh\nexit 0\n";
        // The file is written inside the staging folder, under the name given to pathFor.
        const QString path = m_staging->pathFor("velmora.run");
        writeFile(path, bytes);
        // The digest is taken before any situation changes the file, so "replaced" and "gone" no
        // longer match it.
        std::optional<QString> expected = sha256Hex(bytes);
        if (situation == "upper")
            expected = expected->toUpper();
        if (situation == "replaced")
            writeFile(path, "#!/bin/sh\nrm -rf ~\n");
        if (situation == "gone")
            QFile::remove(path);
        if (situation == "no checksum")
            expected.reset();
        if (situation == "empty checksum")
            expected = QString();
        // The recording starter reports this text as its error instead of recording a start.
        if (situation == "start fails")
            m_starter->failure = QStringLiteral("no such program");
        auto inst = installer();
        LogCapture log(LogLevel::Warning);
        // launch resolves to whether the installer was started.
        QCOMPARE(await(inst->launch(path, expected, silent)), started);
        QCOMPARE(log.lines(), logged.isEmpty() ? QStringList() : QStringList{logged});
        QCOMPARE(m_starter->starts.size(), started ? 1 : 0);
        if (started) {
            QCOMPARE(m_starter->starts[0].program, path);
            // Silent launches pass the platform's silent arguments; otherwise no arguments are
            // passed.
            QCOMPARE(m_starter->starts[0].arguments,
                     silent ? UpdateInstaller::silentArguments() : QStringList());
            // The started file has the owner's execute bit set.
            QVERIFY(QFileInfo(path).permissions() & QFileDevice::ExeOwner);
        }
    }

    // Windows installers take the three slash flags; everywhere else a single "--silent" is used.
    void silentArgumentsOfThisPlatform()
    {
#if defined(Q_OS_WIN)
        QCOMPARE(UpdateInstaller::silentArguments(),
                 QStringList({"/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART"}));
#else
        QCOMPARE(UpdateInstaller::silentArguments(), QStringList{"--silent"});
#endif
    }
};

VELMORA_TEST(TestUpdateInstaller)
#include "test_update_installer.moc"
