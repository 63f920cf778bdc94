#pragma once

// Names and places of attachments saved to the user's computer.

#include "domain/message.h"

#include <QString>

#include <optional>

namespace velmora {

// The extension for a stored content type (matched exactly), ".bin" for others.
// The user's own extension is never trusted.
QString extensionForContentType(const QString &contentType);

// Only ASCII letters, digits, "_" and "-" survive; everything else becomes "_".
QString cleanFileNamePart(const QString &text);

// "<id>-<stem>.<ext>": the id and the stem of the file name cleaned alike (the
// stem is the part after the last slash or backslash, cut at its last "."; "file"
// when empty), the extension from the content type.
QString safeFilename(const Attachment &attachment);
QString safeFilename(const QString &id, const QString &filename, const QString &contentType);

// Where an attachment is saved: the downloads folder, or the temporary folder
// on a system without one.
QString downloadsFolder();

// `folder` joined with `name` when the result lies directly inside `folder`;
// none otherwise (a name that would climb out of it).
std::optional<QString> pathInside(const QString &folder, const QString &name);

} // namespace velmora
