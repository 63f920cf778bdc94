#pragma once

// main() of a benchmark that needs Qt's event loop (sockets, timers) and finds
// the dev server and other binaries in the build folder.

#include <QCoreApplication>

#include <benchmark/benchmark.h>

namespace velmora::bench {

inline int runQtBenchmarks(int argc, char **argv, const char *buildDir)
{
    QCoreApplication app(argc, argv);
    if (buildDir && qEnvironmentVariableIsEmpty("VELMORA_BUILD_DIR"))
        qputenv("VELMORA_BUILD_DIR", buildDir);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace velmora::bench
