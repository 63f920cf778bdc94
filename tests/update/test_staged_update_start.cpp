// The start-up step: a staged installer is started silently only when the
// update origin still publishes that build with a checksum; otherwise it
// stays for the banner, or goes when it is of no use any more.

#include "await_task.h"
#include "data/update/staged_update.h"
#include "data/update/staged_update_start.h"
#include "data/update/update_checker.h"
#include "data/update/update_installer.h"
#include "log_capture.h"
#include "test_registry.h"
#include "update_test_support.h"

#include <QTemporaryDir>

using namespace velmora;
using namespace velmora::test;

// Each test gets, from init(), a fresh temporary staging directory, local origin and recording
// starter, all wired into one StagedUpdateStart that applyStagedUpdate is then awaited on.
class TestStagedUpdateStart : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_tmp;
    std::unique_ptr<LocalOrigin> m_origin;
    // Records each program start instead of launching it; setting failure makes starts fail with
    // that text.
    std::shared_ptr<RecordingStarter> m_starter;
    StagedUpdateStart m_start;
    // The staged installer's bytes; their sha256 is both recorded by stage() and published by the
    // tests, so the two agree unless a row changes one.
    QByteArray m_installer = "#!/bin/sh\necho installing\n";

    QString dir() const { return m_start.staging->directory(); }

    // Writes the installer into the staging directory and records it with its own checksum, which
    // leaves staged_update.json beside the installer.
    StagedUpdate stage(qint64 build)
    {
        const QString path = m_start.staging->pathFor(QStringLiteral("velmora-0.8.5.run"));
        writeFile(path, m_installer);
        const StagedUpdate staged{build, QStringLiteral("0.8.5"), path, sha256Hex(m_installer)};
        m_start.staging->record(staged);
        return staged;
    }

    void publish(qint64 build, const QString &sha256)
    {
        // Replaces the manifest with one naming the given build and a linux-x64 entry back on this
        // origin; an empty sha256 gives the entry no checksum.
        m_origin->route(
            "/manifest.json",
            CannedReply{200, manifestBytes(double(build), "0.8.5",
                                           linuxEntry(m_origin->origin() + "/velmora-0.8.5.run", sha256))});
    }

    QStringList files() const
    {
        // Hidden files are listed too so no leftover escapes the check, and sorting makes the
        // comparison independent of directory order.
        QStringList names = QDir(dir()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
        names.sort();
        return names;
    }

private slots:
    void init()
    {
        // Runs before every test, so each starts with an empty directory and an origin that has
        // seen no requests.
        m_tmp = std::make_unique<QTemporaryDir>();
        m_origin = std::make_unique<LocalOrigin>();
        m_starter = std::make_shared<RecordingStarter>();
        UpdateChecker::Options options;
        options.platformKey = QStringLiteral("linux-x64");
        // No key means no signature fetch, and http is allowed for the local origin.
        options.publicKey.clear();
        options.requireHttps = false;
        // Reset first so no field, such as a build number a row changed, survives from the
        // previous test.
        m_start = StagedUpdateStart{};
        m_start.buildNumber = 1376;
        m_start.staging = std::make_shared<UpdateStaging>(m_tmp->path() + "/updates", m_start.logger);
        m_start.checker = std::make_shared<UpdateChecker>(m_origin->origin(), m_start.logger, options);
        m_start.installer = std::make_shared<UpdateInstaller>(m_start.logger, m_start.staging, m_starter,
                                                              UpdateInstaller::Options());
    }

    // The staged build is still the published one: its installer starts
    // silently, the record goes, and the installer file stays for a later sweep.
    void publishedBuildInstallsSilently()
    {
        const StagedUpdate staged = stage(1377);
        // The checksum is published upper-cased and the start still proceeds, so letter case does
        // not stop the match.
        publish(1377, sha256Hex(m_installer).toUpper());
        LogCapture log(LogLevel::Info);
        QVERIFY(await(applyStagedUpdate(m_start)));
        // One start, of the staged path, with the installer's silent arguments.
        QCOMPARE(m_starter->starts.size(), 1);
        QCOMPARE(m_starter->starts[0].program, staged.installer);
        QCOMPARE(m_starter->starts[0].arguments, UpdateInstaller::silentArguments());
        QCOMPARE(files(), QStringList{"velmora-0.8.5.run"});
        QCOMPARE(log.lines(), QStringList{"INFO: update: applying staged build 1377"});
        QCOMPARE(log.records()[0].logger, QStringLiteral("velmora.update"));

        // The next start (the installer has finished) sweeps it.
        QVERIFY(!await(applyStagedUpdate(m_start)));
        // The second call found no record, so it only swept the directory and answered false.
        QCOMPARE(files(), QStringList());
    }

    void nothingInstalled_data()
    {
        // Every row ends with no start; the columns give the files left, the Info-or-above lines
        // joined by '|', and the requests the origin saw.
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QStringList>("filesAfter");
        QTest::addColumn<QString>("logged");
        QTest::addColumn<int>("requests");
        const QStringList both{"staged_update.json", "velmora-0.8.5.run"};
        QTest::newRow("the origin offers a newer build: left to the banner")
            << "newer offered" << both
            << "INFO: update: the manifest names build 1380, not 1377 \u2014 leaving the staged one to the "
               "banner"
            << 1;
        QTest::newRow("the origin is down")
            << "origin down" << both
            << "INFO: update: no manifest to confirm the staged build against, leaving it" << 0;
        QTest::newRow("the origin says nothing newer")
            << "up to date" << both
            << "INFO: update: no manifest to confirm the staged build against, leaving it" << 1;
        // With no checksum the start is refused and logged through the build-mismatch line, which
        // then reads 1377 against 1377.
        QTest::newRow("the offer has no checksum") << "no checksum" << both
                                                   << "INFO: update: the manifest names build 1377, not 1377 "
                                                      "\u2014 leaving the staged one to the banner"
                                                   << 1;
        // Both rows that drop the record, this one and the next, make no request: they are settled
        // before the origin is asked.
        QTest::newRow("installer gone: the record goes, nothing asked")
            << "installer gone" << QStringList() << QString() << 0;
        QTest::newRow("build already reached: both go") << "reached" << QStringList() << QString() << 0;
        QTest::newRow("the installer cannot start: it stays")
            << "start fails" << both
            << "INFO: update: applying staged build 1377|WARNING: update: could not start the installer: "
               "denied|"
               "WARNING: update: could not start the staged installer"
            << 1;
        // With no build number of its own the start leaves both files and asks nothing.
        QTest::newRow("build number unknown: nothing touched") << "no build" << both << QString() << 0;
    }
    void nothingInstalled()
    {
        QFETCH(QString, situation);
        QFETCH(QStringList, filesAfter);
        QFETCH(QString, logged);
        QFETCH(int, requests);
        stage(1377);
        // Only 'newer offered' (1380) and 'up to date' (1376) publish a build other than the
        // staged 1377.
        publish(situation == "newer offered" ? 1380
                : situation == "up to date"  ? 1376
                                             : 1377,
                situation == "no checksum" ? QString() : sha256Hex(m_installer));
        // A new checker with the same options points at another address, so the local origin sees
        // no request and the check fails.
        if (situation == "origin down")
            m_start.checker = std::make_shared<UpdateChecker>(QStringLiteral("http://127.0.0.1:1"),
                                                              m_start.logger, m_start.checker->options());
        if (situation == "installer gone")
            QFile::remove(dir() + "/velmora-0.8.5.run");
        if (situation == "reached")
            m_start.buildNumber = 1377;
        if (situation == "start fails")
            m_starter->failure = QStringLiteral("denied");
        if (situation == "no build")
            m_start.buildNumber.reset();
        LogCapture log(LogLevel::Info);
        QVERIFY(!await(applyStagedUpdate(m_start)));
        QCOMPARE(m_starter->starts.size(), 0);
        QCOMPARE(files(), filesAfter);
        // An empty expectation means no lines, since splitting an empty string would give one
        // empty line.
        QCOMPARE(log.lines(), logged.isEmpty() ? QStringList() : logged.split('|'));
        QCOMPARE(m_origin->total(), requests);
    }

    // With no record every leftover goes, whatever its name; no request is made.
    void noRecordSweeps()
    {
        // Creates the directory with no record in it and fills it with leftovers of assorted
        // names.
        QVERIFY(QDir().mkpath(dir()));
        for (const char *name : {"VelmoraSetup-0.8.3.exe", "velmora-0.8.4+1376-linux-x64.run", "download",
                                 "velmora.run.1377.part"})
            writeFile(dir() + "/" + QLatin1String(name), "old");
        QVERIFY(!await(applyStagedUpdate(m_start)));
        QCOMPARE(files(), QStringList());
        // The sweep alone decides, so the origin is never asked.
        QCOMPARE(m_origin->total(), 0);
    }
};

VELMORA_TEST(TestStagedUpdateStart)
#include "test_staged_update_start.moc"
