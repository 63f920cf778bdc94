#pragma once

// Keeps the display awake while a call runs. Linux asks the session's screen
// saver (org.freedesktop.ScreenSaver over D-Bus) to hold off; Windows tells
// the system that the display is required.

#include <QCoro/QCoroTask>
#include <QtGlobal>

#include <memory>
#include <optional>

namespace velmora::platform {

class WakeLock {
public:
    WakeLock() = default;
    virtual ~WakeLock() = default;
    WakeLock(const WakeLock &) = delete;
    WakeLock &operator=(const WakeLock &) = delete;
    WakeLock(WakeLock &&) = delete;
    WakeLock &operator=(WakeLock &&) = delete;

    // Turns the lock on or off; turning it on twice holds one lock. Throws
    // std::runtime_error when the system refuses or cannot be asked.
    virtual QCoro::Task<> setEnabled(bool enabled) = 0;
    [[nodiscard]] virtual bool isEnabled() const = 0;

    // This platform's lock.
    static std::shared_ptr<WakeLock> create();
};

#ifndef Q_OS_WIN
// The session's screen saver over D-Bus: Inhibit gives a cookie, UnInhibit
// hands it back. The inhibition also ends when this process leaves the bus.
class ScreenSaverWakeLock : public WakeLock {
public:
    static constexpr auto service = "org.freedesktop.ScreenSaver";
    static constexpr auto path = "/org/freedesktop/ScreenSaver";

    QCoro::Task<> setEnabled(bool enabled) override;
    [[nodiscard]] bool isEnabled() const override { return m_cookie.has_value(); }

private:
    std::optional<uint> m_cookie;
    bool m_busy = false;
};
#endif

// Remembers the last choice only: for tests and for runs without a session bus.
class MemoryWakeLock : public WakeLock {
public:
    QCoro::Task<> setEnabled(bool enabled) override
    {
        m_enabled = enabled;
        co_return;
    }
    [[nodiscard]] bool isEnabled() const override { return m_enabled; }

private:
    bool m_enabled = false;
};

} // namespace velmora::platform
