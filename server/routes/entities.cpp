/*
 * Builds the JSON objects clients receive for communities, channels, members, attachments,
 * invitations and messages, each from a fresh read of the store by id. Every single-entity reader
 * throws a not-found HttpError when its row is missing, so a route can call one right after a
 * lookup or a write. Nullable columns become JSON null through the two small helpers, and
 * millisecond timestamps become ISO strings through clock::iso. Attachment rows share one column
 * list and one row-to-JSON converter, so the by-message and by-id readers produce the same shape.
 */
#include "routes/entities.h"

#include "core/clock.h"
#include "http/http_types.h"

#include <QJsonDocument>
#include <QSqlQuery>

namespace devserver::entities {

namespace {

// Null milliseconds stay JSON null; any other value is formatted by clock::iso.
QJsonValue optionalTime(const QVariant &ms)
{
    return ms.isNull() ? QJsonValue(QJsonValue::Null) : QJsonValue(clock::iso(ms.toLongLong()));
}

// Keeps a null column as JSON null instead of letting toLongLong turn it into 0, so an absent
// width or duration stays distinct from a zero one.
QJsonValue optionalInt(const QVariant &v)
{
    return v.isNull() ? QJsonValue(QJsonValue::Null) : QJsonValue(v.toLongLong());
}

// Reads the current row by position, so the query must select its columns in the order of
// kAttachmentColumns.
QJsonObject attachmentFrom(const QSqlQuery &q)
{
    const QString id = q.value(0).toString();
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("url"), uploadUrl(id)},
                       {QStringLiteral("content_type"), q.value(1).toString()},
                       {QStringLiteral("filename"), q.value(2).toString()},
                       {QStringLiteral("size"), q.value(3).toLongLong()},
                       {QStringLiteral("width"), optionalInt(q.value(4))},
                       {QStringLiteral("height"), optionalInt(q.value(5))},
                       {QStringLiteral("duration_ms"), optionalInt(q.value(6))}};
}

// Ends with a space so callers can append their WHERE clause directly.
const QString kAttachmentColumns =
    QStringLiteral("SELECT id, content_type, filename, size, width, height, duration_ms FROM attachments ");

} // namespace

// Builds the path from the id alone, without checking that the attachment exists.
QString uploadUrl(const QString &attachmentId)
{
    return QStringLiteral("/uploads/") + attachmentId;
}

QJsonObject community(Database &db, const QString &communityId)
{
    QSqlQuery q = db.exec(QStringLiteral("SELECT id, name, description, owner_id FROM communities "
                                         "WHERE id = ?"),
                          {communityId});
    // An unknown id throws not found. Null text columns below come out as empty strings through
    // toString.
    if (!q.next())
        throw HttpError::notFound(QStringLiteral("The community"));
    return QJsonObject{{QStringLiteral("id"), q.value(0).toString()},
                       {QStringLiteral("name"), q.value(1).toString()},
                       {QStringLiteral("description"), q.value(2).toString()},
                       {QStringLiteral("owner_id"), q.value(3).toString()}};
}

QJsonObject channel(Database &db, const QString &channelId)
{
    QSqlQuery q = db.exec(QStringLiteral("SELECT id, community_id, name, kind, topic, position "
                                         "FROM channels WHERE id = ?"),
                          {channelId});
    if (!q.next())
        throw HttpError::notFound(QStringLiteral("The channel"));
    QJsonArray participants;
    // A null community_id marks a direct channel. Only direct channels get participants, so a
    // community channel always carries an empty participants array.
    const bool direct = q.value(1).isNull();
    if (direct) {
        // Participants are sorted by username, so the order does not depend on who opened the
        // conversation.
        QSqlQuery p = db.exec(QStringLiteral("SELECT u.id, u.username, u.display_name FROM "
                                             "dm_participants d JOIN users u ON u.id = d.user_id "
                                             "WHERE d.channel_id = ? ORDER BY u.username"),
                              {channelId});
        while (p.next())
            participants.append(QJsonObject{{QStringLiteral("user_id"), p.value(0).toString()},
                                            {QStringLiteral("username"), p.value(1).toString()},
                                            {QStringLiteral("display_name"), p.value(2).toString()}});
    }
    return QJsonObject{{QStringLiteral("id"), q.value(0).toString()},
                       {QStringLiteral("community_id"),
                        direct ? QJsonValue(QJsonValue::Null) : QJsonValue(q.value(1).toString())},
                       {QStringLiteral("name"), q.value(2).toString()},
                       {QStringLiteral("kind"), q.value(3).toString()},
                       {QStringLiteral("topic"), q.value(4).toString()},
                       {QStringLiteral("position"), q.value(5).toLongLong()},
                       {QStringLiteral("participants"), participants}};
}

