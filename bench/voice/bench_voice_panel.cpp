// Figures of the voice panel in the app's window, through the dev server and
// Janus (run inside scripts/with-test-env, as scripts/bench does):
//  - a roster event redraws a grid of 10 cards: from the moment the event
//    changes the panel's cards to the frame that shows it, and that frame's
//    own time (update request to swap). Each round another seated person
//    mutes or unmutes through the server;
//  - the speaking ring after speech starts: a tone begins in a caller's
//    microphone; the clock stops when the caller's card says "speaking" and
//    when its ring is drawn fully in.
// Medians of several runs; printed, never asserted.

#include "await_task.h"
#include "guarded_main.h"
#include "mouth.h"
#include "run_figures.h"
#include "ui_support.h"
#include "voice_window.h"
#include "window_bench.h"

#include "data/media/room/gst_support.h"
#include "features/voice/voice_panel.h"
#include "providers/list_providers.h"
#include "startup/main.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQuickItem>
#include <QTest>

#include <algorithm>
#include <cstdio>

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

constexpr int kRuns = 15;

// Times the frames of a window: when each frame began (its update request)
// and when it was swapped, on the steady clock of `clock`.
class FrameWatch : public QObject {
public:
    FrameWatch(QQuickWindow *window, const QElapsedTimer &clock) : m_window(window), m_clock(clock)
    {
        window->installEventFilter(this);
        connect(
            window, &QQuickWindow::frameSwapped, this,
            [this] {
                if (m_began >= 0)
                    m_frames.append({m_began, nsNow()});
                m_began = -1;
            },
            Qt::DirectConnection);
    }
    struct Frame {
        qint64 beganNs;
        qint64 swappedNs;
    };
    // The first frame that began at or after `ns`.
    [[nodiscard]] std::optional<Frame> firstFrameFrom(qint64 ns) const
    {
        for (const Frame &f : m_frames)
            if (f.beganNs >= ns)
                return f;
        return std::nullopt;
    }
    [[nodiscard]] qint64 nsNow() const { return m_clock.nsecsElapsed(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_window && event->type() == QEvent::UpdateRequest && m_began < 0)
            m_began = nsNow();
        return false;
    }

private:
    QQuickWindow *m_window;
    const QElapsedTimer &m_clock;
    qint64 m_began = -1;
    QList<Frame> m_frames;
};

} // namespace

