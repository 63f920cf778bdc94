/*
 * Speaks the Janus JSON protocol over one WebSocket. Each request made through _call gets a fresh
 * transaction number and a Pending object in m_pending; _onText resolves it when a message with
 * that transaction arrives, and _failAll resolves every outstanding one with a synthetic error
 * when the session is closed or lost. Messages that match no pending request come out as
 * pluginEvent or handleEvent. The keepalive timer sends a keepalive each interval and arms
 * m_answerDeadline; any incoming text stops that deadline, and its expiry drops the transport
 * through _lose. open must succeed before attach or message, because _send only adds session_id
 * once m_sessionId is set.
 */
#include "data/media/room/janus_session.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroWebSocket>
#include <QJsonDocument>
#include <QNetworkRequest>
#include <QWebSocket>

namespace velmora::media {

// One request waiting for its answer.
class JanusSession::Pending : public QObject {
    Q_OBJECT
public:
    // With pluginReply true, _onText skips the "ack" for this transaction and waits for the
    // plugin's event carrying the same transaction.
    Pending(bool pluginReply, QObject *parent) : QObject(parent), pluginReply(pluginReply) {}
    bool pluginReply;
signals:
    void finished(const QJsonObject &answer);
};

JanusSession::JanusSession(Logger logger, std::chrono::milliseconds keepalive, QObject *parent)
    : QObject(parent), m_logger(std::move(logger))
{
    m_keepalive.setInterval(keepalive);
    QObject::connect(&m_keepalive, &QTimer::timeout, this, [this] {
        if (!isOpen())
            return;
        // Goes through _send, which adds a transaction, the token and the session id.
        _send({{QStringLiteral("janus"), QStringLiteral("keepalive")}});
        // An earlier keepalive still unanswered keeps its own deadline.
        if (!m_answerDeadline.isActive())
            m_answerDeadline.start();
    });
    m_answerDeadline.setSingleShot(true);
    // With the 25 s default, an unanswered keepalive is given up after 10 s; with a 5 s interval,
    // after 5 s.
    m_answerDeadline.setInterval(std::min(keepalive, keepaliveAnswerTimeout));
    QObject::connect(&m_answerDeadline, &QTimer::timeout, this, [this] {
        // No loss is reported once we closed the session ourselves.
        if (!m_closed)
            _lose(QStringLiteral("the media server stopped answering"));
    });
}

JanusSession::~JanusSession()
{
    // Marked closed before the abort, so a disconnect delivered during teardown takes the quiet
    // path of _onClosed.
    m_closed = true;
    if (m_socket)
        m_socket->abort();
}

QCoro::Task<> JanusSession::_openSocket(QUrl url)
{
    QPointer<JanusSession> self(this);
    if (m_socket) {
        // The old socket is disconnected first so that its close cannot reach _onClosed and report
        // a loss.
        m_socket->disconnect(this);
        m_socket->deleteLater();
    }
    m_socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    QObject::connect(m_socket, &QWebSocket::textMessageReceived, this, &JanusSession::_onText);
    QObject::connect(m_socket, &QWebSocket::disconnected, this, &JanusSession::_onClosed);
    QNetworkRequest request(url);
    request.setRawHeader("Sec-WebSocket-Protocol", "janus-protocol");
    // The socket may be replaced or deleted during the await, so it is checked afterwards.
    auto socket = QPointer<QWebSocket>(m_socket);
    const bool opened = co_await qCoro(socket.data()).open(request, replyTimeout);
    if (!self || !socket)
        throw JanusTransportError("the session was closed");
    if (!opened || socket->state() != QAbstractSocket::ConnectedState)
        throw JanusTransportError("could not reach the media server: " + socket->errorString().toStdString());
    // Cleared only once connected, which is what makes _call usable after a reopen.
    m_closed = false;
}

QCoro::Task<> JanusSession::open(QUrl url, QString token)
{
    QPointer<JanusSession> self(this);
    m_token = token;
    co_await _openSocket(url);
    const QJsonObject create{{QStringLiteral("janus"), QStringLiteral("create")}};
    const QJsonObject created = co_await _call(create, false);
    if (!self)
        throw JanusTransportError("the session was closed");
    // A missing or zero id counts as failure, since 0 also means "no session" to isOpen and _send.
    m_sessionId = created.value(QStringLiteral("data")).toObject().value(QStringLiteral("id")).toInteger();
    if (m_sessionId == 0)
        throw JanusTransportError("the media server created no session");
    m_keepalive.start();
}

QCoro::Task<> JanusSession::reclaim(QUrl url, QString token)
{
    QPointer<JanusSession> self(this);
    // m_sessionId is kept, so the claim carries the id of the session to take over.
    m_token = token;
    co_await _openSocket(url);
    const QJsonObject claim{{QStringLiteral("janus"), QStringLiteral("claim")}};
    co_await _call(claim, false);
    if (self)
        m_keepalive.start();
}

QCoro::Task<qint64> JanusSession::attach(QString plugin)
{
    const QJsonObject request{{QStringLiteral("janus"), QStringLiteral("attach")}, {QStringLiteral("plugin"), plugin}};
    const QJsonObject answer = co_await _call(request, false);
    const qint64 handle = answer.value(QStringLiteral("data")).toObject().value(QStringLiteral("id")).toInteger();
    if (handle == 0)
        throw JanusTransportError("the media server attached no handle");
    co_return handle;
}

QCoro::Task<JanusReply> JanusSession::message(qint64 handle, QJsonObject body, QJsonObject jsep)
{
    QJsonObject request{{QStringLiteral("janus"), QStringLiteral("message")},
                        {QStringLiteral("handle_id"), handle},
                        {QStringLiteral("body"), body}};
    if (!jsep.isEmpty())
        request.insert(QStringLiteral("jsep"), jsep);
    // pluginReply is true so that the result is the plugin's answer, not Janus's acknowledgement.
    const QJsonObject answer = co_await _call(request, true);
    JanusReply reply;
    reply.data = answer.value(QStringLiteral("plugindata")).toObject().value(QStringLiteral("data")).toObject();
    reply.jsep = answer.value(QStringLiteral("jsep")).toObject();
    // Plugin refusals arrive inside a successful core reply; _call handles core errors.
    if (reply.data.contains(QStringLiteral("error_code")))
        throw JanusError(reply.data.value(QStringLiteral("error_code")).toInt(),
                         reply.data.value(QStringLiteral("error")).toString());
    co_return reply;
}

void JanusSession::trickle(qint64 handle, int mlineIndex, const QString &candidate)
{
    // Fire-and-forget: no Pending is made, and nothing is sent without a socket.
    _send({{QStringLiteral("janus"), QStringLiteral("trickle")},
           {QStringLiteral("handle_id"), handle},
           {QStringLiteral("candidate"), QJsonObject{{QStringLiteral("sdpMLineIndex"), mlineIndex},
                                                     {QStringLiteral("candidate"), candidate}}}});
}

void JanusSession::trickleCompleted(qint64 handle)
{
    _send({{QStringLiteral("janus"), QStringLiteral("trickle")},
           {QStringLiteral("handle_id"), handle},
           {QStringLiteral("candidate"), QJsonObject{{QStringLiteral("completed"), true}}}});
}

QCoro::Task<> JanusSession::detach(qint64 handle)
{
    const QJsonObject request{{QStringLiteral("janus"), QStringLiteral("detach")}, {QStringLiteral("handle_id"), handle}};
    co_await _call(request, false);
}

QCoro::Task<> JanusSession::close()
{
    QPointer<JanusSession> self(this);
    // The timers stop first, so no keepalive or deadline fires during the destroy.
    m_keepalive.stop();
    m_answerDeadline.stop();
    if (isOpen()) {
        try {
            const QJsonObject destroy{{QStringLiteral("janus"), QStringLiteral("destroy")}};
            co_await _call(destroy, false);
        } catch (const std::exception &error) {
            if (self)
                m_logger.fine(QStringLiteral("media room: session destroy failed: ") + QString::fromUtf8(error.what()));
        }
    }
    if (!self)
        co_return;
    // Outstanding calls are failed after the socket is closed, so their callers see "the session
    // was closed".
    m_closed = true;
    if (m_socket)
        m_socket->close();
    _failAll(QStringLiteral("the session was closed"));
}

QCoro::Task<QJsonObject> JanusSession::_call(QJsonObject request, bool pluginReply)
{
    // Rejects calls before the socket opens, and after close, loss or a server timeout.
    if (m_closed || !m_socket)
        throw JanusTransportError("the session is closed");
    // The counter is shared with _send, so transaction ids never repeat on this session.
    const QString transaction = QString::number(m_nextTransaction++);
    request.insert(QStringLiteral("transaction"), transaction);
    QPointer<Pending> pending = new Pending(pluginReply, this);
    m_pending.insert(transaction, pending);
    _send(request);
    // Yields an empty optional when replyTimeout passes without an answer.
    const auto answer = co_await qCoro(pending.data(), &Pending::finished, replyTimeout);
    if (pending)
        pending->deleteLater();
    if (!answer) {
        // The entry is removed so that a late answer is treated as an unmatched message.
        m_pending.remove(transaction);
        throw JanusTransportError("the media server did not answer in time");
    }
    const QJsonObject &result = *answer;
    const QString kind = result.value(QStringLiteral("janus")).toString();
    if (kind == QLatin1String("error")) {
        const QJsonObject error = result.value(QStringLiteral("error")).toObject();
        const int code = error.value(QStringLiteral("code")).toInt();
        // The -1 made by _failAll is negative, so a local close or loss surfaces as
        // JanusTransportError and a server refusal as JanusError.
        if (code < 0)
            throw JanusTransportError(error.value(QStringLiteral("reason")).toString().toStdString());
        throw JanusError(code, error.value(QStringLiteral("reason")).toString());
    }
    co_return result;
}

void JanusSession::_send(QJsonObject request)
{
    if (!request.contains(QStringLiteral("transaction")))
        request.insert(QStringLiteral("transaction"), QString::number(m_nextTransaction++));
    if (!m_token.isEmpty())
        request.insert(QStringLiteral("token"), m_token);
    if (m_sessionId != 0)
        request.insert(QStringLiteral("session_id"), m_sessionId);
    // Without a socket the message is silently dropped.
    if (m_socket)
        m_socket->sendTextMessage(QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact)));
}

