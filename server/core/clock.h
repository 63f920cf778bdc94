#pragma once

#include <QString>
#include <optional>

namespace devserver::clock {

qint64 nowMs();

// Strictly increasing across calls in this process, so that two messages never
// share a creation time and pages have one order.
qint64 nextMessageMs();

// UTC ISO 8601 with milliseconds and a trailing Z.
QString iso(qint64 ms);

// Parses an ISO 8601 date-time (an offset or Z; no zone means UTC).
std::optional<qint64> parseIso(const QString &text);

} // namespace devserver::clock
