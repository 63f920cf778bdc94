// Calls whose frames are sealed end to end, through a real Janus: what
// crosses the media server, who can hear it, and what becomes of frames
// that do not open.

#include "await_task.h"
#include "room_harness.h"
#include "stream_tap.h"
#include "test_registry.h"

#include "data/media/e2ee/sframe.h"
#include "data/media/e2ee/sframe_header.h"
#include "data/media/e2ee/sframe_keys.h"

#include <QRandomGenerator>
#include <QtTest>

using namespace velmora::media;
using velmora::test::await;
using velmora::test::CallParticipant;
using velmora::test::StreamTap;
using velmora::test::waitFor;

namespace {

// A call key as the server hands it out: base64url text, used as its bytes.
QByteArray newCallKey()
{
    // 32 bytes filled as 8 quint32 words (32 / 4), then encoded as base64url without padding,
    // which gives 43 characters; those characters, not the 32 random bytes, are the key.
    QByteArray random(32, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(random.data()), random.size() / 4);
    return random.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

double heardLevel(RemoteTrack *track)
{
    // Reads 0 when there is no inbound-rtp report or it lacks audioLevel, so a missing meter never
    // counts as hearing.
    const QList<StatsReport> reports = velmora::test::statsOf(track);
    return velmora::test::reportOf(reports, QStringLiteral("inbound-rtp")).value(QStringLiteral("audioLevel")).toDouble();
}

bool hears(RemoteTrack *track, int timeoutMs = 8000)
{
    // Polls the level until it exceeds 0.05 or the timeout passes.
    return QTest::qWaitFor([&] { return heardLevel(track) > 0.05; }, timeoutMs);
}

// An Opus-sized frame of noise, for frames sealed by someone else.
QByteArray someFrame()
{
    // 80 random bytes, so each call seals different content.
    QByteArray frame(80, Qt::Uninitialized);
    for (char &c : frame)
        c = char(QRandomGenerator::global()->bounded(256));
    return frame;
}

QByteArray flipped(QByteArray payload, qsizetype at)
{
    // Positions outside the payload return it unchanged; XOR with 0x5a always changes the byte,
    // because 0x5a is not zero.
    if (at >= 0 && at < payload.size())
        payload[at] = char(payload[at] ^ 0x5a);
    return payload;
}

} // namespace

class TestEncryptedCall : public QObject {
    Q_OBJECT

    velmora::test::JanusFixture fixture;
    QString tone;
    // Two independently drawn keys, fresh for each test object; carol and the forgery rows depend
    // on them differing.
    QByteArray callKey = newCallKey();
    QByteArray otherKey = newCallKey();

    // The call that the tampering cases share: alice speaks, bob listens.
    std::unique_ptr<CallParticipant> speaker, listener;

    // The same test options as the plain calls, with the given shared key for end-to-end sealing.
    RoomOptions options(const QByteArray &key) const
    {
        RoomOptions o = velmora::test::testRoomOptions(fixture, tone);
        o.e2eeSharedKey = key;
        return o;
    }

private slots:
    void initTestCase()
    {
        VELMORA_SKIP_WITHOUT_JANUS();
        // A 520 Hz tone feeds every participant's microphone in these cases.
        tone = fixture.toneSource(520);
    }

    void cleanupTestCase()
    {
        // The shared tampering call is torn down here, listener first, since the data-driven rows
        // reuse it across rows.
        listener.reset();
        speaker.reset();
    }

    void onlyTheCallKeyOpensWhatJanusForwards()
    {
        const QString room = await(fixture.createRoom(true));
        auto alice = joinCall(fixture, room, QStringLiteral("alice"), options(callKey));
        // bob and carol only listen; carol alone holds a different key, so both receive the same
        // forwarded frames.
        auto bob = joinCall(fixture, room, QStringLiteral("bob"), options(callKey), false);
        auto carol = joinCall(fixture, room, QStringLiteral("carol"), options(otherKey), false);
        QVERIFY(waitFor([&] { return bob->track(QStringLiteral("alice"), TrackSource::microphone)
                                     && carol->track(QStringLiteral("alice"), TrackSource::microphone); },
                        10000));
        RemoteTrack *bobHears = bob->track(QStringLiteral("alice"), TrackSource::microphone);
        RemoteTrack *carolHears = carol->track(QStringLiteral("alice"), TrackSource::microphone);
        // Taps on each listener's receiving end for alice's microphone.
        StreamTap bobTap(bob->room.get(), bobHears);
        StreamTap carolTap(carol->room.get(), carolHears);
        QVERIFY(bobTap.isAttached() && carolTap.isAttached());
        bobTap.start();
        carolTap.start();

        QVERIFY2(hears(bobHears), "the key holder hears the tone");
        // Packets already queued before the tap started arrive without having
        // been kept as they crossed Janus, so the kept ones are awaited too: a
        // busy machine only makes this take longer.
        QVERIFY2(waitFor([&] { return bobTap.arrived() >= 50 && carolTap.arrived() >= 50
                                      && bobTap.payloads().size() >= 50; },
                         20000),
                 qPrintable(QStringLiteral("%1 and %2 arrived, %3 kept")
                                .arg(bobTap.arrived()).arg(carolTap.arrived()).arg(bobTap.payloads().size())));
        // After stopping, the 100 ms wait lets frames already past the depayloader reach the
        // decoder before the counts are compared.
        bobTap.stop();
        carolTap.stop();
        QTest::qWait(100);

        // With the right key, every arrived packet is decoded and none fail to open.
        QCOMPARE(bobTap.decoded(), bobTap.arrived());
        QCOMPARE(bob->room->undecryptableFrames(), quint64(0));
        QCOMPARE(carolTap.decoded(), 0);
        // At least as many failures as counted arrivals: frames that arrived before the tap
        // started were refused and counted too.
        QVERIFY2(carol->room->undecryptableFrames() >= quint64(carolTap.arrived()),
                 "every frame under another key is refused and counted");
        QVERIFY2(heardLevel(carolHears) < 0.01, "a wrong key hears nothing");

        // What crossed Janus is the sealed frame, which only the call key opens.
        SFrameDecryptor withCallKey(callKey);
        withCallKey.addSender(QStringLiteral("alice"));
        SFrameDecryptor withOtherKey(otherKey);
        withOtherKey.addSender(QStringLiteral("alice"));
        const QList<QByteArray> crossed = bobTap.payloads();
        QVERIFY(crossed.size() >= 50);
        for (const QByteArray &payload : crossed) {
            const auto clear = withCallKey.unprotect(payload);
            QVERIFY(clear.has_value());
            const auto header = sframe::parseHeader(payload);
            QVERIFY(header.has_value());
            // A sealed frame is exactly header, ciphertext as long as the clear frame, and tag:
            // for instance a 60-byte Opus frame with an H-byte header is H + 60 + kTagSize bytes.
            QCOMPARE(payload.size(), header->length + clear->size() + sframe::kTagSize);
            // The clear frame must not appear anywhere inside the sealed bytes.
            QVERIFY2(!payload.contains(*clear), "the Opus frame is not readable in transit");
            QVERIFY(!withOtherKey.unprotect(payload));
        }
    }

