// velmora-devserver: the development and test chat server.
//
//   velmora-devserver --listen 127.0.0.1:PORT --data DIR [--allow-remote]
//                     [--janus ws://127.0.0.1:8188 --janus-admin ws://127.0.0.1:7188]
//   velmora-devserver seed --data DIR
//
// With Janus, the admin secret comes from VELMORA_JANUS_ADMIN_SECRET (never the
// command line, which other users can read); without it calls answer 503.
//
// Test-only settings (--access-ttl, --refresh-ttl, --pbkdf2-iterations) and the
// realtime fault endpoints under /api/v1/test/faults are refused unless
// --test-faults is given, and --test-faults never serves beyond loopback.

#include "auth/session_service.h"
#include "core/config.h"
#include "core/media_policy.h"
#include "core/seed.h"
#include "http/http_server.h"
#include "http/listener.h"
#include "realtime/event_hub.h"
#include "realtime/gateway.h"
#include "routes/routes.h"
#include "store/database.h"
#include "voice/voice_services.h"

#include <QCoreApplication>
#include <QDir>
#include <QHostAddress>
#include <QTextStream>
#include <QUrl>
#include <optional>

using namespace devserver;

namespace {

// Filled by parse. seed selects the seeding command instead of serving, and config and janus are
// passed on to the services.
struct Options {
    bool seed = false;
    QString listen;
    bool allowRemote = false;
    ServerConfig config;
    JanusSettings janus;
};

// A media server on loopback, spoken to over a plain WebSocket.
bool isLoopbackWebSocket(const QUrl &url)
{
    // QUrl::port gives -1 when the address names no port, so such an address is refused. Only the
    // plain ws scheme passes.
    if (!url.isValid() || url.scheme() != QLatin1String("ws") || url.port() <= 0)
        return false;
    // A host name other than localhost makes a null QHostAddress, which is not loopback, so other
    // names are refused even if they resolve to loopback.
    return url.host() == QLatin1String("localhost") || QHostAddress(url.host()).isLoopback();
}

int usage(const QString &problem)
{
    QTextStream err(stderr);
    err << "velmora-devserver: " << problem << Qt::endl
        << "usage: velmora-devserver --listen 127.0.0.1:PORT --data DIR [--allow-remote]" << Qt::endl
        << "         [--janus ws://127.0.0.1:PORT --janus-admin ws://127.0.0.1:PORT]" << Qt::endl
        << "       velmora-devserver seed --data DIR" << Qt::endl;
    // Exit code 2 marks a usage error, apart from the 1 returned for runtime failures.
    return 2;
}

std::optional<qint64> positive(const QString &text)
{
    bool ok = false;
    const qint64 v = text.toLongLong(&ok);
    // Zero, negative or non-numeric text gives no value: "0" and "ten" both fail.
    return ok && v > 0 ? std::optional<qint64>(v) : std::nullopt;
}

// Parses the arguments; returns an exit code when the process should stop.
std::optional<int> parse(const QStringList &args, Options &o)
{
    std::optional<qint64> accessTtl, refreshTtl, iterations;
    // Index 0 is the program itself.
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString &a = args[i];
        // Consumes the following argument when there is one. A flag at the very end yields none,
        // which callers turn into an empty string.
        const auto next = [&]() -> std::optional<QString> {
            if (i + 1 >= args.size())
                return std::nullopt;
            return args[++i];
        };
        // seed counts as a command only as the first argument. Anywhere else it falls through to
        // unknown argument.
        if (a == QLatin1String("seed") && i == 1) {
            o.seed = true;
        } else if (a == QLatin1String("--listen")) {
            // A missing or empty value is not checked here. serve rejects it when it finds no host
            // and port.
            o.listen = next().value_or(QString());
        } else if (a == QLatin1String("--data")) {
            o.config.dataDir = next().value_or(QString());
        } else if (a == QLatin1String("--allow-remote")) {
            o.allowRemote = true;
        } else if (a == QLatin1String("--janus") || a == QLatin1String("--janus-admin")) {
            const QUrl url(next().value_or(QString()));
            if (!isLoopbackWebSocket(url))
                return usage(a + QStringLiteral(" needs a ws:// address on loopback with a port"));
            (a == QLatin1String("--janus") ? o.janus.url : o.janus.adminUrl) = url;
        } else if (a == QLatin1String("--test-faults")) {
            o.config.testFaults = true;
        } else if (a == QLatin1String("--access-ttl") || a == QLatin1String("--refresh-ttl") ||
                   a == QLatin1String("--pbkdf2-iterations")) {
            const auto v = positive(next().value_or(QString()));
            if (!v)
                return usage(a + QStringLiteral(" needs a positive number"));
            (a == QLatin1String("--access-ttl")    ? accessTtl
             : a == QLatin1String("--refresh-ttl") ? refreshTtl
                                                   : iterations) = v;
        } else if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            // Help is printed to stderr through usage but exits with 0 instead of usage's 2.
            usage(QStringLiteral("the development chat server"));
            return 0;
        } else {
            return usage(QStringLiteral("unknown argument ") + a);
        }
    }
    if (o.config.dataDir.isEmpty())
        return usage(QStringLiteral("--data DIR is required"));
    // Giving exactly one of the two addresses is a usage error. Giving neither leaves voice
    // unconfigured.
    if (o.janus.url.isValid() != o.janus.adminUrl.isValid())
        return usage(QStringLiteral("--janus and --janus-admin go together"));
    if (o.janus.url.isValid()) {
        // Read only when a media server is configured. An unset or empty variable stops the
        // process.
        o.janus.adminSecret = qgetenv("VELMORA_JANUS_ADMIN_SECRET");
        if (o.janus.adminSecret.isEmpty())
            return usage(QStringLiteral("--janus needs VELMORA_JANUS_ADMIN_SECRET in the environment"));
    }
    // These checks run after the loop, so the order of flags on the command line does not matter.
    if ((accessTtl || refreshTtl || iterations) && !o.config.testFaults)
        return usage(QStringLiteral("test settings are only accepted with --test-faults"));
    if (o.config.testFaults && o.allowRemote)
        return usage(QStringLiteral("--test-faults cannot be combined with --allow-remote"));
    // Lifetimes are given in seconds and stored in milliseconds: --access-ttl 60 becomes 60000.
    if (accessTtl)
        o.config.accessTtlMs = *accessTtl * 1000;
    if (refreshTtl)
        o.config.refreshTtlMs = *refreshTtl * 1000;
    // Iterations are capped at 10000000 before narrowing to int, so a huge value cannot overflow
    // the cast.
    if (iterations)
        o.config.pbkdf2Iterations = int(std::min<qint64>(*iterations, 10000000));
    // Made absolute once here, so later paths do not depend on the working directory.
    o.config.dataDir = QDir(o.config.dataDir).absolutePath();
    return std::nullopt;
}

