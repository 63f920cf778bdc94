/*
 * Serves every HTTP request through one path. dispatch turns the URL into the API path, matches it
 * with the Router and checks the body size. For routes that need a sign-in, it resolves the bearer
 * token through the Authenticator, then calls the route handler. Any HttpError or std::exception
 * thrown along the way becomes a JSON error Response. handleRequest writes that Response with a
 * no-store header and logs one line per request.
 */
#include "http/http_server.h"

#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QHttpServerResponse>
#include <QTextStream>

namespace devserver {

namespace {

// The prefix is stripped before routing: "/api/v1/users" routes as "/users", and "/api/v1" alone
// as an empty path.
const QString kApiPrefix = QStringLiteral("/api/v1");

// Head, Options and any other method become Other, and the Router is given that value as is.
Method methodOf(QHttpServerRequest::Method m)
{
    switch (m) {
    case QHttpServerRequest::Method::Get:
        return Method::Get;
    case QHttpServerRequest::Method::Post:
        return Method::Post;
    case QHttpServerRequest::Method::Put:
        return Method::Put;
    case QHttpServerRequest::Method::Patch:
        return Method::Patch;
    case QHttpServerRequest::Method::Delete:
        return Method::Delete;
    default:
        return Method::Other;
    }
}

// Used only for the log line, which is why it also names Head and Options.
QByteArray methodName(QHttpServerRequest::Method m)
{
    switch (m) {
    case QHttpServerRequest::Method::Get:
        return "GET";
    case QHttpServerRequest::Method::Post:
        return "POST";
    case QHttpServerRequest::Method::Put:
        return "PUT";
    case QHttpServerRequest::Method::Patch:
        return "PATCH";
    case QHttpServerRequest::Method::Delete:
        return "DELETE";
    case QHttpServerRequest::Method::Head:
        return "HEAD";
    case QHttpServerRequest::Method::Options:
        return "OPTIONS";
    default:
        return "OTHER";
    }
}

// The scheme is compared without case: "Bearer abc " gives "abc". A header of only "bearer ", a
// shorter one or another scheme such as "Basic ..." gives an empty token.
QByteArray bearerOf(const QByteArray &authorization)
{
    static const QByteArray prefix = "bearer ";
    if (authorization.size() <= prefix.size() || authorization.left(prefix.size()).toLower() != prefix)
        return {};
    return authorization.mid(prefix.size()).trimmed();
}

} // namespace

HttpServer::HttpServer(Router router, Authenticator authenticator, QObject *parent)
    : QAbstractHttpServer(parent), m_router(std::move(router)), m_authenticator(std::move(authenticator))
{}

bool HttpServer::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    const Response response = dispatch(request);
    const auto status = static_cast<QHttpServerResponder::StatusCode>(response.status);
    // Every body carries the type we chose; an empty one needs none.
    QHttpServerResponse out = response.body.isEmpty() && response.contentType.isEmpty()
                                  ? QHttpServerResponse(status)
                                  : QHttpServerResponse(response.contentType, response.body, status);
    // Added before the route's own headers, which are appended after it.
    out.addHeader(QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-store"));
    for (const auto &h : response.headers)
        out.addHeader(h.first, h.second);
    out.write(makeResponder(request, socket));

    // Only the method, the path and the status: queries and bodies may carry secrets.
    QTextStream(stdout) << "devserver: " << methodName(request.method()) << ' ' << request.url().path() << ' '
                        << response.status << Qt::endl;
    // Returning true tells QAbstractHttpServer the request was answered, so missingHandler is not
    // called for it.
    return true;
}

void HttpServer::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket)
{
    // handleRequest answers every request; kept for the abstract interface.
    auto responder = makeResponder(request, socket);
    responder.write(QHttpServerResponder::StatusCode::NotFound);
}

Response HttpServer::dispatch(const QHttpServerRequest &incoming)
{
    try {
        // Decoded fully before the prefix check, so "%2F" and similar escapes are matched as the
        // characters they stand for.
        const QString fullPath = incoming.url().path(QUrl::FullyDecoded);
        Request req;
        req.method = methodOf(incoming.method());
        // Requiring the slash or an exact match keeps "/api/v1x" from being taken as API path "x".
        if (fullPath.startsWith(kApiPrefix + QLatin1Char('/')) || fullPath == kApiPrefix) {
            req.path = fullPath.mid(kApiPrefix.size());
        } else if (req.method == Method::Get && fullPath.startsWith(QLatin1String("/uploads/"))) {
            // Attachment URLs are origin-relative; they are served here as well as under the API.
            req.path = fullPath;
        } else {
            throw HttpError(404, QStringLiteral("not_found"), QStringLiteral("No such endpoint."));
        }
        req.query = incoming.query();
        // Names are lower-cased to match Request::header; when a name repeats, insert keeps the
        // last value.
        for (const auto &h : incoming.headers())
            req.headers.insert(h.first.toLower(), h.second);

        const Router::Match match = m_router.match(req.method, req.path);
        if (!match.route) {
            // pathKnown means the path exists for some other method, which gives 405 instead of
            // 404.
            if (match.pathKnown)
                throw HttpError(405, QStringLiteral("method_not_allowed"),
                                QStringLiteral("This endpoint does not accept that method."));
            throw HttpError(404, QStringLiteral("not_found"), QStringLiteral("No such endpoint."));
        }
        // Each route sets its own body limit, and the check runs before the body is copied into
        // the Request.
        if (incoming.body().size() > match.route->maxBody)
            throw HttpError(413, QStringLiteral("payload_too_large"),
                            QStringLiteral("The request body is too large."));
        req.body = incoming.body();
        req.params = match.params;
        // Other routes never look at the token, so their caller stays empty and Request::me()
        // throws 401.
        if (match.route->access == Access::SignedIn) {
            const QByteArray token = bearerOf(req.header("authorization"));
            // An empty token never reaches the authenticator; the 401 message tells a missing
            // token apart from a rejected one.
            if (!token.isEmpty())
                req.caller = m_authenticator(token);
            if (!req.caller)
                throw HttpError(401, QStringLiteral("unauthorized"),
                                token.isEmpty() ? QStringLiteral("Sign in first.")
                                                : QStringLiteral("Your session has expired."));
        }
        return match.route->handler(req);
    } catch (const HttpError &e) {
        return Response::error(e.status, e.code, e.message, e.fields);
    } catch (const std::exception &e) {
        QTextStream(stderr) << "devserver: request failed: " << e.what() << Qt::endl;
        return Response::error(500, QStringLiteral("internal"),
                               QStringLiteral("The server could not complete the request."));
    }
}

} // namespace devserver
