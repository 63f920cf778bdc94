/*
 * Turns network samples and events into JSON bodies for upload and maps the event-kind and
 * severity enums to wire names. Optional fields go through the addReal, addWhole and addText
 * helpers, which leave the key out when the value is absent instead of writing null. Reals are
 * also rounded and dropped when not finite. isNetworkLevelEvent sets the websocket and API events
 * apart from the others.
 */
#include "data/diagnostics/diagnostic_models.h"

#include "domain/json_reader.h"

#include <cmath>

namespace velmora {

using namespace Qt::StringLiterals;

namespace {

// Rates and times carry more digits than they mean; a full queue of samples
// stays well inside one upload body this way.
double rounded(double value, int decimals = 3)
{
    // Example: 12.34567 with 3 decimals scales to 12345.67, rounds to 12346 and divides back to
    // 12.346.
    const double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale;
}

void addReal(JsonBody &body, QLatin1String key, const std::optional<double> &value, int decimals = 3)
{
    // NaN and infinities are left out because JSON cannot represent them.
    if (value && std::isfinite(*value))
        body.add(key, rounded(*value, decimals));
}

void addWhole(JsonBody &body, QLatin1String key, const std::optional<qint64> &value)
{
    if (value)
        body.add(key, *value);
}

void addText(JsonBody &body, QLatin1String key, const std::optional<QString> &value)
{
    if (value)
        body.add(key, *value);
}

} // namespace

QString networkEventKindName(NetworkEventKind kind)
{
    switch (kind) {
    case NetworkEventKind::callStart:
        return u"call_start"_s;
    case NetworkEventKind::callEnd:
        return u"call_end"_s;
    case NetworkEventKind::iceDisconnected:
        return u"ice_disconnected"_s;
    case NetworkEventKind::iceReconnected:
        return u"ice_reconnected"_s;
    case NetworkEventKind::iceFailed:
        return u"ice_failed"_s;
    case NetworkEventKind::wsDisconnected:
        return u"ws_disconnected"_s;
    case NetworkEventKind::wsReconnected:
        return u"ws_reconnected"_s;
    case NetworkEventKind::apiUnreachable:
        return u"api_unreachable"_s;
    case NetworkEventKind::qualityDegraded:
        return u"quality_degraded"_s;
    case NetworkEventKind::qualityRecovered:
        return u"quality_recovered"_s;
    case NetworkEventKind::screenShareStart:
        return u"screenshare_start"_s;
    case NetworkEventKind::screenShareStop:
        return u"screenshare_stop"_s;
    case NetworkEventKind::deviceError:
        return u"device_error"_s;
    case NetworkEventKind::counterReset:
        return u"counter_reset"_s;
    }
    // A value outside the listed enumerators falls through to "unknown".
    return u"unknown"_s;
}

QString eventSeverityName(EventSeverity severity)
{
    switch (severity) {
    case EventSeverity::info:
        return u"info"_s;
    case EventSeverity::warning:
        return u"warning"_s;
    case EventSeverity::error:
        return u"error"_s;
    }
    // A severity outside the listed ones is reported as info.
    return u"info"_s;
}

bool isNetworkLevelEvent(NetworkEventKind kind)
{
    // True for websocket disconnect, websocket reconnect and unreachable API only. Call, ICE,
    // quality, screen-share, device and counter events all give false.
    return kind == NetworkEventKind::wsDisconnected || kind == NetworkEventKind::wsReconnected ||
           kind == NetworkEventKind::apiUnreachable;
}

JsonBody NetworkSample::toJson() const
{
    JsonBody body;
    // call_id, sampled_at and the packet and frame counters are always written; the other keys
    // appear only when their value is known.
    body.add("call_id"_L1, callId);
    addText(body, "channel_id"_L1, channelId);
    body.add("sampled_at"_L1, toWireTimestamp(sampledAt));
    addReal(body, "rtt_ms"_L1, rttMs);
    addReal(body, "jitter_ms"_L1, jitterMs);
    body.add("packets_sent"_L1, packetsSent);
    body.add("packets_lost_outbound"_L1, packetsLostOutbound);
    body.add("packets_received"_L1, packetsReceived);
    body.add("packets_lost_inbound"_L1, packetsLostInbound);
    body.add("retransmitted_packets"_L1, retransmittedPackets);
    addWhole(body, "available_outgoing_bitrate_kbps"_L1, availableOutgoingBitrateKbps);
    addWhole(body, "available_incoming_bitrate_kbps"_L1, availableIncomingBitrateKbps);
    addReal(body, "audio_send_kbps"_L1, audioSendKbps);
    addReal(body, "audio_recv_kbps"_L1, audioRecvKbps);
    // The concealed ratio keeps four decimals instead of three; e.g. 0.01234 is sent as 0.0123.
    addReal(body, "audio_concealed_ratio"_L1, audioConcealedRatio, 4);
    addReal(body, "video_send_kbps"_L1, videoSendKbps);
    addReal(body, "video_recv_kbps"_L1, videoRecvKbps);
    addReal(body, "video_fps"_L1, videoFps);
    addWhole(body, "video_width"_L1, videoWidth);
    addWhole(body, "video_height"_L1, videoHeight);
    body.add("video_frames_dropped"_L1, videoFramesDropped);
    addWhole(body, "video_freeze_count"_L1, videoFreezeCount);
    addReal(body, "video_freeze_duration_s"_L1, videoFreezeDurationS);
    addText(body, "quality_limitation_reason"_L1, qualityLimitationReason);
    addText(body, "candidate_pair_type"_L1, candidatePairType);
    addText(body, "transport_protocol"_L1, transportProtocol);
    return body;
}

JsonBody NetworkEvent::toJson() const
{
    JsonBody body;
    // Unlike a sample, an event may lack a call id, and then the key is omitted.
    addText(body, "call_id"_L1, callId);
    addText(body, "channel_id"_L1, channelId);
    body.add("occurred_at"_L1, toWireTimestamp(occurredAt));
    // Kind and severity are sent as the snake_case names from the functions above.
    body.add("kind"_L1, networkEventKindName(kind));
    body.add("severity"_L1, eventSeverityName(severity));
    body.add("detail"_L1, detail);
    return body;
}

} // namespace velmora
