#include "shell_placeholder.h"

#include "app_providers.h"
#include "core/provider_scope.h"
#include "core/task.h"

namespace velmora {

ShellPlaceholderState::ShellPlaceholderState(QObject *parent) : QObject(parent) {}

void ShellPlaceholderState::componentComplete()
{
    if (Container *c = ProviderScope::of(this))
        attach(*c);
}

void ShellPlaceholderState::attach(Container &container)
{
    m_container = &container;
    m_user = container.listen(currentUserProvider, [this](const SessionUser &) { update(); });
    m_state = container.listen(realtimeStateProvider, [this](const auto &) { update(); });
    update();
}

void ShellPlaceholderState::update()
{
    const SessionUser &user = m_container->read(currentUserProvider);
    const std::optional<User> *current = user.valueOrNull();
    m_userName = current && *current ? (*current)->displayName() : QString();
    const auto &state = m_container->read(realtimeStateProvider);
    m_connection = state.valueOrNull() ? realtimeConnectionStateName(*state.valueOrNull()) : QString();
    emit changed();
}

void ShellPlaceholderState::signOut()
{
    if (m_container)
        spawn(m_container->notifier(currentUserProvider).signOut());
}

} // namespace velmora
