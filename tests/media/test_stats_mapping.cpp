// webrtcbin's reports in the standard form for one track: a pad's query
// answers with every stream of the connection, and only the track's own
// stream is its statistics.

#include "data/media/room/stats_mapping.h"
#include "data/media/room/video_counters.h"
#include "test_registry.h"

using namespace velmora::media;

namespace {

// Builds a raw report whose id joins type and ssrc with an underscore: rtp("outbound-rtp", 2) has
// id "outbound-rtp_2", type "outbound-rtp", and the given values plus ssrc 2.
RawStatsReport rtp(const char *type, quint32 ssrc, QVariantMap values = {})
{
    // insert replaces an existing key, so an ssrc among the caller's values is overwritten by the
    // argument.
    values.insert(QStringLiteral("ssrc"), ssrc);
    return RawStatsReport{QStringLiteral("%1_%2").arg(QString::fromLatin1(type)).arg(ssrc),
                          QString::fromLatin1(type), values};
}

} // namespace

// Tests standardReports, which filters one connection's reports down to a track's stream and
// merges the track's video counts into them, and VideoCounters, which works out a sent frame rate
// from frame times.
class TestStatsMapping : public QObject {
    Q_OBJECT

private slots:
    // The raw list holds two sent streams (1 and 2), each with its remote report, a received
    // stream 9 and a candidate pair, while the context names stream 2.
    void aTrackReadsOnlyItsOwnStream()
    {
        // The publisher's connection asked about the share's pad.
        const QList<RawStatsReport> raw{
            rtp("outbound-rtp", 1, {{QStringLiteral("packets-sent"), 500}}),
            rtp("remote-inbound-rtp", 1, {{QStringLiteral("round-trip-time"), 0.001}}),
            rtp("outbound-rtp", 2, {{QStringLiteral("packets-sent"), 90}}),
            rtp("remote-inbound-rtp", 2, {{QStringLiteral("round-trip-time"), 0.002}}),
            rtp("inbound-rtp", 9),
            RawStatsReport{QStringLiteral("pair"),
                           QStringLiteral("candidate-pair"),
                           {{QStringLiteral("local-candidate-id"), QStringLiteral("l")}}},
        };
        // The context describes a video track with id "screen" on ssrc 2, with video counts for
        // the same ssrc to be merged in.
        StatsContext context;
        context.kind = TrackKind::video;
        context.trackId = QStringLiteral("screen");
        context.ssrc = 2;
        VideoCounts video;
        video.ssrc = 2;
        video.framesPerSecond = 14.5;
        video.frameWidth = 1280;
        video.frameHeight = 720;
        video.framesEncoded = 88;
        context.video = video;
        QStringList ids;
        QVariantMap outbound;
        // Ids are gathered in the order returned, so the comparison below also checks that order.
        for (const StatsReport &r : standardReports(raw, context)) {
            ids << r.id;
            // Every -rtp report that is kept takes the context's kind, although no raw report
            // carried one.
            if (r.type.endsWith(QLatin1String("-rtp")))
                QCOMPARE(r.values.value(QStringLiteral("kind")).toString(), QStringLiteral("video"));
            if (r.type == QLatin1String("outbound-rtp"))
                outbound = r.values;
            // Frame counts belong to the sent report only, not to its remote counterpart.
            if (r.type == QLatin1String("remote-inbound-rtp"))
                QVERIFY(!r.values.contains(QStringLiteral("framesPerSecond")));
        }
        // Streams 1 and 9 are dropped, the pair stays because it has no ssrc, and a media-source
        // report named after the track id comes last.
        QCOMPARE(ids, (QStringList{"outbound-rtp_2", "remote-inbound-rtp_2", "pair", "media-source-screen"}));
        // packets-sent is renamed packetsSent, and 90 rather than 500 proves the value came from
        // stream 2.
        QCOMPARE(outbound.value(QStringLiteral("packetsSent")).toInt(), 90);
        QCOMPARE(outbound.value(QStringLiteral("framesPerSecond")).toDouble(), 14.5);
        QCOMPARE(outbound.value(QStringLiteral("frameWidth")).toInt(), 1280);
        QCOMPARE(outbound.value(QStringLiteral("frameHeight")).toInt(), 720);
        QCOMPARE(outbound.value(QStringLiteral("framesEncoded")).toULongLong(), quint64(88));

        // Without a known stream, every report stays (and takes the track's kind).
        context.ssrc.reset();
        // All six raw reports plus the media-source report: seven in all.
        QCOMPARE(standardReports(raw, context).size(), raw.size() + 1);
    }

