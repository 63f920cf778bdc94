/*
 * Defines the shell's lists, the selection and the presence overlay. Lists that belong to the user
 * watch currentUserProvider so they refetch when the signed-in user changes. Per-community lists
 * come from families keyed by community id. selectedChannelObjectProvider resolves the selected id
 * first against the direct messages and then against the selected community's channels.
 * PresenceNotifier builds a new map on each change and sets it whole.
 */
#include "providers/list_providers.h"

#include "providers/session_providers.h"

namespace velmora {

using namespace Qt::StringLiterals;

namespace {

// The channel with `id` in a list that has data (a loading or failed list
// that carries earlier data is searched in that data).
std::optional<Channel> findIn(const AsyncValue<QList<Channel>> &list, const QString &id)
{
    // valueOrNull returns data for a loading or failed value too, as long as it carries earlier
    // data; with no data at all, nothing is found.
    if (const QList<Channel> *channels = list.valueOrNull()) {
        for (const Channel &c : *channels)
            if (c.id() == id)
                return c;
    }
    return std::nullopt;
}

} // namespace

void PresenceNotifier::set(const QString &userId, bool online)
{
    if (userId.isEmpty())
        return;
    // The current map is copied, changed and then set, so a later set for the same id overwrites
    // its flag.
    QHash<QString, bool> next = state();
    next.insert(userId, online);
    setState(std::move(next));
}

void PresenceNotifier::reset()
{
    setState({});
}

const FutureProvider<QList<Community>> communitiesProvider(u"communitiesProvider"_s, [](Ref &ref) {
    // The user is watched only to rebuild the request when the signed-in user changes; the same
    // holds in the direct-message and invitation providers.
    ref.watch(currentUserProvider);
    return ref.watch(apiClientProvider)->listCommunities();
});

const StateProvider<std::optional<QString>> selectedCommunityProvider(
    u"selectedCommunityProvider"_s, [](Ref &) -> std::optional<QString> { return std::nullopt; });

const Family<FutureProvider<QList<Channel>>> channelsProvider(u"channelsProvider"_s, [](const QString &communityId) {
    // Each community id gets its own provider instance, and all of them share the name
    // "channelsProvider".
    return std::make_unique<FutureProvider<QList<Channel>>>(
        u"channelsProvider"_s, [communityId](Ref &ref) { return ref.watch(apiClientProvider)->listChannels(communityId); });
});

const StateProvider<std::optional<QString>> selectedChannelProvider(
    u"selectedChannelProvider"_s, [](Ref &) -> std::optional<QString> { return std::nullopt; });

const StateProvider<bool> directMessagesOpenProvider(u"directMessagesOpenProvider"_s, [](Ref &) { return false; });

const FutureProvider<QList<Channel>> directMessagesProvider(u"directMessagesProvider"_s, [](Ref &ref) {
    ref.watch(currentUserProvider);
    return ref.watch(apiClientProvider)->listDirectMessages();
});

const Provider<std::optional<Channel>> selectedChannelObjectProvider(
    u"selectedChannelObjectProvider"_s, [](Ref &ref) -> std::optional<Channel> {
        const std::optional<QString> selected = ref.watch(selectedChannelProvider);
        if (!selected)
            return std::nullopt;
        // Direct channels first, whichever mode the shell is in.
        if (auto direct = findIn(ref.watch(directMessagesProvider), *selected))
            return direct;
        const std::optional<QString> community = ref.watch(selectedCommunityProvider);
        if (!community)
            return std::nullopt;
        // Example: with community "c1" selected and the id not among the direct messages, the
        // answer comes from channelsProvider("c1"); if that list is still loading with no data,
        // the result is nullopt.
        return findIn(ref.watch(channelsProvider(*community)), *selected);
    });

const Family<FutureProvider<QList<Member>>> membersProvider(u"membersProvider"_s, [](const QString &communityId) {
    return std::make_unique<FutureProvider<QList<Member>>>(
        u"membersProvider"_s, [communityId](Ref &ref) { return ref.watch(apiClientProvider)->listMembers(communityId); });
});

const FutureProvider<QList<CommunityInvitation>> invitationsProvider(u"invitationsProvider"_s, [](Ref &ref) {
    ref.watch(currentUserProvider);
    return ref.watch(apiClientProvider)->listInvitations();
});

const NotifierProvider<PresenceNotifier> presenceProvider(
    u"presenceProvider"_s, [](Ref &) { return std::make_unique<PresenceNotifier>(); });

} // namespace velmora
