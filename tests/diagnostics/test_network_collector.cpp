// The network collector with a fake diagnostics API, a scripted statistics
// source and hand-driven timers and clocks: quality thresholds, outages,
// uploads that overlap new entries, counter resets and the end of a call.

#include "await_task.h"
#include "data/diagnostics/realtime_link.h"
#include "diagnostics_fakes.h"
#include "log_capture.h"
#include "test_registry.h"

#include <QCoro/QCoroTimer>
#include <QUuid>
#include <numeric>

using namespace velmora;
using namespace velmora::test;
using namespace std::chrono_literals;
using media::DisconnectReason;
using media::StatsReport;

namespace {

struct Harness {
    // Shared with the collector so the test can read what was uploaded and script failures, holds
    // and verdicts.
    std::shared_ptr<FakeDiagnosticsApi> api = std::make_shared<FakeDiagnosticsApi>();
    // The collector's clock: time moves only when the test advances it, so window rates are exact.
    ManualClock time;
    std::unique_ptr<NetworkCollector> collector;
    // Not owning: the collector takes the source at start.
    FakeStatsSource *source = nullptr;
    // What the fake source sends and receives so far.
    qint64 sent = 0;
    // Running totals the fake source reports; setting them back to 0 imitates a rebuilt
    // connection.
    qint64 received = 0;

    // The default timings leave windows and uploads to be driven by hand, as in every test here
    // except timersRunOnlyDuringACall.
    explicit Harness(CollectorTimings timings = {10s, 30s, false})
        : collector(std::make_unique<NetworkCollector>(api, Logger(QStringLiteral("velmora.test")), timings,
                                                       time.clock()))
    {}

    void startCall(const QString &channel = QStringLiteral("voice-1"))
    {
        auto fake = std::make_unique<FakeStatsSource>();
        source = fake.get();
        await(collector->start(channel, QStringLiteral("linux x11 Debian"), QStringLiteral("0.8.4+1376"),
                               std::move(fake)));
    }

    // One more window of steady traffic through one sender and one receiver.
    void traffic(qint64 packets, qint64 lost = 0, std::optional<double> rttSeconds = 0.03)
    {
        // Both directions grow by the same count; each window of 100 packets is 8000 bytes each
        // way.
        sent += packets;
        received += packets;
        source->reading.senders = {{outbound(QStringLiteral("mic"), QStringLiteral("audio"), sent, sent * 80),
                                    remoteInbound(QStringLiteral("mic-far"), lost, rttSeconds)}};
        source->reading.receivers = {
            {inbound(QStringLiteral("bob"), QStringLiteral("audio"), received, 0, received * 80)}};
    }

