#pragma once

// Turning the engine's statistics reports (standard WebRTC types and member
// names) into one network sample. Pure functions of their inputs, so the
// collector runs them off the UI thread.
//
// Counters are kept per report id: a stream that ends (a participant leaves,
// a share stops) takes its counters with it instead of making the sums go
// down, a new stream counts from zero, and only a stream whose own counters
// went backwards means the connection was rebuilt.

#include "data/diagnostics/diagnostic_models.h"
#include "data/media/room/media_room.h"

#include <QHash>
#include <QList>
#include <optional>

namespace velmora {

// The cumulative counters of one report (or a sum of reports).
struct CumulativeStats {
    qint64 packetsSent = 0;
    qint64 packetsReceived = 0;
    qint64 packetsLostOutbound = 0; // as the far end reports it back
    qint64 packetsLostInbound = 0;
    qint64 retransmittedPacketsSent = 0;
    qint64 audioBytesSent = 0;
    qint64 audioBytesReceived = 0;
    qint64 videoBytesSent = 0;
    qint64 videoBytesReceived = 0;
    qint64 videoFramesDropped = 0;

    CumulativeStats &operator+=(const CumulativeStats &other);
    [[nodiscard]] CumulativeStats operator-(const CumulativeStats &other) const;
    bool operator==(const CumulativeStats &) const = default;
    // Whether a counter that only ever grows on a living stream is below
    // `earlier`'s. (Lost counts may shrink when late packets arrive.)
    [[nodiscard]] bool wentBackFrom(const CumulativeStats &earlier) const;
};

// One reading of every sender and receiver.
struct StatsReading {
    QHash<QString, CumulativeStats> counters; // by report id, counting reports only
    std::optional<double> pairRttMs;          // nominated, succeeded candidate pair
    std::optional<double> remoteRttMs;        // remote-inbound-rtp, the fallback
    std::optional<double> jitterMs;
    std::optional<qint64> availableOutgoingKbps;
    std::optional<qint64> availableIncomingKbps;
    std::optional<double> audioConcealedRatio;
    std::optional<double> videoFps;
    std::optional<qint64> videoWidth;
    std::optional<qint64> videoHeight;
    std::optional<qint64> videoFreezeCount;
    std::optional<double> videoFreezeDurationS;
    std::optional<QString> qualityLimitationReason;
    std::optional<QString> candidatePairType;
    std::optional<QString> transportProtocol;

    [[nodiscard]] CumulativeStats totals() const;
};

// The previous reading's counters and when it was taken (a steady clock, ms).
// A call's first window counts from zero (everything since the media
// started), but its rates run from a reading taken when collecting started,
// whose time is known: `rateCounters` holds that reading until then.
struct StatsBaseline {
    QHash<QString, CumulativeStats> counters;
    qint64 readAtMs = 0;
    std::optional<QHash<QString, CumulativeStats>> rateCounters;

    [[nodiscard]] CumulativeStats totals() const;
};

// What a new reading means against the baseline: a sample, or a reset of the
// counters (the connection was rebuilt) with the packets sent before and after.
struct StatsWindow {
    struct Reset {
        qint64 packetsSentBefore = 0;
        qint64 packetsSentAfter = 0;
    };
    std::optional<Reset> reset;
    NetworkSample sample; // meaningful without a reset; call, channel and time left to the caller
};

// The senders' reports followed by the receivers', each group with one report
// per id: a later report with an id replaces the earlier one in its place.
QList<media::StatsReport> mergeReports(const QList<QList<media::StatsReport>> &senderGroups,
                                       const QList<QList<media::StatsReport>> &receiverGroups);

StatsReading readStats(const QList<media::StatsReport> &reports);

// Rates divide by `elapsedSeconds`, the real time since the baseline's reading.
StatsWindow compareWithBaseline(const StatsReading &reading, const StatsBaseline &baseline,
                                double elapsedSeconds);

} // namespace velmora
