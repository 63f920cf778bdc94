// The collector's uploads against the real dev server: entries added while an
// upload is on its way arrive exactly once, a server that cannot be reached
// is one outage record and nothing lost, and a poor call gets its verdict.

#include "await_task.h"
#include "dev_server_fixture.h"
#include "diagnostics_server_support.h"
#include "log_capture.h"
#include "test_registry.h"

#include <numeric>

using namespace velmora;
using namespace velmora::test;
using namespace std::chrono_literals;

namespace {

// A collector on the real API, in a call whose statistics the test writes.
struct ScriptedCall {
    // Owns the collector under test; every step of a scripted call goes through it.
    std::unique_ptr<NetworkCollector> collector;
    // Not owning: start takes the source by move, and this pointer lets the test keep writing
    // readings into it afterwards.
    FakeStatsSource *source = nullptr;
    QString callId;
    // Packets counted so far; the readings are running totals, so the collector sees the growth
    // between two of them as a window's traffic.
    qint64 total = 0;

    // One more window's worth of traffic: the counters grow by `packets`.
    void traffic(qint64 packets, double rttSeconds = 0.02)
    {
        // Each call adds to the totals, e.g. traffic(1) then traffic(2) gives readings of 1 and 3,
        // which the server later stores as windows of 1 and 2 packets.
        total += packets;
        // Bytes are 80 per packet, and the far end reports no loss and the given round trip in
        // seconds.
        source->reading.senders = {
            {outbound(QStringLiteral("mic"), QStringLiteral("audio"), total, total * 80),
             remoteInbound(QStringLiteral("mic-far"), 0, rttSeconds)}};
        source->reading.receivers = {
            {inbound(QStringLiteral("bob"), QStringLiteral("audio"), total, 0, total * 80)}};
    }
    // Takes one window at once, without the collector's timers.
    void sample() { await(collector->_collectSample()); }
};

// Starts a collector on the given API with one fake source and returns the call with its id;
// callers that pass a HeldApi can stall its uploads.
ScriptedCall startCall(std::shared_ptr<DiagnosticsApi> api, const QString &channelId,
                       const QString &platform = QStringLiteral("linux test"),
                       const QString &version = QStringLiteral("0.0.1+1"))
{
    ScriptedCall call;
    call.collector = std::make_unique<NetworkCollector>(
        std::move(api), Logger(QStringLiteral("velmora.test")), CollectorTimings{10s, 30s, false});
    auto owned = std::make_unique<FakeStatsSource>();
    call.source = owned.get();
    await(call.collector->start(channelId, platform, version, std::move(owned)));
    // Dereferenced without a check: start must have registered a call, or this is an empty
    // optional.
    call.callId = *call.collector->callId();
    return call;
}

} // namespace

class TestDiagnosticsUpload : public QObject {
    Q_OBJECT

    DevServerFixture m_server;
    // One account for all three test cases, registered once and used for every upload and every
    // read-back.
    DevServerFixture::Account m_user;

    // Reads the call as the server stored it, with its session, windows and events.
    QJsonObject readBack(const QString &callId)
    {
        return m_server
            .call("GET", QStringLiteral("/diagnostics/calls/%1").arg(callId), {}, m_user.accessToken)
            .json();
    }

    // Event kinds in the order the server returns them.
    QStringList kindsOf(const QJsonObject &stored)
    {
        QStringList kinds;
        for (const QJsonValueConstRef e : stored.value(QStringLiteral("events")).toArray())
            kinds << e.toObject().value(QStringLiteral("kind")).toString();
        return kinds;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
        m_user = m_server.registerUser(QStringLiteral("dana"));
        QVERIFY(!m_user.accessToken.isEmpty());
    }

    void entriesAddedDuringAnUploadArriveExactlyOnce()
    {
        // The real diagnostics API behind a HeldApi, so one upload can be parked at a gate while
        // the test adds entries.
        auto api =
            std::make_shared<HeldApi>(apiDiagnostics(apiClientFor(m_server.origin(), m_user.accessToken)));
        ScriptedCall call = startCall(api, m_server.voiceChannelId(), QStringLiteral("linux test"),
                                      QStringLiteral("0.0.1+1"));
        NetworkCollector &collector = *call.collector;
        // With call_start these are 11 queued events before the first upload.
        for (int i = 0; i < 10; ++i)
            collector.recordEvent(NetworkEventKind::screenShareStart, EventSeverity::info,
                                  QJsonObject{{QStringLiteral("n"), i}});
        // A first window of 1 packet, so window n of the call carries n packets.
        call.traffic(1);
        await(collector._collectSample());

        Gate gate;
        api->hold = &gate;
        bool firstDone = false;
        // A named closure: the coroutine refers to its captures until it ends.
        const auto flushFirst = [&]() -> QCoro::Task<> {
            co_await collector._flush();
            firstDone = true;
        };
        auto first = flushFirst();
        // The first upload has reached the gate and is waiting there before anything more is
        // queued.
        QCOMPARE(api->waiting, 1);
        // While it waits: 95 events (the oldest of the queue fall off the
        // cap, though they are on their way) and 60 windows, each of its own size.
        for (int i = 10; i < 105; ++i)
            collector.recordEvent(NetworkEventKind::screenShareStart, EventSeverity::info,
                                  QJsonObject{{QStringLiteral("n"), i}});
        // Window i adds i packets to the total, so each stored window's packets_sent equals its
        // number: 2, 3, …, 61.
        for (int i = 2; i <= 61; ++i) {
            call.traffic(i);
            await(collector._collectSample());
        }
        // Cleared before the gate opens, so the second flush goes straight through rather than
        // waiting on a gate no one will open.
        api->hold = nullptr;
        gate.open();
        QVERIFY(QTest::qWaitFor([&] { return firstDone; }, 10000));
        // Sends what arrived while the first upload waited.
        await(collector._flush());
        QCOMPARE(collector.queuedEvents() + collector.queuedSamples(), 0);

        const QJsonObject stored = readBack(call.callId);
        QList<int> numbers;
        for (const QJsonValueConstRef e : stored.value(QStringLiteral("events")).toArray())
            if (e.toObject().value(QStringLiteral("kind")) == QStringLiteral("screenshare_start"))
                numbers << e.toObject()
                               .value(QStringLiteral("detail"))
                               .toObject()
                               .value(QStringLiteral("n"))
                               .toInt();
        // 0 to 104 once each and in order: the events that fell off the cap while in flight were
        // delivered by the first upload, and none came again.
        QList<int> expected(105);
        std::iota(expected.begin(), expected.end(), 0);
        QCOMPARE(numbers, expected);
        // call_start went in the first upload and was not sent a second time.
        QCOMPARE(kindsOf(stored).count(QStringLiteral("call_start")), 1);
        QList<qint64> sizes;
        for (const QJsonValueConstRef s : stored.value(QStringLiteral("samples")).toArray())
            sizes << s.toObject().value(QStringLiteral("packets_sent")).toInteger();
        // 61 windows of 1 to 61 packets, none lost and none repeated.
        QList<qint64> expectedSizes(61);
        std::iota(expectedSizes.begin(), expectedSizes.end(), 1);
        QCOMPARE(sizes, expectedSizes);
        await(collector.stop());
    }

