#pragma once

// Reading a Qt Quick scene as a test does: what a screen reader hears of an
// item, and items found through the visual tree (delegates and popups are not
// QObject children of what shows them).

#include <QAccessible>
#include <QQuickItem>
#include <QString>

namespace velmora::test {

inline QString accessibleName(QQuickItem *item)
{
    QAccessibleInterface *accessible = item ? QAccessible::queryAccessibleInterface(item) : nullptr;
    return accessible ? accessible->text(QAccessible::Name) : QString();
}

// The first item named `objectName` below `item` in the visual tree, or null.
inline QQuickItem *below(QQuickItem *item, const QString &objectName)
{
    if (!item)
        return nullptr;
    for (QQuickItem *child : item->childItems()) {
        if (child->objectName() == objectName)
            return child;
        if (QQuickItem *found = below(child, objectName))
            return found;
    }
    return nullptr;
}

} // namespace velmora::test
