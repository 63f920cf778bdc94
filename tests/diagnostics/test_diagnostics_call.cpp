// Two clients in a call for 35 seconds through Janus, each
// with its own collector on the production timers: the server ends up with
// their windows and events, and neither call is judged poor. One client's
// realtime socket is dropped mid-call by the server; the drop and the
// recovery are among its events.
//
// Each collector uploads to the dev server. The clients join and leave in
// the order the voice service does (see join and leave below).

#include "await_task.h"
#include "core/task.h"
#include "data/diagnostics/realtime_link.h"
#include "dev_server_fixture.h"
#include "diagnostics_server_support.h"
#include "room_harness.h"
#include "test_registry.h"

#include <QJsonArray>

using namespace velmora;
using namespace velmora::media;
using namespace velmora::test;
using namespace std::chrono_literals;

namespace {

struct Client {
    DevServerFixture::Account account;
    std::shared_ptr<ApiClient> api;
    std::unique_ptr<CallParticipant> call;
    std::unique_ptr<NetworkCollector> collector;
    std::unique_ptr<RealtimeClient> realtime;
    Subscription link;
    QString callId;
    std::optional<CallVerdict> verdict;
};

} // namespace

class TestDiagnosticsCall : public QObject {
    Q_OBJECT

    DevServerFixture m_server{DevServerFixture::Options{
        0,
        0,
        true,
        {QStringLiteral("--janus"), qEnvironmentVariable("VELMORA_JANUS_URL"),
         QStringLiteral("--janus-admin"), qEnvironmentVariable("VELMORA_JANUS_ADMIN_URL")}}};
    JanusFixture m_janus;
    QString m_tone;

    // As the voice service does: a connected room with the microphone
    // published, then the collector started on it. The room is made the way
    // the media tests make theirs, so that only the collector is under test
    // here; the applications' own calls are measured in test_voice_app.
    void join(Client &c, const QString &room)
    {
        RoomOptions options = testRoomOptions(m_janus, m_tone);
        options.outputDeviceId = JanusFixture::silentOutput();
        options.e2eeSharedKey = "ZGlhZ25vc3RpY3MtY2FsbC1rZXktb2YtdGhpcnR5LWZpdmUtc2Vjb25kcw";
        try {
            c.call = joinCall(m_janus, room, c.account.userId, options);
        } catch (const std::exception &error) {
            QFAIL(qPrintable(QStringLiteral("joining failed: ") + QString::fromUtf8(error.what())));
        }
        c.api = apiClientFor(m_server.origin(), c.account.accessToken);
        c.collector = std::make_unique<NetworkCollector>(c.api, Logger(QStringLiteral("velmora.test")));
        await(c.collector->start(m_server.voiceChannelId(), QStringLiteral("linux test"),
                                 QStringLiteral("0.0.1+1"), c.call->room.get()));
        QVERIFY(c.collector->callId());
        c.callId = *c.collector->callId();
    }

    // As the voice service does: sampling stops while the room is there,
    // the room disconnects, then the call is finished for its verdict.
    void leave(Client &c)
    {
        await(c.collector->stopSampling());
        await(c.call->room->disconnect());
        c.verdict = await(c.collector->finishCall());
    }

    QJsonObject stored(const Client &c)
    {
        return m_server
            .call("GET", QStringLiteral("/diagnostics/calls/%1").arg(c.callId), {}, c.account.accessToken)
            .json();
    }

private slots:
    void initTestCase()
    {
        VELMORA_SKIP_WITHOUT_JANUS();
        QVERIFY2(m_server.start(), qPrintable(m_server.errorString() + m_server.serverOutput()));
        m_tone = m_janus.toneSource(330);
        QVERIFY(!m_tone.isEmpty());
    }

