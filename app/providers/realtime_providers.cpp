/*
 * Defines the realtime connection and the providers fed by it. The client asks the auth store for
 * the token through a function each time it needs one, and it is disposed whenever it is rebuilt
 * for a new store, server, logger or timings. Both stream providers wrap a listener on the current
 * client in a subscription that is cancelled on dispose, so a rebuilt client moves them to the new
 * connection. The voice roster loads a channel's participants through the REST client it captures.
 */
#include "providers/realtime_providers.h"

#include "providers/config_providers.h"
#include "providers/session_providers.h"

namespace velmora {

using namespace Qt::StringLiterals;

const Provider<RealtimeTimings> realtimeTimingsProvider(u"realtimeTimingsProvider"_s,
                                                        [](Ref &) { return RealtimeTimings{}; });

const Provider<std::shared_ptr<RealtimeClient>>
    realtimeClientProvider(u"realtimeClientProvider"_s, [](Ref &ref) {
        std::shared_ptr<AuthStore> store = ref.watch(authStoreProvider);
        auto client = std::make_shared<RealtimeClient>(
            ref.watch(configProvider).server(), [store] { return store->accessToken(); },
            ref.watch(loggerProvider), ref.watch(realtimeTimingsProvider));
        ref.onDispose([client] { client->dispose(); });
        return client;
    });

const StreamProvider<RealtimeEvent>
    realtimeEventsProvider(u"realtimeEventsProvider"_s, [](Ref &ref, const StreamSink<RealtimeEvent> &sink) {
        auto subscription = std::make_shared<Subscription>(
            ref.watch(realtimeClientProvider)->listenEvents([sink](const RealtimeEvent &event) {
                sink.add(event);
            }));
        ref.onDispose([subscription] { subscription->cancel(); });
    });

const StreamProvider<RealtimeConnectionState> realtimeStateProvider(
    u"realtimeStateProvider"_s, [](Ref &ref, const StreamSink<RealtimeConnectionState> &sink) {
        auto subscription = std::make_shared<Subscription>(
            ref.watch(realtimeClientProvider)->listenState([sink](RealtimeConnectionState state) {
                sink.add(state);
            }));
        ref.onDispose([subscription] { subscription->cancel(); });
    });

const NotifierProvider<VoiceRoster> voiceRosterProvider(u"voiceRosterProvider"_s, [](Ref &ref) {
    std::shared_ptr<ApiClient> api = ref.watch(apiClientProvider);
    // The lambda captures the client by shared_ptr, and because the client is watched, a new REST
    // client gives a new roster.
    return std::make_unique<VoiceRoster>(
        [api](QString channelId) { return api->listVoiceParticipants(channelId); });
});

RefreshedLists<PresenceNotifier> appRefreshedLists()
{
    // The lists that refreshLists keeps current from events: communities, per-community channels
    // and members, and the presence overlay.
    return {communitiesProvider, channelsProvider, membersProvider, presenceProvider};
}

} // namespace velmora
