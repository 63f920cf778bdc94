/*
 * Launches this same test executable as a child process inside a private D-Bus session, to rerun
 * one test function against a locked keyring or against a bus with no Secret Service.
 * runInKeyringScenario builds a home folder per function under one process-wide temporary root and
 * chooses the command line for the scenario. runPhase then strips the parent's session variables,
 * points HOME and the XDG folders into that home, and tags the child with its phase and test
 * class. For Locked, a seed phase with a password creates the keyring, then a run phase with an
 * empty password finds it locked.
 */
#include "keyring_scenario.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace velmora::test {

namespace {

// The child learns its phase from this variable. keyringChildPhase reads it back and gets an empty
// string in the parent, where it is unset.
const char *const phaseVariable = "VELMORA_KEYRING_PHASE";

// A session bus like the standard one, but whose only service folder is empty,
// so that nothing can be activated (in particular no keyring daemon).
QString writeBusWithoutServices(const QString &dir)
{
    // The services folder must exist because the configuration names it as the only service
    // directory.
    QDir(dir).mkpath(QStringLiteral("services"));
    const QString path = dir + QStringLiteral("/bus.conf");
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    // %1 is replaced with the folder in both the listen address and the service directory. Both
    // the bus socket and the empty service folder therefore live inside the scenario's home.
    f.write(QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=%1</listen>
  <auth>EXTERNAL</auth>
  <servicedir>%1/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)")
                .arg(dir)
                .toUtf8());
    return path;
}

ChildRun runPhase(const QString &home, const QString &phase, const QStringList &command, const QString &testClass)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Nothing of the parent's session leaks in: no bus, no display (a keyring
    // prompt would otherwise open a window and wait for a person).
    for (const char *name : {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "GNOME_KEYRING_CONTROL"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/run"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The test class and the phase reach the child through the environment; the function name goes
    // on its command line.
    env.insert(QStringLiteral("VELMORA_TEST_ONLY"), testClass);
    env.insert(QString::fromLatin1(phaseVariable), phase);

    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // command.first() is the program and the rest are its arguments; both callers build non-empty
    // lists.
    child.start(command.first(), command.mid(1));
    ChildRun run;
    // A child that does not start within 10 seconds leaves exitCode at its default of -1, which
    // callers treat as failure.
    if (!child.waitForStarted(10000)) {
        run.output = QStringLiteral("could not start %1").arg(command.first());
        return run;
    }
    // The child gets 90 seconds. On timeout it is killed and given up to 5 seconds to exit, then
    // its output is kept with a marker appended and exitCode stays -1.
    if (!child.waitForFinished(90000)) {
        child.kill();
        child.waitForFinished(5000);
        run.output = QString::fromLocal8Bit(child.readAll()) + QStringLiteral("\n[child timed out]");
        return run;
    }
    // A crash counts as -1, so only a normal exit with code 0 reads as success.
    run.exitCode = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    run.output = QString::fromLocal8Bit(child.readAll());
    return run;
}

} // namespace

QString keyringChildPhase()
{
    return qEnvironmentVariable(phaseVariable);
}

ChildRun runInKeyringScenario(KeyringScenario scenario, const QString &testClass, const QString &function)
{
    // The root is static, so every scenario in the process shares it and it is removed only when
    // the process ends.
    static QTemporaryDir root; // kept for the process so that failures can be inspected
    QString folder = function;
    // Colons are replaced, so "failsWithoutAUsableKeyring:locked" becomes the folder
    // "failsWithoutAUsableKeyring-locked" and each data row gets its own home.
    folder.replace(QLatin1Char(':'), QLatin1Char('-'));
    const QString home = root.path() + QLatin1Char('/') + folder;
    QDir().mkpath(home);
    for (const char *sub : {"/run", "/data", "/config"})
        QDir().mkpath(home + QLatin1String(sub));
    // The runtime folder is limited to owner-only read, write and search access.
    QFile::setPermissions(home + QStringLiteral("/run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    const QString self = QCoreApplication::applicationFilePath();
    // gnome-keyring-daemon reads the login password from standard input; a
    // wrong one (empty) leaves an existing login keyring locked.
    const auto withKeyring = [&](const QString &password) {
        // dbus-run-session starts a fresh session bus. Inside it, sh pipes the password into the
        // daemon, then exec replaces the shell with this executable, with $0 bound to self and $@
        // to function. The test function therefore runs on the bus where the daemon registered.
        return QStringList{QStringLiteral("dbus-run-session"), QStringLiteral("--"), QStringLiteral("sh"),
                           QStringLiteral("-c"),
                           QStringLiteral("printf %s '%1' | gnome-keyring-daemon --unlock --components=secrets "
                                          ">/dev/null 2>&1; exec \"$0\" \"$@\"")
                               .arg(password),
                           self, function};
    };

    // No keyring daemon is started here, and the custom configuration leaves nothing activatable,
    // so the child sees no Secret Service at all.
    if (scenario == KeyringScenario::NoSecretService) {
        const QString config = writeBusWithoutServices(home + QStringLiteral("/bus"));
        ChildRun run = runPhase(home,
                                QStringLiteral("run"),
                                {QStringLiteral("dbus-run-session"), QStringLiteral("--config-file=") + config,
                                 QStringLiteral("--"), self, function},
                                testClass);
        run.home = home;
        return run;
    }

    // The seed run uses a non-empty password, so the login keyring it creates stays locked against
    // the empty password of the run phase.
    ChildRun seed = runPhase(home, QStringLiteral("seed"), withKeyring(QStringLiteral("velmora-seed")), testClass);
    seed.home = home;
    // If seeding fails, the locked phase is skipped because there would be no keyring to find
    // locked; the seed's own non-zero code is returned.
    if (seed.exitCode != 0) {
        seed.output.prepend(QStringLiteral("[seeding the keyring failed]\n"));
        return seed;
    }
    ChildRun run = runPhase(home, QStringLiteral("run"), withKeyring(QString()), testClass);
    // The returned output keeps the seed's log ahead of the run's, separated by a marker, while
    // exitCode comes from the run phase alone.
    run.output.prepend(seed.output + QStringLiteral("\n[locked phase]\n"));
    run.home = home;
    return run;
}

QStringList filesContaining(const QString &folder, const QByteArray &text)
{
    QStringList hits;
    // Hidden files are included and symbolic links are left out of the listing, so links are not
    // followed while descending.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        // Each file is read whole; files that cannot be opened are skipped silently rather than
        // reported.
        if (f.open(QIODevice::ReadOnly) && f.readAll().contains(text))
            hits << path;
    }
    return hits;
}

} // namespace velmora::test
