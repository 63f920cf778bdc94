/*
 * Decodes the signed-in account and voice-channel participants from JSON into immutable shared
 * records, and derives changed participants. Each fromJson fills a fresh Data through a JsonReader
 * tagged with the record's name and wraps it. The with* methods copy the shared Data, change one
 * flag and wrap the copy, so every existing copy keeps its old state.
 */
#include "domain/user.h"

#include "domain/initials.h"
#include "domain/json_reader.h"

namespace velmora {

using namespace Qt::StringLiterals;

User User::fromJson(const QJsonObject &json)
{
    const JsonReader r(json, "User");
    auto data = std::make_shared<Data>();
    data->id = r.string("id"_L1);
    data->username = r.string("username"_L1);
    data->displayName = r.string("display_name"_L1);
    data->isAdmin = r.boolean("is_admin"_L1);
    // Kept as sent, unlike a message's time, which is stored in UTC.
    data->createdAt = r.timestampAsSent("created_at"_L1);
    return User(std::move(data));
}

VoiceParticipant::VoiceParticipant(QString userId, QString channelId, QString username, QString displayName,
                                   bool muted, bool deafened, bool sharing)
    : d(std::make_shared<const Data>(Data{std::move(userId), std::move(channelId), std::move(username),
                                          std::move(displayName), muted, deafened, sharing}))
{
}

VoiceParticipant VoiceParticipant::fromJson(const QJsonObject &json)
{
    const JsonReader r(json, "VoiceParticipant");
    auto data = std::make_shared<Data>();
    data->userId = r.string("user_id"_L1);
    data->channelId = r.string("channel_id"_L1);
    data->username = r.string("username"_L1);
    data->displayName = r.string("display_name"_L1);
    data->muted = r.boolean("muted"_L1);
    data->deafened = r.boolean("deafened"_L1);
    data->sharing = r.boolean("sharing"_L1);
    return VoiceParticipant(std::move(data));
}

QString VoiceParticipant::initials() const
{
    // Built from the display name, not the username.
    return initialsOf(d->displayName);
}

VoiceParticipant VoiceParticipant::withMuted(bool muted) const
{
    // Copy on write: the participant this is called on, and anything sharing its Data, is left
    // unchanged.
    auto data = std::make_shared<Data>(*d);
    data->muted = muted;
    return VoiceParticipant(std::move(data));
}

VoiceParticipant VoiceParticipant::withDeafened(bool deafened) const
{
    auto data = std::make_shared<Data>(*d);
    data->deafened = deafened;
    return VoiceParticipant(std::move(data));
}

VoiceParticipant VoiceParticipant::withSharing(bool sharing) const
{
    auto data = std::make_shared<Data>(*d);
    data->sharing = sharing;
    return VoiceParticipant(std::move(data));
}

} // namespace velmora
