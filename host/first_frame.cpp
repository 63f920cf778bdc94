#include "first_frame.h"

#include <QQuickItem>
#include <QQuickView>

#include <memory>

namespace velmora::host {

void revealAfterFirstFrame(QQuickView &view, std::function<void()> revealed)
{
    view.setOpacity(0.0);
    // frameSwapped comes from the render thread and can arrive several times
    // before the first handler runs: one-shot.
    auto done = std::make_shared<bool>(false);
    QObject::connect(
        &view, &QQuickWindow::frameSwapped, &view,
        [v = &view, done, revealed = std::move(revealed)] {
            if (*done || !v->rootObject())
                return;
            *done = true;
            v->setOpacity(1.0);
            if (revealed)
                revealed();
        },
        Qt::QueuedConnection);
}

} // namespace velmora::host
