// The realtime WebSocket of the dev server: refusals at the handshake, the
// greeting, subscriptions, sequences, the events each REST action raises,
// presence and the test faults.

#include "server_checks.h"

#include <QJsonDocument>
#include <QNetworkRequest>
#include <QTcpSocket>
#include <QThread>
#include <QWebSocket>

#include <functional>
#include <memory>

using namespace velmora::test;

namespace {

// Shared timeout in milliseconds for every wait in this file: Probe's waits, the raw upgrade read
// and the QTRY_* checks. Ten seconds is long enough that a slow server never makes a wait end
// early.
constexpr int kWaitMs = 10000;

// One WebSocket of a test user, recording every event the server sends.
class Probe : public QObject {
public:
    Probe(const QUrl &origin, const QString &token)
    {
        // The handler is connected before open() so the server's greeting cannot arrive before
        // anything is listening. A text that is not JSON is recorded as an empty object, so the
        // count in events stays one per frame received.
        QObject::connect(&m_socket, &QWebSocket::textMessageReceived, this, [this](const QString &text) {
            events.append(QJsonDocument::fromJson(text.toUtf8()).object());
        });
        QNetworkRequest request(QUrl(QStringLiteral("ws://127.0.0.1:%1/api/v1/ws").arg(origin.port())));
        if (!token.isEmpty())
            request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
        m_socket.open(request);
    }

    // Connected and greeted.
    bool ready()
    {
        // Scans every recorded event, not only those after m_taken. ready() therefore does not
        // consume the greeting, and it returns false if no hello arrives within kWaitMs.
        return QTest::qWaitFor([this] { return !ofType(QStringLiteral("hello")).isEmpty(); }, kWaitMs);
    }
    bool closed()
    {
        // Polls the socket state instead of waiting for the disconnected signal. This returns true
        // at once if the socket is already closed, and also when the server refused it during the
        // handshake.
        return QTest::qWaitFor([this] { return m_socket.state() == QAbstractSocket::UnconnectedState; },
                               kWaitMs);
    }
    void send(const QJsonObject &frame)
    {
        // Compact JSON keeps each frame to a single text message.
        m_socket.sendTextMessage(QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact)));
    }
    void subscribe(const QString &communityId, const char *action = "subscribe")
    {
        // The same frame shape is used for unsubscribing: callers pass "unsubscribe" as the
        // action.
        send(QJsonObject{{QStringLiteral("action"), QString::fromLatin1(action)},
                         {QStringLiteral("community_id"), communityId}});
    }
    // Waits for the first event (after those already taken) that matches.
    std::optional<QJsonObject> waitFor(const std::function<bool(const QJsonObject &)> &match)
    {
        // Stays empty if nothing matches before kWaitMs runs out. Callers test the optional rather
        // than relying on the wait's result.
        std::optional<QJsonObject> found;
        (void)QTest::qWaitFor(
            [&] {
                // The scan starts at m_taken, so each call can only return events later than the
                // one last returned. For example, with events [hello, pong, message.created] and
                // m_taken at 0, waitForType("pong") returns index 1 and moves m_taken to 2. A
                // later waitForType("hello") would then time out.
                for (qsizetype i = m_taken; i < events.size(); ++i) {
                    if (match(events[i])) {
                        found = events[i];
                        // Moving past the match also skips any unmatched events before it for all
                        // later waitFor calls. ofType and typesSince still see those events.
                        m_taken = i + 1;
                        return true;
                    }
                }
                return false;
            },
            kWaitMs);
        return found;
    }
    std::optional<QJsonObject> waitForType(const QString &type)
    {
        // The type is captured by reference, which holds because waitFor finishes before this call
        // returns.
        return waitFor(
            [&type](const QJsonObject &e) { return e.value(QStringLiteral("type")).toString() == type; });
    }
    QList<QJsonObject> ofType(const QString &type) const
    {
        QList<QJsonObject> out;
        for (const QJsonObject &e : events)
            if (e.value(QStringLiteral("type")).toString() == type)
                out.append(e);
        return out;
    }
    QStringList typesSince(qsizetype from) const
    {
        QStringList out;
        for (qsizetype i = from; i < events.size(); ++i)
            out.append(events[i].value(QStringLiteral("type")).toString());
        return out;
    }
    void close() { m_socket.close(); }
    QWebSocket &socket() { return m_socket; }

    // Public so that tests can record events.size() as a starting mark and index into it.
    QList<QJsonObject> events;

