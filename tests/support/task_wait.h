#pragma once

// Runs a coroutine to completion from a test. QCoro::waitFor never returns when
// the coroutine throws; these hand the exception back to the test instead.

#include <QCoro/QCoroTask>

#include <exception>
#include <optional>

namespace velmora::test {

namespace detail {
// What a task ended with. (A task cannot yield an exception_ptr itself: QCoro
// keeps one beside the value.)
template <class T>
struct Settled {
    std::optional<T> value;
    std::exception_ptr error;
};

template <class T>
QCoro::Task<Settled<T>> settle(QCoro::Task<T> task)
{
    Settled<T> out;
    try {
        out.value.emplace(co_await std::move(task));
    } catch (...) {
        out.error = std::current_exception();
    }
    co_return out;
}

inline QCoro::Task<Settled<bool>> settleVoid(QCoro::Task<> task)
{
    Settled<bool> out;
    try {
        co_await std::move(task);
        out.value = true;
    } catch (...) {
        out.error = std::current_exception();
    }
    co_return out;
}
} // namespace detail

template <class T>
T wait(QCoro::Task<T> task)
{
    auto result = QCoro::waitFor(detail::settle(std::move(task)));
    if (result.error)
        std::rethrow_exception(result.error);
    return std::move(*result.value);
}

inline void wait(QCoro::Task<> task)
{
    const auto result = QCoro::waitFor(detail::settleVoid(std::move(task)));
    if (result.error)
        std::rethrow_exception(result.error);
}

} // namespace velmora::test
