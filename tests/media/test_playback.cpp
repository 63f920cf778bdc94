// What a listener plays of a remote microphone: deafened (the track disabled)
// and at a playback volume, measured at the output the listener's room plays to.

#include "await_task.h"
#include "room_harness.h"
#include "test_registry.h"

#include "data/media/room/microphone_loopback.h"

#include <QtTest>

using namespace velmora::media;
using velmora::test::await;
using velmora::test::CallParticipant;
using velmora::test::capturedLevel;
using velmora::test::statsOf;
using velmora::test::waitFor;

namespace {

// The level after it has settled for a while at a new setting.
double settledLevel(MicrophoneLoopback &probe)
{
    // One second lets the level settle after a change; then four readings taken 150 ms apart are
    // averaged, so a single high or low reading does not decide a ratio check. For example, 0.20,
    // 0.22, 0.18 and 0.20 give 0.20.
    QTest::qWait(1000);
    double sum = 0;
    for (int i = 0; i < 4; ++i) {
        QTest::qWait(150);
        sum += capturedLevel(probe);
    }
    return sum / 4;
}

QVariantMap inbound(RemoteTrack *track)
{
    // The received track's "inbound-rtp" report, which carries packetsReceived and audioLevel.
    return velmora::test::reportOf(statsOf(track), QStringLiteral("inbound-rtp"));
}

} // namespace

class TestPlayback : public QObject {
    Q_OBJECT

    velmora::test::JanusFixture fixture;
    QString tone;
    QString listenerOutput;

    // Alice speaks the tone (her room plays nowhere); bob's room plays to listenerOutput.
    // Bob is null when he does not receive her microphone.
    std::pair<std::unique_ptr<CallParticipant>, std::unique_ptr<CallParticipant>> aliceSpeaksToBob()
    {
        const QString room = await(fixture.createRoom(false));
        RoomOptions speakerOptions = testRoomOptions(fixture, tone);
        // Alice's room plays to a silent output, so only Bob's playback reaches listenerOutput,
        // whose monitor the probe captures.
        speakerOptions.outputDeviceId = fixture.silentOutput();
        RoomOptions listenerOptions = testRoomOptions(fixture, tone);
        listenerOptions.outputDeviceId = listenerOutput;
        auto alice = joinCall(fixture, room, QStringLiteral("alice"), speakerOptions);
        auto bob = joinCall(fixture, room, QStringLiteral("bob"), listenerOptions, false);
        // If Alice's microphone track does not reach Bob within 10 s, Bob is reset to null, and
        // each caller checks for that with QVERIFY2(bob, ...).
        if (!waitFor([&] { return bob->track(QStringLiteral("alice"), TrackSource::microphone); }, 10000))
            bob.reset();
        return {std::move(alice), std::move(bob)};
    }

private slots:
    void initTestCase()
    {
        VELMORA_SKIP_WITHOUT_JANUS();
        tone = fixture.toneSource(520);
        // A null sink for the listener; its ".monitor" source lets a capture hear whatever is
        // played into it.
        listenerOutput = fixture.nullSink(QStringLiteral("velmora_listener_output"));
        QVERIFY(!listenerOutput.isEmpty());
    }

