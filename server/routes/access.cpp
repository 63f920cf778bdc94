/*
 * Resolves a caller's standing in a community or channel from the members, channels and
 * dm_participants tables, turning absence into a 404 and too low a rank into a 403. requireMember
 * and requireChannel both rely on roleIn, which ignores disabled memberships, and on rankOf, which
 * maps a role name to its ordered rank.
 */
#include "routes/access.h"

#include "http/http_types.h"

#include <QSqlQuery>

namespace devserver::access {

// Unknown role names, including an empty one, rank as None, so they fall below every rank that
// requireRank can demand.
int rankOf(const QString &role)
{
    if (role == QLatin1String("owner"))
        return Owner;
    if (role == QLatin1String("admin"))
        return Admin;
    if (role == QLatin1String("moderator"))
        return Moderator;
    if (role == QLatin1String("member"))
        return Member;
    return None;
}

bool isRole(const QString &role)
{
    return rankOf(role) != None;
}

namespace {

// A membership row with disabled_ms set counts as no membership, so a disabled member gets the
// same 404 as a stranger.
std::optional<QString> roleIn(Database &db, const QString &communityId, const QString &userId)
{
    QSqlQuery q = db.exec(QStringLiteral("SELECT role FROM members WHERE community_id = ? "
                                         "AND user_id = ? AND disabled_ms IS NULL"),
                          {communityId, userId});
    if (!q.next())
        return std::nullopt;
    return q.value(0).toString();
}

} // namespace

Membership requireMember(Database &db, const QString &communityId, const QString &userId)
{
    const auto role = roleIn(db, communityId, userId);
    if (!role)
        throw HttpError::notFound(QStringLiteral("The community"));
    return Membership{communityId, *role, rankOf(*role)};
}

// Ranks compare as integers, so a higher role passes any lower requirement: an Admin (3) passes a
// Moderator (2) check, a Member (1) does not.
void requireRank(const Membership &m, int rank, const QString &message)
{
    if (m.rank < rank)
        throw HttpError::forbidden(message);
}

ChannelRef requireChannel(Database &db, const QString &channelId, const QString &userId)
{
    QSqlQuery q =
        db.exec(QStringLiteral("SELECT community_id, kind FROM channels WHERE id = ?"), {channelId});
    if (!q.next())
        throw HttpError::notFound(QStringLiteral("The channel"));
    ChannelRef ref{channelId, q.value(0).toString(), q.value(1).toString(), None};
    // A direct conversation has no community, so visibility rests on a dm_participants row instead
    // of a role, and every participant ranks as Member.
    if (ref.isDirect()) {
        const QVariant present =
            db.scalar(QStringLiteral("SELECT 1 FROM dm_participants WHERE channel_id = ? AND user_id = ?"),
                      {channelId, userId});
        if (!present.isValid())
            throw HttpError::notFound(QStringLiteral("The channel"));
        ref.rank = Member;
        return ref;
    }
    const auto role = roleIn(db, ref.communityId, userId);
    if (!role)
        throw HttpError::notFound(QStringLiteral("The channel"));
    ref.rank = rankOf(*role);
    return ref;
}

} // namespace devserver::access
