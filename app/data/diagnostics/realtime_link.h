#pragma once

// The realtime connection's losses and recoveries as call diagnostics events,
// recorded also outside calls: leaving the connected state is a warning (and
// so uploads at once), coming back is information.

#include "core/provider_container.h"
#include "data/diagnostics/network_collector.h"
#include "data/realtime/realtime_client.h"

#include <QJsonObject>
#include <optional>

namespace velmora {

struct RealtimeLinkEvent {
    NetworkEventKind kind = NetworkEventKind::wsDisconnected;
    EventSeverity severity = EventSeverity::warning;
    QJsonObject detail;
};

// The event for a change from `previous` to `next` (either none while not
// known), or none when the change is not one worth recording.
std::optional<RealtimeLinkEvent> realtimeLinkEvent(std::optional<RealtimeConnectionState> previous,
                                                   std::optional<RealtimeConnectionState> next);

// Records every change of `client`'s state in `collector` until cancelled.
Subscription linkRealtimeToCollector(RealtimeClient &client, NetworkCollector &collector);

} // namespace velmora
