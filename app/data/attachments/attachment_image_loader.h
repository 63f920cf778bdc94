#pragma once

// Attachment images for the views: bytes always through the authorised REST
// client (never a token in an address), each address fetched once while its
// bytes are cached, decoded off the UI thread at the size they are shown.

#include "data/api/api_client.h"

#include <QByteArray>
#include <QCache>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QIODevice>
#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>

#include <exception>
#include <memory>

namespace velmora {

namespace attachmentDetail {
// One fetch that every caller of the same address awaits.
class Flight : public QObject {
    Q_OBJECT
public:
    QByteArray bytes;
    std::exception_ptr error;
signals:
    void done();
};
} // namespace attachmentDetail

class AttachmentImageLoader : public QObject {
    Q_OBJECT
public:
    // Inline images fit 420 x 320; twice that serves a high-density screen.
    static inline constexpr QSize defaultDecodeBound{840, 640};
    static inline constexpr QSize largestDecodeBound{8192, 8192};

    explicit AttachmentImageLoader(std::shared_ptr<ApiClient> api, qint64 cacheBytes = 64 * 1024 * 1024,
                                   QObject *parent = nullptr);
    ~AttachmentImageLoader() override;

    // The image at `url` (a server path or an absolute http(s) address) scaled
    // to fit `bound` (never enlarged; the default bound when invalid). Throws
    // when the bytes cannot be fetched or decoded.
    QCoro::Task<QImage> load(QString url, QSize bound = {});

    // The raw bytes, fetched once per address while cached.
    QCoro::Task<QByteArray> bytes(QString url);

    // How many times the network was asked for `url` (for checks and figures).
    [[nodiscard]] int fetchCount(const QString &url) const { return m_fetches.value(url); }
    [[nodiscard]] qint64 cachedBytes() const { return m_cache.totalCost() * 1024; }

    // Decodes image bytes scaled to fit `bound`, within Qt's allocation limit.
    // Safe on any thread.
    static QImage decodeScaled(const QByteArray &bytes, QSize bound, QString *error = nullptr);
    static QImage decodeScaled(QIODevice *device, QSize bound, QString *error = nullptr);

    void dispose();

private:
    std::shared_ptr<ApiClient> m_api;
    QCache<QString, QByteArray> m_cache; // cost in KiB
    QHash<QString, std::shared_ptr<attachmentDetail::Flight>> m_inFlight;
    QHash<QString, int> m_fetches;
    bool m_disposed = false;
};

} // namespace velmora
