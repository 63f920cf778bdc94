#include "core/task.h"

#include "core/logging.h"

namespace velmora {

namespace {
QCoro::Task<> guarded(QCoro::Task<> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
        Logger().severe(QStringLiteral("uncaught platform error"), std::current_exception());
    }
}
} // namespace

void spawn(QCoro::Task<> task)
{
    // The returned task is dropped on purpose: QCoro lets a started coroutine
    // finish on its own.
    (void)guarded(std::move(task));
}

} // namespace velmora
