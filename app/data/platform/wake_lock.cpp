/*
 * The display wake lock for each platform. On Windows the lock is the calling thread's execution
 * state, set without waiting. Elsewhere each change is one awaited D-Bus call to the session's
 * screen saver. ScreenSaverWakeLock runs one change at a time using m_busy, and it counts as
 * enabled exactly while it holds a cookie.
 */
#include "data/platform/wake_lock.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#endif

#include <stdexcept>

namespace velmora::platform {

#ifdef Q_OS_WIN

namespace {

// The execution state of the call's thread (the UI thread) keeps the display on.
class ExecutionStateWakeLock : public WakeLock {
public:
    QCoro::Task<> setEnabled(bool enabled) override
    {
        // ES_CONTINUOUS on its own clears the display and system requirements set earlier; that is
        // how the lock is turned off.
        const EXECUTION_STATE state =
            enabled ? (ES_CONTINUOUS | ES_DISPLAY_REQUIRED | ES_SYSTEM_REQUIRED) : ES_CONTINUOUS;
        // A return of zero means failure, and m_enabled then keeps its old value.
        if (SetThreadExecutionState(state) == 0)
            throw std::runtime_error("SetThreadExecutionState failed");
        m_enabled = enabled;
        co_return;
    }
    [[nodiscard]] bool isEnabled() const override { return m_enabled; }

private:
    bool m_enabled = false;
};

} // namespace

std::shared_ptr<WakeLock> WakeLock::create()
{
    return std::make_shared<ExecutionStateWakeLock>();
}

#else

namespace {

QCoro::Task<QDBusMessage> callScreenSaver(QString method, QVariantList arguments)
{
    // The interface name is the same string as the service name.
    QDBusMessage message = QDBusMessage::createMethodCall(
        QString::fromLatin1(ScreenSaverWakeLock::service), QString::fromLatin1(ScreenSaverWakeLock::path),
        QString::fromLatin1(ScreenSaverWakeLock::service), method);
    message.setArguments(arguments);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        throw std::runtime_error("no session bus");
    // The timeout is 5000 ms; a call with no answer by then finishes with an error.
    QDBusPendingCallWatcher watcher(bus.asyncCall(message, 5000));
    // A reply that has already arrived emitted finished before this point, so waiting for the
    // signal would never resume.
    if (!watcher.isFinished())
        co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
    if (watcher.isError())
        throw std::runtime_error(watcher.error().message().toStdString());
    co_return watcher.reply();
}

} // namespace

QCoro::Task<> ScreenSaverWakeLock::setEnabled(bool enabled)
{
    // One change at a time: an answer still on its way decides what the next one must do.
    while (m_busy)
        co_await QCoro::sleepFor(std::chrono::milliseconds(10));
    // Asking for the current state does nothing; for example, enabling while a cookie is held
    // keeps the single lock.
    if (enabled == m_cookie.has_value())
        co_return;
    // Set before the first await, so that overlapping calls wait in the loop above.
    m_busy = true;
    try {
        if (enabled) {
            // Built outside the await: GCC 12 mis-compiles a braced list there.
            QVariantList arguments;
            arguments << QStringLiteral("Velmora") << QStringLiteral("In a voice call");
            const QDBusMessage reply = co_await callScreenSaver(QStringLiteral("Inhibit"), arguments);
            if (reply.arguments().isEmpty())
                throw std::runtime_error("the screen saver gave no cookie");
            // The first reply argument is the cookie that UnInhibit needs later.
            m_cookie = reply.arguments().constFirst().toUInt();
        } else {
            const uint cookie = *m_cookie;
            m_cookie.reset(); // a refused release leaves nothing to release later
            QVariantList arguments;
            arguments << cookie;
            co_await callScreenSaver(QStringLiteral("UnInhibit"), arguments);
        }
    } catch (...) {
        // Also cleared on failure; otherwise every later call would spin in the wait loop forever.
        m_busy = false;
        throw;
    }
    m_busy = false;
}

std::shared_ptr<WakeLock> WakeLock::create()
{
    return std::make_shared<ScreenSaverWakeLock>();
}

#endif

} // namespace velmora::platform
