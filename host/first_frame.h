#pragma once

#include <functional>

class QQuickView;

namespace velmora::host {

// Keeps the window invisible (fully transparent) until the first frame that
// shows the application's root screen has been presented, then reveals it and
// calls `revealed` once.
void revealAfterFirstFrame(QQuickView &view, std::function<void()> revealed = {});

} // namespace velmora::host
