#pragma once

// Whether the application's window has focus: true at the start, false while
// another application has it or the application is hidden.

#include "core/provider_container.h"

#include <QObject>
#include <QWindow>

class QGuiApplication;

namespace velmora {

class WindowFocus : public QObject, public StateNotifier<bool> {
    Q_OBJECT
public:
    // Follows the application's focus window and its state; without a GUI
    // application it stays true.
    explicit WindowFocus(QGuiApplication *app = nullptr, QObject *parent = nullptr);
    ~WindowFocus() override;
    WindowFocus(const WindowFocus &) = delete;
    WindowFocus &operator=(const WindowFocus &) = delete;
    WindowFocus(WindowFocus &&) = delete;
    WindowFocus &operator=(WindowFocus &&) = delete;

    [[nodiscard]] bool focused() const { return state(); }
    // Stops following (the provider's disposal hook).
    void dispose();

public slots:
    // A window of the application gained focus (non-null) or all of them lost it.
    void focusWindowChanged(QWindow *window);
    // Active: focused; inactive: no change; hidden or suspended: not focused.
    void applicationStateChanged(Qt::ApplicationState state);

signals:
    void changed(bool focused);

private:
    void set(bool focused);

    QMetaObject::Connection m_focusConnection;
    QMetaObject::Connection m_stateConnection;
};

} // namespace velmora
