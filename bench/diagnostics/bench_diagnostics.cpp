// Figures of call diagnostics.
//
// UI-thread time of one sample with 10 tracks: a real call through Janus in
// which alice shares a window (with its sound) and speaks, bob does the same,
// and carol, dave, erin and frank speak: alice's room has 3 local and 7
// remote tracks. The time is the UI thread's CPU time spent on one sample:
// the call that starts it plus every event it is resumed by (the engine's
// statistics replies and the off-thread reading's completion), measured in
// QCoreApplication::notify. Twenty samples; the median is the figure.
//
// The upload body with full queues (60 samples with every member present and
// 100 events of a call's usual kinds), the collector's heap with full queues,
// and an idle collector's timers and CPU.
//
// Outside Janus's private network namespace the binary runs itself through
// tests/media/with-janus (which needs the sound server and the display of
// scripts/with-test-env).

#include "await_task.h"
#include "diagnostics_fakes.h"
#include "filled_window.h"
#include "qt_benchmark_main.h"
#include "room_harness.h"
#include "with_janus.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstring>
#include <ctime>
#include <malloc.h>
#include <vector>

using namespace velmora;
using namespace velmora::media;
using namespace std::chrono_literals;

namespace {

double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1000.0 + double(t.tv_nsec) / 1e6;
}

// Adds up the UI thread's time in the handlers of a sample's events while asked to.
class TimingApp : public QGuiApplication {
public:
    using QGuiApplication::QGuiApplication;
    bool measuring = false;
    double sampleMs = 0;

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (!measuring)
            return QGuiApplication::notify(receiver, event);
        const char *name = receiver->metaObject()->className();
        const bool ours = std::strstr(name, "PromiseWaiter") || std::strstr(name, "QFutureWatcher");
        const double start = ours ? threadCpuMs() : 0;
        const bool result = QGuiApplication::notify(receiver, event);
        if (ours)
            sampleMs += threadCpuMs() - start;
        return result;
    }
};

TimingApp *timing()
{
    return static_cast<TimingApp *>(QCoreApplication::instance());
}

// A window with every member present, as large as its values get.
StatsGathering fullWindow(qint64 n)
{
    const QVariantMap pair{{QStringLiteral("state"), QStringLiteral("succeeded")},
                           {QStringLiteral("nominated"), true},
                           {QStringLiteral("currentRoundTripTime"), 0.123456789},
                           {QStringLiteral("availableOutgoingBitrate"), 2345678.9},
                           {QStringLiteral("availableIncomingBitrate"), 8765432.1}};
    StatsGathering g;
    g.senders = {{test::report(QStringLiteral("pair"), QStringLiteral("candidate-pair"), pair),
                  test::report(QStringLiteral("local"), QStringLiteral("local-candidate"),
                               {{QStringLiteral("candidateType"), QStringLiteral("prflx")},
                                {QStringLiteral("protocol"), QStringLiteral("UDP")}}),
                  test::outbound(QStringLiteral("mic"), QStringLiteral("audio"), 50 * n, 4321 * n),
                  test::outbound(QStringLiteral("screen"), QStringLiteral("video"), 900 * n, 187654 * n,
                                 {{QStringLiteral("framesPerSecond"), 14.987654},
                                  {QStringLiteral("frameWidth"), 1920},
                                  {QStringLiteral("frameHeight"), 1080},
                                  {QStringLiteral("retransmittedPacketsSent"), 3 * n},
                                  {QStringLiteral("qualityLimitationReason"), QStringLiteral("bandwidth")}}),
                  test::remoteInbound(QStringLiteral("mic-far"), 2 * n, 0.2345678)}};
    g.receivers = {
        {test::inbound(QStringLiteral("bob"), QStringLiteral("audio"), 50 * n, n, 4123 * n,
                       {{QStringLiteral("jitter"), 0.0123456789},
                        {QStringLiteral("concealedSamples"), 1234 * n},
                        {QStringLiteral("totalSamplesReceived"), 480000 * n}}),
         test::inbound(QStringLiteral("bob-screen"), QStringLiteral("video"), 800 * n, 7 * n, 165432 * n,
                       {{QStringLiteral("framesDropped"), 3 * n},
                        {QStringLiteral("freezeCount"), 12345},
                        {QStringLiteral("totalFreezesDuration"), 123.456789}})}};
    return g;
}

