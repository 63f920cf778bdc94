#pragma once

// The plain HTTP client of update checks and downloads. It carries no session
// credentials, sends and keeps no cookies, reuses no authentication, never
// ignores a TLS error and never follows a redirect from https to http.

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>

class QNetworkAccessManager;

namespace velmora {

// No answer that can be used: no connection, a time-out, a body over its
// limit, a file that could not be written. The text says which, for logs and
// for "The download did not finish: {error}".
class UpdateHttpError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct UpdateHttpResponse {
    int status = 0;
    QByteArray body;
    QUrl url; // the address that answered, after redirects
};

class UpdateHttp {
public:
    using Progress = std::function<void(qint64 received, qint64 total)>; // total below 1: unknown

    UpdateHttp();

    // GET `url`; every HTTP status is an answer. Fails when nothing arrives
    // for `idle` (reaching the server, sending, or waiting for the next bytes)
    // and when the body grows beyond `maxBytes`.
    QCoro::Task<UpdateHttpResponse> get(QUrl url, qint64 maxBytes, std::chrono::milliseconds idle) const;

    // Streams `url` into the file at `path` (replacing it) without holding the
    // body in memory. Reports progress at most once per `progressInterval`.
    // Fails on any status other than 2xx, when no
    // byte arrives for `stall`, and when the file cannot be written; the file
    // is then left as far as it got.
    QCoro::Task<> download(QUrl url, QString path, Progress progress, std::chrono::milliseconds stall,
                           std::chrono::milliseconds progressInterval) const;

private:
    [[nodiscard]] std::shared_ptr<QNetworkAccessManager> manager() const;

    mutable std::shared_ptr<QNetworkAccessManager> m_manager;
};

} // namespace velmora
