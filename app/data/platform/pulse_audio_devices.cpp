/*
 * Lists a PulseAudio server's usable inputs and outputs. listPulseDevices() drives a private
 * blocking main loop until a deadline. It connects without autospawn and requests the sink and
 * source lists. Callbacks fill a ListState passed as userdata. The connecting, listing and
 * done/failed phases tell the loop when to stop. The enumerator runs that function on a worker
 * thread and turns an error into an exception. listInputs() and listOutputs() each run a full
 * listing of both lists.
 */
#include "data/platform/pulse_audio_devices.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <pulse/pulseaudio.h>

#include <cstring>
#include <memory>
#include <stdexcept>

namespace velmora::platform {

namespace {

// Name of the sink that PulseAudio's module-always-sink and PipeWire's pulse
// server add when no real output exists ("Dummy Output").
constexpr const char placeholderSink[] = "auto_null";

// Shared by every callback of one listing through userdata; it lives on listPulseDevices' stack
// and is only touched by callbacks dispatched on that thread.
struct ListState {
    enum class Phase { connecting, listing, done, failed } phase = Phase::connecting;
    // Set to 2 when the context is ready, one for each list; each end of a list takes one off.
    int pendingLists = 0;
    PulseDevices devices;
    QString failure;
};

// One port that is not reported as unavailable is enough; a port whose availability is unknown
// counts as usable.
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

bool counts(const pa_sink_info &info)
{
    // A missing name compares as empty, so only the exact placeholder name is dropped.
    return std::strcmp(info.name ? info.name : "", placeholderSink) != 0 && anyPortUsable(info.ports, info.n_ports);
}

bool counts(const pa_source_info &info)
{
    // A monitor source replays an output; it is not a microphone.
    return info.monitor_of_sink == PA_INVALID_INDEX && anyPortUsable(info.ports, info.n_ports);
}

// The overload is chosen by the info pointer's type, so onDevice needs no branch on sinks or
// sources.
QList<AudioDevice> &listOf(PulseDevices &devices, const pa_sink_info *)
{
    return devices.outputs;
}

QList<AudioDevice> &listOf(PulseDevices &devices, const pa_source_info *)
{
    return devices.inputs;
}

QString contextError(pa_context *context)
{
    return QString::fromUtf8(pa_strerror(pa_context_errno(context)));
}

// One entry of a sink or source list; eol > 0 ends the list, eol < 0 is an error.
template <class Info>
void onDevice(pa_context *context, const Info *info, int eol, void *userdata)
{
    // Every listing outcome is written into the shared state; the main loop only reads it.
    auto &state = *static_cast<ListState *>(userdata);
    if (eol < 0) {
        state.phase = ListState::Phase::failed;
        state.failure = contextError(context);
    } else if (eol > 0) {
        // The phase becomes done only when both lists have ended and no failure was recorded; a
        // failure is never overwritten.
        if (--state.pendingLists == 0 && state.phase == ListState::Phase::listing)
            state.phase = ListState::Phase::done;
    } else if (info && info->name && counts(*info)) {
        const QString id = QString::fromUtf8(info->name);
        // A missing or empty description falls back to the device name.
        const QString label = info->description && *info->description ? QString::fromUtf8(info->description) : id;
        listOf(state.devices, info).append({id, label});
    }
}

void onContextState(pa_context *context, void *userdata)
{
    auto &state = *static_cast<ListState *>(userdata);
    switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY: {
        state.phase = ListState::Phase::listing;
        // The count is set before either request goes out.
        state.pendingLists = 2;
        pa_operation *sinks = pa_context_get_sink_info_list(context, onDevice<pa_sink_info>, userdata);
        pa_operation *sources = pa_context_get_source_info_list(context, onDevice<pa_source_info>, userdata);
        // If either request cannot be issued the whole listing fails, even if the other one was
        // sent.
        if (!sinks || !sources) {
            state.phase = ListState::Phase::failed;
            state.failure = contextError(context);
        }
        // The operation handles are not kept; completion is tracked through pendingLists alone.
        if (sinks)
            pa_operation_unref(sinks);
        if (sources)
            pa_operation_unref(sources);
        break;
    }
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        // Once both lists are done, the connection ending is not a failure.
        if (state.phase != ListState::Phase::done) {
            state.phase = ListState::Phase::failed;
            state.failure = contextError(context);
        }
        break;
    default:
        break;
    }
}

// Adapters let unique_ptr release the loop and the context through their library calls.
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

PulseDevices failed(const QString &why)
{
    PulseDevices devices;
    devices.error = QStringLiteral("the sound server could not be asked for its devices: ") + why;
    return devices;
}

} // namespace

PulseDevices listPulseDevices(std::chrono::milliseconds timeout)
{
    std::unique_ptr<pa_mainloop, MainloopDeleter> loop(pa_mainloop_new());
    if (!loop)
        return failed(QStringLiteral("out of memory"));
    // Declared after the loop, so it is destroyed first: the context is disconnected before its
    // main loop is freed.
    std::unique_ptr<pa_context, ContextDeleter> context(
        pa_context_new(pa_mainloop_get_api(loop.get()), "velmora audio devices"));
    if (!context)
        return failed(QStringLiteral("out of memory"));

    ListState state;
    // The callbacks receive a pointer to this stack state, so each must run before the function
    // returns.
    pa_context_set_state_callback(context.get(), onContextState, &state);
    // Never spawn a sound server just to ask it a question.
    if (pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return failed(contextError(context.get()));

    using Clock = std::chrono::steady_clock;
    // A single deadline covers connecting and both lists, not each step on its own.
    const auto deadline = Clock::now() + timeout;
    while (state.phase == ListState::Phase::connecting || state.phase == ListState::Phase::listing) {
        // The time left is passed on in microseconds: a 3000 ms timeout lets the first poll wait
        // at most 3,000,000 µs.
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return failed(QStringLiteral("no answer in time"));
        // Each pass prepares, polls and dispatches once, and any step failing ends the listing.
        if (pa_mainloop_prepare(loop.get(), static_cast<int>(left.count())) < 0
            || pa_mainloop_poll(loop.get()) < 0 || pa_mainloop_dispatch(loop.get()) < 0)
            return failed(QStringLiteral("its connection broke"));
    }
    if (state.phase == ListState::Phase::failed)
        return failed(state.failure);
    return std::move(state.devices);
}

QCoro::Task<PulseDevices> PulseAudioDeviceEnumerator::list() const
{
    // Off the application thread: a stuck sound server must not freeze the window.
    const auto timeout = m_timeout;
    // The timeout is captured by value, so the worker never touches this object.
    QFuture<PulseDevices> listing = QtConcurrent::run([timeout] { return listPulseDevices(timeout); });
    PulseDevices devices = co_await listing;
    // A listing error becomes an exception here, and then reaches the awaiting caller.
    if (devices.error)
        throw std::runtime_error(devices.error->toStdString());
    co_return devices;
}

QCoro::Task<QList<AudioDevice>> PulseAudioDeviceEnumerator::listInputs()
{
    // Both lists are requested from the server and only the inputs are returned; listOutputs does
    // the same for the outputs.
    const PulseDevices devices = co_await list();
    co_return devices.inputs;
}

QCoro::Task<QList<AudioDevice>> PulseAudioDeviceEnumerator::listOutputs()
{
    const PulseDevices devices = co_await list();
    co_return devices.outputs;
}

} // namespace velmora::platform
