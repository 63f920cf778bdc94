#include "data/unread/unread_state.h"

#include <algorithm>
#include <limits>

namespace velmora {

UnreadState::UnreadState()
{
    static const auto empty = std::make_shared<const Data>();
    d = empty;
}

UnreadState::UnreadState(Counts counts, Counts dividerCounts, Mutes mutes, CommunityOf communityOf)
    : d(std::make_shared<const Data>(
          Data{std::move(counts), std::move(dividerCounts), std::move(mutes), std::move(communityOf)}))
{
}

UnreadState UnreadState::copyWith(std::optional<Counts> counts, std::optional<Counts> dividerCounts,
                                  std::optional<Mutes> mutes, std::optional<CommunityOf> communityOf) const
{
    return UnreadState(counts ? *counts : d->counts, dividerCounts ? *dividerCounts : d->dividerCounts,
                       mutes ? *mutes : d->mutes, communityOf ? *communityOf : d->communityOf);
}

MuteLevel UnreadState::effectiveLevel(const QString &channelId, const std::optional<QString> &communityId,
                                      const QDateTime &now) const
{
    const MuteLevel own = muteFor(channelId).levelAt(now);
    if (own != MuteLevel::none)
        return own;
    if (communityId)
        return muteFor(*communityId).levelAt(now);
    return MuteLevel::none;
}

bool UnreadState::showsBadge(const QString &channelId, const QDateTime &now) const
{
    return countFor(channelId) > 0 && effectiveLevel(channelId, std::nullopt, now) == MuteLevel::none;
}

int UnreadState::countForCommunity(const QString &communityId, const QDateTime &now) const
{
    if (isMuted(communityId, now))
        return 0;
    qint64 total = 0;
    for (auto it = d->communityOf.cbegin(); it != d->communityOf.cend(); ++it) {
        if (it.value() != communityId || isMuted(it.key(), now))
            continue;
        total += countFor(it.key());
    }
    return int(std::min<qint64>(total, std::numeric_limits<int>::max()));
}

int UnreadState::countForChannels(const QStringList &channelIds) const
{
    qint64 total = 0;
    for (const QString &id : channelIds)
        total += countFor(id);
    return int(std::min<qint64>(total, std::numeric_limits<int>::max()));
}

std::optional<QDateTime> UnreadState::nextMuteEnd(const QDateTime &now) const
{
    std::optional<QDateTime> earliest;
    for (const Mute &mute : d->mutes) {
        if (!mute.until() || !mute.isActiveAt(now))
            continue;
        if (!earliest || *mute.until() < *earliest)
            earliest = mute.until();
    }
    return earliest;
}

UnreadState UnreadState::cleared(const QString &channelId) const
{
    if (!d->counts.contains(channelId))
        return *this;
    Counts counts = d->counts;
    counts.remove(channelId);
    return copyWith(std::move(counts));
}

UnreadState UnreadState::incremented(const QString &channelId,
                                     const std::optional<QString> &communityId) const
{
    Counts counts = d->counts;
    int &count = counts[channelId];
    if (count < std::numeric_limits<int>::max())
        ++count;
    if (!communityId || d->communityOf.value(channelId) == *communityId)
        return copyWith(std::move(counts));
    CommunityOf communityOf = d->communityOf;
    communityOf.insert(channelId, *communityId);
    return copyWith(std::move(counts), std::nullopt, std::nullopt, std::move(communityOf));
}

UnreadState UnreadState::withMute(const QString &id, const Mute &mute) const
{
    Mutes mutes = d->mutes;
    if (mute.level() == MuteLevel::none) {
        if (!mutes.contains(id))
            return *this;
        mutes.remove(id);
    } else {
        if (mutes.value(id) == mute && mutes.contains(id))
            return *this;
        mutes.insert(id, mute);
    }
    return copyWith(std::nullopt, std::nullopt, std::move(mutes));
}

UnreadState UnreadState::prunedTo(const QString &communityId, const QSet<QString> &channelIds) const
{
    QStringList gone;
    for (auto it = d->communityOf.cbegin(); it != d->communityOf.cend(); ++it)
        if (it.value() == communityId && !channelIds.contains(it.key()))
            gone.append(it.key());
    if (gone.isEmpty())
        return *this;
    Counts counts = d->counts;
    Counts dividers = d->dividerCounts;
    Mutes mutes = d->mutes;
    CommunityOf communityOf = d->communityOf;
    for (const QString &id : gone) {
        counts.remove(id);
        dividers.remove(id);
        mutes.remove(id);
        communityOf.remove(id);
    }
    return UnreadState(std::move(counts), std::move(dividers), std::move(mutes), std::move(communityOf));
}

UnreadState UnreadState::touched() const
{
    return UnreadState(std::make_shared<const Data>(*d));
}

bool operator==(const UnreadState &a, const UnreadState &b)
{
    if (a.d == b.d)
        return true;
    return a.d->counts == b.d->counts && a.d->dividerCounts == b.d->dividerCounts && a.d->mutes == b.d->mutes
           && a.d->communityOf == b.d->communityOf;
}

} // namespace velmora
