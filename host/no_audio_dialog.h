#pragma once

#include <QString>

#include <functional>

class QQuickWindow;

namespace velmora::host {

// Shows the message modally with a local event loop and returns once the
// user has dismissed it. Drawn with Qt Quick, so no widget toolkit is loaded.
// `onShown` (tests) receives the dialog window once it is visible.
void runNoAudioDialog(const QString &caption, const QString &text,
                      const std::function<void(QQuickWindow *)> &onShown = {});

} // namespace velmora::host