    // Advancing 10 s before each window makes its rates divide by 10 s, e.g. 100 packets × 80
    // bytes × 8 / 10 s = 6.4 kbps.
    void sample()
    {
        time.advance(10'000);
        await(collector->_collectSample());
    }

    // Runs one upload pass and waits for it to end.
    void flush() { await(collector->_flush()); }
};

// A ready-made window handed straight to _evaluateQuality, with no source or clock involved.
NetworkSample windowOf(qint64 sent, qint64 lost, std::optional<double> rtt, std::optional<QString> limitation)
{
    NetworkSample s;
    s.callId = QStringLiteral("c");
    s.packetsSent = sent;
    s.packetsLostOutbound = lost;
    s.rttMs = rtt;
    s.qualityLimitationReason = limitation;
    return s;
}

QStringList kindsOf(const QList<QJsonObject> &events)
{
    QStringList kinds;
    for (const QJsonObject &e : events)
        kinds << e.value(QStringLiteral("kind")).toString();
    return kinds;
}

// Lets queued work (uploads started without waiting) run.
void settle()
{
    // 20 ms of event loop, enough for an upload started without waiting to reach the fake API.
    await(QCoro::sleepFor(20ms));
}

} // namespace

class TestNetworkCollector : public QObject {
    Q_OBJECT

private slots:
    // Rows at each side of the limits: 40 sent is below the count needed to judge loss, 5 % loss
    // and a 300 ms round trip degrade while 4 % and 299.9 ms do not, and only the bandwidth
    // limitation degrades.
    void qualityThresholds_data()
    {
        QTest::addColumn<qint64>("sent");
        QTest::addColumn<qint64>("lost");
        QTest::addColumn<double>("rtt"); // negative: unknown
        QTest::addColumn<QString>("limitation");
        QTest::addColumn<bool>("degraded");
        QTest::addColumn<double>("lossPct"); // negative: unknown
        QTest::newRow("40 sent, 10 lost: too few to judge")
            << qint64(40) << qint64(10) << -1.0 << QStringLiteral("") << false << -1.0;
        QTest::newRow("100 sent, 5 lost: exactly 5 %")
            << qint64(100) << qint64(5) << -1.0 << QStringLiteral("") << true << 5.0;
        QTest::newRow("100 sent, 4 lost")
            << qint64(100) << qint64(4) << -1.0 << QStringLiteral("") << false << 4.0;
        QTest::newRow("more lost than sent")
            << qint64(60) << qint64(70) << -1.0 << QStringLiteral("") << false << -1.0;
        QTest::newRow("round trip 299.9 ms")
            << qint64(100) << qint64(0) << 299.9 << QStringLiteral("") << false << 0.0;
        QTest::newRow("round trip 300 ms")
            << qint64(100) << qint64(0) << 300.0 << QStringLiteral("") << true << 0.0;
        QTest::newRow("held down by bandwidth")
            << qint64(10) << qint64(0) << -1.0 << QStringLiteral("bandwidth") << true << -1.0;
        QTest::newRow("held down by the processor")
            << qint64(10) << qint64(0) << -1.0 << QStringLiteral("cpu") << false << -1.0;
    }
    void qualityThresholds()
    {
        QFETCH(qint64, sent);
        QFETCH(qint64, lost);
        QFETCH(double, rtt);
        QFETCH(QString, limitation);
        QFETCH(bool, degraded);
        QFETCH(double, lossPct);
        Harness h;
        h.startCall();
        // Negative round trips and empty limitations become nullopt, the unknown the collector
        // sees from the engine.
        h.collector->_evaluateQuality(
            windowOf(sent, lost, rtt < 0 ? std::nullopt : std::optional<double>(rtt),
                     limitation.isEmpty() ? std::nullopt : std::optional(limitation)));
        QCOMPARE(h.collector->isDegraded(), degraded);
        // Waits for the immediate upload a degradation starts.
        settle();
        // A degradation is a warning: it goes out at once.
        const QStringList kinds = h.api->deliveredKinds();
        QCOMPARE(kinds.count(QStringLiteral("quality_degraded")), degraded ? 1 : 0);
        if (!degraded)
            return;
        // The degradation event is the last one of the last upload.
        const QJsonObject detail =
            h.api->delivered.last().events.last().value(QStringLiteral("detail")).toObject();
        // An unknown loss or round trip is sent as null rather than left out or given as 0.
        QCOMPARE(detail.value(QStringLiteral("loss_pct")).isNull(), lossPct < 0);
        if (lossPct >= 0)
            QCOMPARE(detail.value(QStringLiteral("loss_pct")).toDouble(), lossPct);
        QCOMPARE(detail.value(QStringLiteral("rtt_ms")).isNull(), rtt < 0);
        QCOMPARE(detail.value(QStringLiteral("limitation")).isNull(), limitation.isEmpty());
        // available_kbps is always in the detail, null when, as here, nothing reports it.
        QVERIFY(detail.contains(QStringLiteral("available_kbps")));
        QVERIFY(detail.value(QStringLiteral("available_kbps")).isNull());
    }

    void degradationAndRecoveryAreOneEventEach()
    {
        Harness h;
        h.startCall();
        // 20 of 100 lost is 20 %, well over the 5 % limit; the good window loses none.
        const NetworkSample bad = windowOf(100, 20, 40.0, std::nullopt);
        const NetworkSample good = windowOf(100, 0, 40.0, std::nullopt);
        // Only changes are recorded: bad, bad is one degradation, good, good one recovery and the
        // last bad a new degradation.
        for (const NetworkSample &s : {bad, bad, good, good, bad})
            h.collector->_evaluateQuality(s);
        h.flush();
        QCOMPARE(h.api->deliveredKinds(),
                 (QStringList{"call_start", "quality_degraded", "quality_recovered", "quality_degraded"}));
    }

