#include "features/update/update_section_state.h"

#include "core/provider_scope.h"
#include "core/task.h"
#include "providers/update_providers.h"

#include <QPointer>

namespace velmora {

using namespace Qt::StringLiterals;

UpdateSectionState::UpdateSectionState(QObject *parent) : QObject(parent) {}

void UpdateSectionState::componentComplete()
{
    if (Container *c = ProviderScope::of(this))
        attach(*c);
}

void UpdateSectionState::attach(Container &container)
{
    m_container = &container;
    m_subscription = container.listen(appVersionProvider, [this](const QString &) { emit changed(); });
    emit changed();
}

QString UpdateSectionState::versionLine() const
{
    const QString version = m_container ? m_container->read(appVersionProvider) : u"unknown"_s;
    return u"Version "_s + version;
}

UpdateSectionState::Outcome UpdateSectionState::outcome() const
{
    if (!m_outcome)
        return Outcome::None;
    if (std::holds_alternative<UpdateUpToDate>(*m_outcome))
        return Outcome::UpToDate;
    if (std::holds_alternative<UpdateOffered>(*m_outcome))
        return Outcome::Offered;
    return Outcome::Failed;
}

QString UpdateSectionState::outcomeTextFor(const UpdateCheckOutcome &outcome)
{
    if (std::holds_alternative<UpdateUpToDate>(outcome))
        return u"This is the latest published version."_s;
    if (const auto *offered = std::get_if<UpdateOffered>(&outcome)) {
        return u"Version %1 is available. It is downloading now \u2014 the notice at the top of the window "
               u"will offer "
               "to install it."_s.arg(offered->update.version);
    }
    return std::get<UpdateCheckFailed>(outcome).message;
}

QString UpdateSectionState::outcomeText() const
{
    return m_outcome ? outcomeTextFor(*m_outcome) : QString();
}

void UpdateSectionState::checkForUpdates()
{
    spawn([](UpdateSectionState *self) -> QCoro::Task<> { co_await self->checkForUpdatesAsync(); }(this));
}

QCoro::Task<> UpdateSectionState::checkForUpdatesAsync()
{
    if (!m_container || m_busy)
        co_return;
    Container &container = *m_container;
    const std::optional<qint64> build = container.read(appBuildNumberProvider);
    if (!build) {
        m_outcome = UpdateCheckFailed{unknownBuildMessage};
        emit changed();
        emit outcomeShown();
        co_return;
    }
    m_busy = true;
    m_outcome.reset();
    emit changed();
    const std::shared_ptr<UpdateChecker> checker = container.read(updateCheckerProvider);
    const std::shared_ptr<UpdateOfferFeed> feed = container.read(updateOfferFeedProvider);
    const std::optional<QString> applicationId = container.read(appPackageNameProvider);
    const QPointer<UpdateSectionState> self(this);
    const UpdateCheckOutcome outcome = co_await checker->checkDetailed(applicationId, *build);
    if (!self)
        co_return;
    m_busy = false;
    m_outcome = outcome;
    emit changed();
    emit outcomeShown();
    if (const auto *offered = std::get_if<UpdateOffered>(&outcome))
        feed->publish(offered->update);
}

} // namespace velmora
