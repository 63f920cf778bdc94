/*
 * Tests RealtimeClient against local servers. RealtimePeer is a well-behaved WebSocket server,
 * SilentPeer never answers protocol pings, and a closed port makes connection attempts fail. Every
 * client comes from makeClient, which uses fastTimings and a shared token holder that a test can
 * change after the client exists. init routes log output into m_logs and cleanup restores the
 * previous sink and level, so tests can assert on the exact lines the client writes. Events are
 * gathered by collect into a list that lives as long as the test's Subscription vector. The URL
 * builder and the back-off formula are checked with data tables.
 */
#include "data/realtime/realtime_client.h"
#include "realtime_peer.h"
#include "test_registry.h"

#include "core/task.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>

using namespace velmora;
using namespace std::chrono_literals;

namespace {

// Every real wait is a hundredth of its nominal length: 1 s of back-off is 10 ms,
// the 30 s heartbeat 300 ms. The opening timeout stays generous (2 s real).
RealtimeTimings fastTimings()
{
    return RealtimeTimings{200000ms, 30000ms, 0.01};
}

// Builds a server event. seq is left out when 0 and community_id when empty; this is how the tests
// send unnumbered events and events without a community.
QJsonObject frameOf(const char *type, qint64 seq = 0, const QString &community = {})
{
    QJsonObject e{{QStringLiteral("type"), QString::fromLatin1(type)}};
    if (seq > 0)
        e.insert(QStringLiteral("seq"), seq);
    if (!community.isEmpty())
        e.insert(QStringLiteral("community_id"), community);
    return e;
}

// A peer that completes the WebSocket handshake and then ignores every frame,
// so protocol pings stay unanswered (a server cannot be made to do that).
class SilentPeer : public QObject {
public:
    SilentPeer()
    {
        // Each new TCP connection gets its own handler, and the handshake reply is written once,
        // on the first read that contains the key.
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = m_server.nextPendingConnection()) {
                s->setParent(this);
                QObject::connect(s, &QTcpSocket::readyRead, s, [s] {
                    const QByteArray request = s->readAll();
                    // After the upgrade, incoming bytes are WebSocket frames, pings included; the
                    // upgraded flag makes the handler discard them without a reply.
                    const int at = request.indexOf("Sec-WebSocket-Key:");
                    if (at < 0 || s->property("upgraded").toBool())
                        return;
                    const int end = request.indexOf("\r\n", at);
                    // 18 is the length of "Sec-WebSocket-Key:", so the slice runs from after the
                    // colon to the line end, trimmed of surrounding spaces.
                    const QByteArray key = request.mid(at + 18, end - at - 18).trimmed();
                    // The accept value is the Base64 of the SHA-1 of the key joined to the fixed
                    // GUID of the WebSocket handshake; the client checks it before treating the
                    // connection as open.
                    const QByteArray accept = QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
                                                                       QCryptographicHash::Sha1)
                                                  .toBase64();
                    s->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                             "Sec-WebSocket-Accept: " + accept + "\r\n\r\n");
                    s->setProperty("upgraded", true);
                });
            }
        });
        // Listens on any free loopback port, which origin() then reports.
        m_server.listen(QHostAddress::LocalHost);
    }
    [[nodiscard]] QString origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }

private:
    QTcpServer m_server;
};

} // namespace

class TestRealtimeClient : public QObject {
    Q_OBJECT

    QStringList m_logs; // "LEVEL: message"
    // Saved in init and restored in cleanup, so the capturing sink never outlives a test.
    logging::Sink m_previousSink;
    LogLevel m_previousLevel = LogLevel::Warning;

    [[nodiscard]] QStringList logsMatching(const QString &prefix) const { return m_logs.filter(prefix); }

