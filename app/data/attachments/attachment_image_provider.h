#pragma once

// The views' image source for attachments: "image://attachment/<address>",
// where <address> is the attachment's url, percent-encoded (see sourceFor).
// Requests arrive on Qt Quick's image thread and are served on the UI thread by
// an AttachmentImageLoader, so the bytes go through the authorised REST client.
// `sourceSize` on the Image is the size decoded (the inline default otherwise).

#include "data/attachments/attachment_image_loader.h"

#include <QPointer>
#include <QQuickAsyncImageProvider>
#include <QUrl>

#include <functional>

namespace velmora {

class AttachmentImageProvider : public QQuickAsyncImageProvider {
public:
    static inline const QString providerId = QStringLiteral("attachment");

    // `loader` is asked on the UI thread for each request (the session's loader of the moment).
    explicit AttachmentImageProvider(std::function<AttachmentImageLoader *()> loader);
    QQuickImageResponse *requestImageResponse(const QString &id, const QSize &requestedSize) override;

    // The image source of an attachment address for QML.
    static QUrl sourceFor(const QString &attachmentUrl);
    // The attachment address inside a provider id.
    static QString addressOf(const QString &id);

private:
    std::function<AttachmentImageLoader *()> m_loader;
};

} // namespace velmora
