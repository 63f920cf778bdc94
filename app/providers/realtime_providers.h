#pragma once

// The live connection of the signed-in user and what it tells.

#include "core/provider_container.h"
#include "data/realtime/list_refresh.h"
#include "data/realtime/realtime_client.h"
#include "data/realtime/voice_roster.h"
#include "providers/list_providers.h"

#include <memory>

namespace velmora {

// How the realtime connection times its opening, heartbeat and reconnects
// (the client's defaults; a soak that drops the connection a thousand times
// runs them faster).
extern const Provider<RealtimeTimings> realtimeTimingsProvider;
// The realtime connection of the signed-in user: the session connects it after
// restoring, signing in or registering, and disconnects it when signing out.
extern const Provider<std::shared_ptr<RealtimeClient>> realtimeClientProvider;
// The latest event. Act on every event by listening: events are not stored.
extern const StreamProvider<RealtimeEvent> realtimeEventsProvider;
// The connection state, starting with the current one.
extern const StreamProvider<RealtimeConnectionState> realtimeStateProvider;
// Who is in which voice channel.
extern const NotifierProvider<VoiceRoster> voiceRosterProvider;

// The lists that realtime events keep current (see refreshLists).
RefreshedLists<PresenceNotifier> appRefreshedLists();

} // namespace velmora
