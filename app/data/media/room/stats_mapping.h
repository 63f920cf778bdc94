#pragma once

// webrtcbin's statistics in the standard WebRTC form: camelCase member names,
// the candidate types that 1.22 labels the wrong way round put right, the
// engine's private members dropped, a "media-source" report with the
// microphone's level, and the frame counts of video streams (webrtcbin has
// none of these).

#include "data/media/room/media_room.h"
#include "data/media/room/video_counters.h"
#include "data/media/room/webrtc_peer.h"

#include <optional>

namespace velmora::media {

struct StatsContext {
    TrackKind kind = TrackKind::audio;
    QString trackId;
    // Local audio: the captured level (0 to 1); remote audio: the received one.
    std::optional<double> audioLevel;
    bool local = true;
    // The track's own stream. webrtcbin answers a pad's query with the RTP
    // reports of every stream of the connection; the others are left out
    // (and the track's kind is not theirs).
    std::optional<quint32> ssrc;
    // A video stream's own counts, added to its RTP report (found by SSRC).
    std::optional<VideoCounts> video;
};

// "packets-sent" -> "packetsSent".
QString standardMemberName(const QString &hyphenated);

QList<StatsReport> standardReports(const QList<RawStatsReport> &raw, const StatsContext &context);

// A level element's RMS in dB (0 = full scale) as a linear level from 0 to 1.
double levelFromDecibels(double db);

} // namespace velmora::media
