#pragma once

// Who is connected to the realtime WebSocket and what they receive. Route
// handlers publish here after their change is committed; the hub numbers
// community events, fans them out to the subscribed sockets and tracks
// presence from the sockets themselves.

#include "store/database.h"

#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QSet>
#include <QString>
#include <QStringList>

class QWebSocket;

namespace devserver {

// Event types as they travel.
namespace events {
inline const QString kHello = QStringLiteral("hello");
inline const QString kMessageCreated = QStringLiteral("message.created");
inline const QString kMessageDeleted = QStringLiteral("message.deleted");
inline const QString kVoicePresence = QStringLiteral("presence.voice");
inline const QString kVoiceState = QStringLiteral("presence.voice_state");
inline const QString kUserPresence = QStringLiteral("presence.online");
inline const QString kChannelCreated = QStringLiteral("channel.created");
inline const QString kChannelUpdated = QStringLiteral("channel.updated");
inline const QString kChannelDeleted = QStringLiteral("channel.deleted");
inline const QString kVoiceRing = QStringLiteral("voice.ring");
inline const QString kCommunityInvited = QStringLiteral("community.invited");
inline const QString kMemberJoined = QStringLiteral("member.joined");
inline const QString kMemberLeft = QStringLiteral("member.left");
inline const QString kError = QStringLiteral("error");
inline const QString kPong = QStringLiteral("pong");
} // namespace events

class EventHub {
public:
    explicit EventHub(Database &db);
    ~EventHub();
    EventHub(const EventHub &) = delete;
    EventHub &operator=(const EventHub &) = delete;

    // --- publishing (route handlers) ---

    // A numbered event to every socket subscribed to the community.
    void toCommunity(const QString &communityId, const QString &type, const QJsonValue &data);
    // An unnumbered event to every socket of these users (direct conversations,
    // rings, invitations): it concerns them whatever they subscribed to.
    void toUsers(const QStringList &userIds, const QString &type, const QJsonValue &data);
    // To the community of a channel, or to both people of a direct conversation.
    void toChannel(const QString &channelId, const QString &type, const QJsonValue &data);

    // The user left or was removed: they hear no more of the community.
    void forgetMembership(const QString &communityId, const QString &userId);
    // The community is gone: nobody hears of it any more.
    void forgetCommunity(const QString &communityId);

    [[nodiscard]] bool isOnline(const QString &userId) const { return m_socketsByUser.contains(userId); }

    // --- connections (the gateway) ---

    // Greets the socket; the user's first socket makes them online.
    void attach(QWebSocket *socket, const QString &userId, const QString &sessionId);
    // The user's last socket makes them offline.
    void detach(QWebSocket *socket);
    // Answers one frame the client sent.
    void receive(QWebSocket *socket, const QString &text);
    [[nodiscard]] int connectionCount() const { return int(m_connections.size()); }
    // A session ended: its sockets must not keep receiving the user's events.
    void closeSession(const QString &sessionId);

    // --- test faults (only reachable with --test-faults) ---

    // The next event of the community skips this many sequence numbers.
    void skipSequence(const QString &communityId, int count);
    // Drops the user's sockets (every socket when userId is empty) without a close frame.
    void dropSockets(const QString &userId);
    // Sends raw frames to the user's sockets, as a faulty server would.
    void sendRawText(const QString &userId, const QString &text);
    void sendRawBinary(const QString &userId, const QByteArray &bytes);

private:
    struct Connection {
        QString userId;
        QString sessionId;
        QSet<QString> subscriptions;
    };

    void send(QWebSocket *socket, const QJsonObject &event);
    void sendError(QWebSocket *socket, const QString &code, const QString &message);
    void announcePresence(const QString &userId, bool online);
    bool isMember(const QString &communityId, const QString &userId);
    QList<QWebSocket *> socketsOf(const QString &userId) const;

    Database &m_db;
    QHash<QWebSocket *, Connection> m_connections;
    QHash<QString, int> m_socketsByUser; // open sockets per user
    QHash<QString, qint64> m_sequence;   // last number per community
};

} // namespace devserver
