/*
 * Keeps a record of each authenticated WebSocket (its user, its session and the communities it
 * subscribed to) and delivers compact JSON events to them. Community events carry a per-community
 * sequence number and reach only subscribed sockets. User events reach every socket of the listed
 * users, whatever they subscribed to. Presence comes from a count of open sockets per user. It is
 * announced through the community path when a user's first socket attaches and after the last one
 * detaches. The gateway calls attach before any receive and detach once a socket disconnects.
 */
#include "realtime/event_hub.h"

#include <QJsonDocument>
#include <QSqlQuery>
#include <QTextStream>
#include <QWebSocket>

namespace devserver {

namespace {

const QString kType = QStringLiteral("type");
const QString kSeq = QStringLiteral("seq");
const QString kCommunityId = QStringLiteral("community_id");
const QString kData = QStringLiteral("data");

void log(const QString &line)
{
    QTextStream(stdout) << "devserver: realtime " << line << Qt::endl;
}

} // namespace

EventHub::EventHub(Database &db) : m_db(db) {}

EventHub::~EventHub() = default;

void EventHub::toCommunity(const QString &communityId, const QString &type, const QJsonValue &data)
{
    // The number advances even when no socket is subscribed, so a community's first event is 1 and
    // no number repeats while the hub runs. After skipSequence(c, 3) follows event 5, the next
    // event is 9.
    const qint64 seq = ++m_sequence[communityId];
    const QJsonObject event{{kType, type}, {kSeq, seq}, {kCommunityId, communityId}, {kData, data}};
    for (auto it = m_connections.cbegin(); it != m_connections.cend(); ++it) {
        if (it->subscriptions.contains(communityId))
            send(it.key(), event);
    }
}

void EventHub::toUsers(const QStringList &userIds, const QString &type, const QJsonValue &data)
{
    const QJsonObject event{{kType, type}, {kData, data}};
    // Duplicate ids collapse, and each connection is checked against the set.
    const QSet<QString> users(userIds.cbegin(), userIds.cend());
    for (auto it = m_connections.cbegin(); it != m_connections.cend(); ++it) {
        if (users.contains(it->userId))
            send(it.key(), event);
    }
}

void EventHub::toChannel(const QString &channelId, const QString &type, const QJsonValue &data)
{
    const QVariant community =
        m_db.scalar(QStringLiteral("SELECT community_id FROM channels WHERE id = ?"), {channelId});
    // A channel with a community goes to that community's subscribers. A missing row or a null
    // community falls back to the direct-conversation participants, so an unknown channel reaches
    // nobody.
    if (community.isValid() && !community.isNull()) {
        toCommunity(community.toString(), type, data);
        return;
    }
    QSqlQuery q =
        m_db.exec(QStringLiteral("SELECT user_id FROM dm_participants WHERE channel_id = ?"), {channelId});
    QStringList users;
    while (q.next())
        users.append(q.value(0).toString());
    toUsers(users, type, data);
}

void EventHub::forgetMembership(const QString &communityId, const QString &userId)
{
    for (auto it = m_connections.begin(); it != m_connections.end(); ++it) {
        if (it->userId == userId)
            it->subscriptions.remove(communityId);
    }
}

void EventHub::forgetCommunity(const QString &communityId)
{
    for (auto it = m_connections.begin(); it != m_connections.end(); ++it)
        it->subscriptions.remove(communityId);
    // Dropping the counter means a later community with the same id starts again from 1.
    m_sequence.remove(communityId);
}

void EventHub::attach(QWebSocket *socket, const QString &userId, const QString &sessionId)
{
    m_connections.insert(socket, Connection{userId, sessionId, {}});
    const int open = ++m_socketsByUser[userId];
    log(QStringLiteral("connected %1").arg(userId));
    // Hello is sent before presence. The new socket has no subscriptions yet, so it does not hear
    // its own online event.
    send(socket, QJsonObject{{kType, events::kHello}, {kData, QJsonObject{{QStringLiteral("user_id"), userId}}}});
    if (open == 1)
        announcePresence(userId, true);
}

void EventHub::detach(QWebSocket *socket)
{
    const auto it = m_connections.constFind(socket);
    if (it == m_connections.cend())
        return;
    const QString userId = it->userId;
    m_connections.erase(it);
    log(QStringLiteral("disconnected %1").arg(userId));
    // Other open sockets keep the user online. The count entry is removed at zero, so isOnline
    // turns false.
    if (--m_socketsByUser[userId] > 0)
        return;
    m_socketsByUser.remove(userId);
    // The leaving socket is already erased, so it gets no offline event.
    announcePresence(userId, false);
}

void EventHub::receive(QWebSocket *socket, const QString &text)
{
    const auto it = m_connections.find(socket);
    // Frames from sockets the hub has no record of are ignored.
    if (it == m_connections.end())
        return;
    // Empty or non-JSON text is not an object and is answered with invalid_frame. This includes
    // the empty string passed for binary frames.
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    if (!doc.isObject()) {
        sendError(socket, QStringLiteral("invalid_frame"), QStringLiteral("Frames are JSON objects."));
        return;
    }
    const QJsonObject frame = doc.object();
    const QString action = frame.value(QStringLiteral("action")).toString();
    if (action == QLatin1String("ping")) {
        send(socket, QJsonObject{{kType, events::kPong}});
        return;
    }
    if (action != QLatin1String("subscribe") && action != QLatin1String("unsubscribe")) {
        sendError(socket, QStringLiteral("unknown_action"), QStringLiteral("Unknown action."));
        return;
    }
    const QJsonValue community = frame.value(kCommunityId);
    if (!community.isString() || community.toString().isEmpty()) {
        sendError(socket, QStringLiteral("invalid_frame"), QStringLiteral("community_id is required."));
        return;
    }
    const QString communityId = community.toString();
    // A community the user is not part of does not exist for them.
    if (!isMember(communityId, it->userId)) {
        sendError(socket, QStringLiteral("not_found"), QStringLiteral("The community was not found."));
        return;
    }
    if (action == QLatin1String("subscribe"))
        it->subscriptions.insert(communityId);
    else
        it->subscriptions.remove(communityId);
    log(QStringLiteral("%1 %2 %3").arg(action, it->userId, communityId));
}

void EventHub::closeSession(const QString &sessionId)
{
    // Sockets are gathered first, so none is closed while m_connections is being walked.
    QList<QWebSocket *> sockets;
    for (auto it = m_connections.cbegin(); it != m_connections.cend(); ++it)
        if (it->sessionId == sessionId)
            sockets.append(it.key());
    for (QWebSocket *socket : sockets) {
        // Deaf at once; presence follows when the socket has closed.
        m_connections[socket].subscriptions.clear();
        socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("session ended"));
    }
}

