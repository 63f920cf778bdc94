/*
 * Chooses how an attachment shows inline (image, video or file chip), how large its frame is, and
 * how a duration reads. The content-type overload wraps the type in a minimal JSON object, so both
 * overloads share one rule.
 */
#include "features/chat/attachment_view.h"

#include <QJsonObject>

namespace velmora {

using namespace Qt::StringLiterals;

AttachmentViewKind attachmentViewKind(const QString &contentType)
{
    return attachmentViewKind(Attachment::fromJson(QJsonObject{{u"content_type"_s, contentType}}));
}

AttachmentViewKind attachmentViewKind(const Attachment &attachment)
{
    if (attachment.isDisplayable() && attachment.isImage())
        return AttachmentViewKind::Image;
    if (attachment.isDisplayable() && attachment.isVideo())
        return AttachmentViewKind::Video;
    return AttachmentViewKind::File;
}

std::optional<double> attachmentAspectRatio(std::optional<qint64> width, std::optional<qint64> height)
{
    if (!width || !height || *width < 1 || *height < 1)
        return std::nullopt;
    return double(*width) / double(*height);
}

QSize attachmentFrameSize(std::optional<qint64> width, std::optional<qint64> height)
{
    // The placeholder is used unless both sizes are known and at least 1.
    QSize size = kPlaceholderSize;
    if (attachmentAspectRatio(width, height)) {
        // Clamp first: a hostile size must not overflow an int.
        const qint64 w = qMin<qint64>(*width, 1'000'000);
        const qint64 h = qMin<qint64>(*height, 1'000'000);
        size = QSize(int(w), int(h));
    }
    // Example: 2000 x 1000 is wider than 420 and scales to 420 x 210. expandedTo keeps an extreme
    // shape such as 100000 x 1, which would scale to 420 x 0, at least 1 pixel high.
    if (size.width() > kAttachmentFrameMax.width() || size.height() > kAttachmentFrameMax.height())
        size = size.scaled(kAttachmentFrameMax, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    return size;
}

QString formatDuration(qint64 milliseconds)
{
    // Negative input counts as 0; 65000 ms becomes 65 s and reads "1:05".
    const qint64 seconds = qMax<qint64>(0, milliseconds) / 1000;
    return u"%1:%2"_s.arg(seconds / 60).arg(seconds % 60, 2, 10, QChar(u'0'));
}

} // namespace velmora
