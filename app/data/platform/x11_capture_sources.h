#pragma once

// Screens and windows of an X11 desktop, listed with their thumbnails on a
// worker thread over an X connection of its own.
// Windows are the window manager's client list, or, with no window manager,
// the mapped top-level windows that carry a title.

#include "data/platform/capture_sources.h"

namespace velmora::platform {

class X11CaptureSourceEnumerator : public CaptureSourceEnumerator {
public:
    QCoro::Task<QList<CaptureSource>> listSources(QList<CaptureSourceType> types, QSize thumbnailSize) override;
    [[nodiscard]] bool exists(const QString &sourceId) const override;
};

} // namespace velmora::platform