    void anOutageKeepsTheNewestUntilTheServerIsBack()
    {
        LogCapture logs;
        Harness h;
        h.startCall();
        // The first upload carries call_start alone, so the outage starts from an empty event
        // queue.
        h.flush();
        QCOMPARE(h.api->delivered.size(), 1); // call_start
        h.api->failure = networkDown();
        // 65 windows against a cap of 60: the oldest 5 fall off and the sixth window is the oldest
        // kept.
        for (int i = 0; i < 65; ++i) {
            h.traffic(100);
            h.sample();
        }
        // 110 events plus the outage record makes 111 against a cap of 100, so the 11 oldest fall
        // off and n = 11 is first.
        for (int i = 0; i < 110; ++i)
            h.collector->recordEvent(NetworkEventKind::screenShareStart, EventSeverity::info,
                                     QJsonObject{{QStringLiteral("n"), i}});
        for (int i = 0; i < 3; ++i)
            h.flush();
        // One attempt for call_start and one for each failed flush; the failures do not retry
        // within a flush.
        QCOMPARE(h.api->attempts, 4);
        QCOMPARE(h.collector->queuedSamples(), 60);
        QCOMPARE(h.collector->queuedEvents(), 100);
        QVERIFY(h.collector->isUnreachable());
        int retries = 0;
        for (const QString &line : logs.lines())
            retries += line.startsWith(QStringLiteral("FINE: diagnostics: upload failed, will retry: "));
        // Each failure logs a retry line but only the first adds api_unreachable to the queue.
        QCOMPARE(retries, 3);

        // Back: one upload delivers everything kept, oldest first, with the
        // one record of the outage.
        h.api->failure = nullptr;
        h.flush();
        // Everything kept goes out in one upload.
        QCOMPARE(h.api->delivered.size(), 2);
        const FakeDiagnosticsApi::Upload all = h.api->delivered.last();
        QCOMPARE(all.samples.size(), 60);
        QCOMPARE(all.events.size(), 100);
        QCOMPARE(kindsOf(all.events).count(QStringLiteral("api_unreachable")), 1);
        QCOMPARE(all.events.last().value(QStringLiteral("kind")).toString(),
                 QStringLiteral("api_unreachable"));
        QCOMPARE(all.events.last()
                     .value(QStringLiteral("detail"))
                     .toObject()
                     .value(QStringLiteral("error"))
                     .toString(),
                 QStringLiteral("connection_error"));
        // The oldest went: of 110 share events the first 11 (the outage's record came last).
        QCOMPARE(
            all.events.first().value(QStringLiteral("detail")).toObject().value(QStringLiteral("n")).toInt(),
            11);
        QCOMPARE(all.samples.first().value(QStringLiteral("sampled_at")).toString(),
                 QStringLiteral("2026-03-01T12:01:00.000Z")); // the sixth window
        // All entries belong to the current call, so the upload names it.
        QCOMPARE(all.callId, h.collector->callId());
        QCOMPARE(h.collector->queuedSamples() + h.collector->queuedEvents(), 0);
        QVERIFY(!h.collector->isUnreachable());

        // The next upload carries only what is newer.
        h.traffic(100);
        h.sample();
        h.collector->recordEvent(NetworkEventKind::screenShareStop);
        h.flush();
        QCOMPARE(h.api->delivered.last().samples.size(), 1);
        QCOMPARE(kindsOf(h.api->delivered.last().events), QStringList{QStringLiteral("screenshare_stop")});

        // A second outage is recorded again, once.
        h.api->failure = networkDown();
        h.collector->recordEvent(NetworkEventKind::screenShareStart);
        h.flush();
        h.flush();
        h.api->failure = nullptr;
        h.flush();
        QCOMPARE(kindsOf(h.api->delivered.last().events),
                 (QStringList{QStringLiteral("screenshare_start"), QStringLiteral("api_unreachable")}));
    }

