#pragma once

// The records call diagnostics sends to the server: one network sample per
// statistics window and the notable events of a call (or of the realtime
// connection outside one), each written with its keys in the wire order.

#include "data/api/json_body.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <optional>

namespace velmora {

enum class NetworkEventKind {
    callStart,
    callEnd,
    iceDisconnected,
    iceReconnected,
    iceFailed,
    wsDisconnected,
    wsReconnected,
    apiUnreachable,
    qualityDegraded,
    qualityRecovered,
    screenShareStart,
    screenShareStop,
    deviceError,
    counterReset,
};

enum class EventSeverity { info, warning, error };

// "call_start", "ice_failed", "screenshare_start", ...
QString networkEventKindName(NetworkEventKind kind);
QString eventSeverityName(EventSeverity severity);

// The kinds kept while no call is being collected: the realtime connection
// and the server's reachability are worth reporting outside calls too.
bool isNetworkLevelEvent(NetworkEventKind kind);

// One statistics window of a call. Window counts are differences between two
// readings of the engine's cumulative counters; rates are per second of the
// real time between those readings.
struct NetworkSample {
    QString callId;
    std::optional<QString> channelId;
    QDateTime sampledAt;
    std::optional<double> rttMs;
    std::optional<double> jitterMs;
    qint64 packetsSent = 0;
    qint64 packetsLostOutbound = 0;
    qint64 packetsReceived = 0;
    qint64 packetsLostInbound = 0;
    qint64 retransmittedPackets = 0;
    std::optional<qint64> availableOutgoingBitrateKbps;
    std::optional<qint64> availableIncomingBitrateKbps;
    std::optional<double> audioSendKbps;
    std::optional<double> audioRecvKbps;
    std::optional<double> audioConcealedRatio;
    std::optional<double> videoSendKbps;
    std::optional<double> videoRecvKbps;
    std::optional<double> videoFps;
    std::optional<qint64> videoWidth;
    std::optional<qint64> videoHeight;
    qint64 videoFramesDropped = 0;
    std::optional<qint64> videoFreezeCount;
    std::optional<double> videoFreezeDurationS;
    std::optional<QString> qualityLimitationReason;
    std::optional<QString> candidatePairType;
    std::optional<QString> transportProtocol;

    // Always-present keys always, the others only with a value.
    [[nodiscard]] JsonBody toJson() const;
};

struct NetworkEvent {
    std::optional<QString> callId;
    std::optional<QString> channelId;
    QDateTime occurredAt;
    NetworkEventKind kind = NetworkEventKind::callStart;
    EventSeverity severity = EventSeverity::info;
    QJsonObject detail;

    [[nodiscard]] JsonBody toJson() const;
};

} // namespace velmora
