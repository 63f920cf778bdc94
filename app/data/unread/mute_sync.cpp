#include "data/unread/mute_sync.h"

#include "core/task.h"
#include "data/api/api_client.h"

namespace velmora {

using namespace Qt::StringLiterals;

QCoro::Task<> syncMute(std::shared_ptr<ApiClient> api, Logger logger, QString id, MuteLevel level)
{
    try {
        switch (level) {
        case MuteLevel::none:
            co_await api->clearNotificationPreference(id);
            break;
        case MuteLevel::all:
            co_await api->setNotificationPreference(u"none"_s, id);
            break;
        case MuteLevel::exceptMentions:
            co_await api->setNotificationPreference(u"mentions"_s, id);
            break;
        }
    } catch (...) {
        logger.warning(u"could not sync the mute for %1"_s.arg(id), std::current_exception());
    }
}

void MuteSyncQueue::push(Job job)
{
    m_state->pending.push_back(std::move(job));
    if (m_state->running)
        return;
    m_state->running = true;
    spawn(drain(m_state));
}

QCoro::Task<> MuteSyncQueue::drain(std::shared_ptr<State> state)
{
    while (!state->pending.empty()) {
        Job job = std::move(state->pending.front());
        state->pending.pop_front();
        try {
            co_await job();
        } catch (...) {
            // The sender reports its own failures; the next change still goes out.
        }
    }
    state->running = false;
}

} // namespace velmora