void JanusSession::_onText(const QString &text)
{
    // Any message from the server counts as proof of life.
    m_answerDeadline.stop();
    const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
    const QString kind = message.value(QStringLiteral("janus")).toString();
    const QString transaction = message.value(QStringLiteral("transaction")).toString();
    const qint64 handle = message.value(QStringLiteral("sender")).toInteger();
    if (!transaction.isEmpty() && m_pending.contains(transaction)) {
        QPointer<Pending> pending = m_pending.value(transaction);
        // Plugins that answer later acknowledge first; wait for their event.
        if (kind == QLatin1String("ack") && pending && pending->pluginReply)
            return;
        // Removed before emitting, so a handler that sends a new request cannot see this entry.
        m_pending.remove(transaction);
        if (pending)
            emit pending->finished(message);
        return;
    }
    if (kind == QLatin1String("event")) {
        emit pluginEvent(handle, message.value(QStringLiteral("plugindata")).toObject()
                                     .value(QStringLiteral("data")).toObject(),
                         message.value(QStringLiteral("jsep")).toObject());
    } else if (kind == QLatin1String("timeout")) {
        // The server dropped the session; calls made afterwards fail at once.
        m_closed = true;
        _failAll(QStringLiteral("the session timed out"));
        emit lost(QStringLiteral("the session timed out"));
    } else if (kind != QLatin1String("ack") && kind != QLatin1String("success")) {
        emit handleEvent(handle, kind, message);
    }
}

void JanusSession::_onClosed()
{
    if (m_closed) {
        // Closed by us: nothing is lost.
        m_keepalive.stop();
        m_answerDeadline.stop();
        _failAll(QStringLiteral("the session was closed"));
        return;
    }
    _lose(QStringLiteral("the connection to the media server was lost"));
}

void JanusSession::_lose(const QString &why)
{
    m_keepalive.stop();
    m_answerDeadline.stop();
    m_closed = true;
    if (m_socket) {
        // A silent socket is dropped here; its own close must not report again.
        m_socket->disconnect(this);
        m_socket->abort();
    }
    _failAll(why);
    emit lost(why);
}

void JanusSession::_failAll(const QString &why)
{
    // The map is emptied before any finished signal, so calls started by handlers are not failed
    // by this loop.
    const auto pending = std::exchange(m_pending, {});
    const QJsonObject error{{QStringLiteral("janus"), QStringLiteral("error")},
                            {QStringLiteral("error"),
                             QJsonObject{{QStringLiteral("code"), -1}, {QStringLiteral("reason"), why}}}};
    // Entries whose Pending was already deleted are skipped.
    for (const auto &p : pending)
        if (p)
            emit p->finished(error);
}

} // namespace velmora::media

#include "janus_session.moc"