void EventHub::skipSequence(const QString &communityId, int count)
{
    m_sequence[communityId] += count;
}

void EventHub::dropSockets(const QString &userId)
{
    const QList<QWebSocket *> sockets = userId.isEmpty() ? m_connections.keys() : socketsOf(userId);
    for (QWebSocket *socket : sockets)
        socket->abort();
}

void EventHub::sendRawText(const QString &userId, const QString &text)
{
    for (QWebSocket *socket : socketsOf(userId))
        socket->sendTextMessage(text);
}

void EventHub::sendRawBinary(const QString &userId, const QByteArray &bytes)
{
    for (QWebSocket *socket : socketsOf(userId))
        socket->sendBinaryMessage(bytes);
}

void EventHub::send(QWebSocket *socket, const QJsonObject &event)
{
    // Every event goes out as one compact JSON text frame.
    socket->sendTextMessage(QString::fromUtf8(QJsonDocument(event).toJson(QJsonDocument::Compact)));
}

void EventHub::sendError(QWebSocket *socket, const QString &code, const QString &message)
{
    send(socket, QJsonObject{{kType, events::kError},
                             {kData, QJsonObject{{QStringLiteral("error"), code},
                                                 {QStringLiteral("message"), message}}}});
}

void EventHub::announcePresence(const QString &userId, bool online)
{
    const QJsonObject data{{QStringLiteral("user_id"), userId}, {QStringLiteral("online"), online}};
    // Disabled memberships are left out. The ordering by community id keeps presence events in a
    // stable order.
    QSqlQuery q = m_db.exec(QStringLiteral("SELECT community_id FROM members WHERE user_id = ? "
                                           "AND disabled_ms IS NULL ORDER BY community_id"),
                            {userId});
    QStringList communities;
    while (q.next())
        communities.append(q.value(0).toString());
    for (const QString &communityId : communities)
        toCommunity(communityId, events::kUserPresence, data);
}

bool EventHub::isMember(const QString &communityId, const QString &userId)
{
    // Only whether a row exists matters: membership is read from whether scalar returns a valid
    // value.
    return m_db
        .scalar(QStringLiteral("SELECT 1 FROM members WHERE community_id = ? AND user_id = ? "
                               "AND disabled_ms IS NULL"),
                {communityId, userId})
        .isValid();
}

QList<QWebSocket *> EventHub::socketsOf(const QString &userId) const
{
    QList<QWebSocket *> out;
    for (auto it = m_connections.cbegin(); it != m_connections.cend(); ++it) {
        if (it->userId == userId)
            out.append(it.key());
    }
    return out;
}

} // namespace devserver
