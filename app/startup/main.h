#pragma once

#include <QGuiApplication>
#include <QStringList>

#include <memory>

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

// Everything start-up needs from the host: its window (with the engine inside)
// and the arguments it was started with (not read by the application logic).
struct HostContext {
    QQuickView *view = nullptr;
    QStringList arguments;
};

// What the application logic leaves with the host: the state container once
// start-up has made it. The host destroys it after the window and before the
// application object, so that services close while Qt is still running.
class AppRuntime {
public:
    AppRuntime();
    ~AppRuntime();
    AppRuntime(const AppRuntime &) = delete;
    AppRuntime &operator=(const AppRuntime &) = delete;
    AppRuntime(AppRuntime &&) = delete;
    AppRuntime &operator=(AppRuntime &&) = delete;

    // Null before start-up made it, or when start-up ended early.
    [[nodiscard]] Container *container() const { return m_container.get(); }
    void setContainer(std::unique_ptr<Container> container);

private:
    std::unique_ptr<Container> m_container;
};

// The application logic's entry point, called once by the host after it has
// created its window. Runs the start-up sequence and mounts the root screen.
// The returned runtime belongs to the host.
[[nodiscard]] std::unique_ptr<AppRuntime> appMain(HostContext host);

// Mounts the root application in the view, in the scope of `container`
// (start-up's last step; UI tests mount it the same way).
void mountRoot(QQuickView &view, Container &container);

// Imports the static QML plugins of every area (generated).
void importQmlModules();

} // namespace velmora
