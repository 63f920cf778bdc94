/*
 * Shows the no-audio message as a Qt Quick window loaded from a resource. It blocks in a local
 * event loop until the window is hidden, and falls back to stderr when the component cannot be
 * created.
 */
#include "no_audio_dialog.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>

#include <cstdio>
#include <memory>

namespace velmora::host {

void runNoAudioDialog(const QString &caption, const QString &text,
                      const std::function<void(QQuickWindow *)> &onShown)
{
    QQmlEngine engine;
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/velmora/host/NoAudioDialog.qml")));
    // Declared after the engine, so the object is destroyed before the engine that created it.
    std::unique_ptr<QObject> object(component.createWithInitialProperties(
        {{QStringLiteral("title"), caption}, {QStringLiteral("message"), text}}));
    auto *window = qobject_cast<QQuickWindow *>(object.get());
    if (!window) {
        // Without a dialog the message still reaches whoever watches the console.
        const QByteArray line = (caption + QStringLiteral(": ") + text).toUtf8();
        std::fprintf(stderr, "%s\n%s\n", line.constData(), component.errorString().toUtf8().constData());
        return;
    }

    // Closing this window must not end the application that has not started yet.
    const bool quitOnLast = QGuiApplication::quitOnLastWindowClosed();
    // The previous setting is saved here and restored after the object is destroyed.
    QGuiApplication::setQuitOnLastWindowClosed(false);

    QEventLoop loop;
    QObject::connect(window, &QWindow::visibleChanged, &loop, [&loop](bool visible) {
        if (!visible)
            loop.quit();
    });
    window->show();
    window->requestActivate();
    if (onShown)
        onShown(window);
    // The loop runs only while the window is visible. A window already hidden, for example by
    // onShown, would send no further change to quit the loop.
    if (window->isVisible())
        loop.exec();

    object.reset();
    QGuiApplication::setQuitOnLastWindowClosed(quitOnLast);
}

} // namespace velmora::host
