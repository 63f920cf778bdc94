/*
 * Keeps tap listeners in a shared map under increasing ids, alongside a pending tap that nothing
 * here ever sets. stop empties both, and each Subscription removes only its own entry.
 */
#include "data/push/push_service.h"

namespace velmora {

PushService::PushService(Logger logger)
    : m_logger(std::move(logger)),
      m_listeners(std::make_shared<std::map<int, std::function<void(const PushTap &)>>>())
{}

PushService::~PushService() = default;

QCoro::Task<> PushService::start()
{
    co_return;
}

void PushService::stop()
{
    m_listeners->clear();
    m_pendingTap.reset();
}

Subscription PushService::listenTaps(std::function<void(const PushTap &)> listener)
{
    const int id = ++m_nextListener;
    m_listeners->emplace(id, std::move(listener));
    // Held weakly, so cancelling after the service is gone does nothing.
    std::weak_ptr<std::map<int, std::function<void(const PushTap &)>>> listeners = m_listeners;
    return Subscription([listeners, id] {
        if (auto l = listeners.lock())
            l->erase(id);
    });
}

std::optional<PushTap> PushService::takePendingTap()
{
    return std::exchange(m_pendingTap, std::nullopt);
}

} // namespace velmora
