#pragma once

// Waiting for a future provider from a coroutine: the shell awaits the
// channel list of a community, a screen the list it was asked to show.

#include "core/provider_container.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>

#include <coroutine>
#include <memory>
#include <optional>

namespace velmora {

namespace detail {

template <class T>
struct ProviderWait {
    std::optional<T> value;
    std::exception_ptr error;
    std::coroutine_handle<> waiter;
    Subscription subscription;
};

} // namespace detail

// The provider's data once it has settled (now, if it has): its value, or its
// error rethrown. The provider is observed while waiting, so a future that is
// recomputed meanwhile delivers its newest result. Never resumes if the
// container is disposed first.
template <class T>
QCoro::Task<T> settled(Container *container, const FutureProvider<T> *provider)
{
    const AsyncValue<T> &now = container->read(*provider);
    if (now.kind() == AsyncValue<T>::Kind::Data)
        co_return *now.value();
    if (now.hasError())
        std::rethrow_exception(now.error());

    auto wait = std::make_shared<detail::ProviderWait<T>>();
    struct Awaiter {
        std::shared_ptr<detail::ProviderWait<T>> wait;
        Container *container;
        const FutureProvider<T> *provider;
        [[nodiscard]] bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle)
        {
            wait->waiter = handle;
            std::weak_ptr<detail::ProviderWait<T>> weak = wait;
            wait->subscription = container->listen(*provider, [weak](const AsyncValue<T> &v) {
                const auto w = weak.lock();
                if (!w || !w->waiter || v.isLoading())
                    return;
                if (v.hasError())
                    w->error = v.error();
                else
                    w->value = *v.value();
                // Resumed from a later turn: the container is mid-notification here.
                QMetaObject::invokeMethod(
                    qApp,
                    [w, handle = std::exchange(w->waiter, {})] {
                        w->subscription.cancel();
                        handle.resume();
                    },
                    Qt::QueuedConnection);
            });
        }
        void await_resume() const {}
    };
    Awaiter awaiter{wait, container, provider};
    co_await awaiter;
    if (wait->error)
        std::rethrow_exception(wait->error);
    co_return std::move(*wait->value);
}

} // namespace velmora
