#pragma once

// What a benchmark of the app's window sets up before it makes its
// application: screenshots go to the build's test artefacts, and the
// renderer is the one the app itself would pick on this machine.

#include "host_platform.h"

#include <QtGlobal>

namespace velmora::bench {

inline void prepareWindowBench(const char *buildDir)
{
    if (qEnvironmentVariableIsEmpty("VELMORA_BUILD_DIR"))
        qputenv("VELMORA_BUILD_DIR", buildDir);
    host::HostPlatform::create()->chooseRenderer();
}

} // namespace velmora::bench
