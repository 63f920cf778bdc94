#pragma once

#include "core/screen/screen_state.h"
#include "data/api/current_user_notifier.h"

#include <QString>
#include <QtQml/qqmlregistration.h>

namespace velmora {

// Decides which page fills the window: a refusal for a misconfigured build,
// the splash while the session is restored, sign-in, or the shell. While it
// lives, the application applies realtime events whatever screen is shown.
class RootRouter : public velmora::ScreenState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Screen screen READ screen NOTIFY changed)
    Q_PROPERTY(QString page READ page NOTIFY changed)

public:
    enum class Screen { FatalConfigError, Splash, SignIn, Shell };
    Q_ENUM(Screen)

    using ScreenState::ScreenState;

    [[nodiscard]] Screen screen() const { return m_screen; }
    // The registered page of the screen ("signIn", "shell", ...).
    [[nodiscard]] QString page() const { return pageOf(m_screen); }
    [[nodiscard]] static QString pageOf(Screen screen);

    // The screen for a state of the session user: the splash only while loading
    // without a carried value; a carried value decides otherwise.
    static Screen screenFor(const SessionUser &user);

signals:
    void changed();

protected:
    void onAttached() override;

private:
    void decide();
    void show(Screen screen);

    Screen m_screen = Screen::Splash;
};

} // namespace velmora
