#include "features/chat/chat_views.h"

#include "providers/chat_providers.h"
#include "providers/session_providers.h"
#include "core/messages.h"
#include "core/provider_container.h"
#include "core/provider_scope.h"
#include "data/attachments/attachment_files.h"
#include "data/attachments/attachment_image_provider.h"
#include "data/chat/link_opening.h"
#include "features/chat/attachment_view.h"
#include "features/chat/composer_text.h"
#include "features/chat/pending_attachment.h"
#include "providers/chat_providers.h"

#include <QJsonObject>
#include <QPointer>
#include <QQmlEngine>

namespace velmora {

using namespace Qt::StringLiterals;

namespace {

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

void ChatText::openLink(const QString &link)
{
    Container *container = m_container ? m_container : ProviderScope::of(this);
    if (!container)
        return;
    const std::shared_ptr<UrlOpener> opener = container->read(urlOpenerProvider);
    velmora::openLink(link, *opener, [this](const QString &text) { showMessage(this, text); });
}

QString ChatText::previewHost(const QString &url)
{
    return LinkPreview::fromJson(QJsonObject{{u"url"_s, url}}).host();
}

bool ChatText::previewRenderable(const QString &url)
{
    return LinkPreview::fromJson(QJsonObject{{u"url"_s, url}}).isRenderable();
}

QString ChatText::fitPastedText(const QString &current, int selectionStart, int selectionEnd, const QString &pasted)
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
    return attachmentFrameSize(optionalNumber(width), optionalNumber(height));
}

bool Attachments::hasAspectRatio(const QVariant &width, const QVariant &height)
{
    return attachmentAspectRatio(optionalNumber(width), optionalNumber(height)).has_value();
}

QString Attachments::formatDuration(const QVariant &durationMs)
{
    const std::optional<qint64> ms = optionalNumber(durationMs);
    return ms ? velmora::formatDuration(*ms) : QString();
}

QUrl Attachments::imageSource(const QString &url)
{
    return url.isEmpty() ? QUrl() : AttachmentImageProvider::sourceFor(url);
}

bool Attachments::looksLikeImage(const QString &name)
{
    return PendingAttachment::looksLikeImageName(name);
}

QCoro::QmlTask Attachments::save(const QVariantMap &attachment)
{
    return saveAndTell(Attachment::fromJson(QJsonObject::fromVariantMap(attachment)));
}

QCoro::Task<QString> Attachments::saveAndTell(Attachment attachment)
{
    const QPointer<Attachments> self(this);
    Container *container = m_container ? m_container : ProviderScope::of(this);
    if (!container)
        co_return "Could not save "_L1 + attachment.filename();
    const std::shared_ptr<AttachmentSaver> saver = container->read(attachmentSaverProvider);
    const SaveOutcome outcome = co_await saver->save(attachment);
    // The messenger is the window's: the outcome shows even when the asking view has gone.
    if (self)
        showMessage(self, outcome.message);
    co_return QString(outcome.message);
}

AttachmentLocalCopy::AttachmentLocalCopy(QObject *parent) : QObject(parent) {}

AttachmentLocalCopy::~AttachmentLocalCopy() = default;

void AttachmentLocalCopy::componentComplete()
{
    if (Container *c = ProviderScope::of(this)) {
        std::shared_ptr<ApiClient> api = c->read(apiClientProvider);
        m_fetch = [api](QString url) { return api->fetchAttachment(std::move(url)); };
    }
}

void AttachmentLocalCopy::setUnavailable(bool unavailable)
{
    if (unavailable == m_unavailable)
        return;
    m_unavailable = unavailable;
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
    if (m_loading || !m_source.isEmpty())
        co_return;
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
    const VideoCopy::Fetch fetchBytes = m_fetch;
    const QString url = m_url;
    const QString extension = extensionForContentType(m_contentType);
    try {
        local = co_await raw->fetch(fetchBytes, url, extension);
    } catch (const std::exception &) {
    }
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
