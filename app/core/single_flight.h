#pragma once

// One shared run of an asynchronous operation: callers that arrive while it
// runs wait for the same result instead of starting their own. The run is
// recorded before it first suspends and forgotten as soon as it settles, so a
// caller arriving afterwards starts a fresh one.

#include <QCoro/QCoroTask>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velmora {

template <class T>
class SingleFlight {
public:
    SingleFlight() : m_slot(std::make_shared<std::shared_ptr<Run>>()) {}
    SingleFlight(const SingleFlight &) = delete;
    SingleFlight &operator=(const SingleFlight &) = delete;
    SingleFlight(SingleFlight &&) = delete;
    SingleFlight &operator=(SingleFlight &&) = delete;

    [[nodiscard]] bool running() const { return *m_slot != nullptr; }

    // Joins the running operation, or starts `start()` and shares it. Every
    // caller receives the result (or the exception) of the same run.
    QCoro::Task<T> run(std::function<QCoro::Task<T>()> start)
    {
        std::shared_ptr<Run> current = *m_slot;
        if (!current) {
            current = std::make_shared<Run>();
            *m_slot = current;
            (void)drive(std::move(start), current, std::weak_ptr<std::shared_ptr<Run>>(m_slot));
        }
        // A named awaiter: GCC 12 mishandles a brace-initialised temporary
        // awaiter here and releases its members once too often, which freed
        // the shared run while later callers still waited on it.
        Wait wait{std::move(current)};
        T result = co_await wait;
        co_return result;
    }

private:
    struct Run {
        bool settled = false;
        std::optional<T> value;
        std::exception_ptr error;
        std::vector<std::coroutine_handle<>> waiters;
    };

    struct Wait {
        std::shared_ptr<Run> run;
        [[nodiscard]] bool await_ready() const noexcept { return run->settled; }
        void await_suspend(std::coroutine_handle<> waiter) { run->waiters.push_back(waiter); }
        T await_resume()
        {
            if (run->error)
                std::rethrow_exception(run->error);
            return *run->value;
        }
    };

    // Detached: settles the run, forgets it, then wakes every waiter.
    static QCoro::Task<> drive(std::function<QCoro::Task<T>()> start, std::shared_ptr<Run> run,
                               std::weak_ptr<std::shared_ptr<Run>> slot)
    {
        try {
            run->value.emplace(co_await start());
        } catch (...) {
            run->error = std::current_exception();
        }
        run->settled = true;
        if (auto s = slot.lock(); s && *s == run)
            s->reset();
        const auto waiters = std::exchange(run->waiters, {});
        for (auto waiter : waiters)
            waiter.resume();
    }

    std::shared_ptr<std::shared_ptr<Run>> m_slot;
};

} // namespace velmora
