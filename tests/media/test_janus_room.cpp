// Calls through a real Janus: two participants with tones for microphones.

#include "await_task.h"
#include "room_harness.h"
#include "test_registry.h"

#include <QNetworkProxy>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <csignal>

using namespace velmora::media;

// Lets QTest data columns and QFETCH carry DisconnectReason values.
Q_DECLARE_METATYPE(velmora::media::DisconnectReason)
using velmora::test::await;
using velmora::test::statsOf;
using velmora::test::waitFor;

namespace {

// Reads statistics until `accept` holds, at most `timeoutMs`.
bool statsUntil(MediaTrack *track, const std::function<bool(const QList<StatsReport> &)> &accept, int timeoutMs,
                QList<StatsReport> *last = nullptr)
{
    // Each pass reads statistics once and then waits 250 ms; because statsOf itself may wait up to
    // 10 seconds, the total can exceed timeoutMs by one read.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        const QList<StatsReport> reports = velmora::test::statsOf(track);
        // last receives every reading, so after a timeout it holds the final reports for
        // diagnosis.
        if (last)
            *last = reports;
        if (accept(reports))
            return true;
        QTest::qWait(250);
    }
    return false;
}

qint64 number(const QVariantMap &report, const char *name)
{
    // Missing fields read as 0, so a comparison such as "> 20" fails rather than throwing.
    return report.value(QString::fromLatin1(name)).toLongLong();
}

// The highest level received over `ms` (a voice comes and goes).
double peakLevel(RemoteTrack *track, int ms)
{
    // Samples every 100 ms, about 30 readings over 3000 ms; with no report at all the peak stays
    // 0.
    QElapsedTimer clock;
    clock.start();
    double peak = 0;
    while (clock.elapsed() < ms) {
        const QVariantMap in = velmora::test::reportOf(statsOf(track), QStringLiteral("inbound-rtp"));
        peak = std::max(peak, in.value(QStringLiteral("audioLevel")).toDouble());
        QTest::qWait(100);
    }
    return peak;
}

// The switches of a room's voice processing: echo cancellation, noise
// suppression, gain control; empty without a processing element.
QList<bool> processingSwitches(JanusRoom &room)
{
    QList<bool> switches;
    // Searches the whole pipeline, nested bins included, by factory name; only the first element
    // found is read.
    GstIterator *it = gst_bin_iterate_all_by_element_factory_name(GST_BIN(room.engine()->pipeline()), "webrtcdsp");
    GValue item = G_VALUE_INIT;
    if (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        gboolean echo = FALSE, noise = FALSE, gain = FALSE;
        g_object_get(g_value_get_object(&item), "echo-cancel", &echo, "noise-suppression", &noise, "gain-control",
                     &gain, nullptr);
        // Order is echo, noise, gain, the order the tests' expected lists use.
        switches = {bool(echo), bool(noise), bool(gain)};
        // Releases the element reference held in item before the iterator is freed.
        g_value_unset(&item);
    }
    gst_iterator_free(it);
    return switches;
}

// What a room that ended still holds of `others` (each was in it with a
// microphone): they must all have left, their microphones unsubscribed first.
QString leftovers(const velmora::test::CallParticipant &p, const QStringList &others)
{
    QStringList wrong;
    // Any remote participant still listed after the room ended counts as wrong.
    for (RemoteParticipant *remote : p.room->remoteParticipants())
        wrong.append(remote->identity() + QStringLiteral(" is still listed"));
    for (const QString &other : others) {
        // Both events must exist and "left" must come after "unsubscribed": "unsubscribed bob
        // microphone" then "left bob" passes, while the reverse order or a missing event reports
        // "bob did not leave"; indexOf finds the first occurrence.
        const qsizetype unsubscribed = p.events.indexOf(QStringLiteral("unsubscribed ") + other
                                                        + QStringLiteral(" microphone"));
        const qsizetype left = p.events.indexOf(QStringLiteral("left ") + other);
        if (unsubscribed < 0 || left < unsubscribed)
            wrong.append(other + QStringLiteral(" did not leave"));
    }
    // An empty string means nothing is wrong; callers pass it to QVERIFY2 as the failure message.
    return wrong.join(QStringLiteral(", "));
}

} // namespace

