#pragma once

#include "core/async/cancel_token.h"
#include "data/api/api_errors.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QNetworkAccessManager;

namespace velmora {

using ProgressCallback = std::function<void(qint64 sent, qint64 total)>;

// A file sent as the one part "file" of a multipart form, streamed from disk.
struct UploadFile {
    QString path;
    QString name;
};

// One request to the REST interface.
struct HttpRequest {
    QByteArray method = "GET";
    QString path; // relative to the API base, or an absolute http(s) URL
    QList<std::pair<QString, QString>> query;
    std::optional<QByteArray> body; // JSON, sent as application/json
    std::optional<UploadFile> upload;
    QHash<QByteArray, QByteArray> headers;
    ProgressCallback progress;
    std::optional<CancelToken> cancel;
    bool retried = false; // already replayed once after a token refresh
};

struct HttpResponse {
    int statusCode = 0;
    QByteArray body;

    [[nodiscard]] bool hasBody() const { return !body.isEmpty(); }
    // The body parsed as JSON; undefined when it is empty or not JSON.
    [[nodiscard]] QJsonValue json() const;
};

struct TransportTimeouts {
    std::chrono::milliseconds connect{10'000};
    std::chrono::milliseconds send{20'000};    // without progress while the body is sent
    std::chrono::milliseconds receive{20'000}; // without data while the answer is awaited
};

// The HTTP client of the REST interface, without any session steps: base URL,
// time-outs, every status below 500 returned as a response, and everything
// else (network errors, time-outs, 5xx, cancellation) thrown as TransportFailure.
// A cheap handle: copies share the connection manager and the requests in flight.
class RestTransport {
public:
    RestTransport(QNetworkAccessManager *manager, QString baseUrl, TransportTimeouts timeouts = {});

    [[nodiscard]] const QString &baseUrl() const;
    [[nodiscard]] QNetworkAccessManager *manager() const;

    // An absolute http(s) URL as it stands, anything else appended to the base URL;
    // query parameters URL-encoded.
    [[nodiscard]] QUrl resolve(const QString &path, const QList<std::pair<QString, QString>> &query = {}) const;
    // Same scheme, host and port as the base URL.
    [[nodiscard]] bool isServerOrigin(const QUrl &url) const;

    QCoro::Task<HttpResponse> send(HttpRequest request) const;

    // Aborts every request in flight (they fail as cancelled) and refuses new ones.
    void close();

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace velmora