int serve(Options &o)
{
    // The last colon separates the port, so "[::1]:8477" splits into "[::1]" and "8477", and the
    // brackets are then stripped.
    const qsizetype colon = o.listen.lastIndexOf(QLatin1Char(':'));
    bool portOk = false;
    const uint port = colon > 0 ? o.listen.mid(colon + 1).toUInt(&portOk) : 0;
    QHostAddress address(colon > 0 ? o.listen.left(colon).remove(QLatin1Char('[')).remove(QLatin1Char(']'))
                                   : QString());
    // Each of these ends here: a missing colon, a colon in first position, a bad or too large
    // port, or a host that is not an address literal.
    if (!portOk || port > 65535 || address.isNull())
        return usage(QStringLiteral("--listen needs HOST:PORT, for example 127.0.0.1:8477"));
    if (!address.isLoopback() && !o.allowRemote)
        return usage(QStringLiteral("refusing to listen beyond loopback without --allow-remote"));
    if (!QDir().mkpath(o.config.dataDir))
        return usage(QStringLiteral("cannot create the data folder"));

    Database db(o.config.databasePath());
    SessionService sessions(db, o.config);
    EventHub hub(db);
    // Revoking a session closes its realtime sockets, so a revoked session stops receiving events
    // over open connections.
    sessions.onSessionRevoked([&hub](const QString &sessionId) { hub.closeSession(sessionId); });
    VoiceServices voice{VoiceCalls(), JanusGateway(o.janus)};
    Services services{db, sessions, o.config, hub, voice};
    mediapolicy::writeDefaultsIfMissing(o.config);
    Router router;
    // Every route is added before the router is moved into the HTTP server below.
    addAllRoutes(router, services);
    const auto authenticate = [&sessions](const QByteArray &token) { return sessions.authenticate(token); };
    // One port for REST and the realtime WebSocket: the listener routes each connection.
    Listener listener;
    // Port 0 passes the checks above and lets the system choose a free port. serverPort then
    // reports the port actually bound, and that is the one printed.
    if (!listener.listen(address, quint16(port))) {
        QTextStream(stderr) << "velmora-devserver: cannot listen on " << o.listen << Qt::endl;
        return 1;
    }
    const quint16 bound = listener.serverPort();
    // The HTTP server and the gateway share one token check, so REST and WebSocket accept the same
    // sessions.
    HttpServer server(std::move(router), authenticate);
    server.bind(&listener);
    // The gateway takes the upgrade connections the listener signals. The listener is already
    // listening, but no connection is handled before exec starts the event loop.
    RealtimeGateway gateway(listener, hub, authenticate);
    QTextStream out(stdout);
    if (o.config.testFaults)
        out << "devserver: test faults enabled (test-only lifetimes, hashing and realtime faults)" << Qt::endl;
    out << "devserver: voice " << (o.janus.configured() ? o.janus.url.toString() : QStringLiteral("unavailable (no --janus)"))
        << Qt::endl;
    out << "devserver: listening on http://"
        << (address.protocol() == QAbstractSocket::IPv6Protocol
                ? QLatin1Char('[') + address.toString() + QLatin1Char(']')
                : address.toString())
        << ':' << bound << Qt::endl;
    return QCoreApplication::exec();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    Options o;
    // Arguments are checked before anything is opened, so a usage error touches no data.
    if (const auto code = parse(QCoreApplication::arguments(), o))
        return *code;
    // Exceptions thrown while seeding or serving are reported and give exit code 1.
    try {
        if (o.seed) {
            QTextStream out(stdout);
            return runSeed(o.config, out);
        }
        return serve(o);
    } catch (const std::exception &e) {
        QTextStream(stderr) << "velmora-devserver: " << e.what() << Qt::endl;
        return 1;
    }
}