class TestJanusRoom : public QObject {
    Q_OBJECT

    velmora::test::JanusFixture fixture;
    // Two tones at different pitches, one for each speaker in the two-way cases.
    QString toneA, toneB;

private slots:
    void initTestCase()
    {
        VELMORA_SKIP_WITHOUT_JANUS();
        toneA = fixture.toneSource(440);
        toneB = fixture.toneSource(660);
    }

    void twoParticipantsHearEachOther()
    {
        const QString room = await(fixture.createRoom(false));
        auto alice = joinCall(fixture, room, QStringLiteral("alice"), testRoomOptions(fixture, toneA));
        auto bob = joinCall(fixture, room, QStringLiteral("bob"), testRoomOptions(fixture, toneB));

        // Both directions must be subscribed before any levels are checked.
        QVERIFY2(waitFor([&] { return alice->track(QStringLiteral("bob"), TrackSource::microphone)
                                      && bob->track(QStringLiteral("alice"), TrackSource::microphone); },
                         10000),
                 "each participant receives the other's microphone");
        QVERIFY(alice->events.contains(QStringLiteral("published bob microphone")));
        QVERIFY(bob->events.contains(QStringLiteral("subscribed alice microphone")));

        // Audio flows both ways: decoded at a tone's level, not just packets.
        for (auto [listener, speaker] : {std::pair{alice.get(), bob.get()}, std::pair{bob.get(), alice.get()}}) {
            RemoteTrack *heard = listener->track(speaker->identity, TrackSource::microphone);
            QList<StatsReport> reports;
            const bool flowing = statsUntil(
                heard,
                [](const QList<StatsReport> &r) {
                    const QVariantMap in = velmora::test::reportOf(r, QStringLiteral("inbound-rtp"));
                    // Needs more than 2000 bytes and a level above 0.05, so audio is decoded at a
                    // tone's level, not just packets received.
                    return number(in, "bytesReceived") > 2000 && in.value(QStringLiteral("audioLevel")).toDouble() > 0.05;
                },
                8000, &reports);
            QVERIFY2(flowing, qPrintable(listener->identity + " hears " + speaker->identity));
            const QVariantMap out = velmora::test::reportOf(statsOf(speaker->localTrack(TrackSource::microphone)),
                                                            QStringLiteral("outbound-rtp"));
            // The matching sender must have sent more than 20 packets.
            QVERIFY(number(out, "packetsSent") > 20);
        }
        // Waits for the latest speaker list to be exactly alice then bob, in that order.
        QVERIFY2(waitFor([&] { return !alice->speakers.isEmpty()
                                      && alice->speakers.last() == QStringList{QStringLiteral("alice"), QStringLiteral("bob")}; },
                         3000),
                 "both tones count as speaking");

        // A disabled remote track is received but no longer played.
        RemoteTrack *bobHeard = alice->track(QStringLiteral("bob"), TrackSource::microphone);
        // Only the enabled flag is checked; it is restored at once so the rest of the call is
        // unaffected.
        bobHeard->setEnabled(false);
        QVERIFY(!bobHeard->isEnabled());
        bobHeard->setEnabled(true);

        // A client-side leave must give exactly one clientInitiated reason.
        await(alice->room->disconnect());
        QCOMPARE(alice->disconnects, QList<DisconnectReason>{DisconnectReason::clientInitiated});
        const QString kept = leftovers(*alice, {QStringLiteral("bob")});
        QVERIFY2(kept.isEmpty(), qPrintable(kept));
        // After leaving, the last reported speaker list is empty.
        QCOMPARE(alice->speakers.last(), QStringList());
        // The remaining side sees alice leave and her microphone unpublished.
        QVERIFY(waitFor([&] { return bob->events.contains(QStringLiteral("left alice")); }, 5000));
        QVERIFY(bob->events.contains(QStringLiteral("unpublished alice microphone")));
    }

