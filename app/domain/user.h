/*
 * Value types for the signed-in account and for a participant of a voice channel. Each holds a
 * shared pointer to an immutable Data, so copying a record copies only the pointer, and a change
 * is made by building a new Data. Equality and qHash look only at the identifier, so two records
 * with the same id but different names or flags compare equal and fall in the same hash bucket.
 * Default construction decodes an empty JSON object.
 */
#pragma once

#include <QDateTime>
#include <QHashFunctions>
#include <QJsonObject>
#include <QString>

#include <memory>

namespace velmora {

// The signed-in account. Equal by id.
class User {
    // Never changed once wrapped: d points to const.
    struct Data {
        QString id;
        QString username;
        QString displayName;
        bool isAdmin = false;
        QDateTime createdAt; // as sent
    };

public:
    User() : User(fromJson({})) {}
    static User fromJson(const QJsonObject &json);

    [[nodiscard]] const QString &id() const { return d->id; }
    [[nodiscard]] const QString &username() const { return d->username; }
    [[nodiscard]] const QString &displayName() const { return d->displayName; }
    [[nodiscard]] bool isAdmin() const { return d->isAdmin; }
    [[nodiscard]] const QDateTime &createdAt() const { return d->createdAt; }

    // Only the id counts: a record with a changed name or role still equals the old one.
    friend bool operator==(const User &a, const User &b) { return a.d->id == b.d->id; }

private:
    explicit User(std::shared_ptr<const Data> data) : d(std::move(data)) {}
    std::shared_ptr<const Data> d;
};

// A user present in a voice channel. Equal by userId. The voice roster and
// panel also build these from their fields.
class VoiceParticipant {
    // Shared the same way as User's Data. withMuted, withDeafened and withSharing copy it whole
    // before changing one flag.
    struct Data {
        QString userId;
        QString channelId;
        QString username;
        QString displayName;
        bool muted = false;
        bool deafened = false;
        bool sharing = false; // sharing the screen
    };

public:
    VoiceParticipant() : VoiceParticipant(fromJson({})) {}
    // The three flags default to false, as when they are absent from JSON.
    VoiceParticipant(QString userId, QString channelId, QString username, QString displayName,
                     bool muted = false, bool deafened = false, bool sharing = false);
    static VoiceParticipant fromJson(const QJsonObject &json);

    [[nodiscard]] const QString &userId() const { return d->userId; }
    [[nodiscard]] const QString &channelId() const { return d->channelId; }
    [[nodiscard]] const QString &username() const { return d->username; }
    [[nodiscard]] const QString &displayName() const { return d->displayName; }
    [[nodiscard]] bool muted() const { return d->muted; }
    [[nodiscard]] bool deafened() const { return d->deafened; }
    [[nodiscard]] bool sharing() const { return d->sharing; }
    [[nodiscard]] QString initials() const;

    // Copies with one state changed, for the roster's updates.
    [[nodiscard]] VoiceParticipant withMuted(bool muted) const;
    [[nodiscard]] VoiceParticipant withDeafened(bool deafened) const;
    [[nodiscard]] VoiceParticipant withSharing(bool sharing) const;

    // The flags are ignored, so a participant equals its withMuted copy. Code that compares
    // rosters with == will not see a change of state.
    friend bool operator==(const VoiceParticipant &a, const VoiceParticipant &b)
    {
        return a.d->userId == b.d->userId;
    }

private:
    explicit VoiceParticipant(std::shared_ptr<const Data> data) : d(std::move(data)) {}
    std::shared_ptr<const Data> d;
};

// Both hash the same field their operator== compares, so equal records always hash alike.
inline size_t qHash(const User &u, size_t seed = 0) noexcept { return qHash(u.id(), seed); }
inline size_t qHash(const VoiceParticipant &p, size_t seed = 0) noexcept { return qHash(p.userId(), seed); }

} // namespace velmora
