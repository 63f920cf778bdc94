#include "ui_support.h"

#include "startup/main.h"

#include <QCoreApplication>
#include <QDir>
#include <QQuickStyle>
#include <QTest>

namespace velmora::test {

MountedApp::MountedApp(const AppConfig &config, std::vector<Override> overrides)
{
    static const bool once = [] {
        QQuickStyle::setStyle(QStringLiteral("Material"));
        importQmlModules();
        // As start-up names it: without an organisation QSettings reports every
        // write as failed. The application keeps the test's own name, so that
        // tests running side by side keep separate preference files.
        if (QCoreApplication::organizationName().isEmpty())
            QCoreApplication::setOrganizationName(QStringLiteral("Velmora"));
        return true;
    }();
    Q_UNUSED(once);
    overrides.push_back(configProvider.overrideWithValue(config));
    m_container = std::make_unique<Container>(std::move(overrides));
    m_view = std::make_unique<QQuickView>();
    m_view->resize(1280, 800);
    mountRoot(*m_view, *m_container);
    m_view->show();
    // Active, so that shortcuts such as Escape reach it as they do a person's window.
    m_view->requestActivate();
    if (!QTest::qWaitForWindowActive(m_view.get()))
        qWarning("the test window did not become active");
}

MountedApp::~MountedApp()
{
    m_view.reset();
    m_container.reset();
}

namespace {
// Depth-first through the visual tree: popups live in the window's overlay,
// outside the root item's QObject children.
QQuickItem *findInTree(QQuickItem *item, const QString &objectName)
{
    if (!item)
        return nullptr;
    if (item->objectName() == objectName)
        return item;
    for (QQuickItem *child : item->childItems()) {
        if (QQuickItem *found = findInTree(child, objectName))
            return found;
    }
    return nullptr;
}
void collectInTree(QQuickItem *item, const QString &objectName, QList<QQuickItem *> &out)
{
    if (!item)
        return;
    if (item->objectName() == objectName)
        out.append(item);
    for (QQuickItem *child : item->childItems())
        collectInTree(child, objectName, out);
}
} // namespace

QList<QQuickItem *> MountedApp::findAll(const QString &objectName) const
{
    QList<QQuickItem *> found;
    collectInTree(m_view->contentItem(), objectName, found);
    return found;
}

QQuickItem *MountedApp::find(const QString &objectName) const
{
    if (QQuickItem *item = findInTree(m_view->contentItem(), objectName))
        return item;
    QQuickItem *root = m_view->rootObject();
    return root ? root->findChild<QQuickItem *>(objectName) : nullptr;
}

QString MountedApp::screenshot(const QString &name)
{
    const QString path = artifactPath(name + QStringLiteral(".png"));
    m_view->grabWindow().save(path);
    return path;
}

QQuickItem *waitForItem(const MountedApp &app, const QString &objectName, int timeoutMs)
{
    QQuickItem *item = nullptr;
    (void)QTest::qWaitFor(
        [&] {
            item = app.find(objectName);
            return item && item->isVisible();
        },
        timeoutMs);
    return item && item->isVisible() ? item : nullptr;
}

void typeText(QQuickWindow *window, const QString &text)
{
    for (const QChar c : text)
        QTest::keyClick(window, c.toLatin1());
}

QPoint settledCentre(QQuickItem *item)
{
    const auto centre = [item] {
        return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    };
    // The same place on two looks a frame or more apart; a transition still
    // running after two seconds is clicked where it is.
    QPoint last = centre();
    for (int waited = 0; waited < 2000; waited += 25) {
        QTest::qWait(25);
        const QPoint now = centre();
        if (now == last)
            return now;
        last = now;
    }
    return last;
}

void click(QQuickWindow *window, QQuickItem *item)
{
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, settledCentre(item));
}

QString artifactPath(const QString &fileName)
{
    const QString dir =
        qEnvironmentVariable("VELMORA_BUILD_DIR", QDir::currentPath()) + QStringLiteral("/test-artifacts");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + fileName;
}

} // namespace velmora::test