    // The provider lambda reads the token from a shared holder on every call. m_token keeps a
    // handle to that holder, so a test can change or clear the token while the client runs;
    // std::nullopt means no token yet.
    std::unique_ptr<RealtimeClient> makeClient(const QString &origin, std::optional<QString> token = QStringLiteral("tok-1"))
    {
        auto tokenHolder = std::make_shared<std::optional<QString>>(std::move(token));
        m_token = tokenHolder;
        return std::make_unique<RealtimeClient>(origin, [tokenHolder] { return *tokenHolder; }, Logger(),
                                                fastTimings());
    }
    std::shared_ptr<std::optional<QString>> m_token;

    static QList<RealtimeEvent> *collect(RealtimeClient &client, std::vector<Subscription> &subs)
    {
        // subs receives both the event listener and a callable that deletes this list. The caller
        // keeps subs alive for as long as it reads the returned pointer.
        auto *events = new QList<RealtimeEvent>;
        subs.push_back(client.listenEvents([events](const RealtimeEvent &e) { events->append(e); }));
        subs.emplace_back([events] { delete events; });
        return events;
    }

private slots:
    void init()
    {
        // FINE lines are captured only because the root level is lowered here. Each line has the
        // "LEVEL: message" form; logsMatching's filter matches anywhere in a line, not just at its
        // start.
        logging::configure();
        m_logs.clear();
        m_previousLevel = logging::rootLevel();
        logging::setRootLevel(LogLevel::Fine);
        m_previousSink = logging::setSink([this](LogLevel level, const QString &, const QString &message) {
            m_logs.append(logging::formatLine(level, message));
        });
    }
    void cleanup()
    {
        logging::setSink(m_previousSink);
        logging::setRootLevel(m_previousLevel);
    }

    void webSocketUrl_data()
    {
        QTest::addColumn<QString>("origin");
        QTest::addColumn<QString>("url");
        // http maps to ws and https to wss, the port is kept, a trailing slash is dropped and
        // /api/v1/ws is appended.
        QTest::newRow("https") << "https://chat.example.org" << "wss://chat.example.org/api/v1/ws";
        QTest::newRow("https with port") << "https://chat.example.org:8443" << "wss://chat.example.org:8443/api/v1/ws";
        QTest::newRow("http") << "http://127.0.0.1:8477" << "ws://127.0.0.1:8477/api/v1/ws";
        QTest::newRow("trailing slash") << "http://127.0.0.1:8477/" << "ws://127.0.0.1:8477/api/v1/ws";
    }
    void webSocketUrl()
    {
        QFETCH(QString, origin);
        QFETCH(QString, url);
        QCOMPARE(RealtimeClient::webSocketUrl(origin).toString(), url);
    }

    void reconnectDelay_data()
    {
        QTest::addColumn<int>("attempt");
        QTest::addColumn<int>("jitter");
        QTest::addColumn<qint64>("delay");
        // The expected delay is min(1000 << attempt, 30000) plus jitter. Attempt 4 gives 16000 +
        // 10; attempt 5 would give 32000 and is capped at 30000; a huge count must land on the cap
        // plus jitter.
        QTest::newRow("first") << 0 << 0 << qint64(1000);
        QTest::newRow("second, full jitter") << 1 << 999 << qint64(2999);
        QTest::newRow("fifth") << 4 << 10 << qint64(16010);
        QTest::newRow("capped") << 5 << 0 << qint64(30000);
        QTest::newRow("after 70 attempts") << 70 << 999 << qint64(30999);
        QTest::newRow("huge count") << 100000 << 1 << qint64(30001);
    }
    void reconnectDelay()
    {
        QFETCH(int, attempt);
        QFETCH(int, jitter);
        QFETCH(qint64, delay);
        QCOMPARE(RealtimeClient::reconnectDelay(attempt, jitter), delay);
    }

