#pragma once

#include <QHash>
#include <QTcpServer>

class QTcpSocket;

namespace devserver {

// The request line and headers of an HTTP request, read before anyone consumes it.
struct RequestHead {
    QByteArray method;
    QByteArray target;                   // path and query as sent
    QHash<QByteArray, QByteArray> headers; // lower-case names

    QByteArray header(const QByteArray &lowerName) const { return headers.value(lowerName); }
    bool isWebSocketUpgrade() const;
};

// The one listening port. It peeks at the first request of each connection:
// WebSocket upgrades go to upgradeRequested (so that the realtime gateway can
// check the bearer token before the handshake), everything else is queued for
// the HTTP server bound to it. REST and WebSocket thus share one origin.
class Listener : public QTcpServer {
    Q_OBJECT
public:
    static constexpr int kMaxHeadBytes = 16 * 1024;
    static constexpr int kHeadTimeoutMs = 30000;

    explicit Listener(QObject *parent = nullptr);

    // Parses "METHOD target HTTP/x\r\nName: value\r\n...\r\n\r\n"; none when incomplete or malformed.
    static std::optional<RequestHead> parseHead(const QByteArray &bytes);

signals:
    // The socket still holds the whole request; the receiver owns it from here.
    void upgradeRequested(QTcpSocket *socket, const devserver::RequestHead &head);

protected:
    void incomingConnection(qintptr handle) override;

private:
    void inspect(QTcpSocket *socket);
    void handToHttp(QTcpSocket *socket);
};

} // namespace devserver
