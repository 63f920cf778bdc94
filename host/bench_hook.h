#pragma once

#include <functional>

class QQuickWindow;

namespace velmora::host {

// Start-up measurement, only when VELMORA_BENCH_FIRST_FRAME is set to a number
// of milliseconds: at the first revealed frame it prints one line
//   velmora-bench: first-frame monotonic-ns=<CLOCK_MONOTONIC> since-main-ms=<ms> cpu-ms=<ms>
// and quits that many milliseconds later. Returns an empty function otherwise.
std::function<void()> benchFirstFrameHook();

// Sign-in measurement, only when VELMORA_BENCH_SHELL is set to a number of
// milliseconds: after every frame of the window it looks for the signed-in
// window's rail avatar, channel tile and member tile, all visible; at the
// first frame that shows them it prints one line
//   velmora-bench: shell-populated monotonic-ns=<CLOCK_MONOTONIC>
// and quits that many milliseconds later.
void installShellPopulatedHook(QQuickWindow &window);

// Marks the entry of main(), for the since-main figure.
void benchMarkMain();

// Records that a start-up phase ended (any thread; a name counts once, the
// first time); the first-frame line is
// followed by one line
//   velmora-bench: phases <name>=<ms since main>/<cpu ms> ...
// Cheap enough to leave in: a clock read and a short locked append.
void benchPhase(const char *name);

} // namespace velmora::host
