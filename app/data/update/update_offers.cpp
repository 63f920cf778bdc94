/*
 * Keeps listeners for hand-made offers and turns each offered build into a followed download.
 * setOffer stores the offer and calls follow. follow either reattaches to a download the installer
 * already knows for that build, or schedules startDownload for the next event-loop turn. Every
 * installer event comes back through setProgress into the state. restartNow launches a ready
 * installer and calls quit once it starts. The shared m_alive flag lets deferred lambdas and
 * coroutines notice that the notifier was destroyed.
 */
#include "data/update/update_offers.h"

#include "data/update/update_installer.h"

#include <QTimer>

namespace velmora {

Subscription UpdateOfferFeed::listen(Listener listener)
{
    const int id = ++m_next;
    m_listeners->emplace(id, std::move(listener));
    // Captures only a weak pointer, so cancelling the subscription after the feed is gone does
    // nothing.
    return Subscription([weak = std::weak_ptr(m_listeners), id] {
        if (auto listeners = weak.lock())
            listeners->erase(id);
    });
}

void UpdateOfferFeed::publish(const std::optional<AvailableUpdate> &offer)
{
    // Iterates a copy so a listener may subscribe or cancel during publish; the contains check
    // skips any listener removed earlier in the same pass.
    const auto listeners = *m_listeners;
    for (const auto &[id, listener] : listeners) {
        if (m_listeners->contains(id))
            listener(offer);
    }
}

UpdateDownloadNotifier::UpdateDownloadNotifier(std::shared_ptr<UpdateInstaller> installer,
                                               std::function<void()> quit)
    : StateNotifier(UpdateDownloadState()), m_installer(std::move(installer)), m_quit(std::move(quit))
{}

UpdateDownloadNotifier::~UpdateDownloadNotifier()
{
    *m_alive = false;
}

void UpdateDownloadNotifier::setOffer(std::optional<AvailableUpdate> offer)
{
    UpdateDownloadState next = state();
    next.offer = offer;
    setState(std::move(next));
    if (offer)
        follow(*offer);
}

void UpdateDownloadNotifier::dismiss()
{
    UpdateDownloadState next = state();
    next.dismissed = true;
    setState(std::move(next));
}

void UpdateDownloadNotifier::setProgress(std::optional<UpdateProgress> progress)
{
    UpdateDownloadState next = state();
    next.progress = std::move(progress);
    setState(std::move(next));
}

void UpdateDownloadNotifier::follow(const AvailableUpdate &offer)
{
    // An offer for the build already followed neither resubscribes nor restarts anything.
    if (m_followed == offer.build)
        return;
    // Drops the events of the previously followed build; its download keeps running in the
    // installer.
    m_subscription.cancel();
    m_followed = offer.build;
    const std::optional<UpdateProgress> known = m_installer->progressOf(offer.build);
    if (known) {
        // Started earlier in this run: show how it is going, never start it again.
        setProgress(known);
        m_subscription = m_installer->download(offer, [this](const UpdateProgress &p) { setProgress(p); });
        return;
    }
    setProgress(std::nullopt);
    if (state().dismissed)
        return;
    // Right after the current frame, and only if the offer and the banner are still there.
    QTimer::singleShot(0, [this, alive = m_alive, offer] {
        // A dismissal, a different or withdrawn offer, or the notifier's destruction since
        // scheduling each cancels the deferred start.
        if (!*alive || state().dismissed || !state().offer || state().offer->build != offer.build)
            return;
        // Another caller may have started this build's download meanwhile; joining happens through
        // follow, not here.
        if (m_installer->progressOf(offer.build))
            return;
        startDownload(*state().offer);
    });
}

void UpdateDownloadNotifier::startDownload(const AvailableUpdate &offer)
{
    // Shows the downloading state at once, before the installer's first event arrives.
    setProgress(UpdateDownloading{});
    m_subscription.cancel();
    m_subscription = m_installer->download(offer, [this](const UpdateProgress &p) { setProgress(p); });
}

QCoro::Task<bool> UpdateDownloadNotifier::restartNow()
{
    const UpdateDownloadState now = state();
    const auto *ready = now.progress ? std::get_if<UpdateReady>(&*now.progress) : nullptr;
    if (!ready || !now.offer)
        co_return false;
    const QString path = ready->installer;
    // Copied before the await because the notifier may be destroyed while launch runs; after it,
    // only these copies and the alive check are used.
    const std::shared_ptr<UpdateInstaller> installer = m_installer;
    const std::shared_ptr<bool> alive = m_alive;
    const std::function<void()> quit = m_quit;
    if (co_await installer->launch(path, now.offer->sha256, false)) {
        // The installer replaces this program: it must not keep running.
        if (quit)
            quit();
        co_return true;
    }
    // Touches this only when the notifier still exists.
    if (*alive)
        setProgress(UpdateFailed{cannotStartMessage(path)});
    co_return false;
}

} // namespace velmora
