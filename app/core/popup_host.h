#pragma once

// Where dialogs and menus appear: over the window of the screen that asks.

#include <QPointer>
#include <QString>
#include <QVariantMap>

class QObject;
class QQuickItem;

namespace velmora {

// The item whose window a popup covers: `context` itself or its nearest
// visual ancestor, else the window's message host; null without a window.
QQuickItem *popupAnchor(const QObject *context);

// Creates the popup of `url` in the window of `context`, parented to the
// window's content item, with `properties` set; null (and a warning) when
// there is no window to show it in or it cannot be created. The caller opens
// it and deletes it when done.
QPointer<QObject> openPopup(const QObject *context, const QString &url, const QVariantMap &properties);

} // namespace velmora
