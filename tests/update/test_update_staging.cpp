// The staging folder: installer file names, the record of a verified
// download, what a start finds there, and the sweep of leftovers.

#include "await_task.h"
#include "data/update/staged_update.h"
#include "log_capture.h"
#include "test_registry.h"
#include "update_test_support.h"

#include <QTemporaryDir>

using namespace velmora;
using namespace velmora::test;

namespace {

// Lists plain and hidden files only, leaving out subfolders and the dot entries, and sorts them by
// name so a test can compare a folder's contents with a fixed, ordered list.
QStringList filesIn(const QString &dir)
{
    QStringList names = QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

} // namespace

class TestUpdateStaging : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_tmp;
    // Recreated in init for every test, together with a fresh temporary directory, so no record or
    // installer carries over from one test to the next.
    std::unique_ptr<UpdateStaging> m_staging;

    // The folder lies under the temporary directory and init does not create it. Tests that write
    // into it before staging anything call mkpath first, and sweepOfAMissingFolderDoesNothing
    // depends on it not existing yet.
    QString dir() const { return m_staging->directory(); }

    // A verified installer and its record, as a download leaves them.
    StagedUpdate stage(qint64 build, const QByteArray &bytes,
                       const QString &name = QStringLiteral("velmora.run"))
    {
        const QString path = m_staging->pathFor(name);
        writeFile(path, bytes);
        // The checksum is taken from the very bytes just written, so the record matches the
        // installer until a test changes one of them. The version is always 0.8.5; only the build
        // and the name vary.
        const StagedUpdate staged{build, QStringLiteral("0.8.5"), path, sha256Hex(bytes)};
        // A failed record throws, which stops the test before it checks a state that was never set
        // up.
        if (!m_staging->record(staged))
            throw std::runtime_error("cannot record");
        return staged;
    }

private slots:
    void init()
    {
        // Replacing the pointer destroys the previous temporary directory, and QTemporaryDir
        // removes its contents by default.
        m_tmp = std::make_unique<QTemporaryDir>();
        m_staging = std::make_unique<UpdateStaging>(m_tmp->path() + "/updates", Logger());
    }

