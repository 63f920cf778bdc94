#pragma once

// What the client keeps about conversations: unread counts, the divider counts
// of opened conversations, mutes of channels and communities, and which
// community a channel belongs to (learnt from message events). Immutable:
// every change makes a new value, and a derivation that changes nothing gives
// back the same value (sameAs tells them apart cheaply).

#include "data/unread/mute.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace velmora {

class UnreadState {
public:
    using Counts = QHash<QString, int>;
    using Mutes = QHash<QString, Mute>;
    using CommunityOf = QHash<QString, QString>;

    // The empty state.
    UnreadState();
    UnreadState(Counts counts, Counts dividerCounts, Mutes mutes, CommunityOf communityOf);

    // Missing entries mean 0.
    [[nodiscard]] const Counts &counts() const { return d->counts; }
    [[nodiscard]] const Counts &dividerCounts() const { return d->dividerCounts; }
    // Channel ids and community ids alike.
    [[nodiscard]] const Mutes &mutes() const { return d->mutes; }
    [[nodiscard]] const CommunityOf &communityOf() const { return d->communityOf; }

    [[nodiscard]] UnreadState copyWith(std::optional<Counts> counts = std::nullopt,
                                       std::optional<Counts> dividerCounts = std::nullopt,
                                       std::optional<Mutes> mutes = std::nullopt,
                                       std::optional<CommunityOf> communityOf = std::nullopt) const;

    // Queries; `now` is the current local time where time matters.
    [[nodiscard]] int countFor(const QString &channelId) const { return d->counts.value(channelId, 0); }
    // The divider count of an opened conversation, or 0.
    [[nodiscard]] int dividerCountFor(const QString &channelId) const
    {
        return d->dividerCounts.value(channelId, 0);
    }
    [[nodiscard]] Mute muteFor(const QString &id) const { return d->mutes.value(id); }
    [[nodiscard]] bool isMuted(const QString &id, const QDateTime &now) const
    {
        return muteFor(id).isActiveAt(now);
    }
    // The channel's own level when it is not none, else the community's (when given).
    [[nodiscard]] MuteLevel effectiveLevel(const QString &channelId,
                                           const std::optional<QString> &communityId,
                                           const QDateTime &now) const;
    // Unread messages and no mute of the channel itself.
    [[nodiscard]] bool showsBadge(const QString &channelId, const QDateTime &now) const;
    // 0 while the community is muted; else the counts of its known channels that are not muted.
    [[nodiscard]] int countForCommunity(const QString &communityId, const QDateTime &now) const;
    // The sum of the counts of these conversations (the direct-message rail badge).
    [[nodiscard]] int countForChannels(const QStringList &channelIds) const;
    // The earliest end of a mute still in force at `now`, if any mute ends.
    [[nodiscard]] std::optional<QDateTime> nextMuteEnd(const QDateTime &now) const;

    // Derivations.
    [[nodiscard]] UnreadState cleared(const QString &channelId) const;
    [[nodiscard]] UnreadState incremented(const QString &channelId,
                                          const std::optional<QString> &communityId) const;
    // A mute of level none removes the id's entry.
    [[nodiscard]] UnreadState withMute(const QString &id, const Mute &mute) const;
    // After the channel list of `communityId` was loaded: drops the count, mute,
    // divider and community entry of every channel known to belong to that
    // community that is not in `channelIds`. Everything else stays.
    [[nodiscard]] UnreadState prunedTo(const QString &communityId, const QSet<QString> &channelIds) const;
    // The same content as a new value (observers re-evaluate time-dependent reads).
    [[nodiscard]] UnreadState touched() const;

    [[nodiscard]] bool sameAs(const UnreadState &other) const { return d == other.d; }
    friend bool operator==(const UnreadState &a, const UnreadState &b);

private:
    struct Data {
        Counts counts;
        Counts dividerCounts;
        Mutes mutes;
        CommunityOf communityOf;
    };
    explicit UnreadState(std::shared_ptr<const Data> data) : d(std::move(data)) {}
    std::shared_ptr<const Data> d;
};

} // namespace velmora
