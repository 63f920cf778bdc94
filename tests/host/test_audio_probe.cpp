/*
 * Checks the PulseAudio probe and the host's no-audio decision against real servers. The servers
 * are private pulseaudio instances loaded with chosen modules, a socket path where nothing
 * listens, and a local socket that never answers. Tests point PULSE_SERVER or
 * VELMORA_FORCE_NO_AUDIO somewhere, so init saves both variables and cleanup restores them,
 * keeping one row's settings out of the next. Each test compares the probe result first, then
 * creates a HostPlatform and asks noAudioEndpoint. The expectations say that only a reachable
 * server without devices, or the force variable, gives "no audio".
 */
#include "audio_probe_pulse.h"
#include "environment.h"
#include "host_platform.h"
#include "private_pulse_server.h"
#include "test_registry.h"

#include <QLocalServer>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <chrono>
#include <memory>

using namespace velmora::host;
using namespace std::chrono_literals;

// Registers the enum with the meta-type system so QTest::addColumn and QFETCH can carry it as a
// column of data-driven rows.
Q_DECLARE_METATYPE(velmora::host::PulseProbeResult)

namespace {

using velmora::test::PrivatePulseServer;

// Probes once the server answers.
PulseProbeResult probeWhenUp(PrivatePulseServer &server)
{
    // The probe gets a 1500 ms budget. When use() reports false the probe is never run and Failed
    // comes back, which matches no expected value in these tables, so the row fails.
    return server.use() ? probePulseAudio(1500ms) : PulseProbeResult::Failed;
}

} // namespace

class TestAudioProbe : public QObject {
    Q_OBJECT

