#pragma once

// Stand-in creators for future providers in tests and benches: the value
// (and the wait) go to the coroutine as its own parameters. A capturing
// coroutine lambda would read them from its closure, which the provider may
// drop while the task waits.

#include "core/provider_container.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

#include <chrono>

namespace velmora::test {

template <class T>
QCoro::Task<T> answerAfter(T value, int delayMs)
{
    if (delayMs > 0)
        co_await QCoro::sleepFor(std::chrono::milliseconds(delayMs));
    co_return value;
}

// A list provider's creator that answers `items`, after `delayMs` when given.
template <class T>
typename FutureProvider<QList<T>>::Create answering(QList<T> items, int delayMs = 0)
{
    return [items = std::move(items), delayMs](Ref &) { return answerAfter(items, delayMs); };
}

} // namespace velmora::test
