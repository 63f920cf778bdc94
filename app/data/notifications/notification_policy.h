#pragma once

// Whether a new message deserves a desktop notification: a pure decision over
// the message, the session user and the conversation's effective mute level.

#include "data/unread/mute.h"
#include "domain/message.h"

#include <QString>
#include <optional>

namespace velmora {

struct NotificationDecision {
    bool notify = false;
    // One of the fixed reasons below; for logs and tests, never shown.
    QString reason;

    static const NotificationDecision ownMessage;
    static const NotificationDecision channelOnScreen;
    static const NotificationDecision muted;
    static const NotificationDecision mentioned;
    static const NotificationDecision directMessage;
    static const NotificationDecision noMentionInAChannel;

    friend bool operator==(const NotificationDecision &, const NotificationDecision &) = default;
};

// The rules in order, the first that applies deciding: a system message or
// one's own, the conversation on screen (window focus is not consulted), a full
// mute, a mention, a mute except mentions, a direct conversation; else nothing.
NotificationDecision decideNotification(bool channelOnScreen, const std::optional<QString> &sessionUserId,
                                        const std::optional<QString> &username, bool isDirect,
                                        const Message &message, MuteLevel muteLevel);

// "@" and the username, in any letter case, not followed by a letter, digit,
// "_" or "-". Anything may stand before the "@".
bool mentions(const QString &body, const std::optional<QString> &username);

} // namespace velmora
