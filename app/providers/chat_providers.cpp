/*
 * Defines the chat area's providers. Each one builds its service from the providers it watches,
 * and the fetcher and the image loader are disposed when the container drops or rebuilds them. The
 * saver gets the REST client only as a fetch function. The pasted-images folder is swept each time
 * its provider is built. installChatImageProviders gives QML image URLs access to the current
 * attachment loader through the container.
 */
#include "providers/chat_providers.h"

#include "providers/config_providers.h"
#include "providers/session_providers.h"
#include "data/attachments/attachment_image_provider.h"
#include "data/chat/pasted_images.h"
#include "data/attachments/pending_thumbnails.h"

#include <QQmlEngine>

namespace velmora {

using namespace Qt::StringLiterals;

const Provider<std::shared_ptr<LinkPreviewFetcher>> linkPreviewFetcherProvider(
    u"linkPreviewFetcherProvider"_s, [](Ref &ref) {
        // Because the logger is watched, a change of the logger provider builds a new fetcher and
        // disposes the old one through onDispose.
        auto fetcher = std::make_shared<LinkPreviewFetcher>(ref.watch(loggerProvider));
        ref.onDispose([fetcher] { fetcher->dispose(); });
        return fetcher;
    });

const Provider<std::shared_ptr<UrlOpener>> urlOpenerProvider(u"urlOpenerProvider"_s,
                                                             [](Ref &) { return UrlOpener::create(); });

const Provider<std::shared_ptr<FileRevealer>> fileRevealerProvider(
    u"fileRevealerProvider"_s, [](Ref &ref) { return FileRevealer::create(ref.watch(urlOpenerProvider)); });

const Provider<std::shared_ptr<ClipboardImageReader>> clipboardImageReaderProvider(
    u"clipboardImageReaderProvider"_s, [](Ref &) { return ClipboardImageReader::create(); });

const Provider<std::shared_ptr<AttachmentImageLoader>> attachmentImageLoaderProvider(
    u"attachmentImageLoaderProvider"_s, [](Ref &ref) {
        auto loader = std::make_shared<AttachmentImageLoader>(ref.watch(apiClientProvider));
        ref.onDispose([loader] { loader->dispose(); });
        return loader;
    });

const Provider<std::shared_ptr<AttachmentSaver>> attachmentSaverProvider(u"attachmentSaverProvider"_s, [](Ref &ref) {
    std::shared_ptr<ApiClient> api = ref.watch(apiClientProvider);
    // The lambda captures the shared_ptr, which keeps that REST client alive for as long as the
    // saver holds the function.
    return std::make_shared<AttachmentSaver>([api](QString url) { return api->fetchAttachment(std::move(url)); },
                                             ref.watch(fileRevealerProvider));
});

const Provider<QString> pastedImagesFolderProvider(u"pastedImagesFolderProvider"_s, [](Ref &) {
    const QString folder = PastedImageFiles::defaultFolder();
    // Old pasted files are swept before the folder is handed out, once per build of this provider.
    PastedImageFiles::sweep(folder);
    return folder;
});

void installChatImageProviders(QQmlEngine &engine, Container &container)
{
    // The engine owns its providers; the loader is the container's.
    Container *c = &container;
    // The loader is read through the container on every request instead of being stored, so a
    // rebuilt loader is picked up. The lambda holds a raw container pointer, so the container must
    // outlive the engine's use of the provider.
    engine.addImageProvider(AttachmentImageProvider::providerId, new AttachmentImageProvider([c] {
                                return c->read(attachmentImageLoaderProvider).get();
                            }));
    engine.addImageProvider(PendingThumbnailProvider::providerId, new PendingThumbnailProvider);
}

} // namespace velmora
