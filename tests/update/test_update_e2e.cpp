// Updates end to end: a build published with scripts/publish-update into the
// development update origin (velmora-update-origin) is downloaded, verified and
// staged by the client, and installed silently at its next start by an
// installer that records how it was run.

#include "await_task.h"
#include "core/build_info.h"
#include "core/provider_container.h"
#include "data/platform/process_starter.h"
#include "data/update/staged_update_start.h"
#include "features/update/update_banner_state.h"
#include "providers/update_providers.h"
#include "test_registry.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

using namespace velmora;
using namespace velmora::test;

namespace {

// Reads VELMORA_BUILD_DIR; when it is unset or empty the relative folder "build" is used, so the
// test then depends on being run from the folder that holds it.
QString buildDir()
{
    const QString dir = qEnvironmentVariable("VELMORA_BUILD_DIR");
    return dir.isEmpty() ? QStringLiteral("build") : dir;
}

// Same rule as buildDir: an unset or empty VELMORA_SOURCE_DIR falls back to the current working
// folder.
QString sourceDir()
{
    const QString dir = qEnvironmentVariable("VELMORA_SOURCE_DIR");
    return dir.isEmpty() ? QStringLiteral(".") : dir;
}

// The development update origin serving one folder.
class OriginProcess {
public:
    // Stopping in the destructor ends the origin process even when a failed QVERIFY returns from
    // the test early.
    ~OriginProcess() { stop(); }
    OriginProcess() = default;
    // The object owns a running QProcess and its collected output, so it can be neither copied nor
    // moved.
    OriginProcess(const OriginProcess &) = delete;
    OriginProcess &operator=(const OriginProcess &) = delete;
    OriginProcess(OriginProcess &&) = delete;
    OriginProcess &operator=(OriginProcess &&) = delete;

    // Port 0 lets the system pick a free port; the real address is read back from what the origin
    // prints. Output is polled in 200 ms waits for up to 10 seconds and gives up early if the
    // process exits. The match runs over everything read so far, because the line can arrive split
    // across reads. Returns false on timeout or exit, leaving the output for the caller's failure
    // message.
    bool start(const QString &folder, quint16 port)
    {
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(buildDir() + "/velmora-update-origin",
                        {"--listen", QStringLiteral("127.0.0.1:%1").arg(port), "--folder", folder});
        const QRegularExpression listening(QStringLiteral("listening on http://127\\.0\\.0\\.1:(\\d+)"));
        QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired() && m_process.state() != QProcess::NotRunning) {
            m_process.waitForReadyRead(200);
            m_output += m_process.readAll();
            const auto match = listening.match(QString::fromUtf8(m_output));
            if (match.hasMatch()) {
                m_origin = QStringLiteral("http://127.0.0.1:") + match.captured(1);
                return true;
            }
        }
        return false;
    }
    // Does nothing for a process that never started or already ended; otherwise it asks the
    // process to end and waits up to 5 seconds.
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        m_process.waitForFinished(5000);
    }
    [[nodiscard]] const QString &origin() const { return m_origin; }
    // Drains whatever arrived since the last read before returning the whole output, so failure
    // messages show the origin's latest lines.
    QString output()
    {
        m_output += m_process.readAll();
        return QString::fromUtf8(m_output);
    }

private:
    QProcess m_process;
    // Raw merged stdout and stderr, kept whole because start() matches against all of it and
    // output() returns all of it.
    QByteArray m_output;
    // Empty until start() has seen the listening line.
    QString m_origin;
};

// An installer that records the arguments it was started with.
QString writeTestInstaller(const QString &path)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    // The arguments go to "$log.part" first and are then renamed to "$log", so a test polling for
    // the log file never reads it half-written. The ":?" expansion makes the shell stop with an
    // error when VELMORA_TEST_INSTALLER_LOG is unset or empty. Started with "--silent", the log
    // holds exactly "--silent\n".
    f.write("#!/bin/sh\n"
            "# Test installer: writes its arguments, one per line, to $VELMORA_TEST_INSTALLER_LOG.\n"
            "log=\"${VELMORA_TEST_INSTALLER_LOG:?}\"\n"
            "printf '%s\\n' \"$@\" > \"$log.part\" && mv \"$log.part\" \"$log\"\n");
    return path;
}

