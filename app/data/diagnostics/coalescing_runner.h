#pragma once

// Runs an asynchronous operation one at a time. A request made while a run is
// under way is served by one more run after it (every request made meanwhile
// shares that run), so whatever a caller changed before asking is covered by
// the run it waits for, and runs never overlap.

#include <QCoro/QCoroTask>
#include <coroutine>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace velmora {

class CoalescingRunner {
public:
    // The operation handles its own failures; anything it throws is dropped.
    explicit CoalescingRunner(std::function<QCoro::Task<>()> operation) : m_state(std::make_shared<State>())
    {
        m_state->operation = std::move(operation);
    }
    // A run under way finishes on its own; nothing starts after this, and
    // callers still waiting are never resumed.
    ~CoalescingRunner() { m_state->alive = false; }
    CoalescingRunner(const CoalescingRunner &) = delete;
    CoalescingRunner &operator=(const CoalescingRunner &) = delete;
    CoalescingRunner(CoalescingRunner &&) = delete;
    CoalescingRunner &operator=(CoalescingRunner &&) = delete;

    [[nodiscard]] bool running() const { return m_state->running; }

    // Completes once a run that started after this call has finished.
    QCoro::Task<> request()
    {
        std::shared_ptr<State> state = m_state;
        const quint64 ticket = ++state->requested;
        if (!state->running) {
            state->running = true;
            (void)drive(state);
        }
        // A named awaiter (see SingleFlight: GCC 12 and temporaries here).
        Wait wait{std::move(state), ticket};
        co_await wait;
    }

private:
    struct State {
        std::function<QCoro::Task<>()> operation;
        bool alive = true;
        bool running = false;
        quint64 requested = 0;
        quint64 served = 0;
        std::vector<std::pair<quint64, std::coroutine_handle<>>> waiters;
    };

    struct Wait {
        std::shared_ptr<State> state;
        quint64 ticket;
        [[nodiscard]] bool await_ready() const noexcept { return state->served >= ticket; }
        void await_suspend(std::coroutine_handle<> waiter) { state->waiters.emplace_back(ticket, waiter); }
        void await_resume() const noexcept {}
    };

    static QCoro::Task<> drive(std::shared_ptr<State> state)
    {
        while (state->alive && state->served < state->requested) {
            const quint64 through = state->requested;
            try {
                co_await state->operation();
            } catch (...) {
            }
            if (!state->alive)
                break;
            state->served = through;
            std::vector<std::coroutine_handle<>> ready;
            std::erase_if(state->waiters, [&](const auto &w) {
                if (w.first > through)
                    return false;
                ready.push_back(w.second);
                return true;
            });
            for (auto waiter : ready)
                waiter.resume();
        }
        state->running = false;
    }

    std::shared_ptr<State> m_state;
};

} // namespace velmora
