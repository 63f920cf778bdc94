// Figures of screen sharing on this desktop and through a real Janus:
//  - listing the screens and 20 windows with their thumbnails (320×180): the
//    time until the list is there, and the longest stall of the UI thread
//    meanwhile (a timer ticks every 5 ms; the listing runs on other threads);
//  - share pressed until the first decoded frame at a viewer, on loopback,
//    encrypted: alice shares a window, bob is in the call; each run stops the
//    share and starts a new one in the same call. The median is the figure.
//
// Outside Janus's private network namespace the binary runs itself through
// tests/media/with-janus (which needs the display and sound server of
// scripts/with-test-env).

#include "await_task.h"
#include "filled_window.h"
#include "qt_benchmark_main.h"
#include "room_harness.h"
#include "with_janus.h"

#include "data/platform/x11_capture_sources.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTest>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

using namespace velmora;
using namespace velmora::media;

namespace {

void BM_ListScreensAndWindows(benchmark::State &state)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        state.SkipWithError("needs an X11 display (run inside scripts/with-test-env)");
        return;
    }
    std::vector<std::unique_ptr<test::FilledWindow>> windows;
    for (int i = 0; i < int(state.range(0)); ++i) {
        auto window = std::make_unique<test::FilledWindow>(QColor::fromHsv((i * 37) % 360, 200, 220));
        window->setTitle(QStringLiteral("Window %1").arg(i + 1));
        window->setGeometry(40 * i, 30 * i, 640, 400);
        window->show();
        windows.push_back(std::move(window));
    }
    for (auto &window : windows)
        (void)QTest::qWaitForWindowExposed(window.get());
    platform::X11CaptureSourceEnumerator enumerator;
    qint64 longestStallMs = 0;
    qsizetype listed = 0;
    int ticks = 0;
    for (auto _ : state) {
        QElapsedTimer sinceTick;
        sinceTick.start();
        QTimer ticker;
        ticker.setInterval(5);
        QObject::connect(&ticker, &QTimer::timeout, &ticker, [&] {
            ++ticks;
            longestStallMs = std::max(longestStallMs, sinceTick.restart());
        });
        ticker.start();
        QElapsedTimer took;
        took.start();
        const QList<platform::CaptureSource> sources = test::await(
            enumerator.listSources({platform::CaptureSourceType::screen, platform::CaptureSourceType::window},
                                   QSize(320, 180)),
            20000);
        state.SetIterationTime(double(took.nsecsElapsed()) / 1e9);
        listed = sources.size();
    }
    state.counters["sources"] = double(listed);
    state.counters["longest_ui_stall_ms"] = double(longestStallMs);
    state.counters["ui_ticks"] = ticks;
}
BENCHMARK(BM_ListScreensAndWindows)->Arg(20)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ShareToFirstFrame(benchmark::State &state)
{
    test::JanusFixture fixture;
    if (const QString why = test::JanusFixture::unavailableReason(); !why.isEmpty()) {
        state.SkipWithError(qPrintable(why));
        return;
    }
    RoomOptions options = test::testRoomOptions(fixture, fixture.toneSource(440));
    options.e2eeSharedKey = "YmVuY2gtc2NyZWVuLXNoYXJlLWtleS1mb3ItZmlyc3QtZnJhbWU";
    options.outputDeviceId = fixture.silentOutput();
    const QString room = test::await(fixture.createRoom(true));
    auto alice = test::joinCall(fixture, room, QStringLiteral("alice"), options);
    auto bob = test::joinCall(fixture, room, QStringLiteral("bob"), options, false);
    if (!test::waitFor([&] { return bob->track(QStringLiteral("alice"), TrackSource::microphone); }, 15000)) {
        state.SkipWithError("bob never heard alice");
        return;
    }
    test::FilledWindow window(QColor(30, 120, 200));
    window.setTitle(QStringLiteral("Shared board"));
    window.resize(1280, 720);
    window.show();
    (void)QTest::qWaitForWindowExposed(&window);
    ScreenShareCaptureOptions share;
    share.sourceId = QStringLiteral("window:%1").arg(window.winId());
    share.maxWidth = 1920;
    share.maxHeight = 1080;
    share.maxFrameRate = share.maxEncodingFrameRate = 15;
    std::vector<double> firstFrameMs;
    std::vector<double> publishedMs;
    for (auto _ : state) {
        QElapsedTimer took;
        took.start();
        test::await(alice->room->localParticipant()->setScreenShareEnabled(true, share), 15000);
        publishedMs.push_back(double(took.nsecsElapsed()) / 1e6);
        const bool seen = test::waitFor(
            [&] {
                RemoteTrack *screen = bob->track(QStringLiteral("alice"), TrackSource::screenShare);
                return screen && !screen->lastFrame().isNull();
            },
            10000);
        state.SetIterationTime(double(took.nsecsElapsed()) / 1e9);
        firstFrameMs.push_back(double(took.nsecsElapsed()) / 1e6);
        if (!seen) {
            state.SkipWithError("bob never saw the share");
            return;
        }
        test::await(alice->room->localParticipant()->setScreenShareEnabled(false), 15000);
        test::waitFor([&] { return !bob->publication(QStringLiteral("alice"), TrackSource::screenShare); },
                      10000);
    }
    std::sort(firstFrameMs.begin(), firstFrameMs.end());
    std::sort(publishedMs.begin(), publishedMs.end());
    state.counters["first_frame_median_ms"] = firstFrameMs[firstFrameMs.size() / 2];
    state.counters["first_frame_max_ms"] = firstFrameMs.back();
    state.counters["published_median_ms"] = publishedMs[publishedMs.size() / 2];
    state.SetLabel("1280x720 window, VP8, encrypted, share again in the same call");
}
BENCHMARK(BM_ShareToFirstFrame)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    velmora::bench::runBesideJanus(argc, argv, VELMORA_WITH_JANUS);
    QGuiApplication app(argc, argv);
    return velmora::bench::runBenchmarks(argc, argv);
}
