// The collector reading real rooms through a real Janus: what a window of a
// call holds, a participant leaving mid-call, a normal leave and a room that
// fails under the call.

#include "await_task.h"
#include "diagnostics_fakes.h"
#include "room_harness.h"
#include "test_registry.h"

using namespace velmora;
using namespace velmora::media;
using namespace velmora::test;
using namespace std::chrono_literals;

namespace {

CollectorTimings byHand()
{
    return CollectorTimings{10s, 30s, false};
}

// Received packets of every stream from `who`, as the listener's room reports them.
qint64 packetsFrom(CallParticipant &listener, const QString &who)
{
    RemoteTrack *track = listener.track(who, TrackSource::microphone);
    if (!track)
        return 0;
    return reportOf(statsOf(track), QStringLiteral("inbound-rtp"))
        .value(QStringLiteral("packetsReceived"))
        .toLongLong();
}

QList<QJsonObject> allSamples(const FakeDiagnosticsApi &api)
{
    QList<QJsonObject> samples;
    for (const auto &upload : api.delivered)
        samples += upload.samples;
    return samples;
}

} // namespace

class TestCollectorRoom : public QObject {
    Q_OBJECT

    JanusFixture m_fixture;
    QString m_tone;

    RoomOptions options() const
    {
        RoomOptions o = testRoomOptions(m_fixture, m_tone);
        o.outputDeviceId = JanusFixture::silentOutput();
        return o;
    }

private slots:
    void initTestCase()
    {
        VELMORA_SKIP_WITHOUT_JANUS();
        m_tone = m_fixture.toneSource(440);
        QVERIFY(!m_tone.isEmpty());
    }

    // Bob leaves: his received stream's counters go with him, which is not a
    // reset of the connection, and the window after it is measured as usual.
    void aParticipantLeavingMidCallIsNoCounterReset()
    {
        const QString room = await(m_fixture.createRoom(false));
        auto alice = joinCall(m_fixture, room, QStringLiteral("alice"), options());
        auto bob = joinCall(m_fixture, room, QStringLiteral("bob"), options());
        auto carol = joinCall(m_fixture, room, QStringLiteral("carol"), options());
        QVERIFY(waitFor(
            [&] {
                return packetsFrom(*alice, QStringLiteral("bob")) > 100 &&
                       packetsFrom(*alice, QStringLiteral("carol")) > 100;
            },
            20000));

        auto api = std::make_shared<FakeDiagnosticsApi>();
        NetworkCollector collector(api, Logger(QStringLiteral("velmora.test")), byHand());
        await(collector.start(QStringLiteral("voice"), QStringLiteral("linux test"),
                              QStringLiteral("0.0.1+1"), alice->room.get()));
        QTest::qWait(1000);
        await(collector._collectSample());
        await(bob->room->disconnect());
        QVERIFY(waitFor([&] { return !alice->remote(QStringLiteral("bob")); }, 10000));
        QTest::qWait(500);
        await(collector._collectSample());
        await(collector._flush());

        QCOMPARE(api->deliveredKinds(), QStringList{QStringLiteral("call_start")});
        const QList<QJsonObject> samples = allSamples(*api);
        QCOMPARE(samples.size(), 2);
        for (const QJsonObject &s : samples) {
            QVERIFY2(s.value(QStringLiteral("packets_sent")).toInteger() > 0,
                     qPrintable(QJsonDocument(s).toJson()));
            QVERIFY(s.value(QStringLiteral("packets_received")).toInteger() > 0);
            // Opus at its default 32 kbps, more or less, from alice; twice that
            // (then once) to her: the rates run over the real time of the window.
            QVERIFY2(s.value(QStringLiteral("audio_send_kbps")).toDouble() > 10 &&
                         s.value(QStringLiteral("audio_send_kbps")).toDouble() < 80,
                     qPrintable(QJsonDocument(s).toJson()));
            QVERIFY(s.value(QStringLiteral("audio_recv_kbps")).toDouble() > 10);
            QVERIFY(s.value(QStringLiteral("rtt_ms")).isDouble());
            QVERIFY(s.value(QStringLiteral("jitter_ms")).toDouble() > 0);
            QCOMPARE(s.value(QStringLiteral("transport_protocol")).toString(), QStringLiteral("udp"));
        }
        // The first window: both senders since the media started; the second:
        // carol's packets since then.
        QVERIFY(samples[1].value(QStringLiteral("packets_received")).toInteger() <
                samples[0].value(QStringLiteral("packets_received")).toInteger());
        qInfo().noquote() << "a window of a real call:"
                          << QJsonDocument(samples[1]).toJson(QJsonDocument::Compact);
        await(collector.stop());
    }

    // Leaving: the local half while the room is there, then the room
    // disconnects, then the network half. The end is recorded, the room's own
    // disconnection is not.
    void aNormalLeaveRecordsTheEndAndNoFailure()
    {
        const QString room = await(m_fixture.createRoom(false));
        auto alice = joinCall(m_fixture, room, QStringLiteral("alice"), options());
        auto bob = joinCall(m_fixture, room, QStringLiteral("bob"), options());
        QVERIFY(waitFor([&] { return packetsFrom(*alice, QStringLiteral("bob")) > 50; }, 20000));

        auto api = std::make_shared<FakeDiagnosticsApi>();
        api->verdict = CallVerdict::fromJson({{QStringLiteral("rating"), QStringLiteral("good")}});
        NetworkCollector collector(api, Logger(QStringLiteral("velmora.test")), byHand());
        await(collector.start(QStringLiteral("voice"), QStringLiteral("linux test"),
                              QStringLiteral("0.0.1+1"), alice->room.get()));
        QTest::qWait(1000);
        await(collector.stopSampling());
        await(alice->room->disconnect());
        QCOMPARE(alice->disconnects, QList<DisconnectReason>{DisconnectReason::clientInitiated});
        const std::optional<CallVerdict> verdict = await(collector.finishCall());
        QVERIFY(verdict && !verdict->isPoor());
        QCOMPARE(api->deliveredKinds(), (QStringList{"call_start", "call_end"}));
        QCOMPARE(allSamples(*api).size(), 1);
        QVERIFY(allSamples(*api).first().value(QStringLiteral("packets_sent")).toInteger() > 0);
    }

    // Removed from the room by a moderator: the room fails under the call,
    // an error that is uploaded at once.
    void aRoomThatFailsIsRecordedAtOnce()
    {
        const QString room = await(m_fixture.createRoom(false));
        auto alice = joinCall(m_fixture, room, QStringLiteral("alice"), options());
        auto api = std::make_shared<FakeDiagnosticsApi>();
        NetworkCollector collector(api, Logger(QStringLiteral("velmora.test")), byHand());
        await(collector.start(QStringLiteral("voice"), QStringLiteral("linux test"),
                              QStringLiteral("0.0.1+1"), alice->room.get()));
        await(m_fixture.kick(room, QStringLiteral("alice")));
        QVERIFY(waitFor([&] { return !api->deliveredKinds().isEmpty(); }, 10000));
        QCOMPARE(api->deliveredKinds(), (QStringList{"call_start", "ice_failed"}));
        const QJsonObject failed = api->delivered.last().events.last();
        QCOMPARE(failed.value(QStringLiteral("severity")).toString(), QStringLiteral("error"));
        QCOMPARE(failed.value(QStringLiteral("detail")).toObject().value(QStringLiteral("reason")).toString(),
                 QStringLiteral("participantRemoved"));
        await(collector.stop());
    }
};

VELMORA_TEST(TestCollectorRoom)
#include "test_collector_room.moc"
