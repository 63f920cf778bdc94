/*
 * Maps realtime connection state changes to diagnostics events. realtimeLinkEvent compares one
 * state with the state before it, and linkRealtimeToCollector keeps that previous state in a slot
 * shared by every call of its listener, then records any event that results.
 */
#include "data/diagnostics/realtime_link.h"

#include <QPointer>
#include <memory>

namespace velmora {

std::optional<RealtimeLinkEvent> realtimeLinkEvent(std::optional<RealtimeConnectionState> previous,
                                                   std::optional<RealtimeConnectionState> next)
{
    if (!next || next == previous)
        return std::nullopt;
    if (previous == RealtimeConnectionState::connected)
        return RealtimeLinkEvent{NetworkEventKind::wsDisconnected, EventSeverity::warning,
                                 QJsonObject{{QStringLiteral("state"), realtimeConnectionStateName(*next)}}};
    // A known previous state is required, so the first report of connected records nothing.
    if (previous && *next == RealtimeConnectionState::connected)
        return RealtimeLinkEvent{NetworkEventKind::wsReconnected, EventSeverity::info, {}};
    return std::nullopt;
}

Subscription linkRealtimeToCollector(RealtimeClient &client, NetworkCollector &collector)
{
    auto previous = std::make_shared<std::optional<RealtimeConnectionState>>();
    // The pointer becomes null if the collector is destroyed, so later changes are dropped.
    QPointer<NetworkCollector> target(&collector);
    return client.listenState([previous, target](RealtimeConnectionState state) {
        const std::optional<RealtimeLinkEvent> event = realtimeLinkEvent(*previous, state);
        *previous = state;
        if (event && target)
            target->recordEvent(event->kind, event->severity, event->detail);
    });
}

} // namespace velmora
