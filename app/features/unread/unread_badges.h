#pragma once

// The unread state as the views read it: counts and mute marks of channel
// tiles, the community and direct-message badges on the rail, the divider
// count of an opened conversation, the mute descriptions of the menus. Bind
// to `revision` (it changes with every new state, also when a timed mute runs
// out) and call the reads with the current ids.

#include "core/provider_container.h"

#include <QObject>
#include <QQmlParserStatus>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace velmora {

class UnreadNotifier;

class UnreadBadges : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_NAMED_ELEMENT(UnreadBadges)
    Q_PROPERTY(int revision READ revision NOTIFY changed)

public:
    explicit UnreadBadges(QObject *parent = nullptr);

    // Follows the unread state of a container (QML instances do this on completion).
    void attach(Container &container);

    [[nodiscard]] int revision() const { return m_revision; }

    // A channel's or conversation's unread count.
    Q_INVOKABLE int countFor(const QString &channelId) const;
    // A count is shown on the tile (unread and the channel itself not muted).
    Q_INVOKABLE bool showsBadge(const QString &channelId) const;
    // The crossed-out bell of a channel, conversation or community.
    Q_INVOKABLE bool isMuted(const QString &id) const;
    // A community's rail total.
    Q_INVOKABLE int countForCommunity(const QString &communityId) const;
    // The direct-message rail badge: the sum over these conversations.
    Q_INVOKABLE int countForChannels(const QStringList &channelIds) const;
    // Where the chat panel draws its "NEW" line (0: none).
    Q_INVOKABLE int dividerCountFor(const QString &channelId) const;
    // "Not muted", "Only when mentioned, 1h left", ...
    Q_INVOKABLE QString describeMute(const QString &id) const;

    // The menus' "Mark as read" and unmute entries.
    Q_INVOKABLE void markRead(const QString &channelId);
    Q_INVOKABLE void unmute(const QString &id);

    void classBegin() override {}
    void componentComplete() override;

signals:
    void changed();

private:
    [[nodiscard]] UnreadNotifier *notifier() const;

    Container *m_container = nullptr;
    Subscription m_subscription;
    int m_revision = 0;
};

} // namespace velmora
