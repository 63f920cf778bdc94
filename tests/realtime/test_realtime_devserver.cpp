// The realtime client against the real dev server: subscriptions, restarts and
// back-off, sequence gaps, bad frames, heartbeats, the voice roster from real
// events, a burst of messages, and two users seeing each other's actions.

#include "data/realtime/realtime_client.h"
#include "data/realtime/voice_roster.h"
#include "dev_server_fixture.h"
#include "log_capture.h"
#include "test_registry.h"

#include "core/task.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QtTest>

#include <memory>

using namespace velmora;
using namespace std::chrono_literals;
using velmora::test::DevServerFixture;
using velmora::test::LogCapture;

namespace {

// Upper bound in milliseconds for every wait on the dev server; with the tenth-scale timings it
// leaves room for many reconnect and heartbeat periods.
constexpr int kWaitMs = 15000;

// Real waits at a tenth: back-off 1 s is 100 ms, the heartbeat 3 s.
RealtimeTimings tenthTimings()
{
    // The second field is the heartbeat period and the third the scale factor, so 30000 ms × 0.1
    // gives the 3 s heartbeat; the next test passes 3000 ms to get 300 ms.
    return RealtimeTimings{150000ms, 30000ms, 0.1};
}

// A signed-in user's realtime client and everything it published.
struct Session {
    // Always constructed in the initialiser list, so the destructor can call dispose without a
    // null check.
    std::unique_ptr<RealtimeClient> client;
    // Every event the client published, in arrival order; tests locate events by index in it, so
    // nothing is ever removed.
    QList<RealtimeEvent> events;
    // Handle of the listener registered in the constructor, kept for as long as the Session lives.
    Subscription subscription;

    // The token provider always yields the same fixed token. The listener captures `this`, which
    // is sound only because the unique_ptr member and the user-declared destructor make Session
    // neither copyable nor movable.
    Session(const QUrl &origin, const QString &token, RealtimeTimings timings = tenthTimings())
        : client(std::make_unique<RealtimeClient>(
              origin.toString(), [token] { return std::optional<QString>(token); }, Logger(), timings))
    {
        subscription = client->listenEvents([this](const RealtimeEvent &e) { events.append(e); });
    }
    ~Session() { client->dispose(); }

    // Filters a copy of the recorded events; calling it repeatedly inside a QTRY loop sees events
    // added since the previous call.
    [[nodiscard]] QList<RealtimeEvent> ofType(RealtimeEventType type) const
    {
        QList<RealtimeEvent> out;
        for (const RealtimeEvent &e : events)
            if (e.type() == type)
                out.append(e);
        return out;
    }
    // Returns false if the client has not reached the connected state within kWaitMs; it does not
    // start the connection itself.
    bool connected()
    {
        return QTest::qWaitFor([this] { return client->state() == RealtimeConnectionState::connected; }, kWaitMs);
    }
    // Waits until the server has taken the client's subscriptions: a subscription
    // to a community that does not exist is refused with an error event, after them.
    bool settled()
    {
        // Counting from the current number of errors keeps errors from earlier steps out of the
        // check.
        const qsizetype errors = ofType(RealtimeEventType::error).size();
        client->subscribe(QStringLiteral("no-such-community"));
        client->unsubscribe(QStringLiteral("no-such-community"));
        // The count must grow by exactly two, one refusal for the subscribe and one for the
        // unsubscribe; a further error in between would make this time out.
        return QTest::qWaitFor([&] { return ofType(RealtimeEventType::error).size() == errors + 2; }, kWaitMs);
    }
    // Returns the first event whose message payload has this body; events without a message
    // payload are skipped, and an empty optional means none has arrived yet.
    std::optional<RealtimeEvent> messageWithBody(const QString &body) const
    {
        for (const RealtimeEvent &e : events)
            if (const auto m = e.message(); m && m->body() == body)
                return e;
        return std::nullopt;
    }
};

} // namespace