    void framesThatDoNotOpenAreDroppedAndCounted_data()
    {
        QTest::addColumn<StreamTap::Tamper>("tamper");
        // Copies are captured by value, so the row lambdas keep their own keys.
        const QByteArray key = callKey, other = otherKey;
        QTest::newRow("ciphertext altered")
            << StreamTap::Tamper([](const QByteArray &p, const QByteArray &) { return flipped(p, p.size() / 2); });
        QTest::newRow("tag altered")
            << StreamTap::Tamper([](const QByteArray &p, const QByteArray &) { return flipped(p, p.size() - 1); });
        QTest::newRow("key id altered")
            << StreamTap::Tamper([](const QByteArray &p, const QByteArray &) { return flipped(p, 1); });
        QTest::newRow("counter altered") << StreamTap::Tamper([](const QByteArray &p, const QByteArray &) {
            // Flips the last byte of the parsed header; if the header does not parse, byte 0 is
            // flipped instead.
            const auto header = sframe::parseHeader(p);
            return flipped(p, header ? header->length - 1 : 0);
        });
        QTest::newRow("cut inside the header")
            << StreamTap::Tamper([](const QByteArray &p, const QByteArray &) { return p.left(3); });
        QTest::newRow("cut inside the tag")
            << StreamTap::Tamper([](const QByteArray &p, const QByteArray &) { return p.chopped(5); });
        QTest::newRow("replayed")
            << StreamTap::Tamper([](const QByteArray &, const QByteArray &previous) { return previous; });
        QTest::newRow("sealed by someone outside the call")
            << StreamTap::Tamper([key](const QByteArray &, const QByteArray &) {
                   // Sealed with the call key but under a sender the listener does not know.
                   return SFrameEncryptor(key, QStringLiteral("mallory")).protect(someFrame());
               });
        QTest::newRow("sealed as the speaker under another key")
            << StreamTap::Tamper([other](const QByteArray &, const QByteArray &) {
                   // Sealed under the speaker's name but with the other key.
                   return SFrameEncryptor(other, QStringLiteral("alice")).protect(someFrame());
               });
    }

    void framesThatDoNotOpenAreDroppedAndCounted()
    {
        QFETCH(StreamTap::Tamper, tamper);
        // Only the first row builds the call; later rows reuse it until cleanupTestCase releases
        // it.
        if (!speaker) {
            const QString room = await(fixture.createRoom(true));
            speaker = joinCall(fixture, room, QStringLiteral("alice"), options(callKey));
            listener = joinCall(fixture, room, QStringLiteral("bob"), options(callKey), false);
        }
        QVERIFY(waitFor([&] { return listener->track(QStringLiteral("alice"), TrackSource::microphone); }, 10000));
        RemoteTrack *heard = listener->track(QStringLiteral("alice"), TrackSource::microphone);
        StreamTap tap(listener->room.get(), heard);
        QVERIFY(tap.isAttached());

        // Failures are measured from a baseline, because the shared call carries counts over from
        // earlier rows.
        const quint64 failedBefore = listener->room->undecryptableFrames();
        // Every third arriving packet is altered.
        tap.start(tamper, 3);
        // At least 8 altered packets, which means about 24 or more arrived.
        QVERIFY(waitFor([&] { return tap.tampered() >= 8; }, 5000));
        tap.stop();
        QTest::qWait(100);

        // Each altered frame must be refused exactly once.
        QCOMPARE(listener->room->undecryptableFrames() - failedBefore, quint64(tap.tampered()));
        // Untampered frames all reach the decoder and altered ones none: for example 27 arrived
        // and 9 altered leaves 18 decoded.
        QVERIFY2(tap.decoded() == tap.arrived() - tap.tampered(),
                 qPrintable(QStringLiteral("%1 arrived, %2 altered, %3 reached the decoder")
                                .arg(tap.arrived()).arg(tap.tampered()).arg(tap.decoded())));
        // A stream with refused frames still plays afterwards.
        QVERIFY2(hears(heard), "the call goes on");
    }
};

VELMORA_TEST(TestEncryptedCall)

#include "test_encrypted_call.moc"