    void voiceProcessingKeepsTheVoice()
    {
        // A steady tone is what noise suppression learns as noise and takes
        // down over time; bursts with pauses between them, like syllables,
        // show it the noise floor, as speech does.
        const QString syllables = fixture.syllableSource(300);
        const QString room = await(fixture.createRoom(false));
        RoomOptions speakerOptions = testRoomOptions(fixture, syllables);
        AudioCaptureOptions &processing = speakerOptions.audioCapture;
        // All three processing switches are turned on for the speaker only; the listener keeps the
        // defaults with processing off.
        processing.echoCancellation = processing.noiseSuppression = processing.autoGainControl = true;
        // Both participants play through the fixture's silent output.
        speakerOptions.outputDeviceId = fixture.silentOutput();
        RoomOptions listenerOptions = testRoomOptions(fixture, syllables);
        listenerOptions.outputDeviceId = fixture.silentOutput();
        auto alice = joinCall(fixture, room, QStringLiteral("alice"), speakerOptions);
        auto bob = joinCall(fixture, room, QStringLiteral("bob"), listenerOptions, false);
        QVERIFY(waitFor([&] { return bob->track(QStringLiteral("alice"), TrackSource::microphone); }, 10000));
        RemoteTrack *heard = bob->track(QStringLiteral("alice"), TrackSource::microphone);
        // The pipeline's processing element must carry exactly the three requested settings.
        QCOMPARE(processingSwitches(*alice->room), (QList<bool>{true, true, true}));

        // Silence reads below 0.005; the processed voice about 0.1 (0.3 unprocessed).
        QTest::qWait(2000);
        const double processed = peakLevel(heard, 3000);
        QVERIFY2(processed > 0.05, qPrintable(QStringLiteral("heard at %1").arg(processed)));

        // Switched during the call: each setting reaches its own switch, and the voice stays.
        AudioCaptureOptions mixed = processing;
        mixed.echoCancellation = mixed.autoGainControl = false;
        // Re-enabling the microphone with new options changes processing mid-call; echo and gain
        // go off, noise stays on.
        await(alice->room->localParticipant()->setMicrophoneEnabled(true, mixed), 5000);
        // The expected list reads echo off, noise on, gain off, matching the options just applied.
        QCOMPARE(processingSwitches(*alice->room), (QList<bool>{false, true, false}));
        QTest::qWait(1000);
        const double switched = peakLevel(heard, 3000);
        QVERIFY2(switched > 0.05, qPrintable(QStringLiteral("heard at %1").arg(switched)));
    }

    void muteIsSeenByOthersAndSilences()
    {
        const QString room = await(fixture.createRoom(false));
        auto alice = joinCall(fixture, room, QStringLiteral("alice"), testRoomOptions(fixture, toneA));
        auto bob = joinCall(fixture, room, QStringLiteral("bob"), testRoomOptions(fixture, toneB));
        QVERIFY(waitFor([&] { return bob->track(QStringLiteral("alice"), TrackSource::microphone); }, 10000));

        await(alice->room->localParticipant()->setMicrophoneEnabled(false));
        // The local muted event is checked without waiting: it must already be recorded when the
        // mute completes.
        QVERIFY(alice->events.contains(QStringLiteral("muted alice microphone")));
        QVERIFY(alice->localTrack(TrackSource::microphone)->isMuted());
        QVERIFY2(waitFor([&] { return bob->events.contains(QStringLiteral("muted alice microphone")); }, 5000),
                 "the other side is told");
        QVERIFY(bob->publication(QStringLiteral("alice"), TrackSource::microphone)->isMuted());
        RemoteTrack *heard = bob->track(QStringLiteral("alice"), TrackSource::microphone);
        // The far end's received level must fall below 0.01 within 5 seconds.
        QVERIFY2(statsUntil(heard,
                            [](const QList<StatsReport> &r) {
                                return velmora::test::reportOf(r, QStringLiteral("inbound-rtp"))
                                           .value(QStringLiteral("audioLevel")).toDouble() < 0.01;
                            },
                            5000),
                 "a muted microphone is silent at the far end");

        await(alice->room->localParticipant()->setMicrophoneEnabled(true));
        QVERIFY(waitFor([&] { return bob->events.contains(QStringLiteral("unmuted alice microphone")); }, 5000));
        // Unmuting clears the publication's muted state on the far side.
        QVERIFY(!bob->publication(QStringLiteral("alice"), TrackSource::microphone)->isMuted());
    }

