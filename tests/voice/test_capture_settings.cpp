// Capture settings, media policy, platform capabilities and the options
// options that reach a call: decoded, stored, combined and clamped.

#include "await_task.h"
#include "log_capture.h"
#include "test_registry.h"

#include "data/media/audio_settings.h"
#include "data/media/call_options.h"
#include "data/platform/memory_preference_store.h"
#include "data/platform/platform_capabilities.h"
#include "domain/json_reader.h"
#include "domain/media_policy.h"
#include "domain/simd_json_reader.h"
#include "features/settings/capture_sections.h"

#include <QJsonDocument>
#include <QtTest>

#include <limits>

using namespace velmora;
using namespace Qt::StringLiterals;
using velmora::test::await;

// Registered so these types can travel through QTest columns and QFETCH.
Q_DECLARE_METATYPE(std::optional<bool>)
Q_DECLARE_METATYPE(std::optional<int>)
Q_DECLARE_METATYPE(velmora::AudioSettings)
using velmora::test::LogCapture;

namespace {

// QJsonObject sorts member names, so the order of screen_share.modes is read separately from the
// raw text and passed alongside. Text that is not JSON yields an empty object.
MediaPolicy policyFromText(const QByteArray &text)
{
    return MediaPolicy::fromJson(QJsonDocument::fromJson(text).object(),
                                 jsonMemberOrder(text, {"screen_share", "modes"}));
}

// The lookup is captured by copy; any name not in the table reads as an empty string, like an
// unset variable.
PlatformCapabilities::Environment environment(QHash<QString, QString> values)
{
    return [values](const char *name) { return values.value(QString::fromLatin1(name)); };
}

// A store whose every read or write fails, as an unreadable settings file does.
class BrokenStore : public MemoryPreferenceStore {
protected:
    // Both reads and writes throw, so the read and the save paths each reach their error handling.
    std::optional<QVariant> value(const QString &) override { throw PreferenceStoreError("the store is locked"); }
    void setValue(const QString &, const QVariant &) override { throw PreferenceStoreError("the store is locked"); }
};

} // namespace

class TestCaptureSettings : public QObject {
    Q_OBJECT

private slots:
    // gui is the Qt platform name, audioUnavailable and session are the values of
    // VELMORA_AUDIO_UNAVAILABLE and XDG_SESSION_TYPE, and the rest is what is expected. The rows
    // expect sharing off on wayland and wayland-egl, and on offscreen only inside a wayland
    // session; audio off only for "1", and then only the no-audio notice even on wayland.
    void capabilities_data()
    {
        QTest::addColumn<QString>("gui");
        QTest::addColumn<QString>("audioUnavailable");
        QTest::addColumn<QString>("session");
        QTest::addColumn<QString>("tag");
        QTest::addColumn<bool>("share");
        QTest::addColumn<bool>("audio");
        QTest::addColumn<QString>("notice");
        const QString noAudio = QString::fromLatin1(PlatformCapabilities::noAudioNotice);
        const QString wayland = QString::fromLatin1(PlatformCapabilities::waylandNotice);
        // "Debian GNU/Linux 12 (bookworm)" shows in the tag as its first three words.
        QTest::newRow("x11") << "xcb" << "" << "" << "linux/x11 Debian GNU/Linux 12" << true << true << "";
        QTest::newRow("wayland") << "wayland" << "0" << "" << "linux/wayland Debian GNU/Linux 12" << false << true
                                 << wayland;
        QTest::newRow("wayland-egl") << "wayland-egl" << "" << "" << "linux/wayland Debian GNU/Linux 12" << false
                                     << true << wayland;
        QTest::newRow("offscreen in a wayland session") << "offscreen" << "true" << "wayland"
                                                        << "linux/wayland Debian GNU/Linux 12" << false << true
                                                        << wayland;
        QTest::newRow("offscreen elsewhere") << "offscreen" << "" << "" << "linux/x11 Debian GNU/Linux 12" << true
                                             << true << "";
        QTest::newRow("no audio") << "xcb" << "1" << "" << "linux/x11 Debian GNU/Linux 12" << true << false << noAudio;
        QTest::newRow("no audio on wayland: one notice") << "wayland" << "1" << ""
                                                         << "linux/wayland Debian GNU/Linux 12" << false << false
                                                         << noAudio;
    }
    // On Linux the summary always expects hotkeys false and keyring true; only the tag and share
    // vary per row.
    void capabilities()
    {
        QFETCH(QString, gui);
        QFETCH(QString, audioUnavailable);
        QFETCH(QString, session);
        QFETCH(QString, tag);
        QFETCH(bool, share);
        QFETCH(bool, audio);
        QFETCH(QString, notice);
        const PlatformCapabilities c = PlatformCapabilities::_linux(
            environment({{u"VELMORA_AUDIO_UNAVAILABLE"_s, audioUnavailable}, {u"XDG_SESSION_TYPE"_s, session}}), gui,
            u"Debian GNU/Linux 12 (bookworm)"_s);
        QCOMPARE(c.diagnosticsTag(), tag);
        QCOMPARE(c.share, share);
        QCOMPARE(c.audioAvailable, audio);
        QCOMPARE(c.notices, notice.isEmpty() ? QStringList() : QStringList{notice});
        QCOMPARE(c.toString(), u"PlatformCapabilities(%1, share: %2, hotkeys: false, keyring: true)"_s.arg(
                                   tag, share ? u"true"_s : u"false"_s));
    }

