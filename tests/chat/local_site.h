/*
 * Runs a scripted HTTP server on a system-chosen local port, so a test can see what a client asks
 * for and how much of each answer it took. Pages are registered by path. Each readyRead feeds
 * onData, which waits for the blank line that ends the headers, records the request, and writes
 * the status line and headers. send then writes the body in chunks on single-shot timers. For each
 * path it notes how many body bytes were written and whether the socket was gone before the end.
 */
#pragma once

// A small web site on 127.0.0.1 for the preview fetcher: each path answers from
// a script (status, headers, a body sent in timed chunks), and every request and
// how much of each answer left before the client hung up is recorded.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <functional>
#include <memory>

struct SitePage {
    int status = 200;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    qsizetype chunk = 0;  // 0: the whole body at once
    int intervalMs = 0;   // pause between chunks
    // When false, the end of the body is marked only by closing the connection.
    bool announceLength = true;
};

struct SiteRequest {
    QByteArray path;
    QHash<QByteArray, QByteArray> headers; // lower-case names
};

class LocalSite : public QObject {
public:
    explicit LocalSite(const QHostAddress &address = QHostAddress::LocalHost)
    {
        m_server.listen(address, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                socket->setParent(this);
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onData(socket); });
            }
        });
    }

    void page(const QByteArray &path, SitePage page) { m_pages.insert(path, std::move(page)); }
    [[nodiscard]] quint16 port() const { return m_server.serverPort(); }
    [[nodiscard]] QString origin(const QString &host = QStringLiteral("127.0.0.1")) const
    {
        return QStringLiteral("http://%1:%2").arg(host).arg(port());
    }
    [[nodiscard]] const QList<SiteRequest> &requests() const { return m_requests; }
    // Body bytes written for `path` before the client closed (or all of them).
    [[nodiscard]] qint64 bodyBytesSent(const QByteArray &path) const { return m_sent.value(path); }
    [[nodiscard]] bool closedEarly(const QByteArray &path) const { return m_closedEarly.value(path); }

private:
    void onData(QTcpSocket *socket)
    {
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        buffer.remove(0, end + 4);
        SiteRequest request;
        // From GET /a?b HTTP/1.1 this takes /a?b; a request line with no space gives an empty
        // path.
        request.path = lines.first().trimmed().split(' ').value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
        m_requests.append(request);
        // Unknown paths are still recorded, then answered with 404.
        const SitePage page = m_pages.value(request.path, SitePage{404, {}, "not here"});
        QByteArray head = "HTTP/1.1 " + QByteArray::number(page.status) + " Status\r\nConnection: close\r\n";
        for (const auto &[name, value] : page.headers)
            head += name + ": " + value + "\r\n";
        if (page.announceLength)
            head += "Content-Length: " + QByteArray::number(page.body.size()) + "\r\n";
        head += "\r\n";
        socket->write(head);
        send(QPointer<QTcpSocket>(socket), request.path, page, 0);
    }

    void send(QPointer<QTcpSocket> socket, QByteArray path, SitePage page, qsizetype offset)
    {
        // A QPointer turns null when the socket is destroyed. For a 10-byte body in 4-byte chunks,
        // a client gone after two chunks leaves offset 8, so closedEarly becomes true.
        if (!socket || socket->state() != QAbstractSocket::ConnectedState) {
            m_closedEarly[path] = offset < page.body.size();
            return;
        }
        // Chunk 0 sends the rest at once. Chunk 4 over 10 bytes writes 4, 4, then 2. An empty body
        // writes nothing and closes.
        const qsizetype n = page.chunk > 0 ? qMin(page.chunk, page.body.size() - offset) : page.body.size() - offset;
        socket->write(page.body.mid(offset, n));
        offset += n;
        // Keyed by path, so a second request for the same path overwrites the first one's figures.
        m_sent[path] = offset;
        if (offset >= page.body.size()) {
            socket->disconnectFromHost();
            return;
        }
        // The page is captured by value, so later page() calls do not change an answer already
        // under way.
        QTimer::singleShot(page.intervalMs, this, [this, socket, path, page, offset] { send(socket, path, page, offset); });
    }

    QTcpServer m_server;
    QHash<QByteArray, SitePage> m_pages;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    QList<SiteRequest> m_requests;
    QHash<QByteArray, qint64> m_sent;
    QHash<QByteArray, bool> m_closedEarly;
};
