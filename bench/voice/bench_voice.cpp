// Figures of the voice service through the dev server and Janus (run inside
// scripts/with-test-env, as scripts/bench does): join pressed until
// connected, until the first audio of someone already talking, mouth to ear,
// the microphone falling silent after leave, and the microphone test running.
// Medians of several runs; printed, never asserted.

#include "await_task.h"
#include "guarded_main.h"
#include "mouth.h"
#include "run_figures.h"
#include "voice_fixture.h"

#include "core/task.h"
#include "data/media/microphone_test.h"
#include "data/media/room/gst_support.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTest>

#include <algorithm>
#include <cstdio>

using namespace velmora;
using namespace Qt::StringLiterals;
using velmora::test::await;

namespace {

constexpr int kRuns = 7;

bool join(test::VoiceClient &c, const QString &channel)
{
    try {
        await(c.service->join(channel, u"Lounge"_s, u"bench"_s), 30000);
    } catch (...) {
        return false;
    }
    return c.connected();
}

// The level of what an output plays, every 5 ms.
struct Ear {
    GstElement *pipeline = nullptr;
    explicit Ear(const QString &sink)
    {
        pipeline =
            gst_parse_launch(qPrintable(u"pulsesrc device=%1.monitor buffer-time=20000 latency-time=5000 ! "
                                        u"audio/x-raw,rate=48000,channels=1 ! level interval=5000000 "
                                        u"post-messages=true ! fakesink sync=false"_s.arg(sink)),
                             nullptr);
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
    }
    ~Ear()
    {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
    }
    // Waits until the output is louder than `db`; the time it took, or -1.
    double waitLouderThan(double db, const QElapsedTimer &since, int timeoutMs)
    {
        GstBus *bus = gst_element_get_bus(pipeline);
        double at = -1;
        while (since.elapsed() < timeoutMs && at < 0) {
            QCoreApplication::processEvents();
            GstMessage *m = gst_bus_timed_pop_filtered(bus, 2 * GST_MSECOND, GST_MESSAGE_ELEMENT);
            if (!m)
                continue;
            const GstStructure *s = gst_message_get_structure(m);
            if (gst_structure_has_name(s, "level")) {
                const GValue *rms = gst_structure_get_value(s, "rms");
                const GValueArray *array = static_cast<const GValueArray *>(g_value_get_boxed(rms));
                if (array && array->n_values > 0 && g_value_get_double(array->values) > db)
                    at = double(since.nsecsElapsed()) / 1e6;
            }
            gst_message_unref(m);
        }
        gst_object_unref(bus);
        return at;
    }
    void drain()
    {
        GstBus *bus = gst_element_get_bus(pipeline);
        while (GstMessage *m = gst_bus_pop(bus))
            gst_message_unref(m);
        gst_object_unref(bus);
    }
};

} // namespace