    void windowsCapabilities_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("audio");
        // An empty value gets the row name "empty" so the row is readable in the output.
        for (const char *v : {"0", "true", ""})
            QTest::newRow(v[0] ? v : "empty") << QString::fromLatin1(v) << true;
        // Only "1" turns audio off; "0", "true" and an empty value all keep it.
        QTest::newRow("1") << "1" << false;
    }
    void windowsCapabilities()
    {
        QFETCH(QString, value);
        QFETCH(bool, audio);
        // On Windows sharing is expected on whatever the variable holds, and hotkeys are expected
        // on.
        const PlatformCapabilities c = PlatformCapabilities::_windows(
            environment({{u"VELMORA_AUDIO_UNAVAILABLE"_s, value}}), u"Windows 11 Version 23H2"_s);
        QCOMPARE(c.audioAvailable, audio);
        QCOMPARE(c.notices.size(), audio ? 0 : 1);
        QCOMPARE(c.share, true);
        // Four words lose the last.
        QCOMPARE(c.diagnosticsTag(), u"windows Windows 11 Version"_s);
        QCOMPARE(c.toString(), u"PlatformCapabilities(windows Windows 11 Version, share: true, hotkeys: true, "
                               u"keyring: true)"_s);
    }

    // A share starts at the chosen mode's rate, else the policy's, else 30; a
    // server's out-of-range number is held to what can be encoded.
    void shareStartFrameRate_data()
    {
        QTest::addColumn<QByteArray>("policy"); // empty: no policy held
        QTest::addColumn<QString>("mode");      // empty: no mode chosen
        QTest::addColumn<int>("fps");
        const QByteArray withModes = R"({"screen_share":{"max_fps":12,"modes":{"video":{"max_fps":24},"text":{"max_fps":5}}}})";
        QTest::newRow("no policy") << QByteArray() << QString() << 30;
        QTest::newRow("policy without modes") << QByteArray(R"({"screen_share":{"max_fps":12}})") << QString() << 12;
        QTest::newRow("policy with modes, none chosen") << withModes << QString() << 12;
        QTest::newRow("mode video") << withModes << u"video"_s << 24;
        QTest::newRow("mode text") << withModes << u"text"_s << 5;
        // 1000 fps from the server comes back as 60, the ceiling.
        QTest::newRow("policy rate above the ceiling")
            << QByteArray(R"({"screen_share":{"max_fps":1000}})") << QString() << 60;
        // A rate of zero is raised to 1.
        QTest::newRow("mode rate of zero")
            << QByteArray(R"({"screen_share":{"modes":{"still":{"max_fps":0}}}})") << u"still"_s << 1;
    }
    // Picks the mode whose key matches the row's; the check below makes a mistyped key fail
    // instead of quietly testing the fallback.
    void shareStartFrameRate()
    {
        QFETCH(QByteArray, policy);
        QFETCH(QString, mode);
        QFETCH(int, fps);
        std::optional<MediaPolicy> held;
        if (!policy.isEmpty())
            held = policyFromText(policy);
        std::optional<ScreenShareMode> chosen;
        if (held)
            for (const ScreenShareMode &m : held->screenShare().modes())
                if (m.key() == mode)
                    chosen = m;
        QCOMPARE(chosen.has_value(), !mode.isEmpty());
        QCOMPARE(callOptions::shareStartFrameRate(chosen, held), fps);
    }

    // The server's order of share modes survives, though the JSON object model sorts names.
    void shareModesInTheServersOrder_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QStringList>("ordered");
        QTest::newRow("text custom video") << QByteArray(R"({"screen_share":{"modes":{"text":{},"custom":{},"video":{}}}})")
                                           << QStringList{"text", "custom", "video"}
                                           << QStringList{"video", "text", "custom"};
        QTest::newRow("others keep their order") << QByteArray(R"({"screen_share":{"modes":{"zeta":{},"alpha":{},"mid":{}}}})")
                                                 << QStringList{"zeta", "alpha", "mid"}
                                                 << QStringList{"zeta", "alpha", "mid"};
        QTest::newRow("a non-object member is skipped")
            << QByteArray(R"({"screen_share":{"modes":{"b":true,"a":{"label":"A"},"video":{}}}})")
            << QStringList{"a", "video"} << QStringList{"video", "a"};
        QTest::newRow("no modes") << QByteArray(R"({"screen_share":{"modes":null}})") << QStringList{}
                                  << QStringList{};
    }
    void shareModesInTheServersOrder()
    {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, keys);
        QFETCH(QStringList, ordered);
        const ScreenSharePolicy share = policyFromText(text).screenShare();
        QStringList got, gotOrdered;
        for (const ScreenShareMode &m : share.modes())
            got << m.key();
        for (const ScreenShareMode &m : share.orderedModes())
            gotOrdered << m.key();
        QCOMPARE(got, keys);
        QCOMPARE(gotOrdered, ordered);
    }

    void modeDefaultsAndTheVoiceAnswer()
    {
        // Here the policy sits under "policy", so the member-order path starts there rather than
        // at screen_share.
        const QByteArray answer = R"({"token":"t","url":"ws://127.0.0.1:1/?room=r&identity=u","e2ee_key":"k",)"
                                  R"("policy":{"screen_share":{"modes":{"text":{"max_fps":5.9},"video":{"label":"Smooth"}}}}})";
        const MediaPolicy policy = MediaPolicy::fromJson(
            QJsonDocument::fromJson(answer).object().value(u"policy"_s).toObject(),
            jsonMemberOrder(answer, {"policy", "screen_share", "modes"}));
        const QList<ScreenShareMode> modes = policy.screenShare().modes();
        QCOMPARE(modes.size(), 2);
        QCOMPARE(modes[0].key(), u"text"_s);
        QCOMPARE(modes[0].label(), u"text"_s); // no label: the key
        // 5.9 becomes 5: the fractional rate is cut, not rounded.
        QCOMPARE(modes[0].maxFps(), 5);
        QCOMPARE(modes[1].label(), u"Smooth"_s);
        QCOMPARE(modes[1].maxFps(), 30); // no max_fps: 30
        // Text that is not JSON, or a path that ends at an array rather than an object, gives an
        // empty order.
        QCOMPARE(jsonMemberOrder("not json", {"a"}), QStringList());
        QCOMPARE(jsonMemberOrder(R"({"a":[1]})", {"a"}), QStringList());
    }

    // What a join asks of the engine, from the settings and the policy.
    void roomOptions_data()
    {
        // Row expectations: with no limits, 32000 bps audio, 1500000 bps video, 15 fps at
        // 1920x1080, codec vp9. A set echo setting wins over the policy's false, and "VP8" is
        // lower-cased. A saved rate is held to the ceiling: 30 under 15 gives 15, 30 under 60
        // gives 30.
        QTest::addColumn<QByteArray>("policy");
        QTest::addColumn<std::optional<bool>>("echo");
        QTest::addColumn<std::optional<int>>("fps");
        QTest::addColumn<QList<qint64>>("expected"); // audio bps, video bps, fps, width, height
        QTest::addColumn<QList<bool>>("flags");      // echo, noise, agc, dtx, red, simulcast
        QTest::addColumn<QString>("codec");
        using L = QList<qint64>;
        using F = QList<bool>;
        QTest::newRow("defaults") << QByteArray("{}") << std::optional<bool>() << std::optional<int>()
                                  << L{32000, 1500000, 15, 1920, 1080} << F{true, true, true, true, false, false}
                                  << "vp9";
        QTest::newRow("policy switches, own override")
            << QByteArray(R"({"audio":{"echo_cancellation":false,"noise_suppression":false,"dtx":false,"redundancy":true},)"
                          R"("screen_share":{"codec":"VP8","simulcast":true}})")
            << std::optional<bool>(true) << std::optional<int>() << L{32000, 1500000, 15, 1920, 1080}
            << F{true, false, true, false, true, true} << "vp8";
        QTest::newRow("saved 30 under a ceiling of 15") << QByteArray("{}") << std::optional<bool>()
                                                        << std::optional<int>(30) << L{32000, 1500000, 15, 1920, 1080}
                                                        << F{true, true, true, true, false, false} << "vp9";
        QTest::newRow("saved 30 under a ceiling of 60")
            << QByteArray(R"({"screen_share":{"max_fps":60}})") << std::optional<bool>() << std::optional<int>(30)
            << L{32000, 1500000, 30, 1920, 1080} << F{true, true, true, true, false, false} << "vp9";
        // The rows hold values between 6000 and 510000 bps for audio, between 100000 and 50000000
        // bps for video, between 1 and 60 fps and between 16 and 7680 pixels. "h264" is expected
        // to come out as vp8, while no codec gives vp9.
        QTest::newRow("extreme numbers are clamped")
            << QByteArray(R"({"audio":{"bitrate_kbps":1e300},"screen_share":{"max_bitrate_kbps":9007199254740993,)"
                          R"("max_fps":1000,"max_width":100000,"max_height":-5,"codec":"h264"}})")
            << std::optional<bool>() << std::optional<int>() << L{510000, 50000000, 60, 7680, 16}
            << F{true, true, true, true, false, false} << "vp8";
        // A saved 60 under a server rate of 0 ends at 1, since the raised ceiling still caps the
        // saved rate.
        QTest::newRow("tiny numbers are raised")
            << QByteArray(R"({"audio":{"bitrate_kbps":0.5},"screen_share":{"max_bitrate_kbps":-1e30,"max_fps":0,)"
                          R"("max_width":1,"max_height":1}})")
            << std::optional<bool>() << std::optional<int>(60) << L{6000, 100000, 1, 16, 16}
            << F{true, true, true, true, false, false} << "vp9";
    }
    void roomOptions()
    {
        QFETCH(QByteArray, policy);
        QFETCH(std::optional<bool>, echo);
        QFETCH(std::optional<int>, fps);
        QFETCH(QList<qint64>, expected);
        QFETCH(QList<bool>, flags);
        QFETCH(QString, codec);
        AudioSettings settings;
        settings.echoCancellation = echo;
        settings.screenShareFps = fps;
        settings.outputDeviceId = u"speakers"_s;
        // The microphone id, E2EE key and ICE addresses are passed straight in, and the checks
        // below expect them unchanged in the result.
        const media::RoomOptions o = callOptions::room(settings, policyFromText(policy), u"mic"_s, "key",
                                                       {u"127.0.0.2"_s});
        QCOMPARE((QList<qint64>{o.audioPublish.maxBitrate, o.screenShareCapture.maxBitrate,
                                o.screenShareCapture.maxFrameRate, o.screenShareCapture.maxWidth,
                                o.screenShareCapture.maxHeight}),
                 expected);
        // The encoder's rate must follow the capture rate after clamping.
        QCOMPARE(o.screenShareCapture.maxEncodingFrameRate, o.screenShareCapture.maxFrameRate);
        QCOMPARE((QList<bool>{o.audioCapture.echoCancellation, o.audioCapture.noiseSuppression,
                              o.audioCapture.autoGainControl, o.audioPublish.dtx, o.audioPublish.red,
                              o.videoPublish.simulcast}),
                 flags);
        QCOMPARE(o.videoPublish.codec, codec);
        QCOMPARE(o.audioCapture.deviceId, std::optional<QString>(u"mic"_s));
        QCOMPARE(o.outputDeviceId, std::optional<QString>(u"speakers"_s));
        QCOMPARE(o.e2eeSharedKey, QByteArray("key"));
        QCOMPARE(o.iceAddresses, QStringList{u"127.0.0.2"_s});
        // Capturing the shared screen's sound is expected to be off.
        QVERIFY(!o.screenShareCapture.captureSound);
    }

    // With no policy, an unset processing option is on; a setting the user made is kept. With no
    // device id given, none is chosen.
    void captureWithoutPolicyIsOn()
    {
        AudioSettings settings;
        settings.noiseSuppression = false;
        const media::AudioCaptureOptions o = callOptions::capture(settings, std::nullopt, std::nullopt);
        QCOMPARE(o.echoCancellation, true);
        QCOMPARE(o.noiseSuppression, false);
        QCOMPARE(o.autoGainControl, true);
        QVERIFY(!o.deviceId);
    }

    void settingsValues()
    {
        AudioSettings s;
        QCOMPARE(s.micGain, 3.0);
        // 1.0004 is close enough to 1.0 to store nothing, while 1.002 is kept, and setting a
        // volume back to 1.0 removes its entry.
        QCOMPARE(s.withVolume(u"a"_s, 1.0004).participantVolumes.contains(u"a"_s), false);
        QCOMPARE(s.withVolume(u"a"_s, 1.002).volumeFor(u"a"_s), 1.002);
        QCOMPARE(s.withVolume(u"a"_s, 0.5).withVolume(u"a"_s, 1.0).participantVolumes.size(), 0);
        // Anyone without a stored volume plays at 1.0.
        QCOMPARE(s.volumeFor(u"nobody"_s), 1.0);
        // copyWith cannot reset to none; the device copies can.
        AudioSettings with = s.copyWithInputDevice(u"mic"_s).copyWith(false, true, 2.0);
        QCOMPARE(with.autoGainControl, std::optional<bool>(false));
        QCOMPARE(with.echoCancellation, std::optional<bool>(true));
        QCOMPARE(with.micGain, 2.0);
        // copyWith with no arguments keeps the current values.
        QCOMPARE(with.copyWith().autoGainControl, std::optional<bool>(false));
        QCOMPARE(with.copyWithInputDevice(std::nullopt).inputDeviceId, std::optional<QString>());
        QCOMPARE(with.copyWithScreenShareFps(60).copyWithScreenShareFps(std::nullopt).screenShareFps,
                 std::optional<int>());
    }

    // The rows cover no values, every value (including a zero gain and volume keys with non-ASCII
    // text and quotes that must survive the JSON encoding), and a mix.
    void storeRoundTrips_data()
    {
        QTest::addColumn<AudioSettings>("settings");
        AudioSettings defaults;
        QTest::newRow("defaults") << defaults;
        AudioSettings full;
        full.inputDeviceId = u"alsa_input.usb-mic"_s;
        full.outputDeviceId = u"alsa_output.headset"_s;
        full.echoCancellation = false;
        full.noiseSuppression = true;
        full.autoGainControl = false;
        full.screenShareFps = 60;
        full.micGain = 0.0;
        full.participantVolumes = {{u"u1"_s, 0.25}, {u"u2"_s, 5.0}, {u"ü \"quoted\""_s, 1.5}};
        QTest::newRow("everything set") << full;
        AudioSettings some;
        some.noiseSuppression = false;
        some.micGain = 4.2;
        QTest::newRow("some set") << some;
    }
    void storeRoundTrips()
    {
        QFETCH(AudioSettings, settings);
        auto preferences = std::make_shared<MemoryPreferenceStore>();
        AudioSettingsStore store(preferences, Logger());
        // Written over a store that held everything: what is none is removed.
        AudioSettings everything;
        everything.inputDeviceId = everything.outputDeviceId = u"x"_s;
        everything.echoCancellation = everything.noiseSuppression = everything.autoGainControl = true;
        everything.screenShareFps = 30;
        everything.participantVolumes = {{u"z"_s, 2.0}};
        await(store.write(everything));
        await(store.write(settings));
        QCOMPARE(await(store.read()), settings);
        QCOMPARE(preferences->contains(u"velmora.audio.participant_volumes"_s), !settings.participantVolumes.isEmpty());
        QCOMPARE(preferences->contains(u"velmora.audio.input_device"_s), settings.inputDeviceId.has_value());
        QCOMPARE(preferences->contains(u"velmora.video.screen_share_fps"_s), settings.screenShareFps.has_value());
        // The gain has no unset state, so its key is written every time.
        QVERIFY(preferences->contains(u"velmora.audio.mic_gain"_s));
    }

    void storeReadsWhatItCan_data()
    {
        // The volumes text is stored as is; kept is how many entries should survive the read.
        QTest::addColumn<QString>("volumes");
        QTest::addColumn<int>("kept");
        QTest::newRow("not json") << "{oops" << 0;
        QTest::newRow("a list") << "[1,2]" << 0;
        QTest::newRow("empty") << "" << 0;
        // Only numeric entries survive: "a" and "d" are kept, the string and the null are dropped,
        // giving 2.
        QTest::newRow("mixed entries") << R"({"a":0.5,"b":"loud","c":null,"d":2})" << 2;
    }
    void storeReadsWhatItCan()
    {
        QFETCH(QString, volumes);
        QFETCH(int, kept);
        auto preferences = std::make_shared<MemoryPreferenceStore>();
        preferences->setString(u"velmora.audio.participant_volumes"_s, volumes);
        // An empty device string reads back as no device, meaning the system default.
        preferences->setString(u"velmora.audio.input_device"_s, QString());
        LogCapture log(LogLevel::Warning);
        const AudioSettings s = await(AudioSettingsStore(preferences, Logger()).read());
        QCOMPARE(s.participantVolumes.size(), kept);
        QVERIFY(!s.inputDeviceId); // an empty id is the default
        QCOMPARE(s.micGain, 3.0);
        // These malformed values are dropped without a warning.
        QVERIFY(log.records().isEmpty()); // silently
    }

    void storeFailuresFallBack()
    {
        auto wrongKind = std::make_shared<MemoryPreferenceStore>();
        // A gain that is not a number and a device that is not a string make the whole read fall
        // back to defaults, with exactly one warning.
        wrongKind->setString(u"velmora.audio.mic_gain"_s, u"loud"_s);
        wrongKind->setBool(u"velmora.audio.input_device"_s, true);
        {
            LogCapture log(LogLevel::Warning);
            const AudioSettings s = await(AudioSettingsStore(wrongKind, Logger()).read());
            QCOMPARE(s, AudioSettings());
            QCOMPARE(log.records().size(), 1);
            QVERIFY2(log.lines().constFirst().startsWith(u"WARNING: could not read audio settings: "_s),
                     qPrintable(log.lines().constFirst()));
        }
        auto broken = std::make_shared<BrokenStore>();
        LogCapture log(LogLevel::Warning);
        AudioSettings some;
        some.micGain = 2.0;
        await(AudioSettingsStore(broken, Logger()).write(some));
        // A failed save logs one warning carrying the store's own message.
        QCOMPARE(log.lines(), QStringList{u"WARNING: could not save audio settings: the store is locked"_s});
    }

    // The stored settings replace what was set while they were read; "server
    // defaults" keeps only the devices.
    void notifierRestoresAndClears()
    {
        auto preferences = std::make_shared<MemoryPreferenceStore>();
        AudioSettings saved;
        saved.inputDeviceId = u"mic"_s;
        saved.outputDeviceId = u"out"_s;
        saved.micGain = 1.5;
        saved.echoCancellation = false;
        saved.screenShareFps = 30;
        saved.participantVolumes = {{u"u"_s, 0.5}};
        auto store = std::make_shared<AudioSettingsStore>(preferences, Logger());
        await(store->write(saved));
        // restored() finishes once the stored settings have been read into the notifier.
        AudioSettingsNotifier notifier(store);
        await(notifier.restored(), 5000);
        QCOMPARE(notifier.state(), saved);
        // Clearing keeps only the input and output devices; gain returns to its default of 3.0,
        // and the echo setting, share rate and volumes are removed both in state and in the store.
        await(notifier.clearProcessingOverrides());
        AudioSettings cleared;
        cleared.inputDeviceId = u"mic"_s;
        cleared.outputDeviceId = u"out"_s;
        QCOMPARE(notifier.state(), cleared);
        QCOMPARE(await(store->read()), cleared);
    }

    void sectionTexts()
    {
        // Gain shows as a rounded percentage: 1.006 gives 101%.
        QCOMPARE(captureTexts::gainPercent(3.0), u"300%"_s);
        QCOMPARE(captureTexts::gainPercent(0.2), u"20%"_s);
        QCOMPARE(captureTexts::gainPercent(1.006), u"101%"_s);
        using captureTexts::fpsLine;
        // No line when neither a saved rate nor a ceiling is known.
        QVERIFY(!fpsLine(std::nullopt, std::nullopt));
        // When the saved rate is above the ceiling, the line names both and is marked limited;
        // otherwise it names the lower of the two, or whichever one is known.
        QCOMPARE(fpsLine(60, 30)->text, u"This deployment allows up to 30 fps, so your share will run at 30. Ask "
                                        u"whoever runs the server to raise it if you want 60."_s);
        QVERIFY(fpsLine(60, 30)->limited);
        QCOMPARE(fpsLine(30, 60)->text, u"Your share will run at up to 30 fps."_s);
        QVERIFY(!fpsLine(30, 60)->limited);
        QCOMPARE(fpsLine(std::nullopt, 15)->text, u"Your share will run at up to 15 fps."_s);
        QCOMPARE(fpsLine(60, std::nullopt)->text, u"Your share will run at up to 60 fps."_s);
        QCOMPARE(captureTexts::microphoneSwitchFailed(u"the system default"_s),
                 u"Could not switch to the system default. The call is still using the previous microphone."_s);
    }
};

VELMORA_TEST(TestCaptureSettings)

#include "test_capture_settings.moc"
