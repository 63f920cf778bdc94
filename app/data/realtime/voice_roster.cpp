#include "data/realtime/voice_roster.h"

#include "data/api/api_client.h"

namespace velmora {

VoiceRoster::VoiceRoster(FetchParticipants fetch) : StateNotifier(VoiceRosterState{}), m_fetch(std::move(fetch)) {}

VoiceRoster::VoiceRoster(ApiClient &api)
    : VoiceRoster([api = &api](QString channelId) { return api->listVoiceParticipants(std::move(channelId)); })
{
}

VoiceRoster::~VoiceRoster() = default;

QCoro::Task<> VoiceRoster::load(QStringList channelIds)
{
    const auto self = guardOf(this, m_life);
    for (const QString &id : channelIds) {
        if (m_loaded.contains(id))
            continue; // fetched already or under way
        m_loaded.insert(id);
        QList<VoiceParticipant> participants;
        bool fetched = false;
        try {
            participants = co_await m_fetch(id);
            fetched = true;
        } catch (...) {
            // Left without an entry; a later load tries again.
        }
        if (!self || !mounted())
            co_return;
        if (!fetched) {
            m_loaded.remove(id);
            continue;
        }
        VoiceRosterState next = state();
        next.channels.insert(id, participants);
        setState(std::move(next));
    }
}

void VoiceRoster::forget(const QStringList &channelIds)
{
    if (channelIds.isEmpty())
        return;
    VoiceRosterState next = state();
    for (const QString &id : channelIds) {
        m_loaded.remove(id);
        next.channels.remove(id);
    }
    setState(std::move(next));
}

void VoiceRoster::handle(const RealtimeEvent &event)
{
    switch (event.type()) {
    case RealtimeEventType::voicePresence:
        if (const auto update = event.voicePresence(); update && !update->channelId.isEmpty())
            _applyPresence(*update);
        break;
    case RealtimeEventType::voiceState:
        if (const auto change = event.voiceState(); change && state().channels.contains(change->channelId))
            _applyVoiceState(*change);
        break;
    case RealtimeEventType::channelDeleted:
        if (const auto channelId = event.deletedChannelId()) {
            m_loaded.remove(*channelId);
            VoiceRosterState next = state();
            next.channels.remove(*channelId);
            setState(std::move(next));
        }
        break;
    case RealtimeEventType::resyncRequired:
        m_loaded.clear();
        setState(VoiceRosterState{});
        break;
    default:
        break;
    }
}

void VoiceRoster::_applyPresence(const VoicePresenceUpdate &update)
{
    VoiceRosterState next = state();
    next.channels.insert(update.channelId, update.participants);
    if (!update.participants.isEmpty()) {
        // A user is in at most one voice channel: the update moves them out of any other.
        QSet<QString> present;
        for (const VoiceParticipant &p : update.participants)
            present.insert(p.userId());
        for (auto it = next.channels.begin(); it != next.channels.end(); ++it) {
            if (it.key() == update.channelId)
                continue;
            it.value().removeIf([&present](const VoiceParticipant &p) { return present.contains(p.userId()); });
        }
    }
    setState(std::move(next));
}

void VoiceRoster::_applyVoiceState(const VoiceStateChange &change)
{
    VoiceRosterState next = state();
    QList<VoiceParticipant> &occupants = next.channels[change.channelId];
    for (VoiceParticipant &p : occupants) {
        if (p.userId() == change.userId)
            p = p.withMuted(change.muted).withDeafened(change.deafened);
    }
    setState(std::move(next));
}

} // namespace velmora