    void subscriptionsMadeWhileDisconnectedAreSentInOrderAfterConnecting()
    {
        RealtimePeer peer;
        QVERIFY(peer.start());
        auto client = makeClient(peer.origin());
        client->subscribe(QStringLiteral("c1"));
        client->subscribe(QStringLiteral("c2"));
        client->subscribe(QStringLiteral("c3"));
        // Subscribing to c1 again leaves the order unchanged rather than moving c1 to the end.
        client->subscribe(QStringLiteral("c1")); // keeps its place
        QCOMPARE(client->subscriptions(), QStringList({"c1", "c2", "c3"}));
        // Subscribing alone must not open a connection; the short wait gives a stray one time to
        // show up.
        QTest::qWait(20);
        QCOMPARE(peer.connections(), 0);

        spawn(client->connect());
        // The second connect overlaps the first, and the peer must still see only one connection.
        spawn(client->connect()); // overlapping: still one socket
        QTRY_COMPARE(peer.framesWithAction(QStringLiteral("subscribe")).size(), 3);
        QCOMPARE(peer.connections(), 1);
        // The header is "Bearer " followed by what the token provider returned when connecting.
        QCOMPARE(peer.authorization().first(), QByteArray("Bearer tok-1"));
        QCOMPARE(client->state(), RealtimeConnectionState::connected);
        QStringList order;
        for (const QJsonObject &f : peer.framesWithAction(QStringLiteral("subscribe")))
            order << f.value(QStringLiteral("community_id")).toString();
        QCOMPARE(order, QStringList({"c1", "c2", "c3"}));
        QVERIFY(logsMatching(QStringLiteral("INFO: realtime: connected")).size() == 1);

        // While connected, changes go out at once, and the wire text keeps its key order.
        client->unsubscribe(QStringLiteral("c2"));
        client->subscribe(QStringLiteral("c4"));
        QTRY_COMPARE(peer.framesWithAction(QStringLiteral("subscribe")).size(), 4);
        QCOMPARE(peer.framesWithAction(QStringLiteral("unsubscribe")).size(), 1);
        QCOMPARE(peer.framesWithAction(QStringLiteral("unsubscribe")).first().value(QStringLiteral("community_id")).toString(),
                 QStringLiteral("c2"));
        // c2 is gone and c4 follows c3, so the list keeps insertion order.
        QCOMPARE(client->subscriptions(), QStringList({"c1", "c3", "c4"}));

        // Kept across disconnect: the next connection subscribes again.
        client->disconnect();
        // Clearing the recorded frames makes the three resubscriptions on the next connection
        // count from zero, in the order c1, c3, c4.
        peer.clearFrames();
        spawn(client->connect());
        QTRY_COMPARE(peer.framesWithAction(QStringLiteral("subscribe")).size(), 3);
        QCOMPARE(peer.framesWithAction(QStringLiteral("subscribe")).last().value(QStringLiteral("community_id")).toString(),
                 QStringLiteral("c4"));
    }

    void withoutTokenDefersAndRetriesUntilOneIsThere()
    {
        RealtimePeer peer;
        QVERIFY(peer.start());
        auto client = makeClient(peer.origin(), std::nullopt);
        QList<RealtimeConnectionState> states;
        auto sub = client->listenState([&states](RealtimeConnectionState s) { states << s; });
        spawn(client->connect());
        // Right after connect, with no token, the client is already reconnecting with a retry
        // pending and has logged the deferral once.
        QCOMPARE(client->state(), RealtimeConnectionState::reconnecting);
        QVERIFY(client->reconnectPending());
        QCOMPARE(logsMatching(QStringLiteral("FINE: realtime: no access token yet, deferring connection")).size(), 1);
        // Each retry that still finds no token raises attempt and schedules another; at least two
        // are awaited before a token is supplied.
        QTRY_VERIFY(client->attempt() >= 2); // keeps retrying on the schedule
        QCOMPARE(peer.connections(), 0);

        *m_token = QStringLiteral("tok-2");
        // Setting the holder's token is enough: a later retry reads tok-2, connects and resets
        // attempt to 0.
        QTRY_COMPARE(client->state(), RealtimeConnectionState::connected);
        QCOMPARE(peer.authorization().first(), QByteArray("Bearer tok-2"));
        QCOMPARE(client->attempt(), 0);
        // The state stream starts with the current state, then only real changes.
        QCOMPARE(states.first(), RealtimeConnectionState::disconnected);
        QCOMPARE(states.last(), RealtimeConnectionState::connected);
        // Neighbouring entries must differ, so the stream never repeats a state.
        for (qsizetype i = 1; i < states.size(); ++i)
            QVERIFY(states[i] != states[i - 1]);
    }

