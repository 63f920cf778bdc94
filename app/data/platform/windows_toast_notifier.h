#pragma once

// Desktop notifications on Windows: toasts of the application user model id,
// registered for the current user (unpackaged application).

#include "data/platform/desktop_notifier.h"

#include <memory>

namespace velmora {

class WindowsToastNotifier : public DesktopNotifier {
public:
    WindowsToastNotifier();
    ~WindowsToastNotifier() override;
    WindowsToastNotifier(const WindowsToastNotifier &) = delete;
    WindowsToastNotifier &operator=(const WindowsToastNotifier &) = delete;
    WindowsToastNotifier(WindowsToastNotifier &&) = delete;
    WindowsToastNotifier &operator=(WindowsToastNotifier &&) = delete;

    QCoro::Task<> initialise(NotificationIdentity identity) override;
    // The id becomes the toast's tag; title and body are escaped into the toast XML.
    QCoro::Task<> show(quint32 id, QString title, QString body) override;

private:
    struct Platform;
    std::unique_ptr<Platform> m_platform;
};

} // namespace velmora