// Runs against one dev server started once for the whole class; the owner and bob accounts are
// shared by every test, and each test builds its own Session.
class TestRealtimeDevServer : public QObject {
    Q_OBJECT

    DevServerFixture m_server;
    // Signed-in owner of the fixture's default community; most server calls in the tests use its
    // token.
    DevServerFixture::Account m_owner;
    // Second user, registered in initTestCase; tests use it as a separate subscriber and as the
    // other party in presence, DM and invitation checks.
    DevServerFixture::Account m_bob;

    // Posts a message as the token's user; callers expect status 201 on success.
    DevServerFixture::Reply post(const QString &channelId, const QString &body, const QString &token)
    {
        return m_server.call("POST", QStringLiteral("/channels/%1/messages").arg(channelId),
                             QJsonObject{{QStringLiteral("body"), body}}, token);
    }
    // Server log lines since `from` that match.
    QStringList serverLines(qsizetype from, const QString &contains)
    {
        // The offset is a character position into the whole server output, so passing the size
        // taken before an action keeps only the lines logged after it.
        return m_server.serverOutput().mid(from).split(QLatin1Char('\n')).filter(contains);
    }

private slots:
    void initTestCase()
    {
        // A failed start aborts the test case with the fixture's error text, so no test runs
        // without a server.
        QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
        m_owner = m_server.signInOwner();
        m_bob = m_server.registerUser(QStringLiteral("bob"));
        // An empty token would mean bob's registration failed; every later test that signs in as
        // bob depends on it.
        QVERIFY(!m_bob.accessToken.isEmpty());
    }

    void subscriptionsMadeWhileDisconnectedGoOutInOrderOnConnecting()
    {
        // Ends up with three ids in creation order: One, Two, then the fixture's default
        // community.
        QStringList communities;
        for (const char *name : {"One", "Two"})
            communities << m_server.call("POST", QStringLiteral("/communities"),
                                         QJsonObject{{QStringLiteral("name"), QLatin1String(name)}}, m_owner.accessToken)
                               .json()
                               .value(QStringLiteral("id"))
                               .toString();
        communities << m_server.communityId();
        // The session is created but not connected, so the subscribe calls below can only queue.
        Session owner(m_server.origin(), m_owner.accessToken);
        // Taken before the subscriptions so that any subscribe the server logged too early would
        // be counted.
        const qsizetype from = m_server.serverOutput().size();
        for (const QString &id : communities)
            owner.client->subscribe(id);
        // A short pause gives a premature send the chance to reach the server log before asserting
        // none did.
        QTest::qWait(50);
        QVERIFY(serverLines(from, QStringLiteral("realtime subscribe")).isEmpty());

        spawn(owner.client->connect());
        QVERIFY(owner.connected());
        // Waits for all three subscribe lines, so the order check below never compares a partial
        // list.
        QTRY_COMPARE_WITH_TIMEOUT(serverLines(from, QStringLiteral("realtime subscribe")).size(), 3, kWaitMs);
        QStringList order;
        for (const QString &line : serverLines(from, QStringLiteral("realtime subscribe")))
            order << line.section(QLatin1Char(' '), -1);
        QCOMPARE(order, communities);
        // Exactly one hello shows the queued subscriptions went out on the first connection
        // without a reconnect.
        QCOMPARE(owner.ofType(RealtimeEventType::hello).size(), 1);
        QVERIFY(post(m_server.generalChannelId(), QStringLiteral("heard"), m_owner.accessToken).status == 201);
        QTRY_VERIFY_WITH_TIMEOUT(owner.messageWithBody(QStringLiteral("heard")), kWaitMs);
    }

