#pragma once

// Who may see and do what. A community, channel or message the caller is not
// part of does not exist for them (404); a visible thing their role may not
// change answers 403.

#include "store/database.h"

#include <QString>

namespace devserver::access {

enum Rank { None = 0, Member = 1, Moderator = 2, Admin = 3, Owner = 4 };

int rankOf(const QString &role);
bool isRole(const QString &role);

struct Membership {
    QString communityId;
    QString role;
    int rank = None;
};

struct ChannelRef {
    QString id;
    QString communityId; // empty for a direct conversation
    QString kind;
    int rank = None; // the caller's rank in the community; Member for a direct conversation
    bool isDirect() const { return communityId.isEmpty(); }
};

// The caller's membership, or 404 when the community does not exist for them.
Membership requireMember(Database &db, const QString &communityId, const QString &userId);
// 403 with the message when the membership ranks below the given rank.
void requireRank(const Membership &m, int rank, const QString &message);

// A channel visible to the caller (member of its community, or participant of
// the direct conversation), or 404.
ChannelRef requireChannel(Database &db, const QString &channelId, const QString &userId);

} // namespace devserver::access
