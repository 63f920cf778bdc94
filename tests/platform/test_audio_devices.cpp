// The sound devices of a PulseAudio server, listed and chosen, against
// private servers started by the test.

#include "await_task.h"
#include "private_pulse_server.h"
#include "test_registry.h"

#include "data/platform/pulse_audio_devices.h"

#include <QLocalServer>
#include <QSignalSpy>
#include <QtTest>

#include <chrono>

using namespace velmora::platform;
using velmora::test::await;
using velmora::test::PrivatePulseServer;
using namespace std::chrono_literals;

namespace {

QStringList ids(const QList<AudioDevice> &devices)
{
    QStringList list;
    for (const AudioDevice &d : devices)
        list.append(d.id);
    list.sort();
    return list;
}

} // namespace

class TestAudioDevices : public QObject {
    Q_OBJECT

    QByteArray m_savedServer;

private slots:
    void init() { m_savedServer = qgetenv("PULSE_SERVER"); }
    void cleanup()
    {
        if (m_savedServer.isNull())
            qunsetenv("PULSE_SERVER");
        else
            qputenv("PULSE_SERVER", m_savedServer);
    }

    void listsMicrophonesAndOutputs_data()
    {
        QTest::addColumn<QStringList>("modules");
        QTest::addColumn<QStringList>("inputs");
        QTest::addColumn<QStringList>("outputs");
        const QString desk = QStringLiteral("module-null-sink sink_name=desk");
        const QString headset = QStringLiteral("module-null-sink sink_name=headset");
        const QString mic = QStringLiteral("module-null-source source_name=mic");
        // Each output brings a monitor source (desk.monitor): never a microphone.
        QTest::newRow("two outputs and a microphone")
            << QStringList{desk, headset, mic} << QStringList{QStringLiteral("mic")}
            << QStringList{QStringLiteral("desk"), QStringLiteral("headset")};
        QTest::newRow("outputs only") << QStringList{desk} << QStringList{} << QStringList{QStringLiteral("desk")};
        QTest::newRow("microphone only") << QStringList{mic} << QStringList{QStringLiteral("mic")} << QStringList{};
        QTest::newRow("nothing") << QStringList{} << QStringList{} << QStringList{};
        QTest::newRow("only the server's placeholder output")
            << QStringList{QStringLiteral("module-always-sink")} << QStringList{} << QStringList{};
    }
    void listsMicrophonesAndOutputs()
    {
        QFETCH(QStringList, modules);
        QFETCH(QStringList, inputs);
        QFETCH(QStringList, outputs);
        PrivatePulseServer server(modules);
        QVERIFY(server.use());
        PulseAudioDeviceEnumerator enumerator;
        QCOMPARE(ids(await(enumerator.listInputs())), inputs);
        QCOMPARE(ids(await(enumerator.listOutputs())), outputs);
    }

    void labelsAreTheDescriptions()
    {
        PrivatePulseServer server({QStringLiteral("module-null-sink sink_name=desk "
                                                  "sink_properties=\"device.description='Desk speakers'\"")});
        QVERIFY(server.use());
        PulseAudioDeviceEnumerator enumerator;
        const QList<AudioDevice> outputs = await(enumerator.listOutputs());
        QCOMPARE(outputs, (QList<AudioDevice>{{QStringLiteral("desk"), QStringLiteral("Desk speakers")}}));
    }

    void selectingAnOutput()
    {
        PrivatePulseServer server({QStringLiteral("module-null-sink sink_name=desk"),
                                   QStringLiteral("module-null-sink sink_name=headset")});
        QVERIFY(server.use());
        PulseAudioDeviceEnumerator enumerator;
        QSignalSpy selected(&enumerator, &AudioDeviceEnumerator::outputSelected);
        QCOMPARE(enumerator.selectedOutput(), std::nullopt);

        await(enumerator.selectOutput(QStringLiteral("headset")));
        QCOMPARE(enumerator.selectedOutput(), QStringLiteral("headset"));
        QCOMPARE(selected.size(), 1);
        QCOMPARE(selected.first().first().toString(), QStringLiteral("headset"));

        // Neither an absent output nor a microphone's monitor can be chosen; the choice stays.
        for (const QString &id : {QStringLiteral("gone"), QStringLiteral("desk.monitor")}) {
            QVERIFY_THROWS_EXCEPTION(std::runtime_error, await(enumerator.selectOutput(id)));
            QCOMPARE(enumerator.selectedOutput(), QStringLiteral("headset"));
        }
        QCOMPARE(selected.size(), 1);
    }

    void unreachableOrSilentServerFails()
    {
        // No server at all, then one that accepts and never answers: both fail
        // with the sound system's words, within the time allowed.
        QTemporaryDir dir;
        qputenv("PULSE_SERVER", (QStringLiteral("unix:") + dir.filePath(QStringLiteral("missing"))).toUtf8());
        PulseAudioDeviceEnumerator enumerator(500ms);
        try {
            await(enumerator.listInputs());
            QFAIL("listing succeeded without a server");
        } catch (const std::runtime_error &e) {
            QVERIFY2(QString::fromUtf8(e.what()).startsWith(QStringLiteral("the sound server could not be asked")),
                     e.what());
        }
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, await(enumerator.selectOutput(QStringLiteral("desk"))));
        QCOMPARE(enumerator.selectedOutput(), std::nullopt);

        QLocalServer silent;
        const QString path = dir.filePath(QStringLiteral("silent"));
        QVERIFY(silent.listen(path));
        qputenv("PULSE_SERVER", (QStringLiteral("unix:") + path).toUtf8());
        QElapsedTimer clock;
        clock.start();
        // The event loop keeps running while the listing waits (it runs off this thread).
        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, this, [&] { ++ticks; });
        ticker.start(50);
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, await(enumerator.listOutputs()));
        QVERIFY2(clock.elapsed() >= 450 && clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY2(ticks >= 5, qPrintable(QString::number(ticks)));
    }
};

VELMORA_TEST(TestAudioDevices)
#include "test_audio_devices.moc"
