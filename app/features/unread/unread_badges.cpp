#include "features/unread/unread_badges.h"

#include "core/provider_scope.h"
#include "providers/unread_providers.h"

namespace velmora {

using namespace Qt::StringLiterals;

UnreadBadges::UnreadBadges(QObject *parent) : QObject(parent) {}

void UnreadBadges::attach(Container &container)
{
    m_container = &container;
    m_subscription = container.listen(unreadProvider, [this](const UnreadState &) {
        ++m_revision;
        emit changed();
    });
    ++m_revision;
    emit changed();
}

void UnreadBadges::componentComplete()
{
    if (Container *container = ProviderScope::of(this))
        attach(*container);
}

UnreadNotifier *UnreadBadges::notifier() const
{
    return m_container ? &m_container->notifier(unreadProvider) : nullptr;
}

int UnreadBadges::countFor(const QString &channelId) const
{
    const UnreadNotifier *n = notifier();
    return n ? n->state().countFor(channelId) : 0;
}

bool UnreadBadges::showsBadge(const QString &channelId) const
{
    const UnreadNotifier *n = notifier();
    return n && n->showsBadge(channelId);
}

bool UnreadBadges::isMuted(const QString &id) const
{
    const UnreadNotifier *n = notifier();
    return n && n->isMuted(id);
}

int UnreadBadges::countForCommunity(const QString &communityId) const
{
    const UnreadNotifier *n = notifier();
    return n ? n->countForCommunity(communityId) : 0;
}

int UnreadBadges::countForChannels(const QStringList &channelIds) const
{
    const UnreadNotifier *n = notifier();
    return n ? n->state().countForChannels(channelIds) : 0;
}

int UnreadBadges::dividerCountFor(const QString &channelId) const
{
    const UnreadNotifier *n = notifier();
    return n ? n->state().dividerCountFor(channelId) : 0;
}

QString UnreadBadges::describeMute(const QString &id) const
{
    const UnreadNotifier *n = notifier();
    return n ? n->describeMute(id) : muteLevels::label(MuteLevel::none);
}

void UnreadBadges::markRead(const QString &channelId)
{
    if (UnreadNotifier *n = notifier())
        n->markRead(channelId);
}

void UnreadBadges::unmute(const QString &id)
{
    if (UnreadNotifier *n = notifier())
        n->unmute(id);
}

} // namespace velmora
