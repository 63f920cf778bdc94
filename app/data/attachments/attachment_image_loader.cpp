/*
 * Fetches attachment bytes through the ApiClient and decodes them into images scaled within a
 * bound. bytes serves a URL from a cost-limited cache when it can. Otherwise it joins a fetch
 * already running for the same URL through its shared Flight, or starts one whose result is cached
 * and announced to the waiters. load then decodes on a worker thread. After dispose, bytes refuses
 * new calls and nothing more is cached.
 */
#include "data/attachments/attachment_image_loader.h"

#include <QBuffer>
#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>
#include <QImageReader>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <stdexcept>

namespace velmora {

using namespace Qt::StringLiterals;

using attachmentDetail::Flight;

namespace {

struct Decoded {
    QImage image;
    QString error;
};

Decoded decodeJob(QByteArray bytes, QSize bound)
{
    Decoded d;
    d.image = AttachmentImageLoader::decodeScaled(bytes, bound, &d.error);
    return d;
}

} // namespace

// The cache cost is counted in KiB, at least 1. Example: 64 MiB gives a limit of 65536.
AttachmentImageLoader::AttachmentImageLoader(std::shared_ptr<ApiClient> api, qint64 cacheBytes, QObject *parent)
    : QObject(parent), m_api(std::move(api)), m_cache(int(qMax<qint64>(1, cacheBytes / 1024)))
{
}

AttachmentImageLoader::~AttachmentImageLoader() = default;

void AttachmentImageLoader::dispose()
{
    m_disposed = true;
    m_cache.clear();
}

QCoro::Task<QByteArray> AttachmentImageLoader::bytes(QString url)
{
    if (m_disposed)
        throw std::runtime_error("the image loader is closed");
    // Server paths and web addresses only: no file, data or other scheme is read for a view.
    const qsizetype colon = url.indexOf(u':');
    const qsizetype slash = url.indexOf(u'/');
    if (colon >= 0 && (slash < 0 || colon < slash) && !url.startsWith("http://"_L1, Qt::CaseInsensitive)
        && !url.startsWith("https://"_L1, Qt::CaseInsensitive))
        throw std::runtime_error("only http and https addresses are loaded");
    if (const QByteArray *cached = m_cache.object(url))
        co_return QByteArray(*cached); // a copy: co_return would move the cached bytes out
    if (auto running = m_inFlight.value(url)) {
        // Waiters resume on done and read the error or bytes from the same Flight; they do not
        // touch the cache.
        co_await qCoro(running.get(), &Flight::done);
        if (running->error)
            std::rethrow_exception(running->error);
        co_return QByteArray(running->bytes);
    }
    auto flight = std::make_shared<Flight>();
    m_inFlight.insert(url, flight);
    // Counts network fetches per URL; cache hits and joined waits do not add to it.
    ++m_fetches[url];
    // The loader may be destroyed during the fetch, so members are reached only through self once
    // it is checked.
    const QPointer<AttachmentImageLoader> self(this);
    const std::shared_ptr<ApiClient> api = m_api;
    try {
        flight->bytes = co_await api->fetchAttachment(url);
        // An empty result counts as a failure, so it is never cached or decoded.
        if (flight->bytes.isEmpty())
            throw std::runtime_error("the server returned no bytes for this attachment");
    } catch (...) {
        flight->error = std::current_exception();
    }
    if (self) {
        self->m_inFlight.remove(url);
        if (!flight->error && !self->m_disposed) {
            // KiB rounded down, at least 1: 1500 bytes cost 1. Bytes larger than the whole cache
            // are not inserted.
            const qint64 kib = qMax<qint64>(1, flight->bytes.size() / 1024);
            if (kib <= self->m_cache.maxCost())
                self->m_cache.insert(url, new QByteArray(flight->bytes), kib);
        }
    }
    // Emitted after the URL leaves m_inFlight, so a later call reads the cache or starts a new
    // fetch. The Flight is held here, so waiters are woken even if the loader is gone.
    emit flight->done();
    if (flight->error)
        std::rethrow_exception(flight->error);
    co_return QByteArray(flight->bytes);
}

QCoro::Task<QImage> AttachmentImageLoader::load(QString url, QSize bound)
{
    const QByteArray data = co_await bytes(std::move(url));
    // An invalid or empty bound uses defaultDecodeBound. A larger one is capped at
    // largestDecodeBound.
    const QSize target = bound.isValid() && !bound.isEmpty() ? bound.boundedTo(largestDecodeBound) : defaultDecodeBound;
    // A named future of a plain function: g++ 12 mishandles a capturing lambda inside co_await.
    QFuture<Decoded> decoding = QtConcurrent::run(&decodeJob, data, target);
    const Decoded decoded = co_await decoding;
    if (decoded.image.isNull())
        throw std::runtime_error((QStringLiteral("could not decode the image: ") + decoded.error).toStdString());
    co_return decoded.image;
}

QImage AttachmentImageLoader::decodeScaled(const QByteArray &bytes, QSize bound, QString *error)
{
    // QBuffer takes a non-const array. The copy is implicitly shared and only read.
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    return decodeScaled(&buffer, bound, error);
}

QImage AttachmentImageLoader::decodeScaled(QIODevice *device, QSize bound, QString *error)
{
    QImageReader reader(device);
    reader.setAutoTransform(true);
    QSize size = reader.size();
    // The reported size is before auto-transform. A 90° rotation is swapped so the size is
    // compared in its shown orientation.
    if (size.isValid() && (reader.transformation() & QImageIOHandler::TransformationRotate90))
        size.transpose();
    // An image of unknown size, or one already within the bound, is decoded at its own size and
    // never enlarged.
    if (size.isValid() && !size.isEmpty() && (size.width() > bound.width() || size.height() > bound.height())) {
        QSize scaled = size.scaled(bound, Qt::KeepAspectRatio);
        // Keeps a very thin image from scaling to a zero width or height.
        scaled = scaled.expandedTo(QSize(1, 1));
        // The scaled size applies before the rotation, so it is swapped back. Example: stored
        // 4000x3000 shown rotated is 3000x4000; a 1000x1000 bound gives 750x1000, so the reader
        // gets 1000x750.
        if (reader.transformation() & QImageIOHandler::TransformationRotate90)
            scaled.transpose();
        // Decoders that can (JPEG) decode straight at the smaller size: a large
        // photo never exists at full size in memory.
        reader.setScaledSize(scaled);
    }
    QImage image = reader.read();
    if (image.isNull() && error)
        *error = reader.errorString();
    return image;
}

} // namespace velmora
