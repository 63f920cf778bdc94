// The host executable: probes the machine, creates the one top-level window
// with the UI engine in it, starts the application logic and runs the loop.

#include "host_platform.h"
#include "main.h"

#include <QQmlEngine>
#include <QQuickStyle>
#include <QQuickView>

int main(int argc, char **argv)
{
    auto platform = velmora::host::HostPlatform::create();
    platform->attachConsole();

    QQuickStyle::setStyle(QStringLiteral("Material"));
    velmora::Application app(argc, argv);
    app.setApplicationName(QStringLiteral("Velmora"));
    app.setOrganizationName(QStringLiteral("Velmora"));
    app.setApplicationVersion(QStringLiteral("0.8.4+1376"));

    if (velmora::host::noAudioEndpoint(*platform)) {
        // Before the application logic starts, so that it inherits the variable.
        qputenv("VELMORA_AUDIO_UNAVAILABLE", "1");
        platform->showNoAudioMessage();
    }

    const QStringList arguments = platform->commandLineArguments(argc, argv);

    auto view = std::make_unique<QQuickView>();
    if (!view->engine())
        return 1;
    view->setTitle(QStringLiteral("Velmora"));
    view->setGeometry(10, 10, 1280, 720);
    platform->prepareWindow(*view);

    // The window becomes visible only once the application has drawn its first
    // frame: until then it is shown fully transparent.
    view->setOpacity(0.0);
    auto revealed = std::make_shared<bool>(false);
    QObject::connect(view.get(), &QQuickWindow::frameSwapped, view.get(), [v = view.get(), revealed] {
        if (*revealed || !v->rootObject())
            return;
        *revealed = true;
        v->setOpacity(1.0);
    });

    velmora::appMain({view.get(), arguments});
    const int code = app.exec();
    view.reset();
    return code == 0 ? 0 : 1;
}
