// A shared screen through an encrypted call: the captured window and the
// computer's sound reach the other side as their own tracks, sealed on the
// way, and leave when sharing stops.

#include "await_task.h"
#include "environment.h"
#include "filled_window.h"
#include "room_harness.h"
#include "stream_tap.h"
#include "test_registry.h"

#include "data/media/e2ee/codec_prefix.h"
#include "data/media/e2ee/sframe.h"

#include <QtTest>

using namespace velmora::media;
using velmora::test::await;
using velmora::test::FilledWindow;
using velmora::test::StreamTap;
using velmora::test::waitFor;

namespace {

// The mean colour of the middle of a picture.
QColor meanColour(const QImage &image)
{
    // Only the middle half of each side is averaged. A 320×240 frame gives the 160×120 rectangle
    // starting at (80, 60), so the window's edges and borders barely count. The sums are kept in
    // qint64.
    const QRect middle(image.width() / 4, image.height() / 4, image.width() / 2, image.height() / 2);
    qint64 r = 0, g = 0, b = 0, n = 0;
    for (int y = middle.top(); y <= middle.bottom(); ++y)
        for (int x = middle.left(); x <= middle.right(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            r += qRed(pixel);
            g += qGreen(pixel);
            b += qBlue(pixel);
            ++n;
        }
    // An empty image leaves n at 0 and returns an invalid QColor instead of dividing by zero.
    return n ? QColor(int(r / n), int(g / n), int(b / n)) : QColor();
}

bool near(const QColor &a, const QColor &b)
{
    // Each channel must be within 39 of the other colour's, because encoding and colour conversion
    // shift values. For example, (200,40,160) and (180,70,150) differ by 20, 30 and 10 and count
    // as near.
    return qAbs(a.red() - b.red()) < 40 && qAbs(a.green() - b.green()) < 40 && qAbs(a.blue() - b.blue()) < 40;
}

} // namespace

class TestScreenShare : public QObject {
    Q_OBJECT

    velmora::test::JanusFixture fixture;
    QString microphone;

private slots:
    void initTestCase()
    {
        VELMORA_SKIP_WITHOUT_JANUS();
        VELMORA_REQUIRE_ENVIRONMENT(QGuiApplication::platformName() == QLatin1String("xcb"),
                                    "screen capture needs an X11 display (run inside scripts/with-test-env)");
        // The microphone and the computer's sound use tone sources made with different arguments,
        // and the second one becomes the default output, whose monitor captureSound reads.
        microphone = fixture.toneSource(440);
        // What the computer plays: a tone on the default output, whose monitor the share captures.
        fixture.makeDefaultOutput(fixture.toneSource(880));
    }

