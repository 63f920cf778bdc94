/*
 * Defines the application's providers as global objects, each built by a lambda that gets a Ref
 * and reaches other providers through it, mostly with ref.watch and, in currentUserProvider, with
 * ref.read. Configuration, logger and credential store feed the auth store. The auth store feeds
 * the API client and the realtime client, and those feed the session user, the fetched lists and
 * the realtime streams. Objects made here that need releasing register a dispose call with
 * ref.onDispose, so they are released together with the provider's value. The file also implements
 * PresenceNotifier's two mutators.
 */
#include "app_providers.h"

#include "core/task.h"
#include "data/api/session_authenticator.h"
#include "data/platform/keychain_credential_store.h"
#include "data/platform/settings_preference_store.h"
#include "providers/voice_providers.h"

namespace velmora {

using namespace Qt::StringLiterals;

namespace {

// The channel with `id` in a list that has data (a loading or failed list
// that carries earlier data is searched in that data).
std::optional<Channel> findIn(const AsyncValue<QList<Channel>> &list, const QString &id)
{
    // valueOrNull is null when the list holds no data yet, so a first load in progress gives
    // nullopt rather than a miss.
    if (const QList<Channel> *channels = list.valueOrNull()) {
        for (const Channel &c : *channels)
            if (c.id() == id)
                return c;
    }
    return std::nullopt;
}

// Wraps the synchronous disconnect in a coroutine so it fits the Task-returning disconnectRealtime
// slot. The shared_ptr parameter is copied into the coroutine frame and keeps the client alive
// until the body runs.
QCoro::Task<> disconnectNow(std::shared_ptr<RealtimeClient> client)
{
    client->disconnect();
    co_return;
}

} // namespace

void PresenceNotifier::set(const QString &userId, bool online)
{
    // The overlay is never keyed by an empty id.
    if (userId.isEmpty())
        return;
    // Builds a new hash and hands it to setState instead of editing the state in place, so the
    // change goes through setState.
    QHash<QString, bool> next = state();
    next.insert(userId, online);
    setState(std::move(next));
}

void PresenceNotifier::reset()
{
    // Drops every reported flag, so the member lists show only their loaded values again.
    setState({});
}

const Provider<AppConfig> configProvider(u"configProvider"_s, [](Ref &) { return AppConfig::fromBuild(); });

const Provider<Logger> loggerProvider(u"loggerProvider"_s, [](Ref &) { return Logger(u"velmora"_s); });

const Provider<std::shared_ptr<CredentialStore>> credentialStoreProvider(
    u"credentialStoreProvider"_s,
    [](Ref &) -> std::shared_ptr<CredentialStore> { return std::make_shared<KeychainCredentialStore>(); });

// The store is disposed when this provider's value is discarded.
const Provider<std::shared_ptr<AuthStore>> authStoreProvider(u"authStoreProvider"_s, [](Ref &ref) {
    auto store = std::make_shared<AuthStore>(ref.watch(credentialStoreProvider), ref.watch(loggerProvider));
    ref.onDispose([store] { store->dispose(); });
    return store;
});

// Each API client gets its own SessionAuthenticator over the current auth store and shares one
// logger with it.
const Provider<std::shared_ptr<ApiClient>> apiClientProvider(u"apiClientProvider"_s, [](Ref &ref) {
    const Logger logger = ref.watch(loggerProvider);
    auto authenticator = std::make_shared<SessionAuthenticator>(ref.watch(authStoreProvider), logger);
    auto api = std::make_shared<ApiClient>(ref.watch(configProvider), std::move(authenticator), logger);
    ref.onDispose([api] { api->dispose(); });
    return api;
});

// Reads its dependencies once with ref.read, so the notifier keeps the instances that existed when
// it was built. connectRealtime starts the connection with spawn and does not wait for it, while
// disconnectRealtime returns a task the caller can await.
const NotifierProvider<CurrentUserNotifier> currentUserProvider(u"currentUserProvider"_s, [](Ref &ref) {
    std::shared_ptr<RealtimeClient> realtime = ref.read(realtimeClientProvider);
    SessionServices services;
    services.connectRealtime = [realtime] { spawn(realtime->connect()); };
    services.disconnectRealtime = [realtime]() -> QCoro::Task<> { return disconnectNow(realtime); };
    Container &container = ref.container();
    // Captures the container by reference, so the container must outlive this notifier. Voice
    // state is looked up through it only when sign-out calls this.
    services.leaveVoice = [&container]() -> QCoro::Task<> { return leaveCallOnSignOut(container); };
    return std::make_unique<CurrentUserNotifier>(ref.read(authStoreProvider), ref.read(apiClientProvider),
                                                 ref.read(loggerProvider), std::move(services));
});

const Provider<std::optional<QString>> currentUserIdProvider(
    u"currentUserIdProvider"_s, [](Ref &ref) -> std::optional<QString> {
        // Yields an id only when the session holds a value and that value holds a user. While the
        // session is loading or signed out, it yields nullopt.
        const SessionUser &user = ref.watch(currentUserProvider);
        if (const std::optional<User> *u = user.valueOrNull(); u && *u)
            return (*u)->id();
        return std::nullopt;
    });

const FutureProvider<QList<Community>> communitiesProvider(u"communitiesProvider"_s, [](Ref &ref) {
    // Watched only to depend on the session user; its value is not used here.
    ref.watch(currentUserProvider);
    return ref.watch(apiClientProvider)->listCommunities();
});

const StateProvider<std::optional<QString>> selectedCommunityProvider(
    u"selectedCommunityProvider"_s, [](Ref &) -> std::optional<QString> { return std::nullopt; });

// One FutureProvider per community id, created on demand. Every member carries the same name, and
// only the captured id tells them apart.
const Family<FutureProvider<QList<Channel>>> channelsProvider(u"channelsProvider"_s, [](const QString &communityId) {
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
        // Direct-message channels are searched first. If the id is not among them and no community
        // is selected, the result is nullopt; for example, selecting "c1" with no community open
        // finds nothing.
        const std::optional<QString> selected = ref.watch(selectedChannelProvider);
        if (!selected)
            return std::nullopt;
        // Direct channels first, whichever mode the shell is in.
        if (auto direct = findIn(ref.watch(directMessagesProvider), *selected))
            return direct;
        const std::optional<QString> community = ref.watch(selectedCommunityProvider);
        if (!community)
            return std::nullopt;
        // Looks only in the channel list of the selected community, and finds nothing while that
        // list has no data.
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

const Provider<std::shared_ptr<RealtimeClient>> realtimeClientProvider(u"realtimeClientProvider"_s, [](Ref &ref) {
    // The client is given a function rather than a token, so it asks the auth store for the access
    // token each time it needs one.
    std::shared_ptr<AuthStore> store = ref.watch(authStoreProvider);
    auto client = std::make_shared<RealtimeClient>(
        ref.watch(configProvider).server(), [store] { return store->accessToken(); }, ref.watch(loggerProvider));
    ref.onDispose([client] { client->dispose(); });
    return client;
});

const StreamProvider<RealtimeEvent> realtimeEventsProvider(u"realtimeEventsProvider"_s,
                                                           [](Ref &ref, StreamSink<RealtimeEvent> sink) {
    // The subscription sits in a shared_ptr so the dispose callback can cancel it. Each event is
    // forwarded to the sink as it arrives and is not kept.
    auto subscription = std::make_shared<Subscription>(ref.watch(realtimeClientProvider)->listenEvents(
        [sink](const RealtimeEvent &event) { sink.add(event); }));
    ref.onDispose([subscription] { subscription->cancel(); });
});

const StreamProvider<RealtimeConnectionState> realtimeStateProvider(
    u"realtimeStateProvider"_s, [](Ref &ref, StreamSink<RealtimeConnectionState> sink) {
        // Forwards each state change to the sink and stops listening when the provider is
        // disposed.
        auto subscription = std::make_shared<Subscription>(ref.watch(realtimeClientProvider)->listenState(
            [sink](RealtimeConnectionState state) { sink.add(state); }));
        ref.onDispose([subscription] { subscription->cancel(); });
    });

const NotifierProvider<VoiceRoster> voiceRosterProvider(u"voiceRosterProvider"_s, [](Ref &ref) {
    // The roster fetches participants through the API client captured at build time.
    std::shared_ptr<ApiClient> api = ref.watch(apiClientProvider);
    return std::make_unique<VoiceRoster>([api](QString channelId) { return api->listVoiceParticipants(channelId); });
});

RefreshedLists<PresenceNotifier> appRefreshedLists()
{
    // The four providers whose contents refreshLists updates from realtime events.
    return {communitiesProvider, channelsProvider, membersProvider, presenceProvider};
}

const Provider<std::shared_ptr<PreferenceStore>> preferenceStoreProvider(
    QStringLiteral("preferenceStoreProvider"),
    [](Ref &) -> std::shared_ptr<PreferenceStore> { return std::make_shared<SettingsPreferenceStore>(); });

// Palette choices are persisted through the preference store.
const Provider<std::shared_ptr<PaletteStore>> paletteStoreProvider(
    QStringLiteral("paletteStoreProvider"), [](Ref &ref) {
        return std::make_shared<PaletteStore>(ref.watch(preferenceStoreProvider), ref.watch(loggerProvider));
    });

const NotifierProvider<PaletteNotifier> paletteProvider(QStringLiteral("paletteProvider"), [](Ref &ref) {
    return std::make_unique<PaletteNotifier>(ref.watch(paletteStoreProvider));
});

const Provider<std::shared_ptr<SystemAppearance>> systemAppearanceProvider(
    QStringLiteral("systemAppearanceProvider"),
    [](Ref &) -> std::shared_ptr<SystemAppearance> { return SystemAppearance::create(); });

} // namespace velmora
