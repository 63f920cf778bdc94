#pragma once

// Desktop notifications of a Linux desktop: the org.freedesktop.Notifications
// service on the session bus. Initialising asks the daemon for its
// capabilities (with a short timeout); a body is escaped when the daemon reads
// markup in bodies. Every call is asynchronous.

#include "data/platform/desktop_notifier.h"

#include <QDBusConnection>
#include <memory>

namespace velmora {

class FreedesktopNotifier : public DesktopNotifier {
public:
    static inline const QString defaultService = QStringLiteral("org.freedesktop.Notifications");

    explicit FreedesktopNotifier(QDBusConnection bus = QDBusConnection::sessionBus(),
                                 QString service = defaultService, int initialiseTimeoutMs = 2000);

    QCoro::Task<> initialise(NotificationIdentity identity) override;
    // Replaces nothing (replace id 0): notifications are shown once per key
    // already, and a hash collision must never replace another one.
    QCoro::Task<> show(quint32 id, QString title, QString body) override;

    // What the daemon declared (after initialise).
    [[nodiscard]] bool bodyMarkup() const { return m_state->bodyMarkup; }

    // The body as the daemon should receive it: escaped for a daemon that reads markup.
    static QString bodyFor(const QString &body, bool markup);

private:
    // Shared with calls under way, which may finish after the notifier is gone.
    struct State {
        QDBusConnection bus;
        QString service;
        int initialiseTimeoutMs;
        NotificationIdentity identity;
        bool bodyMarkup = false;
    };
    static QCoro::Task<> initialiseOn(std::shared_ptr<State> state);
    static QCoro::Task<> showOn(std::shared_ptr<State> state, QString title, QString body);

    std::shared_ptr<State> m_state;
};

} // namespace velmora