    void aRestartReconnectsOnTheBackOffScheduleWithANewHello()
    {
        LogCapture logs;
        // Heartbeat period 3000 ms, scaled by 0.1, so pongs are expected about every 300 ms.
        Session owner(m_server.origin(), m_owner.accessToken, RealtimeTimings{150000ms, 3000ms, 0.1});
        owner.client->subscribe(m_server.communityId());
        spawn(owner.client->connect());
        QVERIFY(owner.connected());
        // Heartbeats every 300 ms real: pongs come back while connected.
        QTRY_VERIFY_WITH_TIMEOUT(owner.ofType(RealtimeEventType::pong).size() >= 2, kWaitMs);

        // Stopping the server drops the socket and starts the reconnect schedule.
        m_server.stop();
        QTRY_COMPARE_WITH_TIMEOUT(owner.client->state(), RealtimeConnectionState::reconnecting, kWaitMs);
        // Pong count frozen at the moment reconnecting is seen; none may arrive while the server
        // is down.
        const qsizetype pongsBefore = owner.ofType(RealtimeEventType::pong).size();
        QTest::qWait(700); // more than two heartbeat periods without a server
        QCOMPARE(owner.ofType(RealtimeEventType::pong).size(), pongsBefore);
        QVERIFY2(m_server.resume(), qPrintable(m_server.errorString()));
        QVERIFY(owner.connected());
        QTRY_COMPARE_WITH_TIMEOUT(owner.ofType(RealtimeEventType::hello).size(), 2, kWaitMs);
        // Attempt counter back at 0 after a successful reconnect.
        QCOMPARE(owner.client->attempt(), 0);

        // Every delay followed the schedule for its attempt: 2^(n-1) s (at most 30) plus under 1 s.
        static const QRegularExpression delayLine(QStringLiteral("^realtime: reconnecting in (\\d+)ms \\(attempt (\\d+)\\)$"));
        int attempts = 0;
        for (const auto &r : logs.records()) {
            const auto m = delayLine.match(r.message);
            if (!m.hasMatch())
                continue;
            ++attempts;
            const qint64 delay = m.captured(1).toLongLong();
            const int attempt = m.captured(2).toInt();
            // Attempts must be logged as 1, 2, 3 and so on without gaps, matching how many delay
            // lines have been seen.
            QCOMPARE(attempt, attempts);
            // Base delay doubles per attempt and is capped: attempt 1 gives 1000, attempt 3 gives
            // 4000, attempt 6 gives 32000 capped to 30000.
            const qint64 base = std::min<qint64>(1000LL << (attempt - 1), 30000);
            // Allowed jitter is below one second, so attempt 2 must log a delay from 2000 up to
            // 2999 ms.
            QVERIFY2(delay >= base && delay < base + 1000, qPrintable(r.message));
        }
        // At least one delay line is required, otherwise the loop above would pass without
        // checking anything.
        QVERIFY(attempts >= 1);
        // The loss shows as a close or as an error, depending on how the socket learns of it.
        QVERIFY(logs.lines().contains(QStringLiteral("INFO: realtime: socket closed")) ||
                !logs.lines().filter(QStringLiteral("WARNING: realtime: socket error: ")).isEmpty());

        // Subscriptions were sent again, and the heartbeat runs again.
        QTRY_VERIFY_WITH_TIMEOUT(owner.ofType(RealtimeEventType::pong).size() >= pongsBefore + 1, kWaitMs);
        // A message posted after the restart reaching the client shows the community subscription
        // was sent again on the new connection.
        QVERIFY(post(m_server.generalChannelId(), QStringLiteral("after restart"), m_owner.accessToken).status == 201);
        QTRY_VERIFY_WITH_TIMEOUT(owner.messageWithBody(QStringLiteral("after restart")), kWaitMs);
    }

    void disconnectDuringAPendingReconnectionCancelsIt()
    {
        Session owner(m_server.origin(), m_owner.accessToken);
        spawn(owner.client->connect());
        QVERIFY(owner.connected());
        m_server.stop();
        // Waits until the client has scheduled a reconnect, so the disconnect below lands while
        // one is pending.
        QTRY_VERIFY_WITH_TIMEOUT(owner.client->reconnectPending(), kWaitMs);
        owner.client->disconnect();
        // Disconnect clears the pending reconnect immediately, not just when the timer fires.
        QVERIFY(!owner.client->reconnectPending());
        // Server output offset before resuming, so only connections made after the restart are
        // counted.
        const qsizetype from = m_server.serverOutput().size();
        QVERIFY2(m_server.resume(), qPrintable(m_server.errorString()));
        QTest::qWait(800); // several back-off periods at this scale
        QCOMPARE(owner.client->state(), RealtimeConnectionState::disconnected);
        // No connect line in the server log confirms the cancelled timer never fired.
        QVERIFY(serverLines(from, QStringLiteral("realtime connected")).isEmpty());
    }

