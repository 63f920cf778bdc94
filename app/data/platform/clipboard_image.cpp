/*
 * Turns whatever image the system clipboard offers into PNG bytes. Bytes already offered as PNG
 * are used directly; otherwise Qt's image is re-encoded through an in-memory buffer. create hands
 * out this reader.
 */
#include "data/platform/clipboard_image.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>

namespace velmora {

namespace {

class SystemClipboardImageReader : public ClipboardImageReader {
public:
    QCoro::Task<std::optional<QByteArray>> readPng() override
    {
        QClipboard *clipboard = QGuiApplication::clipboard();
        // No clipboard, or no data on it, reads as no image rather than as a failure.
        const QMimeData *mime = clipboard ? clipboard->mimeData() : nullptr;
        if (!mime)
            co_return std::nullopt;
        // PNG bytes as offered are passed on untouched; other image forms are encoded once.
        if (mime->hasFormat(QStringLiteral("image/png"))) {
            QByteArray png = mime->data(QStringLiteral("image/png"));
            // An empty PNG offer falls through to the generic image path.
            if (!png.isEmpty())
                co_return png;
        }
        if (!mime->hasImage())
            co_return std::nullopt;
        const QImage image = qvariant_cast<QImage>(mime->imageData());
        if (image.isNull())
            co_return std::nullopt;
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        // An encoding failure or an empty result is reported as no image, never as empty bytes.
        if (!image.save(&buffer, "PNG") || png.isEmpty())
            co_return std::nullopt;
        co_return png;
    }
};

} // namespace

std::shared_ptr<ClipboardImageReader> ClipboardImageReader::create()
{
    return std::make_shared<SystemClipboardImageReader>();
}

} // namespace velmora
