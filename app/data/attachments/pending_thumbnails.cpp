/*
 * Shares composer thumbnails between the UI thread, which calls put and drop, and Qt Quick's image
 * thread, which reads them through PendingThumbnailProvider. The map and its mutex are
 * function-local statics created on first use, and every access holds the lock.
 */
#include "data/attachments/pending_thumbnails.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>

namespace velmora {

namespace {

QMutex &mutex()
{
    static QMutex m;
    return m;
}

QHash<QString, QImage> &images()
{
    static QHash<QString, QImage> h;
    return h;
}

} // namespace

void PendingThumbnails::put(const QString &key, const QImage &image)
{
    QMutexLocker lock(&mutex());
    images().insert(key, image);
}

void PendingThumbnails::drop(const QString &key)
{
    QMutexLocker lock(&mutex());
    images().remove(key);
}

QImage PendingThumbnails::get(const QString &key)
{
    QMutexLocker lock(&mutex());
    // An unknown key gives a null image.
    return images().value(key);
}

QImage PendingThumbnailProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    QImage image = PendingThumbnails::get(id);
    // Only shrinks, keeping the aspect ratio: 1000 x 500 asked for at 200 x 200 becomes 200 x 100;
    // a smaller image or an invalid request size is returned as it is.
    if (!image.isNull() && requestedSize.isValid() && !requestedSize.isEmpty()
        && (image.width() > requestedSize.width() || image.height() > requestedSize.height()))
        image = image.scaled(requestedSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // Reports the size actually returned, 0 x 0 for a missing key.
    if (size)
        *size = image.size();
    return image;
}

} // namespace velmora
