#pragma once

// The events of the realtime connection: one record per frame the server sends,
// with typed readers of each payload.

#include "domain/community.h"
#include "domain/message.h"
#include "domain/user.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

namespace velmora {

// In dispatch order; the wire string is what the server sends.
enum class RealtimeEventType {
    hello,
    messageCreated,
    messageDeleted,
    voicePresence,
    voiceState,
    userPresence,
    channelCreated,
    channelUpdated,
    channelDeleted,
    voiceRing,
    communityInvited,
    memberJoined,
    memberLeft,
    error,
    pong,
    resyncRequired,
    unknown,
};

namespace realtimeEventTypes {
// Exact, case-sensitive match against the wire strings; anything else is unknown.
RealtimeEventType parse(const std::optional<QString> &text);
// The wire string ("message.created", ...); empty for unknown.
QString wire(RealtimeEventType type);
} // namespace realtimeEventTypes

struct DeletedMessage {
    QString channelId;
    QString messageId;
};

struct VoiceStateChange {
    QString channelId;
    QString userId;
    bool muted = false;
    bool deafened = false;
};

struct UserPresence {
    QString userId;
    bool online = false;
};

struct VoiceRing {
    QString channelId;
    QString channelName;
    QString fromName;
};

// The complete occupant list of one voice channel.
struct VoicePresenceUpdate {
    QString channelId;
    QList<VoiceParticipant> participants;

    static VoicePresenceUpdate fromJson(const QJsonObject &json);
};

// One frame of the realtime connection. Immutable; the payload stays undecoded
// until an accessor reads it.
class RealtimeEvent {
public:
    RealtimeEvent(RealtimeEventType type, qint64 seq, std::optional<QString> communityId,
                  QJsonValue data = QJsonValue())
        : m_type(type), m_seq(seq), m_communityId(std::move(communityId)), m_data(std::move(data))
    {
    }

    // Throws TypeError when "type", "seq" or "community_id" has the wrong JSON type.
    static RealtimeEvent fromJson(const QJsonObject &json);

    [[nodiscard]] RealtimeEventType type() const { return m_type; }
    // 0: not numbered.
    [[nodiscard]] qint64 seq() const { return m_seq; }
    [[nodiscard]] const std::optional<QString> &communityId() const { return m_communityId; }
    [[nodiscard]] const QJsonValue &data() const { return m_data; }

    // "RealtimeEvent(message.created, seq: 4)"
    [[nodiscard]] QString toString() const;

    // Each gives a value only for its own type with an object as data; a key of
    // the wrong type throws TypeError.
    [[nodiscard]] std::optional<Message> message() const;
    [[nodiscard]] std::optional<DeletedMessage> deletedMessage() const;
    [[nodiscard]] std::optional<QString> deletedChannelId() const;
    [[nodiscard]] std::optional<VoicePresenceUpdate> voicePresence() const;
    [[nodiscard]] std::optional<VoiceStateChange> voiceState() const;
    [[nodiscard]] std::optional<UserPresence> userPresence() const;
    [[nodiscard]] std::optional<CommunityInvitation> communityInvitation() const;
    [[nodiscard]] std::optional<VoiceRing> voiceRing() const;

private:
    [[nodiscard]] std::optional<QJsonObject> payloadOf(RealtimeEventType type) const;

    RealtimeEventType m_type;
    qint64 m_seq;
    std::optional<QString> m_communityId;
    QJsonValue m_data;
};

} // namespace velmora