// A call's usual events, with the largest details they carry.
void recordCallEvents(NetworkCollector &collector, int count)
{
    const QJsonObject degraded{{QStringLiteral("rtt_ms"), 312.345},
                               {QStringLiteral("loss_pct"), 12.3456789},
                               {QStringLiteral("limitation"), QStringLiteral("bandwidth")},
                               {QStringLiteral("available_kbps"), 2346}};
    for (int i = 0; i < count; ++i) {
        switch (i % 5) {
        case 0:
            collector.recordEvent(NetworkEventKind::qualityDegraded, EventSeverity::info, degraded);
            break;
        case 1:
            collector.recordEvent(NetworkEventKind::wsDisconnected, EventSeverity::info,
                                  QJsonObject{{QStringLiteral("state"), QStringLiteral("reconnecting")}});
            break;
        case 2:
            collector.recordEvent(
                NetworkEventKind::deviceError, EventSeverity::info,
                QJsonObject{{QStringLiteral("operation"), QStringLiteral("screen_share")},
                            {QStringLiteral("error"),
                             QStringLiteral("media engine: the window could not be opened for "
                                            "capture (it was closed or is not viewable)")}});
            break;
        case 3:
            collector.recordEvent(NetworkEventKind::counterReset, EventSeverity::info,
                                  QJsonObject{{QStringLiteral("packets_sent_before"), 1234567},
                                              {QStringLiteral("packets_sent_after"), 1234}});
            break;
        default:
            collector.recordEvent(
                NetworkEventKind::iceFailed, EventSeverity::info,
                QJsonObject{{QStringLiteral("reason"), QStringLiteral("reconnectAttemptsExceeded")}});
        }
    }
}

// A collector with both queues full; the source stays with the caller.
std::unique_ptr<NetworkCollector> fullCollector(const std::shared_ptr<test::FakeDiagnosticsApi> &api)
{
    auto collector = std::make_unique<NetworkCollector>(api, Logger(QStringLiteral("velmora.bench")),
                                                        CollectorTimings{10s, 30s, false});
    auto owned = std::make_unique<test::FakeStatsSource>();
    test::FakeStatsSource *source = owned.get();
    // Ids as the server hands them out, as long as they get.
    test::await(collector->start(QStringLiteral("0f6a4b1e-9c3d-4e2f-8a7b-1c2d3e4f5a6b"),
                                 QStringLiteral("windows"), QStringLiteral("0.8.4+1376"), std::move(owned)));
    for (qint64 n = 1; n <= NetworkCollector::maxSamples + 5; ++n) {
        source->reading = fullWindow(n);
        test::await(collector->_collectSample());
    }
    recordCallEvents(*collector, NetworkCollector::maxEvents + 5);
    return collector;
}

