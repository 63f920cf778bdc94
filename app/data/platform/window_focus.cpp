#include "data/platform/window_focus.h"

#include <QGuiApplication>

namespace velmora {

// Tracks focus as a StateNotifier value that starts at true and is fed by two QGuiApplication
// signals. Both slots go through set, which emits changed only when the value actually flips.
WindowFocus::WindowFocus(QGuiApplication *app, QObject *parent) : QObject(parent), StateNotifier(true)
{
    // Falls back to the running application. With none, no connection is made and the value stays
    // true.
    if (!app)
        app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (!app)
        return;
    m_focusConnection =
        connect(app, &QGuiApplication::focusWindowChanged, this, &WindowFocus::focusWindowChanged);
    m_stateConnection =
        connect(app, &QGuiApplication::applicationStateChanged, this, &WindowFocus::applicationStateChanged);
}

WindowFocus::~WindowFocus()
{
    dispose();
}

void WindowFocus::dispose()
{
    // Calling this again, for example from the destructor after an explicit dispose, finds the
    // connections already broken and does nothing.
    disconnect(m_focusConnection);
    disconnect(m_stateConnection);
}

void WindowFocus::focusWindowChanged(QWindow *window)
{
    set(window != nullptr);
}

void WindowFocus::applicationStateChanged(Qt::ApplicationState state)
{
    switch (state) {
    case Qt::ApplicationActive:
        set(true);
        break;
    case Qt::ApplicationInactive:
        // Inactive leaves the value as it is; only focusWindowChanged can then change it.
        break;
    case Qt::ApplicationHidden:
    case Qt::ApplicationSuspended:
        set(false);
        break;
    }
}

void WindowFocus::set(bool focused)
{
    if (focused == state())
        return;
    setState(focused);
    emit changed(focused);
}

} // namespace velmora
