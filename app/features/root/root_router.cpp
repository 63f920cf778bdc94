#include "features/root/root_router.h"

#include "core/screen/pages.h"
#include "features/root/fatal_config_error.h"
#include "providers/config_providers.h"
#include "providers/live_updates.h"
#include "providers/session_providers.h"

VELMORA_PAGE(splash, "qrc:/qt/qml/Velmora/Root/SplashScreen.qml")

namespace velmora {

void RootRouter::onAttached()
{
    // The configuration is examined before the session user is observed, so a
    // refused build never restores a stored session.
    if (refusalFor(read(configProvider))) {
        show(Screen::FatalConfigError);
        return;
    }
    // Observing the session user creates the session and starts its restore.
    watch(currentUserProvider, [this](const SessionUser &) { decide(); });
    // Realtime events reach the lists and the roster while anyone is signed in.
    watch(liveUpdatesProvider, [](const auto &) {});
    decide();
}

void RootRouter::decide()
{
    show(screenFor(read(currentUserProvider)));
}

RootRouter::Screen RootRouter::screenFor(const SessionUser &user)
{
    if (user.hasError())
        return Screen::SignIn;
    if (user.isLoadingWithoutValue())
        return Screen::Splash;
    const std::optional<User> &current = *user.value();
    return current ? Screen::Shell : Screen::SignIn;
}

QString RootRouter::pageOf(Screen screen)
{
    switch (screen) {
    case Screen::FatalConfigError:
        return QStringLiteral("fatalConfigError");
    case Screen::Splash:
        return QStringLiteral("splash");
    case Screen::SignIn:
        return QStringLiteral("signIn");
    case Screen::Shell:
        return QStringLiteral("shell");
    }
    return {};
}

void RootRouter::show(Screen screen)
{
    if (screen == m_screen)
        return;
    m_screen = screen;
    emit changed();
}

} // namespace velmora
