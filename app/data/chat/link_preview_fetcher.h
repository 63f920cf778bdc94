#pragma once

// The title and description of a linked page, fetched by the sender's client
// straight from the linked site, with an HTTP client of its own that shares
// nothing with the REST client: no base address, no session header, no token
// refresh, no cookies kept, no credentials cached.

#include "core/logging.h"
#include "data/api/rest_transport.h"
#include "domain/message.h"

#include <QCoro/QCoroTask>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

class QNetworkAccessManager;

namespace velmora {

class LinkPreviewFetcher : public QObject {
    Q_OBJECT
public:
    // Resolves a host name to its addresses; empty when it does not resolve.
    using Resolver = std::function<QCoro::Task<QList<QHostAddress>>(QString host)>;

    struct Options {
        std::chrono::milliseconds connectTimeout{5'000};
        std::chrono::milliseconds receiveTimeout{5'000};
        std::chrono::milliseconds deadline{10'000}; // one whole fetch, redirects included
        int maxRedirects = 3;
        qsizetype maxBytes = 262'144;
        qsizetype maxUrlLength = 2'048;
        Resolver resolver; // the system's resolver when unset
    };

    static inline const QByteArray userAgent = QByteArrayLiteral("Velmora/1.0 (+link preview)");
    static inline const QByteArray accept = QByteArrayLiteral("text/html;q=0.9,*/*;q=0.1");

    explicit LinkPreviewFetcher(Logger logger, QObject *parent = nullptr);
    LinkPreviewFetcher(Logger logger, Options options, QObject *parent = nullptr);
    ~LinkPreviewFetcher() override;

    // The preview of `uri`, or none. Never throws: every failure (refused
    // address, time-out, too many redirects, cancellation, a page without a
    // title or description) yields none.
    QCoro::Task<std::optional<LinkPreview>> fetch(QUrl uri, CancelToken cancel = {});

    // Aborts every fetch in flight; later fetches yield none.
    void dispose();

    // Only http and https addresses with a host are fetched.
    static bool isFetchable(const QUrl &uri);

    // The isolated client (for checks of its settings).
    [[nodiscard]] QNetworkAccessManager *networkManager() const { return m_manager; }

private:
    struct Hop;
    QCoro::Task<std::optional<LinkPreview>> _fetch(QUrl uri, CancelToken cancel);
    QCoro::Task<bool> _hopAllowed(QUrl target, QUrl typed, QDeadlineTimer deadline);
    QCoro::Task<Hop> _request(QUrl target, CancelToken cancel, QDeadlineTimer deadline);

    Logger m_logger;
    Options m_options;
    QNetworkAccessManager *m_manager;
    bool m_disposed = false;
    CancelToken m_disposeToken;
};

} // namespace velmora