private:
    QWebSocket m_socket;
    // Index of the first event not yet returned by waitFor. It only ever grows.
    qsizetype m_taken = 0;
};

// The raw answer to an upgrade request: status line, headers and body.
QByteArray rawUpgrade(const QUrl &origin, const QByteArray &path, const QByteArray &authorization)
{
    // A plain TCP socket is used because QWebSocket hides the status line and the JSON body of a
    // refused upgrade.
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(origin.port()));
    // An empty answer fails the caller's status-prefix check, so a server that is down shows up as
    // a test failure.
    if (!socket.waitForConnected(kWaitMs))
        return {};
    // A minimal version-13 upgrade request. The caller's path is sent unchanged, which lets a row
    // include a query string or a different endpoint.
    QByteArray request = "GET " + path
                         + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
    // Without a header the request stays unauthenticated. The caller passes the whole header
    // value, including its scheme.
    if (!authorization.isEmpty())
        request += "Authorization: " + authorization + "\r\n";
    // The extra CRLF after the last header ends the request.
    socket.write(request + "\r\n");
    QByteArray answer;
    (void)QTest::qWaitFor(
        [&] {
            // Data is read inside the wait because it can arrive in several pieces.
            answer += socket.readAll();
            // Stops when the server hangs up, when a JSON body has started after the headers, or
            // when it sees a 101 switch. The 101 case stops because the socket then stays open and
            // would otherwise use up the whole timeout.
            return socket.state() == QAbstractSocket::UnconnectedState || answer.contains("\r\n\r\n{")
                   || answer.startsWith("HTTP/1.1 101");
        },
        kWaitMs);
    // Returns the status line, the headers and whatever of the body has been read so far.
    return answer;
}

QJsonObject dataOf(const QJsonObject &e)
{
    // Returns the event's payload, or an empty object when there is no "data" member.
    return e.value(QStringLiteral("data")).toObject();
}

} // namespace

// Tests share one server and two accounts created in initTestCase. The test functions are not
// separated from each other: communities, DMs and sessions created by earlier tests remain on the
// server.
class TestServerRealtime : public QObject {
    Q_OBJECT

    DevServerFixture m_server;
    DevServerFixture::Account m_owner;
    DevServerFixture::Account m_bob;

    // Only fills the single %1 in the format with the id.
    QString path(const QString &format, const QString &id) const { return format.arg(id); }
    QString createCommunity(const QString &name)
    {
        // Created with the owner's token, so the owner is the only member. Returns an empty string
        // if the reply has no id.
        return m_server
            .call("POST", QStringLiteral("/communities"), QJsonObject{{QStringLiteral("name"), name}},
                  m_owner.accessToken)
            .json()
            .value(QStringLiteral("id"))
            .toString();
    }
    // Bob's `online` flag in the member list of the seeded community.
    bool bobListedOnline()
    {
        // The owner's view of the seeded community's members. The owner is a member of it, so the
        // request can see Bob's entry.
        const Reply r =
            m_server.call("GET", QStringLiteral("/communities/%1/members").arg(m_server.communityId()), {},
                          m_owner.accessToken);
        for (const QJsonValueConstRef m : listOf(r, QStringLiteral("members")))
            if (m.toObject().value(QStringLiteral("user_id")).toString() == m_bob.userId)
                return m.toObject().value(QStringLiteral("online")).toBool();
        // Also returns false when Bob is not listed at all, so a missing entry cannot be told
        // apart from offline.
        return false;
    }
    Reply post(const QString &channelId, const QString &body, const QString &token)
    {
        // Posts a message as whoever owns the token. Both community channels and DM ids go through
        // the same route.
        return m_server.call("POST", QStringLiteral("/channels/%1/messages").arg(channelId),
                             QJsonObject{{QStringLiteral("body"), body}}, token);
    }

private slots:
    void initTestCase()
    {
        // Every test depends on the server having started. On failure, the fixture's error string
        // goes into the message.
        QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
        m_owner = m_server.signInOwner();
        // Bob is a second account for checks about what one user receives and the other does not.
        m_bob = m_server.registerUser(QStringLiteral("bob"));
        QVERIFY(!m_bob.accessToken.isEmpty());
    }

