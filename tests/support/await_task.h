#pragma once

// Runs a coroutine to completion inside a test, in a nested event loop, and
// returns its result or rethrows its error (QCoro::waitFor swallows errors).

#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QTimer>

#include <exception>
#include <optional>
#include <stdexcept>

namespace velmora::test {

template <typename T>
T await(QCoro::Task<T> task, int timeoutMs = 60'000)
{
    QEventLoop loop;
    std::exception_ptr error;
    bool done = false;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    auto run = [&](QCoro::Task<T> t) -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(t);
                result = true;
            } else {
                result = co_await std::move(t);
            }
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    run(std::move(task));
    if (!done) {
        QTimer::singleShot(timeoutMs, &loop, [&loop] { loop.exit(1); });
        if (loop.exec() != 0)
            throw std::runtime_error("the coroutine did not finish in time");
    }
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

} // namespace velmora::test
