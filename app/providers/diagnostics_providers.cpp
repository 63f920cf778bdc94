/*
 * Builds the network collector and links it to the realtime client's connection. The link and the
 * collector are torn down together when the provider is disposed or rebuilt.
 */
#include "providers/diagnostics_providers.h"

#include "providers/config_providers.h"
#include "providers/realtime_providers.h"
#include "providers/session_providers.h"
#include "data/diagnostics/realtime_link.h"

namespace velmora {

using namespace Qt::StringLiterals;

const Provider<std::shared_ptr<NetworkCollector>>
    networkCollectorProvider(u"networkCollectorProvider"_s, [](Ref &ref) {
        auto collector =
            std::make_shared<NetworkCollector>(ref.watch(apiClientProvider), ref.watch(loggerProvider));
        auto link = std::make_shared<Subscription>(
            linkRealtimeToCollector(*ref.watch(realtimeClientProvider), *collector));
        ref.onDispose([collector, link] {
            // The link is cancelled before the collector is disposed, so no realtime report
            // reaches a collector that is shutting down.
            link->cancel();
            collector->dispose();
        });
        return collector;
    });

} // namespace velmora
