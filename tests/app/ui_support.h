#pragma once

#include "core/config.h"
#include "core/provider_container.h"
#include "providers/config_providers.h"
#include "providers/list_providers.h"
#include "providers/realtime_providers.h"
#include "providers/session_providers.h"
#include "providers/theme_providers.h"

#include <QQuickItem>
#include <QQuickView>

#include <memory>
#include <vector>

namespace velmora::test {

// The root application mounted in a real window, as start-up mounts it, with
// the configuration the test chooses and any further overrides.
class MountedApp {
public:
    explicit MountedApp(const AppConfig &config, std::vector<Override> overrides = {});
    ~MountedApp();
    MountedApp(const MountedApp &) = delete;
    MountedApp &operator=(const MountedApp &) = delete;

    [[nodiscard]] QQuickView &view() { return *m_view; }
    [[nodiscard]] Container &container() { return *m_container; }

    // The item with this objectName anywhere under the root, or null.
    [[nodiscard]] QQuickItem *find(const QString &objectName) const;
    // Every item of that name in the visual tree (popups included).
    [[nodiscard]] QList<QQuickItem *> findAll(const QString &objectName) const;
    // Saves what the window shows to build/test-artifacts/<name>.png; returns the path.
    QString screenshot(const QString &name);

private:
    std::unique_ptr<Container> m_container;
    std::unique_ptr<QQuickView> m_view;
};

// Waits until an item with this objectName is visible.
QQuickItem *waitForItem(const MountedApp &app, const QString &objectName, int timeoutMs = 5000);

// Types `text` into whatever has the keyboard in `window`.
void typeText(QQuickWindow *window, const QString &text);

// The middle of an item in scene coordinates, once it has stopped moving: a
// list that just gained a row lays out at the next frame, and a click aimed at
// the old place would land on the neighbour.
QPoint settledCentre(QQuickItem *item);

// A left click in the middle of an item, once it has settled.
void click(QQuickWindow *window, QQuickItem *item);

// Where UI tests write their screenshots.
QString artifactPath(const QString &fileName);

} // namespace velmora::test
