// Reading the engine's statistics into a sample: which report says what,
// one report per id, counters per stream, and the JSON the server receives.

#include "data/diagnostics/stats_reader.h"
#include "diagnostics_fakes.h"
#include "test_registry.h"

using namespace velmora;
using namespace velmora::test;
using media::StatsReport;

// Registers QList<StatsReport> with Qt's meta-type system. Without it, the
// QTest::addColumn<QList<StatsReport>> calls in countersAreKeptPerStream_data would not compile.
Q_DECLARE_METATYPE(QList<velmora::media::StatsReport>)

namespace {

// Reads the reports and compares them with a baseline over the given seconds. The default empty
// baseline makes every counter count from zero, so rates cover all bytes since the media started.
// With the default 10 s, 40000 bytes give 40000 × 8 / 1000 / 10 = 32 kbps.
StatsWindow windowOf(const QList<StatsReport> &reports, const StatsBaseline &baseline = {},
                     double elapsed = 10.0)
{
    return compareWithBaseline(readStats(reports), baseline, elapsed);
}

// True only when the optional holds a value within 1e-6 of the expected one. An absent value fails
// rather than counting as zero, so checks for absence use !value instead.
bool near(const std::optional<double> &value, double expected)
{
    return value && std::abs(*value - expected) < 1e-6;
}

// Builds a baseline from the counters of an earlier reading and leaves every other baseline member
// at its default. The next window then counts only what grew since those reports.
StatsBaseline baselineOf(const QList<StatsReport> &reports)
{
    StatsBaseline baseline;
    baseline.counters = readStats(reports).counters;
    return baseline;
}

QStringList keysOf(const JsonBody &body)
{
    // The key order as written (QJsonObject would sort it).
    QStringList keys;
    const QByteArray json = body.toJson();
    QJsonParseError error;
    const QJsonObject object = QJsonDocument::fromJson(json, &error).object();
    // Pairs each key with the offset of its first quoted-name-and-colon in the written text.
    // Sorting the pairs then orders the keys by where they were written, which is what the order
    // assertions compare.
    QList<std::pair<qsizetype, QString>> positions;
    for (const QString &key : object.keys())
        positions.append({json.indexOf('"' + key.toUtf8() + "\":"), key});
    std::sort(positions.begin(), positions.end());
    for (const auto &p : positions)
        keys << p.second;
    return keys;
}

} // namespace

