#pragma once

// A narrow media path between the clients and Janus, for calls that must go
// badly for real: UDP towards the ICE address is held to a small rate with a
// short queue, so packets beyond it are dropped by the kernel (the loss the
// far ends then report). Signalling and the chat server stay on TCP and are
// not touched. Only inside the tests' private network namespace; removed by
// the destructor.

#include <QString>

namespace velmora::test {

class MediaPathThrottle {
public:
    // Empty when the path can be throttled here; else why not.
    static QString unavailableReason();

    MediaPathThrottle() = default;
    MediaPathThrottle(const MediaPathThrottle &) = delete;
    MediaPathThrottle &operator=(const MediaPathThrottle &) = delete;
    ~MediaPathThrottle();

    // Holds the media path to `kbit` kilobits a second with a queue of
    // `queuePackets`; false (with errorString) when tc refused.
    bool apply(int kbit, int queuePackets);
    void remove();
    [[nodiscard]] QString errorString() const { return m_error; }

private:
    bool m_applied = false;
    QString m_error;
};

} // namespace velmora::test
