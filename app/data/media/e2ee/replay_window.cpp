/*
 * Tracks the marked counters of one key in a sliding 1024-bit window, one bit at each counter
 * modulo the size.
 */
#include "data/media/e2ee/replay_window.h"

namespace velmora::media::sframe {

bool ReplayWindow::accepts(quint64 counter) const
{
    if (!m_any || counter > m_highest)
        return true;
    // Example: with highest 2000, counter 976 is 1024 behind and refused, while 977 is checked at
    // slot 977.
    if (m_highest - counter >= kSize)
        return false;
    return !m_seen.test(counter % kSize);
}

void ReplayWindow::mark(quint64 counter)
{
    if (!m_any) {
        m_any = true;
        m_highest = counter;
        m_seen.reset();
    } else if (counter > m_highest) {
        const quint64 advance = counter - m_highest;
        if (advance >= kSize) {
            m_seen.reset();
        } else {
            // The slots of the counters the window slides over now belong to new ones.
            for (quint64 c = m_highest + 1; c <= counter; ++c)
                m_seen.reset(c % kSize);
        }
        m_highest = counter;
    }
    m_seen.set(counter % kSize);
}

} // namespace velmora::media::sframe
