// Calls against a real Janus (started by scripts/with-test-env in its private
// network namespace): tokens, the shared call key, the room's admission list,
// participants, mute and kick, the room's capacity and screen-share checks.

#include "environment.h"
#include "server_checks.h"

#include <QFile>
#include <QJsonDocument>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QUrlQuery>
#include <QWebSocket>

using namespace velmora::test;

namespace {

// A bare Janus client speaking the WebSocket API, to see what a token opens.
class JanusProbe {
public:
    // Opens the socket with the given WebSocket subprotocol header and waits up to five seconds
    // for the connection. A timeout does not fail here, so callers check connected() before
    // sending.
    explicit JanusProbe(const QUrl &url, const QByteArray &protocol = "janus-protocol")
    {
        QNetworkRequest request(url);
        request.setRawHeader("Sec-WebSocket-Protocol", protocol);
        // The handler is connected before open() so no incoming frame is missed. Every text frame
        // is parsed and appended to m_inbox as an object, and a frame that is not a JSON object
        // becomes an empty object.
        QObject::connect(&m_socket, &QWebSocket::textMessageReceived, &m_socket,
                         [this](const QString &t) { m_inbox.append(QJsonDocument::fromJson(t.toUtf8()).object()); });
        m_socket.open(request);
        (void)QTest::qWaitFor([this] { return m_socket.state() == QAbstractSocket::ConnectedState; }, 5000);
    }

    bool connected() const { return m_socket.state() == QAbstractSocket::ConnectedState; }

    // The answer to one request (acknowledgements skipped); empty on timeout.
    QJsonObject send(QJsonObject request)
    {
        // Transaction ids count up per probe from "1", so each reply can be matched to its own
        // request on the shared socket.
        const QString transaction = QString::number(++m_next);
        request.insert(QStringLiteral("transaction"), transaction);
        m_socket.sendTextMessage(QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact)));
        QJsonObject answer;
        (void)QTest::qWaitFor(
            [&] {
                // Each poll scans the whole inbox and takes the first message carrying this
                // transaction that is not an "ack". Messages for other transactions stay queued,
                // and acks are never removed.
                for (qsizetype i = 0; i < m_inbox.size(); ++i) {
                    const QJsonObject m = m_inbox[i];
                    if (m.value(QStringLiteral("transaction")).toString() == transaction
                        && m.value(QStringLiteral("janus")).toString() != QLatin1String("ack")) {
                        answer = m;
                        m_inbox.remove(i);
                        return true;
                    }
                }
                return false;
            },
            5000);
        // Empty when nothing matched within five seconds, which callers treat as a failure.
        return answer;
    }

    // Session and VideoRoom handle with this token; the error code when refused (0 when fine).
    int attach(const QString &token)
    {
        // Creates the session. Any reply other than "success", including an empty one after a
        // timeout, yields the error code, or -1 when there is none.
        const QJsonObject session = send({{QStringLiteral("janus"), QStringLiteral("create")},
                                          {QStringLiteral("token"), token}});
        if (session.value(QStringLiteral("janus")).toString() != QLatin1String("success"))
            return session.value(QStringLiteral("error")).toObject().value(QStringLiteral("code")).toInt(-1);
        // The id is read through QVariant as a 64-bit integer and sent back with every later
        // request.
        m_session = session.value(QStringLiteral("data")).toObject().value(QStringLiteral("id")).toVariant().toLongLong();
        // Kept so videoroom() can repeat the token on each plugin message.
        m_token = token;
        // Attaches the VideoRoom plugin to the new session, again with the token. A refusal is
        // reported the same way as for the session.
        const QJsonObject handle = send({{QStringLiteral("janus"), QStringLiteral("attach")},
                                         {QStringLiteral("session_id"), m_session},
                                         {QStringLiteral("plugin"), QStringLiteral("janus.plugin.videoroom")},
                                         {QStringLiteral("token"), token}});
        if (handle.value(QStringLiteral("janus")).toString() != QLatin1String("success"))
            return handle.value(QStringLiteral("error")).toObject().value(QStringLiteral("code")).toInt(-1);
        m_handle = handle.value(QStringLiteral("data")).toObject().value(QStringLiteral("id")).toVariant().toLongLong();
        return 0;
    }

    // A VideoRoom request on the handle: the plugin's data (with "event"s awaited too).
    QJsonObject videoroom(const QJsonObject &body)
    {
        // Wraps the body in a Janus "message" addressed to the stored session and handle. It needs
        // a successful attach() first, because otherwise both ids are still 0.
        const QJsonObject answer = send({{QStringLiteral("janus"), QStringLiteral("message")},
                                         {QStringLiteral("session_id"), m_session},
                                         {QStringLiteral("handle_id"), m_handle},
                                         {QStringLiteral("token"), m_token},
                                         {QStringLiteral("body"), body}});
        // A transport-level error is folded into an object with a single "error_code" key. Callers
        // then read one key whether the refusal came from Janus itself or from the plugin's own
        // data.
        if (answer.contains(QStringLiteral("error")))
            return QJsonObject{{QStringLiteral("error_code"),
                                answer.value(QStringLiteral("error")).toObject().value(QStringLiteral("code"))}};
        return answer.value(QStringLiteral("plugindata")).toObject().value(QStringLiteral("data")).toObject();
    }