    // A body stays within 64 KiB: more than that goes out in several
    // uploads of one run, oldest first, every entry once.
    void fullQueuesGoOutInBodiesOf64KiBAtMost()
    {
        Harness h;
        h.startCall();
        // Failing uploads let the queues fill to their caps with nothing sent.
        h.api->failure = networkDown();
        for (int i = 0; i < 60; ++i) {
            h.traffic(100);
            h.sample();
        }
        // 99 events each carrying 600 characters of text, about 59 KB on their own, with 60
        // windows on top: more than one body can hold.
        for (int i = 0; i < 99; ++i)
            h.collector->recordEvent(NetworkEventKind::deviceError, EventSeverity::info,
                                     QJsonObject{{QStringLiteral("n"), i},
                                                 {QStringLiteral("error"), QString(600, QLatin1Char('x'))}});
        h.api->failure = nullptr;
        // A single flush keeps sending until both queues are empty.
        h.flush();
        QVERIFY(h.api->delivered.size() >= 2);
        int samples = 0, events = 0;
        for (const auto &upload : h.api->delivered) {
            QVERIFY2(upload.bodySize <= 64 * 1024, qPrintable(QString::number(upload.bodySize)));
            samples += int(upload.samples.size());
            events += int(upload.events.size());
        }
        QCOMPARE(samples, 60);
        // The first upload never went out, so call_start is still queued along with the 99.
        QCOMPARE(events, 100); // call_start and the 99
        QCOMPARE(h.collector->queuedEvents() + h.collector->queuedSamples(), 0);
    }

    void aFailureThatIsNotTheNetworkRecordsNothing()
    {
        LogCapture logs;
        Harness h;
        h.startCall();
        // A bad certificate is a transport failure but not the network being down.
        h.api->failure = [] {
            throw TransportFailure(TransportFailureKind::badCertificate,
                                   QStringLiteral("certificate expired"));
        };
        h.flush();
        // Such a failure marks nothing unreachable and keeps the queued call_start for the next
        // try.
        QVERIFY(!h.collector->isUnreachable());
        QCOMPARE(h.collector->queuedEvents(), 1);
        QVERIFY(logs.lines().contains(QStringLiteral(
            "WARNING: diagnostics: upload failed for a reason that is not the network, so nothing is "
            "recorded against the server: certificate expired")));
        h.api->failure = nullptr;
        h.flush();
        // The retry delivers call_start with no api_unreachable added.
        QCOMPARE(h.api->deliveredKinds(), QStringList{QStringLiteral("call_start")});
    }

    // Entries added while an upload is on its way, and entries the caps drop
    // meanwhile, are neither lost nor sent twice; asking again during an
    // upload queues one more, not one each.
    void anUploadInFlightKeepsEveryEntryOnce()
    {
        Harness h;
        h.startCall();
        // With call_start these make 11 queued events.
        for (int i = 0; i < 10; ++i)
            h.collector->recordEvent(NetworkEventKind::screenShareStart, EventSeverity::info,
                                     QJsonObject{{QStringLiteral("n"), i}});
        h.traffic(100);
        h.sample();
        Gate gate;
        h.api->hold = &gate;
        bool firstDone = false;
        // A named closure: the coroutine refers to its captures until it ends.
        const auto flushFirst = [&]() -> QCoro::Task<> {
            co_await h.collector->_flush();
            firstDone = true;
        };
        auto first = flushFirst();
        // The first upload is at the gate, holding the 11 events and the first window.
        QCOMPARE(h.api->attempts, 1);
        QVERIFY(!firstDone);
        // Meanwhile: 95 more events (11 + 95 > 100, so the oldest fall off) and 60 more windows.
        for (int i = 10; i < 105; ++i)
            h.collector->recordEvent(NetworkEventKind::screenShareStart, EventSeverity::info,
                                     QJsonObject{{QStringLiteral("n"), i}});
        // 60 windows during the upload fill the sample queue to its cap, with the first window
        // already in flight.
        for (int i = 0; i < 60; ++i) {
            h.traffic(100);
            h.sample();
        }
        // Two more asks meanwhile share one rerun.
        int reruns = 0;
        // Each ask waits for the run that follows the upload in flight.
        const auto ask = [&]() -> QCoro::Task<> {
            co_await h.collector->_flush();
            ++reruns;
        };
        auto again = ask();
        auto andAgain = ask();
        // While one upload runs, further asks start no attempt of their own.
        QCOMPARE(h.api->attempts, 1); // one at a time
        h.api->hold = nullptr;
        gate.open();
        // Both asks finish once their shared rerun has finished.
        QVERIFY(QTest::qWaitFor([&] { return firstDone && reruns == 2; }, 5000));
        // One upload for the first run and one rerun for both asks.
        QCOMPARE(h.api->attempts, 2);

        QList<int> numbers;
        int samples = 0;
        for (const auto &upload : h.api->delivered) {
            samples += int(upload.samples.size());
            for (const QJsonObject &e : upload.events)
                if (e.value(QStringLiteral("kind")) == QStringLiteral("screenshare_start"))
                    numbers
                        << e.value(QStringLiteral("detail")).toObject().value(QStringLiteral("n")).toInt();
        }
        QList<int> expected(105);
        std::iota(expected.begin(), expected.end(), 0);
        QCOMPARE(numbers, expected);
        // The in-flight window and the 60 queued meanwhile, each once.
        QCOMPARE(samples, 61);
        QCOMPARE(h.collector->queuedEvents() + h.collector->queuedSamples(), 0);
    }

