#pragma once

// Screens and windows of a Windows desktop. Windows are the visible top-level
// application windows in Z order (top-most first); tool windows, minimised and
// cloaked ones (on another virtual desktop, or suspended apps) are left out.

#include "data/platform/capture_sources.h"

namespace velmora::platform {

class WindowsCaptureSourceEnumerator : public CaptureSourceEnumerator {
public:
    QCoro::Task<QList<CaptureSource>> listSources(QList<CaptureSourceType> types, QSize thumbnailSize) override;
    [[nodiscard]] bool exists(const QString &sourceId) const override;
};

} // namespace velmora::platform