    // Each row pairs a download address with the file name staged for it. Only the last path
    // segment counts and the query is dropped. Characters such as spaces, brackets and plus signs
    // become underscores. A missing, empty or dots-only segment falls back to update.bin.
    void fileNames_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("name");
        QTest::newRow("segment named download, then a query")
            << "https://downloads.example.org/releases/1377/download?token=abc&x=1"
            << "download";
        // Each space and each bracket becomes its own underscore: " (" gives two underscores, so
        // the result reads Setup__0.8.5_.exe.
        QTest::newRow("spaces and brackets") << "https://x.org/files/Velmora Setup (0.8.5).exe"
                                             << "Velmora_Setup__0.8.5_.exe";
        // %20 is decoded to a space first and then replaced, giving one underscore rather than the
        // literal text %20.
        QTest::newRow("encoded spaces") << "https://x.org/Velmora%20Setup.exe"
                                        << "Velmora_Setup.exe";
        QTest::newRow("no path") << "https://x.org"
                                 << "update.bin";
        QTest::newRow("root path") << "https://x.org/"
                                   << "update.bin";
        QTest::newRow("trailing slash") << "https://x.org/releases/"
                                        << "update.bin";
        QTest::newRow("three dots") << "https://x.org/..."
                                    << "update.bin";
        // Dots and dashes survive while the plus sign does not, so 0.8.5+1377 becomes 0.8.5_1377.
        QTest::newRow("plus and dots kept apart") << "https://x.org/velmora-0.8.5+1377-linux-x64.run"
                                                  << "velmora-0.8.5_1377-linux-x64.run";
        // The encoded slashes end up as underscores, not as separators, so the result is a single
        // name that stays inside the staging folder.
        QTest::newRow("encoded slash stays in the name") << "https://x.org/a/..%2F..%2Fetc%2Fpasswd"
                                                         << ".._.._etc_passwd";
        // The one non-ASCII letter becomes a single underscore, not one per UTF-8 byte.
        QTest::newRow("letters beyond ASCII") << "https://x.org/v\u00e9lmora.run"
                                              << "v_lmora.run";
    }
    void fileNames()
    {
        QFETCH(QString, address);
        QFETCH(QString, name);
        QCOMPARE(stagedFilenameFor(address), name);
    }

    // Reads the record file as raw JSON. This checks both that fromJson rebuilds an equal
    // StagedUpdate and how the build is stored on disk.
    void recordRoundTrip()
    {
        const StagedUpdate staged = stage(1377, "installer");
        QFile f(m_staging->recordPath());
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QJsonObject json = QJsonDocument::fromJson(f.readAll()).object();
        QCOMPARE(StagedUpdate::fromJson(json), staged);
        // toInteger gives 1377 only when the build is stored as a JSON number; a string "1377"
        // would read as 0.
        QCOMPARE(json.value("build").toInteger(), 1377);
        // Replacing leaves nothing half-written behind.
        stage(1378, "installer 2", "other.run");
        // The second stage uses another name, so both installers remain next to a single record.
        // The list also shows that no temporary file from rewriting the record is left behind.
        QCOMPARE(filesIn(dir()), QStringList({"other.run", "staged_update.json", "velmora.run"}));
    }

    void pendingReturnsAVerifiedNewerBuild()
    {
        const StagedUpdate staged = stage(1377, "installer");
        // A running build of 1376 is older than the staged 1377, and the installer still matches
        // its checksum, so the exact staged value comes back.
        QCOMPARE(await(m_staging->pending(1376)), std::optional(staged));
        // Still there: pending only reads.
        QVERIFY(QFile::exists(m_staging->recordPath()));
    }

    // Cases where a start finds nothing to install: what stays on disk.
    void pendingNothing_data()
    {
        // Columns: how the staging is spoiled, the build the start reports, the files left
        // afterwards, and the single log line expected (empty for none).
        QTest::addColumn<QString>("situation");
        QTest::addColumn<qint64>("currentBuild");
        QTest::addColumn<QStringList>("filesAfter");
        QTest::addColumn<QString>("logged");
        // A running build equal to the staged one counts as reached. Only an older running build,
        // such as 1376, leaves anything pending.
        QTest::newRow("build reached: record and installer removed")
            << "reached" << qint64(1377) << QStringList() << QString();
        QTest::newRow("build passed") << "reached" << qint64(1400) << QStringList() << QString();
        QTest::newRow("installer gone: record removed")
            << "gone" << qint64(1376) << QStringList() << QString();
        // The installer still exists but its bytes differ, so only the checksum shows the change.
        // The line is SEVERE while capture starts at Warning, so more severe lines are captured as
        // well.
        QTest::newRow("installer changed: both removed")
            << "changed" << qint64(1376) << QStringList()
            << "SEVERE: update: staged installer no longer matches its checksum, discarding";
        // Without an installer field the record names no file, and both files are kept without any
        // warning.
        QTest::newRow("record without installer field: left alone")
            << "incomplete" << qint64(1376) << QStringList({"staged_update.json", "velmora.run"})
            << QString();
        QTest::newRow("record that is not JSON: left alone, warned")
            << "garbage" << qint64(1376) << QStringList({"staged_update.json", "velmora.run"})
            << "WARNING: update: could not read the staged update: the record is not a JSON object";
        // The record is otherwise valid; only the type of build is wrong, and the warning names
        // that field.
        QTest::newRow("build of the wrong type: warned")
            << "wrong type" << qint64(1376) << QStringList({"staged_update.json", "velmora.run"})
            << "WARNING: update: could not read the staged update: staged update.build: expected a number, "
               "got a "
               "string";
        QTest::newRow("build out of range: warned")
            << "huge build" << qint64(1376) << QStringList({"staged_update.json", "velmora.run"})
            << "WARNING: update: could not read the staged update: staged update.build: 1e+300 is out of "
               "range";
    }
    void pendingNothing()
    {
        QFETCH(QString, situation);
        QFETCH(qint64, currentBuild);
        QFETCH(QStringList, filesAfter);
        QFETCH(QString, logged);
        // Every row starts from the same valid staging of build 1377; each situation then spoils
        // one part of it.
        const StagedUpdate staged = stage(1377, "installer");
        if (situation == "gone")
            QFile::remove(staged.installer);
        if (situation == "changed")
            writeFile(staged.installer, "something else");
        if (situation == "incomplete")
            writeFile(m_staging->recordPath(), R"({"build":1377,"sha256":"ab"})");
        if (situation == "garbage")
            writeFile(m_staging->recordPath(), "not json");
        if (situation == "wrong type")
            writeFile(m_staging->recordPath(), QJsonDocument(QJsonObject{{"build", "1377"},
                                                                         {"installer", staged.installer},
                                                                         {"sha256", staged.sha256}})
                                                   .toJson());
        if (situation == "huge build")
            writeFile(m_staging->recordPath(),
                      R"({"build":1e300,"installer":")" + staged.installer.toUtf8() + R"(","sha256":"ab"})");
        // The capture starts only after staging, so only lines logged by pending are compared.
        LogCapture log(LogLevel::Warning);
        QCOMPARE(await(m_staging->pending(currentBuild)), std::nullopt);
        QCOMPARE(filesIn(dir()), filesAfter);
        // An empty expected string means no line was logged at all.
        QCOMPARE(log.lines(), logged.isEmpty() ? QStringList() : QStringList{logged});
    }

    // A record pointing outside the folder counts as absent: nothing is run,
    // and clearing it never deletes that other file.
    void recordPointingOutsideIsAbsent()
    {
        const QString outside = m_tmp->path() + "/precious.txt";
        writeFile(outside, "keep me");
        QVERIFY(QDir().mkpath(dir()));
        // Three ways to name a file outside the folder: an absolute path, a relative path that
        // climbs out with .., and a bare name. The checksum matches the outside file, so only the
        // location makes the record count as absent.
        for (const QString &installer :
             {outside, dir() + "/../precious.txt", QStringLiteral("precious.txt")}) {
            writeFile(m_staging->recordPath(),
                      QJsonDocument(StagedUpdate{1377, "0.8.5", installer, sha256Hex("keep me")}.toJson())
                          .toJson());
            // Both an older and a newer running build are tried. With 1400 the build counts as
            // reached, which for a normal record would delete its installer; the exists check
            // below covers that path together with clear.
            QCOMPARE(await(m_staging->pending(1376)), std::nullopt);
            QCOMPARE(await(m_staging->pending(1400)), std::nullopt);
            m_staging->clear();
            QVERIFY(QFile::exists(outside));
            // clear still removes the record itself even though it leaves the named file alone.
            QVERIFY(!QFile::exists(m_staging->recordPath()));
        }
    }

    void clearRemovesRecordAndInstaller()
    {
        const StagedUpdate staged = stage(1377, "installer");
        writeFile(dir() + "/unrelated.bin", "x");
        // clear removes only the record and the installer it names; unrelated.bin survives.
        m_staging->clear();
        QCOMPARE(filesIn(dir()), QStringList{"unrelated.bin"});

        // Keeping the installer (it may still be opened by its interpreter).
        const StagedUpdate again = stage(1377, "installer");
        // With Keep, only the record goes and the installer stays in the folder.
        m_staging->clear(UpdateStaging::Installer::Keep);
        QCOMPARE(filesIn(dir()), QStringList({"unrelated.bin", "velmora.run"}));
    }

    void sweepRemovesEverythingButARecord()
    {
        QVERIFY(QDir().mkpath(dir()));
        // Without a record every plain file goes: upper-case names, partial downloads and a
        // leftover temporary record file included.
        for (const char *name : {"old.exe", "OLD2.EXE", "velmora-0.8.5.run", "update.bin", "a.run.1377.part",
                                 ".staged_update.json.tmp"})
            writeFile(dir() + "/" + QLatin1String(name), "leftover");
        QDir(dir()).mkdir("subfolder");
        m_staging->sweep();
        QCOMPARE(filesIn(dir()), QStringList());
        // Subfolders are not touched by the sweep.
        QVERIFY(QDir(dir() + "/subfolder").exists());

        // With a record, nothing is swept: its installer is still wanted.
        stage(1377, "installer");
        writeFile(dir() + "/old.exe", "leftover");
        m_staging->sweep();
        // old.exe was written after staging and survives, because a record stops the whole sweep.
        QCOMPARE(filesIn(dir()), QStringList({"old.exe", "staged_update.json", "velmora.run"}));
    }

    void sweepOfAMissingFolderDoesNothing()
    {
        // Sweeping a folder that was never created neither fails nor creates it.
        m_staging->sweep();
        QVERIFY(!QDir(dir()).exists());
    }

    void recordFailureIsReported()
    {
        QVERIFY(QDir().mkpath(dir()));
        // A folder where the record belongs: it cannot be written.
        QVERIFY(QDir(dir()).mkdir(UpdateStaging::recordName));
        LogCapture log(LogLevel::Warning);
        QString error;
        // record returns false and fills the optional error string.
        QVERIFY(!m_staging->record(StagedUpdate{1377, "0.8.5", dir() + "/v.run", "ab"}, &error));
        QVERIFY(!error.isEmpty());
        // The warning carries the same text that was handed back through the error string.
        QCOMPARE(log.lines(), QStringList{"WARNING: update: could not record the staged update: " + error});
    }
};

VELMORA_TEST(TestUpdateStaging)
#include "test_update_staging.moc"
