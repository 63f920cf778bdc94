/*
 * Parses server JSON into the shared-data value types of communities, members, channels and
 * invites, and derives their display states. Each fromJson reads fields through a JsonReader
 * labelled with the type's name and stores them in one immutable Data block. Fields passed to
 * validateString or validateNumber are checked by the reader but not kept. The roles and
 * channelKinds helpers map wire text to enums and back, with missing or unknown text falling back
 * to member or text.
 */
#include "domain/community.h"

#include "domain/initials.h"
#include "domain/json_reader.h"

namespace velmora {

using namespace Qt::StringLiterals;

namespace roles {

Role parse(const std::optional<QString> &text)
{
    // A missing role and any unrecognised text, including different letter case, both become
    // member.
    if (!text)
        return Role::member;
    if (*text == "owner"_L1)
        return Role::owner;
    if (*text == "admin"_L1)
        return Role::admin;
    if (*text == "moderator"_L1)
        return Role::moderator;
    return Role::member;
}

QString wire(Role role)
{
    switch (role) {
    case Role::owner:
        return u"owner"_s;
    case Role::admin:
        return u"admin"_s;
    case Role::moderator:
        return u"moderator"_s;
    case Role::member:
        // Member breaks out so the single return below serves it.
        break;
    }
    return u"member"_s;
}

QString label(Role role)
{
    switch (role) {
    case Role::owner:
        return u"Owner"_s;
    case Role::admin:
        return u"Admin"_s;
    case Role::moderator:
        return u"Moderator"_s;
    case Role::member:
        break;
    }
    return u"Member"_s;
}

int rank(Role role)
{
    // Follows the enum's declaration order: member (0) gives 1, owner (3) gives 4, so reordering
    // Role changes every rank.
    return static_cast<int>(role) + 1;
}

} // namespace roles

namespace channelKinds {

ChannelKind parse(const std::optional<QString> &text)
{
    // Exact, case-sensitive match: "Voice" or a missing kind gives text.
    return text && *text == "voice"_L1 ? ChannelKind::voice : ChannelKind::text;
}

QString wire(ChannelKind kind)
{
    return kind == ChannelKind::voice ? u"voice"_s : u"text"_s;
}

} // namespace channelKinds

Member Member::fromJson(const QJsonObject &json)
{
    const JsonReader r(json, "Member");
    auto data = std::make_shared<Data>();
    data->userId = r.string("user_id"_L1);
    data->username = r.string("username"_L1);
    data->displayName = r.string("display_name"_L1);
    data->role = roles::parse(r.optionalString("role"_L1));
    data->online = r.boolean("online"_L1);
    // Any value at all (even false) means the account was disabled at some point.
    data->disabled = r.isPresent("disabled_at"_L1);
    return Member(std::move(data));
}

QString Member::initials() const
{
    return initialsOf(d->displayName);
}

Community Community::fromJson(const QJsonObject &json)
{
    const JsonReader r(json, "Community");
    auto data = std::make_shared<Data>();
    data->id = r.string("id"_L1);
    data->name = r.string("name"_L1);
    // Checked by the reader but not stored in Data.
    r.validateString("description"_L1);
    r.validateString("owner_id"_L1);
    return Community(std::move(data));
}

ChannelParticipant ChannelParticipant::fromJson(const QJsonObject &json)
{
    const JsonReader r(json, "ChannelParticipant");
    auto data = std::make_shared<Data>();
    data->userId = r.string("user_id"_L1);
    data->displayName = r.string("display_name"_L1);
    r.validateString("username"_L1);
    return ChannelParticipant(std::move(data));
}

Channel Channel::fromJson(const QJsonObject &json)
{
    const JsonReader r(json, "Channel");
    auto data = std::make_shared<Data>();
    data->id = r.string("id"_L1);
    data->communityId = r.string("community_id"_L1);
    data->name = r.string("name"_L1);
    data->kind = channelKinds::parse(r.optionalString("kind"_L1));
    data->topic = r.string("topic"_L1);
    data->participants = r.records<ChannelParticipant>("participants"_L1);
    r.validateNumber("position"_L1);
    return Channel(std::move(data));
}

bool Channel::isDirect() const
{
    // Either an empty community id or the all-zero UUID text marks a direct conversation; the
    // comparison is exact text.
    return d->communityId.isEmpty() || d->communityId == "00000000-0000-0000-0000-000000000000"_L1;
}

QString Channel::titleFor(const std::optional<QString> &currentUserId) const
{
    // Community channels, or an unknown current user, always show the stored name.
    if (!isDirect() || !currentUserId)
        return d->name;
    // Returns the first participant whose id differs from the current user; an empty list or one
    // holding only the current user falls back to the name.
    for (const ChannelParticipant &p : d->participants) {
        if (p.userId() != *currentUserId)
            return p.displayName();
    }
    return d->name;
}

Invite Invite::fromJson(const QJsonObject &json)
{
    const JsonReader r(json, "Invite");
    auto data = std::make_shared<Data>();
    data->id = r.string("id"_L1);
    data->createdAt = r.timestampLocal("created_at"_L1);
    data->expiresAt = r.timestampLocal("expires_at"_L1);
    data->code = r.optionalString("code"_L1);
    data->consumedAt = r.optionalTimestampLocal("consumed_at"_L1);
    data->maxUses = r.optionalInteger("max_uses"_L1);
    data->usesRemaining = r.optionalInteger("uses_remaining"_L1);
    r.validateString("community_id"_L1);
    return Invite(std::move(data));
}

bool Invite::isExpired() const
{
    // Reads the local clock on each call, so the answer can change between calls on the same
    // invite.
    return QDateTime::currentDateTime() > d->expiresAt;
}

bool Invite::isUsable() const
{
    // An absent usesRemaining counts as one use left, while an explicit 0 makes an unconsumed,
    // unexpired invite unusable.
    return !d->consumedAt && d->usesRemaining.value_or(1) > 0 && !isExpired();
}

qint64 Invite::remaining() const
{
    // A given count wins; otherwise it is read as single use: 1 until consumed, then 0.
    if (d->usesRemaining)
        return *d->usesRemaining;
    return d->consumedAt ? 0 : 1;
}

bool Invite::isMultiUse() const
{
    // An absent maxUses counts as 1, so only an explicit value above 1 qualifies: 5 is multi-use,
    // while 1 or none is not.
    return d->maxUses.value_or(1) > 1;
}

CommunityInvitation CommunityInvitation::fromJson(const QJsonObject &json)
{
    const JsonReader r(json, "CommunityInvitation");
    auto data = std::make_shared<Data>();
    // Prefers invitation_id when present, otherwise reads id.
    data->id = r.isPresent("invitation_id"_L1) ? r.string("invitation_id"_L1) : r.string("id"_L1);
    data->communityName = r.string("community_name"_L1);
    // A missing sender name falls back to "Someone".
    data->fromDisplayName = r.string("from_display_name"_L1, u"Someone"_s);
    r.validateString("community_id"_L1);
    return CommunityInvitation(std::move(data));
}

} // namespace velmora
