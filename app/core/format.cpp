/*
 * Formats byte counts with 1024-based units: whole bytes, whole kilobytes, or megabytes to one
 * decimal.
 */
#include "core/format.h"

#include <cmath>

namespace velmora {

QString formatBytes(std::int64_t bytes)
{
    constexpr std::int64_t kib = 1024;
    constexpr std::int64_t mib = 1024 * 1024;
    if (bytes < kib)
        return QString::number(bytes) + QStringLiteral(" B");
    // Rounding can reach the next unit's limit: 1048575 B becomes "1024 KB", not "1.0 MB".
    if (bytes < mib) {
        // std::round rounds halves away from zero, so 1536 B is 2 KB.
        const auto kb = static_cast<std::int64_t>(std::round(static_cast<double>(bytes) / kib));
        return QString::number(kb) + QStringLiteral(" KB");
    }
    const double mb = std::round(static_cast<double>(bytes) / mib * 10.0) / 10.0;
    return QString::number(mb, 'f', 1) + QStringLiteral(" MB");
}

} // namespace velmora