// After a call: no timers, and the UI thread spends next to nothing while the
// event loop runs for five seconds with the collector idle.
void BM_IdleCollector(benchmark::State &state)
{
    auto api = std::make_shared<test::FakeDiagnosticsApi>();
    NetworkCollector collector(api, Logger(QStringLiteral("velmora.bench")), CollectorTimings{});
    auto owned = std::make_unique<test::FakeStatsSource>();
    owned->reading = fullWindow(1);
    test::await(collector.start(QStringLiteral("voice"), QStringLiteral("linux"), QStringLiteral("0"),
                                std::move(owned)));
    const int timersInCall = int(collector.findChildren<QTimer *>().size());
    test::await(collector.stop());
    for (auto _ : state) {
        const double cpu = threadCpuMs();
        QElapsedTimer wall;
        wall.start();
        QEventLoop idle; // no polling: only what is due runs
        QTimer::singleShot(5000, &idle, &QEventLoop::quit);
        idle.exec();
        state.counters["idle_ui_cpu_ms_per_s"] = (threadCpuMs() - cpu) / (double(wall.elapsed()) / 1000.0);
    }
    state.counters["timers_in_call"] = timersInCall;
    state.counters["timers_after"] = double(collector.findChildren<QTimer *>().size());
    state.counters["has_timers_after"] = collector.hasTimers() ? 1 : 0;
}
BENCHMARK(BM_IdleCollector)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SampleUiThreadTime10Tracks(benchmark::State &state)
{
    test::JanusFixture fixture;
    if (const QString why = test::JanusFixture::unavailableReason(); !why.isEmpty()) {
        state.SkipWithError(qPrintable(why));
        return;
    }
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        state.SkipWithError("sharing a window needs an X11 display (run inside scripts/with-test-env)");
        return;
    }
    const QString tone = fixture.toneSource(440);
    RoomOptions options = test::testRoomOptions(fixture, tone);
    options.outputDeviceId = test::JanusFixture::silentOutput();
    options.e2eeSharedKey = "ZGlhZ25vc3RpY3MtYmVuY2gtb2YtdGVuLXRyYWNrcy1pbi1vbmUtY2FsbA";
    const QString room = test::await(fixture.createRoom(true));
    std::vector<std::unique_ptr<test::CallParticipant>> people;
    std::vector<std::unique_ptr<test::FilledWindow>> windows;
    for (const char *name : {"alice", "bob", "carol", "dave", "erin", "frank"})
        people.push_back(test::joinCall(fixture, room, QString::fromLatin1(name), options));
    for (int i = 0; i < 2; ++i) {
        windows.push_back(
            std::make_unique<test::FilledWindow>(i == 0 ? QColor(200, 40, 160) : QColor(40, 160, 200)));
        windows.back()->resize(640, 360);
        windows.back()->show();
        ScreenShareCaptureOptions share;
        share.sourceId = QStringLiteral("window:%1").arg(windows.back()->winId());
        share.maxFrameRate = share.maxEncodingFrameRate = 10;
        share.captureSound = true;
        test::await(people[size_t(i)]->room->localParticipant()->setScreenShareEnabled(true, share), 15000);
    }
    test::CallParticipant &alice = *people.front();
    const auto trackCount = [&] {
        int n = int(alice.room->localParticipant()->publications().size());
        for (RemoteParticipant *p : alice.room->remoteParticipants())
            for (RemoteTrackPublication *publication : p->publications())
                n += publication->track() ? 1 : 0;
        return n;
    };
    if (!test::waitFor([&] { return trackCount() == 10; }, 30000)) {
        state.SkipWithError(qPrintable(QStringLiteral("alice has %1 tracks, not 10").arg(trackCount())));
        return;
    }
    test::waitFor([] { return false; }, 2000); // media flows

    auto api = std::make_shared<test::FakeDiagnosticsApi>();
    NetworkCollector collector(api, Logger(QStringLiteral("velmora.bench")),
                               CollectorTimings{10s, 30s, false});
    test::await(collector.start(QStringLiteral("voice"), QStringLiteral("linux bench"), QStringLiteral("0"),
                                alice.room.get()));
    test::await(collector._collectSample()); // after the start reading
    std::vector<double> uiMs, wallMs;
    for (auto _ : state) {
        timing()->sampleMs = 0;
        timing()->measuring = true;
        QElapsedTimer wall;
        wall.start();
        const double start = threadCpuMs();
        auto sample = collector._collectSample(); // runs until its first wait
        timing()->sampleMs += threadCpuMs() - start;
        test::await(std::move(sample), 15000);
        timing()->measuring = false;
        uiMs.push_back(timing()->sampleMs);
        wallMs.push_back(double(wall.nsecsElapsed()) / 1e6);
        state.SetIterationTime(timing()->sampleMs / 1000.0);
    }
    if (collector.queuedSamples() < qsizetype(uiMs.size())) {
        state.SkipWithError("not every reading gave a sample");
        return;
    }
    std::sort(uiMs.begin(), uiMs.end());
    std::sort(wallMs.begin(), wallMs.end());
    state.counters["tracks"] = trackCount();
    state.counters["ui_ms_median"] = uiMs[uiMs.size() / 2];
    state.counters["ui_ms_max"] = uiMs.back();
    state.counters["wall_ms_median"] = wallMs[wallMs.size() / 2];
    test::await(collector.stop());
    for (auto &p : people)
        test::await(p->room->disconnect(), 10000);
}
BENCHMARK(BM_SampleUiThreadTime10Tracks)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

// Both queues full, every entry as large as it gets: the bodies of the one
// run that delivers them (each stays within 64 KiB).
void BM_UploadBodyWithFullQueues(benchmark::State &state)
{
    auto api = std::make_shared<test::FakeDiagnosticsApi>();
    api->failure = test::networkDown(); // keep everything queued while it fills
    auto collector = fullCollector(api);
    api->failure = nullptr;
    for (auto _ : state)
        test::await(collector->_flush());
    qsizetype largest = 0, all = 0, samples = 0, events = 0;
    for (const auto &upload : api->delivered) {
        largest = std::max(largest, upload.bodySize);
        all += upload.bodySize;
        samples += upload.samples.size();
        events += upload.events.size();
    }
    state.counters["uploads"] = double(api->delivered.size());
    state.counters["samples"] = double(samples);
    state.counters["events"] = double(events);
    state.counters["largest_body_kib"] = double(largest) / 1024.0;
    state.counters["all_bodies_kib"] = double(all) / 1024.0;
}
BENCHMARK(BM_UploadBodyWithFullQueues)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_CollectorMemoryWithFullQueues(benchmark::State &state)
{
    std::vector<double> bytes;
    for (auto _ : state) {
        auto api = std::make_shared<test::FakeDiagnosticsApi>();
        api->failure = test::networkDown();
        malloc_trim(0);
        const size_t before = mallinfo2().uordblks;
        auto collector = fullCollector(api);
        const size_t after = mallinfo2().uordblks;
        bytes.push_back(double(after) - double(before));
        test::await(collector->stop());
    }
    std::sort(bytes.begin(), bytes.end());
    state.counters["heap_kib_median"] = bytes[bytes.size() / 2] / 1024.0;
}
BENCHMARK(BM_CollectorMemoryWithFullQueues)->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    velmora::bench::runBesideJanus(argc, argv, VELMORA_WITH_JANUS);
    TimingApp app(argc, argv);
    return velmora::bench::runBenchmarks(argc, argv);
}
