#pragma once

#include "http/router.h"

#include <QAbstractHttpServer>
#include <functional>

namespace devserver {

// Resolves the bearer token of a request to its user, or none.
using Authenticator = std::function<std::optional<Caller>(const QByteArray &token)>;

// Takes every request itself instead of QHttpServer's routing, so that
// unknown paths, wrong methods and oversized bodies all get the JSON error body.
class HttpServer : public QAbstractHttpServer {
    Q_OBJECT
public:
    HttpServer(Router router, Authenticator authenticator, QObject *parent = nullptr);

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    Response dispatch(const QHttpServerRequest &request);

    Router m_router;
    Authenticator m_authenticator;
};

} // namespace devserver
