#pragma once

// The operating system's desktop notifications: initialised once with the
// application's identity, then asked to show a title and a body under a
// numeric id. Both operations are asynchronous and never block the interface;
// they throw when the platform refuses or does not answer.

#include <QCoro/QCoroTask>
#include <QString>
#include <memory>

namespace velmora {

struct NotificationIdentity {
    QString displayName;   // "Velmora"
    QString appId;         // the desktop entry (Linux) and the application user model id (Windows)
    QString activatorGuid; // the toast activator (Windows)
    QString iconName;      // the icon theme name (Linux)
};

class DesktopNotificationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class DesktopNotifier {
public:
    DesktopNotifier() = default;
    virtual ~DesktopNotifier() = default;
    DesktopNotifier(const DesktopNotifier &) = delete;
    DesktopNotifier &operator=(const DesktopNotifier &) = delete;
    DesktopNotifier(DesktopNotifier &&) = delete;
    DesktopNotifier &operator=(DesktopNotifier &&) = delete;

    // Throws DesktopNotificationError when notifications cannot be shown at all.
    virtual QCoro::Task<> initialise(NotificationIdentity identity) = 0;
    // The title is plain text; the body is plain text too and is escaped here
    // wherever the platform would read markup in it.
    virtual QCoro::Task<> show(quint32 id, QString title, QString body) = 0;

    // The platform's own: freedesktop notifications over D-Bus on Linux, toasts on Windows.
    static std::unique_ptr<DesktopNotifier> create();
};

} // namespace velmora
