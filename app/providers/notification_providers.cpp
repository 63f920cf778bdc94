#include "providers/notification_providers.h"

#include "providers/config_providers.h"
#include "providers/list_providers.h"
#include "providers/session_providers.h"
#include "providers/unread_providers.h"
#include "providers/unread_providers.h"

#include <QCoro/QCoroSignal>
#include <QObject>

namespace velmora {

using namespace Qt::StringLiterals;

namespace {

// Signals that a future provider has settled (data or error).
class Settled : public QObject {
    Q_OBJECT
signals:
    void settled();
};

// The value of a future provider, awaited while it is loading; its error is thrown.
QCoro::Task<QList<Channel>> awaitChannels(Container &container, QString communityId)
{
    const FutureProvider<QList<Channel>> &provider = channelsProvider(communityId);
    if (container.read(provider).isLoading()) {
        Settled waiter;
        const Subscription subscription =
            container.listen(provider, [&waiter](const AsyncValue<QList<Channel>> &v) {
                if (!v.isLoading())
                    emit waiter.settled();
            });
        co_await qCoro(&waiter, &Settled::settled);
    }
    const AsyncValue<QList<Channel>> &value = container.read(provider);
    if (value.hasError())
        std::rethrow_exception(value.error());
    co_return value.value().value_or(QList<Channel>());
}

} // namespace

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
            if (const std::optional<User> *user = c.read(currentUserProvider).valueOrNull())
                return *user;
            return std::nullopt;
        };
        sources.selectedChannelId = [&c] { return c.read(selectedChannelProvider); };
        sources.channelsOf = [&c](QString communityId) { return awaitChannels(c, std::move(communityId)); };
        sources.logger = ref.watch(loggerProvider);
        return std::make_shared<NotificationFanOut>(std::move(sources));
    });

} // namespace velmora

#include "notification_providers.moc"
