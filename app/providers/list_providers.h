#pragma once

// What the shell shows: the lists of the signed-in user and the selection.

#include "core/provider_container.h"
#include "domain/community.h"

#include <QHash>
#include <QList>
#include <QString>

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

} // namespace velmora
