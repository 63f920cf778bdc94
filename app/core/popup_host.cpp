#include "core/popup_host.h"

#include "core/logging.h"
#include "core/messages.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

namespace velmora {

QQuickItem *popupAnchor(const QObject *context)
{
    // An item a popup made for itself (its content item) has a window but no
    // engine to build the dialog with; the next one out has both.
    for (const QObject *o = context; o; o = o->parent()) {
        if (auto *item = qobject_cast<QQuickItem *>(const_cast<QObject *>(o));
            item && item->window() && qmlEngine(item))
            return item;
    }
    if (Messenger *messenger = Messenger::of(context))
        return messenger->host();
    return nullptr;
}

QPointer<QObject> openPopup(const QObject *context, const QString &url, const QVariantMap &properties)
{
    QQuickItem *anchor = popupAnchor(context);
    QQmlEngine *engine = anchor ? qmlEngine(anchor) : nullptr;
    if (!anchor || !engine || !anchor->window()) {
        Logger().warning(QStringLiteral("no window to ask in"));
        return nullptr;
    }
    QQmlComponent component(engine, QUrl(url));
    QVariantMap initial = properties;
    initial.insert(QStringLiteral("parent"), QVariant::fromValue(anchor->window()->contentItem()));
    QPointer<QObject> popup = component.createWithInitialProperties(initial);
    if (!popup) {
        Logger().warning(QStringLiteral("could not create %1: %2").arg(url, component.errorString()));
        return nullptr;
    }
    QQmlEngine::setObjectOwnership(popup, QQmlEngine::CppOwnership);
    return popup;
}

} // namespace velmora
