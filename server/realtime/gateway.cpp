/*
 * Turns upgrade requests handed over by the listener into realtime connections on the event hub.
 * upgrade checks the path and bearer token on the raw TCP socket. It either refuses with a JSON
 * HTTP error or hands the socket to a Qt WebSocket server for the handshake. accept then takes
 * each finished WebSocket, checks the token again, connects its messages and its disconnect to the
 * hub, and attaches it. Refused and disconnected sockets delete themselves later.
 */
#include "realtime/gateway.h"

#include <QJsonDocument>
#include <QTcpSocket>
#include <QTextStream>
#include <QUrl>
#include <QWebSocket>

namespace devserver {

namespace {

const QString kPath = QStringLiteral("/api/v1/ws");

QByteArray bearerOf(const QByteArray &authorization)
{
    static const QByteArray prefix = "bearer ";
    // The scheme is matched case-insensitively and something must follow it. "Bearer abc" gives
    // "abc", while "Bearer " alone or "Basic abc" give an empty token.
    if (authorization.size() <= prefix.size() || authorization.left(prefix.size()).toLower() != prefix)
        return {};
    return authorization.mid(prefix.size()).trimmed();
}

// Answers the upgrade request with an error and closes the connection.
void refuse(QTcpSocket *socket, int status, const QByteArray &reason, const QString &code,
            const QString &message)
{
    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("error"), code},
                                                      {QStringLiteral("message"), message}})
                                .toJson(QJsonDocument::Compact);
    // Any unread request bytes are discarded before the answer is written.
    socket->readAll();
    socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reason +
                  "\r\nContent-Type: application/json\r\nCache-Control: no-store\r\nContent-Length: " +
                  QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    // The socket deletes itself once the peer has gone. disconnectFromHost first flushes the
    // written answer.
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    socket->disconnectFromHost();
    QTextStream(stdout) << "devserver: GET " << kPath << ' ' << status << Qt::endl;
}

} // namespace

RealtimeGateway::RealtimeGateway(Listener &listener, EventHub &hub, TokenCheck check, QObject *parent)
    : QObject(parent), m_hub(hub), m_check(std::move(check)),
      m_server(QStringLiteral("velmora-devserver"), QWebSocketServer::NonSecureMode)
{
    connect(&listener, &Listener::upgradeRequested, this, &RealtimeGateway::upgrade);
    connect(&m_server, &QWebSocketServer::newConnection, this, &RealtimeGateway::accept);
}

std::optional<Caller> RealtimeGateway::callerOf(const QByteArray &authorization) const
{
    const QByteArray token = bearerOf(authorization);
    // An empty token is refused without calling the check.
    return token.isEmpty() ? std::nullopt : m_check(token);
}

void RealtimeGateway::upgrade(QTcpSocket *socket, const RequestHead &head)
{
    // Only the path is compared, so a query string such as "/api/v1/ws?x=1" still passes.
    if (QUrl(QString::fromUtf8(head.target)).path() != kPath) {
        refuse(socket, 404, "Not Found", QStringLiteral("not_found"), QStringLiteral("No such endpoint."));
        return;
    }
    const QByteArray authorization = head.header("authorization");
    if (!callerOf(authorization)) {
        // The message tells a missing token apart from one the check rejected.
        refuse(socket, 401, "Unauthorized", QStringLiteral("unauthorized"),
               bearerOf(authorization).isEmpty() ? QStringLiteral("Sign in first.")
                                                 : QStringLiteral("Your session has expired."));
        return;
    }
    m_server.handleConnection(socket);
    // The request arrived before the handover, so no fresh readyRead would announce it. Emitting
    // one starts the handshake on the buffered bytes.
    emit socket->readyRead(); // the request is already waiting in the buffer
}

void RealtimeGateway::accept()
{
    // Loops until no connection is pending, so one newConnection signal can cover several sockets.
    while (QWebSocket *socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        // Both limits use kMaxFrameBytes, which caps a single frame and a whole message alike.
        socket->setMaxAllowedIncomingMessageSize(kMaxFrameBytes);
        socket->setMaxAllowedIncomingFrameSize(kMaxFrameBytes);
        // Checked again: the token may have expired during the handshake.
        const auto caller = callerOf(socket->request().rawHeader("Authorization"));
        if (!caller) {
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("unauthorized"));
            socket->deleteLater();
            continue;
        }
        connect(socket, &QWebSocket::textMessageReceived, this,
                [this, socket](const QString &text) { m_hub.receive(socket, text); });
        connect(socket, &QWebSocket::binaryMessageReceived, this,
                [this, socket](const QByteArray &) { m_hub.receive(socket, QString()); });
        connect(socket, &QWebSocket::disconnected, this, [this, socket] {
            m_hub.detach(socket);
            // detach runs before deletion, so the hub drops the pointer before the socket goes.
            socket->deleteLater();
        });
        QTextStream(stdout) << "devserver: GET " << kPath << " 101" << Qt::endl;
        // Attached only after the signals are connected, so the socket's frames and its disconnect
        // already reach the hub when it is registered.
        m_hub.attach(socket, caller->userId, caller->sessionId);
    }
}

} // namespace devserver
