#pragma once

// The providers of the application state, declared in one place. Every screen
// and service reaches shared state through these names.

#include "core/config.h"
#include "core/logging.h"
#include "core/provider_container.h"
#include "core/theme/palette_store.h"
#include "data/api/api_client.h"
#include "data/api/auth_store.h"
#include "data/api/current_user_notifier.h"
#include "data/platform/credential_store.h"
#include "data/platform/preference_store.h"
#include "data/platform/system_appearance.h"
#include "data/realtime/list_refresh.h"
#include "data/realtime/realtime_client.h"
#include "data/realtime/voice_roster.h"
#include "domain/community.h"

#include <QHash>

#include <memory>
#include <optional>

namespace velmora {

// The live presence overlay: online flags that realtime events reported after
// the member lists were loaded. The member list prefers an entry here.
class PresenceNotifier : public StateNotifier<QHash<QString, bool>> {
public:
    PresenceNotifier() : StateNotifier(QHash<QString, bool>()) {}
    // Ignored for an empty user id.
    void set(const QString &userId, bool online);
    void reset();
};

extern const Provider<AppConfig> configProvider;
extern const Provider<Logger> loggerProvider;

// The key-value preference store of this user (palette, unread counts, capture settings).
extern const Provider<std::shared_ptr<PreferenceStore>> preferenceStoreProvider;
extern const Provider<std::shared_ptr<PaletteStore>> paletteStoreProvider;
extern const NotifierProvider<PaletteNotifier> paletteProvider;
// The operating system's light/dark setting.
extern const Provider<std::shared_ptr<SystemAppearance>> systemAppearanceProvider;
// The platform's secure credential store (tests override it with a fake).
extern const Provider<std::shared_ptr<CredentialStore>> credentialStoreProvider;
extern const Provider<std::shared_ptr<AuthStore>> authStoreProvider;
extern const Provider<std::shared_ptr<ApiClient>> apiClientProvider;

// The session user: loading while the stored session is restored, then a user or none.
extern const NotifierProvider<CurrentUserNotifier> currentUserProvider;
extern const Provider<std::optional<QString>> currentUserIdProvider;

extern const FutureProvider<QList<Community>> communitiesProvider;
extern const StateProvider<std::optional<QString>> selectedCommunityProvider;
// Keyed by community id.
extern const Family<FutureProvider<QList<Channel>>> channelsProvider;
// Community channels and direct channels alike.
extern const StateProvider<std::optional<QString>> selectedChannelProvider;
extern const StateProvider<bool> directMessagesOpenProvider;
extern const FutureProvider<QList<Channel>> directMessagesProvider;
extern const Provider<std::optional<Channel>> selectedChannelObjectProvider;
// Keyed by community id.
extern const Family<FutureProvider<QList<Member>>> membersProvider;
extern const FutureProvider<QList<CommunityInvitation>> invitationsProvider;
extern const NotifierProvider<PresenceNotifier> presenceProvider;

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
