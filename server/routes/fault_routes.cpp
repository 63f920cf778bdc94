// Faults a real server shows only rarely, on demand for tests. Registered only
// with --test-faults, which never serves beyond loopback.

#include "http/json_body.h"
#include "routes/access.h"
#include "routes/routes.h"

namespace devserver {

void addFaultRoutes(Router &router, Services &s)
{
    if (!s.config.testFaults)
        return;

    // The next event of the community jumps over `count` sequence numbers.
    router.add(Method::Post, QStringLiteral("/test/faults/skip-sequence"), Access::SignedIn,
               [&s](Request &req) {
                   JsonBody body(req.body);
                   const QString communityId = body.string(QStringLiteral("community_id"));
                   const qint64 count = body.optInteger(QStringLiteral("count")).value_or(1);
                   body.finish();
                   access::requireMember(s.db, communityId, req.me().userId);
                   if (count < 1 || count > 1000000)
                       throw HttpError::badRequest(QStringLiteral("count must be from 1 to 1000000."));
                   s.hub.skipSequence(communityId, int(count));
                   return Response::noContent();
               });

    // The caller's sockets (or everyone's) are cut without a close frame.
    router.add(Method::Post, QStringLiteral("/test/faults/drop-sockets"), Access::SignedIn,
               [&s](Request &req) {
                   JsonBody body(req.body, true);
                   const bool everyone = body.optBool(QStringLiteral("everyone")).value_or(false);
                   body.finish();
                   s.hub.dropSockets(everyone ? QString() : req.me().userId);
                   return Response::noContent();
               });

    // Frames no event looks like, sent to the caller's sockets: {"text": ...} or {"binary": base64}.
    router.add(Method::Post, QStringLiteral("/test/faults/raw-frame"), Access::SignedIn,
               [&s](Request &req) {
                   JsonBody body(req.body);
                   const auto text = body.optString(QStringLiteral("text"));
                   const auto binary = body.optString(QStringLiteral("binary"));
                   body.finish();
                   if (text)
                       s.hub.sendRawText(req.me().userId, *text);
                   if (binary)
                       s.hub.sendRawBinary(req.me().userId, QByteArray::fromBase64(binary->toLatin1()));
                   return Response::noContent();
               });
}

} // namespace devserver