    void aSkippedSequenceNumberYieldsResyncBeforeTheEvent()
    {
        LogCapture logs(LogLevel::Warning);
        Session owner(m_server.origin(), m_owner.accessToken);
        owner.client->subscribe(m_server.communityId());
        spawn(owner.client->connect());
        QVERIFY(owner.connected());
        // Ensures the community subscription is active before the first post, so "before gap" is
        // delivered and its sequence number can serve as the reference.
        QVERIFY(owner.settled());
        QVERIFY(post(m_server.generalChannelId(), QStringLiteral("before gap"), m_owner.accessToken).status == 201);
        QTRY_VERIFY_WITH_TIMEOUT(owner.messageWithBody(QStringLiteral("before gap")), kWaitMs);
        // Asks the server to skip two sequence numbers on this community's next event; 204 means
        // the fault was armed.
        QCOMPARE(m_server
                     .call("POST", QStringLiteral("/test/faults/skip-sequence"),
                           QJsonObject{{QStringLiteral("community_id"), m_server.communityId()}, {QStringLiteral("count"), 2}},
                           m_owner.accessToken)
                     .status,
                 204);
        QVERIFY(post(m_server.generalChannelId(), QStringLiteral("after gap"), m_owner.accessToken).status == 201);
        QTRY_VERIFY_WITH_TIMEOUT(owner.messageWithBody(QStringLiteral("after gap")), kWaitMs);

        const RealtimeEvent before = *owner.messageWithBody(QStringLiteral("before gap"));
        // Index of the last event carrying "after gap"; it stays -1 if none arrived.
        qsizetype afterIndex = -1;
        for (qsizetype i = 0; i < owner.events.size(); ++i)
            if (const auto m = owner.events[i].message(); m && m->body() == QLatin1String("after gap"))
                afterIndex = i;
        // Greater than zero guarantees there is an event just before it to inspect.
        QVERIFY(afterIndex > 0);
        const RealtimeEvent &resync = owner.events[afterIndex - 1];
        QCOMPARE(resync.type(), RealtimeEventType::resyncRequired);
        // With "before gap" at seq n, the next event would be n+1; skipping two makes it n+3, and
        // the resync carries that seq.
        QCOMPARE(resync.seq(), before.seq() + 3);
        QCOMPARE(resync.communityId(), std::optional<QString>(m_server.communityId()));
        // The message itself is still delivered, after the resync, with the seq the server gave
        // it.
        QCOMPARE(owner.events[afterIndex].seq(), before.seq() + 3);
        QVERIFY(logs.lines().contains(QStringLiteral("WARNING: realtime: missed 2 event(s) — requesting resync")));
        // Exactly one resync: the gap is reported once, not once per missed event.
        QCOMPARE(owner.ofType(RealtimeEventType::resyncRequired).size(), 1);
    }

