#include "features/update/update_banner_state.h"

#include "core/messages.h"
#include "core/provider_scope.h"
#include "core/screen/pages.h"
#include "core/task.h"
#include "providers/chat_providers.h"
#include "providers/update_providers.h"

#include <QPointer>
#include <QUrl>

#include <cmath>

VELMORA_PAGE(updateBanner, "qrc:/qt/qml/Velmora/Update/UpdateBanner.qml")

namespace velmora {

using namespace Qt::StringLiterals;

UpdateBannerState::UpdateBannerState(QObject *parent) : QObject(parent) {}

void UpdateBannerState::componentComplete()
{
    if (Container *c = ProviderScope::of(this))
        attach(*c);
}

void UpdateBannerState::attach(Container &container)
{
    m_container = &container;
    m_subscription =
        container.listen(updateDownloadProvider, [this](const UpdateDownloadState &) { emit changed(); });
    emit changed();
}

const UpdateDownloadState *UpdateBannerState::current() const
{
    if (!m_container)
        return nullptr;
    return &m_container->read(updateDownloadProvider);
}

bool UpdateBannerState::shown() const
{
    const UpdateDownloadState *s = current();
    return s && !s->dismissed && s->offer;
}

QString UpdateBannerState::statusFor(const AvailableUpdate &offer,
                                     const std::optional<UpdateProgress> &progress)
{
    if (!progress)
        return u"Version %1 is available."_s.arg(offer.version);
    if (const auto *downloading = std::get_if<UpdateDownloading>(&*progress)) {
        if (!downloading->fraction)
            return u"Downloading\u2026"_s;
        return u"Downloading %1%"_s.arg(qRound(*downloading->fraction * 100.0));
    }
    if (std::holds_alternative<UpdateVerifying>(*progress))
        return u"Checking the download\u2026"_s;
    if (std::holds_alternative<UpdateReady>(*progress))
        return u"Version %1 will install the next time you start Velmora."_s.arg(offer.version);
    return std::get<UpdateFailed>(*progress).message;
}

QString UpdateBannerState::statusText() const
{
    if (!shown())
        return {};
    const UpdateDownloadState *s = current();
    return statusFor(*s->offer, s->progress);
}

bool UpdateBannerState::statusIsError() const
{
    const UpdateDownloadState *s = current();
    return shown() && s->progress && std::holds_alternative<UpdateFailed>(*s->progress);
}

bool UpdateBannerState::progressVisible() const
{
    const UpdateDownloadState *s = current();
    return shown() && s->progress && std::holds_alternative<UpdateDownloading>(*s->progress);
}

bool UpdateBannerState::progressIndeterminate() const
{
    if (!progressVisible())
        return false;
    return !std::get<UpdateDownloading>(*current()->progress).fraction;
}

double UpdateBannerState::progressFraction() const
{
    if (!progressVisible())
        return 0;
    return std::get<UpdateDownloading>(*current()->progress).fraction.value_or(0);
}

QString UpdateBannerState::actionLabel() const
{
    if (!shown() || !current()->progress)
        return {};
    const UpdateProgress &p = *current()->progress;
    if (std::holds_alternative<UpdateReady>(p))
        return restartLabel;
    if (std::holds_alternative<UpdateFailed>(p))
        return openInBrowserLabel;
    return {};
}

void UpdateBannerState::runAction()
{
    const QString label = actionLabel();
    if (label == restartLabel)
        restartNow();
    else if (label == openInBrowserLabel)
        openInBrowser();
}

void UpdateBannerState::restartNow()
{
    spawn([](UpdateBannerState *self) -> QCoro::Task<> { co_await self->restartNowAsync(); }(this));
}

QCoro::Task<bool> UpdateBannerState::restartNowAsync()
{
    if (!m_container)
        co_return false;
    // The notifier outlives this banner: its own presence checks apply.
    co_return co_await m_container->notifier(updateDownloadProvider).restartNow();
}

void UpdateBannerState::openInBrowser()
{
    const UpdateDownloadState *s = current();
    if (!s || !s->offer)
        return;
    const QString address = s->offer->url;
    const QUrl url(address, QUrl::StrictMode);
    // Only web pages: whatever else a manifest names is not opened.
    const bool web =
        url.isValid() && (url.scheme() == "https"_L1 || url.scheme() == "http"_L1) && !url.host().isEmpty();
    if (web && m_container->read(urlOpenerProvider)->openUrl(url))
        return;
    const QString text = u"Could not open the browser. The address is %1"_s.arg(address);
    emit messageRequested(text, browserMessageMs);
    showMessage(this, text, std::chrono::milliseconds(browserMessageMs));
}

void UpdateBannerState::dismiss()
{
    if (m_container)
        m_container->notifier(updateDownloadProvider).dismiss();
}

} // namespace velmora
