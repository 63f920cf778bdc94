/*
 * Keeps calls in memory in a hash keyed by channel id, each call holding its participants in join
 * order. The pointers returned by call and find point into the hash or the list, so they stay
 * valid only until that hash or list is next changed. remove takes out one participant and reports
 * through callEnded whether the list is now empty; the call itself stays in the hash until end is
 * called.
 */
#include "voice/voice_calls.h"

namespace devserver {

QJsonObject VoiceParticipant::toJson(const QString &channelId) const
{
    return QJsonObject{{QStringLiteral("user_id"), userId},       {QStringLiteral("channel_id"), channelId},
                       {QStringLiteral("username"), username},    {QStringLiteral("display_name"), displayName},
                       {QStringLiteral("muted"), muted},          {QStringLiteral("deafened"), deafened},
                       {QStringLiteral("sharing"), sharing}};
}

VoiceParticipant *VoiceCall::find(const QString &userId)
{
    for (auto &p : participants) {
        if (p.userId == userId)
            return &p;
    }
    return nullptr;
}

QJsonArray VoiceCall::participantsJson() const
{
    QJsonArray list;
    for (const auto &p : participants)
        list.append(p.toJson(channelId));
    return list;
}

VoiceCall *VoiceCalls::call(const QString &channelId)
{
    const auto it = m_calls.find(channelId);
    return it == m_calls.end() ? nullptr : &it.value();
}

// A linear scan over every participant of every call, returning the channel of the first match.
std::optional<QString> VoiceCalls::channelOf(const QString &userId) const
{
    for (const auto &call : m_calls) {
        for (const auto &p : call.participants) {
            if (p.userId == userId)
                return call.channelId;
        }
    }
    return std::nullopt;
}

VoiceCall &VoiceCalls::start(VoiceCall call)
{
    const QString id = call.channelId;
    // QHash::emplace replaces any call already stored under the same channel id.
    return m_calls.emplace(id, std::move(call)).value();
}

std::optional<VoiceParticipant> VoiceCalls::remove(const QString &channelId, const QString &userId, bool *callEnded)
{
    *callEnded = false;
    VoiceCall *c = call(channelId);
    if (!c)
        return std::nullopt;
    for (qsizetype i = 0; i < c->participants.size(); ++i) {
        if (c->participants[i].userId == userId) {
            VoiceParticipant p = c->participants.takeAt(i);
            *callEnded = c->participants.isEmpty();
            return p;
        }
    }
    return std::nullopt;
}

void VoiceCalls::end(const QString &channelId)
{
    m_calls.remove(channelId);
}

} // namespace devserver