    void serverRestartReconnectsOnTheBackOffScheduleAndGreetsAgain()
    {
        RealtimePeer peer;
        QVERIFY(peer.start());
        const quint16 port = peer.port();
        auto client = makeClient(peer.origin());
        std::vector<Subscription> subs;
        QList<RealtimeEvent> *events = collect(*client, subs);
        spawn(client->connect());
        // The peer greets on connect, so the first event is hello; the deleted message then brings
        // seq 40 for c1.
        QTRY_COMPARE(events->size(), 1);
        QCOMPARE(events->first().type(), RealtimeEventType::hello);
        peer.sendEvent(frameOf("message.deleted", 40, QStringLiteral("c1")));
        QTRY_COMPARE(events->size(), 2);

        // Down: the loss and every failed attempt schedule the next one, 1 s, 2 s, 4 s...
        peer.stop();
        // Real back-off is 10, 20 and 40 ms, so the third scheduled attempt is logged quickly.
        QTRY_VERIFY(logsMatching(QStringLiteral("(attempt 3)")).size() == 1);
        // The loss is reported once, as an error or as a close, whichever the socket saw first.
        QCOMPARE(logsMatching(QStringLiteral("INFO: realtime: socket closed")).size()
                     + logsMatching(QStringLiteral("WARNING: realtime: socket error: ")).size(),
                 1);
        QVERIFY(!logsMatching(QStringLiteral("WARNING: realtime: connection failed: ")).isEmpty());
        const QRegularExpression line(QStringLiteral("^FINE: realtime: reconnecting in (\\d+)ms \\(attempt (\\d+)\\)$"));
        // The logged delays are nominal. Attempt n must lie between 1000 << (n-1) and that plus
        // 999 ms of jitter, e.g. attempt 3 in 4000..4999, even though the real wait is a hundredth
        // of that.
        int seen = 0;
        for (const QString &l : std::as_const(m_logs)) {
            const auto m = line.match(l);
            if (!m.hasMatch())
                continue;
            const qint64 delay = m.captured(1).toLongLong();
            const int attempt = m.captured(2).toInt();
            // Attempts must appear in unbroken order from 1, one line each.
            QCOMPARE(attempt, seen + 1);
            const qint64 base = qint64(1000) << seen;
            QVERIFY2(delay >= base && delay <= base + 999, qPrintable(l));
            ++seen;
        }
        QVERIFY(seen >= 3);

        // Up again on the same port: reconnected, greeted, and the count starts over.
        QVERIFY(peer.start(port));
        QTRY_COMPARE(client->state(), RealtimeConnectionState::connected);
        QTRY_COMPARE(events->size(), 3);
        QCOMPARE(events->last().type(), RealtimeEventType::hello);
        // A successful connection resets the attempt count.
        QCOMPARE(client->attempt(), 0);

        // A new connection starts the numbering afresh: no gap against the old 40.
        peer.sendEvent(frameOf("message.deleted", 90, QStringLiteral("c1")));
        QTRY_COMPARE(events->size(), 4);
        QCOMPARE(events->last().seq(), qint64(90));
        // No "missed" line appears for the jump from 40 to 90.
        QVERIFY(logsMatching(QStringLiteral("missed")).isEmpty());
    }

