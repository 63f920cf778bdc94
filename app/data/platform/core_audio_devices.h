#pragma once

// Sound devices through Windows Core Audio: the active capture and render
// endpoints, with their endpoint ids (what WASAPI capture and playback open)
// and friendly names.

#include "data/platform/audio_devices.h"

namespace velmora::platform {

class CoreAudioDeviceEnumerator final : public AudioDeviceEnumerator {
public:
    using AudioDeviceEnumerator::AudioDeviceEnumerator;
    QCoro::Task<QList<AudioDevice>> listInputs() override;
    QCoro::Task<QList<AudioDevice>> listOutputs() override;
};

} // namespace velmora::platform
