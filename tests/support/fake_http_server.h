#pragma once

// A tiny HTTP/1.1 server on 127.0.0.1 for faults and exact request shapes the
// real server cannot show: it records every request and answers from a script.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QTcpServer>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <functional>

struct RecordedRequest {
    QByteArray method;
    QByteArray target;                     // path and query as sent
    QHash<QByteArray, QByteArray> headers; // names lower-cased
    QByteArray body;
};

struct CannedReply {
    int status = 200;
    QByteArray body = {};
    QByteArray contentType = "application/json";
    // Still recorded; the connection stays open and any later request on it is still parsed.
    bool silent = false;       // accept the request and never answer
    bool omitLength = false;   // no Content-Length: the body ends when the connection closes
    // The Content-Length header still gives the full body size, so a client sees a body that stops
    // partway and waits for the rest; e.g. body "abcdef" with stallAfter 2 sends only "ab" after a
    // length of 6.
    qsizetype stallAfter = -1; // send only this many bytes of the body, then nothing more
    int delayMs = 0;           // answer this much later
};

class FakeHttpServer : public QObject {
public:
    using Handler = std::function<CannedReply(const RecordedRequest &)>;

    explicit FakeHttpServer(Handler handler = {}) : m_handler(std::move(handler))
    {
        // Port 0 lets the system choose; origin() reads the chosen port back from the server.
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                // Sockets are children of the server object and are freed with it; they are not
                // deleted when a client disconnects.
                socket->setParent(this);
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onData(socket); });
            }
        });
    }

    void setHandler(Handler handler) { m_handler = std::move(handler); }
    [[nodiscard]] QString origin() const
    {
        return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort());
    }
    [[nodiscard]] const QList<RecordedRequest> &requests() const { return m_requests; }
    void clear() { m_requests.clear(); }

private:
    void onData(QTcpSocket *socket)
    {
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        // Loops so several requests that arrived in one read are each handled; it returns when the
        // buffer holds no complete request.
        for (;;) {
            const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
            if (headerEnd < 0)
                return;
            RecordedRequest request;
            const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
            const QList<QByteArray> start = lines.first().trimmed().split(' ');
            request.method = start.value(0);
            request.target = start.value(1);
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                if (colon > 0)
                    request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                           lines[i].mid(colon + 1).trimmed());
            }
            // A missing Content-Length means an empty body; chunked bodies are not decoded.
            const qsizetype length = request.headers.value("content-length", "0").toLongLong();
            // Waits for more data until the whole body is in; e.g. headers ending at 100 with
            // length 10 need at least 114 bytes.
            if (buffer.size() < headerEnd + 4 + length)
                return;
            request.body = buffer.mid(headerEnd + 4, length);
            buffer.remove(0, headerEnd + 4 + length);
            m_requests.append(request);
            // Without a handler every request gets a 200 with an empty body.
            const CannedReply reply = m_handler ? m_handler(request) : CannedReply{};
            if (reply.silent)
                continue;
            // The reason phrase is always "Status" whatever the code.
            QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + " Status\r\n";
            if (!reply.body.isEmpty())
                out += "Content-Type: " + reply.contentType + "\r\n";
            if (reply.omitLength)
                out += "Connection: close\r\n\r\n";
            else
                out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n\r\n";
            out += reply.stallAfter >= 0 ? reply.body.left(reply.stallAfter) : reply.body;
            if (reply.delayMs > 0) {
                // The guard drops the write if the client's socket has been destroyed before the
                // timer fires.
                QPointer<QTcpSocket> target(socket);
                QTimer::singleShot(reply.delayMs, this, [target, out] {
                    if (target)
                        target->write(out);
                });
                continue;
            }
            socket->write(out);
            // Closing marks the end of the body only for full, undelayed bodies without a length;
            // a stalled or delayed reply leaves the connection open.
            if (reply.omitLength && reply.stallAfter < 0) {
                socket->disconnectFromHost();
                return;
            }
        }
    }

    QTcpServer m_server;
    Handler m_handler;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    QList<RecordedRequest> m_requests;
};