    void sharedWindowAndSoundArriveAsTheirOwnTracks()
    {
        // Both rooms get this shared key, and the SFrameDecryptor below uses it too, to open the
        // packets the tap collects.
        const QByteArray key = "c2hhcmVkLXNjcmVlbi1jYWxsLWtleS1mb3ItdGVzdHM";
        RoomOptions options = velmora::test::testRoomOptions(fixture, microphone);
        options.e2eeSharedKey = key;
        options.outputDeviceId = fixture.silentOutput(); // what the rooms play stays out of the share
        const QString room = await(fixture.createRoom(true));
        auto alice = joinCall(fixture, room, QStringLiteral("alice"), options);
        auto bob = joinCall(fixture, room, QStringLiteral("bob"), options, false);
        QVERIFY(waitFor([&] { return bob->track(QStringLiteral("alice"), TrackSource::microphone); }, 10000));

        const QColor colour(200, 40, 160);
        FilledWindow window(colour);
        window.resize(320, 240);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        ScreenShareCaptureOptions share;
        // The source id is "window:" followed by the native window id of the filled window.
        share.sourceId = QStringLiteral("window:%1").arg(window.winId());
        share.maxWidth = 640;
        share.maxHeight = 360;
        // Both frame-rate limits are 10; the outbound check below allows up to 11.
        share.maxFrameRate = share.maxEncodingFrameRate = 10;
        share.maxBitrate = 400000;
        share.captureSound = true;
        await(alice->room->localParticipant()->setScreenShareEnabled(true, share), 15000);

        // Both share tracks must arrive; if they do not, the failure message lists Bob's events.
        QVERIFY2(waitFor([&] { return bob->track(QStringLiteral("alice"), TrackSource::screenShare)
                                      && bob->track(QStringLiteral("alice"), TrackSource::screenShareAudio); },
                         10000),
                 qPrintable("the screen and its sound are received: " + bob->events.join(QLatin1Char(','))));
        RemoteTrack *screen = bob->track(QStringLiteral("alice"), TrackSource::screenShare);
        RemoteTrack *sound = bob->track(QStringLiteral("alice"), TrackSource::screenShareAudio);
        RemoteTrack *voice = bob->track(QStringLiteral("alice"), TrackSource::microphone);
        QCOMPARE(screen->kind(), TrackKind::video);
        QCOMPARE(sound->kind(), TrackKind::audio);
        // The shared sound arrives as its own track, distinct from Alice's microphone track.
        QVERIFY(sound != voice);
        QVERIFY(bob->events.contains(QStringLiteral("subscribed alice screen")));
        QVERIFY(bob->events.contains(QStringLiteral("subscribed alice screen-audio")));

        // The tap is attached through Bob's room to the received screen track and records payloads
        // only between start and stop.
        StreamTap tap(bob->room.get(), screen);
        QVERIFY(tap.isAttached());
        tap.start();
        QVERIFY2(waitFor([&] { return near(meanColour(screen->lastFrame()), colour); }, 10000),
                 qPrintable(QStringLiteral("the window is seen (mean colour %1)")
                                .arg(meanColour(screen->lastFrame()).name())));
        // The colour may already be on screen from frames before the tap started.
        QVERIFY2(waitFor([&] { return !tap.payloads().isEmpty(); }, 5000), "packets are seen crossing Janus");
        tap.stop();
        // The shared sound and the voice are checked one at a time; each needs an inbound level
        // above 0.05 within 8 s.
        for (RemoteTrack *audio : {sound, voice})
            QVERIFY2(QTest::qWaitFor([&] {
                         return velmora::test::reportOf(velmora::test::statsOf(audio), QStringLiteral("inbound-rtp"))
                                    .value(QStringLiteral("audioLevel")).toDouble() > 0.05;
                     }, 8000),
                     qPrintable(trackSourceName(audio->source()) + " is heard"));
        // With the same key on both sides, no frame failed to decrypt.
        QCOMPARE(bob->room->undecryptableFrames(), quint64(0));

        // What webrtcbin does not count, the room does: the sent picture's
        // size and rate, and the received frames with their drops and freezes.
        const auto videoReport = [](MediaTrack *track, const QString &type) {
            // Returns the values of the first report of the given type whose kind is "video", or
            // an empty map, in which case every value read from it is zero.
            for (const StatsReport &r : velmora::test::statsOf(track))
                if (r.type == type && r.values.value(QStringLiteral("kind")) == QStringLiteral("video"))
                    return r.values;
            return QVariantMap();
        };
        LocalTrack *sent = alice->localTrack(TrackSource::screenShare);
        QVERIFY(sent);
        QVERIFY2(waitFor([&] { return videoReport(sent, QStringLiteral("outbound-rtp"))
                                          .value(QStringLiteral("framesPerSecond")).toDouble() > 2; }, 5000),
                 "the sent share has a frame rate");
        const QVariantMap out = videoReport(sent, QStringLiteral("outbound-rtp"));
        // The sent frame is 320×240, the window's own size, not the 640×360 limits, so the picture
        // is not scaled up to the maximum.
        QCOMPARE(out.value(QStringLiteral("frameWidth")).toInt(), 320);
        QCOMPARE(out.value(QStringLiteral("frameHeight")).toInt(), 240);
        QVERIFY(out.value(QStringLiteral("framesPerSecond")).toDouble() <= 11);
        QVERIFY(out.value(QStringLiteral("framesEncoded")).toULongLong() > 0);
        const QVariantMap in = videoReport(screen, QStringLiteral("inbound-rtp"));
        QVERIFY2(in.value(QStringLiteral("framesDecoded")).toULongLong() > 0, qPrintable(QVariant(in).toString()));
        // framesDecoded may exceed framesReceived by at most one.
        QVERIFY(in.value(QStringLiteral("framesReceived")).toULongLong() >= in.value(QStringLiteral("framesDecoded")).toULongLong() - 1);
        // These counters come from the room, not from webrtcbin, and they must be present even
        // when they are zero.
        QVERIFY(in.contains(QStringLiteral("framesDropped")) && in.contains(QStringLiteral("freezeCount"))
                && in.contains(QStringLiteral("totalFreezesDuration")));

        // The picture crossed Janus as VP8 packets whose content is sealed.
        SFrameDecryptor opener(key);
        // Alice is added as a sender so that the decryptor can open her frames with the shared
        // key.
        opener.addSender(QStringLiteral("alice"));
        const QList<QByteArray> packets = tap.payloads();
        QVERIFY(!packets.isEmpty());
        for (const QByteArray &packet : packets) {
            // vp8ClearBytes gives the leading bytes left unencrypted, and unprotect opens the
            // rest. The last check asserts that the decrypted body never appears in the packet, so
            // the picture crossed Janus sealed.
            const int clear = vp8ClearBytes(packet);
            QVERIFY(clear > 0);
            const auto opened = opener.unprotect(packet, clear);
            QVERIFY(opened.has_value());
            QVERIFY(!packet.contains(opened->sliced(clear)));
        }

        await(alice->room->localParticipant()->setScreenShareEnabled(false), 15000);
        QVERIFY(waitFor([&] { return bob->events.contains(QStringLiteral("unpublished alice screen"))
                                     && bob->events.contains(QStringLiteral("unpublished alice screen-audio")); },
                        5000));
        // After unpublishing, Bob holds no screen-share publication, while the microphone track
        // stays.
        QVERIFY(!bob->publication(QStringLiteral("alice"), TrackSource::screenShare));
        QVERIFY2(bob->track(QStringLiteral("alice"), TrackSource::microphone), "the voice stays");
    }

