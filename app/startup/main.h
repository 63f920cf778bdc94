#pragma once

#include <QGuiApplication>
#include <QStringList>

class QQuickView;

namespace velmora {

class Container;

// The process's application object: exceptions that escape an event handler
// are logged as uncaught platform errors and the process keeps running.
class Application : public QGuiApplication {
public:
    Application(int &argc, char **argv);
    bool notify(QObject *receiver, QEvent *event) override;
};

// Set once the media player library has initialised; inline video plays only while true.
bool inlineVideoAvailable();

// Everything start-up needs from the host: its window (with the engine inside)
// and the arguments it was started with (not read by the application logic).
struct HostContext {
    QQuickView *view = nullptr;
    QStringList arguments;
};

// The application logic's entry point, called once by the host after it has
// created its window. Runs the start-up sequence and mounts the root screen.
void appMain(HostContext host);

// Mounts the root application in the view, in the scope of `container`
// (start-up's last step; UI tests mount it the same way).
void mountRoot(QQuickView &view, Container &container);

// The container start-up created (null before step 9 or when start-up ended early).
Container *appContainer();

// Imports the static QML plugins of every area (generated).
void importQmlModules();

} // namespace velmora
