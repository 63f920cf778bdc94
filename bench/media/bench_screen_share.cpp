// Figures of screen sharing on this desktop and through a real Janus:
//  - listing the screens and 20 windows with their thumbnails (320×180): the
//    time until the list is there, and the longest stall of the UI thread
//    meanwhile (a timer ticks every 5 ms; the listing runs on other threads);
//  - share pressed until the first decoded frame at a viewer, on loopback,
//    encrypted: alice shares a window, bob is in the call; each run stops the
//    share and starts a new one in the same call. The median is the figure;
//  - the processor time of sharing a changing 1920×1080 window with VP8 at
//    15 fps and at 5 fps (the text mode), and of receiving and decoding it:
//    the process's time over 10 seconds, less what it spent before (the
//    call's audio, the window's own painting), in per cent of one core; the
//    viewer's decoding alone, then with the app's video item drawing it.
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
#include "features/voice/video_view.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPainter>
#include <QQuickWindow>
#include <QRasterWindow>
#include <QTest>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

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

// A window whose content changes like a document being scrolled: bands of
// "text" move up a few pixels on every frame.
class ScrollingWindow : public QRasterWindow {
public:
    ScrollingWindow()
    {
        m_timer.setInterval(1000 / 30);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
            m_offset = (m_offset + 3) % 48;
            update();
        });
        m_timer.start();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(QRect(QPoint(), size()), Qt::white);
        for (int y = -m_offset; y < height(); y += 24) {
            const int line = (y + m_offset) / 24;
            for (int x = 40; x < width() - 200; x += 90 + (line * 13 + x) % 70)
                painter.fillRect(x, y + 6, 60 + (x * 7 + line * 31) % 40, 12,
                                 QColor(40, 40, 60 + line % 100));
        }
    }

private:
    QTimer m_timer;
    int m_offset = 0;
};

// The share of one core the process used over `ms` of running the event loop.
double cpuPercentOver(int ms)
{
    const auto cpuSeconds = [] {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
               + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    };
    const double before = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QTest::qWait(ms);
    return (cpuSeconds() - before) / (double(wall.nsecsElapsed()) / 1e9) * 100.0;
}

void BM_ShareCpu(benchmark::State &state)
{
    test::JanusFixture fixture;
    if (const QString why = test::JanusFixture::unavailableReason(); !why.isEmpty()) {
        state.SkipWithError(qPrintable(why));
        return;
    }
    const int fps = int(state.range(0));
    RoomOptions options = test::testRoomOptions(fixture, fixture.toneSource(440));
    options.e2eeSharedKey = "YmVuY2gtc2NyZWVuLXNoYXJlLWtleS1mb3ItcHJvY2Vzc29yLXRpbWU";
    options.outputDeviceId = fixture.silentOutput();
    const QString room = test::await(fixture.createRoom(true));
    ScrollingWindow window;
    window.setTitle(QStringLiteral("Shared document"));
    window.setGeometry(0, 0, 1920, 1080);
    window.show();
    (void)QTest::qWaitForWindowExposed(&window);
    auto alice = test::joinCall(fixture, room, QStringLiteral("alice"), options);
    ScreenShareCaptureOptions share;
    share.sourceId = QStringLiteral("window:%1").arg(window.winId());
    share.maxWidth = 1920;
    share.maxHeight = 1080;
    share.maxFrameRate = share.maxEncodingFrameRate = fps;
    for (auto _ : state) {
        QTest::qWait(2000);
        const double before = cpuPercentOver(10000);
        test::await(alice->room->localParticipant()->setScreenShareEnabled(true, share), 15000);
        QTest::qWait(3000);
        const double sharing = cpuPercentOver(10000);
        // A viewer joins in the same process: what it adds is the receiving side.
        QElapsedTimer lateJoin;
        lateJoin.start();
        auto bob = test::joinCall(fixture, room, QStringLiteral("bob"), options, false);
        const double joinedMs = double(lateJoin.nsecsElapsed()) / 1e6;
        if (!test::waitFor(
                [&] {
                    RemoteTrack *screen = bob->track(QStringLiteral("alice"), TrackSource::screenShare);
                    return screen && !screen->lastFrame().isNull();
                },
                15000)) {
            state.SkipWithError("bob never saw the share");
            return;
        }
        // A late joiner sees the share from the first key frame it receives.
        state.counters["late_joiner_joined_ms"] = joinedMs;
        state.counters["late_joiner_first_frame_ms"] = double(lateJoin.nsecsElapsed()) / 1e6;
        RemoteTrack *screen = bob->track(QStringLiteral("alice"), TrackSource::screenShare);
        QTest::qWait(3000);
        const double decoded = cpuPercentOver(10000);
        // And drawn: the app's video item in a window of the software renderer, as the panel fits it.
        QQuickWindow viewer;
        viewer.resize(1280, 720);
        auto *view = new VideoView(viewer.contentItem());
        view->setSize(QSizeF(1280, 720));
        view->setTrack(screen);
        viewer.show();
        (void)QTest::qWaitForWindowExposed(&viewer);
        int drawn = 0;
        QObject::connect(&viewer, &QQuickWindow::frameSwapped, &viewer, [&] { ++drawn; });
        QTest::qWait(3000);
        drawn = 0;
        const double watched = cpuPercentOver(10000);
        state.counters["viewer_frames_drawn_per_s"] = double(drawn) / 10.0;
        state.counters["viewer_decode_pct_of_a_core"] = decoded - sharing;
        state.counters["sender_pct_of_a_core"] = sharing - before;
        state.counters["viewer_pct_of_a_core"] = watched - sharing;
        state.counters["received_width"] = screen->lastFrame().width();
        state.counters["received_height"] = screen->lastFrame().height();
        test::await(alice->room->localParticipant()->setScreenShareEnabled(false), 15000);
    }
    state.SetLabel(
        QStringLiteral("changing 1920x1080 window, VP8 at %1 fps, encrypted; viewer decodes and draws "
                       "at 1280x720 with the software renderer")
            .arg(fps)
            .toStdString());
}
BENCHMARK(BM_ShareCpu)->Arg(15)->Arg(5)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    velmora::bench::runBesideJanus(argc, argv, VELMORA_WITH_JANUS);
    // The renderer the app picks on machines without a GPU, for the viewer's window.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    return velmora::bench::runBenchmarks(argc, argv);
}
