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
#include "qt_benchmark_main.h"
#include "room_harness.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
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
    return g_signal_connect(
        pipeline, "deep-element-added", G_CALLBACK(+[](GstBin *, GstBin *, GstElement *element, gpointer data) {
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
        auto joining = listener.connect(fixture.roomUrl(room, QStringLiteral("listener%1").arg(++run)), fixture.token());
        // connect() has created the room's pipeline before its first wait.
        const gulong handler = listener.engine() ? watchFirstDecoded(listener.engine()->pipeline(), &first) : 0;
        test::await(std::move(joining), 15000);
        const bool heard = test::waitFor([&] { return first.at.load() != 0; }, 10000);
        if (listener.engine() && handler)
            g_signal_handler_disconnect(listener.engine()->pipeline(), handler);
        if (!heard) {
            state.SkipWithError("no audio was decoded");
            break;
        }
        const double ms = std::chrono::duration<double, std::milli>(Clock::time_point(Clock::duration(first.at.load()))
                                                                    - start)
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

// CPU of a call: one publisher (a tone) and three listeners, all in this
// process, encrypted, measured over ten seconds once everyone hears the tone.
// Reported as a share of one core for the whole process and per client.
void BM_CallCpu(benchmark::State &state)
{
    test::JanusFixture fixture;
    if (const QString why = test::JanusFixture::unavailableReason(); !why.isEmpty()) {
        state.SkipWithError(qPrintable(why));
        return;
    }
    RoomOptions options = test::testRoomOptions(fixture, fixture.toneSource(440));
    options.e2eeSharedKey = "YmVuY2gtY2FsbC1rZXktZm9yLWNwdS1vZi1hLWNhbGw";
    const QString room = test::await(fixture.createRoom(true));
    auto speaker = test::joinCall(fixture, room, QStringLiteral("speaker"), options);
    std::vector<std::unique_ptr<test::CallParticipant>> listeners;
    for (int i = 0; i < 3; ++i)
        listeners.push_back(test::joinCall(fixture, room, QStringLiteral("listener%1").arg(i), options, false));
    const bool allHear = test::waitFor(
        [&] {
            return std::all_of(listeners.begin(), listeners.end(), [](const auto &l) {
                return l->track(QStringLiteral("speaker"), TrackSource::microphone) != nullptr;
            });
        },
        15000);
    if (!allHear) {
        state.SkipWithError("the listeners did not receive the speaker");
        return;
    }
    test::waitFor([] { return false; }, 2000);
    double share = 0;
    for (auto _ : state) {
        const auto cpuNow = [] {
            timespec t{};
            clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
            return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
        };
        const double cpuStart = cpuNow();
        QElapsedTimer wall;
        wall.start();
        test::waitFor([] { return false; }, 10000);
        share = (cpuNow() - cpuStart) / (double(wall.elapsed()) / 1000.0);
        state.SetIterationTime(double(wall.elapsed()) / 1000.0);
    }
    state.counters["cpu_pct_process"] = share * 100.0;
    state.counters["cpu_pct_per_client"] = share * 100.0 / 4.0;
}
BENCHMARK(BM_CallCpu)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("VELMORA_JANUS_TOKEN_SECRET")) {
        std::vector<char *> args{const_cast<char *>(VELMORA_WITH_JANUS)};
        for (int i = 0; i < argc; ++i)
            args.push_back(argv[i]);
        args.push_back(nullptr);
        execv(VELMORA_WITH_JANUS, args.data());
        return 127;
    }
    return velmora::bench::runQtBenchmarks(argc, argv, nullptr);
}
