#include "data/notifications/notification_policy.h"

#include <QRegularExpression>

namespace velmora {

using namespace Qt::StringLiterals;

const NotificationDecision NotificationDecision::ownMessage{false, u"own message"_s};
const NotificationDecision NotificationDecision::channelOnScreen{false, u"channel on screen"_s};
const NotificationDecision NotificationDecision::muted{false, u"muted"_s};
const NotificationDecision NotificationDecision::mentioned{true, u"mentioned"_s};
const NotificationDecision NotificationDecision::directMessage{true, u"direct message"_s};
const NotificationDecision NotificationDecision::noMentionInAChannel{false, u"no mention in a channel"_s};

namespace {

// The expression of the last username asked about: it is the session user's
// for a whole run, and compiling it per message would cost more than the rest
// of the decision. Everything runs on the UI thread.
const QRegularExpression &mentionPattern(const QString &username)
{
    static QString cachedFor;
    static QRegularExpression pattern;
    if (cachedFor != username || !pattern.isValid() || pattern.pattern().isEmpty()) {
        cachedFor = username;
        pattern = QRegularExpression(u"@"_s + QRegularExpression::escape(username) + u"(?![A-Za-z0-9_-])"_s,
                                     QRegularExpression::CaseInsensitiveOption);
        pattern.optimize();
    }
    return pattern;
}

} // namespace

NotificationDecision decideNotification(bool channelOnScreen, const std::optional<QString> &sessionUserId,
                                        const std::optional<QString> &username, bool isDirect,
                                        const Message &message, MuteLevel muteLevel)
{
    if (message.isSystem())
        return NotificationDecision::ownMessage;
    if (sessionUserId && *sessionUserId == message.authorId())
        return NotificationDecision::ownMessage;
    if (channelOnScreen)
        return NotificationDecision::channelOnScreen;
    if (muteLevel == MuteLevel::all)
        return NotificationDecision::muted;
    if (mentions(message.body(), username))
        return NotificationDecision::mentioned;
    if (muteLevel == MuteLevel::exceptMentions)
        return NotificationDecision::muted;
    if (isDirect)
        return NotificationDecision::directMessage;
    return NotificationDecision::noMentionInAChannel;
}

bool mentions(const QString &body, const std::optional<QString> &username)
{
    if (!username || username->isEmpty() || body.isEmpty())
        return false;
    // Cheap refusal first: most messages carry no "@" at all.
    if (!body.contains(u'@'))
        return false;
    return mentionPattern(*username).match(body).hasMatch();
}

} // namespace velmora
