/*
 * Collects start-up timings and prints them on stdout when a bench variable asks for it.
 * benchMarkMain starts the shared timer, and benchPhase, from any thread, records a named phase
 * under a mutex. The first-frame hook prints its line and all phases, then schedules the quit. The
 * shell hook checks each swapped frame until visible items with all three name prefixes exist.
 */
#include "bench_hook.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#if defined(Q_OS_UNIX)
#include <sys/resource.h>
#endif

namespace velmora::host {

namespace {
// CPU time of every thread so far: a figure that a busy machine inflates less than wall time.
double cpuMilliseconds()
{
#if defined(Q_OS_UNIX)
    // Adds user and system time; the lambda turns seconds and microseconds into milliseconds, so 2
    // s plus 500000 µs gives 2500.0.
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) == 0) {
        const auto ms = [](const timeval &t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
        return ms(usage.ru_utime) + ms(usage.ru_stime);
    }
#endif
    // -1 means the figure is unavailable: either the build is not for Unix or getrusage failed.
    return -1;
}

QElapsedTimer &sinceMain()
{
    // A function-local static shared by every caller; it measures from the start() call in
    // benchMarkMain.
    static QElapsedTimer timer;
    return timer;
}

struct Phase {
    // Only the pointer is kept, so the name must outlive the vector; string literals do.
    const char *name;
    double sinceMainMs;
    double cpuMs;
};
std::mutex g_phasesMutex;
std::vector<Phase> g_phases;
} // namespace

void benchPhase(const char *name)
{
    // The timestamp is taken before the lock, so time spent waiting for another thread is not
    // counted.
    const Phase phase{name, static_cast<double>(sinceMain().nsecsElapsed()) / 1e6, cpuMilliseconds()};
    const std::lock_guard lock(g_phasesMutex);
    // Phases that repeat (every rendered frame) count once, the first time.
    for (const Phase &p : g_phases)
        if (std::strcmp(p.name, name) == 0)
            return;
    g_phases.push_back(phase);
}

void benchMarkMain()
{
    sinceMain().start();
}

std::function<void()> benchFirstFrameHook()
{
    bool ok = false;
    // ok stays false when the variable is unset or not an integer; a value of 0 schedules the quit
    // with no delay.
    const int quitAfterMs = qEnvironmentVariableIntValue("VELMORA_BENCH_FIRST_FRAME", &ok);
    if (!ok || quitAfterMs < 0)
        return {};
    return [quitAfterMs] {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        std::printf("velmora-bench: first-frame monotonic-ns=%lld since-main-ms=%.1f cpu-ms=%.1f\n",
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()),
                    static_cast<double>(sinceMain().nsecsElapsed()) / 1e6, cpuMilliseconds());
        {
            const std::lock_guard lock(g_phasesMutex);
            std::printf("velmora-bench: phases");
            for (const Phase &p : g_phases)
                std::printf(" %s=%.1f/%.1f", p.name, p.sinceMainMs, p.cpuMs);
            std::printf("\n");
        }
        // Flushed before the quit is scheduled, so a pipe reading stdout gets the lines even
        // though the process ends soon after.
        std::fflush(stdout);
        QTimer::singleShot(quitAfterMs, QCoreApplication::instance(), &QCoreApplication::quit);
    };
}

namespace {
// Whether some visible item under `item` has a name that starts with each prefix still wanted.
void findShown(const QQuickItem *item, std::vector<QLatin1StringView> &wanted)
{
    // An invisible item hides its whole subtree, so its children are never visited. The walk also
    // stops once every prefix has been matched.
    if (wanted.empty() || !item->isVisible())
        return;
    const QString name = item->objectName();
    if (!name.isEmpty())
        std::erase_if(wanted, [&name](QLatin1StringView prefix) { return name.startsWith(prefix); });
    for (const QQuickItem *child : item->childItems())
        findShown(child, wanted);
}
} // namespace

void installShellPopulatedHook(QQuickWindow &window)
{
    bool ok = false;
    const int quitAfterMs = qEnvironmentVariableIntValue("VELMORA_BENCH_SHELL", &ok);
    if (!ok || quitAfterMs < 0)
        return;
    auto reported = std::make_shared<bool>(false);
    QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&window, quitAfterMs, reported] {
        if (*reported)
            return;
        // Rebuilt on every frame, because findShown erases each prefix as it matches it.
        std::vector<QLatin1StringView> wanted{QLatin1StringView("communityAvatar_"),
                                              QLatin1StringView("channelTile_"),
                                              QLatin1StringView("memberTile_")};
        findShown(window.contentItem(), wanted);
        if (!wanted.empty())
            return;
        *reported = true;
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        std::printf(
            "velmora-bench: shell-populated monotonic-ns=%lld\n",
            static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
        std::fflush(stdout);
        QTimer::singleShot(quitAfterMs, QCoreApplication::instance(), &QCoreApplication::quit);
    });
}

} // namespace velmora::host
