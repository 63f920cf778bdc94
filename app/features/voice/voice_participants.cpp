/*
 * Keeps one voice channel's participant list consistent between a loaded list and realtime events.
 * beginLoad tags a load with a generation, the presence version and the channel, and finishLoad
 * applies the answer only if none of them changed meanwhile, so a newer load or a presence list
 * that arrived during the request wins. Per-user voice state events are stored as pending marks
 * and laid over whichever list is current, until the next presence list replaces both. Free
 * helpers turn counts, flags and refusal statuses into display text.
 */
#include "features/voice/voice_participants.h"

#include <utility>

namespace velmora {

using namespace Qt::StringLiterals;

void VoiceChannelPeople::setChannel(const QString &channelId)
{
    m_channelId = channelId;
    m_participants.clear();
    m_pendingStates.clear();
    m_knownIds.clear();
    ++m_loadGeneration; // an answer for the previous channel is dropped
}

VoiceChannelPeople::Load VoiceChannelPeople::beginLoad()
{
    // Pre-incrementing gives each load a new generation, so starting a newer load makes an older
    // load's finishLoad fail.
    return Load{++m_loadGeneration, m_presenceVersion, m_channelId};
}

bool VoiceChannelPeople::finishLoad(const Load &load, const QList<VoiceParticipant> &answer)
{
    // A presence list that arrived meanwhile is newer than this answer.
    if (load.generation != m_loadGeneration || load.channelId != m_channelId
        || load.presenceVersion != m_presenceVersion)
        return false;
    // Pending marks from state events that came during the load are laid over the answer, since
    // the answer may predate them.
    m_participants = withPendingStates(answer);
    return true;
}

bool VoiceChannelPeople::handle(const RealtimeEvent &event, bool inCallHere, const QString &selfId,
                                Arrivals *arrivals)
{
    // With no channel every event is ignored.
    if (m_channelId.isEmpty())
        return false;
    if (event.type() == RealtimeEventType::voiceState) {
        const std::optional<VoiceStateChange> change = event.voiceState();
        if (!change || change->channelId != m_channelId)
            return false;
        // A newer mark for the same user replaces the older one; it stays pending even if the user
        // is not listed yet.
        m_pendingStates.insert(change->userId, Marks{change->deafened, change->muted});
        m_participants = withPendingStates(m_participants);
        return true;
    }
    if (event.type() != RealtimeEventType::voicePresence)
        return false;
    const std::optional<VoicePresenceUpdate> presence = event.voicePresence();
    if (!presence || presence->channelId != m_channelId)
        return false;
    // The version bump makes any load in flight stale, and pending marks are dropped because the
    // presence list replaces the whole list.
    ++m_presenceVersion;
    m_pendingStates.clear();

    QSet<QString> now;
    for (const VoiceParticipant &p : presence->participants)
        now.insert(p.userId());
    const QSet<QString> before = std::exchange(m_knownIds, now);
    // Joining a room that is already full of people is no arrival of theirs.
    if (arrivals && inCallHere && !before.isEmpty()) {
        for (const QString &id : now)
            if (!before.contains(id) && id != selfId)
                arrivals->joined = true;
        for (const QString &id : before)
            if (!now.contains(id) && id != selfId)
                arrivals->left = true;
    }
    m_participants = presence->participants;
    return true;
}

QList<VoiceParticipant> VoiceChannelPeople::withPendingStates(QList<VoiceParticipant> list) const
{
    // With no marks the list is returned as given.
    if (m_pendingStates.isEmpty())
        return list;
    for (VoiceParticipant &p : list)
        if (auto marks = m_pendingStates.constFind(p.userId()); marks != m_pendingStates.constEnd())
            p = p.withMuted(marks->muted).withDeafened(marks->deafened);
    return list;
}

QString headCountText(qsizetype count)
{
    // 1 gives "1 person"; 0 gives "0 people" and 3 gives "3 people".
    return count == 1 ? u"1 person"_s : QString::number(count) + u" people"_s;
}

QString participantDescription(bool speaking, bool muted, bool deafened)
{
    QStringList parts;
    if (speaking)
        parts.append(u"Speaking"_s);
    if (muted)
        parts.append(u"Muted"_s);
    if (deafened)
        parts.append(u"Deafened"_s);
    return parts.join(u", "_s);
}

QString muteRefusalText(int status, const QString &name, const QString &serverMessage)
{
    // Statuses 403 and 409 get their own wording; any other status shows the server's message as
    // it came.
    switch (status) {
    case 403:
        return u"You cannot mute someone at or above your own role."_s;
    case 409:
        return u"%1 is not speaking right now."_s.arg(name);
    default:
        return serverMessage;
    }
}

QString kickRefusalText(int status, const QString &name, const QString &serverMessage)
{
    // Same scheme for removal, with 404 for someone outside the community.
    switch (status) {
    case 404:
        return u"%1 is not a member of this community."_s.arg(name);
    case 403:
        return u"You cannot remove someone at or above your own role."_s;
    case 409:
        return u"%1 is not in the call any more."_s.arg(name);
    default:
        return serverMessage;
    }
}

QString policyNoticeText(qint64 maxWidth, qint64 maxHeight, qint64 maxFps, qint64 maxViewers)
{
    return u"Screen sharing is capped at %1×%2 at %3 fps for up to %4 viewers, to fit this server’s upload bandwidth."_s
        .arg(maxWidth)
        .arg(maxHeight)
        .arg(maxFps)
        .arg(maxViewers);
}

} // namespace velmora