private:
    QWebSocket m_socket;
    // Parsed messages that no send() has claimed yet.
    QList<QJsonObject> m_inbox;
    int m_next = 0;
    // Both ids stay 0 until attach() succeeds.
    qint64 m_session = 0;
    qint64 m_handle = 0;
    QString m_token;
};

// Empty when the variable is unset; initTestCase refuses to run in that case.
QString janusUrl()
{
    return qEnvironmentVariable("VELMORA_JANUS_URL");
}

} // namespace

// Starts one dev server for all tests, passing it the Janus URL and the Janus admin URL as
// command-line arguments. It checks the server's voice endpoints and, through JanusProbe, what
// Janus itself then accepts.
class TestServerVoice : public QObject {
    Q_OBJECT

    DevServerFixture m_server{DevServerFixture::Options{
        0, 0, true,
        {QStringLiteral("--janus"), janusUrl(), QStringLiteral("--janus-admin"),
         qEnvironmentVariable("VELMORA_JANUS_ADMIN_URL")}}};
    // Filled in by initTestCase and shared by every test.
    DevServerFixture::Account m_owner, m_bob, m_carol;

    // For example, voicePath("token") gives "/channels/<voice channel id>/voice/token".
    QString voicePath(const QString &rest) const
    {
        return QStringLiteral("/channels/%1/voice/%2").arg(m_server.voiceChannelId(), rest);
    }
    // Sends the request with that account's access token, so the same endpoint can be tried as
    // owner, member or outsider.
    Reply as(const DevServerFixture::Account &who, const QByteArray &method, const QString &rest,
             const QJsonObject &body = {})
    {
        return m_server.call(method, voicePath(rest), body, who.accessToken);
    }
    // Always asked as the owner.
    QJsonArray participants()
    {
        return as(m_owner, "GET", QStringLiteral("participants")).json().value(QStringLiteral("participants")).toArray();
    }
    // Sorted so tests can compare against sorted lists, whatever order the server uses.
    QStringList participantIds()
    {
        QStringList ids;
        for (const auto &p : participants())
            ids.append(p.toObject().value(QStringLiteral("user_id")).toString());
        ids.sort();
        return ids;
    }
    // POST token joins the call and returns the media credentials. On any status other than 200 it
    // logs the reply and the server output and returns an empty object, so callers check
    // isEmpty().
    QJsonObject join(const DevServerFixture::Account &who)
    {
        const Reply r = as(who, "POST", QStringLiteral("token"));
        if (r.status != 200)
            qWarning() << describe(r) << m_server.serverOutput();
        return r.status == 200 ? r.json() : QJsonObject();
    }
    // Joins the call's room on Janus as a publisher with this token: 0, or Janus's error code.
    int enterRoom(const QJsonObject &credentials, const QString &userId, bool sendToken = true)
    {
        // Connects to the URL from the credentials, query included, rather than to janusUrl().
        JanusProbe probe(QUrl(credentials.value(QStringLiteral("url")).toString()));
        if (!probe.connected())
            return -1;
        // A refusal at create or attach returns that code before any join is tried.
        if (const int refused = probe.attach(credentials.value(QStringLiteral("token")).toString()))
            return refused;
        QJsonObject body{{QStringLiteral("request"), QStringLiteral("join")},
                         {QStringLiteral("ptype"), QStringLiteral("publisher")},
                         {QStringLiteral("room"), credentials.value(QStringLiteral("room"))},
                         {QStringLiteral("id"), userId}};
        if (sendToken)
            body.insert(QStringLiteral("token"), credentials.value(QStringLiteral("token")));
        const QJsonObject data = probe.videoroom(body);
        // A join that succeeds has no "error_code", so toInt() gives 0.
        return data.value(QStringLiteral("error_code")).toInt();
    }
    // Every account leaves, whether or not it joined, because a repeated leave also answers 204.
    // Each test therefore starts with an empty call.
    void leaveAll()
    {
        for (const auto *who : {&m_owner, &m_bob, &m_carol})
            as(*who, "POST", QStringLiteral("leave"));
    }

private slots:
    // Needs both the Janus URL and the admin secret in the environment before starting the server.
    // It then signs in the owner and registers two ordinary users.
    void initTestCase()
    {
        VELMORA_REQUIRE_ENVIRONMENT(
            !janusUrl().isEmpty() && !qEnvironmentVariable("VELMORA_JANUS_ADMIN_SECRET").isEmpty(),
            "no Janus here: run inside scripts/with-test-env as root (it needs a private network namespace)");
        QVERIFY2(m_server.start(), qPrintable(m_server.errorString() + m_server.serverOutput()));
        m_owner = m_server.signInOwner();
        m_bob = m_server.registerUser(QStringLiteral("bob"));
        m_carol = m_server.registerUser(QStringLiteral("carol"));
        QVERIFY(!m_bob.accessToken.isEmpty() && !m_carol.accessToken.isEmpty());
    }
    // Runs after every test function, so a failed test does not leave anyone in the call.
    void cleanup() { leaveAll(); }

