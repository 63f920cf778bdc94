/*
 * Checks a chosen output id against a fresh listOutputs result before recording it and announcing
 * it through outputSelected.
 */
#include "data/platform/audio_devices.h"

#include <QPointer>

#include "core/async/guard.h"

#include <algorithm>
#include <stdexcept>

namespace velmora::platform {

QCoro::Task<> AudioDeviceEnumerator::selectOutput(QString id)
{
    const auto self = guardOf(this);
    const QList<AudioDevice> outputs = co_await listOutputs();
    // If the enumerator is gone after the listing, nothing is recorded or emitted.
    if (!self)
        co_return;
    if (std::none_of(outputs.cbegin(), outputs.cend(), [&](const AudioDevice &d) { return d.id == id; }))
        throw std::runtime_error("there is no audio output with that id");
    m_selectedOutput = id;
    emit outputSelected(id);
}

} // namespace velmora::platform
