/*
 * Keeps one Messenger per QML engine and forwards screen messages to it as a signal, which the
 * window's banner host handles.
 */
#include "core/messages.h"

#include "core/logging.h"

#include <QQmlEngine>

namespace velmora {

namespace {
constexpr const char messengerProperty[] = "_velmoraMessenger";
}

Messenger *Messenger::forEngine(QQmlEngine *engine)
{
    if (!engine)
        return nullptr;
    // The instance is cached in a dynamic property of the engine, so repeated calls and the QML
    // singleton share it.
    auto *existing = engine->property(messengerProperty).value<Messenger *>();
    if (existing)
        return existing;
    auto *messenger = new Messenger(engine);
    // Parented to the engine and marked C++-owned, so QML's garbage collector does not free it; it
    // is destroyed with the engine.
    QQmlEngine::setObjectOwnership(messenger, QQmlEngine::CppOwnership);
    engine->setProperty(messengerProperty, QVariant::fromValue(messenger));
    return messenger;
}

Messenger *Messenger::create(QQmlEngine *engine, QJSEngine *)
{
    return forEngine(engine);
}

Messenger *Messenger::of(const QObject *context)
{
    // Walks up the parents until it finds an object that an engine created.
    for (const QObject *o = context; o; o = o->parent()) {
        if (QQmlEngine *engine = qmlEngine(o))
            return forEngine(engine);
    }
    return nullptr;
}

void Messenger::setHost(QQuickItem *host)
{
    if (m_host == host)
        return;
    m_host = host;
    emit hostChanged();
}

void Messenger::show(const QString &text, std::chrono::milliseconds duration)
{
    emit messageRequested(text, static_cast<int>(duration.count()));
}

void Messenger::show(const QString &text, int durationMs)
{
    // A zero or negative duration from QML means the 5-second default.
    show(text, std::chrono::milliseconds(durationMs > 0 ? durationMs : defaultMessageDuration.count()));
}

void AppMessenger::show(const QString &text, std::chrono::milliseconds duration) const
{
    // The pointer is null when no engine was found or when the messenger has since been destroyed.
    if (!m_messenger) {
        // Nowhere to show it (no window of this context): keep it in the log.
        Logger().warning(QStringLiteral("message without a window: ") + text);
        return;
    }
    m_messenger->show(text, duration);
}

void showMessage(const QObject *context, const QString &text, std::chrono::milliseconds duration)
{
    AppMessenger::of(context).show(text, duration);
}

} // namespace velmora