    void binaryAndMalformedFramesAreDroppedAndTheConnectionStays()
    {
        LogCapture logs(LogLevel::Warning);
        Session owner(m_server.origin(), m_owner.accessToken);
        owner.client->subscribe(m_server.communityId());
        spawn(owner.client->connect());
        QVERIFY(owner.connected());
        // Four bad frames: a binary frame whose bytes travel base64-encoded in the request, text
        // that is not JSON, a JSON array rather than an object, and an object whose type is a
        // number.
        const QList<QJsonObject> faults{
            {{QStringLiteral("binary"), QString::fromLatin1(QByteArray("\x00\x01\x02", 3).toBase64())}},
            {{QStringLiteral("text"), QStringLiteral("{not json")}},
            {{QStringLiteral("text"), QStringLiteral("[1, 2, 3]")}},
            {{QStringLiteral("text"), QStringLiteral(R"({"type": 7})")}},
        };
        for (const QJsonObject &fault : faults)
            QCOMPARE(m_server.call("POST", QStringLiteral("/test/faults/raw-frame"), fault, m_owner.accessToken).status, 204);
        QVERIFY(post(m_server.generalChannelId(), QStringLiteral("still here"), m_owner.accessToken).status == 201);
        // A message arriving after the bad frames shows the socket kept reading.
        QTRY_VERIFY_WITH_TIMEOUT(owner.messageWithBody(QStringLiteral("still here")), kWaitMs);
        QCOMPARE(owner.client->state(), RealtimeConnectionState::connected);
        // Each of the four frames logs exactly one decode warning, the binary one included.
        QCOMPARE(logs.lines().filter(QStringLiteral("WARNING: realtime: could not decode a frame: ")).size(), 4);
        // A single hello means no reconnect happened along the way.
        QCOMPARE(owner.ofType(RealtimeEventType::hello).size(), 1);
    }

    void theVoiceRosterFollowsServerEvents()
    {
        Session owner(m_server.origin(), m_owner.accessToken);
        // Counts every participant fetch the roster makes, so the test can tell cached channels
        // from refetched ones.
        int fetches = 0;
        VoiceRoster roster([this, &fetches](QString channelId) -> QCoro::Task<QList<VoiceParticipant>> {
            ++fetches;
            const auto reply = m_server.call("GET", QStringLiteral("/channels/%1/voice/participants").arg(channelId), {},
                                             m_owner.accessToken);
            // A non-200 reply becomes an exception, which is how the roster learns that a
            // channel's fetch failed.
            if (reply.status != 200)
                throw std::runtime_error("participants fetch failed");
            QList<VoiceParticipant> list;
            for (const auto &p : reply.json().value(QStringLiteral("participants")).toArray())
                list.append(VoiceParticipant::fromJson(p.toObject()));
            co_return list;
        });
        // A second listener forwards every event to the roster; Session keeps its own for
        // recording.
        auto handled = owner.client->listenEvents([&roster](const RealtimeEvent &e) { roster.handle(e); });
        owner.client->subscribe(m_server.communityId());
        spawn(owner.client->connect());
        QVERIFY(owner.connected());
        QVERIFY(owner.settled());

        // Creates a second voice channel, "talk", in the default community; its id is read from
        // the reply.
        const QString talk = m_server.call("POST", QStringLiteral("/communities/%1/channels").arg(m_server.communityId()),
                                           QJsonObject{{QStringLiteral("name"), QStringLiteral("talk")},
                                                       {QStringLiteral("kind"), QStringLiteral("voice")}},
                                           m_owner.accessToken)
                                 .json()
                                 .value(QStringLiteral("id"))
                                 .toString();
        spawn(roster.load({m_server.voiceChannelId(), talk}));
        // Two channels loaded, costing two fetches.
        QTRY_COMPARE_WITH_TIMEOUT(roster.state().channels.size(), 2, kWaitMs);
        // "talk" is already loaded, so only the unknown channel is fetched; it fails, which brings
        // the count to three.
        spawn(roster.load({talk, QStringLiteral("no-such-channel")})); // only the failing one is fetched
        QTRY_COMPARE_WITH_TIMEOUT(fetches, 3, kWaitMs);
        // A failed fetch leaves the channel unloaded rather than loaded with an empty list.
        QVERIFY(!roster.isLoaded(QStringLiteral("no-such-channel")));

        // A leave tells everyone the channel's list; a deleted channel leaves the roster.
        QCOMPARE(m_server.call("POST", QStringLiteral("/channels/%1/voice/leave").arg(talk), {}, m_bob.accessToken).status, 204);
        // Waits for exactly one voice presence event, which must be for "talk".
        QTRY_COMPARE_WITH_TIMEOUT(owner.ofType(RealtimeEventType::voicePresence).size(), 1, kWaitMs);
        QCOMPARE(owner.ofType(RealtimeEventType::voicePresence).first().voicePresence()->channelId, talk);
        // The presence event keeps "talk" in the roster.
        QVERIFY(roster.state().channels.contains(talk));
        QCOMPARE(m_server.call("DELETE", QStringLiteral("/channels/%1").arg(talk), {}, m_owner.accessToken).status, 204);
        QTRY_VERIFY_WITH_TIMEOUT(!roster.state().channels.contains(talk), kWaitMs);
        // Deleting one channel leaves the other voice channel untouched.
        QVERIFY(roster.state().channels.contains(m_server.voiceChannelId()));

        // A gap empties the roster; loading again fetches again.
        m_server.call("POST", QStringLiteral("/test/faults/skip-sequence"),
                      QJsonObject{{QStringLiteral("community_id"), m_server.communityId()}}, m_owner.accessToken);
        QVERIFY(post(m_server.generalChannelId(), QStringLiteral("gap"), m_owner.accessToken).status == 201);
        QTRY_VERIFY_WITH_TIMEOUT(roster.state().channels.isEmpty(), kWaitMs);
        // After the gap no channel counts as loaded, so the next load has to fetch again.
        QVERIFY(!roster.isLoaded(m_server.voiceChannelId()));
        spawn(roster.load({m_server.voiceChannelId()}));
        QTRY_COMPARE_WITH_TIMEOUT(roster.state().channels.size(), 1, kWaitMs);
    }

