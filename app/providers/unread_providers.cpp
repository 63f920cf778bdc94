#include "providers/unread_providers.h"

#include "providers/config_providers.h"
#include "providers/list_providers.h"
#include "providers/session_providers.h"
#include "providers/theme_providers.h"
#include "data/unread/mute_sync.h"

namespace velmora {

using namespace Qt::StringLiterals;

const Provider<std::shared_ptr<UnreadStore>> unreadStoreProvider(u"unreadStoreProvider"_s, [](Ref &ref) {
    return std::make_shared<UnreadStore>(ref.watch(preferenceStoreProvider), ref.watch(loggerProvider));
});

const NotifierProvider<UnreadNotifier> unreadProvider(u"unreadProvider"_s, [](Ref &ref) {
    Container &container = ref.container();
    std::shared_ptr<UnreadStore> store = ref.watch(unreadStoreProvider);
    // Read, not watched: the notifier follows the user's id only (below).
    const std::optional<QString> userId = ref.read(currentUserIdProvider);

    auto syncs = std::make_shared<MuteSyncQueue>();
    UnreadNotifier::MuteSync sync = [&container, syncs](const QString &id, MuteLevel level) {
        // Taken now: the queued request must not reach into the container later.
        std::shared_ptr<ApiClient> api = container.read(apiClientProvider);
        Logger logger = container.read(loggerProvider);
        syncs->push([api, logger, id, level] { return syncMute(api, logger, id, level); });
    };
    auto notifier = std::make_unique<UnreadNotifier>(userId, std::move(store), std::move(sync));
    // A rebuilt notifier starts with the conversation on screen open, so that
    // it never counts that conversation's own messages.
    if (const std::optional<QString> selected = ref.read(selectedChannelProvider))
        notifier->openChannel(selected);

    auto rebuild = std::make_shared<Subscription>(
        container.listen(currentUserIdProvider, [&container, userId](const std::optional<QString> &id) {
            if (id != userId)
                container.invalidate(unreadProvider);
        }));
    UnreadNotifier *raw = notifier.get();
    ref.onDispose([rebuild, raw] {
        rebuild->cancel();
        raw->dispose();
    });
    return notifier;
});

} // namespace velmora