class TestStatsReader : public QObject {
    Q_OBJECT

private slots:
    // One reading with every report type the reader looks at; each expected value below is traced
    // from these reports. The codec report's packetsSent of 99999 must not reach any sum.
    void everyReportTypeGivesItsPart()
    {
        const QList<StatsReport> reports{
            // Neither a pair that is not nominated nor one still checking counts.
            report(QStringLiteral("pair-1"), QStringLiteral("candidate-pair"),
                   {{QStringLiteral("state"), QStringLiteral("succeeded")},
                    {QStringLiteral("nominated"), false},
                    {QStringLiteral("currentRoundTripTime"), 0.9}}),
            report(QStringLiteral("pair-2"), QStringLiteral("candidate-pair"),
                   {{QStringLiteral("state"), QStringLiteral("in-progress")},
                    {QStringLiteral("nominated"), true},
                    {QStringLiteral("currentRoundTripTime"), 0.8}}),
            report(QStringLiteral("pair-3"), QStringLiteral("candidate-pair"),
                   {{QStringLiteral("state"), QStringLiteral("succeeded")},
                    {QStringLiteral("nominated"), true},
                    {QStringLiteral("currentRoundTripTime"), 0.042},
                    {QStringLiteral("availableOutgoingBitrate"), 1234567.0},
                    {QStringLiteral("availableIncomingBitrate"), QStringLiteral("2500400")}}),
            report(QStringLiteral("cand-1"), QStringLiteral("local-candidate"),
                   {{QStringLiteral("candidateType"), QStringLiteral("host")},
                    {QStringLiteral("protocol"), QStringLiteral("UDP")}}),
            report(QStringLiteral("cand-2"), QStringLiteral("local-candidate"),
                   {{QStringLiteral("candidateType"), QStringLiteral("relay")},
                    {QStringLiteral("protocol"), QStringLiteral("tcp")}}),
            outbound(QStringLiteral("out-audio"), QStringLiteral("audio"), 500, 40000,
                     {{QStringLiteral("retransmittedPacketsSent"), 3}}),
            outbound(QStringLiteral("out-video-1"), QStringLiteral("video"), 900, 100000,
                     {{QStringLiteral("framesPerSecond"), 30.0},
                      {QStringLiteral("frameWidth"), 1920},
                      {QStringLiteral("frameHeight"), 1080},
                      {QStringLiteral("qualityLimitationReason"), QStringLiteral("cpu")}}),
            // The last video sender decides size and rate; a member it lacks is absent.
            outbound(QStringLiteral("out-video-2"), QStringLiteral("video"), 100, 25000,
                     {{QStringLiteral("framesPerSecond"), 15.0},
                      {QStringLiteral("frameWidth"), 1280},
                      {QStringLiteral("qualityLimitationReason"), QStringLiteral("bandwidth")}}),
            remoteInbound(QStringLiteral("rin-audio"), 7, 0.25),
            inbound(QStringLiteral("in-audio"), QStringLiteral("audio"), 480, 20, 38000,
                    {{QStringLiteral("jitter"), 0.012},
                     {QStringLiteral("concealedSamples"), 4800},
                     {QStringLiteral("totalSamplesReceived"), 96000}}),
            inbound(QStringLiteral("in-video"), QStringLiteral("video"), 1000, 5, 250000,
                    {{QStringLiteral("jitter"), 0.03},
                     {QStringLiteral("framesDropped"), 12},
                     {QStringLiteral("freezeCount"), 2},
                     {QStringLiteral("totalFreezesDuration"), 1.5}}),
            report(QStringLiteral("codec-1"), QStringLiteral("codec"),
                   {{QStringLiteral("packetsSent"), 99999}}),
        };
        const NetworkSample s = windowOf(reports).sample;
        // Only pair-3 is both succeeded and nominated, so its 0.042 s round trip gives 42 ms. The
        // round trips of pair-1 (0.9) and pair-2 (0.8) are ignored.
        QVERIFY(near(s.rttMs, 42.0));
        // Bitrates arrive in bits per second and are rounded to kbps: 1234567 gives 1235. The text
        // 2500400 is read as a number and gives 2500.
        QVERIFY(s.availableOutgoingBitrateKbps == 1235);
        QVERIFY(s.availableIncomingBitrateKbps == 2500);
        // The candidate type and protocol match cand-1, the first local candidate, with its
        // protocol UDP lowercased to udp.
        QVERIFY(s.candidatePairType == QStringLiteral("host"));
        QVERIFY(s.transportProtocol == QStringLiteral("udp"));
        // Packets sent are summed over the outbound streams: 500 + 900 + 100 = 1500. The outbound
        // loss of 7 comes from the remote-inbound report.
        QCOMPARE(s.packetsSent, 1500);
        QCOMPARE(s.retransmittedPackets, 3);
        QCOMPARE(s.packetsLostOutbound, 7);
        // Packets are summed over the inbound streams: 480 + 1000 received and 20 + 5 lost.
        QCOMPARE(s.packetsReceived, 1480);
        QCOMPARE(s.packetsLostInbound, 25);
        QCOMPARE(s.videoFramesDropped, 12);
        // Jitter is the audio receiver's 0.012 s in milliseconds; the video receiver's 0.03 s is
        // not used.
        QVERIFY(near(s.jitterMs, 12.0));
        // Frame rate and width come from out-video-2, the last video sender. It has no
        // frameHeight, so the height is absent rather than taken from out-video-1.
        QVERIFY(near(s.videoFps, 15.0));
        QVERIFY(s.videoWidth == 1280);
        QVERIFY(!s.videoHeight);
        // The quality limitation reason is cpu, from out-video-1, so it is not picked the way size
        // and rate are.
        QVERIFY(s.qualityLimitationReason == QStringLiteral("cpu"));
        // The concealed ratio is 4800 concealed samples out of 96000 received, which is 0.05.
        QVERIFY(near(s.audioConcealedRatio, 0.05));
        QVERIFY(s.videoFreezeCount == 2);
        QVERIFY(near(s.videoFreezeDurationS, 1.5));
        // Everything since the media started, over the ten seconds of the window.
        QVERIFY(near(s.audioSendKbps, 32.0));
        // Both video senders' bytes add up: (100000 + 25000) × 8 / 1000 / 10 = 100 kbps.
        QVERIFY(near(s.videoSendKbps, 100.0));
        // Received bytes give 38000 × 8 / 1000 / 10 = 30.4 kbps for audio, and 250000 bytes give
        // 200 kbps for video.
        QVERIFY(near(s.audioRecvKbps, 30.4));
        QVERIFY(near(s.videoRecvKbps, 200.0));
    }

