#pragma once

// The user's capture preferences for calls: devices, processing overrides,
// microphone gain, per-person volumes and the screen-share frame rate; their
// store in the preference store, and the notifier that holds them for the run.

#include "core/logging.h"
#include "core/provider_container.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>

#include <memory>
#include <optional>

namespace velmora {

class PreferenceStore;

class AudioSettings {
public:
    static constexpr double defaultMicGain = 3.0;

    std::optional<QString> inputDeviceId;  // none: the system default
    std::optional<QString> outputDeviceId; // none: the system default
    std::optional<bool> echoCancellation;  // none: the server's default
    std::optional<bool> noiseSuppression;
    std::optional<bool> autoGainControl;
    std::optional<int> screenShareFps; // 30 or 60; none: the server's default
    double micGain = defaultMicGain;   // 1.0 unchanged
    QHash<QString, double> participantVolumes; // absent: 1.0

    // Replaces what is given; a given value cannot reset a field to none.
    [[nodiscard]] AudioSettings copyWith(std::optional<bool> autoGainControl = std::nullopt,
                                         std::optional<bool> echoCancellation = std::nullopt,
                                         std::optional<double> micGain = std::nullopt,
                                         std::optional<bool> noiseSuppression = std::nullopt,
                                         std::optional<QHash<QString, double>> participantVolumes = std::nullopt) const;
    [[nodiscard]] AudioSettings copyWithInputDevice(std::optional<QString> id) const;
    [[nodiscard]] AudioSettings copyWithOutputDevice(std::optional<QString> id) const;
    [[nodiscard]] AudioSettings copyWithScreenShareFps(std::optional<int> fps) const;

    [[nodiscard]] double volumeFor(const QString &userId) const;
    // A volume within 0.001 of 1.0 removes the user's entry instead.
    [[nodiscard]] AudioSettings withVolume(const QString &userId, double volume) const;

    friend bool operator==(const AudioSettings &, const AudioSettings &) = default;
};

class AudioSettingsStore {
public:
    static constexpr auto inputDeviceKey = "velmora.audio.input_device";
    static constexpr auto outputDeviceKey = "velmora.audio.output_device";
    static constexpr auto echoCancellationKey = "velmora.audio.echo_cancellation";
    static constexpr auto noiseSuppressionKey = "velmora.audio.noise_suppression";
    static constexpr auto autoGainControlKey = "velmora.audio.auto_gain_control";
    static constexpr auto micGainKey = "velmora.audio.mic_gain";
    static constexpr auto screenShareFpsKey = "velmora.video.screen_share_fps";
    static constexpr auto participantVolumesKey = "velmora.audio.participant_volumes";

    AudioSettingsStore(std::shared_ptr<PreferenceStore> preferences, Logger logger);
    virtual ~AudioSettingsStore() = default;
    AudioSettingsStore(const AudioSettingsStore &) = delete;
    AudioSettingsStore &operator=(const AudioSettingsStore &) = delete;
    AudioSettingsStore(AudioSettingsStore &&) = delete;
    AudioSettingsStore &operator=(AudioSettingsStore &&) = delete;

    // Never fails: a store that cannot be read gives the defaults (logged).
    virtual QCoro::Task<AudioSettings> read();
    // Never fails: the first key that cannot be written stops the write (logged).
    virtual QCoro::Task<> write(AudioSettings settings);

private:
    std::shared_ptr<PreferenceStore> m_preferences;
    Logger m_logger;
};

class AudioSettingsNotifier : public StateNotifier<AudioSettings> {
public:
    // Starts with the defaults and restores the stored settings at once; they
    // replace whatever was set meanwhile.
    explicit AudioSettingsNotifier(std::shared_ptr<AudioSettingsStore> store);
    ~AudioSettingsNotifier() override = default;
    AudioSettingsNotifier(const AudioSettingsNotifier &) = delete;
    AudioSettingsNotifier &operator=(const AudioSettingsNotifier &) = delete;
    AudioSettingsNotifier(AudioSettingsNotifier &&) = delete;
    AudioSettingsNotifier &operator=(AudioSettingsNotifier &&) = delete;

    // Completes once the stored settings have been read (at once when they have).
    QCoro::Task<> restored();
    [[nodiscard]] bool isRestored() const { return m_restored; }

    QCoro::Task<> update(AudioSettings settings);
    // Keeps only the devices; everything else goes back to its default.
    QCoro::Task<> clearProcessingOverrides();

private:
    QCoro::Task<> _load(std::weak_ptr<int> alive);

    std::shared_ptr<AudioSettingsStore> m_store;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
    bool m_restored = false;
};

} // namespace velmora