    void joinGivesCredentialsForAnEncryptedRoom()
    {
        const QJsonObject owner = join(m_owner);
        const QJsonObject bob = join(m_bob);
        QVERIFY(!owner.isEmpty() && !bob.isEmpty());
        // The media server's address, with the room and the identity to join it with.
        const QUrl address(owner.value(QStringLiteral("url")).toString());
        // The address is the Janus URL plus a query carrying the room and the joiner's identity.
        QCOMPARE(address.adjusted(QUrl::RemoveQuery).toString(), janusUrl());
        QCOMPARE(QUrlQuery(address).queryItemValue(QStringLiteral("room")), owner.value(QStringLiteral("room")).toString());
        QCOMPARE(QUrlQuery(address).queryItemValue(QStringLiteral("identity")), m_owner.userId);
        QVERIFY(owner.value(QStringLiteral("policy")).isObject());
        QVERIFY(owner.value(QStringLiteral("can_screen_share")).isBool());
        QVERIFY(owner.value(QStringLiteral("e2ee_key")).toString().size() >= 32);
        QCOMPARE(bob.value(QStringLiteral("e2ee_key")), owner.value(QStringLiteral("e2ee_key")));
        QCOMPARE(bob.value(QStringLiteral("room")), owner.value(QStringLiteral("room")));
        // The room and the key are shared by everyone in the call, but each joiner gets a token of
        // their own.
        QVERIFY(bob.value(QStringLiteral("token")) != owner.value(QStringLiteral("token")));
        QStringList both{m_owner.userId, m_bob.userId};
        both.sort();
        QCOMPARE(participantIds(), both);

        // Janus admits the token into that room only with the token in the join.
        QCOMPARE(enterRoom(bob, m_bob.userId), 0);
        // The test expects 433 when the token is missing from the join body, and 403 for a made-up
        // token, whichever step refuses it.
        QCOMPARE(enterRoom(owner, m_owner.userId, false), 433);
        QJsonObject forged = bob;
        forged.insert(QStringLiteral("token"), QStringLiteral("made-up-token"));
        QCOMPARE(enterRoom(forged, QStringLiteral("someone")), 403);

        // The room requires end-to-end encryption (as its administrator sees it).
        JanusProbe probe{QUrl(janusUrl())};
        // Attaches with a valid call token so the plugin can be asked for its room list. The
        // "list" request also carries the admin key from the environment.
        QCOMPARE(probe.attach(owner.value(QStringLiteral("token")).toString()), 0);
        const QJsonObject list = probe.videoroom({{QStringLiteral("request"), QStringLiteral("list")},
                                                  {QStringLiteral("admin_key"),
                                                   qEnvironmentVariable("VELMORA_JANUS_ADMIN_SECRET")}});
        // Finds the call's room in the list and checks its e2ee flag. When the room is absent, the
        // whole list is printed to help diagnose the failure.
        bool found = false;
        for (const auto &room : list.value(QStringLiteral("list")).toArray()) {
            if (room.toObject().value(QStringLiteral("room")) == owner.value(QStringLiteral("room"))) {
                found = true;
                QCOMPARE(room.toObject().value(QStringLiteral("require_e2ee")).toBool(), true);
            }
        }
        QVERIFY2(found, qPrintable(QString::fromUtf8(QJsonDocument(list).toJson())));
    }

