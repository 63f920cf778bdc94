/*
 * Drives one WebSocket to the server's realtime endpoint. connect takes the access token and opens
 * the socket with a scaled timeout; on success it resends subscriptions, starts the heartbeat and
 * replays frames that arrived early. Every failure path cleans up and arms the single-shot
 * reconnect timer with a jittered exponential delay, and that timer calls connect again. Text
 * frames become events, are checked for gaps in per-community sequence numbers and go out through
 * eventReceived.
 */
#include "data/realtime/realtime_client.h"

#include "core/task.h"
#include "domain/json_reader.h"

#include <QCoro/QCoroWebSocket>
#include <QJsonDocument>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QWebSocket>

#include <algorithm>
#include <cmath>

namespace velmora {

using namespace Qt::StringLiterals;

namespace {
// Attempt 5 (32 s) and above all wait 30 s plus jitter.
constexpr qint64 kBackoffCapMs = 30000;
constexpr int kJitterBound = 1000; // 0-999 ms
} // namespace

QString realtimeConnectionStateName(RealtimeConnectionState state)
{
    switch (state) {
    case RealtimeConnectionState::disconnected:
        return u"disconnected"_s;
    case RealtimeConnectionState::connecting:
        return u"connecting"_s;
    case RealtimeConnectionState::connected:
        return u"connected"_s;
    case RealtimeConnectionState::reconnecting:
        return u"reconnecting"_s;
    }
    return {};
}

RealtimeClient::RealtimeClient(QString serverOrigin, AccessTokenSource accessToken, Logger logger,
                               RealtimeTimings timings, QObject *parent)
    : QObject(parent),
      m_server(std::move(serverOrigin)),
      m_accessToken(std::move(accessToken)),
      m_logger(std::move(logger)),
      m_timings(timings)
{
    m_reconnectTimer.setSingleShot(true);
    // Each reconnect is a fresh connect and passes the same guards at its start.
    QObject::connect(&m_reconnectTimer, &QTimer::timeout, this, [this] { spawn(connect()); });
    QObject::connect(&m_heartbeatTimer, &QTimer::timeout, this, &RealtimeClient::_onHeartbeat);
}

RealtimeClient::~RealtimeClient()
{
    dispose();
}

QUrl RealtimeClient::webSocketUrl(const QString &serverOrigin)
{
    QString origin = serverOrigin;
    while (origin.endsWith(u'/'))
        origin.chop(1);
    if (origin.startsWith("http"_L1))
        origin = u"ws"_s + origin.mid(4);
    return QUrl(origin + u"/api/v1/ws"_s);
}

// Attempt 0 gives 1000 ms, 3 gives 8000, and 5 or more gives 30000; a negative attempt counts as
// 0. Attempt 2 with jitter 250 returns 4250.
qint64 RealtimeClient::reconnectDelay(int attempt, int jitterMs)
{
    // 2^5 s already passes the cap; checking first keeps large counts from overflowing.
    const qint64 exponential = attempt >= 5 ? kBackoffCapMs : std::min<qint64>(1000LL << std::max(attempt, 0), kBackoffCapMs);
    return exponential + jitterMs;
}

int RealtimeClient::scaled(qint64 ms) const
{
    // Never below 1 ms: 15000 × 0.00001 = 0.15 rounds to 0 and is raised to 1.
    return static_cast<int>(std::max<qint64>(1, std::llround(static_cast<double>(ms) * m_timings.timeScale)));
}

QCoro::Task<> RealtimeClient::connect()
{
    // m_connecting blocks a second call while this one is suspended on open.
    if (m_disposed || m_connecting || m_state == RealtimeConnectionState::connected)
        co_return;
    m_connecting = true;

    // A missing source, no token or an empty one defers through the back-off, so tries grow slower
    // until a token appears.
    const std::optional<QString> token = m_accessToken ? m_accessToken() : std::nullopt;
    if (!token || token->isEmpty()) {
        m_logger.fine(u"realtime: no access token yet, deferring connection"_s);
        _setState(RealtimeConnectionState::disconnected);
        _scheduleReconnect();
        m_connecting = false;
        co_return;
    }

    _setState(RealtimeConnectionState::connecting);
    QNetworkRequest request(webSocketUrl(m_server));
    request.setRawHeader("Authorization", "Bearer " + token->toUtf8());

    // Parented to the client, so the socket is destroyed with it if cleanup never ran.
    auto *socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    m_channel = socket;
    // The server greets as soon as the handshake completes, possibly before this
    // coroutine resumes; QWebSocket keeps nothing for a later reader, so frames are
    // taken from the start and held until the connection counts as ready.
    m_heldFrames.clear();
    QObject::connect(socket, &QWebSocket::textMessageReceived, this, &RealtimeClient::_onText);
    QObject::connect(socket, &QWebSocket::binaryMessageReceived, this, [this] { _onBinary(); });
    // Taken before the await; afterwards it tells whether the client still exists and whether
    // disconnect bumped the generation meanwhile.
    const auto current = guardOf(this, m_generation);
    QPointer<QWebSocket> guard(socket);
    const bool opened = co_await qCoro(socket).open(
        request, std::chrono::milliseconds(scaled(m_timings.openTimeout.count())));
    if (!current.alive())
        co_return;
    if (!current.current() || m_channel != socket) {
        // disconnect (or dispose) ran meanwhile and already cleaned this socket up.
        co_return;
    }
    // open() can report success although the server closed during the handshake.
    if (!opened || !guard || socket->state() != QAbstractSocket::ConnectedState) {
        // Uses the socket's own text when its error is known; otherwise the message depends on
        // whether open reported success or timed out.
        const QString error = guard && !socket->errorString().isEmpty() && socket->error() != QAbstractSocket::UnknownSocketError
                                  ? socket->errorString()
                                  : (opened ? u"the server closed the connection during the handshake"_s
                                            : u"the connection did not open in time"_s);
        m_logger.warning(u"realtime: connection failed: "_s + error);
        _cleanupConnection();
        _setState(RealtimeConnectionState::disconnected);
        _scheduleReconnect();
        m_connecting = false;
        co_return;
    }

    // Wired only after a successful open, so a failed handshake is handled once, above, and not
    // again by _onError or _onDone.
    QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, [this] { _onError(); });
    QObject::connect(socket, &QWebSocket::disconnected, this, &RealtimeClient::_onDone);
    QObject::connect(socket, &QWebSocket::pong, this, [this] { m_pingOutstanding = false; });