// Success needs the script to end within 30 seconds, normally, with exit code 0. The merged output
// is stored in *output either way, so the caller can print it on failure; output must not be null.
bool publish(const QString &installer, const QString &folder, qint64 build, const QString &version,
             QString *output)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("python3"), {sourceDir() + "/scripts/publish-update", installer, "--folder",
                                        folder, "--version", version, "--build", QString::number(build)});
    const bool ok = p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    *output = QString::fromUtf8(p.readAll());
    return ok;
}

// An absent or unreadable file gives an empty string, so polling comparisons simply keep waiting
// until the file appears.
QString readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Searches every subfolder of root and returns the first file with that name, or an empty string
// when there is none.
QString findFile(const QString &root, const QString &name)
{
    QDirIterator it(root, {name}, QDir::Files, QDirIterator::Subdirectories);
    return it.hasNext() ? it.next() : QString();
}

} // namespace

class TestUpdateEndToEnd : public QObject {
    Q_OBJECT

private slots:
    // Through the application's own start-up pieces, in this process.
    void publishedBuildStagesThenInstallsAtTheNextStart()
    {
        QTemporaryDir tmp;
        const QString folder = tmp.path() + "/published";
        QDir().mkpath(folder);
        OriginProcess origin;
        // Port 0: any free port will do here, because the container below is given the origin's
        // address directly.
        QVERIFY2(origin.start(folder, 0), qPrintable(origin.output()));
        QString out;
        // Named in the form the published installers take; publish() below turns it into build
        // 1377, one above the 1376 the container reports as current.
        const QString installer = writeTestInstaller(tmp.path() + "/velmora-0.8.5+1377-linux-x64.run");
        QVERIFY2(publish(installer, folder, 1377, "0.8.5", &out), qPrintable(out));

        const QString stagingDir = tmp.path() + "/staging";
        const QString logPath = tmp.path() + "/installer-arguments.txt";
        // The written installer stops without this variable, so it is set before anything can
        // start it.
        qputenv("VELMORA_TEST_INSTALLER_LOG", logPath.toLocal8Bit());
        // The origin serves plain http, so the checker must not insist on https, and the public
        // key is cleared.
        UpdateChecker::Options options;
        options.requireHttps = false;
        options.publicKey.clear();
        {
            // First run: the offer is downloaded, verified and staged.
            const QString originUrl = origin.origin();
            // The package info claims build 1376, version 0.8.4, so the published 1377 is newer.
            // The checker points at this test's origin, and staging goes into the temporary
            // folder. The container, banner and subscription all end with this block, before the
            // second run starts.
            Container container({
                packageInfoProvider.overrideWith([](Ref &) -> QCoro::Task<PackageInfo> {
                    co_return PackageInfo{"0.8.4", "1376", "velmora"};
                }),
                updateCheckerProvider.overrideWith([originUrl, options](Ref &) {
                    return std::make_shared<UpdateChecker>(originUrl, Logger(), options);
                }),
                updateStagingProvider.overrideWithValue(
                    std::make_shared<UpdateStaging>(stagingDir, Logger())),
            });
            // A listener on the download state is held for the block.
            Subscription follow =
                container.listen(updateDownloadProvider, [](const UpdateDownloadState &) {});
            UpdateBannerState banner;
            banner.attach(container);
            // Polled for up to 20 seconds; this text appears only once the download has been
            // verified and staged.
            QTRY_COMPARE_WITH_TIMEOUT(
                banner.statusText(),
                QStringLiteral("Version 0.8.5 will install the next time you start Velmora."), 20000);
            QCOMPARE(banner.actionLabel(), QStringLiteral("Restart now"));
            QVERIFY(QFile::exists(stagingDir + "/staged_update.json"));
            // Staging alone must not start the installer: no argument log exists yet.
            QVERIFY(!QFile::exists(logPath));
        }
        // Second run: the start-up step installs it silently.
        StagedUpdateStart start;
        // The second run reports itself as build 1376 and builds its own staging, checker and
        // installer on the same staging folder and origin.
        start.buildNumber = 1376;
        start.staging = std::make_shared<UpdateStaging>(stagingDir, start.logger);
        start.checker = std::make_shared<UpdateChecker>(origin.origin(), start.logger, options);
        start.installer = std::make_shared<UpdateInstaller>(start.logger, start.staging,
                                                            std::make_shared<SystemProcessStarter>(),
                                                            UpdateInstaller::Options());
        // Resolves to true when the staged installer was started.
        QVERIFY(await(applyStagedUpdate(start)));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(logPath), 10000);
        // The installer was given exactly one argument, "--silent".
        QCOMPARE(readAll(logPath), QStringLiteral("--silent\n"));
        // The staged record is gone once the install has been started.
        QVERIFY(!QFile::exists(stagingDir + "/staged_update.json"));
        // Cleared so later tests in this process do not inherit the log path.
        qunsetenv("VELMORA_TEST_INSTALLER_LOG");
    }

    // The real client: build/velmora against the development origin on the
    // build's update address.
    void realClientStagesThenInstallsAtTheNextStart()
    {
        // The real client opens a window, so without DISPLAY there is nothing to run it on.
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("the client needs a display (run under scripts/with-test-env)");
        const QUrl updateUrl(QString::fromUtf8(build::updateUrl));
        if (updateUrl.host() != QLatin1String("127.0.0.1") || updateUrl.port() <= 0)
            QSKIP("this build's update origin is not on this computer");
        QTemporaryDir tmp;
        const QString folder = tmp.path() + "/published";
        QDir().mkpath(folder);
        OriginProcess origin;
        // The origin must listen on the compiled-in port; if it cannot start there, the test is
        // skipped and the origin's output is shown.
        if (!origin.start(folder, quint16(updateUrl.port())))
            QSKIP(qPrintable("the update origin's port is taken: " + origin.output()));
        // The compiled-in build number, read as a string; publishing current + 1 makes the offer
        // newer than the running client. Example: 1377 gives a published build of 1378.
        const qint64 current = QByteArray(build::buildNumber).toLongLong();
        QString out;
        const QString installer = writeTestInstaller(tmp.path() + "/velmora-next-linux-x64.run");
        QVERIFY2(publish(installer, folder, current + 1, "9.9.9", &out), qPrintable(out));

        const QString logPath = tmp.path() + "/installer-arguments.txt";
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Data and configuration go under the temporary folder, so staging happens there and the
        // user's own folders stay untouched.
        env.insert("XDG_DATA_HOME", tmp.path() + "/data");
        env.insert("XDG_CONFIG_HOME", tmp.path() + "/config");
        env.insert("VELMORA_TEST_INSTALLER_LOG", logPath);
        // A platform chosen for the test process is not forced on the client, which needs to show
        // a real window.
        env.remove("QT_QPA_PLATFORM");

        // First start: shows its window, checks, downloads and stages.
        QProcess client;
        client.setProcessEnvironment(env);
        client.setProcessChannelMode(QProcess::MergedChannels);
        client.start(buildDir() + "/velmora", {});
        QVERIFY(client.waitForStarted(10000));
        QString record;
        QDeadlineTimer deadline(60000);
        // Checks every 200 ms, for up to 60 seconds, for the staged record anywhere under the data
        // folder, and stops early if the client exits.
        while (record.isEmpty() && !deadline.hasExpired() && client.state() == QProcess::Running) {
            QTest::qWait(200);
            record = findFile(tmp.path() + "/data", "staged_update.json");
        }
        // On failure, shows both the client's output and the origin's.
        QVERIFY2(!record.isEmpty(), qPrintable(QString::fromUtf8(client.readAll()) + origin.output()));
        // The record is complete when it appears (it is moved into place whole).
        QVERIFY(readAll(record).contains(QStringLiteral("\"build\":%1").arg(current + 1)));
        const QString stagingDir = QFileInfo(record).absolutePath();
        // The first start only stages; it must not run the installer.
        QVERIFY(!QFile::exists(logPath));
        client.terminate();
        QVERIFY(client.waitForFinished(10000));

        // Second start: the staged installer runs silently and the client quits at once.
        QProcess second;
        second.setProcessEnvironment(env);
        second.setProcessChannelMode(QProcess::MergedChannels);
        second.start(buildDir() + "/velmora", {});
        // The second start must end on its own within 30 seconds with exit code 0, having started
        // the installer instead of staying open.
        QVERIFY(second.waitForFinished(30000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(logPath), 10000);
        QCOMPARE(readAll(logPath), QStringLiteral("--silent\n"));
        // The record is removed once its installer has been started.
        QVERIFY(!QFile::exists(record));

        // Third start (the origin gone): the leftover installer is swept before the first frame.
        origin.stop();
        // The origin is stopped, so nothing can be downloaded again and only leftovers in the
        // staging folder remain to be dealt with.
        QProcess third;
        env.insert("VELMORA_BENCH_FIRST_FRAME", "0");
        third.setProcessEnvironment(env);
        third.setProcessChannelMode(QProcess::MergedChannels);
        third.start(buildDir() + "/velmora", {});
        QVERIFY(third.waitForFinished(30000));
        // Hidden files count too, so the folder must be entirely empty.
        QCOMPARE(QDir(stagingDir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());
    }
};

// scripts/package's installer: per-user install with desktop entry and icon,
// silent with the flag the client passes, asking without it, and the
// installed version started at the end.
class TestLinuxInstaller : public QObject {
    Q_OBJECT

    QTemporaryDir m_tmp;
    // Path of the packaged installer, set by initTestCase and used by every test in this class.
    QString m_installer;

    // Runs the installer with `arguments` for a user whose data folder is `home`/data.
    int install(const QString &home, const QStringList &arguments, const QString &started,
                bool withTerminal = false, const QByteArray &answer = {})
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // HOME and XDG_DATA_HOME point into a folder per call, so each test installs into its own
        // tree.
        env.insert("HOME", home);
        env.insert("XDG_DATA_HOME", home + "/data");
        env.insert("VELMORA_TEST_STARTED", started);
        // With both display variables removed, the installer finds no graphical session to show a
        // dialog in.
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        // script(1) gives the installer a pseudo-terminal: -q quiet, -e return the child's exit
        // code, -c the command line, with the transcript thrown away into /dev/null.
        if (withTerminal) {
            // A pseudo-terminal, as when a person runs it from a shell.
            p.start("script", {"-qec", (QStringList{m_installer} + arguments).join(' '), "/dev/null"});
        } else {
            // Reading from the null device, the installer sees no terminal on its input.
            p.setStandardInputFile(QProcess::nullDevice());
            p.start(m_installer, arguments);
        }
        p.waitForStarted();
        // The answer is written and the input closed, so a prompt reads one line and then end of
        // input.
        if (!answer.isEmpty()) {
            p.write(answer);
            p.closeWriteChannel();
        }
        p.waitForFinished(30000);
        return p.exitCode();
    }

private slots:
    void initTestCase()
    {
        // The program it carries records that it was started, and how.
        const QString program = m_tmp.path() + "/velmora";
        QFile f(program);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The program writes "started " followed by its arguments; run with none, the file holds
        // "started \n", the value the tests compare against.
        f.write("#!/bin/sh\necho \"started $*\" > \"$VELMORA_TEST_STARTED\"\n");
        f.close();
        // Made executable so the packaged copy can be run after it is installed.
        f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        // Version 0.8.5 with build number 1377 yields the file name
        // velmora-0.8.5+1377-linux-x64.run, which is what the installer path is set to below.
        p.start(sourceDir() + "/scripts/package",
                {"--binary", program, "--version", "0.8.5", "--build-number", "1377", "--out",
                 m_tmp.path() + "/dist"});
        QVERIFY(p.waitForFinished(60000));
        const QString out = QString::fromUtf8(p.readAll());
        QVERIFY2(p.exitCode() == 0, qPrintable(out));
        m_installer = m_tmp.path() + "/dist/velmora-0.8.5+1377-linux-x64.run";
        QVERIFY2(QFileInfo(m_installer).isExecutable(), qPrintable(out));
    }

    void silentInstallForThisUser()
    {
        const QString home = m_tmp.path() + "/silent";
        const QString started = m_tmp.path() + "/silent-started.txt";
        QCOMPARE(install(home, {"--silent"}, started), 0);
        const QString data = home + "/data";
        QVERIFY(QFileInfo(data + "/velmora/bin/velmora").isExecutable());
        // The installed VERSION file joins version and build with "+", followed by a newline.
        QCOMPARE(readAll(data + "/velmora/VERSION"), QStringLiteral("0.8.5+1377\n"));
        QVERIFY(QFileInfo(data + "/icons/hicolor/256x256/apps/velmora.png").size() > 0);
        const QString entry = readAll(data + "/applications/velmora.desktop");
        // The desktop entry starts the installed program by its full, quoted path inside this
        // test's data folder.
        QVERIFY2(entry.contains("Exec=\"" + data + "/velmora/bin/velmora\""), qPrintable(entry));
        QVERIFY(entry.contains("Icon=velmora"));
        QVERIFY(entry.contains("Name=Velmora"));
        // The installed version starts when the installer is done.
        QTRY_COMPARE_WITH_TIMEOUT(readAll(started), QStringLiteral("started \n"), 10000);

        // Installing again over it (the next update) replaces the program.
        QFile::remove(started);
        // A second install into the same home with the Windows-style silent flags must also
        // succeed, which is how an update over an existing install is exercised.
        QCOMPARE(install(home, {"/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART"}, started), 0);
        QTRY_COMPARE_WITH_TIMEOUT(readAll(started), QStringLiteral("started \n"), 10000);
    }

    void asksFirstWithoutArguments()
    {
        const QString home = m_tmp.path() + "/asked";
        const QString started = m_tmp.path() + "/asked-started.txt";
        // Answering "n" through the terminal ends with exit code 1 and installs nothing; "y" then
        // installs and exits with 0.
        QCOMPARE(install(home, {}, started, true, "n\n"), 1);
        QVERIFY(!QFile::exists(home + "/data/velmora/bin/velmora"));
        QCOMPARE(install(home, {}, started, true, "y\n"), 0);
        QVERIFY(QFile::exists(home + "/data/velmora/bin/velmora"));
    }

    // Started by "Restart now" there is no terminal to ask in (and here no
    // dialog tool): the click was the consent.
    void withoutATerminalItInstalls()
    {
        const QString home = m_tmp.path() + "/clicked";
        const QString started = m_tmp.path() + "/clicked-started.txt";
        // No arguments and no terminal: the install goes ahead, ends with 0, and starts the
        // installed program.
        QCOMPARE(install(home, {}, started), 0);
        QVERIFY(QFile::exists(home + "/data/velmora/bin/velmora"));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(started), 10000);
    }

    void refusesUnknownArguments()
    {
        const QString home = m_tmp.path() + "/unknown";
        // An unknown argument ends with exit code 2 before anything is created under the data
        // folder.
        QCOMPARE(install(home, {"--everything"}, m_tmp.path() + "/unknown.txt"), 2);
        QVERIFY(!QFile::exists(home + "/data/velmora"));
    }
};

