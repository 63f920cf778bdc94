// The microphone test's loop: a tone captured, sent through two local
// connections and received, with its level and gain.

#include "await_task.h"
#include "janus_fixture.h"
#include "room_harness.h"
#include "test_registry.h"

#include "data/media/room/microphone_loopback.h"

#include <QtTest>

using namespace velmora::media;
using velmora::test::await;
using velmora::test::capturedLevel;

namespace {

// Waits up to 5000 ms for the loop's receiver statistics and keeps only the report of type
// "inbound-rtp", the side that receives the tone and plays it back.
QVariantMap received(MicrophoneLoopback &loop)
{
    return velmora::test::reportOf(await(loop.receiverStatistics(), 5000), QStringLiteral("inbound-rtp"));
}

} // namespace

class TestMicrophoneLoopback : public QObject {
    Q_OBJECT

    velmora::test::JanusFixture fixture;
    // The device id of the fixture's tone source; every capture in this test reads from it unless
    // a case replaces it.
    QString tone;

    AudioCaptureOptions toneCapture() const
    {
        AudioCaptureOptions capture;
        capture.deviceId = tone;
        // With echo cancellation, noise suppression and automatic gain all off, the captured level
        // follows only the tone and the gain set on the loop, so the fixed thresholds below can
        // hold.
        capture.echoCancellation = capture.noiseSuppression = capture.autoGainControl = false;
        return capture;
    }

private slots:
    void initTestCase()
    {
        VELMORA_SKIP_WITHOUT_JANUS();
        tone = fixture.toneSource(330);
    }

    void levelFollowsTheToneAndTheGain()
    {
        MicrophoneLoopback loop;
        await(loop.start(toneCapture(), 1.0), 15000);
        QVERIFY(loop.isRunning());

        // The meter on the capturing side is checked first and the receiving side second, so a
        // failure shows which half of the loop stopped the tone.
        QVERIFY2(QTest::qWaitFor([&] { return capturedLevel(loop) > 0.05; }, 5000), "the tone shows on the meter");
        QVERIFY2(QTest::qWaitFor([&] {
                     const QVariantMap in = received(loop);
                     return in.value(QStringLiteral("packetsReceived")).toLongLong() > 10
                            && in.value(QStringLiteral("audioLevel")).toDouble() > 0.05;
                 }, 8000),
                 "the tone went round the loop and is played");

        // Gain 0 must bring both the local meter and the received level below 0.001, so the gain
        // acts on what is sent and not only on the meter.
        loop.setGain(0.0);
        QVERIFY2(QTest::qWaitFor([&] { return capturedLevel(loop) < 0.001; }, 3000), "gain 0 silences the meter");
        QVERIFY2(QTest::qWaitFor([&] { return received(loop).value(QStringLiteral("audioLevel")).toDouble() < 0.001; },
                                 3000),
                 "and what is played");

        // A gain above 1 is accepted and brings the level back over 0.05.
        loop.setGain(2.0);
        QVERIFY(QTest::qWaitFor([&] { return capturedLevel(loop) > 0.05; }, 3000));

        loop.stop();
        QVERIFY(!loop.isRunning());
        // Once stopped, asking for sender statistics throws std::runtime_error instead of
        // returning an empty report.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, await(loop.senderStatistics()));
    }

    void missingDeviceFailsAndLeavesNothingOpen()
    {
        MicrophoneLoopback loop;
        AudioCaptureOptions capture = toneCapture();
        capture.deviceId = QStringLiteral("velmora_no_such_source");
        // A device id that names no source makes start throw, and isRunning stays false
        // afterwards.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, await(loop.start(capture, 1.0), 15000));
        QVERIFY(!loop.isRunning());

        // The same object starts fine afterwards.
        await(loop.start(toneCapture(), 1.0), 15000);
        // Starting again on the same object proves that a failed start leaves it able to run.
        QVERIFY(QTest::qWaitFor([&] { return capturedLevel(loop) > 0.05; }, 5000));
    }
};

VELMORA_TEST(TestMicrophoneLoopback)

#include "test_microphone_loopback.moc"
