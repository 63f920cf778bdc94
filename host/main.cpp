// The host executable: probes the machine, creates the one top-level window
// with the UI engine in it, starts the application logic and runs the loop.

#include "bench_hook.h"
#include "core/build_info.h"
#include "first_frame.h"
#include "host_platform.h"
#include "startup/main.h"

#include <QQmlEngine>
#include <QQuickStyle>
#include <QQuickView>

#include <future>

int main(int argc, char **argv)
{
    velmora::host::benchMarkMain();
    auto platform = velmora::host::HostPlatform::create();
    platform->attachConsole();
    platform->initialiseThread();

#if defined(Q_OS_WIN)
    // Core Audio is asked on this thread, in the apartment just initialised.
    const bool noAudio = velmora::host::noAudioEndpoint(*platform);
#else
    // The sound server answers while the application object connects to the display.
    auto noAudioProbe =
        std::async(std::launch::async, [&platform] { return velmora::host::noAudioEndpoint(*platform); });
#endif

    platform->chooseRenderer();
    QQuickStyle::setStyle(QStringLiteral("Material"));
    velmora::Application app(argc, argv);
    app.setApplicationName(QStringLiteral("Velmora"));
    app.setOrganizationName(QStringLiteral("Velmora"));
    app.setApplicationVersion(QString::fromLatin1(velmora::build::version) + QLatin1Char('+')
                              + QString::fromLatin1(velmora::build::buildNumber));
    velmora::host::benchPhase("application");

#if !defined(Q_OS_WIN)
    const bool noAudio = noAudioProbe.get();
#endif
    velmora::host::benchPhase("audio-probe");
    if (noAudio) {
        // Before the application logic starts, so that it inherits the variable.
        qputenv("VELMORA_AUDIO_UNAVAILABLE", "1");
        platform->showNoAudioMessage();
    }

    const QStringList arguments = platform->commandLineArguments(argc, argv);

    // The window the application logic draws into: created natively here,
    // hidden; the logic sizes, centres and shows it.
    auto view = std::make_unique<QQuickView>();
    if (!view->engine())
        return 1;
    view->setTitle(QStringLiteral("Velmora"));
    view->setGeometry(10, 10, 1280, 720);
    view->create();
    if (!view->handle())
        return 1;
    velmora::host::benchPhase("window");
    QObject::connect(
        view.get(), &QQuickWindow::sceneGraphInitialized, view.get(),
        [] { velmora::host::benchPhase("scene-graph"); }, Qt::DirectConnection);
    QObject::connect(
        view.get(), &QQuickWindow::beforeRendering, view.get(), [] { velmora::host::benchPhase("render"); },
        Qt::DirectConnection);
    platform->prepareWindow(*view);
    velmora::host::revealAfterFirstFrame(*view, velmora::host::benchFirstFrameHook());
    velmora::host::installShellPopulatedHook(*view);

    auto runtime = velmora::appMain({view.get(), arguments});
    velmora::host::benchPhase("root-screen-loaded");
    const int code = app.exec();
    // The screens go first, then the services they watched, then Qt.
    view.reset();
    runtime.reset();
    return code == 0 ? 0 : 1;
}