    void sequenceGaps_data()
    {
        // Sent events as "community:seq"; expected published as "type:community:seq".
        QTest::addColumn<QStringList>("sent");
        QTest::addColumn<QStringList>("published");
        QTest::addColumn<QStringList>("warnings");
        // 5 then 9 misses 6, 7 and 8. A resync carrying the community and 9 is published before
        // the event itself, with a warning giving 3.
        QTest::newRow("5 then 9") << QStringList{"a:5", "a:9"}
                                  << QStringList{"message.deleted:a:5", "resync:a:9", "message.deleted:a:9"}
                                  << QStringList{"WARNING: realtime: missed 3 event(s) — requesting resync"};
        QTest::newRow("9 then 9") << QStringList{"a:9", "a:9"}
                                  << QStringList{"message.deleted:a:9", "message.deleted:a:9"} << QStringList{};
        // A lower or equal number passes without a warning; only a jump of more than one above the
        // last number counts as a gap.
        QTest::newRow("older number") << QStringList{"a:9", "a:4", "a:5"}
                                      << QStringList{"message.deleted:a:9", "message.deleted:a:4", "message.deleted:a:5"}
                                      << QStringList{};
        // Each community keeps its own last number, so interleaved a and b events are all
        // consecutive.
        QTest::newRow("communities numbered apart")
            << QStringList{"a:5", "b:1", "a:6", "b:2", "a:7"}
            << QStringList{"message.deleted:a:5", "message.deleted:b:1", "message.deleted:a:6", "message.deleted:b:2",
                           "message.deleted:a:7"}
            << QStringList{};
        QTest::newRow("gap in one community only")
            << QStringList{"a:5", "b:1", "a:8"}
            << QStringList{"message.deleted:a:5", "message.deleted:b:1", "resync:a:8", "message.deleted:a:8"}
            << QStringList{"WARNING: realtime: missed 2 event(s) — requesting resync"};
        // Events without a community are still checked against each other: 3 then 5 misses one.
        QTest::newRow("without community") << QStringList{":3", ":5"}
                                           << QStringList{"message.deleted::3", "resync::5", "message.deleted::5"}
                                           << QStringList{"WARNING: realtime: missed 1 event(s) — requesting resync"};
        // seq 0 means unnumbered: it neither raises a gap nor replaces the last number, so the 5
        // before it and the 6 after it stay consecutive.
        QTest::newRow("unnumbered events never gap") << QStringList{"a:5", "a:0", "a:6"}
                                                     << QStringList{"message.deleted:a:5", "message.deleted:a:0",
                                                                    "message.deleted:a:6"}
                                                     << QStringList{};
    }
    void sequenceGaps()
    {
        QFETCH(QStringList, sent);
        QFETCH(QStringList, published);
        QFETCH(QStringList, warnings);
        RealtimePeer peer;
        // Without the greeting, only the sent events reach the listener, so the published list can
        // be compared whole.
        peer.greet = false;
        QVERIFY(peer.start());
        auto client = makeClient(peer.origin());
        std::vector<Subscription> subs;
        QList<RealtimeEvent> *events = collect(*client, subs);
        spawn(client->connect());
        QTRY_COMPARE(client->state(), RealtimeConnectionState::connected);
        for (const QString &s : sent) {
            // ":3" splits into an empty community and 3; frameOf then leaves the community out.
            const QStringList parts = s.split(u':');
            peer.sendEvent(frameOf("message.deleted", parts[1].toLongLong(), parts[0]));
        }
        QTRY_COMPARE(events->size(), published.size());
        QStringList got;
        for (const RealtimeEvent &e : *events)
            got << QStringLiteral("%1:%2:%3")
                       .arg(realtimeEventTypes::wire(e.type()), e.communityId().value_or(QString()))
                       .arg(e.seq());
        QCOMPARE(got, published);
        for (const RealtimeEvent &e : *events) {
            // A resync event carries no payload.
            if (e.type() == RealtimeEventType::resyncRequired)
                QVERIFY(e.data().isUndefined() || e.data().isNull());
        }
        // The warnings must match exactly, so a row without a gap also proves that no warning was
        // written.
        QCOMPARE(logsMatching(QStringLiteral("WARNING:")), warnings);
    }

