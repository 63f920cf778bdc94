/*
 * Maps event types to and from their wire strings through one table, and decodes an event envelope
 * (type, seq and optional community id) while keeping its data as a raw JSON value. Each typed
 * accessor decodes that value afresh on every call, and only when the event has the matching type
 * and its data is an object. Otherwise the accessor returns nullopt, so any accessor may be called
 * on any event.
 */
#include "data/realtime/realtime_events.h"

#include "domain/json_reader.h"

#include <array>
#include <utility>

namespace velmora {

using namespace Qt::StringLiterals;

namespace {

// Table order is parse order: the first match wins.
constexpr std::array<std::pair<RealtimeEventType, QLatin1StringView>, 16> kWireStrings{{
    {RealtimeEventType::hello, "hello"_L1},
    {RealtimeEventType::messageCreated, "message.created"_L1},
    {RealtimeEventType::messageDeleted, "message.deleted"_L1},
    {RealtimeEventType::voicePresence, "presence.voice"_L1},
    {RealtimeEventType::voiceState, "presence.voice_state"_L1},
    {RealtimeEventType::userPresence, "presence.online"_L1},
    {RealtimeEventType::channelCreated, "channel.created"_L1},
    {RealtimeEventType::channelUpdated, "channel.updated"_L1},
    {RealtimeEventType::channelDeleted, "channel.deleted"_L1},
    {RealtimeEventType::voiceRing, "voice.ring"_L1},
    {RealtimeEventType::communityInvited, "community.invited"_L1},
    {RealtimeEventType::memberJoined, "member.joined"_L1},
    {RealtimeEventType::memberLeft, "member.left"_L1},
    {RealtimeEventType::error, "error"_L1},
    {RealtimeEventType::pong, "pong"_L1},
    {RealtimeEventType::resyncRequired, "resync"_L1},
}};

} // namespace

// Matching is exact and case-sensitive; a missing type or an unlisted string gives unknown, so
// frames of new event types still decode.
RealtimeEventType realtimeEventTypes::parse(const std::optional<QString> &text)
{
    if (!text)
        return RealtimeEventType::unknown;
    for (const auto &[type, wire] : kWireStrings) {
        if (*text == wire)
            return type;
    }
    return RealtimeEventType::unknown;
}

// unknown has no entry in the table, so its wire form is an empty string.
QString realtimeEventTypes::wire(RealtimeEventType type)
{
    for (const auto &[candidate, wire] : kWireStrings) {
        if (candidate == type)
            return wire;
    }
    return {};
}

VoicePresenceUpdate VoicePresenceUpdate::fromJson(const QJsonObject &json)
{
    const JsonReader r(json, "VoicePresenceUpdate");
    VoicePresenceUpdate update;
    update.channelId = r.string("channel_id"_L1);
    // Validated only: the update always carries the complete occupant list.
    r.validateString("user_id"_L1);
    r.validateString("action"_L1);
    update.participants = r.records<VoiceParticipant>("participants"_L1);
    return update;
}

RealtimeEvent RealtimeEvent::fromJson(const QJsonObject &json)
{
    const JsonReader r(json, "RealtimeEvent");
    // The type may be absent from the frame. seq is read alongside it, and a seq of 0 counts as
    // unnumbered in the client's gap check.
    const RealtimeEventType type = realtimeEventTypes::parse(r.optionalString("type"_L1));
    const qint64 seq = r.integer("seq"_L1);
    std::optional<QString> communityId = r.optionalString("community_id"_L1);
    // Absent data stays an undefined value, which no accessor accepts as a payload.
    return RealtimeEvent(type, seq, std::move(communityId), json.value("data"_L1));
}

QString RealtimeEvent::toString() const
{
    // For example "RealtimeEvent(message.created, seq: 12)"; an unknown type prints an empty name.
    return u"RealtimeEvent(%1, seq: %2)"_s.arg(realtimeEventTypes::wire(m_type)).arg(m_seq);
}

std::optional<QJsonObject> RealtimeEvent::payloadOf(RealtimeEventType type) const
{
    // The single gate that every accessor below goes through.
    if (m_type != type || !m_data.isObject())
        return std::nullopt;
    return m_data.toObject();
}

std::optional<Message> RealtimeEvent::message() const
{
    const auto json = payloadOf(RealtimeEventType::messageCreated);
    if (!json)
        return std::nullopt;
    // Decoding of the message itself is left to Message::fromJson; this accessor only selects the
    // payload.
    return Message::fromJson(*json);
}

std::optional<DeletedMessage> RealtimeEvent::deletedMessage() const
{
    const auto json = payloadOf(RealtimeEventType::messageDeleted);
    if (!json)
        return std::nullopt;
    const JsonReader r(*json, "DeletedMessage");
    // Both ids are read with string, unlike the optional channel id of a deleted channel.
    return DeletedMessage{r.string("channel_id"_L1), r.string("message_id"_L1)};
}

std::optional<QString> RealtimeEvent::deletedChannelId() const
{
    const auto json = payloadOf(RealtimeEventType::channelDeleted);
    if (!json)
        return std::nullopt;
    const JsonReader r(*json, "ChannelDeleted");
    // A delete payload without channel_id also yields nullopt, the same result as an event of
    // another type.
    return r.optionalString("channel_id"_L1);
}

std::optional<VoicePresenceUpdate> RealtimeEvent::voicePresence() const
{
    const auto json = payloadOf(RealtimeEventType::voicePresence);
    if (!json)
        return std::nullopt;
    // VoicePresenceUpdate::fromJson above reads the channel and the full participant list.
    return VoicePresenceUpdate::fromJson(*json);
}

std::optional<VoiceStateChange> RealtimeEvent::voiceState() const
{
    const auto json = payloadOf(RealtimeEventType::voiceState);
    if (!json)
        return std::nullopt;
    const JsonReader r(*json, "VoiceStateChange");
    return VoiceStateChange{r.string("channel_id"_L1), r.string("user_id"_L1), r.boolean("muted"_L1),
                            r.boolean("deafened"_L1)};
}

std::optional<UserPresence> RealtimeEvent::userPresence() const
{
    const auto json = payloadOf(RealtimeEventType::userPresence);
    if (!json)
        return std::nullopt;
    const JsonReader r(*json, "UserPresence");
    // Each event carries one user and one online flag.
    return UserPresence{r.string("user_id"_L1), r.boolean("online"_L1)};
}

std::optional<CommunityInvitation> RealtimeEvent::communityInvitation() const
{
    const auto json = payloadOf(RealtimeEventType::communityInvited);
    if (!json)
        return std::nullopt;
    return CommunityInvitation::fromJson(*json);
}

std::optional<VoiceRing> RealtimeEvent::voiceRing() const
{
    const auto json = payloadOf(RealtimeEventType::voiceRing);
    if (!json)
        return std::nullopt;
    const JsonReader r(*json, "VoiceRing");
    // Only the channel id is read without a fallback; the two names are given "voice" and
    // "Someone" as fallback texts.
    return VoiceRing{r.string("channel_id"_L1), r.string("channel_name"_L1, u"voice"_s),
                     r.string("from_display_name"_L1, u"Someone"_s)};
}

} // namespace velmora
