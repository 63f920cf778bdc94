/*
 * Wall-clock helpers in Unix epoch milliseconds: the current time, a timestamp that rises strictly
 * within the process for messages, and conversion to and from UTC ISO 8601 text.
 */
#include "core/clock.h"

#include <QDateTime>
#include <QTimeZone>

namespace devserver::clock {

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

qint64 nextMessageMs()
{
    static qint64 last = 0;
    // If the clock gives 1000 on two calls, or steps back, the second call yields 1001; the
    // counter lasts for the whole process.
    last = std::max(nowMs(), last + 1);
    return last;
}

QString iso(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz'Z'"));
}

std::optional<qint64> parseIso(const QString &text)
{
    if (text.size() > 64)
        return std::nullopt;
    QDateTime dt = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!dt.isValid())
        return std::nullopt;
    // Text without an offset parses as local time; relabelling it UTC keeps the written wall-clock
    // digits.
    if (dt.timeSpec() == Qt::LocalTime)
        dt.setTimeSpec(Qt::UTC);
    return dt.toMSecsSinceEpoch();
}

} // namespace devserver::clock