// scripts/follow-client, which scripts/run-dev runs the client through: it
// returns once the client and what the client started have ended, so the
// development services outlive a client that quit for "Restart now" while
// the version its installer started is still running.
class TestFollowClient : public QObject {
    Q_OBJECT

    QTemporaryDir m_tmp;

    // Writes a shell script with the given body into the class's temporary folder and makes it
    // executable for its owner.
    QString script(const QString &name, const QByteArray &body)
    {
        const QString path = m_tmp.path() + "/" + name;
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write("#!/bin/sh\n" + body + "\n");
        f.close();
        f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
        return path;
    }

    // Runs follow-client on `client` with `newVersion` as what its installer starts.
    void start(QProcess &p, const QString &client, const QString &newVersion, const QString &done)
    {
        // As "Restart now": a detached installer that starts the new version in
        // a session of its own and ends.
        const QString installer =
            script("installer", "setsid \"$NEW_VERSION\" </dev/null >/dev/null 2>&1 &\nexit 0");
        // INSTALLER, NEW_VERSION and DONE reach the client through follow-client's environment;
        // the client scripts and the new-version scripts refer to them by name.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("INSTALLER", installer);
        env.insert("NEW_VERSION", newVersion);
        env.insert("DONE", done);
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(sourceDir() + "/scripts/follow-client", {client});
    }