    // The server stopped: every attempt fails to connect, which is one
    // outage record; once it is back one upload brings everything.
    void anUnreachableServerLosesNothing()
    {
        LogCapture logs;
        auto api = apiDiagnostics(apiClientFor(m_server.origin(), m_user.accessToken));
        ScriptedCall call = startCall(api, m_server.voiceChannelId(), QStringLiteral("linux test"),
                                      QStringLiteral("0.0.1+1"));
        NetworkCollector &collector = *call.collector;
        // With the server stopped every upload fails to connect, which counts as the network being
        // down.
        m_server.stop();
        // Three windows, each followed by an upload that fails: three retry lines but a single
        // outage.
        for (int i = 0; i < 3; ++i) {
            call.traffic(50);
            await(collector._collectSample());
            await(collector._flush());
        }
        QVERIFY(collector.isUnreachable());
        QVERIFY2(m_server.resume(), qPrintable(m_server.errorString()));
        // Once the server is back a single flush carries all that was kept, the outage record
        // among it.
        await(collector._flush());
        QVERIFY(!collector.isUnreachable());
        const QJsonObject stored = readBack(call.callId);
        // The outage record is the only event besides call_start and comes last, sent only once
        // the server could take it.
        QCOMPARE(kindsOf(stored), (QStringList{"call_start", "api_unreachable"}));
        QCOMPARE(stored.value(QStringLiteral("events"))
                     .toArray()
                     .last()
                     .toObject()
                     .value(QStringLiteral("detail"))
                     .toObject()
                     .value(QStringLiteral("error"))
                     .toString(),
                 QStringLiteral("connection_error"));
        // All three windows from the outage survived.
        QCOMPARE(stored.value(QStringLiteral("samples")).toArray().size(), 3);
        int retries = 0;
        for (const QString &line : logs.lines())
            retries += line.startsWith(QStringLiteral("FINE: diagnostics: upload failed, will retry: "));
        QCOMPARE(retries, 3);
        await(collector.stop());
    }

    // Round trips of 400 ms all call long: the server's verdict is poor, and
    // the call is registered with the client's platform and version.
    void aPoorCallEndsWithItsVerdict()
    {
        auto api = apiDiagnostics(apiClientFor(m_server.origin(), m_user.accessToken));
        ScriptedCall call =
            startCall(api, m_server.voiceChannelId(), QStringLiteral("linux x11 Debian GNU/Linux"),
                      QStringLiteral("0.8.4+1376"));
        NetworkCollector &collector = *call.collector;
        for (int i = 0; i < 3; ++i) {
            // 0.4 s is 400 ms a window, over the 300 ms round-trip threshold, so the collector
            // records quality_degraded.
            call.traffic(500, 0.4);
            await(collector._collectSample());
        }
        // Sampling stops before the call is finished, the order the voice service uses.
        await(collector.stopSampling());
        const std::optional<CallVerdict> verdict = await(collector.finishCall());
        QVERIFY(verdict);
        QVERIFY(verdict->isPoor());
        QCOMPARE(verdict->causes(), QStringList{QStringLiteral("high latency")});

        const QJsonObject stored = readBack(call.callId);
        // One degradation for the whole call, because the round trip never came back under the
        // threshold.
        QCOMPARE(kindsOf(stored), (QStringList{"call_start", "quality_degraded", "call_end"}));
        const QJsonObject session = stored.value(QStringLiteral("session")).toObject();
        QCOMPARE(session.value(QStringLiteral("client_platform")).toString(),
                 QStringLiteral("linux x11 Debian GNU/Linux"));
        QCOMPARE(session.value(QStringLiteral("client_version")).toString(), QStringLiteral("0.8.4+1376"));
        QCOMPARE(session.value(QStringLiteral("channel_id")).toString(), m_server.voiceChannelId());
        QVERIFY(session.value(QStringLiteral("ended_at")).isString());
    }
};

VELMORA_TEST(TestDiagnosticsUpload)
#include "test_diagnostics_upload.moc"
