#pragma once

// Push messages and taps on notifications. A desktop build receives no push
// messages and acts on no tap: the service exists so that the shell subscribes
// to taps the same way on every platform, and its stream never carries one.

#include "core/logging.h"
#include "core/provider_container.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace velmora {

// A tap on a notification: the conversation it was about.
struct PushTap {
    QString channelId;
    std::optional<QString> communityId;
};

class PushService {
public:
    explicit PushService(Logger logger);
    ~PushService();
    PushService(const PushService &) = delete;
    PushService &operator=(const PushService &) = delete;
    PushService(PushService &&) = delete;
    PushService &operator=(PushService &&) = delete;

    // After a successful sign-in; completes at once.
    QCoro::Task<> start();
    // At sign-out: forgets the subscriptions and the pending tap.
    void stop();
    // The broadcast stream of taps (never an event here).
    [[nodiscard]] Subscription listenTaps(std::function<void(const PushTap &)> listener);
    // The tap that opened the application, forgotten once taken (always none here).
    std::optional<PushTap> takePendingTap();

    [[nodiscard]] qsizetype listenerCount() const { return qsizetype(m_listeners->size()); }

private:
    Logger m_logger;
    std::optional<PushTap> m_pendingTap;
    std::shared_ptr<std::map<int, std::function<void(const PushTap &)>>> m_listeners;
    int m_nextListener = 0;
};

} // namespace velmora
