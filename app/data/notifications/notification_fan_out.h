#pragma once

// What every realtime event means for the user's attention: it is counted in
// the unread state, and a new message, an invitation or a ring raises the
// desktop notification it deserves. The shell calls handle() for every event,
// after refreshing its lists; prompts and sounds stay with the shell.

#include "core/logging.h"
#include "data/realtime/realtime_events.h"
#include "domain/community.h"
#include "domain/user.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class NotificationService;
class UnreadNotifier;

class NotificationFanOut {
public:
    // Where the fan-out finds the current state. Each is read when needed, so
    // a rebuilt unread notifier or a new session user is picked up.
    struct Sources {
        std::function<UnreadNotifier *()> unread;
        std::function<NotificationService *()> notifications;
        std::function<std::optional<User>()> sessionUser;
        std::function<std::optional<QString>()> selectedChannelId;
        // The channels of a community (awaited when still loading; throws when they cannot be had).
        std::function<QCoro::Task<QList<Channel>>(QString communityId)> channelsOf;
        Logger logger;
    };

    explicit NotificationFanOut(Sources sources);
    ~NotificationFanOut();
    NotificationFanOut(const NotificationFanOut &) = delete;
    NotificationFanOut &operator=(const NotificationFanOut &) = delete;
    NotificationFanOut(NotificationFanOut &&) = delete;
    NotificationFanOut &operator=(NotificationFanOut &&) = delete;

    // Counts the event in the unread state, then starts notifyIfWorthIt without waiting.
    void handle(const RealtimeEvent &event);
    // The desktop notification of one event, if it deserves one: a message that
    // the policy lets through, an invitation, a ring. Never throws.
    QCoro::Task<> notifyIfWorthIt(RealtimeEvent event);

    // The notification's title for a message: the author for a direct
    // conversation, else "{author} in #{channel}" ("a channel" when unknown).
    static QString messageTitle(const Message &message, bool isDirect,
                                const std::optional<QString> &channelName);
    // The message body, or "Sent an attachment" for an empty one.
    static QString messageBody(const Message &message);

private:
    QCoro::Task<> _notifyMessage(RealtimeEvent event, Message message);
    QCoro::Task<> _notifyRing(QString key, QString title);

    Sources m_sources;
    // Expires with the fan-out: work that resumes later stops there.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace velmora
