#include "audio_probe_pulse.h"

#include <pulse/pulseaudio.h>

#include <cstring>
#include <memory>

namespace velmora::host {

namespace {

// Name of the sink that PulseAudio's module-always-sink and PipeWire's pulse
// server add when no real output exists ("Dummy Output").
constexpr const char placeholderSink[] = "auto_null";

struct ProbeState {
    enum class Phase { Connecting, Listing, Done, Failed } phase = Phase::Connecting;
    int pendingLists = 0;
    int endpoints = 0;
};

template <class Port>
bool anyPortUsable(Port **ports, uint32_t count)
{
    // A device without ports (virtual, network, Bluetooth) is usable as it is.
    if (!ports || count == 0)
        return true;
    for (uint32_t i = 0; i < count; ++i) {
        if (ports[i] && ports[i]->available != PA_PORT_AVAILABLE_NO)
            return true;
    }
    return false;
}

void listDone(ProbeState &state)
{
    if (--state.pendingLists == 0 && state.phase == ProbeState::Phase::Listing)
        state.phase = ProbeState::Phase::Done;
}

bool counts(const pa_sink_info &info)
{
    return std::strcmp(info.name ? info.name : "", placeholderSink) != 0 && anyPortUsable(info.ports, info.n_ports);
}

bool counts(const pa_source_info &info)
{
    // A monitor source replays an output; it is not a microphone.
    return info.monitor_of_sink == PA_INVALID_INDEX && anyPortUsable(info.ports, info.n_ports);
}

// One entry of a sink or source list; eol > 0 ends the list, eol < 0 is an error.
template <class Info>
void onDevice(pa_context *, const Info *info, int eol, void *userdata)
{
    auto &state = *static_cast<ProbeState *>(userdata);
    if (eol < 0)
        state.phase = ProbeState::Phase::Failed;
    else if (eol > 0)
        listDone(state);
    else if (info && counts(*info))
        ++state.endpoints;
}

void onContextState(pa_context *context, void *userdata)
{
    auto &state = *static_cast<ProbeState *>(userdata);
    switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY: {
        state.phase = ProbeState::Phase::Listing;
        state.pendingLists = 2;
        pa_operation *sinks = pa_context_get_sink_info_list(context, onDevice<pa_sink_info>, userdata);
        pa_operation *sources = pa_context_get_source_info_list(context, onDevice<pa_source_info>, userdata);
        if (!sinks || !sources)
            state.phase = ProbeState::Phase::Failed;
        if (sinks)
            pa_operation_unref(sinks);
        if (sources)
            pa_operation_unref(sources);
        break;
    }
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        if (state.phase != ProbeState::Phase::Done)
            state.phase = ProbeState::Phase::Failed;
        break;
    default:
        break;
    }
}

struct MainloopDeleter {
    void operator()(pa_mainloop *m) const { pa_mainloop_free(m); }
};
struct ContextDeleter {
    void operator()(pa_context *c) const
    {
        pa_context_disconnect(c);
        pa_context_unref(c);
    }
};

} // namespace

PulseProbeResult probePulseAudio(std::chrono::milliseconds timeout)
{
    std::unique_ptr<pa_mainloop, MainloopDeleter> loop(pa_mainloop_new());
    if (!loop)
        return PulseProbeResult::Failed;
    std::unique_ptr<pa_context, ContextDeleter> context(
        pa_context_new(pa_mainloop_get_api(loop.get()), "velmora audio probe"));
    if (!context)
        return PulseProbeResult::Failed;

    ProbeState state;
    pa_context_set_state_callback(context.get(), onContextState, &state);
    // Never spawn a sound server just to ask it a question.
    if (pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return PulseProbeResult::Failed;

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    while (state.phase == ProbeState::Phase::Connecting || state.phase == ProbeState::Phase::Listing) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return PulseProbeResult::Failed;
        if (pa_mainloop_prepare(loop.get(), static_cast<int>(left.count())) < 0
            || pa_mainloop_poll(loop.get()) < 0 || pa_mainloop_dispatch(loop.get()) < 0)
            return PulseProbeResult::Failed;
    }
    if (state.phase == ProbeState::Phase::Failed)
        return PulseProbeResult::Failed;
    return state.endpoints > 0 ? PulseProbeResult::Devices : PulseProbeResult::NoDevices;
}

} // namespace velmora::host