QJsonObject member(Database &db, const EventHub &presence, const QString &communityId, const QString &userId)
{
    // Role and disabled time come from the members row, while presence is only asked whether
    // userId is online. A member who is not disabled gets a null disabled_at.
    QSqlQuery q = db.exec(QStringLiteral("SELECT u.id, u.username, u.display_name, m.role, m.disabled_ms "
                                         "FROM members m JOIN users u ON u.id = m.user_id "
                                         "WHERE m.community_id = ? AND m.user_id = ?"),
                          {communityId, userId});
    if (!q.next())
        throw HttpError::notFound(QStringLiteral("The member"));
    return QJsonObject{{QStringLiteral("user_id"), q.value(0).toString()},
                       {QStringLiteral("username"), q.value(1).toString()},
                       {QStringLiteral("display_name"), q.value(2).toString()},
                       {QStringLiteral("role"), q.value(3).toString()},
                       // Online means connected to the realtime socket, as presence events say.
                       {QStringLiteral("online"), presence.isOnline(userId)},
                       {QStringLiteral("disabled_at"), optionalTime(q.value(4))}};
}

// Returns an empty array when the message has no attachments; otherwise the rows follow their
// stored position.
QJsonArray attachmentsOf(Database &db, const QString &messageId)
{
    QSqlQuery q =
        db.exec(kAttachmentColumns + QStringLiteral("WHERE message_id = ? ORDER BY position"), {messageId});
    QJsonArray list;
    while (q.next())
        list.append(attachmentFrom(q));
    return list;
}

QJsonObject attachment(Database &db, const QString &attachmentId)
{
    QSqlQuery q = db.exec(kAttachmentColumns + QStringLiteral("WHERE id = ?"), {attachmentId});
    if (!q.next())
        throw HttpError::notFound(QStringLiteral("The attachment"));
    return attachmentFrom(q);
}

QJsonObject invitation(Database &db, const QString &invitationId)
{
    // The left join keeps the invitation when from_user_id matches no user. The inner join on
    // communities means an invitation whose community row is gone reads as not found.
    QSqlQuery q = db.exec(QStringLiteral("SELECT i.id, i.community_id, c.name, u.display_name FROM invitations i "
                                         "JOIN communities c ON c.id = i.community_id LEFT JOIN users u ON "
                                         "u.id = i.from_user_id WHERE i.id = ?"),
                          {invitationId});
    if (!q.next())
        throw HttpError::notFound(QStringLiteral("The invitation"));
    // The same id is written under both invitation_id and id.
    QJsonObject item{{QStringLiteral("invitation_id"), q.value(0).toString()},
                     {QStringLiteral("id"), q.value(0).toString()},
                     {QStringLiteral("community_id"), q.value(1).toString()},
                     {QStringLiteral("community_name"), q.value(2).toString()}};
    // When no sender row is found, from_display_name is left out instead of being set to null.
    if (!q.value(3).isNull())
        item.insert(QStringLiteral("from_display_name"), q.value(3).toString());
    return item;
}

QJsonObject message(Database &db, const QString &messageId)
{
    // A left join, so a message whose author row is gone still loads, with null author columns.
    QSqlQuery q =
        db.exec(QStringLiteral("SELECT m.id, m.channel_id, m.author_id, u.username, u.display_name, m.body, "
                               "m.kind, m.link_preview, m.created_ms, m.edited_ms, m.deleted_ms "
                               "FROM messages m LEFT JOIN users u ON u.id = m.author_id WHERE m.id = ?"),
                {messageId});
    if (!q.next())
        throw HttpError::notFound(QStringLiteral("The message"));
    // author_id comes from the messages row itself, so it stays in the object even when the author
    // keys below are left out.
    QJsonObject out{{QStringLiteral("id"), q.value(0).toString()},
                    {QStringLiteral("channel_id"), q.value(1).toString()},
                    {QStringLiteral("author_id"), q.value(2).toString()},
                    {QStringLiteral("body"), q.value(5).toString()},
                    {QStringLiteral("kind"), q.value(6).toString()},
                    {QStringLiteral("created_at"), clock::iso(q.value(8).toLongLong())},
                    {QStringLiteral("edited_at"), optionalTime(q.value(9))},
                    {QStringLiteral("deleted_at"), optionalTime(q.value(10))},
                    {QStringLiteral("attachments"), attachmentsOf(db, messageId)}};
    // A deleted account leaves the author keys out; clients show their own placeholder.
    if (!q.value(3).isNull()) {
        out.insert(QStringLiteral("author_username"), q.value(3).toString());
        out.insert(QStringLiteral("author_display_name"), q.value(4).toString());
    }
    // An empty or null link_preview column gives JSON null. Otherwise the stored bytes are parsed
    // as JSON, and anything that does not parse to an object comes out as an empty object.
    const QByteArray preview = q.value(7).toByteArray();
    out.insert(QStringLiteral("link_preview"), preview.isEmpty()
                                                   ? QJsonValue(QJsonValue::Null)
                                                   : QJsonValue(QJsonDocument::fromJson(preview).object()));
    return out;
}

} // namespace devserver::entities
