#include "bench_hook.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <chrono>
#include <cstdio>

namespace velmora::host {

namespace {
QElapsedTimer &sinceMain()
{
    static QElapsedTimer timer;
    return timer;
}
} // namespace

void benchMarkMain()
{
    sinceMain().start();
}

std::function<void()> benchFirstFrameHook()
{
    bool ok = false;
    const int quitAfterMs = qEnvironmentVariableIntValue("VELMORA_BENCH_FIRST_FRAME", &ok);
    if (!ok || quitAfterMs < 0)
        return {};
    return [quitAfterMs] {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        std::printf("velmora-bench: first-frame monotonic-ns=%lld since-main-ms=%.1f\n",
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()),
                    static_cast<double>(sinceMain().nsecsElapsed()) / 1e6);
        std::fflush(stdout);
        QTimer::singleShot(quitAfterMs, QCoreApplication::instance(), &QCoreApplication::quit);
    };
}

} // namespace velmora::host
