/*
 * Starts the application. appMain imports the QML modules and spawns run as a coroutine, and
 * anything run throws is logged as severe instead of ending the process. run sets up logging and
 * routes Qt's messages through toolkitMessageHandler, starts the media player library on a pool
 * thread, then sizes and shows the window, creates the single provider container with the build's
 * configuration, attaches it to the QML engine and loads the root QML file. The container, the
 * inline-video flag and Qt's earlier message handler are file-scope globals, and
 * inlineVideoAvailable and appContainer read them.
 */
#include "main.h"

#include "app_providers.h"
#include "core/config.h"
#include "core/logging.h"
#include "core/provider_container.h"
#include "core/provider_scope.h"
#include "core/task.h"

#include <QCoro/QCoroTask>
#include <QQmlEngine>
#include <QQuickView>
#include <QScreen>
#include <QThreadPool>

#include <gst/gst.h>

#include <atomic>
#include <memory>

namespace velmora {

namespace {

// Written from a pool thread and read on the UI thread, hence atomic; it stays false unless the
// media library initialises successfully.
std::atomic_bool g_inlineVideoAvailable{false};
// Null until run creates the container, so appContainer returns null before then.
std::unique_ptr<Container> g_container;
// The handler that was installed before ours, kept so every message still reaches Qt's usual
// output.
QtMessageHandler g_defaultHandler = nullptr;

Logger appLogger()
{
    return Logger(QStringLiteral("velmora"));
}

// Toolkit errors: Qt's own output first (the default console dump), then a
// severe record. QML errors arrive here too through the engine's warnings.
void toolkitMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (g_defaultHandler)
        g_defaultHandler(type, context, message);
    // Categories starting with "velmora" belong to the application's own logging; the default
    // handler sees them but they are not turned into severe records.
    const bool ours = context.category && QByteArray(context.category).startsWith("velmora");
    if (ours)
        return;
    const bool qmlError = context.category
        && (qstrcmp(context.category, "qml") == 0 || qstrcmp(context.category, "js") == 0);
    // Critical and fatal messages of any category become severe records, while warnings do so only
    // in the "qml" and "js" categories.
    if (type == QtCriticalMsg || type == QtFatalMsg || (type == QtWarningMsg && qmlError))
        appLogger().severe(QStringLiteral("uncaught qt error: ") + message);
}

// Starts the media player library off the UI thread; plugin discovery can take
// long on a cold cache and nothing on screen waits for it.
void initialiseMediaPlayer()
{
    QThreadPool::globalInstance()->start([] {
        GError *error = nullptr;
        if (gst_init_check(nullptr, nullptr, &error)) {
            g_inlineVideoAvailable = true;
            return;
        }
        // The error pointer can stay null on failure, so the text falls back instead of
        // dereferencing it.
        const QString text = error ? QString::fromUtf8(error->message) : QStringLiteral("unknown error");
        if (error)
            g_error_free(error);
        // Queued to the application object so the warning is written on the UI thread, not the
        // pool thread.
        QMetaObject::invokeMethod(qApp, [text] {
            appLogger().warning(QStringLiteral("inline video unavailable on this platform: ") + text);
        }, Qt::QueuedConnection);
    });
}

// Installing a staged update lands with the updater; until then nothing is staged.
QCoro::Task<bool> applyStagedUpdate()
{
    co_return false;
}

void configureWindow(QQuickView &view)
{
    try {
        view.setWindowStates(Qt::WindowNoState);
        view.resize(1280, 800);
        if (QScreen *screen = view.screen()) {
            const QRect area = screen->availableGeometry();
            view.setPosition(area.center() - QPoint(view.width() / 2, view.height() / 2));
        }
        view.setMinimumSize(QSize(800, 600));
        view.setTitle(QStringLiteral("Velmora"));
        view.show();
        view.requestActivate();
    } catch (const std::exception &e) {
        appLogger().warning(QStringLiteral("could not configure the window"), e);
    }
}

QCoro::Task<> run(HostContext host)
{
    logging::configure();
    g_defaultHandler = qInstallMessageHandler(toolkitMessageHandler);
    initialiseMediaPlayer();

    // A true result ends run before the window, the container or the QML exist.
    if (co_await applyStagedUpdate())
        co_return;

    QQuickView &view = *host.view;
    configureWindow(view);

    // The override pins configProvider to the build's configuration inside this container.
    g_container = std::make_unique<Container>(
        std::vector<Override>{configProvider.overrideWithValue(AppConfig::fromBuild())});

    QQmlEngine &engine = *view.engine();
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    // Attached before setSource, so the container is already in place when the root QML file and
    // its imports load.
    ProviderScope::attach(engine, *g_container);
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.setSource(QUrl(QStringLiteral("qrc:/qt/qml/Velmora/App/qml/VelmoraApp.qml")));
}

} // namespace

Application::Application(int &argc, char **argv) : QGuiApplication(argc, argv) {}

bool Application::notify(QObject *receiver, QEvent *event)
{
    try {
        return QGuiApplication::notify(receiver, event);
    } catch (const std::exception &e) {
        appLogger().severe(QStringLiteral("uncaught platform error"), e);
    } catch (...) {
        appLogger().severe(QStringLiteral("uncaught platform error: unknown error"));
    }
    // Reached only after a caught exception; returning true counts the event as handled and keeps
    // the event loop going.
    return true;
}

bool inlineVideoAvailable()
{
    return g_inlineVideoAvailable;
}

Container *appContainer()
{
    return g_container.get();
}

void appMain(HostContext host)
{
    importQmlModules();
    spawn(
        [host]() -> QCoro::Task<> {
            try {
                co_await run(host);
            } catch (const std::exception &e) {
                appLogger().severe(QStringLiteral("uncaught error, otherwise fatal"), e);
            } catch (...) {
                appLogger().severe(QStringLiteral("uncaught error, otherwise fatal: unknown error"));
            }
        }());
}

} // namespace velmora
