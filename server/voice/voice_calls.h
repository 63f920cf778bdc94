#pragma once

// Who is in which voice channel's call, held in memory: calls end with the
// process, as the media server's rooms do.

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace devserver {

struct VoiceParticipant {
    QString userId;
    QString username;
    QString displayName;
    QString token; // this participant's media server token
    bool muted = false;
    bool deafened = false;
    bool sharing = false;

    QJsonObject toJson(const QString &channelId) const;
};

struct VoiceCall {
    QString channelId;
    QString communityId;
    QString room;       // the media server's room id
    QString roomSecret; // lets this server manage the room
    QString e2eeKey;    // shared by everyone in the call, fresh for every call
    QList<VoiceParticipant> participants;

    VoiceParticipant *find(const QString &userId);
    QJsonArray participantsJson() const;
};

class VoiceCalls {
public:
    VoiceCall *call(const QString &channelId);
    // The channel whose call the user is in, if any.
    std::optional<QString> channelOf(const QString &userId) const;
    VoiceCall &start(VoiceCall call);
    // Removes the participant; returns it, and whether the call is now empty (and gone).
    std::optional<VoiceParticipant> remove(const QString &channelId, const QString &userId, bool *callEnded);
    void end(const QString &channelId);

private:
    QHash<QString, VoiceCall> m_calls;
};

} // namespace devserver
