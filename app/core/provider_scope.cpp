/*
 * Stores the application's container as an untyped pointer in a dynamic property on a QML engine,
 * and reads it back from that engine or from whichever engine created a QML object.
 */
#include "core/provider_scope.h"

#include <QPointer>
#include <QQmlEngine>
#include <QVariant>

namespace velmora {

namespace {
constexpr const char containerProperty[] = "_velmoraContainer";
}

void ProviderScope::attach(QQmlEngine &engine, Container &container)
{
    engine.setProperty(containerProperty, QVariant::fromValue(static_cast<void *>(&container)));
}

Container *ProviderScope::of(const QQmlEngine *engine)
{
    // An object that no QML engine created gives a null engine here, so the lookup yields null.
    if (!engine)
        return nullptr;
    return static_cast<Container *>(engine->property(containerProperty).value<void *>());
}

Container *ProviderScope::of(const QObject *qmlObject)
{
    return of(qmlEngine(qmlObject));
}

} // namespace velmora
