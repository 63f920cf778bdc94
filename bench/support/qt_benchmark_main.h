#pragma once

// main() of a benchmark that needs Qt's event loop (sockets, timers) and finds
// the dev server and other binaries in the build folder.

#include <QCoreApplication>

#include <benchmark/benchmark.h>

namespace velmora::bench {

// Runs the benchmarks given on the command line inside the application the
// caller made (a GUI one when they need windows or a display).
inline int runBenchmarks(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

inline int runQtBenchmarks(int argc, char **argv, const char *buildDir)
{
    QCoreApplication app(argc, argv);
    if (buildDir && qEnvironmentVariableIsEmpty("VELMORA_BUILD_DIR"))
        qputenv("VELMORA_BUILD_DIR", buildDir);
    return runBenchmarks(argc, argv);
}

} // namespace velmora::bench
