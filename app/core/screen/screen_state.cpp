/*
 * Implements the screen base class. When QML completes the object, it looks up its container
 * through ProviderScope and attaches once, and onAttached() then sets up its watches. runAction
 * awaits a user action and logs any failure that is not a UserFacingError. It turns the failure
 * into text with messageFor() and passes that text to the options' present callback or to the
 * banner. startAction spawns the same run without awaiting it.
 */
#include "core/screen/screen_state.h"

#include "core/async/guard.h"
#include "core/messages.h"
#include "core/provider_scope.h"
#include "core/task.h"
#include "core/user_facing_error.h"

namespace velmora {

const QString ScreenState::connectionMessage =
    QStringLiteral("Could not reach the server. Check your connection and try again.");

ScreenState::ScreenState(QObject *parent) : QObject(parent) {}

ScreenState::~ScreenState() = default;

void ScreenState::componentComplete()
{
    // attach() already ran, for example from a test, so that container is kept.
    if (m_container)
        return;
    if (Container *c = ProviderScope::of(this)) {
        attach(*c);
        return;
    }
    // A screen without state shows nothing and does nothing: say so where a
    // developer will see it instead of failing quietly.
    Logger().severe(QStringLiteral("%1 has no application state: it was created outside an engine that "
                                   "carries the container (ProviderScope::attach)")
                        .arg(QString::fromLatin1(metaObject()->className())));
}

void ScreenState::attach(Container &container)
{
    if (m_container)
        return;
    // Set before onAttached() so its watch() and read() calls find the container.
    m_container = &container;
    onAttached();
}

std::optional<QString> ScreenState::messageFor(const std::exception_ptr &error, const QString &fallback)
{
    try {
        std::rethrow_exception(error);
    } catch (const UserFacingError &e) {
        // A silent error yields nothing to show. A missing or empty user message falls back, so
        // the result is empty only when the fallback itself is empty.
        if (e.silent())
            return std::nullopt;
        if (auto text = e.userMessage(); text && !text->isEmpty())
            return text;
        return fallback;
    } catch (...) {
        return fallback;
    }
}

QCoro::Task<bool> ScreenState::runAction(QCoro::Task<> action, ActionOptions options)
{
    // Checked only after a failure: when the guard is false, nothing is reported on this screen.
    const auto guard = guardOf(this);
    std::exception_ptr failure;
    try {
        co_await std::move(action);
        co_return true;
    } catch (...) {
        failure = std::current_exception();
    }
    // Rethrown only to sort the failure: a UserFacingError is expected and not logged, while
    // anything else is logged before the message is chosen.
    try {
        std::rethrow_exception(failure);
    } catch (const UserFacingError &) {
        // Expected: the server refused, or the network failed.
    } catch (...) {
        Logger().warning(QStringLiteral("unexpected failure of a user action"), failure);
    }
    if (!guard)
        co_return false;
    const QString fallback = options.fallbackMessage.isEmpty() ? connectionMessage : options.fallbackMessage;
    const std::optional<QString> text = messageFor(failure, fallback);
    if (!text)
        co_return false;
    if (options.present)
        options.present(ActionFailure{*text, failure});
    else
        show(*text);
    co_return false;
}

void ScreenState::show(const QString &text)
{
    showMessage(this, text);
    emit messageShown(text);
}

void ScreenState::startAction(QCoro::Task<> action, ActionOptions options)
{
    spawn([](QCoro::Task<bool> run) -> QCoro::Task<> { co_await std::move(run); }(
        runAction(std::move(action), std::move(options))));
}

} // namespace velmora
