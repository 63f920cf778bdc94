// The options' microphone test on the sound server: its states, the 200 ms
// meter, the live gain, and starts and stops that overlap.

#include "await_task.h"
#include "janus_fixture.h"
#include "log_capture.h"
#include "test_registry.h"

#include "data/media/audio_settings.h"
#include "data/media/microphone_test.h"
#include "data/media/room/gst_support.h"
#include "data/media/room/media_engine.h"

#include <QProcess>

#include <QSignalSpy>
#include <QtTest>

using namespace velmora;
using namespace Qt::StringLiterals;
using velmora::test::await;

// Q_DECLARE_METATYPE lets a QVariant carry MicrophoneTestState, so statesOf can read the spy's
// arguments back with value<>(). qRegisterMetaType in initTestCase also registers the type at run
// time, which QSignalSpy needs before it can record the argument.
Q_DECLARE_METATYPE(velmora::MicrophoneTestState)

namespace {

// All three processing flags are off, so the level these tests read comes from the tone and the
// gain, with none of that processing applied to it.
media::AudioCaptureOptions plain()
{
    media::AudioCaptureOptions o;
    o.echoCancellation = o.noiseSuppression = o.autoGainControl = false;
    return o;
}

// Each spy entry holds one emission's arguments, and the first argument is the state. The states
// come back in emission order, and an empty spy gives an empty list.
QList<MicrophoneTestState> statesOf(const QSignalSpy &spy)
{
    QList<MicrophoneTestState> states;
    for (const QList<QVariant> &args : spy)
        states.append(args.first().value<MicrophoneTestState>());
    return states;
}

} // namespace

class TestMicrophoneTest : public QObject {
    Q_OBJECT

    velmora::test::JanusFixture m_sound; // only its tone microphones
    // Made once in initTestCase and shared by every test that needs a device that opens.
    QString m_microphone;
    // Made by the first data row of theDefaultGainDoesNotClipSpeech, so the second row reuses the
    // same device and does not create another.
    QString m_voice;

private slots:
    // The type is registered before any spy is built. If the fixture reports a reason it cannot
    // run, the whole class is skipped. An empty device id fails the class.
    void initTestCase()
    {
        qRegisterMetaType<MicrophoneTestState>();
        if (const QString why = velmora::test::JanusFixture::unavailableReason(); !why.isEmpty())
            QSKIP(qPrintable(why));
        m_microphone = m_sound.toneMicrophone(500);
        QVERIFY(!m_microphone.isEmpty());
    }

    void runsMetersAndFollowsTheGain()
    {
        MicrophoneTest test(Logger(), m_sound.iceAddresses());
        QSignalSpy spy(&test, &MicrophoneTest::stateChanged);
        QElapsedTimer timer;
        timer.start();
        // start returns a task, awaited here for up to 15 s. The elapsed time is only logged and
        // is not checked.
        await(test.start(m_microphone, 1.0, velmora::test::JanusFixture::silentOutput(), plain()), 15000);
        QVERIFY(test.state().running);
        qInfo() << "microphone test running after" << timer.elapsed() << "ms";
        // The first emission is the running state with both optionals empty and the last flag
        // false.
        QCOMPARE(statesOf(spy).first(), (MicrophoneTestState{true, std::nullopt, std::nullopt, false}));
        // value_or(0) counts a missing level as silence, so this waits until a real level above
        // 0.1 has arrived.
        QVERIFY2(QTest::qWaitFor([&] { return test.state().audioLevel.value_or(0) > 0.1; }, 3000), "the meter moves");

        // Samples come every 200 ms.
        spy.clear();
        // Each sample is one stateChanged emission. At 200 ms, 1100 ms gives about 5.5 of them, so
        // 4 to 6 allows for timer jitter at either end.
        QTest::qWait(1100);
        QVERIFY2(spy.size() >= 4 && spy.size() <= 6, qPrintable(QString::number(spy.size())));

        // The gain acts at once, and is held at 300%.
        const double full = test.state().audioLevel.value_or(0);
        test.setGain(0.0);
        // value_or(1) here means a missing level does not pass as silence.
        QVERIFY2(QTest::qWaitFor([&] { return test.state().audioLevel.value_or(1) < 0.01; }, 3000), "gain 0 is silent");
        // 50 is far above the 300% ceiling, so the check only asks for a clear rise over the level
        // at gain 1.0: for example, full 0.2 must exceed 0.3.
        test.setGain(50.0);
        QVERIFY2(QTest::qWaitFor([&] { return test.state().audioLevel.value_or(0) > full * 1.5; }, 3000),
                 "a higher gain is louder");

        test.stop();
        // stop takes effect at once: nothing is awaited before the state equals a
        // default-constructed one and the test is closed.
        QCOMPARE(test.state(), MicrophoneTestState{});
        QVERIFY(!test.isOpen());
    }

