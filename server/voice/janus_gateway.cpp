/*
 * Talks to Janus over WebSockets in a blocking style: each call opens a fresh Exchange, sends JSON
 * requests tagged with random transaction ids, and spins a local event loop until the matching
 * answer arrives or the timeout passes. Admin calls add the admin secret and go to the admin URL.
 * VideoRoom calls first make sure the server's own token is registered through the admin API, then
 * create a session, attach a handle to the plugin, send the body and destroy the session. A Janus
 * error reply, or a nonzero error_code in the plugin data, becomes a JanusError, except for codes
 * an operation treats as already done.
 */
#include "voice/janus_gateway.h"

#include "auth/crypto.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkRequest>
#include <QTimer>
#include <QWebSocket>

#include <functional>

namespace devserver {

namespace {

// The limit applies to each wait, not to a whole call: connecting and each send each get up to
// 5000 ms.
constexpr int kTimeoutMs = 5000;

// One WebSocket conversation with Janus: requests carry a transaction id and
// the answer with that id (acknowledgements skipped) is returned.
class Exchange {
public:
    Exchange(const QUrl &url, const QByteArray &protocol)
    {
        QNetworkRequest request(url);
        request.setRawHeader("Sec-WebSocket-Protocol", protocol);
        // Every text frame is parsed and queued, including acks and answers to other transactions;
        // send later picks out its own. A frame that is not valid JSON becomes an empty object,
        // which never matches a transaction.
        QObject::connect(&m_socket, &QWebSocket::textMessageReceived, &m_socket, [this](const QString &text) {
            m_inbox.append(QJsonDocument::fromJson(text.toUtf8()).object());
        });
        m_socket.open(request);
        if (!waitFor([this] { return m_socket.state() == QAbstractSocket::ConnectedState; }))
            throw JanusError("cannot reach Janus at " + url.toString().toStdString() + ": "
                             + m_socket.errorString().toStdString());
    }
    // abort drops the connection at once, without a closing handshake, whether or not an answer is
    // still pending.
    ~Exchange() { m_socket.abort(); }
    Exchange(const Exchange &) = delete;
    Exchange &operator=(const Exchange &) = delete;

    QJsonObject send(QJsonObject request)
    {
        // Nine random bytes encode to exactly twelve base64 characters with no padding; the id
        // ties the answer to this request.
        const QString transaction = QString::fromLatin1(crypto::randomBytes(9).toBase64());
        request.insert(QStringLiteral("transaction"), transaction);
        m_socket.sendTextMessage(QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact)));
        QJsonObject answer;
        // Only the first non-ack message with this transaction is taken out of the inbox; every
        // other queued message stays for later sends.
        const bool answered = waitFor([&] {
            for (qsizetype i = 0; i < m_inbox.size(); ++i) {
                const QJsonObject m = m_inbox[i];
                if (m.value(QStringLiteral("transaction")).toString() != transaction
                    || m.value(QStringLiteral("janus")).toString() == QLatin1String("ack"))
                    continue;
                answer = m;
                m_inbox.remove(i);
                return true;
            }
            return false;
        });
        if (!answered)
            throw JanusError("Janus did not answer " + request.value(QStringLiteral("janus")).toString().toStdString());
        // A Janus-level error is thrown with its code and reason; plugin-level errors arrive as a
        // success and are checked by the callers of videoroom.
        if (answer.value(QStringLiteral("janus")).toString() == QLatin1String("error")) {
            const QJsonObject error = answer.value(QStringLiteral("error")).toObject();
            throw JanusError("Janus refused " + request.value(QStringLiteral("janus")).toString().toStdString() + ": "
                             + QString::number(error.value(QStringLiteral("code")).toInt()).toStdString() + " "
                             + error.value(QStringLiteral("reason")).toString().toStdString());
        }
        return answer;
    }

private:
    bool waitFor(const std::function<bool()> &done)
    {
        // Checking first lets an answer that is already queued return without starting a loop or
        // timer.
        if (done())
            return true;
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        // The loop quits on any incoming message, connect, disconnect or timeout, and the
        // condition is checked again; the wait fails once the timer has fired or the socket is
        // unconnected.
        QObject::connect(&m_socket, &QWebSocket::textMessageReceived, &loop, &QEventLoop::quit);
        QObject::connect(&m_socket, &QWebSocket::connected, &loop, &QEventLoop::quit);
        QObject::connect(&m_socket, &QWebSocket::disconnected, &loop, &QEventLoop::quit);
        timer.start(kTimeoutMs);
        while (!done()) {
            if (!timer.isActive() || m_socket.state() == QAbstractSocket::UnconnectedState)
                return false;
            loop.exec(QEventLoop::ExcludeUserInputEvents);
        }
        return true;
    }

    QWebSocket m_socket;
    QList<QJsonObject> m_inbox;
};

QString str(const char *text)
{
    return QString::fromLatin1(text);
}

} // namespace

JanusGateway::JanusGateway(JanusSettings settings) : m_settings(std::move(settings)) { }

QJsonObject JanusGateway::admin(QJsonObject request)
{
    // The secret is added to a copy of the request, and every admin call opens its own connection.
    request.insert(str("admin_secret"), QString::fromUtf8(m_settings.adminSecret));
    Exchange exchange(m_settings.adminUrl, "janus-admin-protocol");
    return exchange.send(request);
}