    // A rebuilt connection starts its counters again: one counter_reset for
    // a run of such windows, no sample for them, and the next window is
    // measured against the new counters.
    void aReconnectIsOneCounterReset()
    {
        Harness h;
        h.startCall();
        // Two windows leave the counters at 1500 sent.
        h.traffic(1000);
        h.sample();
        h.traffic(500);
        h.sample(); // 1500 sent in all
        // Counters back at 0, then 40: the totals go backwards from 1500, which is a counter reset
        // and no window.
        h.sent = 0;
        h.received = 0;
        h.traffic(40);
        h.sample();
        // Still going backwards against the first reading after the rebuild? No:
        // the baseline moved, so a second rebuild in a row is the same run.
        h.sent = 0;
        h.received = 0;
        h.traffic(10);
        h.sample();
        // 210 sent in all, measured from 10, is a window of 200.
        h.traffic(200);
        h.sample();
        h.flush();
        const auto &upload = h.api->delivered.last();
        QCOMPARE(kindsOf(upload.events), (QStringList{"call_start", "counter_reset"}));
        const QJsonObject detail = upload.events.last().value(QStringLiteral("detail")).toObject();
        QCOMPARE(detail.value(QStringLiteral("packets_sent_before")).toInteger(), 1500);
        QCOMPARE(detail.value(QStringLiteral("packets_sent_after")).toInteger(), 40);
        // The 1000 and 500 windows and the 200 one; the two reset readings gave none.
        QCOMPARE(upload.samples.size(), 3);
        QCOMPARE(upload.samples.last().value(QStringLiteral("packets_sent")).toInteger(), 200);

        // After a good window, the next rebuild is reported again.
        h.sent = 0;
        h.received = 0;
        h.traffic(5);
        h.sample();
        h.flush();
        QCOMPARE(kindsOf(h.api->delivered.last().events), QStringList{QStringLiteral("counter_reset")});
    }

    void aParticipantLeavingIsNoCounterReset()
    {
        Harness h;
        h.startCall();
        const auto mic = [](qint64 n) {
            return outbound(QStringLiteral("mic"), QStringLiteral("audio"), n, n * 80);
        };
        const auto from = [](const char *who, qint64 n) {
            return inbound(QString::fromLatin1(who), QStringLiteral("audio"), n, 0, n * 80);
        };
        // Sending 500; receiving 900 from bob and 400 from carol.
        h.source->reading = {{{mic(500)}}, {{from("bob", 900)}, {from("carol", 400)}}};
        h.sample();
        // Bob is gone; carol is at 900. The total received falls from 1300 to 900, yet that is no
        // reset because each receiver is compared with itself.
        h.source->reading = {{{mic(1000)}}, {{from("carol", 900)}}};
        h.sample();
        h.flush();
        const auto &upload = h.api->delivered.last();
        QCOMPARE(kindsOf(upload.events), QStringList{QStringLiteral("call_start")});
        QCOMPARE(upload.samples.size(), 2);
        // Only carol's growth counts: 900 − 400 = 500.
        QCOMPARE(upload.samples.last().value(QStringLiteral("packets_received")).toInteger(), 500);
    }

    // The last window of a call is as long as it really was.
    void theLastSampleDividesByTheRealTime()
    {
        Harness h;
        h.startCall();
        // The first window: 8000 bytes over 10 s is 6.4 kbps.
        h.traffic(100); // 8000 bytes over 10 s
        h.sample();
        h.traffic(50); // 4000 bytes more, leaving 4 s later
        // The clock moves only 4 s before the last window, so 4000 bytes × 8 / 4 s gives 8.0 kbps
        // rather than 3.2 over a full 10 s.
        h.time.advance(4000);
        await(h.collector->stopSampling());
        h.flush();
        const auto &samples = h.api->delivered.last().samples;
        QCOMPARE(samples.size(), 2);
        QCOMPARE(samples[0].value(QStringLiteral("audio_send_kbps")).toDouble(), 6.4);
        QCOMPARE(samples[1].value(QStringLiteral("audio_send_kbps")).toDouble(), 8.0);
    }