    // Leaving revokes the media token; when the last one leaves the key goes with the call.
    void leavingRevokesAndTheNextCallHasANewKey()
    {
        const QJsonObject owner = join(m_owner);
        const QJsonObject bob = join(m_bob);
        // Bob leaves while the owner stays, so the call continues.
        VELMORA_EXPECT_STATUS(as(m_bob, "POST", QStringLiteral("leave")), 204);
        QCOMPARE(participantIds(), QStringList{m_owner.userId});
        // Bob's earlier token is refused by Janus once he has left.
        QCOMPARE(enterRoom(bob, m_bob.userId), 403);
        VELMORA_EXPECT_STATUS(as(m_bob, "POST", QStringLiteral("leave")), 204); // twice is fine

        // Rejoining while the call goes on keeps the key.
        QCOMPARE(join(m_bob).value(QStringLiteral("e2ee_key")), owner.value(QStringLiteral("e2ee_key")));
        // Once everyone has left the call ends. Carol's join then starts a new call with a fresh
        // key, and that key's token is admitted.
        leaveAll();
        QVERIFY(participants().isEmpty());
        const QJsonObject next = join(m_carol);
        QVERIFY(!next.isEmpty());
        QVERIFY(next.value(QStringLiteral("e2ee_key")) != owner.value(QStringLiteral("e2ee_key")));
        QCOMPARE(enterRoom(next, m_carol.userId), 0);
    }

    void stateMuteAndKick()
    {
        join(m_owner);
        const QJsonObject bob = join(m_bob);
        // A state update must carry both "muted" and "deafened". With only one of them the server
        // answers 400, and Carol, who is not in the call, gets 409.
        VELMORA_EXPECT_STATUS(as(m_bob, "POST", QStringLiteral("state"),
                                 {{QStringLiteral("muted"), true}, {QStringLiteral("deafened"), true}}),
                              204);
        VELMORA_EXPECT_STATUS(as(m_bob, "POST", QStringLiteral("state"), {{QStringLiteral("muted"), true}}), 400);
        VELMORA_EXPECT_STATUS(as(m_carol, "POST", QStringLiteral("state"),
                                 {{QStringLiteral("muted"), false}, {QStringLiteral("deafened"), false}}),
                              409);
        // Only Bob's flags were set, so every other participant must show both as false.
        for (const auto &p : participants()) {
            const QJsonObject o = p.toObject();
            const bool isBob = o.value(QStringLiteral("user_id")).toString() == m_bob.userId;
            QCOMPARE(o.value(QStringLiteral("muted")).toBool(), isBob);
            QCOMPARE(o.value(QStringLiteral("deafened")).toBool(), isBob);
            QCOMPARE(o.value(QStringLiteral("channel_id")).toString(), m_server.voiceChannelId());
            QVERIFY(!o.value(QStringLiteral("display_name")).toString().isEmpty());
        }

        // Members may not mute or remove others; moderators may.
        VELMORA_EXPECT_STATUS(as(m_bob, "POST", QStringLiteral("participants/%1/mute").arg(m_owner.userId)), 403);
        // Bob is an ordinary member, so his kick is refused. The owner kicking Carol, who is not
        // in the call, gets 409 instead.
        VELMORA_EXPECT_STATUS(as(m_bob, "POST", QStringLiteral("participants/%1/kick").arg(m_owner.userId)), 403);
        VELMORA_EXPECT_STATUS(as(m_owner, "POST", QStringLiteral("participants/%1/kick").arg(m_carol.userId)), 409);
        // Bob's token works before the kick and is refused after it. This shows that kicking also
        // revokes the media token.
        QCOMPARE(enterRoom(bob, m_bob.userId), 0);
        VELMORA_EXPECT_STATUS(as(m_owner, "POST", QStringLiteral("participants/%1/kick").arg(m_bob.userId)), 204);
        QCOMPARE(participantIds(), QStringList{m_owner.userId});
        QCOMPARE(enterRoom(bob, m_bob.userId), 403);
    }