    void deafenAndVolumeShapeWhatIsPlayed()
    {
        const auto [alice, bob] = aliceSpeaksToBob();
        QVERIFY2(bob, "bob hears alice");
        RemoteTrack *heard = bob->track(QStringLiteral("alice"), TrackSource::microphone);

        // A microphone loop on the listener's output hears what bob's room plays.
        MicrophoneLoopback probe(fixture.iceAddresses());
        // The probe is itself a microphone loop. Its own playback goes to the silent output, so it
        // never feeds back into the sink it measures.
        AudioCaptureOptions capture;
        capture.deviceId = listenerOutput + QStringLiteral(".monitor");
        capture.echoCancellation = capture.noiseSuppression = capture.autoGainControl = false;
        await(probe.start(capture, 1.0, fixture.silentOutput()), 15000);

        QVERIFY2(waitFor([&] { return capturedLevel(probe) > 0.05; }, 8000), "alice's tone is played");
        // full is the reference level at volume 1, and the ratio checks below compare against it.
        const double full = settledLevel(probe);

        heard->setEnabled(false);
        QVERIFY(!heard->isEnabled());
        // Disabling the remote track is how deafening is done here, and the level must fall below
        // 0.005 within 3 s.
        QVERIFY2(waitFor([&] { return capturedLevel(probe) < 0.005; }, 3000), "a deafened listener plays nothing");
        // Still received and decoded: only playing stops.
        const qint64 before = inbound(heard).value(QStringLiteral("packetsReceived")).toLongLong();
        // Packets are counted before and after a one-second wait. More than 20 new packets and an
        // inbound level above 0.05 show that reception and decoding go on while only playing
        // stops.
        QTest::qWait(1000);
        const QVariantMap during = inbound(heard);
        QVERIFY2(during.value(QStringLiteral("packetsReceived")).toLongLong() > before + 20, "packets keep arriving");
        QVERIFY(during.value(QStringLiteral("audioLevel")).toDouble() > 0.05);
        QVERIFY(settledLevel(probe) < 0.005);

        heard->setEnabled(true);
        QVERIFY2(waitFor([&] { return capturedLevel(probe) > 0.05; }, 3000), "undeafened, the tone is back");

        heard->setVolume(0.0);
        QCOMPARE(heard->volume(), 0.0);
        QVERIFY2(waitFor([&] { return capturedLevel(probe) < 0.005; }, 3000), "volume 0 is silent");
        // The inbound level stays above 0.05 at volume 0, so the volume is applied after decoding
        // and only to what is played.
        QVERIFY(inbound(heard).value(QStringLiteral("audioLevel")).toDouble() > 0.05);

        // The volume scales the amplitude: a quarter is about 12 dB down.
        heard->setVolume(0.25);
        // A volume of 0.25 is 20·log10(0.25) ≈ −12 dB in amplitude. The check accepts 0.15 to 0.4
        // of full, so with full at 0.20 it accepts a quarter between 0.03 and 0.08.
        const double quarter = settledLevel(probe);
        QVERIFY2(quarter > full * 0.15 && quarter < full * 0.4,
                 qPrintable(QStringLiteral("%1 at 0.25 against %2 at 1").arg(quarter).arg(full)));

        // Deafening keeps the volume; undeafening plays at it again.
        heard->setEnabled(false);
        QVERIFY(waitFor([&] { return capturedLevel(probe) < 0.005; }, 3000));
        heard->setEnabled(true);
        // Volume and enabled state are kept apart: disabling and enabling again leave the volume
        // at 0.25.
        QCOMPARE(heard->volume(), 0.25);
        const double again = settledLevel(probe);
        QVERIFY2(again > full * 0.15 && again < full * 0.4, qPrintable(QString::number(again)));

        heard->setVolume(1.0);
        // Back at volume 1, the level must return to at least 70% of the reference.
        QVERIFY(waitFor([&] { return capturedLevel(probe) > full * 0.7; }, 3000));
    }

    void switchingTheOutputMovesWhatIsPlayed()
    {
        // The second null sink is made before the call starts, so its monitor exists when the
        // second probe opens it.
        const QString otherOutput = fixture.nullSink(QStringLiteral("velmora_other_output"));
        QVERIFY(!otherOutput.isEmpty());
        const auto [alice, bob] = aliceSpeaksToBob();
        QVERIFY2(bob, "bob hears alice");

        // One microphone loop on each output.
        AudioCaptureOptions capture;
        // One options value serves both probes: only deviceId changes between the two starts,
        // first the listener output's monitor and then the other output's.
        capture.echoCancellation = capture.noiseSuppression = capture.autoGainControl = false;
        MicrophoneLoopback first(fixture.iceAddresses());
        capture.deviceId = listenerOutput + QStringLiteral(".monitor");
        await(first.start(capture, 1.0, fixture.silentOutput()), 15000);
        MicrophoneLoopback second(fixture.iceAddresses());
        capture.deviceId = otherOutput + QStringLiteral(".monitor");
        await(second.start(capture, 1.0, fixture.silentOutput()), 15000);
        QVERIFY2(waitFor([&] { return capturedLevel(first) > 0.05; }, 8000), "played on the first output");
        // Before the switch the other output carries nothing, which gives the baseline for showing
        // that playback moved.
        QVERIFY(capturedLevel(second) < 0.005);

        bob->room->setOutputDevice(otherOutput);
        // options() already reports the new output device as soon as setOutputDevice returns.
        QCOMPARE(bob->room->options().outputDeviceId, otherOutput);
        QVERIFY2(waitFor([&] { return capturedLevel(second) > 0.05; }, 5000), "played on the chosen output");
        QVERIFY2(waitFor([&] { return capturedLevel(first) < 0.005; }, 3000), "and no longer on the first");
        // The microphone track is still there after the switch, so moving the output did not end
        // the subscription.
        QVERIFY2(waitFor([&] { return bob->track(QStringLiteral("alice"), TrackSource::microphone); }, 1000),
                 "the call goes on");
    }
};

VELMORA_TEST(TestPlayback)

#include "test_playback.moc"
