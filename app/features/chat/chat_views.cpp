/*
 * Implements the QML singletons ChatText and Attachments and the QML type AttachmentLocalCopy. The
 * singletons mostly pass QML values on to shared helpers; create gives each the provider container
 * of its engine, and methods that need services otherwise look one up from the object itself.
 * Attachment fields arrive from QML as variants, and optionalNumber turns them into numbers only
 * when present and numeric. AttachmentLocalCopy picks its fetch function when its component
 * completes and fetches into a VideoCopy it owns, either on play or, with autoFetch, from a queued
 * reaction to changed.
 */
#include "features/chat/chat_views.h"

#include "core/messages.h"
#include "core/popup_host.h"
#include "core/provider_container.h"
#include "core/provider_scope.h"
#include "core/task.h"
#include "data/attachments/attachment_files.h"
#include "data/attachments/attachment_image_provider.h"
#include "data/chat/link_opening.h"
#include "features/chat/attachment_view.h"
#include "features/chat/composer_text.h"
#include "features/chat/pending_attachment.h"
#include "providers/chat_providers.h"
#include "providers/session_providers.h"

#include <QJsonObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <algorithm>

namespace velmora {

using namespace Qt::StringLiterals;

namespace {

// Invalid, null or non-numeric variants give nullopt, so a missing or undefined field counts as
// unknown rather than 0. Example: "640" gives 640, "abc" gives nullopt.
std::optional<qint64> optionalNumber(const QVariant &value)
{
    bool ok = false;
    const qint64 n = value.toLongLong(&ok);
    if (!value.isValid() || value.isNull() || !ok)
        return std::nullopt;
    return n;
}

} // namespace

ChatText *ChatText::create(QQmlEngine *engine, QJSEngine *)
{
    auto *text = new ChatText;
    text->setContainer(ProviderScope::of(engine));
    return text;
}

QString ChatText::bodyRichText(const QString &messageId, const QString &body, const QColor &linkColor)
{
    return m_spans.richText(messageId, body, linkColor);
}

bool ChatText::bodyHasLinks(const QString &messageId, const QString &body)
{
    // Reads the same per-message span cache that bodyRichText uses.
    const std::shared_ptr<const BodySpans> spans = m_spans.spans(messageId, body);
    return std::any_of(spans->begin(), spans->end(), [](const BodySpan &s) { return s.isLink(); });
}

void ChatText::openLink(const QString &link)
{
    // A container set directly wins; otherwise it is found from this object's scope, and without
    // either the link is not opened.
    Container *container = m_container ? m_container : ProviderScope::of(this);
    if (!container)
        return;
    const std::shared_ptr<UrlOpener> opener = container->read(urlOpenerProvider);
    // Failure texts are shown through showMessage from this object.
    velmora::openLink(link, *opener, [this](const QString &text) { showMessage(this, text); });
}

QString ChatText::previewHost(const QString &url)
{
    // A one-field preview is built from the url alone, so host and renderability follow the same
    // rules as a preview from the server.
    return LinkPreview::fromJson(QJsonObject{{u"url"_s, url}}).host();
}

bool ChatText::previewRenderable(const QString &url)
{
    return LinkPreview::fromJson(QJsonObject{{u"url"_s, url}}).isRenderable();
}

QString ChatText::fitPastedText(const QString &current, int selectionStart, int selectionEnd,
                                const QString &pasted)
{
    return velmora::fitPastedText(current, selectionStart, selectionEnd, pasted);
}

Attachments *Attachments::create(QQmlEngine *engine, QJSEngine *)
{
    auto *attachments = new Attachments;
    attachments->setContainer(ProviderScope::of(engine));
    return attachments;
}

QString Attachments::viewKind(const QString &contentType)
{
    // File breaks to the shared return, so every path yields one of the three names.
    switch (attachmentViewKind(contentType)) {
    case AttachmentViewKind::Image:
        return u"image"_s;
    case AttachmentViewKind::Video:
        return u"video"_s;
    case AttachmentViewKind::File:
        break;
    }
    return u"file"_s;
}

QSize Attachments::frameSize(const QVariant &width, const QVariant &height)
{
    // Both sides pass through optionalNumber, so null or text sizes reach the helper as unknown.
    return attachmentFrameSize(optionalNumber(width), optionalNumber(height));
}

bool Attachments::hasAspectRatio(const QVariant &width, const QVariant &height)
{
    return attachmentAspectRatio(optionalNumber(width), optionalNumber(height)).has_value();
}

QString Attachments::formatDuration(const QVariant &durationMs)
{
    const std::optional<qint64> ms = optionalNumber(durationMs);
    // An absent duration gives an empty string rather than a formatted zero.
    return ms ? velmora::formatDuration(*ms) : QString();
}

QUrl Attachments::imageSource(const QString &url)
{
    // An empty url gives an empty QUrl, so the image asks the provider for nothing.
    return url.isEmpty() ? QUrl() : AttachmentImageProvider::sourceFor(url);
}

bool Attachments::looksLikeImage(const QString &name)
{
    return PendingAttachment::looksLikeImageName(name);
}

bool Attachments::inlineVideoAvailable()
{
    return velmora::inlineVideoAvailable();
}

bool Attachments::animationFits(const QVariant &width, const QVariant &height)
{
    const std::optional<qint64> w = optionalNumber(width);
    const std::optional<qint64> h = optionalNumber(height);
    // Both sides must be known and within 1..2048. Example: 2048 x 1 fits; 2049 x 10, 0 x 5 or a
    // missing height does not.
    return w && h && *w >= 1 && *h >= 1 && *w <= 2048 && *h <= 2048;
}

QObject *Attachments::showFullSize(QObject *context, const QVariantMap &attachment)
{
    // Used when no anchor item or window is found.
    QSize decode(1600, 1200);
    if (QQuickItem *anchor = popupAnchor(context); anchor && anchor->window()) {
        // Window size in device pixels. Example: 1280 x 800 at ratio 2 gives 2560 x 1600, doubled
        // to 5120 x 3200, then bounded by largestDecodeBound and kept at least 1 x 1.
        const QSize window = anchor->window()->size() * anchor->window()->effectiveDevicePixelRatio();
        decode = (window * 2).boundedTo(AttachmentImageLoader::largestDecodeBound).expandedTo(QSize(1, 1));
    }
    QPointer<QObject> viewer = openPopup(context, u"qrc:/qt/qml/Velmora/Chat/AttachmentViewer.qml"_s,
                                         {{u"attachment"_s, attachment},
                                          {u"decodeWidth"_s, decode.width()},
                                          {u"decodeHeight"_s, decode.height()}});
    if (!viewer)
        return nullptr;
    // Closed by any means: gone.
    const int closed = viewer->metaObject()->indexOfSignal("closed()");
    // Looked up by signature because the viewer is a QML object; the connection is made only when
    // it declares closed().
    if (closed >= 0)
        QObject::connect(viewer, viewer->metaObject()->method(closed), viewer,
                         viewer->metaObject()->method(viewer->metaObject()->indexOfSlot("deleteLater()")));
    // Opened only after deleteLater is wired to closed().
    QMetaObject::invokeMethod(viewer, "open");
    return viewer;
}

QCoro::QmlTask Attachments::save(const QVariantMap &attachment)
{
    // The map goes back to JSON so fromJson reads the same fields as from the server.
    return saveAndTell(Attachment::fromJson(QJsonObject::fromVariantMap(attachment)));
}

QCoro::Task<QString> Attachments::saveAndTell(Attachment attachment)
{
    // Taken before the await, so the outcome is shown only if this singleton still exists
    // afterwards.
    const QPointer<Attachments> self(this);
    Container *container = m_container ? m_container : ProviderScope::of(this);
    // Without a container the failure text is returned but not shown.
    if (!container)
        co_return "Could not save "_L1 + attachment.filename();
    const std::shared_ptr<AttachmentSaver> saver = container->read(attachmentSaverProvider);
    const SaveOutcome outcome = co_await saver->save(attachment);
    // The messenger is the window's: the outcome shows even when the asking view has gone.
    if (self)
        showMessage(self, outcome.message);
    // The same text is returned, so the QML task resolves to it.
    co_return QString(outcome.message);
}

AttachmentLocalCopy::AttachmentLocalCopy(QObject *parent) : QObject(parent) {}

void AttachmentLocalCopy::classBegin()
{
    // Queued: the address and the type settle in the same round of bindings.
    connect(
        this, &AttachmentLocalCopy::changed, this,
        [this] {
            // Every change re-checks these guards, so repeated changed signals start at most one
            // fetch until it fails or finishes.
            if (m_autoFetch && !m_url.isEmpty() && !m_unavailable && !m_loading && m_source.isEmpty())
                spawn(fetch());
        },
        Qt::QueuedConnection);
}

AttachmentLocalCopy::~AttachmentLocalCopy() = default;

void AttachmentLocalCopy::componentComplete()
{
    // Chosen when the copy is made: the content type may still change until then.
    if (Container *c = ProviderScope::of(this)) {
        std::shared_ptr<AttachmentImageLoader> loader = c->read(attachmentImageLoaderProvider);
        std::shared_ptr<ApiClient> api = c->read(apiClientProvider);
        const QPointer<AttachmentLocalCopy> self(this);
        // Holds shared pointers to both services and a QPointer to this object; image types read
        // through the loader, anything else, or a destroyed owner, through the API client.
        m_fetch = [loader, api, self](QString url) {
            if (self && self->m_contentType.startsWith("image/"_L1))
                return loader->bytes(std::move(url));
            return api->fetchAttachment(std::move(url));
        };
    }
}

void AttachmentLocalCopy::setUnavailable(bool unavailable)
{
    if (unavailable == m_unavailable)
        return;
    m_unavailable = unavailable;
    // Marking unavailable drops the copy and its source, so the player is not handed the same file
    // again.
    if (unavailable && m_copy) {
        m_copy.reset();
        m_source.clear();
    }
    emit changed();
}

QCoro::QmlTask AttachmentLocalCopy::play()
{
    return fetch();
}

QCoro::Task<> AttachmentLocalCopy::fetch()
{
    // A running or finished copy is not fetched again.
    if (m_loading || !m_source.isEmpty())
        co_return;
    // No fetch function, whether from componentComplete or setFetch, or no address: unavailable at
    // once.
    if (!m_fetch || m_url.isEmpty()) {
        setUnavailable(true);
        co_return;
    }
    m_loading = true;
    emit changed();
    auto copy = std::make_unique<VideoCopy>();
    VideoCopy *raw = copy.get();
    m_copy = std::move(copy);
    const QPointer<AttachmentLocalCopy> self(this);
    QUrl local;
    // Fetch function, url and extension are copied before the await, so later property changes
    // leave this request as it was.
    const VideoCopy::Fetch fetchBytes = m_fetch;
    const QString url = m_url;
    const QString extension = extensionForContentType(m_contentType);
    try {
        // Exceptions are swallowed; an empty local url marks the failure below.
        local = co_await raw->fetch(fetchBytes, url, extension);
    } catch (const std::exception &) {
    }
    // Nothing is touched if this object was destroyed during the fetch.
    if (!self)
        co_return;
    m_loading = false;
    if (local.isEmpty()) {
        m_copy.reset();
        m_unavailable = true;
    } else {
        m_source = local;
    }
    emit changed();
}

} // namespace velmora