    // Success resets the back-off and forgets the sequence numbers of the previous connection.
    m_attempt = 0;
    m_lastSequence.clear();
    _setState(RealtimeConnectionState::connected);
    m_logger.info(u"realtime: connected"_s);

    for (const QString &id : std::as_const(m_subscriptions))
        _send(QJsonObject{{u"action"_s, u"subscribe"_s}, {u"community_id"_s, id}});

    m_heartbeatTimer.stop();
    m_pingOutstanding = false;
    m_heartbeatTimer.start(scaled(m_timings.heartbeat.count()));
    m_connecting = false;

    // Replayed in arrival order now that the state is connected, so _onText decodes them rather
    // than holding them again.
    const QStringList held = std::exchange(m_heldFrames, {});
    for (const QString &text : held) {
        if (m_channel != socket)
            break; // a listener disconnected
        _onText(text);
    }
}

void RealtimeClient::disconnect()
{
    // A connect still awaiting its socket returns on resume without touching state.
    m_generation.bump();
    m_connecting = false;
    m_reconnectTimer.stop();
    _cleanupConnection();
    _setState(RealtimeConnectionState::disconnected);
}

void RealtimeClient::subscribe(const QString &communityId)
{
    // When offline, the subscribe frame goes out on the next successful connect.
    if (!m_subscriptions.contains(communityId))
        m_subscriptions.append(communityId);
    if (m_state == RealtimeConnectionState::connected)
        _send(QJsonObject{{u"action"_s, u"subscribe"_s}, {u"community_id"_s, communityId}});
}

void RealtimeClient::unsubscribe(const QString &communityId)
{
    m_subscriptions.removeAll(communityId);
    if (m_state == RealtimeConnectionState::connected)
        _send(QJsonObject{{u"action"_s, u"unsubscribe"_s}, {u"community_id"_s, communityId}});
}

void RealtimeClient::dispose()
{
    if (m_disposed)
        return;
    // Runs before the flag is set, so the final disconnected state is still emitted; afterwards
    // nothing is emitted or rescheduled.
    disconnect();
    m_disposed = true;
}

Subscription RealtimeClient::listenEvents(std::function<void(const RealtimeEvent &)> listener)
{
    // The client is the connection's context, so Qt drops it along with the client; the callback
    // disconnects only while the client exists.
    const auto connection = QObject::connect(this, &RealtimeClient::eventReceived, this, std::move(listener));
    QPointer<RealtimeClient> self(this);
    return Subscription([self, connection] {
        if (self)
            QObject::disconnect(connection);
    });
}

Subscription RealtimeClient::listenState(std::function<void(RealtimeConnectionState)> listener)
{
    // Called with the current state before the listener is connected to the signal.
    listener(m_state);
    const auto connection = QObject::connect(this, &RealtimeClient::stateChanged, this, std::move(listener));
    QPointer<RealtimeClient> self(this);
    return Subscription([self, connection] {
        if (self)
            QObject::disconnect(connection);
    });
}

