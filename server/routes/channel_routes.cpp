/*
 * Lets moderators and higher rename, retopic or delete a community channel, broadcasting each
 * change to the community. requireManageable runs first on both routes, so an invisible channel
 * answers 404 before any body is read, and a visible one the caller may not change answers 403.
 */
#include "http/json_body.h"
#include "routes/access.h"
#include "routes/entities.h"
#include "routes/routes.h"
#include "uploads/upload_store.h"

namespace devserver {

namespace {

access::ChannelRef requireManageable(Services &s, const Request &req)
{
    const auto ref = access::requireChannel(s.db, req.param(QStringLiteral("channelId")), req.me().userId);
    // A direct conversation the caller takes part in is visible to them, so refusing it is a 403
    // rather than a 404.
    if (ref.isDirect())
        throw HttpError::forbidden(QStringLiteral("Direct conversations cannot be changed."));
    if (ref.rank < access::Moderator)
        throw HttpError::forbidden(QStringLiteral("Only moderators and admins can change channels."));
    return ref;
}

} // namespace

void addChannelRoutes(Router &router, Services &s)
{
    router.add(Method::Patch, QStringLiteral("/channels/{channelId}"), Access::SignedIn, [&s](Request &req) {
        const auto ref = requireManageable(s, req);
        JsonBody body(req.body);
        const auto name = body.optString(QStringLiteral("name"));
        const auto topic = body.optString(QStringLiteral("topic"));
        body.finish();
        QList<FieldProblem> problems;
        // Name and topic are each optional: an absent field is left unchanged, and each present
        // one is validated and stored trimmed; the topic is checked with a minimum of 0, the name
        // with a minimum of 1.
        if (name) {
            if (const QString p = checkText(name->trimmed(), 1, 64); !p.isEmpty())
                problems.append({QStringLiteral("name"), p});
        }
        if (topic) {
            if (const QString p = checkText(topic->trimmed(), 0, 500); !p.isEmpty())
                problems.append({QStringLiteral("topic"), p});
        }
        if (!problems.isEmpty())
            throw HttpError::invalid(problems);
        Transaction tx(s.db);
        if (name)
            s.db.exec(QStringLiteral("UPDATE channels SET name = ? WHERE id = ?"), {name->trimmed(), ref.id});
        if (topic)
            s.db.exec(QStringLiteral("UPDATE channels SET topic = ? WHERE id = ?"),
                      {text(topic->trimmed()), ref.id});
        tx.commit();
        const QJsonObject channel = entities::channel(s.db, ref.id);
        s.hub.toCommunity(ref.communityId, events::kChannelUpdated, channel);
        return Response::json(channel);
    });

    router.add(Method::Delete, QStringLiteral("/channels/{channelId}"), Access::SignedIn, [&s](Request &req) {
        const auto ref = requireManageable(s, req);
        Transaction tx(s.db);
        // File names are collected before the row is deleted, inside the same transaction, and the
        // files are removed only after the commit, so a delete that throws earlier leaves them on
        // disk.
        const QStringList files = uploads::storedNamesInChannel(s.db, ref.id);
        s.db.exec(QStringLiteral("DELETE FROM channels WHERE id = ?"), {ref.id});
        tx.commit();
        uploads::removeFiles(s.config, files);
        s.hub.toCommunity(ref.communityId, events::kChannelDeleted,
                          QJsonObject{{QStringLiteral("channel_id"), ref.id}});
        return Response::noContent();
    });
}

} // namespace devserver
