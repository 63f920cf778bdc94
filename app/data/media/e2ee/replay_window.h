#pragma once

#include <QtGlobal>

#include <bitset>

namespace velmora::media::sframe {

// Which counters of one key were already accepted. A counter above the highest
// seen is new; one within the window below it is new unless marked; one older
// than the window is refused, since it can no longer be told from a replay.
class ReplayWindow {
public:
    static constexpr quint64 kSize = 1024;

    [[nodiscard]] bool accepts(quint64 counter) const;
    // Only after the frame authenticated, so forged counters move nothing.
    void mark(quint64 counter);

private:
    bool m_any = false;
    quint64 m_highest = 0;
    std::bitset<kSize> m_seen; // bit (counter % kSize) for counters in (highest - kSize, highest]
};

} // namespace velmora::media::sframe