    void badFramesAreDroppedAndTheConnectionStays_data()
    {
        QTest::addColumn<bool>("binary");
        QTest::addColumn<QString>("frame");
        // A binary frame is refused even when its bytes are a valid hello.
        QTest::newRow("binary") << true << "{\"type\":\"hello\"}";
        QTest::newRow("not json") << false << "hello there";
        QTest::newRow("json list") << false << "[1,2]";
        QTest::newRow("type not a string") << false << "{\"type\":5}";
        // Fields of the wrong JSON type are refused rather than converted, so the string "7" is
        // not read as 7.
        QTest::newRow("seq not a number") << false << "{\"type\":\"pong\",\"seq\":\"7\"}";
        QTest::newRow("community not a string") << false << "{\"type\":\"pong\",\"community_id\":1}";
    }
    void badFramesAreDroppedAndTheConnectionStays()
    {
        QFETCH(bool, binary);
        QFETCH(QString, frame);
        RealtimePeer peer;
        peer.greet = false;
        QVERIFY(peer.start());
        auto client = makeClient(peer.origin());
        std::vector<Subscription> subs;
        QList<RealtimeEvent> *events = collect(*client, subs);
        spawn(client->connect());
        QTRY_COMPARE(client->state(), RealtimeConnectionState::connected);
        if (binary)
            peer.sendBinary(frame.toUtf8());
        else
            peer.sendText(frame);
        // The valid pong after the bad frame shows that the connection still delivers events.
        peer.sendEvent(frameOf("pong"));
        QTRY_COMPARE(events->size(), 1);
        QCOMPARE(events->first().type(), RealtimeEventType::pong);
        const QStringList warnings = logsMatching(QStringLiteral("WARNING:"));
        // Exactly one warning: the bad frame is logged and dropped, with no warning about a close
        // or a reconnection.
        QCOMPARE(warnings.size(), 1);
        QVERIFY2(warnings.first().startsWith(QStringLiteral("WARNING: realtime: could not decode a frame: ")),
                 qPrintable(warnings.first()));
        QCOMPARE(client->state(), RealtimeConnectionState::connected);
        QCOMPARE(peer.connections(), 1);
    }

    void pingsGoOutOnlyWhileConnected()
    {
        RealtimePeer peer;
        QVERIFY(peer.start());
        auto client = makeClient(peer.origin());
        spawn(client->connect());
        QTRY_COMPARE(client->state(), RealtimeConnectionState::connected);
        // Two pings take two 300 ms heartbeat periods, well inside the 5 s limit. The last frame
        // must be exactly the ping action with no other fields.
        QTRY_VERIFY_WITH_TIMEOUT(peer.framesWithAction(QStringLiteral("ping")).size() >= 2, 5000);
        QCOMPARE(peer.frames().constLast(), QJsonObject({{"action", "ping"}}));
        // The peer answers protocol pings, so the connection lives on.
        QCOMPARE(peer.connections(), 1);

        // Lost and waiting for a token: reconnecting, and no ping is due anywhere.
        *m_token = std::nullopt;
        // The token was cleared just before, so every reconnection attempt is deferred and the
        // client stays reconnecting without a socket.
        peer.stop();
        QTRY_COMPARE(client->state(), RealtimeConnectionState::reconnecting);
        const int logsBefore = static_cast<int>(m_logs.size());
        QTest::qWait(900); // three heartbeat periods
        QCOMPARE(client->state(), RealtimeConnectionState::reconnecting);
        // No line written after the loss may report a failed send, which shows that the heartbeat
        // is not pinging without a socket.
        for (const QString &l : m_logs.mid(logsBefore))
            QVERIFY2(!l.contains(QStringLiteral("send failed")), qPrintable(l));
    }

