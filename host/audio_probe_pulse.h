#pragma once

#include <chrono>

namespace velmora::host {

// What the sound server says about audio endpoints.
enum class PulseProbeResult {
    Devices,   // at least one usable output or input
    NoDevices, // the server answered and has neither
    Failed,    // no server, no answer in time, or an error
};

// Asks the PulseAudio server (or PipeWire's pulse server) for its outputs and
// inputs. Never starts a server of its own. Monitor sources (the loop-back of
// an output) and the placeholder output a server creates when it has no real
// one do not count; neither does a device whose every port is unplugged.
PulseProbeResult probePulseAudio(std::chrono::milliseconds timeout = std::chrono::milliseconds(1500));

} // namespace velmora::host
