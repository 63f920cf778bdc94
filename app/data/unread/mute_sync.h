#pragma once

// Mirrors mutes to the server's notification preferences. Mutes are decided
// locally and only pushed; the server's preferences are never read back.

#include "core/logging.h"
#include "data/unread/mute.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <deque>
#include <functional>
#include <memory>

namespace velmora {

class ApiClient;

// One mute mirrored: none clears the preference, all sets "none", exceptMentions
// sets "mentions". A failure is logged ("could not sync the mute for {id}: ...")
// and the local mute stays as it is; nothing is thrown.
QCoro::Task<> syncMute(std::shared_ptr<ApiClient> api, Logger logger, QString id, MuteLevel level);

// Runs mute syncs one after another in the order they were made, so that a
// quick mute and unmute of the same id cannot reach the server the other way
// round. A job carries everything it needs: the queue may outlive its maker.
class MuteSyncQueue {
public:
    using Job = std::function<QCoro::Task<>()>;

    MuteSyncQueue() : m_state(std::make_shared<State>()) {}

    void push(Job job);
    [[nodiscard]] bool idle() const { return !m_state->running; }

private:
    struct State {
        std::deque<Job> pending;
        bool running = false;
    };
    static QCoro::Task<> drain(std::shared_ptr<State> state);

    std::shared_ptr<State> m_state;
};

} // namespace velmora
