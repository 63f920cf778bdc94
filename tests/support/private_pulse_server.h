#pragma once

// A PulseAudio server of the test's own, with only the modules it is given,
// listening on a socket in a private folder. Tests point PULSE_SERVER at it.

#include "data/platform/pulse_audio_devices.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace velmora::test {

class PrivatePulseServer {
public:
    explicit PrivatePulseServer(const QStringList &modules)
    {
        const QString socket = m_dir.filePath(QStringLiteral("native"));
        QStringList args{QStringLiteral("-n"), QStringLiteral("--daemonize=no"),
                         QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--disallow-exit"),
                         QStringLiteral("--use-pid-file=no"),
                         QStringLiteral("--load=module-native-protocol-unix auth-anonymous=1 socket=") + socket};
        for (const QString &m : modules)
            args << QStringLiteral("--load=") + m;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
        env.insert(QStringLiteral("HOME"), m_dir.path());
        env.remove(QStringLiteral("PULSE_SERVER"));
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral("pulseaudio"), args);
        m_server = QStringLiteral("unix:") + socket;
    }
    ~PrivatePulseServer()
    {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
    PrivatePulseServer(const PrivatePulseServer &) = delete;
    PrivatePulseServer &operator=(const PrivatePulseServer &) = delete;

    [[nodiscard]] const QString &address() const { return m_server; }

    // Points PULSE_SERVER here and waits until the server answers (it needs a
    // moment to start); false, with its output logged, when it never does.
    bool use()
    {
        qputenv("PULSE_SERVER", m_server.toUtf8());
        for (int i = 0; i < 100; ++i) {
            if (m_process.state() == QProcess::NotRunning)
                break;
            if (!platform::listPulseDevices(std::chrono::milliseconds(1500)).error)
                return true;
            QTest::qWait(50);
        }
        qWarning().noquote() << "pulseaudio output:" << m_process.readAll();
        return false;
    }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_server;
};

} // namespace velmora::test
