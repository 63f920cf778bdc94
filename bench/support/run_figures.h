#pragma once

// Figures of repeated runs: a percentile by nearest rank (no interpolation)
// and one printed line per figure with its median and range.

#include <QList>

#include <algorithm>
#include <cstdio>

namespace velmora::bench {

// The value below which a share `p` (0 to 1) of the values fall; the
// container's empty value when there are none.
template <typename Values>
typename Values::value_type percentile(Values values, double p)
{
    if (values.empty())
        return {};
    std::sort(values.begin(), values.end());
    const auto last = values.size() - 1;
    return values[std::min(last, static_cast<decltype(last)>(p * double(values.size())))];
}

// "what   median 12.3 ms  (runs 7, min 10.1, max 15.0)", the name padded to `width`.
inline void printRuns(const char *what, const QList<double> &ms, int width = 44, int decimals = 1)
{
    if (ms.isEmpty())
        std::printf("%-*s no runs\n", width, what);
    else
        std::printf("%-*s median %7.*f ms  (runs %lld, min %.*f, max %.*f)\n", width, what, decimals,
                    percentile(ms, 0.5), static_cast<long long>(ms.size()), decimals,
                    *std::min_element(ms.begin(), ms.end()), decimals,
                    *std::max_element(ms.begin(), ms.end()));
    std::fflush(stdout);
}

} // namespace velmora::bench
