/*
 * Serves direct-message channels: listing the caller's and opening one with another user. A direct
 * channel is a channels row with a null community_id, and its two members are dm_participants
 * rows; entities::channel turns either into client JSON. Opening first checks that the two users
 * share a community where the other is not disabled. It then returns the existing channel between
 * them if there is one, and only otherwise creates the channel and both participant rows in one
 * transaction.
 */
#include "core/clock.h"
#include "http/json_body.h"
#include "routes/entities.h"
#include "routes/routes.h"

#include <QSqlQuery>
#include <QUuid>

namespace devserver {

namespace {

// Returns 200 with an existing direct channel or 201 with a new one. It throws invalid for the
// caller's own id and not found when no shared community exists, so an unknown id and a stranger's
// id get the same answer.
Response openDirect(Services &s, const Request &req)
{
    JsonBody body(req.body);
    const QString otherId = body.string(QStringLiteral("user_id"));
    body.finish();
    const QString me = req.me().userId;
    if (otherId == me)
        throw HttpError::invalid({{QStringLiteral("user_id"), QStringLiteral("Choose someone else.")}},
                                 QStringLiteral("You cannot start a conversation with yourself."));
    // Only people who share a community can find each other.
    const QVariant shared = s.db.scalar(
        QStringLiteral("SELECT 1 FROM members a JOIN members b ON a.community_id = b.community_id "
                       "WHERE a.user_id = ? AND b.user_id = ? AND b.disabled_ms IS NULL LIMIT 1"),
        {me, otherId});
    if (!shared.isValid())
        throw HttpError::notFound(QStringLiteral("The user"));

    // Looks for a direct channel whose participants include both users. The self case was rejected
    // above, so a and b here are always two different rows.
    const QVariant existing = s.db.scalar(
        QStringLiteral("SELECT c.id FROM channels c JOIN dm_participants a ON a.channel_id = c.id "
                       "JOIN dm_participants b ON b.channel_id = c.id WHERE c.community_id IS NULL "
                       "AND a.user_id = ? AND b.user_id = ? LIMIT 1"),
        {me, otherId});
    if (existing.isValid())
        return Response::json(entities::channel(s.db, existing.toString()));

    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // The channel row and both participant rows are written together and committed at tx.commit().
    Transaction tx(s.db);
    s.db.exec(QStringLiteral("INSERT INTO channels (id, community_id, name, kind, topic, position, "
                             "created_ms) VALUES (?, NULL, 'direct', 'text', '', 0, ?)"),
              {id, clock::nowMs()});
    // Inserts the caller and then the other user. entities::channel later reads the participants
    // ordered by username, not in this order.
    for (const QString &user : {me, otherId})
        s.db.exec(QStringLiteral("INSERT INTO dm_participants (channel_id, user_id) VALUES (?, ?)"),
                  {id, user});
    tx.commit();
    return Response::json(entities::channel(s.db, id), 201);
}

} // namespace

void addDirectMessageRoutes(Router &router, Services &s)
{
    // Lists the caller's direct channels oldest first, with id breaking ties on created_ms. Each
    // one is then loaded in full, participants included, with its own queries.
    router.add(Method::Get, QStringLiteral("/dms"), Access::SignedIn, [&s](Request &req) {
        QSqlQuery q = s.db.exec(QStringLiteral("SELECT c.id FROM channels c JOIN dm_participants p "
                                               "ON p.channel_id = c.id WHERE c.community_id IS NULL "
                                               "AND p.user_id = ? ORDER BY c.created_ms, c.id"),
                                {req.me().userId});
        QJsonArray list;
        while (q.next())
            list.append(entities::channel(s.db, q.value(0).toString()));
        return Response::json(QJsonObject{{QStringLiteral("channels"), list}});
    });
    router.add(Method::Post, QStringLiteral("/dms"), Access::SignedIn,
               [&s](Request &req) { return openDirect(s, req); });
}

} // namespace devserver
