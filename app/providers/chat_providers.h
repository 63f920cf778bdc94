#pragma once

// The chat area's long-lived services: the link-preview fetcher, the opener of
// links, the file-manager reveal, the clipboard's image, the attachment image
// loader and saver, and the folder of pasted images.

#include "core/provider_container.h"
#include "data/attachments/attachment_image_loader.h"
#include "data/attachments/attachment_saver.h"
#include "data/chat/link_preview_fetcher.h"
#include "data/platform/clipboard_image.h"
#include "data/platform/file_revealer.h"
#include "data/platform/url_opener.h"

#include <QString>

#include <memory>

class QQmlEngine;

namespace velmora {

// One per process, with its own isolated HTTP client (watches the logger).
extern const Provider<std::shared_ptr<LinkPreviewFetcher>> linkPreviewFetcherProvider;
extern const Provider<std::shared_ptr<UrlOpener>> urlOpenerProvider;
extern const Provider<std::shared_ptr<FileRevealer>> fileRevealerProvider;
extern const Provider<std::shared_ptr<ClipboardImageReader>> clipboardImageReaderProvider;
// Attachment images through the session's REST client; recreated with it.
extern const Provider<std::shared_ptr<AttachmentImageLoader>> attachmentImageLoaderProvider;
// Saves to the downloads folder and reveals the file.
extern const Provider<std::shared_ptr<AttachmentSaver>> attachmentSaverProvider;
// "<application data>/outgoing"; pasted files older than a day are removed when it is first read.
extern const Provider<QString> pastedImagesFolderProvider;

// Registers the image providers the chat views draw from ("image://attachment/...",
// "image://pending-thumbnail/..."). Call once per engine, after the container is attached.
void installChatImageProviders(QQmlEngine &engine, Container &container);

} // namespace velmora
