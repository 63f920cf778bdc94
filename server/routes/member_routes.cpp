/*
 * Handles a community's member list and changes to membership: inviting a user, removing a member
 * or letting one leave, and changing roles. Each handler starts with access::requireMember for the
 * caller and then compares ranks from access::rankOf as ordered values. Removing someone else and
 * changing a role both require the target's rank to be strictly below the caller's. The owner can
 * neither be removed nor be created by a role change. Changes that others should see go out
 * through the event hub after the database write.
 */
#include "core/clock.h"
#include "http/json_body.h"
#include "routes/access.h"
#include "routes/entities.h"
#include "routes/routes.h"

#include <QSqlQuery>
#include <QUuid>

namespace devserver {

namespace {

// The target's membership, or 404 when they are not in the community.
access::Membership targetMember(Services &s, const QString &communityId, const QString &userId)
{
    // Reads only the role. The returned Membership carries the community id, the role text and the
    // rank that access::rankOf gives for it.
    const QVariant role =
        s.db.scalar(QStringLiteral("SELECT role FROM members WHERE community_id = ? AND user_id = ?"),
                    {communityId, userId});
    if (!role.isValid())
        throw HttpError::notFound(QStringLiteral("The member"));
    return access::Membership{communityId, role.toString(), access::rankOf(role.toString())};
}

// The body is parsed before the rank check, so a malformed body from a plain member fails on the
// body rather than on rank.
Response inviteUser(Services &s, const Request &req)
{
    const auto m = access::requireMember(s.db, req.param(QStringLiteral("communityId")), req.me().userId);
    JsonBody body(req.body);
    const QString userId = body.string(QStringLiteral("user_id"));
    body.finish();
    access::requireRank(m, access::Moderator, QStringLiteral("Only moderators and above can invite people."));
    // The checks run in this order: the user exists, the user is not already a member, and then
    // the invitation is created.
    if (!s.db.scalar(QStringLiteral("SELECT 1 FROM users WHERE id = ?"), {userId}).isValid())
        throw HttpError::notFound(QStringLiteral("The user"));
    if (s.db.scalar(QStringLiteral("SELECT 1 FROM members WHERE community_id = ? AND user_id = ?"),
                    {m.communityId, userId})
            .isValid())
        throw HttpError::conflict(QStringLiteral("already_member"),
                                  QStringLiteral("That person is already a member."));
    // Inviting twice keeps the first invitation (and tells the invitee once).
    const QString invitationId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const bool created = s.db.exec(QStringLiteral("INSERT OR IGNORE INTO invitations (id, community_id, user_id, "
                                                  "from_user_id, created_ms) VALUES (?, ?, ?, ?, ?)"),
                                   {invitationId, m.communityId, userId, req.me().userId, clock::nowMs()})
                             .numRowsAffected() > 0;
    // The event goes only to the invitee, and only when a new row was added.
    if (created)
        s.hub.toUsers({userId}, events::kCommunityInvited, entities::invitation(s.db, invitationId));
    return Response::noContent();
}

// userId may be the caller, in which case this is the caller leaving.
Response removeMember(Services &s, const Request &req)
{
    const auto m = access::requireMember(s.db, req.param(QStringLiteral("communityId")), req.me().userId);
    const QString userId = req.param(QStringLiteral("userId"));
    const auto target = targetMember(s, m.communityId, userId);
    // The owner check runs first, so the owner cannot leave either.
    if (target.rank == access::Owner)
        throw HttpError::forbidden(QStringLiteral("The owner cannot be removed."));
    // Anyone may leave; removing someone else takes a higher rank than theirs.
    if (userId != req.me().userId) {
        access::requireRank(m, access::Moderator,
                            QStringLiteral("Only moderators and above can remove members."));
        // Equal ranks also fail, so a moderator cannot remove another moderator.
        if (target.rank >= m.rank)
            throw HttpError::forbidden(QStringLiteral("You can only remove members below your role."));
    }
    s.db.exec(QStringLiteral("DELETE FROM members WHERE community_id = ? AND user_id = ?"),
              {m.communityId, userId});
    // The one who left hears it too, then nothing more of the community.
    s.hub.toCommunity(m.communityId, events::kMemberLeft, QJsonObject{{QStringLiteral("user_id"), userId}});
    s.hub.forgetMembership(m.communityId, userId);
    return Response::noContent();
}

// Checks in order: the role name is known, the caller is admin or above, the target is a member,
// the target is not the caller, and the new role is not owner. Finally, both the target's current
// rank and the new rank must be below the caller's.
Response setRole(Services &s, const Request &req)
{
    const auto m = access::requireMember(s.db, req.param(QStringLiteral("communityId")), req.me().userId);
    JsonBody body(req.body);
    const QString role = body.string(QStringLiteral("role"));
    body.finish();
    if (!access::isRole(role))
        throw HttpError::invalid(
            {{QStringLiteral("role"), QStringLiteral("Must be member, moderator, admin or owner.")}},
            QStringLiteral("Unknown role."));
    access::requireRank(m, access::Admin, QStringLiteral("Only admins can change roles."));
    const QString userId = req.param(QStringLiteral("userId"));
    const auto target = targetMember(s, m.communityId, userId);
    if (userId == req.me().userId)
        throw HttpError::forbidden(QStringLiteral("You cannot change your own role."));
    if (access::rankOf(role) == access::Owner)
        throw HttpError::forbidden(QStringLiteral("Ownership cannot be handed over."));
    // For example, an admin may turn a moderator into a member or a member into a moderator, but
    // may not change another admin or promote anyone to admin.
    if (target.rank >= m.rank || access::rankOf(role) >= m.rank)
        throw HttpError::forbidden(QStringLiteral("You can only assign roles below your own."));
    s.db.exec(QStringLiteral("UPDATE members SET role = ? WHERE community_id = ? AND user_id = ?"),
              {role, m.communityId, userId});
    return Response::noContent();
}

} // namespace

void addMemberRoutes(Router &router, Services &s)
{
    router.add(Method::Get, QStringLiteral("/communities/{communityId}/members"), Access::SignedIn,
               [&s](Request &req) {
                   const auto m =
                       access::requireMember(s.db, req.param(QStringLiteral("communityId")), req.me().userId);
                   // Sorted by display name, then username. Each member is then loaded with its
                   // own query and presence lookup.
                   QSqlQuery q = s.db.exec(
                       QStringLiteral("SELECT m.user_id FROM members m JOIN users u ON u.id = m.user_id "
                                      "WHERE m.community_id = ? ORDER BY u.display_name, u.username"),
                       {m.communityId});
                   QJsonArray list;
                   while (q.next())
                       list.append(entities::member(s.db, s.hub, m.communityId, q.value(0).toString()));
                   return Response::json(QJsonObject{{QStringLiteral("members"), list}});
               });
    router.add(Method::Post, QStringLiteral("/communities/{communityId}/members"), Access::SignedIn,
               [&s](Request &req) { return inviteUser(s, req); });
    router.add(Method::Delete, QStringLiteral("/communities/{communityId}/members/{userId}"),
               Access::SignedIn, [&s](Request &req) { return removeMember(s, req); });
    router.add(Method::Patch, QStringLiteral("/communities/{communityId}/members/{userId}"), Access::SignedIn,
               [&s](Request &req) { return setRole(s, req); });
}

} // namespace devserver