    // Running, and not a zombie that nothing has reaped yet.
    static bool alive(qint64 pid)
    {
        const QString stat = readAll(QStringLiteral("/proc/%1/stat").arg(pid));
        const qsizetype close = stat.lastIndexOf(QLatin1Char(')'));
        return close > 0 && stat.mid(close + 2, 1) != QLatin1String("Z");
    }

private slots:
    // "client alone" exits with 3 and starts nothing. "client quit for an update" runs the
    // installer in the background and exits with 0.
    void returnsOnceWhatTheClientStartedHasEnded_data()
    {
        QTest::addColumn<QByteArray>("client");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("updated");
        QTest::newRow("client alone") << QByteArray("exit 3") << 3 << false;
        QTest::newRow("client quit for an update")
            << QByteArray("\"$INSTALLER\" </dev/null >/dev/null 2>&1 &\nexit 0") << 0 << true;
    }

    void returnsOnceWhatTheClientStartedHasEnded()
    {
        QFETCH(QByteArray, client);
        QFETCH(int, exitCode);
        QFETCH(bool, updated);
        // A separate done file for each row, so one row's result cannot make another row pass.
        const QString done = m_tmp.path() + "/done-" + QString::number(exitCode);
        // The new version writes the done file only after a 2 second sleep; if follow-client
        // returned before it had ended, the file would still be missing.
        const QString newVersion = script("new-version", "sleep 2\necho ended > \"$DONE\"");
        QProcess p;
        QElapsedTimer took;
        took.start();
        start(p, script("client-" + QString::number(exitCode), client), newVersion, done);
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.exitCode(), exitCode);
        // The new version had ended before follow-client returned.
        QCOMPARE(QFile::exists(done), updated);
        // With nothing started by the client, follow-client must return within 1.5 seconds instead
        // of waiting for something.
        if (!updated)
            QVERIFY2(took.elapsed() < 1500, qPrintable(QString::number(took.elapsed())));
    }

    // Ctrl-C (or TERM) stops the new version as well.
    void stoppingItStopsTheNewVersion()
    {
        const QString pidFile = m_tmp.path() + "/new-version.pid";
        // The script writes its own process ID into $DONE (here the PID file) and then replaces
        // itself with sleep, so that ID stays valid for the 60 second sleep.
        const QString newVersion = script("new-version-long", "echo $$ > \"$DONE\"\nexec sleep 60");
        QProcess p;
        start(p, script("client-stopped", "\"$INSTALLER\" </dev/null >/dev/null 2>&1 &\nexit 0"), newVersion,
              pidFile);
        // Waits until the new version is running and has written its ID.
        QTRY_VERIFY_WITH_TIMEOUT(!readAll(pidFile).trimmed().isEmpty(), 10000);
        const qint64 pid = readAll(pidFile).trimmed().toLongLong();
        QVERIFY(alive(pid));
        QTest::qWait(300);
        // 300 ms later follow-client is still running, because the new version has not ended.
        QCOMPARE(p.state(), QProcess::Running);
        // Once follow-client is told to end, it must exit within 10 seconds, and the new version
        // must be gone within 5 seconds after that.
        p.terminate();
        QVERIFY(p.waitForFinished(10000));
        QTRY_VERIFY_WITH_TIMEOUT(!alive(pid), 5000);
    }
};

VELMORA_TEST(TestUpdateEndToEnd)
VELMORA_TEST(TestFollowClient)
VELMORA_TEST(TestLinuxInstaller)
#include "test_update_e2e.moc"
