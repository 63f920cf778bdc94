/*
 * Builds the shareable screen entries with PNG thumbnails, scaling each grab to fit the asked size
 * and encoding it through an in-memory buffer.
 */
#include "data/platform/capture_sources.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

namespace velmora::platform {

QByteArray fittedPng(const QImage &picture, QSize size)
{
    if (picture.isNull())
        return {};
    // Aspect ratio is kept, so a 1920x1080 grab fitted into 200x200 becomes 200x112; RGB32 drops
    // any alpha.
    const QImage fitted =
        picture.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_RGB32);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!fitted.save(&buffer, "PNG"))
        return {};
    return bytes;
}

QList<CaptureSource> screenSources(QSize thumbnailSize)
{
    QList<CaptureSource> sources;
    const QList<QScreen *> screens = QGuiApplication::screens();
    for (qsizetype i = 0; i < screens.size(); ++i) {
        QScreen *screen = screens[i];
        // An unnamed first screen is listed as "Screen 1", while its id is "screen:0".
        const QString name = screen->name().isEmpty() ? QStringLiteral("Screen %1").arg(i + 1) : screen->name();
        // grabWindow(0) takes the whole screen; a failed grab gives a null picture and so an empty
        // thumbnail.
        sources.append({QStringLiteral("screen:%1").arg(i), name, CaptureSourceType::screen,
                        fittedPng(screen->grabWindow(0).toImage(), thumbnailSize)});
    }
    return sources;
}

} // namespace velmora::platform
