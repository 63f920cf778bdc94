/*
 * Chooses the notifier at compile time: WindowsToastNotifier on Windows builds,
 * FreedesktopNotifier on every other build.
 */
#include "data/platform/desktop_notifier.h"

#if defined(Q_OS_WIN)
#include "data/platform/windows_toast_notifier.h"
#else
#include "data/platform/freedesktop_notifier.h"
#endif

namespace velmora {

std::unique_ptr<DesktopNotifier> DesktopNotifier::create()
{
#if defined(Q_OS_WIN)
    return std::make_unique<WindowsToastNotifier>();
#else
    return std::make_unique<FreedesktopNotifier>();
#endif
}

} // namespace velmora
