/*
 * Creates, lists and deletes communities and creates and lists their channels. createCommunityRow
 * and createChannelRow are the shared row builders: a new community gets its owner's membership
 * and a "general" text channel, and the POST route adds a "voice" channel in the same transaction.
 * Every route that names a community goes through access::requireMember, so non-members get 404,
 * and changes are announced through s.hub after the database work.
 */
#include "core/clock.h"
#include "http/json_body.h"
#include "routes/access.h"
#include "routes/entities.h"
#include "routes/routes.h"
#include "uploads/upload_store.h"

#include <QSqlQuery>
#include <QUuid>

namespace devserver {

namespace {

QString newId()
{
    // Ids are random UUIDs in text form without the surrounding braces.
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// A missing kind defaults to "text"; an invalid one is recorded as a field problem but still
// returned, so callers must check problems before using it.
QString channelKind(JsonBody &body, QList<FieldProblem> &problems)
{
    const QString kind = body.optString(QStringLiteral("kind")).value_or(QStringLiteral("text"));
    if (kind != QLatin1String("text") && kind != QLatin1String("voice"))
        problems.append({QStringLiteral("kind"), QStringLiteral("Must be \"text\" or \"voice\".")});
    return kind;
}

void throwIfProblems(const QList<FieldProblem> &problems)
{
    if (!problems.isEmpty())
        throw HttpError::invalid(problems);
}

} // namespace

QString createChannelRow(Database &db, const QString &communityId, const QString &name, const QString &kind,
                         const QString &topic)
{
    const QString id = newId();
    // The new channel goes after the last one: with no channels MAX is NULL, COALESCE gives -1 and
    // the position is 0; with positions 0 to 3 taken it is 4.
    const qint64 position = db.scalar(QStringLiteral("SELECT COALESCE(MAX(position), -1) + 1 FROM channels "
                                                     "WHERE community_id = ?"),
                                      {communityId})
                                .toLongLong();
    db.exec(QStringLiteral("INSERT INTO channels (id, community_id, name, kind, topic, position, "
                           "created_ms) VALUES (?, ?, ?, ?, ?, ?, ?)"),
            {id, communityId, name, kind, text(topic), position, clock::nowMs()});
    return id;
}

// Writes the community, the caller's owner membership with the same timestamp, and a "general"
// text channel at position 0; it opens no transaction of its own, so the POST route wraps it in
// one.
QString createCommunityRow(Database &db, const QString &ownerId, const QString &name,
                           const QString &description)
{
    const QString id = newId();
    const qint64 now = clock::nowMs();
    db.exec(QStringLiteral("INSERT INTO communities (id, name, description, owner_id, created_ms) "
                           "VALUES (?, ?, ?, ?, ?)"),
            {id, name, text(description), ownerId, now});
    db.exec(QStringLiteral("INSERT INTO members (community_id, user_id, role, joined_ms) "
                           "VALUES (?, ?, 'owner', ?)"),
            {id, ownerId, now});
    createChannelRow(db, id, QStringLiteral("general"), QStringLiteral("text"), QString());
    return id;
}

void addCommunityRoutes(Router &router, Services &s)
{
    router.add(Method::Get, QStringLiteral("/communities"), Access::SignedIn, [&s](Request &req) {
        // Only communities where the caller's membership is not disabled are listed, oldest first,
        // with id breaking ties so the order is stable.
        QSqlQuery q = s.db.exec(QStringLiteral("SELECT c.id FROM communities c JOIN members m "
                                               "ON m.community_id = c.id WHERE m.user_id = ? AND "
                                               "m.disabled_ms IS NULL ORDER BY c.created_ms, c.id"),
                                {req.me().userId});
        QJsonArray list;
        while (q.next())
            list.append(entities::community(s.db, q.value(0).toString()));
        return Response::json(QJsonObject{{QStringLiteral("communities"), list}});
    });

    router.add(Method::Post, QStringLiteral("/communities"), Access::SignedIn, [&s](Request &req) {
        JsonBody body(req.body);
        const QString name = body.string(QStringLiteral("name")).trimmed();
        const QString description =
            body.optString(QStringLiteral("description")).value_or(QString()).trimmed();
        body.finish();
        QList<FieldProblem> problems;
        if (const QString p = checkText(name, 1, 64); !p.isEmpty())
            problems.append({QStringLiteral("name"), p});
        // The description only has a 500-character cap and may be empty, whereas the name goes
        // through checkText with bounds 1 and 64.
        if (description.size() > 500)
            problems.append(
                {QStringLiteral("description"), QStringLiteral("Must be at most 500 characters.")});
        throwIfProblems(problems);
        // With general at position 0 from createCommunityRow, the voice channel lands at position
        // 1; the transaction keeps the community, owner and both channels together.
        Transaction tx(s.db);
        const QString id = createCommunityRow(s.db, req.me().userId, name, description);
        // A new community starts with somewhere to talk as well as to write.
        createChannelRow(s.db, id, QStringLiteral("voice"), QStringLiteral("voice"), QString());
        tx.commit();
        return Response::json(entities::community(s.db, id), 201);
    });

    router.add(
        Method::Delete, QStringLiteral("/communities/{communityId}"), Access::SignedIn, [&s](Request &req) {
            const auto m =
                access::requireMember(s.db, req.param(QStringLiteral("communityId")), req.me().userId);
            // Only Owner rank (4) passes; an admin gets 403, and a non-member has already got 404
            // from requireMember.
            access::requireRank(m, access::Owner, QStringLiteral("Only the owner can delete a community."));
            Transaction tx(s.db);
            // Upload names are read before the delete inside the transaction and the files removed
            // only after the commit; the hub then forgets the community.
            const QStringList files = uploads::storedNamesInCommunity(s.db, m.communityId);
            s.db.exec(QStringLiteral("DELETE FROM communities WHERE id = ?"), {m.communityId});
            tx.commit();
            uploads::removeFiles(s.config, files);
            s.hub.forgetCommunity(m.communityId);
            return Response::noContent();
        });

    router.add(Method::Get, QStringLiteral("/communities/{communityId}/channels"), Access::SignedIn,
               [&s](Request &req) {
                   const auto m =
                       access::requireMember(s.db, req.param(QStringLiteral("communityId")), req.me().userId);
                   // Channels come back in stored position order, with creation time and id as
                   // tie-breakers.
                   QSqlQuery q = s.db.exec(QStringLiteral("SELECT id FROM channels WHERE community_id "
                                                          "= ? ORDER BY position, created_ms, id"),
                                           {m.communityId});
                   QJsonArray list;
                   while (q.next())
                       list.append(entities::channel(s.db, q.value(0).toString()));
                   return Response::json(QJsonObject{{QStringLiteral("channels"), list}});
               });

    router.add(
        Method::Post, QStringLiteral("/communities/{communityId}/channels"), Access::SignedIn,
        [&s](Request &req) {
            const auto m =
                access::requireMember(s.db, req.param(QStringLiteral("communityId")), req.me().userId);
            JsonBody body(req.body);
            const QString name = body.string(QStringLiteral("name")).trimmed();
            const QString topic = body.optString(QStringLiteral("topic")).value_or(QString()).trimmed();
            QList<FieldProblem> problems;
            // The kind is read before body.finish() so every field is taken from the body first;
            // the rank check follows, and kind, name and topic problems are reported together in
            // one invalid response.
            const QString kind = channelKind(body, problems);
            body.finish();
            access::requireRank(m, access::Moderator,
                                QStringLiteral("Only moderators and admins can create channels here."));
            if (const QString p = checkText(name, 1, 64); !p.isEmpty())
                problems.append({QStringLiteral("name"), p});
            if (const QString p = checkText(topic, 0, 500); !p.isEmpty())
                problems.append({QStringLiteral("topic"), p});
            throwIfProblems(problems);
            const QString id = createChannelRow(s.db, m.communityId, name, kind, topic);
            const QJsonObject channel = entities::channel(s.db, id);
            s.hub.toCommunity(m.communityId, events::kChannelCreated, channel);
            return Response::json(channel, 201);
        });
}

} // namespace devserver
