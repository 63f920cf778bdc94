#pragma once

// How an attachment is shown below its message: which view, how large, and
// the texts that go with it.

#include "domain/message.h"

#include <QSize>
#include <QString>

#include <optional>

namespace velmora {

enum class AttachmentViewKind {
    Image, // drawn inline, opens in the full-size viewer
    Video, // a poster with a play button, plays inline
    File,  // a chip with the name and size that saves the file
};

// An image when displayable and an image type, a video when displayable and a
// video type, a file chip otherwise (svg, quicktime, "IMAGE/PNG", ...).
AttachmentViewKind attachmentViewKind(const QString &contentType);
AttachmentViewKind attachmentViewKind(const Attachment &attachment);

inline constexpr QSize kAttachmentFrameMax{420, 320};
inline constexpr QSize kPlaceholderSize{240, 160};

// width / height when both are known and at least 1; none otherwise.
std::optional<double> attachmentAspectRatio(std::optional<qint64> width, std::optional<qint64> height);

// The size an image or video takes inline: its own size (or the placeholder's
// 240 x 160 when unknown), scaled down to fit 420 x 320 with its aspect kept.
QSize attachmentFrameSize(std::optional<qint64> width, std::optional<qint64> height);

// Minutes, ":" and two-digit seconds; hours are not split off (3600000 -> "60:00").
QString formatDuration(qint64 milliseconds);

} // namespace velmora