namespace {

int benchMain(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (const QString why = test::VoiceFixture::unavailableReason(); !why.isEmpty()) {
        std::printf("bench_voice: skipped: %s\n", qPrintable(why));
        return 0;
    }
    media::ensureGstreamer();
    test::VoiceFixture fixture;
    if (!fixture.start()) {
        std::printf("bench_voice: the dev server did not start\n");
        return 1;
    }
    const QString channel = fixture.channel();
    const QString talkerMic = fixture.janus().toneMicrophone(440);
    const QString listenerMic = fixture.janus().toneMicrophone(660);
    auto talker = fixture.client(fixture.account(u"alice"_s), talkerMic);
    if (!join(*talker, channel)) {
        std::printf("bench_voice: could not join\n");
        return 1;
    }

    // Join pressed -> connected, and -> the first audio of the talker.
    QList<double> connected, firstAudio;
    for (int run = 0; run <= kRuns; ++run) {
        auto listener = fixture.client(fixture.account(u"bob"_s), listenerMic);
        QElapsedTimer clock;
        clock.start();
        double heard = -1;
        bool done = false;
        double joinedAt = -1;
        velmora::spawn([](test::VoiceClient *c, QString ch, bool *finished, double *at,
                          QElapsedTimer *t) -> QCoro::Task<> {
            try {
                co_await c->service->join(ch, u"Lounge"_s, u"bench"_s);
            } catch (...) {
            }
            *at = double(t->nsecsElapsed()) / 1e6;
            *finished = true;
        }(listener.get(), channel, &done, &joinedAt, &clock));
        while (clock.elapsed() < 20000 && (heard < 0 || !done)) {
            QTest::qWait(5);
            if (heard < 0 && listener->service->room() && listener->levelOf(talker->userId) > 0.02)
                heard = double(clock.nsecsElapsed()) / 1e6;
        }
        if (run > 0) { // the first run makes the DTLS certificate
            if (listener->connected())
                connected.append(joinedAt);
            if (heard >= 0)
                firstAudio.append(heard);
        }
        await(listener->service->leave());
    }
    bench::printRuns("join pressed -> connected", connected);
    bench::printRuns("join pressed -> first remote audio", firstAudio);

    // Mouth to ear: a tone starts in the talker's microphone; the clock stops
    // when the listener's output plays it. Nobody else talks meanwhile.
    await(talker->service->leave());
    {
        const QString mouthSink = fixture.janus().nullSink(u"velmora_bench_mouth"_s);
        const QString earSink = fixture.janus().nullSink(u"velmora_bench_ear"_s);
        auto speaker = fixture.client(fixture.account(u"carol"_s), mouthSink + u".monitor"_s);
        speaker->settings.inputDeviceId.reset();
        fixture.janus().makeDefaultInput(mouthSink + u".monitor"_s);
        auto listener = fixture.client(fixture.account(u"bob"_s), listenerMic);
        listener->settings.outputDeviceId = earSink;
        bench::Mouth mouth(mouthSink);
        Ear ear(earSink);
        // Runs of: silence until the ear hears none, then the tone, timed until the ear hears it.
        const auto timeTone = [&mouth](Ear &listening, int runs, int silenceMs) {
            QList<double> heard;
            for (int run = 0; run < runs; ++run) {
                mouth.speak(false);
                QTest::qWait(silenceMs);
                listening.drain();
                QElapsedTimer quiet;
                quiet.start();
                if (listening.waitLouderThan(-50, quiet, 300) >= 0)
                    continue; // the output is not quiet: no clean start
                QElapsedTimer clock;
                clock.start();
                mouth.speak(true);
                const double at = listening.waitLouderThan(-30, clock, 3000);
                if (at >= 0)
                    heard.append(at);
            }
            return heard;
        };
        QList<double> mouthToEar;
        if (join(*speaker, channel) && join(*listener, channel)) {
            QTest::qWait(2000);
            mouthToEar = timeTone(ear, kRuns + 3, 800);
        }
        bench::printRuns("mouth to ear (Janus on loopback)", mouthToEar);

        // The rig's own share of that figure: the same tone heard straight
        // from the mouth's sink, with the ear's own capture.
        QList<double> rig;
        {
            Ear direct(mouthSink);
            rig = timeTone(direct, kRuns, 300);
        }
        bench::printRuns("  of which the rig (tone to the ear directly)", rig);

        // Leave pressed -> the listener hears the speaker no more.
        QList<double> silent;
        for (int run = 0; run < kRuns; ++run) {
            mouth.speak(true);
            if (!speaker->connected() && !join(*speaker, channel))
                break;
            if (!listener->hears(speaker->userId, 10000))
                continue;
            QElapsedTimer clock;
            clock.start();
            velmora::spawn(
                [](VoiceService *s) -> QCoro::Task<> { co_await s->leave(); }(speaker->service.get()));
            double at = -1;
            while (clock.elapsed() < 3000 && at < 0) {
                const double level = listener->levelOf(speaker->userId);
                if (level < 0.01) // silent, or gone
                    at = double(clock.nsecsElapsed()) / 1e6;
                else
                    QTest::qWait(2);
            }
            if (at >= 0)
                silent.append(at);
            QTest::qWait(1500);
        }
        bench::printRuns("leave pressed -> silent or gone at the far end", silent);
        await(listener->service->leave());
    }

    // The microphone test: start pressed -> running.
    {
        QList<double> running;
        MicrophoneTest test(Logger(), fixture.janus().iceAddresses());
        for (int run = 0; run <= kRuns; ++run) {
            QElapsedTimer clock;
            clock.start();
            await(test.start(listenerMic, 1.0, test::JanusFixture::silentOutput()), 15000);
            if (run > 0 && test.state().running)
                running.append(double(clock.nsecsElapsed()) / 1e6);
            test.stop();
        }
        bench::printRuns("microphone test start -> running", running);
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    return velmora::bench::guardedMain("bench_voice", [&] { return benchMain(argc, argv); });
}
