#pragma once

// The live-event WebSocket of the signed-in user: one per application state
// container, started by the session and the shell, stopped on sign-out.

#include "core/async/guard.h"
#include "core/logging.h"
#include "core/provider_container.h"
#include "data/realtime/realtime_events.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

class QWebSocket;

namespace velmora {

enum class RealtimeConnectionState { disconnected, connecting, connected, reconnecting };

QString realtimeConnectionStateName(RealtimeConnectionState state);

// The in-memory access token while the session holds a valid one; never
// refreshes. The session plugs in its Authenticator::accessToken here.
using AccessTokenSource = std::function<std::optional<QString>()>;

// Production timings; tests shrink every real wait by `timeScale` while logs and
// delays keep their nominal values.
struct RealtimeTimings {
    std::chrono::milliseconds openTimeout{15000};
    std::chrono::milliseconds heartbeat{30000};
    double timeScale = 1.0;
};

class RealtimeClient : public QObject {
    Q_OBJECT
public:
    RealtimeClient(QString serverOrigin, AccessTokenSource accessToken, Logger logger,
                   RealtimeTimings timings = {}, QObject *parent = nullptr);
    ~RealtimeClient() override;

    // "https://host:port" -> "wss://host:port/api/v1/ws"; "http" -> "ws".
    static QUrl webSocketUrl(const QString &serverOrigin);
    // Nominal reconnection delay in ms: min(2^attempt, 30) s plus the jitter (0-999 ms).
    static qint64 reconnectDelay(int attempt, int jitterMs);

    // Opens the connection unless disposed, already connecting or connected.
    // Failures are logged and retried on the back-off schedule; it never throws.
    QCoro::Task<> connect();
    // Cancels a pending reconnection and closes the connection; subscriptions stay.
    void disconnect();
    void subscribe(const QString &communityId);
    void unsubscribe(const QString &communityId);
    // Permanently stops the client (the container's disposal hook).
    void dispose();

    [[nodiscard]] RealtimeConnectionState state() const { return m_state; }
    [[nodiscard]] const QStringList &subscriptions() const { return m_subscriptions; }
    [[nodiscard]] int attempt() const { return m_attempt; }
    [[nodiscard]] bool reconnectPending() const { return m_reconnectTimer.isActive(); }

    // Every event published after the call (events are not stored).
    [[nodiscard]] Subscription listenEvents(std::function<void(const RealtimeEvent &)> listener);
    // The current state at once, then every change.
    [[nodiscard]] Subscription listenState(std::function<void(RealtimeConnectionState)> listener);

signals:
    void eventReceived(const velmora::RealtimeEvent &event);
    void stateChanged(velmora::RealtimeConnectionState state);

private:
    void _onText(const QString &text);
    void _onBinary();
    void _onError();
    void _onDone();
    void _onHeartbeat();
    void _handleEvent(const RealtimeEvent &event);
    void _scheduleReconnect();
    void _cleanupConnection();
    void _send(const QJsonObject &frame);
    void _setState(RealtimeConnectionState state);
    [[nodiscard]] int scaled(qint64 ms) const;

    QString m_server;
    AccessTokenSource m_accessToken;
    Logger m_logger;
    RealtimeTimings m_timings;

    QWebSocket *m_channel = nullptr;
    QTimer m_reconnectTimer;
    QTimer m_heartbeatTimer;
    bool m_pingOutstanding = false;
    QStringList m_heldFrames; // arrived before the connection was ready
    QStringList m_subscriptions; // insertion order
    int m_attempt = 0;
    bool m_disposed = false;
    bool m_connecting = false;
    // Bumped by disconnect: a connect still waiting for its socket gives up.
    Generation m_generation;
    // Last sequence number per community ("" for events without one), for the
    // current connection only.
    QHash<QString, qint64> m_lastSequence;
    RealtimeConnectionState m_state = RealtimeConnectionState::disconnected;
};

} // namespace velmora