    // Without a usable candidate pair, the round trip falls back to remote-inbound reports. The
    // first one, 0.31 s, gives 310 ms; the second, 0.5 s, is not used.
    void roundTripFallsBackToTheFarEndsReport()
    {
        const NetworkSample s = windowOf({remoteInbound(QStringLiteral("rin"), 0, 0.31),
                                          remoteInbound(QStringLiteral("rin-2"), 0, 0.5)})
                                    .sample;
        QVERIFY(near(s.rttMs, 310.0));
    }

    // The idle receiver has zero packets, so its jitter of 0 is skipped. The receiver with 90
    // packets gives 0.004 s, which is 4 ms.
    void jitterComesFromAStreamThatReceives()
    {
        // A connection that only sends lists a receiver that never received.
        const NetworkSample s = windowOf({inbound(QStringLiteral("idle"), QStringLiteral("audio"), 0, 0, 0,
                                                  {{QStringLiteral("jitter"), 0.0}}),
                                          inbound(QStringLiteral("bob"), QStringLiteral("audio"), 90, 0, 7200,
                                                  {{QStringLiteral("jitter"), 0.004}})})
                                    .sample;
        QVERIFY(near(s.jitterMs, 4.0));
    }

    // Each row puts a different QVariant into packetsSent of an audio outbound-rtp report, paired
    // with the packet count the reader should make of it.
    void numbersMayBeTextButNothingElse_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<qint64>("packets");
        QTest::newRow("whole number") << QVariant(qint64(150)) << qint64(150);
        // Fractions are cut toward zero, not rounded: 150.9 and the text 150.7 both give 150.
        QTest::newRow("fraction dropped") << QVariant(150.9) << qint64(150);
        QTest::newRow("text") << QVariant(QStringLiteral("150.7")) << qint64(150);
        // Text that is no number and a boolean both read as 0; true does not become 1.
        QTest::newRow("text that is no number") << QVariant(QStringLiteral("many")) << qint64(0);
        QTest::newRow("boolean") << QVariant(true) << qint64(0);
        // Four billion exceeds a 32-bit int, so this row checks that the count is kept in 64 bits.
        QTest::newRow("unsigned 64 bits") << QVariant(quint64(4000000000ULL)) << qint64(4000000000LL);
    }
    void numbersMayBeTextButNothingElse()
    {
        QFETCH(QVariant, value);
        QFETCH(qint64, packets);
        // Builds the report directly rather than with outbound(), so packetsSent holds exactly the
        // row's variant.
        const StatsReport r = report(
            QStringLiteral("out"), QStringLiteral("outbound-rtp"),
            {{QStringLiteral("kind"), QStringLiteral("audio")}, {QStringLiteral("packetsSent"), value}});
        QCOMPARE(windowOf({r}).sample.packetsSent, packets);
    }

    // Merges sender groups and receiver groups into one list, then checks the ids and their v
    // values in order.
    void oneReportPerIdInItsFirstPlace()
    {
        const auto r = [](const char *id, int version) {
            return report(QString::fromLatin1(id), QStringLiteral("transport"),
                          {{QStringLiteral("v"), version}});
        };
        // Within the sender groups, transport appears twice. The later values (v=2) win, but the
        // report keeps the first place it was seen, and senders come before receivers.
        const QList<QList<StatsReport>> senders{{r("transport", 1), r("mic", 1)},
                                                {r("transport", 2), r("share", 1)}};
        // The same id among receivers is that group's own.
        const QList<QList<StatsReport>> receivers{{r("bob", 1), r("transport", 3)}, {r("bob", 2)}};
        QStringList order;
        for (const StatsReport &report : mergeReports(senders, receivers))
            order << report.id + QLatin1Char('=') + report.values.value(QStringLiteral("v")).toString();
        // In the receivers, bob=1 is replaced by bob=2 in place. transport=3 stays apart from the
        // senders' transport, so a receiver id is not merged with a sender id.
        QCOMPARE(order, (QStringList{"transport=2", "mic=1", "share=1", "bob=2", "transport=3"}));
    }

    // Per-stream counters: a stream that ends takes its counters with it, a
    // new one counts from zero, and only a stream whose own counters went
    // back means the connection was rebuilt.
    void countersAreKeptPerStream_data()
    {
        // The columns are the baseline reports, the later reports, whether a counter reset is
        // expected, and the packets received and sent in the window.
        QTest::addColumn<QList<StatsReport>>("before");
        QTest::addColumn<QList<StatsReport>>("after");
        QTest::addColumn<bool>("reset");
        QTest::addColumn<qint64>("received");
        QTest::addColumn<qint64>("sent");

        // Both helpers give each packet 80 bytes, so byte counters move with the packet counts.
        const auto mic = [](qint64 packets) {
            return outbound(QStringLiteral("mic"), QStringLiteral("audio"), packets, packets * 80);
        };
        const auto from = [](const QString &who, qint64 packets, qint64 lost = 0) {
            return inbound(who, QStringLiteral("audio"), packets, lost, packets * 80);
        };
        // The leaving stream's 900 packets are dropped, not subtracted. Received is 650 - 500 =
        // 150 and sent is 1500 - 1000 = 500.
        QTest::newRow("a participant leaves")
            << QList<StatsReport>{mic(1000), from(QStringLiteral("bob"), 900),
                                  from(QStringLiteral("carol"), 500)}
            << QList<StatsReport>{mic(1500), from(QStringLiteral("carol"), 650)} << false << qint64(150)
            << qint64(500);
        // The share's 8000 packets vanish with it. Only the mic's 400 new packets count, and
        // nothing was received.
        QTest::newRow("a share stops")
            << QList<StatsReport>{mic(1000),
                                  outbound(QStringLiteral("share"), QStringLiteral("video"), 8000, 4000000)}
            << QList<StatsReport>{mic(1400)} << false << qint64(0) << qint64(400);
        // The existing stream adds 1100 - 900 = 200, and the new stream counts from zero with 30,
        // giving 230.
        QTest::newRow("a participant arrives")
            << QList<StatsReport>{mic(1000), from(QStringLiteral("bob"), 900)}
            << QList<StatsReport>{mic(1200), from(QStringLiteral("bob"), 1100),
                                  from(QStringLiteral("dave"), 30)}
            << false << qint64(230) << qint64(200);
        // The lost count falling from 12 to 10 is not a reset. Received still grows by 1110 - 900
        // = 210.
        QTest::newRow("late packets shrink a lost count")
            << QList<StatsReport>{mic(1000), from(QStringLiteral("bob"), 900, 12)}
            << QList<StatsReport>{mic(1200), from(QStringLiteral("bob"), 1110, 10)} << false << qint64(210)
            << qint64(200);
        // Both streams' packet counts went back, so a reset is reported. The received and sent
        // columns are not checked for this row.
        QTest::newRow("the connection was rebuilt")
            << QList<StatsReport>{mic(1000), from(QStringLiteral("bob"), 900)}
            << QList<StatsReport>{mic(40), from(QStringLiteral("bob"), 35)} << true << qint64(0) << qint64(0);
    }
    void countersAreKeptPerStream()
    {
        QFETCH(QList<StatsReport>, before);
        QFETCH(QList<StatsReport>, after);
        QFETCH(bool, reset);
        QFETCH(qint64, received);
        QFETCH(qint64, sent);
        // Compares the later reports against the counters of the earlier ones over the default 10
        // seconds.
        const StatsWindow w = windowOf(after, baselineOf(before));
        QCOMPARE(w.reset.has_value(), reset);
        // On a reset, the record carries the sent totals on both sides: 1000 from the baseline and
        // 40 from the new reports. The sample's counts are not checked.
        if (reset) {
            QCOMPARE(w.reset->packetsSentBefore, 1000);
            QCOMPARE(w.reset->packetsSentAfter, 40);
            return;
        }
        QCOMPARE(w.sample.packetsReceived, received);
        QCOMPARE(w.sample.packetsSent, sent);
    }

    // Send rates are absent without audio bytes, 0 when the bytes stopped growing, and divided by
    // the elapsed seconds passed in.
    void ratesNeedBytesAndDivideByTheRealTime()
    {
        // No audio sent in the call: absent, not 0.
        const QList<StatsReport> receiving{
            inbound(QStringLiteral("bob"), QStringLiteral("audio"), 100, 0, 8000)};
        // Only a receiving stream exists, so there is no audio send rate at all.
        QVERIFY(!windowOf(receiving).sample.audioSendKbps);
        const QList<StatsReport> silent{outbound(QStringLiteral("mic"), QStringLiteral("audio"), 0, 0)};
        // An outbound audio stream that never sent a byte also leaves the rate absent.
        QVERIFY(!windowOf(silent).sample.audioSendKbps);
        // Audio that stopped flowing is 0 kbps.
        const QList<StatsReport> sending{outbound(QStringLiteral("mic"), QStringLiteral("audio"), 100, 8000)};
        // The baseline equals the reading, so the bytes exist but did not grow and the rate is 0.
        // near() passes because a value is present.
        QVERIFY(near(windowOf(sending, baselineOf(sending)).sample.audioSendKbps, 0.0));
        // 4000 bytes more over 4 seconds: 8 kbps, whatever the nominal window.
        const QList<StatsReport> more{outbound(QStringLiteral("mic"), QStringLiteral("audio"), 150, 12000)};
        QVERIFY(near(windowOf(more, baselineOf(sending), 4.0).sample.audioSendKbps, 8.0));
    }

    // Checks the JSON bodies of samples and events: which keys appear, their order, how numbers
    // are rounded and how time is written.
    void samplesAndEventsAsTheServerReadsThem()
    {
        // A fresh sample with only its ids, time and one counter set.
        NetworkSample s;
        s.callId = QStringLiteral("c-1");
        s.sampledAt = QDateTime(QDate(2026, 3, 1), QTime(12, 0, 10, 5), Qt::UTC);
        s.packetsSent = 3;
        // Unset optional members are left out, while the six counters are written even when they
        // are 0.
        QCOMPARE(
            keysOf(s.toJson()),
            (QStringList{"call_id", "sampled_at", "packets_sent", "packets_lost_outbound", "packets_received",
                         "packets_lost_inbound", "retransmitted_packets", "video_frames_dropped"}));
        // Time is written in UTC ISO form with milliseconds and a Z suffix, and the JSON has no
        // space after the colon.
        QVERIFY(s.toJson().toJson().contains(R"("sampled_at":"2026-03-01T12:00:10.005Z")"));
        s.channelId = QStringLiteral("ch");
        s.rttMs = 12.3456789;
        s.audioSendKbps = 31.98765;
        s.audioConcealedRatio = 0.012345;
        s.transportProtocol = QStringLiteral("udp");
        // Optional keys take fixed places rather than being appended: channel_id lands right after
        // call_id, and rtt_ms right after sampled_at.
        QCOMPARE(keysOf(s.toJson()).mid(0, 4),
                 (QStringList{"call_id", "channel_id", "sampled_at", "rtt_ms"}));
        const QByteArray json = s.toJson().toJson();
        // Decimals are rounded when written: 12.3456789 gives 12.346, 31.98765 gives 31.988 and
        // the ratio 0.012345 gives 0.0123. The JSON itself is the failure message.
        QVERIFY2(json.contains(R"("rtt_ms":12.346)") && json.contains(R"("audio_send_kbps":31.988)") &&
                     json.contains(R"("audio_concealed_ratio":0.0123)"),
                 json.constData());
        // transport_protocol is written after the counters, at the end of the object.
        QVERIFY(json.endsWith(R"("video_frames_dropped":0,"transport_protocol":"udp"})"));

        // The fields in order are call id, channel id, time, kind, severity and detail; both ids
        // are absent here.
        NetworkEvent e{std::nullopt,
                       std::nullopt,
                       s.sampledAt,
                       NetworkEventKind::wsDisconnected,
                       EventSeverity::warning,
                       QJsonObject{{QStringLiteral("state"), QStringLiteral("reconnecting")}}};
        // Absent ids are left out entirely rather than written as null.
        QCOMPARE(e.toJson().toJson(),
                 QByteArray(R"({"occurred_at":"2026-03-01T12:00:10.005Z","kind":"ws_disconnected",)"
                            R"("severity":"warning","detail":{"state":"reconnecting"}})"));
        e.callId = QStringLiteral("c-1");
        e.channelId = QStringLiteral("ch");
        e.detail = {};
        e.kind = NetworkEventKind::screenShareStart;
        e.severity = EventSeverity::info;
        // With ids set, they lead the object, and an empty detail is still written as {}.
        QCOMPARE(e.toJson().toJson(),
                 QByteArray(R"({"call_id":"c-1","channel_id":"ch","occurred_at":"2026-03-01T12:00:10.005Z",)"
                            R"("kind":"screenshare_start","severity":"info","detail":{}})"));
    }

    // Walks every event kind by its integer value, so this relies on the enumerators from
    // callStart to counterReset being consecutive. A kind added between them must also join the
    // expected list.
    void wireNamesOfEveryKind()
    {
        QStringList names;
        for (int k = int(NetworkEventKind::callStart); k <= int(NetworkEventKind::counterReset); ++k)
            names << networkEventKindName(NetworkEventKind(k));
        // The wire spelling is screenshare_start and screenshare_stop for screenShareStart and
        // screenShareStop.
        QCOMPARE(names, (QStringList{"call_start", "call_end", "ice_disconnected", "ice_reconnected",
                                     "ice_failed", "ws_disconnected", "ws_reconnected", "api_unreachable",
                                     "quality_degraded", "quality_recovered", "screenshare_start",
                                     "screenshare_stop", "device_error", "counter_reset"}));
        QCOMPARE(
            (QStringList{eventSeverityName(EventSeverity::info), eventSeverityName(EventSeverity::warning),
                         eventSeverityName(EventSeverity::error)}),
            (QStringList{"info", "warning", "error"}));
    }
};

VELMORA_TEST(TestStatsReader)
#include "test_stats_reader.moc"