    QByteArray m_savedServer;
    QByteArray m_savedForce;

private slots:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty())
            QFAIL("pulseaudio is not installed (scripts/install-deps installs it)");
    }

    void init()
    {
        // qgetenv gives a null QByteArray for an absent variable and an empty one for a variable
        // set to nothing. cleanup relies on that difference.
        m_savedServer = qgetenv("PULSE_SERVER");
        m_savedForce = qgetenv("VELMORA_FORCE_NO_AUDIO");
    }

    void cleanup()
    {
        // Null means the variable was absent before the test, so it is removed rather than set to
        // an empty string.
        if (m_savedServer.isNull())
            qunsetenv("PULSE_SERVER");
        else
            qputenv("PULSE_SERVER", m_savedServer);
        if (m_savedForce.isNull())
            qunsetenv("VELMORA_FORCE_NO_AUDIO");
        else
            qputenv("VELMORA_FORCE_NO_AUDIO", m_savedForce);
    }

    void devicesOfAServer_data()
    {
        QTest::addColumn<QStringList>("modules");
        QTest::addColumn<PulseProbeResult>("expected");
        const QString output = QStringLiteral("module-null-sink sink_name=test_output");
        const QString input = QStringLiteral("module-null-source source_name=test_input");
        QTest::newRow("output and input") << QStringList{output, input} << PulseProbeResult::Devices;
        QTest::newRow("output only") << QStringList{output} << PulseProbeResult::Devices;
        QTest::newRow("input only") << QStringList{input} << PulseProbeResult::Devices;
        // With no modules loaded the server has neither sink nor source, so the row expects
        // NoDevices from the probe and true from the host.
        QTest::newRow("no devices at all") << QStringList{} << PulseProbeResult::NoDevices;
        // The server's stand-in output and its monitor are not devices.
        QTest::newRow("only the placeholder output")
            << QStringList{QStringLiteral("module-always-sink")} << PulseProbeResult::NoDevices;
    }

    void devicesOfAServer()
    {
        QFETCH(QStringList, modules);
        QFETCH(PulseProbeResult, expected);
        // The server lives to the end of the function, so it still exists while noAudioEndpoint
        // runs below.
        PrivatePulseServer server(modules);
        QCOMPARE(probeWhenUp(server), expected);

        // The host's decision: "no audio" only for a server without devices.
        auto platform = HostPlatform::create();
        // Cleared so an inherited value cannot decide the answer; forcedNoAudio shows that a
        // leading '1' would make it true for every row.
        qunsetenv("VELMORA_FORCE_NO_AUDIO");
        QCOMPARE(noAudioEndpoint(*platform), expected == PulseProbeResult::NoDevices);
    }

    void unreachableServerCountsAsAudio()
    {
        QTemporaryDir dir;
        // The socket path lies inside a fresh, empty directory, so nothing listens there and
        // connecting fails.
        qputenv("PULSE_SERVER", (QStringLiteral("unix:") + dir.filePath(QStringLiteral("missing"))).toUtf8());
        QCOMPARE(probePulseAudio(), PulseProbeResult::Failed);
        auto platform = HostPlatform::create();
        qunsetenv("VELMORA_FORCE_NO_AUDIO");
        // A probe that fails still counts as audio: an unreachable server does not make the host
        // choose "no audio".
        QVERIFY(!noAudioEndpoint(*platform));
    }

    void silentServerTimesOutAndCountsAsAudio()
    {
        // Accepts the connection and never answers the handshake.
        QTemporaryDir dir;
        QLocalServer silent;
        const QString path = dir.filePath(QStringLiteral("silent"));
        // No event loop serves this server while the blocking probe runs, so nothing is ever read
        // from or written to the socket.
        QVERIFY(silent.listen(path));
        qputenv("PULSE_SERVER", (QStringLiteral("unix:") + path).toUtf8());
        const auto started = std::chrono::steady_clock::now();
        QCOMPARE(probePulseAudio(400ms), PulseProbeResult::Failed);
        const auto took = std::chrono::steady_clock::now() - started;
        // The bounds of 350 ms and 2 s around the 400 ms time-out allow timer slack. They still
        // catch a probe that returns at once or waits on a longer default.
        QVERIFY2(took >= 350ms && took < 2s, "the probe waits for its time-out and no longer");
    }

    void theTestEnvironmentHasAudio()
    {
        // scripts/with-test-env runs a server with a null output and a null input.
        VELMORA_REQUIRE_ENVIRONMENT(
            !qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")
                && QFile::exists(qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/pulse/native")),
            "no sound server (run inside scripts/with-test-env)");
        // With PULSE_SERVER unset, libpulse falls back to the native socket under XDG_RUNTIME_DIR,
        // the one checked above.
        qunsetenv("PULSE_SERVER");
        QCOMPARE(probePulseAudio(), PulseProbeResult::Devices);
    }

    void forcedNoAudio_data()
    {
        // The rows encode the rule: forced exactly when the value's first byte is '1'. "true", "
        // 1", "0", empty and absent all leave audio on.
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("forced");
        QTest::newRow("1") << QByteArray("1") << true;
        QTest::newRow("only the first character counts") << QByteArray("1no") << true;
        QTest::newRow("0") << QByteArray("0") << false;
        QTest::newRow("empty") << QByteArray("") << false;
        QTest::newRow("absent") << QByteArray() << false;
        QTest::newRow("true") << QByteArray("true") << false;
        QTest::newRow("leading blank") << QByteArray(" 1") << false;
    }

    void forcedNoAudio()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, forced);
        // Devices present, so only the variable can make the answer "no audio".
        PrivatePulseServer server({QStringLiteral("module-null-sink sink_name=test_output")});
        QCOMPARE(probeWhenUp(server), PulseProbeResult::Devices);
        // A null value selects the "absent" row, so the variable is removed; an empty value is a
        // separate row.
        if (value.isNull())
            qunsetenv("VELMORA_FORCE_NO_AUDIO");
        else
            qputenv("VELMORA_FORCE_NO_AUDIO", value);
        auto platform = HostPlatform::create();
        QCOMPARE(noAudioEndpoint(*platform), forced);
    }
};

VELMORA_TEST(TestAudioProbe)
#include "test_audio_probe.moc"
