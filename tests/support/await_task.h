#pragma once

// Runs a coroutine to completion inside a test, in a nested event loop, and
// returns its result or rethrows its error (QCoro::waitFor swallows errors).
// A task that does not finish in time fails the wait with an exception; its
// coroutine may still finish later, so everything it writes to lives in
// shared state rather than in this frame.

#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QTimer>

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

namespace velmora::test {

template <typename T>
T await(QCoro::Task<T> task, int timeoutMs = 60'000)
{
    using Result = std::conditional_t<std::is_void_v<T>, bool, T>;
    struct State {
        std::exception_ptr error;
        bool done = false;
        std::optional<Result> result;
        QEventLoop *loop = nullptr;
    };
    auto state = std::make_shared<State>();
    auto run = [](QCoro::Task<T> t, std::shared_ptr<State> s) -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(t);
                s->result = true;
            } else {
                s->result = co_await std::move(t);
            }
        } catch (...) {
            s->error = std::current_exception();
        }
        s->done = true;
        if (s->loop)
            s->loop->quit();
    };
    run(std::move(task), state);
    if (!state->done) {
        QEventLoop loop;
        state->loop = &loop;
        QTimer::singleShot(timeoutMs, &loop, [&loop] { loop.exit(1); });
        const int code = loop.exec();
        state->loop = nullptr;
        if (code != 0 && !state->done)
            throw std::runtime_error("the coroutine did not finish in time");
    }
    if (state->error)
        std::rethrow_exception(state->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*state->result);
}

} // namespace velmora::test
