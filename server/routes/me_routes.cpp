/*
 * Serves the caller's own resources under /me: pending invitations to communities and notification
 * preferences. Invitation routes look an invitation up by both its id and the caller's user id, so
 * a caller can only act on their own invitations. Accepting adds a member row and deletes the
 * invitation in one transaction, then announces the join only if a row was actually added.
 * Notification preferences are keyed by user and target, and the target must be a community the
 * caller belongs to or a channel that access::requireChannel lets them see.
 */
#include "core/clock.h"
#include "http/json_body.h"
#include "routes/access.h"
#include "routes/entities.h"
#include "routes/routes.h"

#include <QSqlQuery>

namespace devserver {

namespace {

// The two columns that the accept and decline routes need from an invitation row.
struct Invitation {
    QString id;
    QString communityId;
};

// Throws not found both for an unknown id and for an invitation addressed to another user.
Invitation requireInvitation(Services &s, const Request &req)
{
    QSqlQuery q = s.db.exec(QStringLiteral("SELECT id, community_id FROM invitations WHERE id = ? "
                                           "AND user_id = ?"),
                            {req.param(QStringLiteral("invitationId")), req.me().userId});
    if (!q.next())
        throw HttpError::notFound(QStringLiteral("The invitation"));
    return {q.value(0).toString(), q.value(1).toString()};
}

// A notification preference may name a channel or a community the caller can see.
void requireVisibleTarget(Services &s, const QString &targetId, const QString &userId)
{
    // Tries the id as a community first. If the caller is not a member of a community with that
    // id, it falls through to the channel check, whose error then decides the response.
    if (s.db.scalar(QStringLiteral("SELECT 1 FROM members WHERE community_id = ? AND user_id = ?"),
                    {targetId, userId})
            .isValid())
        return;
    access::requireChannel(s.db, targetId, userId);
}

void addInvitationRoutes(Router &router, Services &s)
{
    router.add(Method::Get, QStringLiteral("/me/invitations"), Access::SignedIn, [&s](Request &req) {
        // All ids are read, oldest first, before any invitation is built; each build then runs its
        // own query.
        QSqlQuery q = s.db.exec(QStringLiteral("SELECT id FROM invitations WHERE user_id = ? "
                                               "ORDER BY created_ms, id"),
                                {req.me().userId});
        QStringList ids;
        while (q.next())
            ids.append(q.value(0).toString());
        QJsonArray list;
        for (const QString &id : ids)
            list.append(entities::invitation(s.db, id));
        return Response::json(QJsonObject{{QStringLiteral("invitations"), list}});
    });

    router.add(Method::Post, QStringLiteral("/me/invitations/{invitationId}/accept"), Access::SignedIn,
               [&s](Request &req) {
                   const Invitation inv = requireInvitation(s, req);
                   Transaction tx(s.db);
                   // INSERT OR IGNORE leaves an existing membership untouched. Accepting while
                   // already a member still deletes the invitation, but joined stays false and no
                   // join event is sent.
                   const bool joined = s.db.exec(QStringLiteral("INSERT OR IGNORE INTO members (community_id, "
                                                                "user_id, role, joined_ms) VALUES (?, ?, 'member', ?)"),
                                                 {inv.communityId, req.me().userId, clock::nowMs()})
                                           .numRowsAffected() > 0;
                   s.db.exec(QStringLiteral("DELETE FROM invitations WHERE id = ?"), {inv.id});
                   tx.commit();
                   // The event is sent after commit, built from the committed row and carrying the
                   // new member's current online state.
                   if (joined)
                       s.hub.toCommunity(inv.communityId, events::kMemberJoined,
                                         entities::member(s.db, s.hub, inv.communityId, req.me().userId));
                   // Responds with the community whether the caller has just joined or was already
                   // a member.
                   return Response::json(entities::community(s.db, inv.communityId));
               });

    router.add(Method::Post, QStringLiteral("/me/invitations/{invitationId}/decline"), Access::SignedIn,
               [&s](Request &req) {
                   const Invitation inv = requireInvitation(s, req);
                   // Declining only deletes the invitation; no event goes to the inviter or the
                   // community.
                   s.db.exec(QStringLiteral("DELETE FROM invitations WHERE id = ?"), {inv.id});
                   return Response::noContent();
               });
}

void addNotificationRoutes(Router &router, Services &s)
{
    router.add(Method::Get, QStringLiteral("/me/notifications"), Access::SignedIn, [&s](Request &req) {
        // Lists every stored preference of the caller, sorted by target id; targets without a row
        // are absent.
        QSqlQuery q = s.db.exec(QStringLiteral("SELECT target_id, level FROM notification_preferences "
                                               "WHERE user_id = ? ORDER BY target_id"),
                                {req.me().userId});
        QJsonArray list;
        while (q.next())
            list.append(QJsonObject{{QStringLiteral("target_id"), q.value(0).toString()},
                                    {QStringLiteral("level"), q.value(1).toString()}});
        return Response::json(QJsonObject{{QStringLiteral("preferences"), list}});
    });

    router.add(Method::Put, QStringLiteral("/me/notifications/{targetId}"), Access::SignedIn,
               [&s](Request &req) {
                   JsonBody body(req.body);
                   const QString level = body.string(QStringLiteral("level"));
                   body.finish();
                   const QString target = req.param(QStringLiteral("targetId"));
                   // Visibility is checked before the level, so an unseen target fails first even
                   // when the level is also bad.
                   requireVisibleTarget(s, target, req.me().userId);
                   if (level != QLatin1String("none") && level != QLatin1String("mentions") &&
                       level != QLatin1String("all"))
                       throw HttpError::invalid(
                           {{QStringLiteral("level"), QStringLiteral("Must be none, mentions or all.")}},
                           QStringLiteral("Unknown level."));
                   // Upserts on (user_id, target_id): a second PUT for the same target replaces
                   // the level and refreshes updated_ms.
                   s.db.exec(QStringLiteral("INSERT INTO notification_preferences (user_id, target_id, "
                                            "level, updated_ms) VALUES (?, ?, ?, ?) ON CONFLICT "
                                            "(user_id, target_id) DO UPDATE SET level = excluded.level, "
                                            "updated_ms = excluded.updated_ms"),
                             {req.me().userId, target, level, clock::nowMs()});
                   return Response::noContent();
               });

    router.add(Method::Delete, QStringLiteral("/me/notifications/{targetId}"), Access::SignedIn,
               [&s](Request &req) {
                   // Clearing what is not set is fine: the outcome is the same.
                   s.db.exec(QStringLiteral("DELETE FROM notification_preferences WHERE user_id = ? "
                                            "AND target_id = ?"),
                             {req.me().userId, req.param(QStringLiteral("targetId"))});
                   return Response::noContent();
               });
}

} // namespace

// Registers the invitation routes and then the notification routes on the same router.
void addMeRoutes(Router &router, Services &s)
{
    addInvitationRoutes(router, s);
    addNotificationRoutes(router, s);
}

} // namespace devserver