    void statisticsUseStandardNames()
    {
        const QString room = await(fixture.createRoom(false));
        auto alice = joinCall(fixture, room, QStringLiteral("alice"), testRoomOptions(fixture, toneA));
        auto bob = joinCall(fixture, room, QStringLiteral("bob"), testRoomOptions(fixture, toneB));
        QVERIFY(waitFor([&] { return bob->track(QStringLiteral("alice"), TrackSource::microphone); }, 10000));

        QList<StatsReport> sent;
        // Waits for both sent packets and a remote-inbound report, which only exists once the far
        // end has reported back.
        QVERIFY(statsUntil(alice->localTrack(TrackSource::microphone),
                           [](const QList<StatsReport> &r) {
                               return number(velmora::test::reportOf(r, QStringLiteral("outbound-rtp")),
                                             "packetsSent") > 0
                                      && !velmora::test::reportOf(r, QStringLiteral("remote-inbound-rtp")).isEmpty();
                           },
                           8000, &sent));
        // No key in any report may contain a hyphen; a failing key is shown with its report type,
        // for example "outbound-rtp: bytes-sent".
        for (const StatsReport &r : sent)
            for (auto it = r.values.cbegin(); it != r.values.cend(); ++it)
                QVERIFY2(!it.key().contains(QLatin1Char('-')), qPrintable(r.type + ": " + it.key()));

        const QVariantMap out = velmora::test::reportOf(sent, QStringLiteral("outbound-rtp"));
        QCOMPARE(out.value(QStringLiteral("kind")).toString(), QStringLiteral("audio"));
        // Every packet carries at least one byte, so a total below the packet count means the
        // fields were mixed up.
        QVERIFY(number(out, "bytesSent") > number(out, "packetsSent"));
        const QVariantMap source = velmora::test::reportOf(sent, QStringLiteral("media-source"));
        QVERIFY2(source.value(QStringLiteral("audioLevel")).toDouble() > 0.05, "the tone's level is reported");
        const QVariantMap back = velmora::test::reportOf(sent, QStringLiteral("remote-inbound-rtp"));
        QVERIFY2(back.contains(QStringLiteral("roundTripTime")), "round trip reported by the far end");
        // Round trip is in seconds; over loopback it stays well under one.
        QVERIFY(back.value(QStringLiteral("roundTripTime")).toDouble() < 1.0); // seconds, on loopback

        // The candidates are told apart by the pair, not by webrtcbin's labels.
        const QVariantMap local = velmora::test::reportOf(sent, QStringLiteral("local-candidate"));
        // The local candidate must use the first ICE address the options restricted gathering to.
        QCOMPARE(local.value(QStringLiteral("address")).toString(), fixture.iceAddresses().first());
        QVERIFY(local.contains(QStringLiteral("candidateType")));

        const QVariantMap in = velmora::test::reportOf(
            statsOf(bob->track(QStringLiteral("alice"), TrackSource::microphone)), QStringLiteral("inbound-rtp"));
        QCOMPARE(in.value(QStringLiteral("kind")).toString(), QStringLiteral("audio"));
        QVERIFY(in.contains(QStringLiteral("packetsReceived")));
        QVERIFY(in.contains(QStringLiteral("jitter")));
    }