    // The first window counts everything since the media started, and its
    // rates run from the reading taken when collecting started.
    void theFirstWindowsRatesRunFromTheStart()
    {
        Harness h;
        auto owned = std::make_unique<FakeStatsSource>();
        h.source = owned.get();
        // The source has already counted 1000 packets when the collector gets it.
        h.traffic(1000); // before the call was handed over
        await(h.collector->start(QStringLiteral("voice-1"), QStringLiteral("linux"), QStringLiteral("1"),
                                 std::move(owned)));
        // Starting takes one reading of the source, the baseline of the first window's rates.
        QTRY_COMPARE(h.source->gathers, 1);
        h.traffic(100);
        h.sample();
        h.flush();
        const QJsonObject first = h.api->delivered.last().samples.first();
        // packets_sent covers all since the media started: 1000 before the call plus 100.
        QCOMPARE(first.value(QStringLiteral("packets_sent")).toInteger(), 1100);
        // The rate covers only the 100 packets after the start reading: 8000 bytes over 10 s is
        // 6.4 kbps.
        QCOMPARE(first.value(QStringLiteral("audio_send_kbps")).toDouble(), 6.4);
    }

    // Leaving: the local half runs while the room is still there, and the
    // room's own disconnection afterwards is not an event of the call.
    void aNormalLeaveRecordsTheEndAndNoFailure()
    {
        LogCapture logs(LogLevel::Info);
        Harness h;
        // The fake API answers the end of the call with a good rating.
        h.api->verdict = CallVerdict::fromJson({{QStringLiteral("rating"), QStringLiteral("good")}});
        QVERIFY(!h.collector->hasTimers());
        h.startCall();
        QCOMPARE(h.api->startedCalls, QStringList{*h.collector->callId()});
        QCOMPARE(h.api->platforms, QStringList{QStringLiteral("linux x11 Debian")});
        QCOMPARE(h.api->versions, QStringList{QStringLiteral("0.8.4+1376")});
        const QString callId = *h.collector->callId();
        // The call id is a random (version 4) UUID.
        QVERIFY(QUuid::fromString(callId).version() == QUuid::Random);
        h.traffic(100);
        h.sample();
        const int gathers = h.source->gathers;

        // Stopping takes one last window from the source but sends nothing yet.
        await(h.collector->stopSampling());
        QCOMPARE(h.source->gathers, gathers + 1); // the last window
        QVERIFY(!h.collector->isSampling());
        QCOMPARE(h.api->attempts, 0); // nothing waited on the network yet
        // The room disconnects after sampling stopped, as when leaving; it records no ice_failed.
        h.source->emitDisconnected(DisconnectReason::clientInitiated);

        // Finishing uploads what is queued, ends the call on the server and returns the server's
        // verdict.
        const std::optional<CallVerdict> verdict = await(h.collector->finishCall());
        QVERIFY(verdict && verdict->rating() == QStringLiteral("good"));
        // The API is used in this order: start when collecting begins, ingest for the queued
        // entries, end for the verdict.
        QCOMPARE(h.api->calls, (QStringList{"start", "ingest", "end"}));
        QCOMPARE(h.api->endedCalls, QStringList{callId});
        QCOMPARE(h.api->deliveredKinds(), (QStringList{"call_start", "call_end"}));
        QCOMPARE(h.api->delivered.last().samples.size(), 2);
        // Afterwards there is no call and no timers; a new start is needed before anything of a
        // call is recorded.
        QVERIFY(!h.collector->callId() && !h.collector->hasTimers());
        QVERIFY(logs.lines().contains(QStringLiteral("INFO: diagnostics: started collecting for call ") +
                                      callId));
        QVERIFY(
            logs.lines().contains(QStringLiteral("INFO: diagnostics: call %1 finished — good").arg(callId)));

        // Without a call: none, and nothing is sent.
        QVERIFY(!await(h.collector->stop()));
        QCOMPARE(h.api->calls.size(), 3);
    }