    void aCallOfTwoLeavesItsWindowsAndEventsOnTheServer()
    {
        Client alice;
        alice.account = m_server.registerUser(QStringLiteral("alice"));
        Client bob;
        bob.account = m_server.registerUser(QStringLiteral("bob"));
        QVERIFY(!alice.account.accessToken.isEmpty() && !bob.account.accessToken.isEmpty());

        // Alice's realtime connection reports to her collector, as in the app.
        const QString token = alice.account.accessToken;
        alice.realtime = std::make_unique<RealtimeClient>(
            m_server.origin().toString(), [token] { return std::optional<QString>(token); },
            Logger(QStringLiteral("velmora.test")), RealtimeTimings{15000ms, 30000ms, 0.1});
        spawn(alice.realtime->connect());
        QVERIFY(QTest::qWaitFor([&] { return alice.realtime->state() == RealtimeConnectionState::connected; },
                                15000));
        const QString room = await(m_janus.createRoom(true));
        join(alice, room);
        if (QTest::currentTestFailed())
            return;
        join(bob, room);
        if (QTest::currentTestFailed())
            return;
        alice.link = linkRealtimeToCollector(*alice.realtime, *alice.collector);

        QTest::qWait(15000);
        // The server drops alice's socket without a word; she reconnects.
        QCOMPARE(
            m_server.call("POST", QStringLiteral("/test/faults/drop-sockets"), {}, alice.account.accessToken)
                .status,
            204);
        QVERIFY(QTest::qWaitFor([&] { return alice.realtime->state() != RealtimeConnectionState::connected; },
                                10000));
        QVERIFY(QTest::qWaitFor([&] { return alice.realtime->state() == RealtimeConnectionState::connected; },
                                15000));
        QTest::qWait(20000);

        // The 30-second upload has brought the first windows while the call runs.
        QVERIFY(stored(bob).value(QStringLiteral("samples")).toArray().size() >= 2);
        leave(alice);
        leave(bob);

        for (Client *c : {&alice, &bob}) {
            const QJsonObject call = stored(*c);
            const QJsonArray samples = call.value(QStringLiteral("samples")).toArray();
            int measured = 0;
            for (const QJsonValueConstRef s : samples) {
                const QJsonObject o = s.toObject();
                measured += o.value(QStringLiteral("packets_sent")).toInteger() > 0
                            && o.value(QStringLiteral("rtt_ms")).isDouble();
            }
            QVERIFY2(measured >= 3, qPrintable(QJsonDocument(samples).toJson()));
            QStringList kinds;
            for (const QJsonValueConstRef e : call.value(QStringLiteral("events")).toArray())
                kinds << e.toObject().value(QStringLiteral("kind")).toString();
            QVERIFY2(kinds.first() == QStringLiteral("call_start")
                         && kinds.last() == QStringLiteral("call_end"),
                     qPrintable(kinds.join(u' ')));
            QVERIFY(!kinds.contains(QStringLiteral("ice_failed")));
            QVERIFY(!kinds.contains(QStringLiteral("counter_reset")));
            if (c == &alice) {
                QCOMPARE(kinds.count(QStringLiteral("ws_disconnected")), 1);
                QCOMPARE(kinds.count(QStringLiteral("ws_reconnected")), 1);
                QVERIFY(kinds.indexOf(QStringLiteral("ws_disconnected"))
                        < kinds.indexOf(QStringLiteral("ws_reconnected")));
            } else {
                QVERIFY(!kinds.contains(QStringLiteral("ws_disconnected")));
            }
            const QJsonObject session = call.value(QStringLiteral("session")).toObject();
            QCOMPARE(session.value(QStringLiteral("client_platform")).toString(),
                     QStringLiteral("linux test"));
            QVERIFY(session.value(QStringLiteral("ended_at")).isString());
            // No quality dialog: the verdict is there and not poor.
            QVERIFY(c->verdict);
            QVERIFY2(!c->verdict->isPoor(), qPrintable(c->verdict->summary()));
        }
        alice.link.cancel();
        alice.realtime->dispose();
    }
};

VELMORA_TEST(TestDiagnosticsCall)
#include "test_diagnostics_call.moc"