namespace {

int benchMain(int argc, char **argv)
{
    bench::prepareWindowBench(VELMORA_BENCH_BUILD_DIR);
    QGuiApplication application(argc, argv);
    if (const QString why = VoiceFixture::unavailableReason(); !why.isEmpty()) {
        std::printf("bench_voice_panel: skipped: %s\n", qPrintable(why));
        return 0;
    }
    media::ensureGstreamer();
    VoiceFixture fixture;
    if (!fixture.start()) {
        std::printf("bench_voice_panel: the dev server did not start: %s\n",
                    qPrintable(fixture.errorString()));
        return 1;
    }
    const QString channel = fixture.channel();
    const std::unique_ptr<MountedApp> mounted = mountVoiceWindow(fixture);
    MountedApp &app = *mounted;
    app.view().resize(1280, 800);
    // The user's own microphone hears nothing, so that only the caller speaks.
    if (!signInWithMicrophone(app, fixture, u"velmora_null_input"_s)) {
        std::printf("bench_voice_panel: the window did not sign in\n");
        return 1;
    }
    if (const QString joined = joinVoiceFromWindow(app, fixture); !joined.isEmpty()) {
        std::printf("bench_voice_panel: could not join: %s\n", qPrintable(joined));
        return 1;
    }
    QQuickItem *panel = app.find(u"voicePanel"_s);
    auto *state = panel ? panel->findChild<VoicePanelState *>() : nullptr;
    if (!state) {
        std::printf("bench_voice_panel: no voice panel state\n");
        return 1;
    }

    // A caller whose microphone is a mouth that speaks on demand.
    const QString mouthSink = fixture.janus().nullSink(u"velmora_bench_mouth"_s);
    bench::Mouth mouth(mouthSink);
    const DevServerFixture::Account carol = fixture.account(u"carol"_s);
    std::unique_ptr<VoiceClient> caller = fixture.client(carol, mouthSink + u".monitor"_s);
    // A monitor is not offered as a microphone: the caller takes the default input, which is the mouth.
    caller->settings.inputDeviceId.reset();
    fixture.janus().makeDefaultInput(mouthSink + u".monitor"_s);
    await(caller->service->join(channel, u"Lounge"_s, u"bench"_s), 30000);
    // Eight more people seated by the server (their media never comes): ten cards.
    QList<DevServerFixture::Account> seated;
    for (int i = 1; i <= 8; ++i) {
        const DevServerFixture::Account who = fixture.account(u"seated%1"_s.arg(i));
        const auto reply =
            fixture.server().call("POST", u"/channels/%1/voice/token"_s.arg(channel), {}, who.accessToken);
        if (reply.status != 200) {
            std::printf("bench_voice_panel: could not seat %s (%d)\n", qPrintable(who.username),
                        reply.status);
            return 1;
        }
        seated.append(who);
    }
    if (!QTest::qWaitFor([&] { return state->cards()->rowCount() == 10; }, 15000)) {
        std::printf("bench_voice_panel: %d cards, not 10\n", state->cards()->rowCount());
        return 1;
    }
    QTest::qWait(1000);
    qInfo("screenshot: %s", qPrintable(app.screenshot(u"bench-voice-ten-cards"_s)));

    QElapsedTimer clock;
    clock.start();
    FrameWatch frames(&app.view(), clock);
    qint64 changedNs = -1;
    const auto changed = [&] {
        if (changedNs < 0)
            changedNs = frames.nsNow();
    };
    QObject::connect(state->cards(), &QAbstractItemModel::dataChanged, state, changed);
    QObject::connect(state->cards(), &QAbstractItemModel::modelReset, state, changed);
    QObject::connect(state->cards(), &QAbstractItemModel::rowsInserted, state, changed);
    QObject::connect(state->cards(), &QAbstractItemModel::rowsMoved, state, changed);

    // A roster event redraws the grid.
    QList<double> eventToShown;
    QList<double> frameTimes;
    for (int run = 0; run < kRuns + 2; ++run) {
        const DevServerFixture::Account &who = seated[run % seated.size()];
        QQuickItem *card = app.find(u"participantCard_"_s + who.userId);
        const bool mute = !(card && card->property("muted").toBool());
        QTest::qWait(300);
        changedNs = -1;
        const auto reply = fixture.server().call("POST", u"/channels/%1/voice/state"_s.arg(channel),
                                                 {{"muted", mute}, {"deafened", false}}, who.accessToken);
        if (reply.status != 204
            || !QTest::qWaitFor([&] { return card && card->property("muted").toBool() == mute; }, 5000))
            continue;
        QTest::qWait(100);
        const std::optional<FrameWatch::Frame> shown =
            changedNs >= 0 ? frames.firstFrameFrom(changedNs) : std::nullopt;
        if (!shown || run < 2) // two rounds to warm up
            continue;
        eventToShown.append(double(shown->swappedNs - changedNs) / 1e6);
        frameTimes.append(double(shown->swappedNs - shown->beganNs) / 1e6);
    }
    bench::printRuns("roster event -> 10-card grid shown", eventToShown, 52, 2);
    bench::printRuns("that frame (update request -> swap)", frameTimes, 52, 2);

    // The speaking ring after speech starts.
    QQuickItem *card = app.find(u"participantCard_"_s + carol.userId);
    QQuickItem *ring = card ? card->findChild<QQuickItem *>(u"speakingRing"_s) : nullptr;
    QList<double> toSpeaking;
    QList<double> toRing;
    for (int run = 0; ring && run < kRuns; ++run) {
        mouth.speak(false);
        if (!QTest::qWaitFor([&] { return !card->property("speaking").toBool() && ring->opacity() < 0.01; },
                             5000))
            continue;
        QTest::qWait(700);
        QElapsedTimer since;
        since.start();
        mouth.speak(true);
        double speaking = -1;
        double drawn = -1;
        while (since.elapsed() < 3000 && drawn < 0) {
            QTest::qWait(1);
            if (speaking < 0 && card->property("speaking").toBool())
                speaking = double(since.nsecsElapsed()) / 1e6;
            if (ring->opacity() >= 0.99)
                drawn = double(since.nsecsElapsed()) / 1e6;
        }
        if (speaking >= 0 && drawn >= 0) {
            toSpeaking.append(speaking);
            toRing.append(drawn);
        }
    }
    mouth.speak(false);
    bench::printRuns("speech starts -> card says speaking", toSpeaking, 52, 2);
    bench::printRuns("speech starts -> ring drawn in", toRing, 52, 2);

    for (const DevServerFixture::Account &who : seated)
        (void)fixture.server().call("POST", u"/channels/%1/voice/leave"_s.arg(channel), {}, who.accessToken);
    await(caller->service->leave(), 30000);
    await(app.container().read(voiceServiceProvider)->leave(), 30000);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    return velmora::bench::guardedMain("bench_voice_panel", [&] { return benchMain(argc, argv); });
}
