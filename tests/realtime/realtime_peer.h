/*
 * Runs a local WebSocket server for the realtime client tests. start() listens on the loopback
 * address. accept() takes each new socket, records its Authorization header and every text frame
 * it sends as a JSON object, and greets it with a hello frame when greet is set. Tests push text,
 * JSON events or binary frames to every open socket through the send methods, then read back what
 * was recorded. stop() drops the sockets but keeps the recorded headers, frames and port, so a
 * test can restart on the same port and still see the whole history.
 */
#pragma once

// The server end of the realtime connection for these tests: a WebSocket server
// on 127.0.0.1 that records what the client sends and sends what a test asks.

#include <QByteArray>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWebSocket>
#include <QWebSocketServer>

class RealtimePeer : public QObject {
    Q_OBJECT
public:
    RealtimePeer() : m_server(QStringLiteral("velmora-test"), QWebSocketServer::NonSecureMode)
    {
        connect(&m_server, &QWebSocketServer::newConnection, this, &RealtimePeer::accept);
    }
    // Aborts any open sockets on destruction, before the server and the lists are torn down.
    ~RealtimePeer() override { stop(); }

    // Listens on `port` (0: any free one); the same port again after a stop.
    bool start(quint16 port = 0)
    {
        if (!m_server.listen(QHostAddress::LocalHost, port))
            return false;
        // Kept after stop, so origin() and start(port()) still refer to the port first chosen when
        // start was given 0.
        m_port = m_server.serverPort();
        return true;
    }
    // Stops listening and closes every connection, like a server going down.
    void stop()
    {
        m_server.close();
        for (const QPointer<QWebSocket> &c : std::as_const(m_clients)) {
            if (c) {
                // abort drops the connection at once, without a close handshake, so the client
                // sees it as lost; deleteLater leaves the actual deletion to the event loop.
                c->abort();
                c->deleteLater();
            }
        }
        m_clients.clear();
    }

    [[nodiscard]] QString origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
    [[nodiscard]] quint16 port() const { return m_port; }
    // Counts every connection accepted since construction, including ones a stop has closed,
    // because the header list is never cleared.
    [[nodiscard]] int connections() const { return static_cast<int>(m_authorization.size()); }
    [[nodiscard]] const QList<QByteArray> &authorization() const { return m_authorization; }
    [[nodiscard]] const QList<QJsonObject> &frames() const { return m_frames; }
    [[nodiscard]] QList<QJsonObject> framesWithAction(const QString &action) const
    {
        QList<QJsonObject> out;
        for (const QJsonObject &f : m_frames) {
            if (f.value(QStringLiteral("action")).toString() == action)
                out.append(f);
        }
        return out;
    }
    void clearFrames() { m_frames.clear(); }

    // Greets every new connection the way the server does.
    bool greet = true;

    void sendText(const QString &text)
    {
        for (const QPointer<QWebSocket> &c : std::as_const(m_clients)) {
            if (c)
                c->sendTextMessage(text);
        }
    }
    void sendEvent(const QJsonObject &event)
    {
        sendText(QString::fromUtf8(QJsonDocument(event).toJson(QJsonDocument::Compact)));
    }
    void sendBinary(const QByteArray &bytes)
    {
        for (const QPointer<QWebSocket> &c : std::as_const(m_clients)) {
            if (c)
                c->sendBinaryMessage(bytes);
        }
    }

private:
    void accept()
    {
        // Loops until no socket is pending, since one newConnection signal can stand for several
        // queued connections.
        while (QWebSocket *socket = m_server.nextPendingConnection()) {
            // Parenting to the peer frees any socket still left when the peer is destroyed.
            // m_clients holds QPointers, so sockets already deleted read as null and are skipped.
            socket->setParent(this);
            m_clients.append(socket);
            m_authorization.append(socket->request().rawHeader("Authorization"));
            connect(socket, &QWebSocket::textMessageReceived, this, [this](const QString &text) {
                // A frame that is not a JSON object is recorded as an empty object, so it still
                // counts in frames() but matches no action.
                m_frames.append(QJsonDocument::fromJson(text.toUtf8()).object());
            });
            if (greet)
                socket->sendTextMessage(QStringLiteral(R"({"type":"hello"})"));
        }
    }

    QWebSocketServer m_server;
    quint16 m_port = 0;
    QList<QPointer<QWebSocket>> m_clients;
    QList<QByteArray> m_authorization;
    QList<QJsonObject> m_frames;
};
