#pragma once

// How strongly and for how long a channel or a community is muted.

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <chrono>
#include <optional>

namespace velmora {

// In this order; the id is what is stored, the label what menus show.
enum class MuteLevel { none, exceptMentions, all };

namespace muteLevels {
// The level whose id equals the text; none for a missing or unknown id.
MuteLevel fromId(const std::optional<QString> &id);
QString id(MuteLevel level);
QString label(MuteLevel level);
} // namespace muteLevels

// The lengths the mute dialog offers, in this order.
enum class MuteDuration { tenMinutes, oneHour, eightHours, untilCancelled };

namespace muteDurations {
QList<MuteDuration> all();
QString label(MuteDuration duration);
// Nothing for untilCancelled.
std::optional<std::chrono::milliseconds> length(MuteDuration duration);
} // namespace muteDurations

// A mute in force at one level, until a local time or until turned off.
class Mute {
public:
    // The no-mute value.
    Mute() = default;
    explicit Mute(MuteLevel level, std::optional<QDateTime> until = std::nullopt)
        : m_level(level), m_until(std::move(until))
    {}

    [[nodiscard]] MuteLevel level() const { return m_level; }
    [[nodiscard]] const std::optional<QDateTime> &until() const { return m_until; }

    [[nodiscard]] bool isActiveAt(const QDateTime &t) const;
    // The level while active at t, otherwise none.
    [[nodiscard]] MuteLevel levelAt(const QDateTime &t) const
    {
        return isActiveAt(t) ? m_level : MuteLevel::none;
    }
    // {"level": id, "until": local ISO-8601 without zone}; no "until" without an end.
    [[nodiscard]] QJsonObject toJson() const;
    // The text of the menus: "Not muted", "{label}, until you turn it back on",
    // "{label}, {h}h left" or "{label}, {m}m left".
    [[nodiscard]] QString describeAt(const QDateTime &t) const;

    // Same level and the same end instant (or both without end).
    friend bool operator==(const Mute &a, const Mute &b)
    {
        return a.m_level == b.m_level && a.m_until == b.m_until;
    }

private:
    MuteLevel m_level = MuteLevel::none;
    std::optional<QDateTime> m_until;
};

} // namespace velmora