    void startTwiceAndStopDuringStart()
    {
        MicrophoneTest test(Logger(), m_sound.iceAddresses());
        QSignalSpy spy(&test, &MicrophoneTest::stateChanged);
        // Both starts are issued before either task is awaited, so the second arrives while the
        // first is still opening.
        auto first = test.start(m_microphone, 1.0, velmora::test::JanusFixture::silentOutput(), plain());
        auto second = test.start(m_microphone, 1.0, velmora::test::JanusFixture::silentOutput(), plain());
        // The second task finishes within 1 s without opening anything.
        await(std::move(second), 1000); // a test already opening: nothing
        await(std::move(first), 15000);
        // Across both starts, exactly one running state is emitted.
        QCOMPARE(statesOf(spy).count(MicrophoneTestState{true, std::nullopt, std::nullopt, false}), 1);
        test.stop();

        // Stopped while opening: nothing runs afterwards, and no error shows.
        spy.clear();
        auto opening = test.start(m_microphone, 1.0, velmora::test::JanusFixture::silentOutput(), plain());
        // stop comes before the opening task finishes, which is the overlap this half of the test
        // checks.
        test.stop();
        await(std::move(opening), 15000);
        // 600 ms covers three meter periods, so a late running state or level would have been
        // recorded.
        QTest::qWait(600);
        QVERIFY(!test.isOpen());
        // Every recorded state must be stopped and error-free. A spy with no emissions passes.
        for (const MicrophoneTestState &s : statesOf(spy)) {
            QVERIFY(!s.running);
            QVERIFY(!s.error);
        }
    }

