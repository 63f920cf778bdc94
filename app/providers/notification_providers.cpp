/*
 * Defines the notification providers. The fan-out gets its sources as functions that read the
 * container when called, not as watched values, so each event sees the current unread notifier,
 * notification service, user, selection and channel lists, while the fan-out itself is rebuilt
 * only when the logger changes. The push service is rebuilt when the REST client or the
 * notification service changes, and the old one is stopped on dispose.
 */
#include "providers/notification_providers.h"

#include "core/async/provider_await.h"
#include "providers/config_providers.h"
#include "providers/list_providers.h"
#include "providers/session_providers.h"
#include "providers/unread_providers.h"

namespace velmora {

using namespace Qt::StringLiterals;

const Provider<std::shared_ptr<NotificationService>>
    notificationServiceProvider(u"notificationServiceProvider"_s, [](Ref &ref) {
        return std::make_shared<NotificationService>(ref.watch(loggerProvider), DesktopNotifier::create());
    });

const NotifierProvider<WindowFocus> windowFocusProvider(u"windowFocusProvider"_s, [](Ref &ref) {
    auto focus = std::make_unique<WindowFocus>();
    WindowFocus *raw = focus.get();
    ref.onDispose([raw] { raw->dispose(); });
    return focus;
});

const Provider<std::shared_ptr<PushService>> pushServiceProvider(u"pushServiceProvider"_s, [](Ref &ref) {
    // Watched only so that the push service is rebuilt, and the old one stopped, when either of
    // these changes.
    ref.watch(apiClientProvider);
    ref.watch(notificationServiceProvider);
    auto push = std::make_shared<PushService>(ref.watch(loggerProvider));
    ref.onDispose([push] { push->stop(); });
    return push;
});

const Provider<std::shared_ptr<NotificationFanOut>>
    notificationFanOutProvider(u"notificationFanOutProvider"_s, [](Ref &ref) {
        Container &c = ref.container();
        NotificationFanOut::Sources sources;
        sources.unread = [&c] { return &c.notifier(unreadProvider); };
        sources.notifications = [&c] { return c.read(notificationServiceProvider).get(); };
        sources.sessionUser = [&c]() -> std::optional<User> {
            // A session user that is still loading or failed without data reads as no user.
            if (const std::optional<User> *user = c.read(currentUserProvider).valueOrNull())
                return *user;
            return std::nullopt;
        };
        sources.selectedChannelId = [&c] { return c.read(selectedChannelProvider); };
        // Each call reads the family member for that community id at the moment of the call.
        sources.channelsOf = [&c](QString communityId) { return settled(&c, &channelsProvider(communityId)); };
        sources.logger = ref.watch(loggerProvider);
        return std::make_shared<NotificationFanOut>(std::move(sources));
    });

} // namespace velmora

