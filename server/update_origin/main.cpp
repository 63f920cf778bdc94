// velmora-update-origin: the development update origin. It serves the files
// of one folder (manifest.json, manifest.json.sig and the installers that
// scripts/publish-update puts there) over plain HTTP on loopback.
//
//   velmora-update-origin --listen 127.0.0.1:PORT --folder DIR
//
// GET /NAME answers the file NAME directly inside the folder, streamed from
// disk with its length; anything else is 404. Port 0 lets the kernel choose;
// the origin prints "listening on http://HOST:PORT".

#include <QAbstractHttpServer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QTcpServer>
#include <QTextStream>

#include <optional>

namespace {

int usage(const QString &problem)
{
    QTextStream(stderr) << "velmora-update-origin: " << problem << Qt::endl
                        << "usage: velmora-update-origin --listen 127.0.0.1:PORT --folder DIR" << Qt::endl;
    return 2;
}

// The file a request path names: one plain name directly inside the folder.
std::optional<QString> fileFor(const QDir &folder, const QString &path)
{
    if (!path.startsWith(QLatin1Char('/')))
        return std::nullopt;
    const QString name = path.mid(1);
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\'))
        || name.startsWith(QLatin1Char('.')))
        return std::nullopt;
    const QFileInfo info(folder.filePath(name));
    if (!info.isFile())
        return std::nullopt;
    return info.absoluteFilePath();
}

class FolderServer : public QAbstractHttpServer {
public:
    explicit FolderServer(const QDir &folder) : m_folder(folder) {}

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override
    {
        QHttpServerResponder responder = makeResponder(request, socket);
        if (request.method() != QHttpServerRequest::Method::Get) {
            responder.write(QHttpServerResponder::StatusCode::MethodNotAllowed);
            return true;
        }
        const std::optional<QString> path = fileFor(m_folder, request.url().path());
        if (!path) {
            responder.write(QHttpServerResponder::StatusCode::NotFound);
            return true;
        }
        auto *file = new QFile(*path);
        if (!file->open(QIODevice::ReadOnly)) {
            delete file;
            responder.write(QHttpServerResponder::StatusCode::NotFound);
            return true;
        }
        const QByteArray type =
            path->endsWith(QLatin1String(".json")) ? "application/json" : "application/octet-stream";
        QTextStream(stdout) << "update-origin: GET " << request.url().path() << Qt::endl;
        // Streamed in pieces with its length; the responder owns the file.
        responder.write(file, type);
        return true;
    }

    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override
    {
        makeResponder(request, socket).write(QHttpServerResponder::StatusCode::NotFound);
    }

private:
    QDir m_folder;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    QString listen;
    QString folder;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString &a = args[i];
        const QString value = i + 1 < args.size() ? args[i + 1] : QString();
        if (a == QLatin1String("--listen")) {
            listen = value;
            ++i;
        } else if (a == QLatin1String("--folder")) {
            folder = value;
            ++i;
        } else if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            usage(QStringLiteral("serves a folder of update files"));
            return 0;
        } else {
            return usage(QStringLiteral("unknown argument ") + a);
        }
    }
    if (folder.isEmpty())
        return usage(QStringLiteral("--folder DIR is required"));
    const qsizetype colon = listen.lastIndexOf(QLatin1Char(':'));
    bool portOk = false;
    const uint port = colon > 0 ? listen.mid(colon + 1).toUInt(&portOk) : 0;
    const QHostAddress address(colon > 0 ? listen.left(colon) : QString());
    if (!portOk || port > 65535 || address.isNull())
        return usage(QStringLiteral("--listen needs HOST:PORT, for example 127.0.0.1:8478"));
    // A development tool: it never serves beyond this computer.
    if (!address.isLoopback())
        return usage(QStringLiteral("refusing to listen beyond loopback"));
    if (!QDir().mkpath(folder))
        return usage(QStringLiteral("cannot create the folder ") + folder);

    auto *tcp = new QTcpServer(&app);
    if (!tcp->listen(address, quint16(port))) {
        QTextStream(stderr) << "velmora-update-origin: cannot listen on " << listen << ": "
                            << tcp->errorString() << Qt::endl;
        return 1;
    }
    FolderServer server{QDir(QDir(folder).absolutePath())};
    server.bind(tcp);
    QTextStream(stdout) << "update-origin: serving " << QDir(folder).absolutePath() << Qt::endl
                        << "update-origin: listening on http://" << address.toString() << ':'
                        << tcp->serverPort() << Qt::endl;
    return QCoreApplication::exec();
}
