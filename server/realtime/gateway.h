#pragma once

#include "http/http_types.h"
#include "http/listener.h"
#include "realtime/event_hub.h"

#include <QObject>
#include <QWebSocketServer>
#include <functional>

namespace devserver {

using TokenCheck = std::function<std::optional<Caller>(const QByteArray &token)>;

// The realtime WebSocket at /api/v1/ws. The bearer token is checked before the
// handshake: a missing, unknown or expired one gets a 401 with the JSON error
// body and the connection is closed, so the client sees a failed opening.
class RealtimeGateway : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kMaxFrameBytes = 64 * 1024;

    RealtimeGateway(Listener &listener, EventHub &hub, TokenCheck check, QObject *parent = nullptr);

private:
    void upgrade(QTcpSocket *socket, const RequestHead &head);
    void accept();
    std::optional<Caller> callerOf(const QByteArray &authorization) const;

    EventHub &m_hub;
    TokenCheck m_check;
    QWebSocketServer m_server;
};

} // namespace devserver
