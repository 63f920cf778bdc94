#pragma once

// The providers of call diagnostics.

#include "core/provider_container.h"
#include "data/diagnostics/network_collector.h"

#include <memory>

namespace velmora {

// The one network collector of the container, created with the REST client
// and the application logger. For as long as it lives it records the
// realtime connection's losses and recoveries, in calls and outside them.
// The voice service hands it its calls (start, stopSampling, finishCall).
extern const Provider<std::shared_ptr<NetworkCollector>> networkCollectorProvider;

} // namespace velmora
