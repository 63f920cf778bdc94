#pragma once

// Thumbnails of composer chips for the views, as "image://pending-thumbnail/<key>".
// Filled on the UI thread, read on Qt Quick's image thread.

#include <QImage>
#include <QQuickImageProvider>
#include <QString>

namespace velmora {

namespace PendingThumbnails {
void put(const QString &key, const QImage &image);
void drop(const QString &key);
QImage get(const QString &key);
} // namespace PendingThumbnails

class PendingThumbnailProvider : public QQuickImageProvider {
public:
    static inline const QString providerId = QStringLiteral("pending-thumbnail");
    PendingThumbnailProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}
    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;
};

} // namespace velmora