    // Sharing, stopping and sharing again in one call: the viewer, who stays
    // in the call all along, sees each new share, and the room keeps working.
    void sharesAgainInTheSameCall()
    {
        // This test's rooms use their own shared key.
        RoomOptions options = velmora::test::testRoomOptions(fixture, microphone);
        options.e2eeSharedKey = "YWdhaW4tYW5kLWFnYWluLXNoYXJlZC1rZXktZm9yLXRlc3Rz";
        options.outputDeviceId = fixture.silentOutput();
        const QString room = await(fixture.createRoom(true));
        auto alice = joinCall(fixture, room, QStringLiteral("alice"), options);
        // Here Bob publishes too, so each side must hear the other before the shares start.
        auto bob = joinCall(fixture, room, QStringLiteral("bob"), options);
        QVERIFY(waitFor([&] { return bob->track(QStringLiteral("alice"), TrackSource::microphone)
                                     && alice->track(QStringLiteral("bob"), TrackSource::microphone); },
                        10000));

        // Each round uses a different colour, so seeing that colour proves Bob gets the new share
        // and not a frame left over from the last one.
        const QList<QColor> colours{QColor(200, 40, 160), QColor(30, 160, 60), QColor(40, 60, 210)};
        for (int round = 0; round < colours.size(); ++round) {
            const QColor colour = colours.at(round);
            FilledWindow window(colour);
            window.resize(240, 180);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            ScreenShareCaptureOptions share;
            share.sourceId = QStringLiteral("window:%1").arg(window.winId());
            share.maxWidth = 320;
            share.maxHeight = 240;
            share.maxFrameRate = share.maxEncodingFrameRate = 10;
            share.captureSound = round == 1; // one round also sends the computer's sound
            await(alice->room->localParticipant()->setScreenShareEnabled(true, share), 15000);
            QVERIFY2(waitFor([&] {
                         RemoteTrack *screen = bob->track(QStringLiteral("alice"), TrackSource::screenShare);
                         return screen && near(meanColour(screen->lastFrame()), colour);
                     }, 10000),
                     qPrintable(QStringLiteral("share %1 is seen: %2").arg(round + 1).arg(bob->events.join(u','))));
            // Only round 1 shares sound, so only there is a screen-audio track expected.
            if (round == 1)
                QVERIFY(waitFor([&] { return bob->track(QStringLiteral("alice"), TrackSource::screenShareAudio); },
                                10000));

            await(alice->room->localParticipant()->setScreenShareEnabled(false), 15000);
            // Both share publications must be gone before the next round, so the next round's
            // screen track belongs to the new share.
            QVERIFY2(waitFor([&] { return !bob->publication(QStringLiteral("alice"), TrackSource::screenShare)
                                          && !bob->publication(QStringLiteral("alice"), TrackSource::screenShareAudio); },
                             5000),
                     qPrintable(QStringLiteral("share %1 ends for the viewer").arg(round + 1)));
        }
        // Both still hear each other after the shares came and went.
        QCOMPARE(alice->room->connectionState(), ConnectionState::connected);
        // After three shares came and went, both rooms are still connected, both microphones are
        // still received and no frame failed to decrypt.
        QCOMPARE(bob->room->connectionState(), ConnectionState::connected);
        QVERIFY(bob->track(QStringLiteral("alice"), TrackSource::microphone));
        QVERIFY(alice->track(QStringLiteral("bob"), TrackSource::microphone));
        QCOMPARE(bob->room->undecryptableFrames(), quint64(0));
    }