    void anUnansweredProtocolPingClosesTheConnection()
    {
        // SilentPeer never answers the protocol ping, so the client has to find the dead
        // connection through its own heartbeat.
        SilentPeer peer;
        auto client = makeClient(peer.origin());
        spawn(client->connect());
        QTRY_COMPARE(client->state(), RealtimeConnectionState::connected);
        // First beat sends the ping, the next one finds it unanswered.
        QTRY_VERIFY_WITH_TIMEOUT(!logsMatching(QStringLiteral("INFO: realtime: socket closed")).isEmpty(), 5000);
        // The close must be followed by a scheduled reconnection, attempt 1.
        QVERIFY(!logsMatching(QStringLiteral("(attempt 1)")).isEmpty());
        // Disconnecting here stops the reconnection loop before the peer is destroyed at the end
        // of the test.
        client->disconnect();
    }

    void disconnectCancelsAPendingReconnection()
    {
        RealtimePeer peer;
        QVERIFY(peer.start());
        const quint16 port = peer.port();
        // The port was free a moment ago and now nothing listens on it, so the first attempt is
        // refused and a reconnection is scheduled.
        peer.stop(); // nothing listens: the first attempt fails
        auto client = makeClient(QStringLiteral("http://127.0.0.1:%1").arg(port));
        spawn(client->connect());
        QTRY_COMPARE(client->state(), RealtimeConnectionState::reconnecting);
        QVERIFY(client->reconnectPending());

        client->disconnect();
        // disconnect takes effect at once and cancels the pending retry, so restarting the peer on
        // that port must draw no connection.
        QCOMPARE(client->state(), RealtimeConnectionState::disconnected);
        QVERIFY(!client->reconnectPending());
        QVERIFY(peer.start(port));
        QTest::qWait(300); // ten times the pending delay
        QCOMPARE(peer.connections(), 0);
        QCOMPARE(client->state(), RealtimeConnectionState::disconnected);

        spawn(client->connect()); // only an explicit connect opens again
        QTRY_COMPARE(peer.connections(), 1);
    }

    void disposeStopsEverything()
    {
        RealtimePeer peer;
        QVERIFY(peer.start());
        auto client = makeClient(peer.origin());
        spawn(client->connect());
        QTRY_COMPARE(client->state(), RealtimeConnectionState::connected);
        client->dispose();
        QCOMPARE(client->state(), RealtimeConnectionState::disconnected);
        // After dispose, connect does nothing: the peer still counts only the connection made
        // before, and the state stays disconnected.
        spawn(client->connect());
        QTest::qWait(100);
        QCOMPARE(peer.connections(), 1);
        QCOMPARE(client->state(), RealtimeConnectionState::disconnected);
    }

    void aBurstOfEventsArrivesCompleteAndInOrder()
    {
        RealtimePeer peer;
        peer.greet = false;
        QVERIFY(peer.start());
        auto client = makeClient(peer.origin());
        std::vector<Subscription> subs;
        QList<RealtimeEvent> *events = collect(*client, subs);
        spawn(client->connect());
        QTRY_COMPARE(client->state(), RealtimeConnectionState::connected);
        // A thousand frames sent in one go must arrive with none lost, reordered or misnumbered;
        // their consecutive seq values also mean no gap warning.
        for (int i = 1; i <= 1000; ++i) {
            QJsonObject e = frameOf("message.created", i, QStringLiteral("c1"));
            e.insert(QStringLiteral("data"), QJsonObject{{"id", QString::number(i)}, {"channel_id", "ch"}});
            peer.sendEvent(e);
        }
        QTRY_COMPARE_WITH_TIMEOUT(events->size(), 1000, 10000);
        for (int i = 0; i < 1000; ++i) {
            QCOMPARE(events->at(i).seq(), qint64(i + 1));
            // message() reads the event's data, so each parsed id must match its seq.
            QCOMPARE(events->at(i).message()->id(), QString::number(i + 1));
        }
        QVERIFY(logsMatching(QStringLiteral("WARNING:")).isEmpty());
    }
};

VELMORA_TEST(TestRealtimeClient)
#include "test_realtime_client.moc"
