#pragma once

// Keeps the cached lists of the shell current from realtime events: structural
// events invalidate the list they change, presence events feed the presence map.
//
// Written against references to the list providers so that the shell passes the
// application's own (communitiesProvider, channelsProvider, membersProvider,
// presenceProvider) and tests pass their own.

#include "core/provider_container.h"
#include "data/realtime/realtime_events.h"
#include "domain/community.h"

#include <QList>

namespace velmora {

// PresenceMap: a state notifier with set(userId, online) and reset().
template <class PresenceMap>
struct RefreshedLists {
    const FutureProvider<QList<Community>> &communities;
    const Family<FutureProvider<QList<Channel>>> &channels;   // keyed by community id
    const Family<FutureProvider<QList<Member>>> &members;     // keyed by community id
    const NotifierProvider<PresenceMap> &presence;
};

// Applies one event. A presence payload of the wrong shape throws TypeError
// before anything changes.
template <class PresenceMap>
void refreshLists(Container &container, const RefreshedLists<PresenceMap> &lists, const RealtimeEvent &event)
{
    const std::optional<QString> &community = event.communityId();
    switch (event.type()) {
    case RealtimeEventType::hello:
        container.invalidate(lists.communities);
        break;
    case RealtimeEventType::channelCreated:
    case RealtimeEventType::channelUpdated:
    case RealtimeEventType::channelDeleted:
        if (community)
            container.invalidate(lists.channels(*community));
        break;
    case RealtimeEventType::memberJoined:
    case RealtimeEventType::memberLeft:
        if (community)
            container.invalidate(lists.members(*community));
        break;
    case RealtimeEventType::resyncRequired:
        if (community) {
            container.invalidate(lists.channels(*community));
            container.invalidate(lists.members(*community));
            container.notifier(lists.presence).reset();
        }
        break;
    case RealtimeEventType::userPresence:
        if (const auto presence = event.userPresence())
            container.notifier(lists.presence).set(presence->userId, presence->online);
        break;
    default:
        break;
    }
}

} // namespace velmora