    void serverSideEndsMapToReasons()
    {
        const QString room = await(fixture.createRoom(false));
        auto alice = joinCall(fixture, room, QStringLiteral("alice"), testRoomOptions(fixture, toneA));
        auto bob = joinCall(fixture, room, QStringLiteral("bob"), testRoomOptions(fixture, toneB), false);
        // carol publishes, so the leftovers checks below can require her microphone to be
        // unsubscribed before she is listed as gone.
        auto carol = joinCall(fixture, room, QStringLiteral("carol"), testRoomOptions(fixture, toneB));
        QVERIFY(waitFor([&] { return alice->track(QStringLiteral("carol"), TrackSource::microphone)
                                     && bob->track(QStringLiteral("carol"), TrackSource::microphone); },
                        10000));

        // The same identity again is refused, and says why.
        JanusRoom twin(testRoomOptions(fixture, toneA), velmora::Logger(QStringLiteral("velmora.test")));
        try {
            await(twin.connect(fixture.roomUrl(room, QStringLiteral("alice")), fixture.token()));
            QFAIL("a second alice joined");
        } catch (const MediaRoomError &error) {
            QCOMPARE(error.reason(), DisconnectReason::duplicateIdentity);
        }
        // A refused join leaves the room disconnected.
        QCOMPARE(twin.connectionState(), ConnectionState::disconnected);

        // bob must see alice before the kick, so that his later "left alice" event reflects the
        // kick.
        QVERIFY(waitFor([&] { return bob->remote(QStringLiteral("alice")) != nullptr; }, 5000));
        // Removing a participant on the server must map to participantRemoved on her side.
        await(fixture.kick(room, QStringLiteral("alice")));
        QVERIFY(waitFor([&] { return !alice->disconnects.isEmpty(); }, 5000));
        QCOMPARE(alice->disconnects, QList<DisconnectReason>{DisconnectReason::participantRemoved});
        QCOMPARE(alice->room->connectionState(), ConnectionState::disconnected);
        const QString aliceKept = leftovers(*alice, {QStringLiteral("carol")});
        QVERIFY2(aliceKept.isEmpty(), qPrintable(aliceKept));
        QVERIFY(waitFor([&] { return bob->events.contains(QStringLiteral("left alice")); }, 5000));

        // Destroying the room must end bob's call with roomDeleted, and his view of carol must be
        // cleared too.
        await(fixture.destroyRoom(room));
        QVERIFY(waitFor([&] { return !bob->disconnects.isEmpty(); }, 5000));
        QCOMPARE(bob->disconnects, QList<DisconnectReason>{DisconnectReason::roomDeleted});
        const QString bobKept = leftovers(*bob, {QStringLiteral("carol")});
        QVERIFY2(bobKept.isEmpty(), qPrintable(bobKept));
    }