void RealtimeClient::_onText(const QString &text)
{
    if (m_state != RealtimeConnectionState::connected) {
        m_heldFrames.append(text);
        return;
    }
    std::optional<RealtimeEvent> event;
    try {
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &parseError);
        // Any decode failure, including one thrown by RealtimeEvent::fromJson, is logged and the
        // frame is dropped; the connection stays up.
        if (parseError.error != QJsonParseError::NoError)
            throw FormatError(u"not JSON: "_s + parseError.errorString());
        if (!document.isObject())
            throw TypeError(u"the frame is not a JSON object"_s);
        event.emplace(RealtimeEvent::fromJson(document.object()));
    } catch (const std::exception &error) {
        m_logger.warning(u"realtime: could not decode a frame"_s, error);
        return;
    }
    _handleEvent(*event);
}

void RealtimeClient::_onBinary()
{
    m_logger.warning(u"realtime: could not decode a frame: a binary frame is not an event"_s);
}

void RealtimeClient::_handleEvent(const RealtimeEvent &event)
{
    // A seq of 0 or below counts as unnumbered and is not tracked.
    if (event.seq() > 0) {
        // Numbered per community: one community's numbers say nothing about another's.
        const QString key = event.communityId().value_or(QString());
        const qint64 last = m_lastSequence.value(key, 0);
        // A community's first numbered event has last 0 and never triggers a resync. With last 4
        // and seq 7, it warns of 2 missed events, emits a resync with seq 7 and the same
        // community, then the event itself. A repeated or lower seq still replaces the stored one.
        if (last > 0 && last + 1 < event.seq()) {
            m_logger.warning(u"realtime: missed %1 event(s) — requesting resync"_s.arg(event.seq() - last - 1));
            if (!m_disposed)
                emit eventReceived(RealtimeEvent(RealtimeEventType::resyncRequired, event.seq(), event.communityId()));
        }
        m_lastSequence.insert(key, event.seq());
    }
    if (!m_disposed)
        emit eventReceived(event);
}

void RealtimeClient::_onError()
{
    const QString error = m_channel ? m_channel->errorString() : QString();
    m_logger.warning(u"realtime: socket error: "_s + error);
    // Both failure handlers set disconnected, clean up, then schedule a retry, which moves the
    // state on to reconnecting.
    _setState(RealtimeConnectionState::disconnected);
    _cleanupConnection();
    _scheduleReconnect();
}

void RealtimeClient::_onDone()
{
    m_logger.info(u"realtime: socket closed"_s);
    _setState(RealtimeConnectionState::disconnected);
    _cleanupConnection();
    _scheduleReconnect();
}

void RealtimeClient::_onHeartbeat()
{
    if (m_state != RealtimeConnectionState::connected || !m_channel)
        return;
    if (m_pingOutstanding) {
        // The last protocol ping was never answered: the connection is dead.
        m_channel->abort();
        return;
    }
    // Sends both a protocol ping, whose pong clears the flag, and a JSON ping frame; only the
    // protocol pong counts for liveness.
    m_pingOutstanding = true;
    m_channel->ping();
    _send(QJsonObject{{u"action"_s, u"ping"_s}});
}

void RealtimeClient::_scheduleReconnect()
{
    if (m_disposed)
        return;
    m_reconnectTimer.stop();
    // Uses the count before incrementing it, so the first retry waits 1 to 2 s; the log shows the
    // nominal delay and the timer gets the scaled one.
    const qint64 delay = reconnectDelay(m_attempt, static_cast<int>(QRandomGenerator::global()->bounded(kJitterBound)));
    ++m_attempt;
    _setState(RealtimeConnectionState::reconnecting);
    m_logger.fine(u"realtime: reconnecting in %1ms (attempt %2)"_s.arg(delay).arg(m_attempt));
    m_reconnectTimer.start(scaled(delay));
}

void RealtimeClient::_cleanupConnection()
{
    m_heartbeatTimer.stop();
    m_pingOutstanding = false;
    m_heldFrames.clear();
    // Nulled first, so _send and connect's replay loop see no connection from here on.
    QWebSocket *socket = std::exchange(m_channel, nullptr);
    if (!socket)
        return;
    // Detached before close so that closing cannot re-enter _onDone; deleteLater because this may
    // run inside one of the socket's own signals.
    QObject::disconnect(socket, nullptr, this, nullptr);
    socket->close();
    socket->deleteLater();
}

void RealtimeClient::_send(const QJsonObject &frame)
{
    if (!m_channel)
        return;
    const QString text = QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact));
    if (!m_channel->isValid() || m_channel->sendTextMessage(text) < 0)
        m_logger.fine(u"realtime: send failed: "_s + m_channel->errorString());
}

void RealtimeClient::_setState(RealtimeConnectionState state)
{
    // After dispose the state still changes, but no signal goes out.
    if (state == m_state)
        return;
    m_state = state;
    if (!m_disposed)
        emit stateChanged(state);
}

} // namespace velmora