    // A received track (local false): the counts go into the inbound report only, which is first
    // because input order is kept.
    void receivedVideoCountsGoToTheInboundReport()
    {
        StatsContext context;
        context.kind = TrackKind::video;
        context.local = false;
        context.ssrc = 7;
        VideoCounts video;
        video.ssrc = 7;
        video.framesReceived = 300;
        video.framesDecoded = 296;
        video.framesDropped = 4;
        video.freezeCount = 1;
        video.totalFreezesDuration = 0.42;
        context.video = video;
        const QList<StatsReport> reports =
            standardReports({rtp("inbound-rtp", 7), rtp("remote-outbound-rtp", 7)}, context);
        QCOMPARE(reports.size(), 2);
        QCOMPARE(reports[0].values.value(QStringLiteral("framesDropped")).toULongLong(), quint64(4));
        QCOMPARE(reports[0].values.value(QStringLiteral("freezeCount")).toULongLong(), quint64(1));
        QCOMPARE(reports[0].values.value(QStringLiteral("totalFreezesDuration")).toDouble(), 0.42);
        QVERIFY(!reports[1].values.contains(QStringLiteral("framesDropped")));
    }

    // The sent rate comes from the frames' own times, whatever the wall clock did.
    void sentFrameRateCountsIntervals_data()
    {
        // Each row gives frame times in milliseconds and the rate expected after the last frame.
        QTest::addColumn<QList<qint64>>("framesMs");
        QTest::addColumn<double>("rate");
        // Eleven frames 100 ms apart make ten intervals in 1000 ms: 10 a second.
        QList<qint64> tenASecond;
        for (int i = 0; i <= 10; ++i)
            tenASecond << i * 100;
        QTest::newRow("ten a second") << tenASecond << 10.0;
        // Twenty-one frames over 2000 ms still give 10, so the rate does not change as the frames
        // go on.
        QList<qint64> twoSeconds;
        for (int i = 0; i <= 20; ++i)
            twoSeconds << i * 100;
        QTest::newRow("the second window") << twoSeconds << 10.0;
        // Six frames 200 ms apart make five intervals in 1000 ms: 5.
        QTest::newRow("five a second") << QList<qint64>{0, 200, 400, 600, 800, 1000} << 5.0;
        // A new segment starts its times again: the window starts over.
        QTest::newRow("times start again") << QList<qint64>{5000, 5100, 0, 250, 500, 750, 1000} << 4.0;
    }
    void sentFrameRateCountsIntervals()
    {
        QFETCH(QList<qint64>, framesMs);
        QFETCH(double, rate);
        // Times are multiplied by 1000 before each call.
        VideoCounters counters(1);
        for (qint64 ms : framesMs)
            counters._onFrame(false, ms * 1000);
        // value_or(-1) makes a missing rate fail rather than match.
        QCOMPARE(counters.sentCounts().framesPerSecond.value_or(-1), rate);
        // Every frame is counted as encoded, including those before a restart: seven for the last
        // row, though its rate uses only the four intervals from 0 to 1000.
        QCOMPARE(counters.sentCounts().framesEncoded.value_or(0), quint64(framesMs.size()));
    }
};

VELMORA_TEST(TestStatsMapping)
#include "test_stats_mapping.moc"