    void janusStoppedMidCall_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<bool>("restartAtOnce");
        QTest::addColumn<DisconnectReason>("reason");
        // Gone for good: every attempt to get the session back is refused.
        QTest::newRow("crash") << int(SIGKILL) << false << DisconnectReason::reconnectAttemptsExceeded;
        QTest::newRow("shutdown") << int(SIGTERM) << false << DisconnectReason::reconnectAttemptsExceeded;
        // Back at once but without our session: the server was restarted.
        QTest::newRow("restart") << int(SIGKILL) << true << DisconnectReason::serverShutdown;
        // Frozen: the socket stays open but keepalives go unanswered, and so
        // does every attempt to get the session back.
        QTest::newRow("frozen") << int(SIGSTOP) << false << DisconnectReason::reconnectAttemptsExceeded;
    }

    void janusStoppedMidCall()
    {
        QFETCH(int, signal);
        QFETCH(bool, restartAtOnce);
        QFETCH(DisconnectReason, reason);
        const QString room = await(fixture.createRoom(false));
        RoomOptions aliceOptions = testRoomOptions(fixture, toneA);
        RoomOptions bobOptions = testRoomOptions(fixture, toneB);
        // A frozen server is noticed by an unanswered keepalive; frequent ones keep this short.
        aliceOptions.signallingKeepalive = bobOptions.signallingKeepalive = std::chrono::milliseconds(1000);
        auto alice = joinCall(fixture, room, QStringLiteral("alice"), aliceOptions);
        auto bob = joinCall(fixture, room, QStringLiteral("bob"), bobOptions);
        QVERIFY(waitFor([&] { return alice->track(QStringLiteral("bob"), TrackSource::microphone)
                                     && bob->track(QStringLiteral("alice"), TrackSource::microphone); },
                        10000));

        const bool frozen = signal == SIGSTOP;
        // SIGSTOP rows freeze the process; the other rows stop it with the row's signal.
        QVERIFY(frozen ? fixture.freezeJanus(true) : fixture.stopJanus(signal));
        // The guard brings Janus back when the test ends, even after a failed check; the restart
        // row dismisses it and starts Janus at once instead.
        auto restart = qScopeGuard([&] { QVERIFY(frozen ? fixture.freezeJanus(false) : fixture.startJanus()); });
        if (restartAtOnce) {
            restart.dismiss();
            QVERIFY(fixture.startJanus());
        }
        for (velmora::test::CallParticipant *p : {alice.get(), bob.get()}) {
            // Each attempt on a frozen server waits for a handshake that never comes.
            QVERIFY2(waitFor([&] { return !p->disconnects.isEmpty(); }, 60000),
                     qPrintable(p->identity + " is told the call ended"));
            // Exactly one reason, equal to the row's.
            QCOMPARE(p->disconnects, QList<DisconnectReason>{reason});
            QCOMPARE(p->room->connectionState(), ConnectionState::disconnected);
            // A reconnect was attempted, and never succeeded.
            QVERIFY2(p->events.contains(QStringLiteral("reconnecting")), "it tried to get the session back first");
            QVERIFY(!p->events.contains(QStringLiteral("reconnected")));
            const QString other = p == alice.get() ? QStringLiteral("bob") : QStringLiteral("alice");
            const QString kept = leftovers(*p, {other});
            QVERIFY2(kept.isEmpty(), qPrintable(kept));
        }
        // Nothing more is reported (a keepalive falls due meanwhile); leaving a
        // room that already ended does nothing, and disposing of it is safe.
        QTest::qWait(1500);
        QCOMPARE(bob->disconnects.size(), 1);
        // Leaving an already ended room must not add another disconnect.
        await(alice->room->disconnect(), 5000);
        QCOMPARE(alice->disconnects.size(), 1);
        // Both rooms are destroyed while their participants still exist, then events are processed
        // for 100 ms so deferred work runs during the test.
        alice->room.reset();
        bob->room.reset();
        QTest::qWait(100);
    }

    void signallingNeedsTlsBeyondThisComputer_data()
    {
        QTest::addColumn<QString>("address"); // "%1" is the listener's port
        QTest::addColumn<bool>("developmentBuild");
        QTest::addColumn<bool>("allowed");
        // Rows vary scheme, host and build kind; allowed says whether a connection attempt may be
        // made at all.
        QTest::newRow("ws loopback, development") << "ws://127.0.0.1:%1" << true << true;
        // As for the chat server, only a development build talks in clear to this computer.
        QTest::newRow("ws loopback, release") << "ws://127.0.0.1:%1" << false << false;
        QTest::newRow("ws localhost, release") << "ws://localhost:%1" << false << false;
        QTest::newRow("ws remote, development") << "ws://192.0.2.10:%1" << true << false;
        QTest::newRow("ws remote, release") << "ws://media.example.com:%1" << false << false;
        QTest::newRow("wss remote, release") << "wss://192.0.2.10:%1" << false << true;
        QTest::newRow("wss loopback, release") << "wss://127.0.0.1:%1" << false << true;
    }

    void signallingNeedsTlsBeyondThisComputer()
    {
        QFETCH(QString, address);
        QFETCH(bool, developmentBuild);
        QFETCH(bool, allowed);
        // Every connection ends at this listener: loopback ones directly, the
        // others through it as the application's proxy, so nothing leaves the
        // computer and each attempt is seen. It hangs up on whatever arrives.
        QTcpServer listener;
        // Listens on the local host with a port chosen by the system.
        QVERIFY(listener.listen(QHostAddress::LocalHost));
        QByteArrayList received;
        // Each accepted socket records one read, hangs up and deletes itself once disconnected.
        QObject::connect(&listener, &QTcpServer::newConnection, &listener, [&] {
            while (QTcpSocket *socket = listener.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [&received, socket] {
                    received.append(socket->readAll());
                    socket->disconnectFromHost();
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        // The previous application proxy is saved and restored by the guard, so later tests see it
        // unchanged.
        const QNetworkProxy previous = QNetworkProxy::applicationProxy();
        QNetworkProxy::setApplicationProxy(
            QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), listener.serverPort()));
        auto restore = qScopeGuard([&] { QNetworkProxy::setApplicationProxy(previous); });

        RoomOptions options = testRoomOptions(fixture, toneA);
        options.developmentBuild = developmentBuild;
        JanusRoom room(options, velmora::Logger(QStringLiteral("velmora.test")));
        // The port replaces "%1", and room and identity parameters are appended.
        const QString url = address.arg(listener.serverPort()) + QStringLiteral("/?room=r&identity=alice");
        try {
            await(room.connect(url, fixture.token()), 15000);
            QFAIL("the listener is no media server");
        } catch (const MediaRoomError &error) {
            // Refused: the join's reason, and not even a connection was opened.
            // Allowed: the connection was made, then lost when the listener hung up.
            QCOMPARE(error.reason(),
                     allowed ? DisconnectReason::signalingConnectionFailure : DisconnectReason::joinFailure);
        }
        QCOMPARE(room.connectionState(), ConnectionState::disconnected);
        if (allowed) {
            // An allowed address makes exactly one attempt.
            QCOMPARE(received.size(), 1);
            // A remote address came through the proxy, asked for by name.
            const QString host = QUrl(url).host();
            // For any host other than the loopback address, the first bytes must be an HTTP
            // CONNECT naming that host, so it went through the proxy by name and was not resolved
            // here.
            if (host != QLatin1String("127.0.0.1"))
                QVERIFY2(received.first().startsWith("CONNECT " + host.toUtf8()), received.first().constData());
        } else {
            // The 100 ms wait leaves time for any late connection to be recorded before asserting
            // none came.
            QTest::qWait(100);
            QVERIFY2(received.isEmpty(), received.isEmpty() ? "" : received.first().constData());
        }
    }

    void unusableAddressOrTokenFailsToJoin()
    {
        const QString room = await(fixture.createRoom(false));
        JanusRoom noRoom(testRoomOptions(fixture, toneA), velmora::Logger(QStringLiteral("velmora.test")));
        try {
            // An address without a room parameter must fail to join.
            await(noRoom.connect(fixture.url() + QStringLiteral("/?identity=alice"), fixture.token()));
            QFAIL("joined without a room");
        } catch (const MediaRoomError &error) {
            QCOMPARE(error.reason(), DisconnectReason::joinFailure);
        }
        JanusRoom badToken(testRoomOptions(fixture, toneA), velmora::Logger(QStringLiteral("velmora.test")));
        try {
            // A token that the server does not accept must also end in joinFailure.
            await(badToken.connect(fixture.roomUrl(room, QStringLiteral("alice")), QStringLiteral("1,janus,x:forged")));
            QFAIL("joined with a forged token");
        } catch (const MediaRoomError &error) {
            QCOMPARE(error.reason(), DisconnectReason::joinFailure);
        }
    }
};

VELMORA_TEST(TestJanusRoom)

#include "test_janus_room.moc"
