#pragma once

class QObject;
class QQmlEngine;

namespace velmora {

class Container;

// The container handed to the UI: QML-created state classes find it through
// the engine that created them.
namespace ProviderScope {
void attach(QQmlEngine &engine, Container &container);
Container *of(const QObject *qmlObject);
Container *of(const QQmlEngine *engine);
} // namespace ProviderScope

} // namespace velmora
