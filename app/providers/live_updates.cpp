/*
 * Subscriptions made at construction connect LiveUpdates to the rest of the application. Each
 * realtime event is passed through the steps in order. The selected channel is forwarded to the
 * unread counts as the open conversation. Reaching the connected state marks the current user
 * online in the presence overlay. The subscriptions are members, so they last only as long as the
 * object. The provider builds one only while a user id is present.
 */
#include "providers/live_updates.h"

#include "providers/config_providers.h"
#include "providers/list_providers.h"
#include "providers/notification_providers.h"
#include "providers/realtime_providers.h"
#include "providers/session_providers.h"
#include "providers/unread_providers.h"

namespace velmora {

using namespace Qt::StringLiterals;

LiveUpdates::LiveUpdates(Container &container, std::vector<Step> steps, Logger logger)
    : m_container(container), m_steps(std::move(steps)), m_logger(std::move(logger))
{
    m_events = container.listen(realtimeEventsProvider, [this](const AsyncValue<RealtimeEvent> &value) {
        // Only data values are applied; loading and error values are skipped, even when they still
        // carry an earlier event.
        if (const RealtimeEvent *event = value.valueOrNull(); event && value.kind() == AsyncValue<RealtimeEvent>::Kind::Data)
            apply(*event);
    });
    // The conversation on screen is the one whose messages are read as they come.
    m_selection = container.listen(selectedChannelProvider, [this](const std::optional<QString> &id) {
        m_container.notifier(unreadProvider).openChannel(id);
    });
    // The current selection is passed once at construction, in addition to every later change.
    m_container.notifier(unreadProvider).openChannel(m_container.read(selectedChannelProvider));
    // The server tells others, not the user, that the user came online; while
    // connected the member list shows the user online too.
    m_connection = container.listen(realtimeStateProvider, [this](const AsyncValue<RealtimeConnectionState> &state) {
        const RealtimeConnectionState *now = state.valueOrNull();
        const std::optional<QString> me = m_container.read(currentUserIdProvider);
        // Only the connected state acts here; a disconnect does not mark the user offline.
        if (now && *now == RealtimeConnectionState::connected && me)
            m_container.notifier(presenceProvider).set(*me, true);
    });
}

void LiveUpdates::apply(const RealtimeEvent &event)
{
    // Counts every event handed to apply, whether or not its steps succeed.
    ++m_applied;
    for (const Step &step : m_steps) {
        try {
            step.apply(m_container, event);
        } catch (...) {
            m_logger.warning(u"realtime: %1 could not apply %2"_s.arg(step.name, event.toString()),
                             std::current_exception());
        }
    }
}

std::vector<LiveUpdates::Step> liveUpdateSteps()
{
    return {
        {u"the list refresh"_s,
         [](Container &c, const RealtimeEvent &e) { refreshLists(c, appRefreshedLists(), e); }},
        // Unread counts, then the desktop notification (started, not awaited).
        {u"the unread counts and notifications"_s,
         [](Container &c, const RealtimeEvent &e) { c.read(notificationFanOutProvider)->handle(e); }},
        {u"the voice roster"_s, [](Container &c, const RealtimeEvent &e) { c.notifier(voiceRosterProvider).handle(e); }},
    };
}

const Provider<std::shared_ptr<LiveUpdates>> liveUpdatesProvider(
    u"liveUpdatesProvider"_s, [](Ref &ref) -> std::shared_ptr<LiveUpdates> {
        // With no signed-in user the service is null, and watching the id rebuilds it when the
        // user changes.
        if (!ref.watch(currentUserIdProvider))
            return nullptr;
        return std::make_shared<LiveUpdates>(ref.container(), liveUpdateSteps(), ref.watch(loggerProvider));
    });

} // namespace velmora