    void fullRoomAndScreenShare()
    {
        // The policy file is read per request: a call of two.
        const QString policyPath = m_server.dataDir() + QStringLiteral("/media-policy.json");
        // The original bytes are kept so the policy can be restored at the end of the test.
        QFile in(policyPath);
        QVERIFY(in.open(QIODevice::ReadOnly));
        const QByteArray original = in.readAll();
        in.close();
        QJsonObject policy = QJsonDocument::fromJson(original).object();
        // Allows two people in a call and no screen-share viewers.
        policy.insert(QStringLiteral("max_voice_participants"), 2);
        QJsonObject share = policy.value(QStringLiteral("screen_share")).toObject();
        share.insert(QStringLiteral("max_viewers"), 0);
        policy.insert(QStringLiteral("screen_share"), share);
        // QSaveFile replaces the file only on commit(). The lambda reports false if opening, a
        // short write or the commit fails.
        const auto writePolicy = [&](const QByteArray &bytes) {
            QSaveFile out(policyPath);
            return out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size() && out.commit();
        };
        QVERIFY(writePolicy(QJsonDocument(policy).toJson()));

        // The owner is not in the call yet, so the check answers 409.
        VELMORA_EXPECT_STATUS(as(m_owner, "POST", QStringLiteral("screenshare/check")), 409);
        QVERIFY(!join(m_owner).isEmpty());
        // Alone in the call the owner may share. Once Bob joins, the check answers 409 again with
        // max_viewers at 0.
        const Reply alone = as(m_owner, "POST", QStringLiteral("screenshare/check"));
        VELMORA_EXPECT_STATUS(alone, 200);
        QCOMPARE(alone.json().value(QStringLiteral("allowed")).toBool(), true);
        QVERIFY(!join(m_bob).isEmpty());
        VELMORA_EXPECT_STATUS(as(m_owner, "POST", QStringLiteral("screenshare/check")), 409);

        // The limit is two, so Carol as the third joiner gets 409 with "room_full".
        const Reply full = as(m_carol, "POST", QStringLiteral("token"));
        VELMORA_EXPECT_STATUS(full, 409);
        QCOMPARE(full.json().value(QStringLiteral("error")).toString(), QStringLiteral("room_full"));
        // Bob is already counted in the call, so his rejoin is not rejected by the limit.
        QVERIFY(!join(m_bob).isEmpty()); // someone already in may rejoin
        QVERIFY(writePolicy(original));
    }

    // Ringing needs a "user_id". It answers 204 for an existing user, 404 for an unknown one and
    // 400 when the field is missing. Bob is not in the call here, because cleanup emptied it.
    void ring()
    {
        VELMORA_EXPECT_STATUS(as(m_owner, "POST", QStringLiteral("ring"), {{QStringLiteral("user_id"), m_bob.userId}}),
                              204);
        VELMORA_EXPECT_STATUS(
            as(m_owner, "POST", QStringLiteral("ring"), {{QStringLiteral("user_id"), QStringLiteral("nobody")}}), 404);
        VELMORA_EXPECT_STATUS(as(m_owner, "POST", QStringLiteral("ring"), {}), 400);
    }
};

VELMORA_TEST(TestServerVoice)

#include "test_server_voice.moc"
