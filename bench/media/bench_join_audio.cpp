// Figures of calls through a real Janus.
//
// From joining a room to the first decoded audio of someone already speaking
// in it, on loopback through a real Janus: alice publishes a tone; each run a
// new listener calls connect() and the clock stops when the first buffer
// leaves its Opus decoder. Ten runs; the median is the figure.
//
// Outside Janus's private network namespace the binary runs itself through
// tests/media/with-janus (which needs the sound server of scripts/with-test-env).

#include "await_task.h"
#include "guarded_main.h"
#include "qt_benchmark_main.h"
#include "room_harness.h"
#include "with_janus.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QSocketNotifier>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

using namespace velmora;
using namespace velmora::media;

namespace {

using Clock = std::chrono::steady_clock;

struct FirstDecoded {
    std::atomic<Clock::rep> at{0};
};

// Stops the clock at the first buffer out of any Opus decoder added to `pipeline`.
gulong watchFirstDecoded(GstElement *pipeline, FirstDecoded *first)
{
    return g_signal_connect(pipeline, "deep-element-added",
                            G_CALLBACK(+[](GstBin *, GstBin *, GstElement *element, gpointer data) {
                                GstElementFactory *factory = gst_element_get_factory(element);
                                if (!factory || g_strcmp0(GST_OBJECT_NAME(factory), "opusdec") != 0)
                                    return;
                                GstPad *src = gst_element_get_static_pad(element, "src");
                                gst_pad_add_probe(
                                    src, GST_PAD_PROBE_TYPE_BUFFER,
                                    [](GstPad *, GstPadProbeInfo *, gpointer first) -> GstPadProbeReturn {
                                        Clock::rep expected = 0;
                                        static_cast<FirstDecoded *>(first)->at.compare_exchange_strong(
                                            expected, Clock::now().time_since_epoch().count());
                                        return GST_PAD_PROBE_REMOVE;
                                    },
                                    data, nullptr);
                                gst_object_unref(src);
                            }),
                            first);
}

void BM_JoinToFirstDecodedAudio(benchmark::State &state)
{
    test::JanusFixture fixture;
    if (const QString why = test::JanusFixture::unavailableReason(); !why.isEmpty()) {
        state.SkipWithError(qPrintable(why));
        return;
    }
    const QString tone = fixture.toneSource(440);
    RoomOptions options = test::testRoomOptions(fixture, tone);
    options.e2eeSharedKey = "YmVuY2gtY2FsbC1rZXktZm9yLWpvaW4tdG8tZmlyc3QtYXVkaW8";
    const QString room = test::await(fixture.createRoom(true));
    auto alice = test::joinCall(fixture, room, QStringLiteral("alice"), options);
    // Let the speaker's stream settle, as in a call someone is already talking in.
    test::waitFor([] { return false; }, 1000);

    std::vector<double> samples;
    int run = 0;
    for (auto _ : state) {
        JanusRoom listener(options, Logger(QStringLiteral("velmora.bench")));
        FirstDecoded first;
        const Clock::time_point start = Clock::now();
        auto joining =
            listener.connect(fixture.roomUrl(room, QStringLiteral("listener%1").arg(++run)), fixture.token());
        // connect() has created the room's pipeline before its first wait.
        const gulong handler =
            listener.engine() ? watchFirstDecoded(listener.engine()->pipeline(), &first) : 0;
        test::await(std::move(joining), 15000);
        const bool heard = test::waitFor([&] { return first.at.load() != 0; }, 10000);
        if (listener.engine() && handler)
            g_signal_handler_disconnect(listener.engine()->pipeline(), handler);
        if (!heard) {
            state.SkipWithError("no audio was decoded");
            break;
        }
        const double ms = std::chrono::duration<double, std::milli>(
                              Clock::time_point(Clock::duration(first.at.load())) - start)
                              .count();
        samples.push_back(ms);
        state.SetIterationTime(ms / 1000.0);
        test::await(listener.disconnect(), 10000);
    }
    if (!samples.empty()) {
        std::sort(samples.begin(), samples.end());
        state.counters["median_ms"] = samples[samples.size() / 2];
        state.counters["min_ms"] = samples.front();
        state.counters["max_ms"] = samples.back();
    }
}
BENCHMARK(BM_JoinToFirstDecodedAudio)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

// CPU of a call: one publisher (a tone) and three listeners, encrypted, each
// client in a process of its own as on users' machines (this binary run with
// --call-member). Every client measures its own CPU over the same ten seconds
// once all four are in the call and every listener hears the speaker.
// Reported as a share of one core: the speaker's client, the listeners'
// (median and highest) and the sum of all four. Janus is not counted.
const QByteArray callKey = "YmVuY2gtY2FsbC1rZXktZm9yLWNwdS1vZi1hLWNhbGw";
constexpr int measureMs = 10000;

double processCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Arguments: identity, room, microphone device, "publish" or "listen", speaker identity.
int runCallMember(const QStringList &args)
{
    const QString identity = args.value(0);
    const QString room = args.value(1);
    const bool publish = args.value(3) == QLatin1String("publish");
    const QString speaker = args.value(4);
    test::JanusFixture fixture;
    RoomOptions options = test::testRoomOptions(fixture, args.value(2));
    options.e2eeSharedKey = callKey;
    // Voice processing as users have it by default.
    options.audioCapture.echoCancellation = options.audioCapture.noiseSuppression =
        options.audioCapture.autoGainControl = true;
    auto me = test::joinCall(fixture, room, identity, options, publish);
    if (!publish
        && !test::waitFor([&] { return me->track(speaker, TrackSource::microphone) != nullptr; }, 15000)) {
        std::printf("failed: %s never heard the speaker\n", qPrintable(identity));
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    // The parent says "go" once everyone is ready, so all windows line up.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    bool go = false;
    QObject::connect(&input, &QSocketNotifier::activated, &input, [&] {
        char c = 0;
        go = ::read(STDIN_FILENO, &c, 1) <= 0 || c == 'g';
    });
    if (!test::waitFor([&] { return go; }, 60000))
        return 1;
    const double cpuStart = processCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    test::waitFor([] { return false; }, measureMs);
    std::printf("cpu %.3f\n", 100.0 * (processCpuSeconds() - cpuStart) / (double(wall.elapsed()) / 1000.0));
    std::fflush(stdout);
    test::await(me->room->disconnect(), 10000);
    return 0;
}

// Starts one member and waits for its "ready"; null when it fails.
std::unique_ptr<QProcess> startMember(const QStringList &args)
{
    auto process = std::make_unique<QProcess>();
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(QCoreApplication::applicationFilePath(),
                   QStringList{QStringLiteral("--call-member")} + args);
    const bool ready = test::waitFor(
        [&] { return process->canReadLine() || process->state() == QProcess::NotRunning; }, 30000);
    if (!ready || process->readLine().trimmed() != "ready") {
        process->kill();
        process->waitForFinished(5000);
        return nullptr;
    }
    return process;
}

void BM_CallCpu(benchmark::State &state)
{
    test::JanusFixture fixture;
    if (const QString why = test::JanusFixture::unavailableReason(); !why.isEmpty()) {
        state.SkipWithError(qPrintable(why));
        return;
    }
    const QString tone = fixture.toneSource(440);
    const QString room = test::await(fixture.createRoom(true));
    const QString speaker = QStringLiteral("speaker");
    std::vector<std::unique_ptr<QProcess>> members;
    members.push_back(startMember({speaker, room, tone, QStringLiteral("publish"), speaker}));
    for (int i = 0; i < 3 && members.back(); ++i)
        members.push_back(
            startMember({QStringLiteral("listener%1").arg(i), room, QStringLiteral("velmora_null_input"),
                         QStringLiteral("listen"), speaker}));
    if (!members.back()) {
        state.SkipWithError("a member could not join the call");
        return;
    }
    test::waitFor([] { return false; }, 2000); // the call settles
    std::vector<double> shares;
    for (auto _ : state) {
        for (auto &member : members)
            member->write("g");
        for (auto &member : members) {
            test::waitFor([&] { return member->canReadLine() || member->state() == QProcess::NotRunning; },
                          measureMs + 20000);
            const QByteArray line = member->readLine().trimmed();
            bool ok = false;
            const double share = line.startsWith("cpu ") ? line.mid(4).toDouble(&ok) : 0.0;
            if (!ok) {
                state.SkipWithError("a member did not report its CPU");
                return;
            }
            shares.push_back(share);
        }
        state.SetIterationTime(measureMs / 1000.0);
    }
    for (auto &member : members)
        member->waitForFinished(15000);
    std::vector<double> listeners(shares.begin() + 1, shares.end());
    std::sort(listeners.begin(), listeners.end());
    state.counters["cpu_pct_speaker"] = shares.front();
    state.counters["cpu_pct_listener_median"] = listeners[listeners.size() / 2];
    state.counters["cpu_pct_listener_max"] = listeners.back();
    double all = 0;
    for (double share : shares)
        all += share;
    state.counters["cpu_pct_all_four"] = all;
}
BENCHMARK(BM_CallCpu)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

namespace {

int benchMain(int argc, char **argv)
{
    velmora::bench::runBesideJanus(argc, argv, VELMORA_WITH_JANUS);
    if (argc > 1 && std::strcmp(argv[1], "--call-member") == 0) {
        QCoreApplication app(argc, argv);
        return runCallMember(app.arguments().mid(2));
    }
    return velmora::bench::runQtBenchmarks(argc, argv, nullptr);
}

} // namespace

int main(int argc, char **argv)
{
    return velmora::bench::guardedMain("bench_join_audio", [&] { return benchMain(argc, argv); });
}
