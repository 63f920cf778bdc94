/*
 * Passes each realtime event to the unread notifier, then decides on a detached task whether it
 * earns a desktop notification. Rings and invitations are shown as soon as their payload parses. A
 * message is first matched against its community's channels to learn whether it is direct and what
 * its channel is called, then judged by decideNotification with the mute level, the selected
 * channel and the session user. Sources are read at each use, and m_alive stops a message check
 * that resumes after the fan-out is gone.
 */
#include "data/notifications/notification_fan_out.h"

#include "core/task.h"
#include "data/notifications/notification_policy.h"
#include "data/notifications/notification_service.h"
#include "data/unread/unread_notifier.h"

namespace velmora {

using namespace Qt::StringLiterals;

NotificationFanOut::NotificationFanOut(Sources sources) : m_sources(std::move(sources)) {}

NotificationFanOut::~NotificationFanOut() = default;

void NotificationFanOut::handle(const RealtimeEvent &event)
{
    // The unread state is updated synchronously, before any notification work starts.
    if (UnreadNotifier *unread = m_sources.unread())
        unread->handle(event);
    spawn(notifyIfWorthIt(event));
}

QCoro::Task<> NotificationFanOut::notifyIfWorthIt(RealtimeEvent event)
{
    switch (event.type()) {
    case RealtimeEventType::voiceRing: {
        // A payload that fails to parse leaves this empty, and the event is dropped without a
        // notification or a log entry.
        std::optional<VoiceRing> ring;
        try {
            ring = event.voiceRing();
        } catch (const std::exception &) {
        }
        if (ring)
            co_await _notifyRing(u"ring-"_s + ring->channelId,
                                 u"%1 is in #%2"_s.arg(ring->fromName, ring->channelName));
        break;
    }
    case RealtimeEventType::communityInvited: {
        std::optional<CommunityInvitation> invitation;
        try {
            invitation = event.communityInvitation();
        } catch (const std::exception &) {
        }
        if (!invitation)
            break;
        if (NotificationService *service = m_sources.notifications())
            co_await service->show(u"to %1."_s.arg(invitation->communityName()),
                                   u"invite-"_s + invitation->id(),
                                   u"%1 invited you"_s.arg(invitation->fromDisplayName()));
        break;
    }
    case RealtimeEventType::messageCreated: {
        std::optional<Message> message;
        try {
            message = event.message();
        } catch (const std::exception &) {
        }
        if (message)
            co_await _notifyMessage(std::move(event), std::move(*message));
        break;
    }
    default:
        break;
    }
}

QCoro::Task<> NotificationFanOut::_notifyMessage(RealtimeEvent event, Message message)
{
    // Taken before the channel lookup's await; if the fan-out is destroyed meanwhile, the check
    // after the lookup ends the coroutine before m_sources is read again.
    const std::weak_ptr<int> alive = m_alive;
    const std::optional<User> user = m_sources.sessionUser();
    const std::optional<QString> userId = user ? std::optional<QString>((*user).id()) : std::nullopt;
    const std::optional<QString> username = user ? std::optional<QString>((*user).username()) : std::nullopt;

    std::optional<Channel> channel;
    // Only a message with a community id is looked up; one without skips the await entirely.
    if (const std::optional<QString> &communityId = event.communityId()) {
        try {
            const QList<Channel> channels = co_await m_sources.channelsOf(*communityId);
            for (const Channel &c : channels)
                if (c.id() == message.channelId()) {
                    channel = c;
                    break;
                }
        } catch (...) {
            // Not found: decided as a channel of an unknown community.
        }
        if (alive.expired())
            co_return;
    }
    // A found channel decides for itself; a community message whose channel was not found counts
    // as not direct; a message without a community id counts as direct.
    const bool isDirect = channel ? channel->isDirect() : !event.communityId().has_value();
    UnreadNotifier *unread = m_sources.unread();
    const MuteLevel level =
        unread ? unread->effectiveLevel(message.channelId(), event.communityId()) : MuteLevel::none;
    // With no channel selected, the empty optional never equals the message's channel, so it is
    // not on screen.
    const bool onScreen = m_sources.selectedChannelId() == std::optional<QString>(message.channelId());

    const NotificationDecision decision =
        decideNotification(onScreen, userId, username, isDirect, message, level);
    if (!decision.notify)
        co_return;
    NotificationService *service = m_sources.notifications();
    if (!service)
        co_return;
    const std::optional<QString> channelName =
        channel ? std::optional<QString>(channel->name()) : std::nullopt;
    co_await service->show(messageBody(message), message.id(), messageTitle(message, isDirect, channelName));
}

QCoro::Task<> NotificationFanOut::_notifyRing(QString key, QString title)
{
    // Copied before the await, so the catch logs through a local copy rather than m_sources.
    const Logger logger = m_sources.logger;
    try {
        if (NotificationService *service = m_sources.notifications())
            co_await service->show(u"They asked you to join."_s, key, title);
    } catch (...) {
        logger.fine(u"notification could not be shown: "_s + errorText(std::current_exception()));
    }
}

QString NotificationFanOut::messageTitle(const Message &message, bool isDirect,
                                         const std::optional<QString> &channelName)
{
    if (isDirect)
        return message.authorDisplayName();
    // For a channel named general this gives "{author} in #general"; an unknown channel gives
    // "{author} in #a channel".
    return u"%1 in #%2"_s.arg(message.authorDisplayName(), channelName.value_or(u"a channel"_s));
}

QString NotificationFanOut::messageBody(const Message &message)
{
    return message.body().isEmpty() ? u"Sent an attachment"_s : message.body();
}

} // namespace velmora
