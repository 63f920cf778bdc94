/*
 * Lists the sound server's devices within the timeout. An error gives Failed, no inputs and no
 * outputs give NoDevices, and anything else gives Devices.
 */
#include "audio_probe_pulse.h"

#include "data/platform/pulse_audio_devices.h"

namespace velmora::host {

PulseProbeResult probePulseAudio(std::chrono::milliseconds timeout)
{
    const platform::PulseDevices devices = platform::listPulseDevices(timeout);
    if (devices.error)
        return PulseProbeResult::Failed;
    return devices.inputs.isEmpty() && devices.outputs.isEmpty() ? PulseProbeResult::NoDevices
                                                                 : PulseProbeResult::Devices;
}

} // namespace velmora::host