    void aBurstOfAThousandMessagesArrivesCompleteAndInOrder()
    {
        constexpr int kCount = 1000;
        // Bob is the receiver while the owner posts, so the burst crosses between two accounts.
        Session bob(m_server.origin(), m_bob.accessToken);
        bob.client->subscribe(m_server.communityId());
        spawn(bob.client->connect());
        QVERIFY(bob.connected());
        QVERIFY(bob.settled());
        // Index of the first event after setup; only later events are checked.
        const qsizetype from = bob.events.size();
        QElapsedTimer timer;
        timer.start();
        // Posts go out one after another and each must succeed before the next is sent.
        for (int i = 0; i < kCount; ++i)
            QVERIFY(post(m_server.generalChannelId(), QStringLiteral("burst %1").arg(i), m_owner.accessToken).status == 201);
        qInfo("posted %d messages in %lld ms", kCount, timer.elapsed());
        // Heartbeat answers may interleave; every message event must be there, in order.
        const auto messages = [&bob, from] {
            QList<RealtimeEvent> out;
            for (qsizetype i = from; i < bob.events.size(); ++i)
                if (bob.events[i].type() != RealtimeEventType::pong)
                    out.append(bob.events[i]);
            return out;
        };
        // Longer timeout than kWaitMs, since a thousand deliveries take more time.
        QTRY_COMPARE_WITH_TIMEOUT(messages().size(), kCount, 30000);
        const QList<RealtimeEvent> received = messages();
        for (int i = 0; i < kCount; ++i) {
            const RealtimeEvent &e = received[i];
            QCOMPARE(e.type(), RealtimeEventType::messageCreated);
            // The i-th received event must be the i-th post; a reorder or a loss fails here.
            QCOMPARE(e.message()->body(), QStringLiteral("burst %1").arg(i));
            if (i > 0)
                QCOMPARE(e.seq(), received[i - 1].seq() + 1);
        }
        // No resync means the client saw no gap anywhere in the burst.
        QVERIFY(bob.ofType(RealtimeEventType::resyncRequired).isEmpty());
    }