    // The "owner" value is a placeholder replaced by the owner's real token at run time. The token
    // does not exist yet when the rows are built.
    void theHandshakeChecksTheBearerToken_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("authorization");
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<QString>("message");
        // With no header at all, and with a non-Bearer scheme, the server refuses with the same
        // message.
        QTest::newRow("no token") << QByteArray("/api/v1/ws") << QByteArray() << QByteArray("401")
                                  << "Sign in first.";
        QTest::newRow("not a bearer") << QByteArray("/api/v1/ws") << QByteArray("Basic Ym9iOmJvYg==")
                                      << QByteArray("401") << "Sign in first.";
        // A Bearer value the server does not know gets a different message from a missing one.
        QTest::newRow("unknown token") << QByteArray("/api/v1/ws") << QByteArray("Bearer not-a-token")
                                       << QByteArray("401") << "Your session has expired.";
        // The owner's valid token is used here, so the 404 comes from the path alone.
        QTest::newRow("another path") << QByteArray("/api/v1/socket") << QByteArray("owner")
                                      << QByteArray("404") << "No such endpoint.";
        // The query string shows that only the path decides the route. A 101 answer has no JSON
        // body, so the row has no message to check.
        QTest::newRow("valid token") << QByteArray("/api/v1/ws?x=1") << QByteArray("owner")
                                     << QByteArray("101") << QString();
    }
    void theHandshakeChecksTheBearerToken()
    {
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, authorization);
        QFETCH(QByteArray, status);
        QFETCH(QString, message);
        // Replaced here because the token is only known after initTestCase.
        if (authorization == "owner")
            authorization = "Bearer " + m_owner.accessToken.toUtf8();
        const QByteArray answer = rawUpgrade(m_server.origin(), path, authorization);
        // A prefix match on the status line. The whole raw answer is printed when it fails.
        QVERIFY2(answer.startsWith("HTTP/1.1 " + status), answer.constData());
        if (!message.isEmpty()) {
            // The body starts right after the first blank line. rawUpgrade stops reading once the
            // body's opening brace has appeared.
            const QJsonObject body =
                QJsonDocument::fromJson(answer.mid(answer.indexOf("\r\n\r\n") + 4)).object();
            QCOMPARE(body.value(QStringLiteral("message")).toString(), message);
        }
        // REST on the same port is untouched by the split.
        VELMORA_EXPECT_STATUS(m_server.call("GET", QStringLiteral("/me"), {}, m_owner.accessToken), 200);
    }

    void anExpiredTokenIsRefused()
    {
        DevServerFixture::Options options;
        // A one-second access token, on a server of its own so that the shared server's tokens
        // keep their normal lifetime.
        options.accessTtlSeconds = 1;
        DevServerFixture shortLived(options);
        QVERIFY2(shortLived.start(), qPrintable(shortLived.errorString()));
        const QString token = shortLived.signInOwner().accessToken;
        // Sleeps just past the one-second lifetime so that the token has expired when the
        // handshake happens.
        QThread::msleep(1100);
        const QByteArray answer = rawUpgrade(shortLived.origin(), "/api/v1/ws", "Bearer " + token.toUtf8());
        QVERIFY2(answer.startsWith("HTTP/1.1 401"), answer.constData());
        // The same refusal is checked through QWebSocket: the socket ends up closed without a
        // single frame, not even a greeting.
        Probe probe(shortLived.origin(), token);
        QVERIFY(probe.closed());
        QVERIFY(probe.events.isEmpty());
    }

    void greetsEveryConnectionAndAnswersPings()
    {
        // Two sockets of the same user, to show that each one is greeted and that replies go only
        // to the socket that asked.
        Probe first(m_server.origin(), m_owner.accessToken);
        Probe second(m_server.origin(), m_owner.accessToken);
        QVERIFY(first.ready());
        QVERIFY(second.ready());
        const QJsonObject hello = first.ofType(QStringLiteral("hello")).first();
        QCOMPARE(dataOf(hello).value(QStringLiteral("user_id")).toString(), m_owner.userId);
        // The greeting carries no sequence number. Numbering is only checked on community events.
        QVERIFY(!hello.contains(QStringLiteral("seq")));

        for (int i = 0; i < 3; ++i)
            first.send(QJsonObject{{QStringLiteral("action"), QStringLiteral("ping")}});
        // Three pings produce exactly three pongs on the first socket and none on the second.
        QTRY_COMPARE_WITH_TIMEOUT(first.ofType(QStringLiteral("pong")).size(), 3, kWaitMs);
        QVERIFY(second.ofType(QStringLiteral("pong")).isEmpty());

        // Frames the server cannot use are answered with an error; the connection stays.
        first.socket().sendTextMessage(QStringLiteral("not json"));
        // A binary frame counts as unusable input in the same way as text that is not JSON.
        first.socket().sendBinaryMessage(QByteArray("\x01\x02", 2));
        first.send(QJsonObject{{QStringLiteral("action"), QStringLiteral("dance")}});
        // Subscribing without a community_id is a malformed frame ("invalid_frame"), not an
        // unknown action.
        first.send(QJsonObject{{QStringLiteral("action"), QStringLiteral("subscribe")}});
        // Four unusable frames produce four errors, and ofType returns them in the order they were
        // sent.
        QTRY_COMPARE_WITH_TIMEOUT(first.ofType(QStringLiteral("error")).size(), 4, kWaitMs);
        QStringList codes;
        for (const QJsonObject &e : first.ofType(QStringLiteral("error")))
            codes << dataOf(e).value(QStringLiteral("error")).toString();
        QCOMPARE(codes, QStringList({"invalid_frame", "invalid_frame", "unknown_action", "invalid_frame"}));
        // This fourth pong shows that the connection survived all four errors.
        first.send(QJsonObject{{QStringLiteral("action"), QStringLiteral("ping")}});
        QTRY_COMPARE_WITH_TIMEOUT(first.ofType(QStringLiteral("pong")).size(), 4, kWaitMs);
    }

    void subscriptionsAreLimitedToOnesOwnCommunities()
    {
        // A community only the owner belongs to, so Bob must not be able to subscribe to it.
        const QString privateId = createCommunity(QStringLiteral("Owners only"));
        QVERIFY(!privateId.isEmpty());
        Probe bob(m_server.origin(), m_bob.accessToken);
        QVERIFY(bob.ready());
        // Three subscriptions: one refused for lack of membership, one to an id that does not
        // exist, and one to his own community. The last one succeeds without sending a reply.
        bob.subscribe(privateId);
        bob.subscribe(QStringLiteral("no-such-community"));
        bob.subscribe(m_server.communityId());
        // Exactly two errors, because the subscription to Bob's own community does not add one.
        QTRY_COMPARE_WITH_TIMEOUT(bob.ofType(QStringLiteral("error")).size(), 2, kWaitMs);
        // A community Bob does not belong to gets "not_found", the same answer the later test
        // receives for a skip-sequence call on a community it is not a member of.
        QCOMPARE(
            dataOf(bob.ofType(QStringLiteral("error")).first()).value(QStringLiteral("error")).toString(),
            QStringLiteral("not_found"));

        // An event of the refused community, then one of his own: only the second arrives.
        const qsizetype before = bob.events.size();
        // Raises an event in the refused community before the marker message. If it had leaked
        // through, it would come first in Bob's list.
        const Reply privateChannel = m_server.call(
            "POST", path(QStringLiteral("/communities/%1/channels"), privateId),
            QJsonObject{{QStringLiteral("name"), QStringLiteral("secret")}}, m_owner.accessToken);
        VELMORA_EXPECT_STATUS(privateChannel, 201);
        VELMORA_EXPECT_STATUS(
            post(m_server.generalChannelId(), QStringLiteral("marker"), m_owner.accessToken), 201);
        // The wait for the marker also gives any leaked event time to arrive ahead of it.
        QVERIFY(bob.waitForType(QStringLiteral("message.created")));
        QCOMPARE(bob.typesSince(before), QStringList({"message.created"}));

        // Unsubscribed, he hears nothing more of it.
        bob.subscribe(m_server.communityId(), "unsubscribe");
        Probe owner(m_server.origin(), m_owner.accessToken);
        QVERIFY(owner.ready());
        owner.subscribe(m_server.communityId());
        owner.send(QJsonObject{{QStringLiteral("action"), QStringLiteral("ping")}});
        QVERIFY(owner.waitForType(QStringLiteral("pong")));
        // Bob's events are marked only after the unsubscribe frame has been sent.
        const qsizetype afterUnsubscribe = bob.events.size();
        VELMORA_EXPECT_STATUS(
            post(m_server.generalChannelId(), QStringLiteral("unheard"), m_owner.accessToken), 201);
        // The owner receiving "unheard" shows that the event was sent out, so Bob's silence comes
        // from the unsubscribe and not from a lost post.
        QVERIFY(owner.waitFor([](const QJsonObject &e) {
            return dataOf(e).value(QStringLiteral("body")).toString() == QLatin1String("unheard");
        }));
        // The pong reaches Bob after anything the server sent him earlier on the same socket. Only
        // a pong after the mark therefore means no "unheard" event was sent to him.
        bob.send(QJsonObject{{QStringLiteral("action"), QStringLiteral("ping")}});
        QVERIFY(bob.waitForType(QStringLiteral("pong")));
        QCOMPARE(bob.typesSince(afterUnsubscribe), QStringList({"pong"}));
    }

    void everyActionRaisesItsNumberedEvent()
    {
        // A new community makes sure the owner's socket sees only this test's events, numbered
        // from its own sequence.
        const QString community = createCommunity(QStringLiteral("Events"));
        Probe owner(m_server.origin(), m_owner.accessToken);
        QVERIFY(owner.ready());
        owner.subscribe(community);
        owner.send(QJsonObject{{QStringLiteral("action"), QStringLiteral("ping")}});
        // Recording the start only after the pong keeps any events from before the subscription
        // out of the comparison.
        QVERIFY(owner.waitForType(QStringLiteral("pong"))); // the subscription is in place
        const qsizetype start = owner.events.size();

        // Each REST action below is expected to raise exactly one event, and the list further down
        // gives them in this order.
        const Reply channel =
            m_server.call("POST", path(QStringLiteral("/communities/%1/channels"), community),
                          QJsonObject{{QStringLiteral("name"), QStringLiteral("news")}}, m_owner.accessToken);
        VELMORA_EXPECT_STATUS(channel, 201);
        const QString channelId = channel.json().value(QStringLiteral("id")).toString();
        VELMORA_EXPECT_STATUS(m_server.call("PATCH", path(QStringLiteral("/channels/%1"), channelId),
                                            QJsonObject{{QStringLiteral("topic"), QStringLiteral("daily")}},
                                            m_owner.accessToken),
                              200);
        const Reply message = post(channelId, QStringLiteral("first"), m_owner.accessToken);
        VELMORA_EXPECT_STATUS(message, 201);
        const QString messageId = message.json().value(QStringLiteral("id")).toString();
        VELMORA_EXPECT_STATUS(
            m_server.call("DELETE", QStringLiteral("/channels/%1/messages/%2").arg(channelId, messageId), {},
                          m_owner.accessToken),
            204);

        // Bob is invited (he alone hears that), accepts, joins the voice channel's list and leaves.
        Probe bob(m_server.origin(), m_bob.accessToken);
        QVERIFY(bob.ready());
        VELMORA_EXPECT_STATUS(
            m_server.call("POST", path(QStringLiteral("/communities/%1/members"), community),
                          QJsonObject{{QStringLiteral("user_id"), m_bob.userId}}, m_owner.accessToken),
            204);
        // The invitation goes only to Bob's socket. It is missing from the owner's expected list
        // and has no sequence number.
        const auto invited = bob.waitForType(QStringLiteral("community.invited"));
        QVERIFY(invited);
        QCOMPARE(dataOf(*invited).value(QStringLiteral("community_id")).toString(), community);
        QCOMPARE(dataOf(*invited).value(QStringLiteral("community_name")).toString(),
                 QStringLiteral("Events"));
        QVERIFY(!invited->contains(QStringLiteral("seq")));
        // The invitation id from the event is the one used to accept, which also raises
        // "member.joined" in the community.
        const QString invitationId = dataOf(*invited).value(QStringLiteral("invitation_id")).toString();
        VELMORA_EXPECT_STATUS(m_server.call("POST",
                                            QStringLiteral("/me/invitations/%1/accept").arg(invitationId), {},
                                            m_bob.accessToken),
                              200);
        // The status of this creation is not checked, but its channel.created event must still
        // appear in the expected list.
        const Reply voice = m_server.call("POST", path(QStringLiteral("/communities/%1/channels"), community),
                                          QJsonObject{{QStringLiteral("name"), QStringLiteral("talk")},
                                                      {QStringLiteral("kind"), QStringLiteral("voice")}},
                                          m_owner.accessToken);
        const QString voiceId = voice.json().value(QStringLiteral("id")).toString();
        // Bob leaving the voice channel raises "presence.voice", which carries that channel's
        // participants.
        VELMORA_EXPECT_STATUS(m_server.call("POST", QStringLiteral("/channels/%1/voice/leave").arg(voiceId),
                                            {}, m_bob.accessToken),
                              204);
        // Bob removes himself using his own token, which raises "member.left".
        VELMORA_EXPECT_STATUS(
            m_server.call("DELETE", QStringLiteral("/communities/%1/members/%2").arg(community, m_bob.userId),
                          {}, m_bob.accessToken),
            204);
        VELMORA_EXPECT_STATUS(
            m_server.call("DELETE", path(QStringLiteral("/channels/%1"), channelId), {}, m_owner.accessToken),
            204);

        // The "channel.created" after "member.joined" is the voice channel. The two "channel.*"
        // events at the ends are for the text channel.
        const QStringList expected{"channel.created", "channel.updated", "message.created",
                                   "message.deleted", "member.joined",   "channel.created",
                                   "presence.voice",  "member.left",     "channel.deleted"};
        // Compares the whole list, so an extra event, a missing one or a wrong order all fail.
        QTRY_COMPARE_WITH_TIMEOUT(owner.typesSince(start), expected, kWaitMs);
        qint64 previous = 0;
        // The first event's number is not checked. Each later event must carry the previous number
        // plus one, so events 1 to 9 of the community might read 14 through 22 with no gaps.
        for (qsizetype i = start; i < owner.events.size(); ++i) {
            const QJsonObject &e = owner.events[i];
            QCOMPARE(e.value(QStringLiteral("community_id")).toString(), community);
            const qint64 seq = e.value(QStringLiteral("seq")).toInteger();
            QVERIFY2(previous == 0 || seq == previous + 1, qPrintable(QStringLiteral("seq %1").arg(seq)));
            previous = seq;
        }
        // Offsets count from start, so at(0) is the first event this test caused.
        const auto at = [&](qsizetype i) { return dataOf(owner.events[start + i]); };
        QCOMPARE(at(0).value(QStringLiteral("id")).toString(), channelId);
        QCOMPARE(at(1).value(QStringLiteral("topic")).toString(), QStringLiteral("daily"));
        QCOMPARE(at(2).value(QStringLiteral("body")).toString(), QStringLiteral("first"));
        // A deletion event carries only the two ids, nothing else.
        QCOMPARE(at(3), (QJsonObject{{QStringLiteral("channel_id"), channelId},
                                     {QStringLiteral("message_id"), messageId}}));
        QCOMPARE(at(4).value(QStringLiteral("user_id")).toString(), m_bob.userId);
        QCOMPARE(at(5).value(QStringLiteral("kind")).toString(), QStringLiteral("voice"));
        QCOMPARE(at(6).value(QStringLiteral("channel_id")).toString(), voiceId);
        QVERIFY(at(6).value(QStringLiteral("participants")).isArray());
        QCOMPARE(at(7).value(QStringLiteral("user_id")).toString(), m_bob.userId);
        QCOMPARE(at(8), (QJsonObject{{QStringLiteral("channel_id"), channelId}}));
    }

    void directMessagesReachBothParticipantsOnly()
    {
        // Carol belongs to neither side of the DM, so she serves as the listener who must hear
        // nothing.
        const DevServerFixture::Account carol = m_server.registerUser(QStringLiteral("carol"));
        Probe owner(m_server.origin(), m_owner.accessToken);
        Probe bob(m_server.origin(), m_bob.accessToken);
        Probe carolProbe(m_server.origin(), carol.accessToken);
        QVERIFY(owner.ready() && bob.ready() && carolProbe.ready());
        const Reply dm =
            m_server.call("POST", QStringLiteral("/dms"),
                          QJsonObject{{QStringLiteral("user_id"), m_bob.userId}}, m_owner.accessToken);
        // Both 200 and 201 count as success for opening the DM.
        QVERIFY2(dm.status == 200 || dm.status == 201, qPrintable(describe(dm)));
        const QString dmId = dm.json().value(QStringLiteral("id")).toString();
        // Bob posts, so the owner receives the message and so does its own author.
        VELMORA_EXPECT_STATUS(post(dmId, QStringLiteral("just us"), m_bob.accessToken), 201);
        for (Probe *p : {&owner, &bob}) {
            const auto e = p->waitForType(QStringLiteral("message.created"));
            QVERIFY(e);
            QCOMPARE(dataOf(*e).value(QStringLiteral("channel_id")).toString(), dmId);
            // DM events have no community and therefore no sequence number.
            QVERIFY(!e->contains(QStringLiteral("seq")) && !e->contains(QStringLiteral("community_id")));
        }
        // The pong follows any message the server sent to Carol before it, so checking after it
        // proves she received none.
        carolProbe.send(QJsonObject{{QStringLiteral("action"), QStringLiteral("ping")}});
        QVERIFY(carolProbe.waitForType(QStringLiteral("pong")));
        QVERIFY(carolProbe.ofType(QStringLiteral("message.created")).isEmpty());
    }

    void presenceFollowsTheFirstAndLastSocket()
    {
        Probe owner(m_server.origin(), m_owner.accessToken);
        QVERIFY(owner.ready());
        // The owner subscribes to the seeded community and waits for the pong before Bob connects,
        // so no presence change is missed.
        owner.subscribe(m_server.communityId());
        owner.send(QJsonObject{{QStringLiteral("action"), QStringLiteral("ping")}});
        QVERIFY(owner.waitForType(QStringLiteral("pong")));
        // Collects Bob's online flags from the owner's presence events, in arrival order.
        const auto presenceOfBob = [&owner, this] {
            QList<bool> out;
            for (const QJsonObject &e : owner.ofType(QStringLiteral("presence.online")))
                if (dataOf(e).value(QStringLiteral("user_id")).toString() == m_bob.userId)
                    out << dataOf(e).value(QStringLiteral("online")).toBool();
            return out;
        };
        // Signed in is not online: the member list agrees with the presence events.
        QCOMPARE(bobListedOnline(), false);
        // Two sockets for Bob. Only the first one should switch him to online.
        auto first = std::make_unique<Probe>(m_server.origin(), m_bob.accessToken);
        QVERIFY(first->ready());
        auto second = std::make_unique<Probe>(m_server.origin(), m_bob.accessToken);
        QVERIFY(second->ready());
        // Exactly one "online: true" event, even though two sockets opened.
        QTRY_COMPARE_WITH_TIMEOUT(presenceOfBob(), QList<bool>({true}), kWaitMs);
        QCOMPARE(bobListedOnline(), true);
        first->close();
        QVERIFY(first->closed());
        // A short pause gives the server time to send a wrong "offline" event before the check
        // that none was sent.
        QTest::qWait(100);
        QCOMPARE(presenceOfBob(), QList<bool>({true}));
        second->close();
        // Only closing the last socket adds the "false" entry.
        QTRY_COMPARE_WITH_TIMEOUT(presenceOfBob(), QList<bool>({true, false}), kWaitMs);
        QCOMPARE(bobListedOnline(), false);
    }

    // A sign-out ends that session's sockets (they would otherwise keep
    // receiving events on a revoked login); another session stays.
    void signingOutClosesThatSessionsSockets()
    {
        // Two separate sign-ins give Bob two sessions with different tokens.
        const DevServerFixture::Account laptop = m_server.signIn(m_bob.username, m_bob.password);
        const DevServerFixture::Account phone = m_server.signIn(m_bob.username, m_bob.password);
        QVERIFY(!laptop.accessToken.isEmpty() && !phone.accessToken.isEmpty());
        Probe onLaptop(m_server.origin(), laptop.accessToken);
        Probe onPhone(m_server.origin(), phone.accessToken);
        QVERIFY(onLaptop.ready() && onPhone.ready());
        // Both sockets subscribe to the same community, so the phone's later message event is a
        // meaningful check.
        onLaptop.subscribe(m_server.communityId());
        onPhone.subscribe(m_server.communityId());

        // The logout names the session by its refresh token alone. No access token is sent.
        VELMORA_EXPECT_STATUS(
            m_server.call("POST", QStringLiteral("/auth/logout"),
                          QJsonObject{{QStringLiteral("refresh_token"), laptop.refreshToken}}),
            204);
        QVERIFY(onLaptop.closed());
        // The server's close code tells the client that the socket was ended on purpose.
        QCOMPARE(onLaptop.socket().closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);

        // The phone still answers pings and still receives community events.
        onPhone.send(QJsonObject{{QStringLiteral("action"), QStringLiteral("ping")}});
        QVERIFY(onPhone.waitForType(QStringLiteral("pong")));
        VELMORA_EXPECT_STATUS(
            post(m_server.generalChannelId(), QStringLiteral("still here"), m_owner.accessToken), 201);
        QVERIFY(onPhone.waitForType(QStringLiteral("message.created")));
        QCOMPARE(onPhone.socket().state(), QAbstractSocket::ConnectedState);
    }

    void faultsSkipNumbersAndDropSockets()
    {
        Probe owner(m_server.origin(), m_owner.accessToken);
        QVERIFY(owner.ready());
        owner.subscribe(m_server.communityId());
        owner.send(QJsonObject{{QStringLiteral("action"), QStringLiteral("ping")}});
        QVERIFY(owner.waitForType(QStringLiteral("pong")));
        // Message "a" sets the baseline number for the skip.
        VELMORA_EXPECT_STATUS(post(m_server.generalChannelId(), QStringLiteral("a"), m_owner.accessToken),
                              201);
        const auto a = owner.waitForType(QStringLiteral("message.created"));
        QVERIFY(a);
        // Three numbers are skipped in the community's sequence.
        VELMORA_EXPECT_STATUS(
            m_server.call("POST", QStringLiteral("/test/faults/skip-sequence"),
                          QJsonObject{{QStringLiteral("community_id"), m_server.communityId()},
                                      {QStringLiteral("count"), 3}},
                          m_owner.accessToken),
            204);
        VELMORA_EXPECT_STATUS(post(m_server.generalChannelId(), QStringLiteral("b"), m_owner.accessToken),
                              201);
        const auto b = owner.waitForType(QStringLiteral("message.created"));
        QVERIFY(b);
        // With three numbers skipped, "b" follows "a" by four: if "a" is 10, then 11 to 13 are
        // skipped and "b" is 14.
        QCOMPARE(b->value(QStringLiteral("seq")).toInteger(),
                 a->value(QStringLiteral("seq")).toInteger() + 4);

        // A non-member cannot disturb a community's numbering.
        VELMORA_EXPECT_STATUS(
            m_server.call("POST", QStringLiteral("/test/faults/skip-sequence"),
                          QJsonObject{{QStringLiteral("community_id"), createCommunity("Mine")}},
                          m_bob.accessToken),
            404);

        // Ends every open socket, which includes the owner's probe.
        VELMORA_EXPECT_STATUS(
            m_server.call("POST", QStringLiteral("/test/faults/drop-sockets"), {}, m_owner.accessToken), 204);
        QVERIFY(owner.closed());
    }

    void faultsAreRefusedInNormalRuns()
    {
        DevServerFixture::Options options;
        // The fixture with its default options is the one with the test faults switch turned on.
        // Setting this option off gives a server without it.
        options.fastHashing = false; // without --test-faults
        DevServerFixture normal(options);
        QVERIFY2(normal.start(), qPrintable(normal.errorString()));
        for (const char *fault : {"skip-sequence", "drop-sockets", "raw-frame"}) {
            // Every /test/faults path answers 404 on a normal server, even without a token, as if
            // the endpoint did not exist.
            const Reply r = normal.call("POST", QStringLiteral("/test/faults/") + QLatin1String(fault), {});
            VELMORA_EXPECT_STATUS(r, 404);
        }
        // With the switch the same unauthenticated calls reach an endpoint.
        VELMORA_EXPECT_STATUS(m_server.call("POST", QStringLiteral("/test/faults/drop-sockets"), {}), 401);
    }
};

VELMORA_TEST(TestServerRealtime)
#include "test_server_realtime.moc"
