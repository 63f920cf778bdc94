#pragma once

// A look inside the receiving end of one remote track: the RTP payloads as
// they leave the connection (as Janus forwarded them), the packets reaching
// the depayloader and the frames reaching the decoder. It can alter packets
// on their way into the depayloader, to stand in for a media server or network
// that changes bytes; audio is decrypted after that point, video before it.

#include "data/media/room/janus_room.h"

#include <QByteArray>
#include <QList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace velmora::test {

class StreamTap {
public:
    // Rewrites the payload of an arriving packet; `previous` is the payload
    // of the packet before it (as it arrived).
    using Tamper = std::function<QByteArray(const QByteArray &payload, const QByteArray &previous)>;

    StreamTap(media::JanusRoom *room, media::RemoteTrack *track);
    ~StreamTap();
    StreamTap(const StreamTap &) = delete;
    StreamTap &operator=(const StreamTap &) = delete;

    [[nodiscard]] bool isAttached() const { return m_depayloaderSink != nullptr; }

    // Counting and tampering apply between start() and stop().
    void start(Tamper tamper = {}, int every = 1);
    void stop();
    [[nodiscard]] int arrived() const { return m_state->arrived; }
    [[nodiscard]] int tampered() const { return m_state->tampered; }
    [[nodiscard]] int decoded() const { return m_state->decoded; }
    // The first payloads that arrived while counting (as they crossed Janus).
    [[nodiscard]] QList<QByteArray> payloads() const;

private:
    struct State {
        std::atomic<bool> active{false};
        std::atomic<int> arrived{0};
        std::atomic<int> tampered{0};
        std::atomic<int> decoded{0};
        int every = 1;
        Tamper tamper;
        bool counting = false; // the packet in flight was counted (streaming thread)
        QByteArray previous;   // streaming thread
        mutable std::mutex lock;
        QList<QByteArray> payloads;
    };
    std::shared_ptr<State> m_state;
    GstPad *m_connectionSrc = nullptr;
    GstPad *m_depayloaderSink = nullptr;
    GstPad *m_decoderSink = nullptr;
    gulong m_leavingProbe = 0;
    gulong m_arrivalProbe = 0;
    gulong m_decoderProbe = 0;
};

} // namespace velmora::test