    void failedCaptureOffersNothing()
    {
        RoomOptions options = velmora::test::testRoomOptions(fixture, microphone);
        options.outputDeviceId = fixture.silentOutput();
        const QString room = await(fixture.createRoom(false));
        auto alice = joinCall(fixture, room, QStringLiteral("alice"), options, false);
        auto bob = joinCall(fixture, room, QStringLiteral("bob"), options, false);
        GstBin *pipeline = GST_BIN(alice->room->engine()->pipeline());
        // The pipeline's child count is taken before the attempt; finding it unchanged after the
        // failure shows the share left no elements in the pipeline.
        const guint elementsBefore = pipeline->numchildren;

        ScreenShareCaptureOptions share;
        // This source id makes the share fail: setScreenShareEnabled is expected to throw and no
        // screen-share track remains.
        share.sourceId = QStringLiteral("screen:99");
        share.captureSound = true;
        QVERIFY_THROWS_EXCEPTION(std::exception,
                                 await(alice->room->localParticipant()->setScreenShareEnabled(true, share), 15000));
        QVERIFY(!alice->localTrack(TrackSource::screenShare));
        QCOMPARE(pipeline->numchildren, elementsBefore);

        // The next negotiation offers the microphone and nothing left of the share.
        await(alice->room->localParticipant()->setMicrophoneEnabled(true), 15000);
        // Enabling the microphone starts a new negotiation. After a further 500 ms, Bob sees
        // exactly one publication from Alice, so nothing from the failed share was offered.
        QVERIFY(waitFor([&] { return bob->track(QStringLiteral("alice"), TrackSource::microphone); }, 10000));
        QTest::qWait(500);
        QCOMPARE(bob->remote(QStringLiteral("alice"))->publications().size(), 1);

        // A share that can start afterwards is offered and received.
        FilledWindow window(QColor(30, 160, 60));
        // The second attempt uses a real window and no sound.
        window.resize(160, 120);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        share.sourceId = QStringLiteral("window:%1").arg(window.winId());
        share.captureSound = false;
        share.maxWidth = 320;
        share.maxHeight = 240;
        await(alice->room->localParticipant()->setScreenShareEnabled(true, share), 15000);
        QVERIFY(waitFor([&] { return bob->track(QStringLiteral("alice"), TrackSource::screenShare); }, 10000));
        // A non-null last frame shows that pictures of the new share are decoded, not only
        // announced.
        QVERIFY(waitFor([&] { return !bob->track(QStringLiteral("alice"), TrackSource::screenShare)->lastFrame().isNull(); },
                        10000));
        // Two publications, the microphone and the screen: with captureSound off, no screen-audio
        // publication is added.
        QCOMPARE(bob->remote(QStringLiteral("alice"))->publications().size(), 2);
        // None of Bob's events mentions "unknown".
        QVERIFY2(!bob->events.join(QLatin1Char(',')).contains(QStringLiteral("unknown")),
                 qPrintable(bob->events.join(QLatin1Char(','))));
    }
};

VELMORA_TEST(TestScreenShare)

#include "test_screen_share.moc"
