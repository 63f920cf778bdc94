#pragma once

// Sound devices of a PulseAudio server (or PipeWire's pulse server).

#include "data/platform/audio_devices.h"

#include <chrono>

namespace velmora::platform {

struct PulseDevices {
    QList<AudioDevice> inputs;
    QList<AudioDevice> outputs;
    std::optional<QString> error; // set when the server could not be asked
};

// Lists the server's inputs and outputs, blocking for at most `timeout`; never
// starts a server of its own. Left out: monitor sources (the loop-back of an
// output), the placeholder output a server creates when it has no real one,
// and a device whose every port is unplugged. Safe on any thread.
PulseDevices listPulseDevices(std::chrono::milliseconds timeout);

class PulseAudioDeviceEnumerator final : public AudioDeviceEnumerator {
public:
    static constexpr std::chrono::milliseconds defaultTimeout{3000};

    explicit PulseAudioDeviceEnumerator(std::chrono::milliseconds timeout = defaultTimeout, QObject *parent = nullptr)
        : AudioDeviceEnumerator(parent), m_timeout(timeout)
    {
    }

    QCoro::Task<QList<AudioDevice>> listInputs() override;
    QCoro::Task<QList<AudioDevice>> listOutputs() override;

private:
    // Throws with the listing's error.
    QCoro::Task<PulseDevices> list() const;
    std::chrono::milliseconds m_timeout;
};

} // namespace velmora::platform
