#include "startup/main.h"

#include "core/accessibility/text_field_accessible.h"
#include "core/config.h"
#include "core/logging.h"
#include "core/provider_container.h"
#include "core/provider_scope.h"
#include "core/startup_handlers.h"
#include "core/task.h"
#include "core/theme/theme.h"
#include "data/attachments/video_copy.h"
#include "data/update/staged_update_start.h"
#include "providers/chat_providers.h"
#include "providers/config_providers.h"
#include "providers/notification_providers.h"
#include "providers/update_providers.h"

#include <QCoro/QCoroTask>
#include <QFont>
#include <QQmlEngine>
#include <QQuickView>
#include <QScreen>
#include <QThreadPool>

#include <gst/gst.h>

#include <functional>
#include <memory>

namespace velmora {

namespace {

Logger appLogger()
{
    return Logger(QStringLiteral("velmora"));
}

// Runs `step` once on the UI thread, after the window has shown its first frame.
void afterFirstFrame(QQuickWindow &window, std::function<void()> step)
{
    // frameSwapped can be queued several times before the first one runs.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(
        &window, &QQuickWindow::frameSwapped, qApp,
        [connection, step = std::move(step)] {
            if (!*connection)
                return;
            QObject::disconnect(*connection);
            *connection = {};
            step();
        },
        Qt::QueuedConnection);
}

// Starts the media player library off the UI thread once the window has
// shown its first frame: plugin discovery costs CPU that the first frame
// needs more, and nothing on screen waits for video.
void initialiseMediaPlayer(QQuickWindow &window)
{
    afterFirstFrame(window, [] {
        QThreadPool::globalInstance()->start([] {
            GError *error = nullptr;
            if (gst_init_check(nullptr, nullptr, &error)) {
                setInlineVideoAvailable(true);
                return;
            }
            const QString text = error ? QString::fromUtf8(error->message) : QStringLiteral("unknown error");
            if (error)
                g_error_free(error);
            QMetaObject::invokeMethod(
                qApp,
                [text] {
                    appLogger().warning(QStringLiteral("inline video unavailable on this platform: ") + text);
                },
                Qt::QueuedConnection);
        });
    });
}

// Once the first frame is up: the update check, then every 6 hours, and the
// download of what it offers, for the whole run whichever screen is shown.
void followUpdatesAfterFirstFrame(QQuickWindow &window, Container &container)
{
    afterFirstFrame(window, [&container] {
        container.listen(updateDownloadProvider, qApp, [](const UpdateDownloadState &) {});
    });
}

void configureWindow(QQuickView &view)
{
    try {
        // The window service is the host's native window; without it there is nothing to configure.
        if (!view.handle())
            throw std::runtime_error("the window has no native window");
        QScreen *screen = view.screen();
        if (!screen)
            throw std::runtime_error("the window is on no screen");
        view.setFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                      | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
        view.setWindowStates(Qt::WindowNoState);
        view.resize(1280, 800);
        const QRect area = screen->availableGeometry();
        view.setPosition(area.center() - QPoint(view.width() / 2, view.height() / 2));
        view.setMinimumSize(QSize(800, 600));
        view.setTitle(QStringLiteral("Velmora"));
        view.show();
        view.requestActivate();
    } catch (const std::exception &e) {
        appLogger().warning(QStringLiteral("could not configure the window"), e);
    }
}

QCoro::Task<> run(HostContext host, AppRuntime *runtime)
{
    logging::configure();
    QQmlEngine &engine = *host.view->engine();
    installToolkitErrorHandler(engine);
    // The platform error handler is Application::notify and spawn().
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    initialiseMediaPlayer(*host.view);

    if (co_await applyStagedUpdate(stagedUpdateStartFromBuild())) {
        // The installer has started and replaces this program: make way for it.
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        co_return;
    }

    QQuickView &view = *host.view;
    configureWindow(view);

    auto container = std::make_unique<Container>(
        std::vector<Override>{configProvider.overrideWithValue(AppConfig::fromBuild())});
    Container &state = *container;
    runtime->setContainer(std::move(container));

    // The desktop groups the window and its notifications under this entry.
    QGuiApplication::setDesktopFileName(NotificationService::buildIdentity().appId);
    // Started, not awaited: the first screen never waits on the desktop's
    // notification service (its answer arrives long before the first event).
    spawn(state.read(notificationServiceProvider)->initialise());

    mountRoot(view, state);
    followUpdatesAfterFirstFrame(view, state);
}

} // namespace

void mountRoot(QQuickView &view, Container &container)
{
    // Inter everywhere, plain text items included; controls also get it from the root.
    QFont font = QGuiApplication::font();
    font.setFamilies({Theme::fontFamily()});
    QGuiApplication::setFont(font);

    installTextFieldAccessibility();
    QQmlEngine &engine = *view.engine();
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    ProviderScope::attach(engine, container);
    installChatImageProviders(engine, container);
    // Its first read clears pasted images left over from an earlier run.
    (void)container.read(pastedImagesFolderProvider);
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.setSource(QUrl(QStringLiteral("qrc:/qt/qml/Velmora/Root/VelmoraApp.qml")));
}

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
    return true;
}

AppRuntime::AppRuntime() = default;

AppRuntime::~AppRuntime()
{
    if (m_container)
        m_container->dispose();
}

void AppRuntime::setContainer(std::unique_ptr<Container> container)
{
    m_container = std::move(container);
}

std::unique_ptr<AppRuntime> appMain(HostContext host)
{
    importQmlModules();
    auto runtime = std::make_unique<AppRuntime>();
    // Start-up ends before the runtime does: the host keeps it until the loop has ended.
    runGuarded(run(std::move(host), runtime.get()));
    return runtime;
}

} // namespace velmora
