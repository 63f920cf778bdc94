#pragma once

// Numbers read from update files (the manifest, the staged record) become
// integers only when they fit: a fraction is dropped, and a value beyond what
// a double holds exactly is treated like a value of the wrong JSON type.

#include "domain/json_reader.h"

#include <cmath>

namespace velmora {

inline qint64 checkedWholeNumber(double value, const char *what)
{
    constexpr double limit = 9007199254740992.0; // 2^53
    if (!std::isfinite(value) || std::fabs(value) > limit)
        throw TypeError(QStringLiteral("%1: %2 is out of range").arg(QLatin1String(what)).arg(value));
    return qint64(std::trunc(value));
}

} // namespace velmora
