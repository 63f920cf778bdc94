#pragma once

// What the engine counts itself about a video stream, because webrtcbin's
// statistics carry none of it: the sent share's size and frame rate, and for
// a received share the frames that arrived, the frames decoded and the
// freezes between them. Pad probes write the counters on streaming threads;
// the Qt thread reads a snapshot.

#include <QtGlobal>
#include <array>
#include <atomic>
#include <gst/gst.h>
#include <memory>
#include <optional>

namespace velmora::media {

// A snapshot in the terms of the standard statistics (see stats_mapping).
struct VideoCounts {
    std::optional<quint32> ssrc;
    // Sent.
    std::optional<double> framesPerSecond;
    std::optional<int> frameWidth;
    std::optional<int> frameHeight;
    std::optional<quint64> framesEncoded;
    // Received.
    std::optional<quint64> framesReceived;
    std::optional<quint64> framesDecoded;
    std::optional<quint64> framesDropped;
    std::optional<quint64> freezeCount;
    std::optional<double> totalFreezesDuration; // seconds
};

class VideoCounters {
public:
    // The stream's own SSRC where the caller knows it (a sent stream).
    explicit VideoCounters(std::optional<quint32> ssrc = std::nullopt);

    // Counts every frame leaving `encoder` (and the size its caps give).
    static std::shared_ptr<VideoCounters> countSent(GstElement *encoder, quint32 ssrc);
    // Counts complete frames arriving at `receivedPadOwner`'s src pad (RTP
    // packets ending a frame) and frames leaving `decoder`, with freezes
    // judged from the decoded frames' arrival times.
    static std::shared_ptr<VideoCounters> countReceived(GstElement *receivedPadOwner, GstElement *decoder);

    // A received stream nobody watches is not decoded: neither counted as
    // dropped nor frozen. Turning watching on starts the freeze clock afresh.
    void setWatching(bool watching);

    [[nodiscard]] VideoCounts sentCounts() const;
    [[nodiscard]] VideoCounts receivedCounts() const;

    // Streaming threads.
    void _onPacket(quint32 ssrc, bool endsFrame);
    void _onFrame(bool judgeFreezes, qint64 mediaTimeUs = -1);
    void _onSize(int width, int height);

private:
    std::atomic<quint32> m_ssrc{0};
    std::atomic<bool> m_watching{true};
    std::atomic<quint64> m_watchGeneration{0};
    std::atomic<quint64> m_frames{0};
    std::atomic<quint64> m_framesReceived{0};
    std::atomic<int> m_width{0};
    std::atomic<int> m_height{0};
    std::atomic<double> m_framesPerSecond{0.0};
    std::atomic<qint64> m_lastFrameUs{0};
    std::atomic<quint64> m_freezeCount{0};
    std::atomic<qint64> m_freezeUs{0};

    // The thread that sees the frames only.
    qint64 m_windowStartUs = -1;
    quint64 m_windowFrames = 0;
    quint64 m_seenGeneration = 0;
    std::array<qint64, 30> m_intervals{};
    int m_intervalCount = 0;
    int m_intervalNext = 0;
    qint64 m_intervalSum = 0;
};

} // namespace velmora::media
