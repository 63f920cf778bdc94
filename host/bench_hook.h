#pragma once

#include <functional>

namespace velmora::host {

// Start-up measurement, only when VELMORA_BENCH_FIRST_FRAME is set to a number
// of milliseconds: at the first revealed frame it prints one line
//   velmora-bench: first-frame monotonic-ns=<CLOCK_MONOTONIC> since-main-ms=<ms> cpu-ms=<ms>
// and quits that many milliseconds later. Returns an empty function otherwise.
std::function<void()> benchFirstFrameHook();

// Marks the entry of main(), for the since-main figure.
void benchMarkMain();

// Records that a start-up phase ended (any thread; a name counts once, the
// first time); the first-frame line is
// followed by one line
//   velmora-bench: phases <name>=<ms since main>/<cpu ms> ...
// Cheap enough to leave in: a clock read and a short locked append.
void benchPhase(const char *name);

} // namespace velmora::host
