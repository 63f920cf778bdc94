#include "data/unread/mute.h"

namespace velmora {

using namespace Qt::StringLiterals;

namespace muteLevels {

MuteLevel fromId(const std::optional<QString> &id)
{
    if (!id)
        return MuteLevel::none;
    for (MuteLevel level : {MuteLevel::none, MuteLevel::exceptMentions, MuteLevel::all})
        if (muteLevels::id(level) == *id)
            return level;
    return MuteLevel::none;
}

QString id(MuteLevel level)
{
    switch (level) {
    case MuteLevel::none:
        return u"none"_s;
    case MuteLevel::exceptMentions:
        return u"except_mentions"_s;
    case MuteLevel::all:
        return u"all"_s;
    }
    return u"none"_s;
}

QString label(MuteLevel level)
{
    switch (level) {
    case MuteLevel::none:
        return u"Not muted"_s;
    case MuteLevel::exceptMentions:
        return u"Only when mentioned"_s;
    case MuteLevel::all:
        return u"Nothing at all"_s;
    }
    return u"Not muted"_s;
}

} // namespace muteLevels

namespace muteDurations {

QList<MuteDuration> all()
{
    return {MuteDuration::tenMinutes, MuteDuration::oneHour, MuteDuration::eightHours,
            MuteDuration::untilCancelled};
}

QString label(MuteDuration duration)
{
    switch (duration) {
    case MuteDuration::tenMinutes:
        return u"10 minutes"_s;
    case MuteDuration::oneHour:
        return u"1 hour"_s;
    case MuteDuration::eightHours:
        return u"8 hours"_s;
    case MuteDuration::untilCancelled:
        return u"Until I turn it back on"_s;
    }
    return {};
}

std::optional<std::chrono::milliseconds> length(MuteDuration duration)
{
    using namespace std::chrono;
    switch (duration) {
    case MuteDuration::tenMinutes:
        return duration_cast<milliseconds>(minutes(10));
    case MuteDuration::oneHour:
        return duration_cast<milliseconds>(hours(1));
    case MuteDuration::eightHours:
        return duration_cast<milliseconds>(hours(8));
    case MuteDuration::untilCancelled:
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace muteDurations

bool Mute::isActiveAt(const QDateTime &t) const
{
    if (m_level == MuteLevel::none)
        return false;
    if (!m_until)
        return true;
    return t < *m_until;
}

QJsonObject Mute::toJson() const
{
    QJsonObject json{{u"level"_s, muteLevels::id(m_level)}};
    if (m_until)
        json.insert(u"until"_s, m_until->toLocalTime().toString(Qt::ISODateWithMs));
    return json;
}

QString Mute::describeAt(const QDateTime &t) const
{
    if (!isActiveAt(t))
        return u"Not muted"_s;
    const QString label = muteLevels::label(m_level);
    if (!m_until)
        return label + u", until you turn it back on"_s;
    const qint64 left = t.msecsTo(*m_until);
    constexpr qint64 hourMs = 3'600'000;
    constexpr qint64 minuteMs = 60'000;
    if (left >= hourMs)
        return u"%1, %2h left"_s.arg(label).arg(left / hourMs);
    return u"%1, %2m left"_s.arg(label).arg(std::max<qint64>(1, left / minuteMs));
}

} // namespace velmora
