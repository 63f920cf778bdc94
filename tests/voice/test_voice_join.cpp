// The dev server's join answers, unchanged, join the media engine: two
// people hear each other, and the first one's join from another device takes
// the seat over.

#include "await_task.h"
#include "room_harness.h"
#include "test_registry.h"
#include "voice_fixture.h"

#include "data/media/room/janus_room.h"

#include <QtTest>

using namespace velmora;
using namespace velmora::media;
using namespace Qt::StringLiterals;
using velmora::test::await;
using velmora::test::CallParticipant;
using velmora::test::DevServerFixture;
using velmora::test::VoiceFixture;

namespace {

// Returns -1 when the listener has no microphone track from that identity, so absence is kept
// apart from silence. Otherwise it returns the inbound-rtp audio level.
double heard(CallParticipant &listener, const QString &from)
{
    RemoteTrack *track = listener.track(from, TrackSource::microphone);
    if (!track)
        return -1;
    return velmora::test::reportOf(velmora::test::statsOf(track), u"inbound-rtp"_s)
        .value(u"audioLevel"_s)
        .toDouble();
}

// Polls for up to 10 s until the level from that speaker exceeds 0.05.
bool hears(CallParticipant &listener, const QString &from)
{
    return QTest::qWaitFor([&] { return heard(listener, from) > 0.05; }, 10000);
}

} // namespace

class TestVoiceJoin : public QObject {
    Q_OBJECT

    VoiceFixture m_fixture;

    // Joins the room with the server's own answer, as it came.
    std::unique_ptr<CallParticipant> joinWithAnswer(const DevServerFixture::Account &who, const QString &microphone,
                                                    QJsonObject *answerOut = nullptr)
    {
        const auto reply = m_fixture.server().call(
            "POST", u"/channels/%1/voice/token"_s.arg(m_fixture.channel()), {}, who.accessToken);
        // Any status other than 200 gives nullptr, which the callers check.
        if (reply.status != 200)
            return nullptr;
        const QJsonObject answer = reply.json();
        if (answerOut)
            *answerOut = answer;
        RoomOptions options = velmora::test::testRoomOptions(m_fixture.janus(), microphone);
        options.outputDeviceId = velmora::test::JanusFixture::silentOutput();
        // The answer's e2ee_key goes into the room options as UTF-8 bytes.
        options.e2eeSharedKey = answer.value(u"e2ee_key"_s).toString().toUtf8();
        auto p = std::make_unique<CallParticipant>();
        p->identity = who.userId;
        p->room = std::make_unique<JanusRoom>(options, Logger(u"velmora.test"_s));
        // raw is captured because p is moved out on return. The connection's context is the room,
        // so the slot goes away with it.
        CallParticipant *raw = p.get();
        QObject::connect(p->room.get(), &MediaRoom::disconnected, p->room.get(),
                         [raw](DisconnectReason reason) { raw->disconnects.append(reason); });
        // The url and token from the answer are passed to connect unchanged.
        await(p->room->connect(answer.value(u"url"_s).toString(), answer.value(u"token"_s).toString()), 15000);
        await(p->room->localParticipant()->setMicrophoneEnabled(true), 15000);
        return p;
    }

private slots:
    void initTestCase()
    {
        if (const QString why = VoiceFixture::unavailableReason(); !why.isEmpty())
            QSKIP(qPrintable(why));
        QVERIFY2(m_fixture.start(), qPrintable(m_fixture.errorString()));
    }

    void answersJoinTheEngineAndASecondDeviceTakesOver()
    {
        const auto alice = m_fixture.account(u"alice"_s);
        const auto bob = m_fixture.account(u"bob"_s);
        const QString aliceMic = m_fixture.janus().toneMicrophone(440);
        const QString bobMic = m_fixture.janus().toneMicrophone(660);
        QVERIFY(!aliceMic.isEmpty() && !bobMic.isEmpty());

        QJsonObject answer;
        auto aliceRoom = joinWithAnswer(alice, aliceMic, &answer);
        auto bobRoom = joinWithAnswer(bob, bobMic);
        QVERIFY(aliceRoom && bobRoom);
        // The identity must appear in the url's query string.
        QVERIFY2(QUrl(answer.value(u"url"_s).toString()).query().contains(u"identity="_s + alice.userId),
                 "the answer names the room and the identity");
        QVERIFY2(hears(*bobRoom, alice.userId), "bob hears alice");
        QVERIFY2(hears(*aliceRoom, bob.userId), "alice hears bob");

        // Alice joins again from another device: the new seat is hers, the old one goes.
        auto aliceAgain = joinWithAnswer(alice, aliceMic);
        QVERIFY2(aliceAgain, "the second device gets in");
        QVERIFY2(QTest::qWaitFor([&] { return !aliceRoom->disconnects.isEmpty(); }, 10000),
                 "the first device is told");
        // The first device gets exactly one disconnect, and its reason is participantRemoved.
        QCOMPARE(aliceRoom->disconnects, QList<DisconnectReason>{DisconnectReason::participantRemoved});
        QCOMPARE(aliceRoom->room->connectionState(), ConnectionState::disconnected);
        QVERIFY2(hears(*aliceAgain, bob.userId), "the new device hears bob");
        QVERIFY2(hears(*bobRoom, alice.userId), "bob hears the new device");
        // bob still sees only one remote participant, the new device.
        QCOMPARE(bobRoom->room->remoteParticipants().size(), 1);
        // The list is sorted before being compared with the fixture's seated list.
        QStringList both{alice.userId, bob.userId};
        both.sort();
        QCOMPARE(m_fixture.seated(), both);

        // Both rooms are disconnected, then each account posts leave. The replies are not checked.
        await(aliceAgain->room->disconnect());
        await(bobRoom->room->disconnect());
        for (const auto &who : {alice, bob})
            m_fixture.server().call("POST", u"/channels/%1/voice/leave"_s.arg(m_fixture.channel()), {},
                                    who.accessToken);
    }
};

VELMORA_TEST(TestVoiceJoin)

#include "test_voice_join.moc"
