/*
 * Builds each text and value the audio and video settings sections show, and carries out the
 * user's choices by updating the stored audio settings and calling the voice service, device
 * enumerator or microphone test. The captureTexts functions are pure helpers for the gain
 * percentage and the frame-rate line. AudioSectionState lists devices once when built, lists them
 * again after a speaker switch, and emits changed when settings, policy, device lists or test
 * state change; its getters recompute from the current settings on every read. The coroutines keep
 * a QPointer to their object and stop touching members once it is gone after an await.
 */
#include "features/settings/capture_sections.h"

#include "core/task.h"
#include "data/media/call_options.h"
#include "providers/voice_providers.h"

#include <algorithm>
#include <cmath>

namespace velmora {

using namespace Qt::StringLiterals;

namespace captureTexts {

QString gainPercent(double gain)
{
    // Rounds to the nearest whole percent: 1.234 becomes lround(123.4) = 123, giving "123%".
    return QString::number(std::lround(gain * 100)) + u'%';
}

// Examples: choice 60 with ceiling 30 gives 30; no choice with ceiling 45 gives 45; choice 30 with
// ceiling 60 gives 30; no ceiling gives the choice, even none.
std::optional<int> effectiveFps(std::optional<int> choice, std::optional<qint64> ceiling)
{
    if (!ceiling)
        return choice;
    // The ceiling is narrowed to int through a clamp, so a ceiling of 5000 gives 1000 and a
    // negative one gives 0.
    if (!choice || *ceiling < *choice)
        return int(std::clamp<qint64>(*ceiling, 0, 1000));
    return choice;
}

std::optional<FpsLine> fpsLine(std::optional<int> choice, std::optional<qint64> ceiling)
{
    const std::optional<int> rate = effectiveFps(choice, ceiling);
    if (!rate)
        return std::nullopt;
    // The plain form is used whenever the ceiling does not cut the choice. The limited form is
    // reached only when both exist and the ceiling is lower, for example choice 60 with ceiling
    // 30, which fills both %1 markers with 30.
    if (!choice || !ceiling || *ceiling >= *choice)
        return FpsLine{u"Your share will run at up to %1 fps."_s.arg(*rate), false};
    return FpsLine{
        u"This deployment allows up to %1 fps, so your share will run at %1. Ask whoever runs the server "
        u"to raise it if you want 60."_s.arg(*rate),
        true};
}

QString microphoneSwitchFailed(const QString &deviceLabel)
{
    return u"Could not switch to %1. The call is still using the previous microphone."_s.arg(deviceLabel);
}

} // namespace captureTexts

namespace {

// Returns a copy of the policy only once the provider holds a value; callers treat nullopt as "no
// server values".
std::optional<MediaPolicy> loadedPolicy(Container &container)
{
    if (const MediaPolicy *policy = container.read(mediaPolicyProvider).valueOrNull())
        return *policy;
    return std::nullopt;
}

} // namespace

AudioSectionState::AudioSectionState(Container &container, QObject *parent)
    : QObject(parent), m_container(container), m_test(container.read(microphoneTestProvider))
{
    // Settings and policy changes alter the shown device, gain, processing values and texts, so
    // both just re-emit changed and the getters recompute.
    m_settingsSubscription =
        container.listen(audioSettingsProvider, [this](const AudioSettings &) { emit changed(); });
    m_policySubscription = container.listen(mediaPolicyProvider, [this](const auto &) { emit changed(); });
    // Device listing starts at once and runs in the background; m_loading stays true until it
    // finishes or fails.
    spawn(_listDevices());
}

AudioSectionState::~AudioSectionState()
{
    // A test left running goes with the section.
    QObject::disconnect(m_testConnection);
    // The connection is cut before stopping, so no state update from the test reaches this object
    // while it is being destroyed.
    m_test->stop();
}

const AudioSettings &AudioSectionState::_settings() const
{
    return m_container.read(audioSettingsProvider);
}

QCoro::Task<> AudioSectionState::_listDevices()
{
    QPointer<AudioSectionState> self(this);
    const PlatformCapabilities capabilities = m_container.read(platformCapabilitiesProvider);
    // When the platform reports no audio, the enumerator is never asked and the section shows a
    // restart message.
    if (!capabilities.audioAvailable) {
        m_loading = false;
        m_sectionError =
            u"No audio device was found when Velmora started. Connect a headset or speakers and restart "
            u"the app."_s;
        emit changed();
        co_return;
    }
    const std::shared_ptr<platform::AudioDeviceEnumerator> devices = m_container.read(audioDevicesProvider);
    try {
        QList<platform::AudioDevice> inputs = co_await devices->listInputs();
        QList<platform::AudioDevice> outputs = co_await devices->listOutputs();
        // The object may have been destroyed during either await, so members are touched only if
        // self is still set.
        if (!self)
            co_return;
        m_inputs = std::move(inputs);
        m_outputs = std::move(outputs);
        m_loading = false;
        // An error is set only when both lists are empty; a system with inputs but no outputs, or
        // the reverse, clears it.
        if (m_inputs.isEmpty() && m_outputs.isEmpty())
            m_sectionError =
                capabilities.platform == AppPlatform::windows
                    ? u"No audio devices found. This usually means your current default playback "
                      u"device does not support the format Velmora needs -- restarting will not fix "
                      u"it. In Windows, go to Settings > System > Sound > App volume and device "
                      u"preferences, and set a different output (and input) for Velmora specifically."_s
                    : u"No audio devices found. This usually means the audio engine failed to start, "
                      u"not that none exist."_s;
        else
            m_sectionError.reset();
    } catch (const std::exception &error) {
        if (!self)
            co_return;
        m_loading = false;
        // Any std::exception from listing ends loading and shows its what() text after a fixed
        // prefix.
        m_sectionError = u"Could not list audio devices: "_s + QString::fromUtf8(error.what());
    }
    emit changed();
}

std::optional<QString> AudioSectionState::shownInput() const
{
    // A saved id that is not in the current list, or any id while the lists are still empty during
    // loading, gives nullopt, so the drop-down falls back to the system default.
    std::optional<QString> saved = _settings().inputDeviceId;
    for (const platform::AudioDevice &d : m_inputs)
        if (saved && d.id == *saved)
            return saved;
    return std::nullopt;
}

std::optional<QString> AudioSectionState::shownOutput() const
{
    std::optional<QString> saved = _settings().outputDeviceId;
    for (const platform::AudioDevice &d : m_outputs)
        if (saved && d.id == *saved)
            return saved;
    return std::nullopt;
}

QString AudioSectionState::gainText() const
{
    // Not clamped, unlike sliderValue: a stored gain of 6.0 shows "600%" while the slider sits at
    // 5.
    return captureTexts::gainPercent(_settings().micGain);
}

double AudioSectionState::sliderValue() const
{
    return std::clamp(_settings().micGain, 0.0, 5.0);
}

QString AudioSectionState::hint() const
{
    return testRunning()
               ? u"Speak normally and adjust until the meter sits around three quarters. If it does not "
                 u"move at all, your device does not allow this and the level is set elsewhere."_s
               : u"Start the microphone test below to see the effect."_s;
}

QList<ProcessingRow> AudioSectionState::processingRows() const
{
    const AudioSettings &s = _settings();
    const std::optional<MediaPolicy> policy = loadedPolicy(m_container);
    const auto value = [&](const std::optional<bool> &own, bool (AudioPolicy::*server)() const) {
        // Precedence is the user's override, then the loaded policy's value, then on. For example,
        // no override and a policy with noise suppression off gives false.
        return own ? *own : policy ? (policy->audio().*server)() : true;
    };
    return {
        {u"Echo cancellation"_s, u"Stops others hearing themselves through your speakers."_s,
         value(s.echoCancellation, &AudioPolicy::echoCancellation)},
        {u"Noise suppression"_s, u"Removes steady background noise such as fans."_s,
         value(s.noiseSuppression, &AudioPolicy::noiseSuppression)},
        {u"Automatic gain control"_s,
         u"Evens out how loud you are as you move about. Changes how you sound to others, not how loud they "
         u"sound "
         u"to you."_s,
         value(s.autoGainControl, &AudioPolicy::autoGainControl)},
    };
}

bool AudioSectionState::testRunning() const
{
    return m_testState && m_testState->running;
}

QString AudioSectionState::testButtonText() const
{
    return testRunning() ? u"Stop test"_s : u"Test microphone"_s;
}

double AudioSectionState::meterLevel() const
{
    // A running test that has not reported a level yet shows 0.
    return testRunning() ? m_testState->audioLevel.value_or(0.0) : 0.0;
}

QString AudioSectionState::meterText() const
{
    if (!testRunning())
        return {};
    return m_testState->levelUnavailable
               ? u"Microphone is open and playing back, but this system reports no level. Listen rather than "
                 u"watching the bar."_s
               : u"Speak — you should hear yourself and the bar should move. Use headphones; on speakers "
                 u"this will "
                 u"echo."_s;
}

std::optional<QString> AudioSectionState::testError() const
{
    // The error stays shown while m_testState holds it, including after the test stops; toggleTest
    // clears it when a new test starts.
    if (m_testState && m_testState->error)
        return u"Microphone failed: "_s + *m_testState->error;
    return std::nullopt;
}

QStringList AudioSectionState::noticeLines() const
{
    QStringList lines;
    for (const QString &notice : m_container.read(platformCapabilitiesProvider).notices)
        lines.append(u"• "_s + notice);
    return lines;
}

QString AudioSectionState::_label(const QList<platform::AudioDevice> &devices,
                                  const std::optional<QString> &id) const
{
    if (!id)
        return u"the system default"_s;
    for (const platform::AudioDevice &d : devices)
        if (d.id == *id)
            return d.label;
    // An id with no listed device falls back to the raw id, so a message still names something.
    return *id;
}

QCoro::Task<> AudioSectionState::chooseMicrophone(std::optional<QString> deviceId)
{
    QPointer<AudioSectionState> self(this);
    auto &settings = m_container.notifier(audioSettingsProvider);
    // The choice is stored before anything else, so it persists even when the device is not listed
    // or the live switch fails.
    co_await settings.update(settings.state().copyWithInputDevice(deviceId));
    if (!self)
        co_return;
    // The system default always counts as listed. A saved device that is not in m_inputs is stored
    // but not applied to the live call.
    const bool listed = !deviceId
                        || std::any_of(m_inputs.begin(), m_inputs.end(),
                                       [&](const platform::AudioDevice &d) { return d.id == *deviceId; });
    if (!listed)
        co_return;
    // Taken before the await, so the failure message names the device the user picked.
    const QString label = _label(m_inputs, deviceId);
    const std::shared_ptr<VoiceService> voice = m_container.read(voiceServiceProvider);
    try {
        co_await voice->setInputDevice(deviceId);
    } catch (const std::exception &) {
        if (self)
            emit message(captureTexts::microphoneSwitchFailed(label));
    }
}

QCoro::Task<> AudioSectionState::chooseSpeakers(std::optional<QString> deviceId)
{
    QPointer<AudioSectionState> self(this);
    auto &settings = m_container.notifier(audioSettingsProvider);
    co_await settings.update(settings.state().copyWithOutputDevice(deviceId));
    if (!self)
        co_return;
    // Here listed is false for the default, which is why the early return also tests deviceId: the
    // default and listed devices go on, unlisted devices stop.
    const bool listed = deviceId
                        && std::any_of(m_outputs.begin(), m_outputs.end(),
                                       [&](const platform::AudioDevice &d) { return d.id == *deviceId; });
    if (deviceId && !listed)
        co_return;
    const std::shared_ptr<platform::AudioDeviceEnumerator> devices = m_container.read(audioDevicesProvider);
    const std::shared_ptr<VoiceService> voice = m_container.read(voiceServiceProvider);
    try {
        // Only a specific device is selected on the enumerator; the voice service is told in both
        // cases.
        if (deviceId)
            co_await devices->selectOutput(*deviceId);
        // A live call moves too, back to the default as well.
        if (self)
            voice->setOutputDevice(deviceId);
    } catch (const std::exception &) {
        if (self)
            emit message(u"Could not switch to %1."_s.arg(_label(m_outputs, deviceId)));
        co_return;
    }
    // No new listing happens after a switch when nothing was listed before.
    if (!self || (m_inputs.isEmpty() && m_outputs.isEmpty()))
        co_return;
    try {
        QList<platform::AudioDevice> inputs = co_await devices->listInputs();
        QList<platform::AudioDevice> outputs = co_await devices->listOutputs();
        if (!self)
            co_return;
        m_inputs = std::move(inputs);
        m_outputs = std::move(outputs);
        // Both lists empty after a switch sets a restart message; a listing with devices does not
        // clear an earlier error.
        if (m_inputs.isEmpty() && m_outputs.isEmpty())
            m_sectionError = u"The audio device failed after switching speakers. Restart the app."_s;
        emit changed();
    } catch (const std::exception &) {
    }
}

void AudioSectionState::setGain(double gain)
{
    // The running test takes the gain at once. Saving it and applying it to a live call are
    // spawned and not awaited, so neither waits for the other.
    m_test->setGain(gain);
    auto &settings = m_container.notifier(audioSettingsProvider);
    spawn(settings.update(settings.state().copyWith(std::nullopt, std::nullopt, gain)));
    spawn(m_container.read(voiceServiceProvider)->applyMicGain(gain));
}

QCoro::Task<> AudioSectionState::setProcessing(Processing which, bool on)
{
    auto &settings = m_container.notifier(audioSettingsProvider);
    const AudioSettings s = settings.state();
    // Each switch is passed through a different argument of copyWith, with the rest left nullopt.
    const AudioSettings next = which == Processing::echoCancellation ? s.copyWith(std::nullopt, on)
                               : which == Processing::noiseSuppression
                                   ? s.copyWith(std::nullopt, std::nullopt, std::nullopt, on)
                                   : s.copyWith(on);
    const std::shared_ptr<VoiceService> voice = m_container.read(voiceServiceProvider);
    // The new settings are stored before the voice service is asked to reapply capture settings.
    co_await settings.update(next);
    co_await voice->applyCaptureSettings();
}

QCoro::Task<> AudioSectionState::useServerDefaults()
{
    auto &settings = m_container.notifier(audioSettingsProvider);
    const std::shared_ptr<VoiceService> voice = m_container.read(voiceServiceProvider);
    // With the overrides cleared, processingRows falls back to the policy, or on when none is
    // loaded.
    co_await settings.clearProcessingOverrides();
    co_await voice->applyCaptureSettings();
}

QCoro::Task<> AudioSectionState::toggleTest()
{
    // A second press while the test is open stops it instead of starting another.
    if (m_test->isOpen()) {
        m_test->stop();
        co_return;
    }
    // The connection is made on the first start and kept afterwards, so later starts do not add
    // duplicate handlers.
    if (!m_testConnection) {
        QPointer<AudioSectionState> self(this);
        m_testConnection = connect(m_test.get(), &MicrophoneTest::stateChanged, this,
                                   [this](const MicrophoneTestState &state) {
                                       m_testState = state;
                                       emit changed();
                                   });
    }
    // Clears the last run's level and error so they do not show before the new test reports.
    m_testState.reset();
    const AudioSettings s = _settings();
    // The test sends what a call would: the same processing.
    co_await m_test->start(s.inputDeviceId, s.micGain, s.outputDeviceId,
                           callOptions::capture(s, loadedPolicy(m_container), std::nullopt));
}

// Frame-rate choices live in the audio settings, so both subscriptions just re-emit changed for
// the video section.
VideoSectionState::VideoSectionState(Container &container, QObject *parent)
    : QObject(parent), m_container(container)
{
    m_settingsSubscription =
        container.listen(audioSettingsProvider, [this](const AudioSettings &) { emit changed(); });
    m_policySubscription = container.listen(mediaPolicyProvider, [this](const auto &) { emit changed(); });
}

std::optional<int> VideoSectionState::choice() const
{
    return m_container.read(audioSettingsProvider).screenShareFps;
}

std::optional<captureTexts::FpsLine> VideoSectionState::line() const
{
    const std::optional<MediaPolicy> policy = loadedPolicy(m_container);
    // With no loaded policy there is no ceiling, so the line reflects the stored choice alone; no
    // choice and no policy gives no line.
    return captureTexts::fpsLine(choice(), policy ? std::optional<qint64>(policy->screenShare().maxFps())
                                                  : std::nullopt);
}

QCoro::Task<> VideoSectionState::choose(std::optional<int> fps)
{
    auto &settings = m_container.notifier(audioSettingsProvider);
    co_await settings.update(settings.state().copyWithScreenShareFps(fps));
}

} // namespace velmora
