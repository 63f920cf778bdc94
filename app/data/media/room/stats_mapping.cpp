/*
 * Turns webrtcbin's raw statistics into standard WebRTC reports for one track. standardReports
 * first scans the candidate pairs to learn which candidate ids are local and which are remote. It
 * then copies each report with its members renamed, skips the RTP reports of other streams, and
 * adds from the StatsContext the members webrtcbin lacks. A local track also gets one media-source
 * report, appended last.
 */
#include "data/media/room/stats_mapping.h"

#include <cmath>

namespace velmora::media {

// Each hyphen is dropped and only the character after it is upper-cased, so "frames-per-second"
// gives "framesPerSecond". A trailing hyphen simply vanishes, and text without hyphens comes back
// unchanged.
QString standardMemberName(const QString &hyphenated)
{
    QString name;
    name.reserve(hyphenated.size());
    bool upper = false;
    for (const QChar c : hyphenated) {
        if (c == QLatin1Char('-')) {
            upper = true;
            continue;
        }
        name.append(upper ? c.toUpper() : c);
        upper = false;
    }
    return name;
}

namespace {

// An unset value leaves the member out rather than inserting a null, so a report carries only
// counts that were measured.
template <class T>
void put(QVariantMap &values, const char *name, const std::optional<T> &value)
{
    if (value)
        values.insert(QString::fromLatin1(name), QVariant::fromValue(*value));
}

void addVideoCounts(QVariantMap &values, const VideoCounts &video, bool sent)
{
    if (sent) {
        put(values, "framesPerSecond", video.framesPerSecond);
        put(values, "frameWidth", video.frameWidth);
        put(values, "frameHeight", video.frameHeight);
        put(values, "framesEncoded", video.framesEncoded);
        return;
    }
    put(values, "framesReceived", video.framesReceived);
    put(values, "framesDecoded", video.framesDecoded);
    put(values, "framesDropped", video.framesDropped);
    put(values, "freezeCount", video.freezeCount);
    put(values, "totalFreezesDuration", video.totalFreezesDuration);
}

} // namespace

// Amplitude at 20 dB per decade: -20 dB gives 0.1 and 0 dB gives 1. Values above 0 dB clamp to 1,
// and -inf or NaN give 0.
double levelFromDecibels(double db)
{
    if (!std::isfinite(db))
        return 0.0;
    return std::clamp(std::pow(10.0, db / 20.0), 0.0, 1.0);
}

QList<StatsReport> standardReports(const QList<RawStatsReport> &raw, const StatsContext &context)
{
    // 1.22 swaps the labels of local and remote candidates; the pair's ids are right.
    QHash<QString, QString> candidateTypes;
    // Keyed by candidate id. A candidate named by several pairs keeps the label of the last pair
    // seen.
    for (const RawStatsReport &r : raw) {
        if (r.type != QLatin1String("candidate-pair"))
            continue;
        candidateTypes.insert(r.values.value(QStringLiteral("local-candidate-id")).toString(),
                              QStringLiteral("local-candidate"));
        candidateTypes.insert(r.values.value(QStringLiteral("remote-candidate-id")).toString(),
                              QStringLiteral("remote-candidate"));
    }

    const QString kind = context.kind == TrackKind::audio ? QStringLiteral("audio") : QStringLiteral("video");
    QList<StatsReport> reports;
    for (const RawStatsReport &r : raw) {
        StatsReport report{r.id, r.type, {}};
        if (candidateTypes.contains(r.id))
            report.type = candidateTypes.value(r.id);
        for (auto it = r.values.cbegin(); it != r.values.cend(); ++it) {
            // Members prefixed "gst-" and nested maps have no standard form, so they are dropped
            // before renaming.
            if (it.key().startsWith(QLatin1String("gst-")) || it.value().typeId() == QMetaType::QVariantMap)
                continue;
            report.values.insert(standardMemberName(it.key()), it.value());
        }
        const bool rtp = report.type.endsWith(QLatin1String("-rtp"));
        // Only RTP reports that carry an ssrc are filtered, so one without an ssrc stays even when
        // the context names a stream.
        if (rtp && context.ssrc && report.values.contains(QStringLiteral("ssrc"))
            && report.values.value(QStringLiteral("ssrc")).toUInt() != *context.ssrc)
            continue;
        if (rtp && !report.values.contains(QStringLiteral("kind")))
            report.values.insert(QStringLiteral("kind"), kind);
        // Remote audio only; a local track's level goes on the media-source report instead.
        if (report.type == QLatin1String("inbound-rtp") && context.kind == TrackKind::audio && !context.local
            && context.audioLevel)
            report.values.insert(QStringLiteral("audioLevel"), *context.audioLevel);
        if (report.type == QLatin1String("outbound-rtp") && context.local)
            report.values.insert(QStringLiteral("mediaSourceId"), QStringLiteral("media-source-") + context.trackId);
        // Counts go only on the report of the track's own direction whose ssrc matches the
        // snapshot's. A snapshot without an SSRC adds nothing.
        if (context.video && context.video->ssrc
            && report.type == (context.local ? QLatin1String("outbound-rtp") : QLatin1String("inbound-rtp"))
            && report.values.value(QStringLiteral("ssrc")).toUInt() == *context.video->ssrc)
            addVideoCounts(report.values, *context.video, context.local);
        reports.append(report);
    }
    // Appended once per call under the same id that the outbound report's mediaSourceId points at.
    if (context.local) {
        StatsReport source{QStringLiteral("media-source-") + context.trackId, QStringLiteral("media-source"),
                           {{QStringLiteral("kind"), kind}, {QStringLiteral("trackIdentifier"), context.trackId}}};
        if (context.kind == TrackKind::audio && context.audioLevel)
            source.values.insert(QStringLiteral("audioLevel"), *context.audioLevel);
        reports.append(source);
    }
    return reports;
}

} // namespace velmora::media
