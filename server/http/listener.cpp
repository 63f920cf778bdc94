#include "http/listener.h"

#include <QTcpSocket>
#include <QTimer>

namespace devserver {

namespace {

const QByteArray kEndOfHead = QByteArrayLiteral("\r\n\r\n");

} // namespace

bool RequestHead::isWebSocketUpgrade() const
{
    return method == "GET" && header("upgrade").trimmed().toLower() == "websocket";
}

Listener::Listener(QObject *parent) : QTcpServer(parent) {}

std::optional<RequestHead> Listener::parseHead(const QByteArray &bytes)
{
    const qsizetype end = bytes.indexOf(kEndOfHead);
    if (end < 0)
        return std::nullopt;
    const QList<QByteArray> lines = bytes.left(end).split('\n');
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/"))
        return std::nullopt;
    RequestHead head{requestLine[0], requestLine[1], {}};
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon <= 0)
            return std::nullopt;
        head.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    return head;
}

void Listener::incomingConnection(qintptr handle)
{
    auto *socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(handle)) {
        delete socket;
        return;
    }
    // Responses and events go out in several small writes; waiting to coalesce
    // them (Nagle) against the peer's delayed acknowledgement costs ~40 ms each.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // A connection that never completes its first request head is dropped.
    auto *timer = new QTimer(socket);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, socket, [socket] { socket->abort(); });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { inspect(socket); });
    timer->start(kHeadTimeoutMs);
    if (socket->bytesAvailable() > 0)
        inspect(socket);
}

void Listener::inspect(QTcpSocket *socket)
{
    const QByteArray bytes = socket->peek(kMaxHeadBytes);
    const bool complete = bytes.contains(kEndOfHead);
    if (!complete && bytes.size() < kMaxHeadBytes)
        return; // wait for more
    // From here someone else reads the socket; nothing of ours stays attached.
    disconnect(socket, nullptr, this, nullptr);
    disconnect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    qDeleteAll(socket->findChildren<QTimer *>(Qt::FindDirectChildrenOnly));
    const auto head = complete ? parseHead(bytes) : std::nullopt;
    if (head && head->isWebSocketUpgrade()) {
        emit upgradeRequested(socket, *head);
        return;
    }
    handToHttp(socket);
}

void Listener::handToHttp(QTcpSocket *socket)
{
    // The HTTP server takes it from the pending queue and listens for readyRead;
    // the bytes already arrived, so the signal is raised again for it.
    addPendingConnection(socket);
    QMetaObject::invokeMethod(
        socket, [socket] { emit socket->readyRead(); }, Qt::QueuedConnection);
}

} // namespace devserver