    void twoSignedInClientsSeeEachOthersActions()
    {
        Session owner(m_server.origin(), m_owner.accessToken);
        owner.client->subscribe(m_server.communityId());
        spawn(owner.client->connect());
        QVERIFY(owner.connected());
        QVERIFY(owner.settled());
        // Bob's session is heap-owned so that reset can destroy it mid-test, which disposes his
        // client.
        auto bob = std::make_unique<Session>(m_server.origin(), m_bob.accessToken);
        bob->client->subscribe(m_server.communityId());
        spawn(bob->client->connect());
        QVERIFY(bob->connected());
        QVERIFY(bob->settled());

        // Bob's online flags, in the order the owner received them.
        const auto bobPresence = [&owner, this] {
            QList<bool> out;
            for (const RealtimeEvent &e : owner.ofType(RealtimeEventType::userPresence))
                if (e.userPresence()->userId == m_bob.userId)
                    out << e.userPresence()->online;
            return out;
        };
        // The owner must see bob come online before the actions below.
        QTRY_VERIFY_WITH_TIMEOUT(bobPresence().contains(true), kWaitMs);

        QVERIFY(post(m_server.generalChannelId(), QStringLiteral("hi from bob"), m_bob.accessToken).status == 201);
        QTRY_VERIFY_WITH_TIMEOUT(owner.messageWithBody(QStringLiteral("hi from bob")), kWaitMs);
        // The delivered message names bob as its author.
        QCOMPARE(owner.messageWithBody(QStringLiteral("hi from bob"))->message()->authorId(), m_bob.userId);

        // A text channel with no kind given; bob, subscribed to the same community, gets the
        // creation event.
        m_server.call("POST", QStringLiteral("/communities/%1/channels").arg(m_server.communityId()),
                                           QJsonObject{{QStringLiteral("name"), QStringLiteral("plans")}}, m_owner.accessToken);
        QTRY_COMPARE_WITH_TIMEOUT(bob->ofType(RealtimeEventType::channelCreated).size(), 1, kWaitMs);
        QCOMPARE(bob->ofType(RealtimeEventType::channelCreated).first().communityId(),
                 std::optional<QString>(m_server.communityId()));

        // Opens a DM between the owner and bob; its id is the channel the next message is posted
        // to.
        const QString dm = m_server.call("POST", QStringLiteral("/dms"), QJsonObject{{QStringLiteral("user_id"), m_bob.userId}},
                                         m_owner.accessToken)
                               .json()
                               .value(QStringLiteral("id"))
                               .toString();
        QVERIFY(post(dm, QStringLiteral("psst"), m_owner.accessToken).status == 201);
        // Bob receives the DM message although his only subscription is the community.
        QTRY_VERIFY_WITH_TIMEOUT(bob->messageWithBody(QStringLiteral("psst")), kWaitMs);
        QCOMPARE(bob->messageWithBody(QStringLiteral("psst"))->message()->channelId(), dm);

        const QString other = m_server.call("POST", QStringLiteral("/communities"),
                                            QJsonObject{{QStringLiteral("name"), QStringLiteral("Book club")}}, m_owner.accessToken)
                                  .json()
                                  .value(QStringLiteral("id"))
                                  .toString();
        // Adds bob to a community he was not subscribed to; he still receives the invitation
        // event.
        m_server.call("POST", QStringLiteral("/communities/%1/members").arg(other),
                      QJsonObject{{QStringLiteral("user_id"), m_bob.userId}}, m_owner.accessToken);
        QTRY_COMPARE_WITH_TIMEOUT(bob->ofType(RealtimeEventType::communityInvited).size(), 1, kWaitMs);
        QCOMPARE(bob->ofType(RealtimeEventType::communityInvited).first().communityInvitation()->communityName(),
                 QStringLiteral("Book club"));

        bob.reset(); // signs out: his only socket closes
        // The earlier wait already saw true, so the list is not empty when last is read; the final
        // flag must become false.
        QTRY_COMPARE_WITH_TIMEOUT(bobPresence().last(), false, kWaitMs);
    }
};

// Registers this class with the test runner.
VELMORA_TEST(TestRealtimeDevServer)
#include "test_realtime_devserver.moc"