void JanusGateway::addToken(const QString &token)
{
    admin(QJsonObject{{str("janus"), str("add_token")},
                      {str("token"), token},
                      {str("plugins"), QJsonArray{str("janus.plugin.videoroom")}}});
}

void JanusGateway::removeToken(const QString &token)
{
    admin(QJsonObject{{str("janus"), str("remove_token")}, {str("token"), token}});
}

QString JanusGateway::ownToken()
{
    // The token is kept only after addToken succeeds, so a failed registration is tried again on
    // the next call.
    if (m_ownToken.isEmpty()) {
        const QString token = QString::fromLatin1(crypto::newToken());
        addToken(token);
        m_ownToken = token;
    }
    return m_ownToken;
}

QJsonObject JanusGateway::videoroom(const QJsonObject &body)
{
    const QString token = ownToken();
    Exchange exchange(m_settings.url, "janus-protocol");
    const QJsonObject session = exchange.send({{str("janus"), str("create")}, {str("token"), token}});
    // Janus ids arrive as JSON numbers, read as double and cast to qint64.
    const qint64 sessionId = qint64(session.value(str("data")).toObject().value(str("id")).toDouble());
    const QJsonObject handle = exchange.send({{str("janus"), str("attach")},
                                             {str("session_id"), sessionId},
                                             {str("plugin"), str("janus.plugin.videoroom")},
                                             {str("token"), token}});
    const qint64 handleId = qint64(handle.value(str("data")).toObject().value(str("id")).toDouble());
    const QJsonObject answer = exchange.send({{str("janus"), str("message")},
                                              {str("session_id"), sessionId},
                                              {str("handle_id"), handleId},
                                              {str("body"), body},
                                              {str("token"), token}});
    // Failure to destroy is ignored because the answer is already in hand.
    try {
        exchange.send({{str("janus"), str("destroy")}, {str("session_id"), sessionId}, {str("token"), token}});
    } catch (const JanusError &) {
        // The session times out on its own.
    }
    // Returns plugindata.data, or an empty object when either level is missing, in which case
    // errorCode reads 0.
    return answer.value(str("plugindata")).toObject().value(str("data")).toObject();
}

namespace {

// The VideoRoom answers errors inside its data: 0 when there is none.
int errorCode(const QJsonObject &data)
{
    return data.value(str("error_code")).toInt();
}

[[noreturn]] void refuse(const char *what, const QJsonObject &data)
{
    throw JanusError(std::string("VideoRoom refused ") + what + ": " + QString::number(errorCode(data)).toStdString()
                     + " " + data.value(str("error")).toString().toStdString());
}

// The only error codes the operations below accept as success.
constexpr int kNoSuchRoom = 426;
constexpr int kRoomExists = 427;
constexpr int kNoSuchFeed = 428;

} // namespace

void JanusGateway::createRoom(const QString &room, const QString &roomSecret, int publishers)
{
    // The room starts with an empty allowed list, so each participant's token has to be added
    // through allowToken; an existing room (kRoomExists) counts as success, so repeating the call
    // is harmless.
    const QJsonObject data = videoroom({{str("request"), str("create")},
                                        {str("room"), room},
                                        {str("admin_key"), QString::fromUtf8(m_settings.adminSecret)},
                                        {str("secret"), roomSecret},
                                        {str("permanent"), false},
                                        {str("is_private"), true},
                                        {str("require_e2ee"), true},
                                        {str("publishers"), publishers},
                                        {str("audiocodec"), str("opus")},
                                        {str("videocodec"), str("vp9,vp8")},
                                        {str("allowed"), QJsonArray()}});
    if (errorCode(data) != 0 && errorCode(data) != kRoomExists)
        refuse("create", data);
}

void JanusGateway::destroyRoom(const QString &room, const QString &roomSecret)
{
    const QJsonObject data = videoroom({{str("request"), str("destroy")}, {str("room"), room}, {str("secret"), roomSecret}});
    // A room that is already gone counts as destroyed; any other nonzero code throws.
    if (errorCode(data) != 0 && errorCode(data) != kNoSuchRoom)
        refuse("destroy", data);
}

void JanusGateway::allowToken(const QString &room, const QString &roomSecret, const QString &token, bool allowed)
{
    const QJsonObject data = videoroom({{str("request"), str("allowed")},
                                        {str("room"), room},
                                        {str("secret"), roomSecret},
                                        {str("action"), allowed ? str("add") : str("remove")},
                                        {str("allowed"), QJsonArray{token}}});
    // Unlike the other operations, every nonzero code throws here, including an unknown room.
    if (errorCode(data) != 0)
        refuse("allowed", data);
}

void JanusGateway::kick(const QString &room, const QString &roomSecret, const QString &userId)
{
    const QJsonObject data = videoroom({{str("request"), str("kick")},
                                        {str("room"), room},
                                        {str("secret"), roomSecret},
                                        {str("id"), userId}});
    // A participant who is not in the room (kNoSuchFeed) is accepted; any other nonzero code
    // throws.
    if (errorCode(data) != 0 && errorCode(data) != kNoSuchFeed)
        refuse("kick", data);
}

} // namespace devserver
