#pragma once

#include <QDateTime>
#include <QHashFunctions>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace velmora {

// A member's role in one community, in the order the interface colours them.
enum class Role { member, moderator, admin, owner };

namespace roles {
Role parse(const std::optional<QString> &text); // anything unknown is a member
QString wire(Role role);                        // "member", "moderator", ...
QString label(Role role);                       // "Member", "Moderator", ...
int rank(Role role);                            // 1 (member) to 4 (owner); members sort high rank first
} // namespace roles

// The two kinds of channel.
enum class ChannelKind { text, voice };

namespace channelKinds {
ChannelKind parse(const std::optional<QString> &text); // anything but "voice" is text
QString wire(ChannelKind kind);
} // namespace channelKinds

// A user's membership of one community. Equal by userId.
class Member {
    struct Data {
        QString userId;
        QString username;
        QString displayName;
        Role role = Role::member;
        bool online = false;
        bool disabled = false;
    };

public:
    Member() : Member(fromJson({})) {}
    static Member fromJson(const QJsonObject &json);

    [[nodiscard]] const QString &userId() const { return d->userId; }
    [[nodiscard]] const QString &username() const { return d->username; }
    [[nodiscard]] const QString &displayName() const { return d->displayName; }
    [[nodiscard]] Role role() const { return d->role; }
    [[nodiscard]] bool online() const { return d->online; }
    [[nodiscard]] bool disabled() const { return d->disabled; }
    [[nodiscard]] QString initials() const;

    friend bool operator==(const Member &a, const Member &b) { return a.d->userId == b.d->userId; }

private:
    explicit Member(std::shared_ptr<const Data> data) : d(std::move(data)) {}
    std::shared_ptr<const Data> d;
};

// Equal by id.
class Community {
    struct Data {
        QString id;
        QString name;
    };

public:
    Community() : Community(fromJson({})) {}
    static Community fromJson(const QJsonObject &json);

    [[nodiscard]] const QString &id() const { return d->id; }
    [[nodiscard]] const QString &name() const { return d->name; }

    friend bool operator==(const Community &a, const Community &b) { return a.d->id == b.d->id; }

private:
    explicit Community(std::shared_ptr<const Data> data) : d(std::move(data)) {}
    std::shared_ptr<const Data> d;
};

// A member of a direct-message channel. No identifier: equal only to itself.
class ChannelParticipant {
    struct Data {
        QString userId;
        QString displayName;
    };

public:
    ChannelParticipant() : ChannelParticipant(fromJson({})) {}
    static ChannelParticipant fromJson(const QJsonObject &json);

    [[nodiscard]] const QString &userId() const { return d->userId; }
    [[nodiscard]] const QString &displayName() const { return d->displayName; }

    friend bool operator==(const ChannelParticipant &a, const ChannelParticipant &b) { return a.d == b.d; }

private:
    explicit ChannelParticipant(std::shared_ptr<const Data> data) : d(std::move(data)) {}
    std::shared_ptr<const Data> d;
};

// A text or voice channel of a community, or a direct-message conversation. Equal by id.
class Channel {
    struct Data {
        QString id;
        QString communityId;
        QString name;
        ChannelKind kind = ChannelKind::text;
        QString topic;
        QList<ChannelParticipant> participants;
    };

public:
    Channel() : Channel(fromJson({})) {}
    static Channel fromJson(const QJsonObject &json);

    [[nodiscard]] const QString &id() const { return d->id; }
    [[nodiscard]] const QString &communityId() const { return d->communityId; }
    [[nodiscard]] const QString &name() const { return d->name; }
    [[nodiscard]] ChannelKind kind() const { return d->kind; }
    [[nodiscard]] const QString &topic() const { return d->topic; }
    [[nodiscard]] const QList<ChannelParticipant> &participants() const { return d->participants; }

    // A direct-message conversation: no community, or the nil UUID as community.
    [[nodiscard]] bool isDirect() const;
    // The other participant's name in a direct conversation, otherwise the channel's name.
    [[nodiscard]] QString titleFor(const std::optional<QString> &currentUserId) const;

    friend bool operator==(const Channel &a, const Channel &b) { return a.d->id == b.d->id; }

private:
    explicit Channel(std::shared_ptr<const Data> data) : d(std::move(data)) {}
    std::shared_ptr<const Data> d;
};

// An invite code of a community. Equal by id. The derived states are read
// against the current local time.
class Invite {
    struct Data {
        QString id;
        QDateTime createdAt; // local
        QDateTime expiresAt; // local
        std::optional<QString> code;
        std::optional<QDateTime> consumedAt; // local
        std::optional<qint64> maxUses;
        std::optional<qint64> usesRemaining;
    };

public:
    Invite() : Invite(fromJson({})) {}
    static Invite fromJson(const QJsonObject &json);

    [[nodiscard]] const QString &id() const { return d->id; }
    [[nodiscard]] const QDateTime &createdAt() const { return d->createdAt; }
    [[nodiscard]] const QDateTime &expiresAt() const { return d->expiresAt; }
    [[nodiscard]] const std::optional<QString> &code() const { return d->code; }
    [[nodiscard]] const std::optional<QDateTime> &consumedAt() const { return d->consumedAt; }
    [[nodiscard]] std::optional<qint64> maxUses() const { return d->maxUses; }
    [[nodiscard]] std::optional<qint64> usesRemaining() const { return d->usesRemaining; }

    [[nodiscard]] bool isExpired() const;
    [[nodiscard]] bool isUsable() const;
    [[nodiscard]] qint64 remaining() const;
    [[nodiscard]] bool isMultiUse() const;

    friend bool operator==(const Invite &a, const Invite &b) { return a.d->id == b.d->id; }

private:
    explicit Invite(std::shared_ptr<const Data> data) : d(std::move(data)) {}
    std::shared_ptr<const Data> d;
};

// A pending invitation of the signed-in user to join a community. Equal by id.
class CommunityInvitation {
    struct Data {
        QString id;
        QString communityName;
        QString fromDisplayName;
    };

public:
    CommunityInvitation() : CommunityInvitation(fromJson({})) {}
    static CommunityInvitation fromJson(const QJsonObject &json);

    [[nodiscard]] const QString &id() const { return d->id; }
    [[nodiscard]] const QString &communityName() const { return d->communityName; }
    [[nodiscard]] const QString &fromDisplayName() const { return d->fromDisplayName; }

    friend bool operator==(const CommunityInvitation &a, const CommunityInvitation &b)
    {
        return a.d->id == b.d->id;
    }

private:
    explicit CommunityInvitation(std::shared_ptr<const Data> data) : d(std::move(data)) {}
    std::shared_ptr<const Data> d;
};

inline size_t qHash(const Member &m, size_t seed = 0) noexcept { return qHash(m.userId(), seed); }
inline size_t qHash(const Community &c, size_t seed = 0) noexcept { return qHash(c.id(), seed); }
inline size_t qHash(const Channel &c, size_t seed = 0) noexcept { return qHash(c.id(), seed); }
inline size_t qHash(const Invite &i, size_t seed = 0) noexcept { return qHash(i.id(), seed); }
inline size_t qHash(const CommunityInvitation &i, size_t seed = 0) noexcept { return qHash(i.id(), seed); }

} // namespace velmora
