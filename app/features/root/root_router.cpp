#include "root_router.h"

#include "app_providers.h"
#include "core/config.h"
#include "core/provider_scope.h"

namespace velmora {

namespace {

// The build command a publisher runs; the no-address screen shows the release form.
const QString releaseBuildCommand = QStringLiteral(
    "cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_DEV=OFF "
    "-DVELMORA_SERVER_URL=https://chat.example.com && cmake --build build");
const QString buildCommand = QStringLiteral(
    "cmake -S . -B build -G Ninja -DVELMORA_SERVER_URL=https://chat.example.com && cmake --build build");

} // namespace

RootRouter::RootRouter(QObject *parent) : QObject(parent) {}

std::optional<RootRouter::Refusal> RootRouter::refusalFor(const AppConfig &config)
{
    // A development build talks to the dev server on this machine on purpose.
    if (config.isUnconfiguredRelease() && !config.dev()) {
        return Refusal{
            QStringLiteral("This build has no server address"),
            QStringLiteral("It was packaged without a server address, so it is trying to reach %1 "
                           "\u2014 this computer \u2014 rather than the Velmora server.")
                    .arg(config.server())
                + QStringLiteral("\n\nThis is a mistake in how the application was built, not something "
                                 "you can fix here. Whoever published it needs to rebuild with:\n\n")
                + releaseBuildCommand};
    }
    if (config.isInsecureRemote()) {
        return Refusal{
            QStringLiteral("Insecure server address"),
            QStringLiteral("This build is configured to reach %1 over an unencrypted connection. "
                           "Passwords and session tokens would be sent in clear text.")
                    .arg(config.server())
                + QStringLiteral("\n\nRebuild with an https:// address:\n\n") + buildCommand};
    }
    return std::nullopt;
}

void RootRouter::componentComplete()
{
    if (Container *c = ProviderScope::of(this))
        attach(*c);
}

void RootRouter::attach(Container &container)
{
    m_container = &container;
    decide();
}

void RootRouter::decide()
{
    if (!m_container)
        return;
    // The configuration is examined before the session user is observed, so a
    // refused build never restores a stored session.
    if (auto refusal = refusalFor(m_container->read(configProvider))) {
        show(Screen::FatalConfigError, refusal->title, refusal->body);
        return;
    }
    // Observing the session user creates the session and starts its restore.
    if (!m_userSubscription.active())
        m_userSubscription = m_container->listen(currentUserProvider, [this](const SessionUser &) { decide(); });
    show(screenFor(m_container->read(currentUserProvider)));
}

RootRouter::Screen RootRouter::screenFor(const SessionUser &user)
{
    if (user.hasError())
        return Screen::SignIn;
    if (user.isLoading() && !user.hasValue())
        return Screen::Splash;
    const std::optional<User> &current = *user.value();
    return current ? Screen::Shell : Screen::SignIn;
}

void RootRouter::show(Screen screen, QString title, QString body)
{
    if (screen == m_screen && title == m_title && body == m_body)
        return;
    m_screen = screen;
    m_title = std::move(title);
    m_body = std::move(body);
    emit changed();
}

} // namespace velmora
