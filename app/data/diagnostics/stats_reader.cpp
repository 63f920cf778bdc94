/*
 * Reads the engine's statistics reports into a StatsReading and compares that reading with a
 * baseline to make one NetworkSample. mergeReports keeps one report per id within the sender group
 * and within the receiver group. readStats walks those reports, summing cumulative counters per
 * report id and taking one-off figures from the report types that carry them. compareWithBaseline
 * subtracts the baseline stream by stream, treats a stream whose growing counters shrank as a
 * reset, and turns byte differences into kbps over the elapsed time. Values are read leniently: a
 * number or numeric text counts, and anything non-finite counts as absent.
 */
#include "data/diagnostics/stats_reader.h"

#include <cmath>

namespace velmora {

using namespace Qt::StringLiterals;
using media::StatsReport;

namespace {

// A number, or text that reads as one; anything else is absent.
std::optional<double> numberOf(const QVariantMap &values, const QString &key)
{
    const auto it = values.constFind(key);
    if (it == values.cend())
        return std::nullopt;
    const QVariant &v = *it;
    double value = 0;
    // Only numeric types and strings count, so a bool or any other type is absent even where
    // QVariant could convert it.
    switch (v.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
        value = v.toDouble();
        break;
    case QMetaType::QString: {
        bool ok = false;
        // The text is trimmed so that " 12 " still parses; text that fails to parse is absent
        // rather than 0.
        value = v.toString().trimmed().toDouble(&ok);
        if (!ok)
            return std::nullopt;
        break;
    }
    default:
        return std::nullopt;
    }
    // NaN and infinities are dropped here so they never reach the sums or the rates.
    if (!std::isfinite(value))
        return std::nullopt;
    return value;
}

// A counter drops any fraction; absent counts as 0 in the sums.
qint64 counterOf(const QVariantMap &values, const QString &key)
{
    const std::optional<double> n = numberOf(values, key);
    // The value is truncated toward zero: 12.9 becomes 12 and -0.5 becomes 0.
    return n ? qint64(std::trunc(*n)) : 0;
}

// Like counterOf, but absence is kept, for figures that are passed on as they are rather than
// summed.
std::optional<qint64> wholeOf(const QVariantMap &values, const QString &key)
{
    const std::optional<double> n = numberOf(values, key);
    if (!n)
        return std::nullopt;
    return qint64(std::trunc(*n));
}

// Only a real string counts; a number stored under the key is absent, not converted.
std::optional<QString> textOf(const QVariantMap &values, const QString &key)
{
    const auto it = values.constFind(key);
    if (it == values.cend() || it->typeId() != QMetaType::QString)
        return std::nullopt;
    return it->toString();
}

// Only a genuine bool true counts, so the string "true" or the number 1 gives false.
bool isTrue(const QVariantMap &values, const QString &key)
{
    const auto it = values.constFind(key);
    return it != values.cend() && it->typeId() == QMetaType::Bool && it->toBool();
}

// Keeps the first value found: "the first report that has ..." decides.
template <class T> void takeFirst(std::optional<T> &slot, const std::optional<T> &value)
{
    if (!slot && value)
        slot = value;
}

// Seconds become milliseconds with absence kept, so 0.042 becomes 42.
std::optional<double> millis(const std::optional<double> &seconds)
{
    if (!seconds)
        return std::nullopt;
    return *seconds * 1000.0;
}

// Bytes over the window become kilobits per second: 250000 bytes in 2 s gives 250000*8/1000/2 =
// 1000 kbps. There is no rate when both totals are 0 (the stream never carried bytes), when the
// difference is negative, or when no time has passed.
std::optional<double> rateKbps(qint64 newTotal, qint64 baselineTotal, qint64 difference,
                               double elapsedSeconds)
{
    if ((newTotal == 0 && baselineTotal == 0) || difference < 0 || elapsedSeconds <= 0)
        return std::nullopt;
    return double(difference) * 8.0 / 1000.0 / elapsedSeconds;
}

// Appends the reports of every group in order with one report per id across all groups. A repeated
// id overwrites the earlier report at that report's first position, so groups with ids a,b and
// then b,c give a, the second b, and c.
void appendGroup(QList<StatsReport> &out, const QList<QList<StatsReport>> &groups)
{
    QHash<QString, qsizetype> place;
    for (const QList<StatsReport> &group : groups) {
        for (const StatsReport &report : group) {
            const auto it = place.constFind(report.id);
            if (it != place.cend()) {
                out[*it] = report;
                continue;
            }
            place.insert(report.id, out.size());
            out.append(report);
        }
    }
}

} // namespace

CumulativeStats &CumulativeStats::operator+=(const CumulativeStats &o)
{
    packetsSent += o.packetsSent;
    packetsReceived += o.packetsReceived;
    packetsLostOutbound += o.packetsLostOutbound;
    packetsLostInbound += o.packetsLostInbound;
    retransmittedPacketsSent += o.retransmittedPacketsSent;
    audioBytesSent += o.audioBytesSent;
    audioBytesReceived += o.audioBytesReceived;
    videoBytesSent += o.videoBytesSent;
    videoBytesReceived += o.videoBytesReceived;
    videoFramesDropped += o.videoFramesDropped;
    return *this;
}

// No field is floored at zero, so a lost count that shrank gives a negative difference.
CumulativeStats CumulativeStats::operator-(const CumulativeStats &o) const
{
    CumulativeStats d;
    d.packetsSent = packetsSent - o.packetsSent;
    d.packetsReceived = packetsReceived - o.packetsReceived;
    d.packetsLostOutbound = packetsLostOutbound - o.packetsLostOutbound;
    d.packetsLostInbound = packetsLostInbound - o.packetsLostInbound;
    d.retransmittedPacketsSent = retransmittedPacketsSent - o.retransmittedPacketsSent;
    d.audioBytesSent = audioBytesSent - o.audioBytesSent;
    d.audioBytesReceived = audioBytesReceived - o.audioBytesReceived;
    d.videoBytesSent = videoBytesSent - o.videoBytesSent;
    d.videoBytesReceived = videoBytesReceived - o.videoBytesReceived;
    d.videoFramesDropped = videoFramesDropped - o.videoFramesDropped;
    return d;
}

// Only packets sent, packets received and retransmissions are checked; the byte, loss and
// dropped-frame counters are not.
bool CumulativeStats::wentBackFrom(const CumulativeStats &earlier) const
{
    return packetsSent < earlier.packetsSent || packetsReceived < earlier.packetsReceived ||
           retransmittedPacketsSent < earlier.retransmittedPacketsSent;
}

CumulativeStats StatsReading::totals() const
{
    CumulativeStats sum;
    for (const CumulativeStats &c : counters)
        sum += c;
    return sum;
}

CumulativeStats StatsBaseline::totals() const
{
    CumulativeStats sum;
    for (const CumulativeStats &c : counters)
        sum += c;
    return sum;
}

// Senders and receivers are deduplicated separately, so a sender and a receiver that share an id
// both stay, with the senders first.
QList<StatsReport> mergeReports(const QList<QList<StatsReport>> &senderGroups,
                                const QList<QList<StatsReport>> &receiverGroups)
{
    QList<StatsReport> out;
    appendGroup(out, senderGroups);
    QList<StatsReport> receivers;
    appendGroup(receivers, receiverGroups);
    out.append(receivers);
    return out;
}

// Report types not handled below are skipped. Each counting report, including remote-inbound-rtp,
// which carries only the outbound loss, adds into the entry for its own id.
StatsReading readStats(const QList<StatsReport> &reports)
{
    StatsReading r;
    for (const StatsReport &report : reports) {
        const QVariantMap &v = report.values;
        const std::optional<QString> kind = textOf(v, u"kind"_s);
        // kind is compared as an optional, so a report with no kind text is neither audio nor
        // video and adds only the packet counters.
        const bool audio = kind == u"audio"_s;
        const bool video = kind == u"video"_s;
        if (report.type == u"candidate-pair"_s) {
            // Every pair except a succeeded, nominated one is skipped; if several qualify, the
            // first to give each figure supplies it.
            if (textOf(v, u"state"_s) != u"succeeded"_s || !isTrue(v, u"nominated"_s))
                continue;
            takeFirst(r.pairRttMs, millis(numberOf(v, u"currentRoundTripTime"_s)));
            // Bits per second become rounded kbps: 2500400 becomes 2500.
            if (const auto bps = numberOf(v, u"availableOutgoingBitrate"_s); bps && !r.availableOutgoingKbps)
                r.availableOutgoingKbps = qint64(std::llround(*bps / 1000.0));
            if (const auto bps = numberOf(v, u"availableIncomingBitrate"_s); bps && !r.availableIncomingKbps)
                r.availableIncomingKbps = qint64(std::llround(*bps / 1000.0));
        } else if (report.type == u"local-candidate"_s) {
            takeFirst(r.candidatePairType, textOf(v, u"candidateType"_s));
            // The protocol is lower-cased so that "UDP" and "udp" read the same.
            if (const auto protocol = textOf(v, u"protocol"_s); protocol && !r.transportProtocol)
                r.transportProtocol = protocol->toLower();
        } else if (report.type == u"outbound-rtp"_s) {
            CumulativeStats &c = r.counters[report.id];
            c.packetsSent += counterOf(v, u"packetsSent"_s);
            c.retransmittedPacketsSent += counterOf(v, u"retransmittedPacketsSent"_s);
            if (audio) {
                c.audioBytesSent += counterOf(v, u"bytesSent"_s);
            } else if (video) {
                c.videoBytesSent += counterOf(v, u"bytesSent"_s);
                // These are assigned outright, unlike the takeFirst fields, so the last video
                // sender in report order decides them, even when it lacks them.
                r.videoFps = numberOf(v, u"framesPerSecond"_s);
                r.videoWidth = wholeOf(v, u"frameWidth"_s);
                r.videoHeight = wholeOf(v, u"frameHeight"_s);
                takeFirst(r.qualityLimitationReason, textOf(v, u"qualityLimitationReason"_s));
            }
        } else if (report.type == u"remote-inbound-rtp"_s) {
            r.counters[report.id].packetsLostOutbound += counterOf(v, u"packetsLost"_s);
            takeFirst(r.remoteRttMs, millis(numberOf(v, u"roundTripTime"_s)));
        } else if (report.type == u"inbound-rtp"_s) {
            CumulativeStats &c = r.counters[report.id];
            c.packetsReceived += counterOf(v, u"packetsReceived"_s);
            c.packetsLostInbound += counterOf(v, u"packetsLost"_s);
            // A stream that has received nothing has no jitter to tell (the
            // engine lists such receivers on connections that only send).
            if (counterOf(v, u"packetsReceived"_s) > 0)
                takeFirst(r.jitterMs, millis(numberOf(v, u"jitter"_s)));
            if (audio) {
                c.audioBytesReceived += counterOf(v, u"bytesReceived"_s);
                const auto concealed = numberOf(v, u"concealedSamples"_s);
                const auto total = numberOf(v, u"totalSamplesReceived"_s);
                // Both values must be present and the total must be positive, so there is never a
                // division by zero; 50 concealed of 1000 gives 0.05. The last audio receiver with
                // both values wins.
                if (concealed && total && *total > 0)
                    r.audioConcealedRatio = *concealed / *total;
            } else if (video) {
                c.videoBytesReceived += counterOf(v, u"bytesReceived"_s);
                c.videoFramesDropped += counterOf(v, u"framesDropped"_s);
                // Freeze figures also come from the last video receiver, whether or not it has
                // them.
                r.videoFreezeCount = wholeOf(v, u"freezeCount"_s);
                r.videoFreezeDurationS = numberOf(v, u"totalFreezesDuration"_s);
            }
        }
    }
    return r;
}

// Counter deltas are taken per report id. A stream found only in the baseline drops out, and a
// stream found only in the reading counts in full. A stream whose own counters went back ends the
// comparison with a reset, leaving the sample at its defaults.
StatsWindow compareWithBaseline(const StatsReading &reading, const StatsBaseline &baseline,
                                double elapsedSeconds)
{
    StatsWindow window;
    const CumulativeStats now = reading.totals();
    const CumulativeStats before = baseline.totals();
    CumulativeStats delta;
    for (auto it = reading.counters.cbegin(); it != reading.counters.cend(); ++it) {
        const auto earlier = baseline.counters.constFind(it.key());
        if (earlier == baseline.counters.cend()) {
            delta += it.value(); // a new stream counts from zero
            continue;
        }
        if (it.value().wentBackFrom(*earlier)) {
            // before and now are totals over all streams, not only over the stream that went back.
            window.reset = StatsWindow::Reset{before.packetsSent, now.packetsSent};
            return window;
        }
        delta += it.value() - *earlier;
    }

    // Rates from the start reading while there is one, else from the baseline.
    const QHash<QString, CumulativeStats> &rateFrom =
        baseline.rateCounters ? *baseline.rateCounters : baseline.counters;
    // rateBefore only tells rateKbps whether bytes ever flowed; the rate itself comes from
    // rateDelta.
    CumulativeStats rateBefore;
    for (const CumulativeStats &c : rateFrom)
        rateBefore += c;
    CumulativeStats rateDelta;
    for (auto it = reading.counters.cbegin(); it != reading.counters.cend(); ++it)
        rateDelta += it.value() - rateFrom.value(it.key());

    NetworkSample &s = window.sample;
    s.packetsSent = delta.packetsSent;
    s.packetsReceived = delta.packetsReceived;
    s.packetsLostOutbound = delta.packetsLostOutbound;
    s.packetsLostInbound = delta.packetsLostInbound;
    s.retransmittedPackets = delta.retransmittedPacketsSent;
    s.videoFramesDropped = delta.videoFramesDropped;
    s.audioSendKbps =
        rateKbps(now.audioBytesSent, rateBefore.audioBytesSent, rateDelta.audioBytesSent, elapsedSeconds);
    s.audioRecvKbps = rateKbps(now.audioBytesReceived, rateBefore.audioBytesReceived,
                               rateDelta.audioBytesReceived, elapsedSeconds);
    s.videoSendKbps =
        rateKbps(now.videoBytesSent, rateBefore.videoBytesSent, rateDelta.videoBytesSent, elapsedSeconds);
    s.videoRecvKbps = rateKbps(now.videoBytesReceived, rateBefore.videoBytesReceived,
                               rateDelta.videoBytesReceived, elapsedSeconds);
    // The candidate pair's RTT is preferred; the remote-inbound RTT is used only when no nominated
    // pair gave one.
    s.rttMs = reading.pairRttMs ? reading.pairRttMs : reading.remoteRttMs;
    s.jitterMs = reading.jitterMs;
    s.availableOutgoingBitrateKbps = reading.availableOutgoingKbps;
    s.availableIncomingBitrateKbps = reading.availableIncomingKbps;
    s.audioConcealedRatio = reading.audioConcealedRatio;
    s.videoFps = reading.videoFps;
    s.videoWidth = reading.videoWidth;
    s.videoHeight = reading.videoHeight;
    s.videoFreezeCount = reading.videoFreezeCount;
    s.videoFreezeDurationS = reading.videoFreezeDurationS;
    s.qualityLimitationReason = reading.qualityLimitationReason;
    s.candidatePairType = reading.candidatePairType;
    s.transportProtocol = reading.transportProtocol;
    return window;
}

} // namespace velmora
