/*
 * Debounces link previews for the composer text. setText finds the first link, drops any older
 * preview and starts a single-shot 700 ms timer whose timeout fetches that link through m_fetch. A
 * fetched preview is kept only if its fetch was not cancelled and its link is still m_previewUrl.
 * abandon stops the timer, cancels the current token and clears the link and preview; previewFor
 * then gives the held preview to a send.
 */
#include "features/chat/composer_preview.h"

#include "core/provider_container.h"
#include "core/provider_scope.h"
#include "core/task.h"
#include "data/chat/link_preview_fetcher.h"
#include "data/chat/linkify.h"
#include "providers/chat_providers.h"

#include <QPointer>

namespace velmora {

ComposerPreview::ComposerPreview(QObject *parent) : QObject(parent)
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(debounce);
    // Reads m_previewUrl at timeout, so it fetches whichever link is current when the 700 ms pass.
    connect(&m_timer, &QTimer::timeout, this, [this] { spawn(_fetchPreview(m_previewUrl)); });
}

ComposerPreview::~ComposerPreview()
{
    abandon();
}

void ComposerPreview::componentComplete()
{
    if (Container *c = ProviderScope::of(this))
        attach(*c);
}

void ComposerPreview::attach(Container &container)
{
    std::shared_ptr<LinkPreviewFetcher> fetcher = container.read(linkPreviewFetcherProvider);
    m_fetch = [fetcher](QUrl uri, CancelToken cancel) { return fetcher->fetch(std::move(uri), std::move(cancel)); };
}

void ComposerPreview::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    emit textChanged();
    const std::optional<QString> link = firstLink(text);
    if (!link) {
        // Clears only when something is held or pending, so typing link-free text emits nothing.
        if (!m_previewUrl.isEmpty() || m_cancel)
            abandon();
        return;
    }
    if (*link == m_previewUrl)
        return; // the preview already fetched or pending is kept
    abandon();
    m_previewUrl = *link;
    emit previewChanged();
    // No preview for an address longer than a preview may carry.
    if (link->size() <= maxUrlLength)
        m_timer.start();
}

QCoro::Task<> ComposerPreview::_fetchPreview(QString link)
{
    // StrictMode rejects malformed addresses; an invalid link or no fetch service ends here
    // without a preview.
    const QUrl uri(link, QUrl::StrictMode);
    if (!uri.isValid() || !m_fetch)
        co_return;
    const CancelToken cancel;
    // Stored so abandon can cancel this fetch; the local copy still sees that cancellation after
    // the await.
    m_cancel = cancel;
    const QPointer<ComposerPreview> self(this);
    const std::optional<LinkPreview> preview = co_await m_fetch(uri, cancel);
    // A cancelled fetch returns before reset: m_cancel may already hold the token of a newer
    // fetch.
    if (!self || cancel.isCancelled())
        co_return;
    m_cancel.reset();
    if (preview && m_previewUrl == link) {
        m_preview = preview;
        emit previewChanged();
    }
}

std::optional<LinkPreviewDraft> ComposerPreview::previewFor(const QString &sentText) const
{
    // A plain substring test: the link must still occur somewhere in the sent text.
    if (m_previewUrl.isEmpty() || !m_preview || !sentText.contains(m_previewUrl))
        return std::nullopt;
    return LinkPreviewDraft{m_preview->url(), m_preview->title(), m_preview->description()};
}

void ComposerPreview::abandon()
{
    m_timer.stop();
    if (m_cancel)
        m_cancel->cancel();
    m_cancel.reset();
    const bool changed = m_preview || !m_previewUrl.isEmpty();
    m_preview.reset();
    m_previewUrl.clear();
    if (changed)
        emit previewChanged();
}

} // namespace velmora