    // Ordinary speech at the default gain of 300%, through everything a call
    // does to the microphone before it is encoded, is not clipped. Speech at
    // -20 dBFS (RMS) peaks around -8 dBFS (a crest factor of about 12 dB):
    // the stand-in is syllable bursts of a tone whose peaks are at -8 dBFS.
    void theDefaultGainDoesNotClipSpeech_data()
    {
        QTest::addColumn<bool>("processing");
        QTest::newRow("processing on") << true;
        QTest::newRow("processing off") << false;
    }
    void theDefaultGainDoesNotClipSpeech()
    {
        QFETCH(bool, processing);
        if (m_voice.isEmpty())
            m_voice = m_sound.toneMicrophone(250, true);
        const QString voice = m_voice;
        QVERIFY(!voice.isEmpty());
        // GStreamer must be initialised before any element is made below.
        media::ensureGstreamer();
        media::MediaEngine engine(velmora::test::JanusFixture::silentOutput());
        engine.start();
        // A fakesink stands at the end of the branch. With sync and async off, it neither paces
        // buffers to the clock nor holds up the pipeline's state change.
        GstElement *sink = gst_element_factory_make("fakesink", nullptr);
        g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
        gst_bin_add(GST_BIN(engine.pipeline()), sink);
        // The sink is added after engine.start, so it has to be brought to the pipeline's state by
        // hand.
        gst_element_sync_state_with_parent(sink);
        GstPad *sinkPad = gst_element_get_static_pad(sink, "sink");
        media::AudioCaptureOptions options;
        options.deviceId = voice;
        options.echoCancellation = options.noiseSuppression = options.autoGainControl = processing;
        const media::MicrophoneBranch branch = engine.addMicrophone(options, {}, sinkPad, 1234, {});
        // gst_element_get_static_pad returned a reference, which is dropped once addMicrophone has
        // been given the pad.
        gst_object_unref(sinkPad);
        // The gain element is set to the application's default gain, as a call would use it.
        g_object_set(branch.gain, "volume", AudioSettings::defaultMicGain, nullptr);

        // Filled by the probe below and read by the test thread. It lives on this stack frame, so
        // it must outlive the probe.
        struct Count {
            qint64 samples = 0;
            qint64 clipped = 0;
            double peak = 0;
        } count;
        // The probe watches buffers leaving the branch's mute element, which is after the gain has
        // been applied.
        GstPad *sent = gst_element_get_static_pad(branch.mute, "src");
        gst_pad_add_probe(
            sent, GST_PAD_PROBE_TYPE_BUFFER,
            [](GstPad *, GstPadProbeInfo *info, gpointer data) -> GstPadProbeReturn {
                auto *c = static_cast<Count *>(data);
                GstMapInfo map;
                GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
                if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
                    // Buffers are read as signed 16-bit samples, so a buffer of map.size bytes
                    // holds map.size / 2 samples.
                    const auto *samples = reinterpret_cast<const qint16 *>(map.data);
                    for (gsize i = 0; i < map.size / 2; ++i) {
                        ++c->samples;
                        // Both ±32767 and -32768 count as clipped. The peak is divided by 32768,
                        // so it stays within 0 to 1.
                        if (samples[i] >= 32767 || samples[i] <= -32767)
                            ++c->clipped;
                        c->peak = std::max(c->peak, std::abs(samples[i]) / 32768.0);
                    }
                    gst_buffer_unmap(buffer, &map);
                }
                // GST_PAD_PROBE_OK lets each buffer go on to the sink unchanged.
                return GST_PAD_PROBE_OK;
            },
            &count, nullptr);
        gst_object_unref(sent);
        QTest::qWait(6000); // the processing settles on the voice first
        // The first 6 s are excluded by taking a snapshot of the counters here. Only the next 4 s
        // are judged.
        const qint64 settled = count.samples;
        const qint64 settledClipped = count.clipped;
        QTest::qWait(4000);
        const qint64 samples = count.samples - settled;
        // If no samples arrived in the window, the ratio is 1.0, so the clip check fails rather
        // than passing on nothing.
        const double clipped = samples ? double(count.clipped - settledClipped) / double(samples) : 1.0;
        qInfo() << "clipped" << clipped * 100 << "% of" << samples << "samples; peak" << count.peak;
        // 48000 * 3 = 144000, at least three seconds' worth at 48000 one-channel samples a second
        // within the 4 s window.
        QVERIFY2(samples > 48000 * 3, "the voice went through");
        // The peak covers the whole run, settling time included.
        QVERIFY2(count.peak > 0.05, "and was not silenced");
        // Under 1% is required: for example, 2000 clipped out of 190000 samples is 1.05% and
        // fails.
        QVERIFY2(clipped < 0.01, qPrintable(QString::number(clipped * 100) + u"% clipped"_s));
        engine.stop();
    }

    void aDeviceThatCannotOpenFails()
    {
        MicrophoneTest test(Logger(), m_sound.iceAddresses());
        // The capture starts before start(), so the warning it logs is caught. On failure, every
        // captured line is printed.
        velmora::test::LogCapture log(LogLevel::Warning);
        await(test.start(u"velmora_no_such_microphone"_s, 1.0, velmora::test::JanusFixture::silentOutput(), plain()),
              15000);
        QVERIFY(!test.state().running);
        QVERIFY(test.state().error.has_value());
        QVERIFY(!test.isOpen());
        QVERIFY2(log.lines().constFirst().startsWith(u"WARNING: microphone test failed to start: "_s),
                 qPrintable(log.lines().join(u'\n')));
    }
};

VELMORA_TEST(TestMicrophoneTest)

#include "test_microphone_test.moc"
