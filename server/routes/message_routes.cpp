/*
 * Serves a channel's messages: listing pages by keyset cursor, sending a message with an optional
 * link preview and attachments, and soft-deleting one. Each handler first resolves the channel for
 * the signed-in caller through access::requireChannel. It collects every input problem into one
 * list before throwing, and only then touches the database. Sending and deleting write inside a
 * Transaction and publish a hub event to the channel after commit; deletion also removes the
 * stored files once the rows are gone. Attachments uploaded earlier are claimed here by setting
 * their message_id, which is what marks them as used.
 */
#include "core/clock.h"
#include "http/json_body.h"
#include "routes/access.h"
#include "routes/entities.h"
#include "routes/routes.h"
#include "uploads/upload_store.h"

#include <QJsonDocument>
#include <QSet>
#include <QSqlQuery>
#include <QUrl>
#include <QUuid>

namespace devserver {

namespace {

// Upper bound on the text length in QString units; a longer body is rejected, not cut.
constexpr int kMaxBodyLength = 4000;

// A page boundary: ms is the created_ms to compare against, and id, when present, breaks ties
// among messages sharing that same ms.
struct Cursor {
    qint64 ms = 0;
    std::optional<QString> id;
};

// A cursor from a timestamp and/or a message id of this channel; none when neither is given.
std::optional<Cursor> readCursor(Services &s, const Request &req, const QString &channelId,
                                 const QString &timeKey, const QString &idKey, QList<FieldProblem> &problems)
{
    const bool hasTime = req.query.hasQueryItem(timeKey);
    const bool hasId = req.query.hasQueryItem(idKey);
    if (!hasTime && !hasId)
        return std::nullopt;
    Cursor cursor;
    // The id is looked up only within channelId, so an id from another channel counts as unknown.
    // When the time key is also given, an unknown id is tolerated: ms becomes 0 here and the
    // parsed time replaces it below, while the id still breaks ties.
    if (hasId) {
        cursor.id = req.query.queryItemValue(idKey, QUrl::FullyDecoded);
        const QVariant ms =
            s.db.scalar(QStringLiteral("SELECT created_ms FROM messages WHERE id = ? AND channel_id = ?"),
                        {*cursor.id, channelId});
        if (!ms.isValid() && !hasTime) {
            problems.append({idKey, QStringLiteral("No such message in this channel.")});
            return std::nullopt;
        }
        cursor.ms = ms.toLongLong();
    }
    if (hasTime) {
        const auto ms = clock::parseIso(req.query.queryItemValue(timeKey, QUrl::FullyDecoded));
        // A bad time is reported even when the id resolved, and the whole cursor is dropped;
        // callers learn of failure through problems, not through the nullopt alone.
        if (!ms) {
            problems.append({timeKey, QStringLiteral("Must be an ISO 8601 date and time.")});
            return std::nullopt;
        }
        cursor.ms = *ms;
    }
    return cursor;
}

Response listMessages(Services &s, const Request &req)
{
    const auto ref = access::requireChannel(s.db, req.param(QStringLiteral("channelId")), req.me().userId);
    QList<FieldProblem> problems;
    // Default page size; an explicit limit that is not an integer or falls outside 1..100, such as
    // limit=0 or limit=abc, becomes a problem.
    int limit = 50;
    if (req.query.hasQueryItem(QStringLiteral("limit"))) {
        bool ok = false;
        limit = req.query.queryItemValue(QStringLiteral("limit")).toInt(&ok);
        if (!ok || limit < 1 || limit > 100)
            problems.append({QStringLiteral("limit"), QStringLiteral("Must be from 1 to 100.")});
    }
    const auto before =
        readCursor(s, req, ref.id, QStringLiteral("before"), QStringLiteral("before_id"), problems);
    const auto after =
        readCursor(s, req, ref.id, QStringLiteral("after"), QStringLiteral("after_id"), problems);
    // Both cursors are read first so that every cursor problem is reported together; giving both
    // directions is one more problem.
    if (before && after)
        problems.append({QStringLiteral("after"), QStringLiteral("Use either before or after.")});
    if (!problems.isEmpty())
        throw HttpError::badRequest(QStringLiteral("The page cursor is not valid."), problems);

    // Pages follow (created_at, id): older pages newest first, newer pages oldest first.
    QString sql = QStringLiteral("SELECT id FROM messages WHERE channel_id = ? ");
    QVariantList binds{ref.id};
    // At most one cursor is set here, since both set was rejected above. Example with before at ms
    // 1000 and id m5: rows with created_ms below 1000, plus rows at exactly 1000 whose id sorts
    // below m5. This matches the sort order, so no row is skipped or repeated across pages.
    if (const auto &c = before ? before : after) {
        const QString cmp = before ? QStringLiteral("<") : QStringLiteral(">");
        if (c->id) {
            sql += QStringLiteral("AND (created_ms %1 ? OR (created_ms = ? AND id %1 ?)) ").arg(cmp);
            binds << c->ms << c->ms << *c->id;
        } else {
            sql += QStringLiteral("AND created_ms %1 ? ").arg(cmp);
            binds << c->ms;
        }
    }
    // After-pages read oldest first; every other page reads newest first.
    sql += after ? QStringLiteral("ORDER BY created_ms ASC, id ASC LIMIT ?")
                 : QStringLiteral("ORDER BY created_ms DESC, id DESC LIMIT ?");
    // One extra row shows whether another page exists: with limit 50, a 51st row sets more and is
    // then dropped.
    binds << limit + 1;
    QSqlQuery q = s.db.exec(sql, binds);
    QStringList ids;
    while (q.next())
        ids.append(q.value(0).toString());
    const bool more = ids.size() > limit;
    if (more)
        ids.removeLast();

    QJsonArray messages;
    // Each id is expanded to its full entity with a separate read, keeping the page order.
    for (const QString &id : ids)
        messages.append(entities::message(s.db, id));
    QJsonObject page{{QStringLiteral("messages"), messages}};
    // On a newest-first page the last entry is the oldest, so its created_at and id become the
    // next before cursor; after-pages and final pages get nulls.
    if (!after && more) {
        const QJsonObject oldest = messages.last().toObject();
        page.insert(QStringLiteral("next_before"), oldest.value(QStringLiteral("created_at")));
        page.insert(QStringLiteral("next_before_id"), oldest.value(QStringLiteral("id")));
    } else {
        page.insert(QStringLiteral("next_before"), QJsonValue::Null);
        page.insert(QStringLiteral("next_before_id"), QJsonValue::Null);
    }
    return Response::json(page);
}

// Returns the preview re-serialised as compact JSON holding only url, title and description;
// nullopt means absent or rejected, and problems tells the two apart.
std::optional<QByteArray> readPreview(JsonBody &body, QList<FieldProblem> &problems)
{
    const auto preview = body.optObject(QStringLiteral("link_preview"));
    if (!preview)
        return std::nullopt;
    QJsonObject stored;
    const QJsonValue url = preview->value(QStringLiteral("url"));
    const QUrl parsed(url.toString(), QUrl::StrictMode);
    // The url must be a string of at most 2048 characters that parses strictly, has a host and
    // uses http or https; on failure the texts are not checked.
    if (!url.isString() || url.toString().size() > 2048 || !parsed.isValid() || parsed.host().isEmpty() ||
        (parsed.scheme() != QLatin1String("http") && parsed.scheme() != QLatin1String("https"))) {
        problems.append(
            {QStringLiteral("link_preview.url"), QStringLiteral("Must be an http or https address.")});
        return std::nullopt;
    }
    stored.insert(QStringLiteral("url"), url.toString());
    const std::pair<QString, int> texts[] = {{QStringLiteral("title"), 300},
                                             {QStringLiteral("description"), 1000}};
    for (const auto &[key, max] : texts) {
        const QJsonValue v = preview->value(key);
        // Missing or null texts are left out; a bad one is reported and skipped while the other is
        // still checked.
        if (v.isUndefined() || v.isNull())
            continue;
        if (!v.isString() || v.toString().size() > max) {
            problems.append({QStringLiteral("link_preview.") + key,
                             QStringLiteral("Must be a text of at most %1 characters.").arg(max)});
            continue;
        }
        stored.insert(key, v.toString());
    }
    return QJsonDocument(stored).toJson(QJsonDocument::Compact);
}

// Returns the ids in request order when all are valid, otherwise an empty list with exactly one
// problem; an absent array gives an empty list and no problem.
QStringList readAttachmentIds(Services &s, JsonBody &body, const QString &userId,
                              QList<FieldProblem> &problems)
{
    const auto list = body.optArray(QStringLiteral("attachment_ids"));
    if (!list)
        return {};
    QStringList ids;
    for (const auto &v : *list) {
        if (!v.isString()) {
            problems.append({QStringLiteral("attachment_ids"), QStringLiteral("Must be a list of ids.")});
            return {};
        }
        ids.append(v.toString());
    }
    // The count and duplicate checks run before any database lookup.
    if (ids.size() > ServerConfig::kMaxPerMessage) {
        problems.append(
            {QStringLiteral("attachment_ids"),
             QStringLiteral("At most %1 attachments per message.").arg(ServerConfig::kMaxPerMessage)});
        return {};
    }
    if (QSet<QString>(ids.begin(), ids.end()).size() != ids.size()) {
        problems.append({QStringLiteral("attachment_ids"), QStringLiteral("An attachment is listed twice.")});
        return {};
    }
    // An id qualifies only if the caller uploaded it and no message has claimed it yet; both
    // conditions are tested in one query, hence the joint message.
    for (const QString &id : ids) {
        const QVariant free =
            s.db.scalar(QStringLiteral("SELECT 1 FROM attachments WHERE id = ? AND uploader_id = ? "
                                       "AND message_id IS NULL"),
                        {id, userId});
        if (!free.isValid()) {
            problems.append(
                {QStringLiteral("attachment_ids"), QStringLiteral("Unknown or already used attachment.")});
            return {};
        }
    }
    return ids;
}

Response sendMessage(Services &s, const Request &req)
{
    const auto ref = access::requireChannel(s.db, req.param(QStringLiteral("channelId")), req.me().userId);
    JsonBody body(req.body);
    // An absent body means empty text, which is allowed when attachments are given.
    const QString text = body.optString(QStringLiteral("body")).value_or(QString());
    QList<FieldProblem> problems;
    const auto preview = readPreview(body, problems);
    const QStringList attachmentIds = readAttachmentIds(s, body, req.me().userId, problems);
    body.finish();
    // The emptiness rule applies only when nothing else failed, because a rejected attachment list
    // comes back empty and would otherwise add a misleading second problem.
    if (text.size() > kMaxBodyLength)
        problems.append(
            {QStringLiteral("body"), QStringLiteral("Must be at most %1 characters.").arg(kMaxBodyLength)});
    else if (text.trimmed().isEmpty() && attachmentIds.isEmpty() && problems.isEmpty())
        problems.append({QStringLiteral("body"), QStringLiteral("A message needs text or an attachment.")});
    if (!problems.isEmpty())
        throw HttpError::invalid(problems, QStringLiteral("The message was not sent."));

    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // The message row and the claiming of its attachments commit together, so a failure leaves no
    // message and the attachments stay free.
    Transaction tx(s.db);
    s.db.exec(QStringLiteral("INSERT INTO messages (id, channel_id, author_id, body, kind, "
                             "link_preview, created_ms) VALUES (?, ?, ?, ?, 'user', ?, ?)"),
              {id, ref.id, req.me().userId, devserver::text(text),
               preview ? QVariant(QString::fromUtf8(*preview)) : QVariant(), clock::nextMessageMs()});
    // position keeps the order in which the client listed the attachments, starting at 0.
    for (qsizetype i = 0; i < attachmentIds.size(); ++i)
        s.db.exec(QStringLiteral("UPDATE attachments SET message_id = ?, position = ? WHERE id = ?"),
                  {id, qint64(i), attachmentIds[i]});
    tx.commit();
    // The entity is read after commit, and the same object goes to the channel event and to the
    // 201 response.
    const QJsonObject message = entities::message(s.db, id);
    s.hub.toChannel(ref.id, events::kMessageCreated, message);
    return Response::json(message, 201);
}

// Authors delete their own messages; moderators and above any message of their community.
// The row stays as a deleted note (so pages keep their shape); its content and files go.
Response deleteMessage(Services &s, const Request &req)
{
    const auto ref = access::requireChannel(s.db, req.param(QStringLiteral("channelId")), req.me().userId);
    const QString messageId = req.param(QStringLiteral("messageId"));
    QSqlQuery q = s.db.exec(QStringLiteral("SELECT author_id, kind FROM messages WHERE id = ? AND channel_id = ?"),
                            {messageId, ref.id});
    // The message must belong to this channel; an id from another channel is not found.
    if (!q.next())
        throw HttpError::notFound(QStringLiteral("The message"));
    // Deleting an already deleted message succeeds with no change and no event, so repeated
    // deletes are harmless.
    if (q.value(1).toString() == QLatin1String("deleted"))
        return Response::noContent();
    const bool own = q.value(0).toString() == req.me().userId;
    // Deleting others' messages needs Moderator rank or above, and is refused outright in a direct
    // channel.
    if (!own && (ref.isDirect() || ref.rank < access::Moderator))
        throw HttpError::forbidden(QStringLiteral("You can only delete your own messages."));
    Transaction tx(s.db);
    // Stored names are collected before the attachment rows go, because they are found through
    // message_id.
    const QStringList files = uploads::storedNamesOfMessage(s.db, messageId);
    s.db.exec(QStringLiteral("DELETE FROM attachments WHERE message_id = ?"), {messageId});
    s.db.exec(QStringLiteral("UPDATE messages SET kind = 'deleted', body = '', link_preview = NULL, "
                             "deleted_ms = ? WHERE id = ?"),
              {clock::nowMs(), messageId});
    tx.commit();
    // Files are removed only after commit, so a failed transaction leaves both rows and files in
    // place.
    uploads::removeFiles(s.config, files);
    s.hub.toChannel(ref.id, events::kMessageDeleted,
                    QJsonObject{{QStringLiteral("channel_id"), ref.id}, {QStringLiteral("message_id"), messageId}});
    return Response::noContent();
}

} // namespace

// All three routes require a signed-in caller, and their handlers capture s by reference.
void addMessageRoutes(Router &router, Services &s)
{
    router.add(Method::Get, QStringLiteral("/channels/{channelId}/messages"), Access::SignedIn,
               [&s](Request &req) { return listMessages(s, req); });
    router.add(Method::Post, QStringLiteral("/channels/{channelId}/messages"), Access::SignedIn,
               [&s](Request &req) { return sendMessage(s, req); });
    router.add(Method::Delete, QStringLiteral("/channels/{channelId}/messages/{messageId}"), Access::SignedIn,
               [&s](Request &req) { return deleteMessage(s, req); });
}

} // namespace devserver
