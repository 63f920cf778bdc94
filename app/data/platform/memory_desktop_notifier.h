#pragma once

// A desktop notifier that only records what it was asked: for unit tests.

#include "data/platform/desktop_notifier.h"

#include <QCoro/QCoroTimer>
#include <QList>
#include <chrono>
#include <optional>

namespace velmora {

class MemoryDesktopNotifier : public DesktopNotifier {
public:
    struct Shown {
        quint32 id = 0;
        QString title;
        QString body;
    };

    // Set to make the next calls fail.
    bool failInitialise = false;
    bool failShow = false;
    // Each call waits this long first (0: completes without suspending), so
    // that calls really overlap.
    std::chrono::milliseconds delay{0};

    std::optional<NotificationIdentity> identity;
    int initialiseCalls = 0;
    QList<Shown> shown;

    QCoro::Task<> initialise(NotificationIdentity id) override
    {
        ++initialiseCalls;
        if (delay.count() > 0)
            co_await QCoro::sleepFor(delay);
        if (failInitialise)
            throw DesktopNotificationError("no notification service");
        identity = std::move(id);
        co_return;
    }

    QCoro::Task<> show(quint32 id, QString title, QString body) override
    {
        if (delay.count() > 0)
            co_await QCoro::sleepFor(delay);
        if (failShow)
            throw DesktopNotificationError("the notification was refused");
        shown.append({id, std::move(title), std::move(body)});
        co_return;
    }
};

} // namespace velmora