    void theRoomsOwnEventsDuringACall_data()
    {
        // A reason of -1 means the room reconnects and comes back rather than disconnecting.
        QTest::addColumn<int>("reason"); // -1: reconnecting and back
        QTest::addColumn<QStringList>("kinds");
        QTest::addColumn<QString>("severity");
        QTest::newRow("reconnecting")
            << -1 << QStringList{"ice_disconnected", "ice_reconnected"} << QStringLiteral("warning");
        // Being removed is an error; a disconnect this client asked for during a call is still
        // ice_failed, but only as info.
        QTest::newRow("removed") << int(DisconnectReason::participantRemoved) << QStringList{"ice_failed"}
                                 << QStringLiteral("error");
        QTest::newRow("left by this client")
            << int(DisconnectReason::clientInitiated) << QStringList{"ice_failed"} << QStringLiteral("info");
    }
    void theRoomsOwnEventsDuringACall()
    {
        QFETCH(int, reason);
        QFETCH(QStringList, kinds);
        QFETCH(QString, severity);
        Harness h;
        h.startCall();
        // Sends call_start first, so only the room's events follow in later uploads.
        h.flush();
        if (reason < 0) {
            h.source->emitReconnecting();
            h.source->emitReconnected();
        } else {
            h.source->emitDisconnected(DisconnectReason(reason));
        }
        h.source->emitSharePublished();
        h.source->emitShareUnpublished();
        // Waits for any immediate upload a warning or an error starts.
        settle();
        // A warning or an error goes out at once, without waiting for the timer.
        QCOMPARE(h.api->delivered.size(), severity == QLatin1String("info") ? 1 : 2);
        h.flush();
        QList<QJsonObject> events;
        // Skips the first upload, which held only call_start.
        for (qsizetype i = 1; i < h.api->delivered.size(); ++i)
            events += h.api->delivered[i].events;
        // The screen share events follow the connection events in the order they happened.
        QCOMPARE(kindsOf(events), (kinds + QStringList{"screenshare_start", "screenshare_stop"}));
        QCOMPARE(events.first().value(QStringLiteral("severity")).toString(), severity);
        // Disconnections carry the reason's name in their detail.
        if (reason >= 0)
            QCOMPARE(events.first()
                         .value(QStringLiteral("detail"))
                         .toObject()
                         .value(QStringLiteral("reason"))
                         .toString(),
                     media::disconnectReasonName(DisconnectReason(reason)));
    }

    void outsideACallOnlyTheNetworkIsRecorded()
    {
        Harness h;
        // Without a call, events of a call are dropped.
        h.collector->recordEvent(NetworkEventKind::callEnd);
        h.collector->recordEvent(NetworkEventKind::screenShareStart);
        QCOMPARE(h.collector->queuedEvents(), 0);
        // Realtime link events are network events and are recorded even outside a call.
        h.collector->recordEvent(NetworkEventKind::wsDisconnected, EventSeverity::warning,
                                 QJsonObject{{QStringLiteral("state"), QStringLiteral("reconnecting")}});
        settle();
        // A warning outside a call is sent at once too.
        QCOMPARE(h.api->delivered.size(), 1);
        // No call, so neither the upload nor its event names one.
        QVERIFY(!h.api->delivered.first().callId);
        QVERIFY(!h.api->delivered.first().events.first().contains(QStringLiteral("call_id")));
        // Sending it starts no timers.
        QVERIFY(!h.collector->hasTimers());
    }

    // Entries of an earlier call still queued when the next one starts name
    // their own call; the upload names none, so no server files them under
    // the new call.
    void leftoversOfAnEarlierCallKeepTheirCall()
    {
        Harness h;
        // Failing from the start keeps the first call's call_start queued after its stop.
        h.api->failure = networkDown();
        h.startCall();
        const QString first = *h.collector->callId();
        await(h.collector->stop());
        h.api->failure = nullptr;
        h.startCall();
        h.flush();
        const auto &upload = h.api->delivered.last();
        // The upload mixes two calls' entries, so it names none and each event names its own.
        QVERIFY(!upload.callId);
        QCOMPARE(upload.events.first().value(QStringLiteral("call_id")).toString(), first);
        QCOMPARE(upload.events.last().value(QStringLiteral("call_id")).toString(), *h.collector->callId());
        h.collector->recordEvent(NetworkEventKind::screenShareStart);
        h.flush();
        // Once the leftovers are gone, an upload of this call's entries alone names the call.
        QCOMPARE(h.api->delivered.last().callId, h.collector->callId());
    }

