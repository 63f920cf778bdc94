#pragma once

// Who the voice panel shows in its channel: the server's participant list,
// overtaken by the live presence and voice-state events, and who arrived or
// left since the last presence list (for the call's sounds).

#include "data/realtime/realtime_events.h"
#include "domain/user.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

namespace velmora {

class VoiceChannelPeople {
public:
    // What one load of the participant list was started for.
    struct Load {
        quint64 generation = 0;
        quint64 presenceVersion = 0;
        QString channelId;
    };
    // What a presence list changed among the people of an ongoing call.
    struct Arrivals {
        bool joined = false; // someone other than the user arrived
        bool left = false;   // someone other than the user left
    };

    [[nodiscard]] const QString &channelId() const { return m_channelId; }
    [[nodiscard]] const QList<VoiceParticipant> &participants() const { return m_participants; }

    // Another channel: nobody shown, marks forgotten; a load still running is dropped.
    void setChannel(const QString &channelId);

    // Starts a load of the list; finishLoad applies its answer unless a newer
    // load, a presence list or a channel change came first. True when applied.
    Load beginLoad();
    bool finishLoad(const Load &load, const QList<VoiceParticipant> &answer);

    // Applies a realtime event of this channel. `inCallHere`: the user is
    // connected to this channel's call (arrivals count only then), `selfId`
    // the user's own id (their own coming and going is never announced).
    // True when the people shown changed; `arrivals` tells who came and went.
    bool handle(const RealtimeEvent &event, bool inCallHere, const QString &selfId, Arrivals *arrivals = nullptr);

    // After leaving: the next presence list starts a new round of arrivals.
    void forgetKnown() { m_knownIds.clear(); }

private:
    [[nodiscard]] QList<VoiceParticipant> withPendingStates(QList<VoiceParticipant> list) const;

    struct Marks {
        bool deafened = false;
        bool muted = false;
    };

    QString m_channelId;
    QList<VoiceParticipant> m_participants;
    quint64 m_loadGeneration = 0;
    quint64 m_presenceVersion = 0;
    QSet<QString> m_knownIds;
    // Mute and deafen states received by event and not yet in a full list.
    QHash<QString, Marks> m_pendingStates;
};

// "1 person", otherwise "N people" (also for nobody).
QString headCountText(qsizetype count);

// The accessible description of a card: "Speaking", "Muted", "Deafened" as they apply.
QString participantDescription(bool speaking, bool muted, bool deafened);

// What the participant menu says when the server refuses; `name` is the
// participant's display name, `serverMessage` the refusal's own text.
QString muteRefusalText(int status, const QString &name, const QString &serverMessage);
QString kickRefusalText(int status, const QString &name, const QString &serverMessage);

// The policy notice over a call whose screen sharing the server limits.
QString policyNoticeText(qint64 maxWidth, qint64 maxHeight, qint64 maxFps, qint64 maxViewers);

} // namespace velmora