    void timersRunOnlyDuringACall()
    {
        // Short real intervals, with the timers running, so windows and uploads happen on their
        // own.
        Harness h(CollectorTimings{40ms, 100ms, true});
        QVERIFY(!h.collector->hasTimers());
        h.startCall();
        h.traffic(100);
        QVERIFY(h.collector->hasTimers());
        // Waits for the timers to bring at least the second upload after call_start.
        QVERIFY(QTest::qWaitFor([&] { return h.api->delivered.size() >= 2; }, 5000));
        QVERIFY(h.source->gathers >= 2);
        // Counts gathers through the shared counter, which stays readable whatever happens to the
        // source after stop.
        const std::shared_ptr<int> gathers = h.source->allGathers;
        await(h.collector->stop());
        QVERIFY(!h.collector->hasTimers());
        const int gathered = *gathers;
        const int attempts = h.api->attempts;
        // 250 ms spans several windows and uploads; none happens after stop.
        QTest::qWait(250);
        QCOMPARE(*gathers, gathered);
        QCOMPARE(h.api->attempts, attempts);
    }

    void statisticsThatCannotBeReadSkipTheWindow()
    {
        LogCapture logs;
        Harness h;
        h.startCall();
        // The source fails its next reading.
        h.source->fails = true;
        h.sample();
        // A failed reading queues no window and is logged at FINE rather than as a warning.
        QCOMPARE(h.collector->queuedSamples(), 0);
        QVERIFY(logs.lines().contains(
            QStringLiteral("FINE: diagnostics: sample collection failed: the engine gave no answer")));
    }

    void realtimeChangesWorthRecording_data()
    {
        // Rows of previous and next realtime state and the event expected, if any.
        QTest::addColumn<int>("previous"); // -1: not known
        QTest::addColumn<int>("next");
        QTest::addColumn<QString>("kind"); // empty: nothing
        QTest::addColumn<QString>("state");
        using S = RealtimeConnectionState;
        // Learning the first state is not a change, so nothing is recorded.
        QTest::newRow("first known state")
            << -1 << int(S::connected) << QStringLiteral("") << QStringLiteral("");
        // Losing a connected link is a warning whose detail names the state it moved to.
        QTest::newRow("dropped") << int(S::connected) << int(S::reconnecting)
                                 << QStringLiteral("ws_disconnected") << QStringLiteral("reconnecting");
        QTest::newRow("signed out") << int(S::connected) << int(S::disconnected)
                                    << QStringLiteral("ws_disconnected") << QStringLiteral("disconnected");
        // Regaining the link is info with no state in the detail.
        QTest::newRow("back") << int(S::reconnecting) << int(S::connected) << QStringLiteral("ws_reconnected")
                              << QStringLiteral("");
        // Connecting from disconnected was never a connected link lost, so nothing is recorded.
        QTest::newRow("connecting at first")
            << int(S::disconnected) << int(S::connecting) << QStringLiteral("") << QStringLiteral("");
        QTest::newRow("unchanged") << int(S::connected) << int(S::connected) << QStringLiteral("")
                                   << QStringLiteral("");
    }
    void realtimeChangesWorthRecording()
    {
        QFETCH(int, previous);
        QFETCH(int, next);
        QFETCH(QString, kind);
        QFETCH(QString, state);
        // An unknown previous state is passed as nullopt.
        const auto event =
            realtimeLinkEvent(previous < 0 ? std::nullopt : std::optional(RealtimeConnectionState(previous)),
                              RealtimeConnectionState(next));
        QCOMPARE(event.has_value(), !kind.isEmpty());
        if (!event)
            return;
        QCOMPARE(networkEventKindName(event->kind), kind);
        // Warnings are the events that carry a state; ws_reconnected is info and has none.
        QCOMPARE(eventSeverityName(event->severity),
                 state.isEmpty() ? QStringLiteral("info") : QStringLiteral("warning"));
        // An absent state reads as an empty string here.
        QCOMPARE(event->detail.value(QStringLiteral("state")).toString(), state);
    }
};

VELMORA_TEST(TestNetworkCollector)
#include "test_network_collector.moc"
