#include "core/accessibility/text_field_accessible.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QQuickItem>
#include <QQuickWindow>

namespace velmora {

namespace {

class TextFieldAccessible : public QAccessibleObject,
                            public QAccessibleActionInterface,
                            public QAccessibleTextInterface {
public:
    explicit TextFieldAccessible(QQuickItem *item) : QAccessibleObject(item) {}

    [[nodiscard]] QQuickItem *item() const { return static_cast<QQuickItem *>(object()); }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ActionInterface)
            return static_cast<QAccessibleActionInterface *>(this);
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        return QAccessibleObject::interface_cast(type);
    }

    [[nodiscard]] QWindow *window() const override { return item()->window(); }

    // The nearest ancestor that is in the tree, else the window: where Qt
    // Quick's own interfaces place an item.
    [[nodiscard]] QAccessibleInterface *parent() const override
    {
        for (QQuickItem *p = item()->parentItem(); p; p = p->parentItem())
            if (QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(p))
                return iface;
        return item()->window() ? QAccessible::queryAccessibleInterface(item()->window()) : nullptr;
    }
    // What the field holds besides its text (a button to show the password,
    // its caption, its error), as Qt Quick lists an item's children.
    [[nodiscard]] QAccessibleInterface *child(int index) const override
    {
        const QList<QQuickItem *> items = children();
        return index >= 0 && index < items.size() ? QAccessible::queryAccessibleInterface(items.at(index))
                                                  : nullptr;
    }
    [[nodiscard]] int childCount() const override { return int(children().size()); }
    [[nodiscard]] int indexOfChild(const QAccessibleInterface *child) const override
    {
        return child ? int(children().indexOf(qobject_cast<QQuickItem *>(child->object()))) : -1;
    }
    [[nodiscard]] QAccessibleInterface *childAt(int x, int y) const override
    {
        for (QQuickItem *c : children())
            if (QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(c);
                iface && iface->rect().contains(x, y))
                return iface;
        return nullptr;
    }

    [[nodiscard]] QRect rect() const override
    {
        const QQuickItem *i = item();
        if (!i->window())
            return {};
        const QRectF scene = i->mapRectToScene(QRectF(0, 0, i->width(), i->height()));
        return {i->window()->mapToGlobal(scene.topLeft().toPoint()), scene.size().toSize()};
    }

    [[nodiscard]] QAccessible::Role role() const override { return QAccessible::EditableText; }

    [[nodiscard]] QAccessible::State state() const override
    {
        const QQuickItem *i = item();
        QAccessible::State s;
        s.invisible = !i->isVisible() || !i->window() || !i->window()->isVisible();
        s.disabled = !i->isEnabled();
        s.focusable = true;
        s.focused = i->hasActiveFocus();
        s.readOnly = i->property("readOnly").toBool();
        s.editable = !s.readOnly;
        s.selectableText = true;
        s.passwordEdit = hidden();
        return s;
    }

    [[nodiscard]] QString text(QAccessible::Text t) const override
    {
        switch (t) {
        case QAccessible::Name:
            return attached("name");
        case QAccessible::Description:
            return attached("description");
        case QAccessible::Value:
            return shown();
        default:
            return {};
        }
    }

    // Assistive technology (a password manager, say) may fill the field in.
    void setText(QAccessible::Text t, const QString &text) override
    {
        if (t == QAccessible::Value && !item()->property("readOnly").toBool())
            item()->setProperty("text", text);
    }

    // Actions: focusing the field, as pressing it does.
    [[nodiscard]] QStringList actionNames() const override { return {setFocusAction(), pressAction()}; }
    void doAction(const QString &actionName) override
    {
        if ((actionName == setFocusAction() || actionName == pressAction()) && item()->isEnabled())
            item()->forceActiveFocus(Qt::OtherFocusReason);
    }
    [[nodiscard]] QStringList keyBindingsForAction(const QString &) const override { return {}; }

    // Text, caret and selection, over what the field shows.
    void selection(int selectionIndex, int *startOffset, int *endOffset) const override
    {
        const int start = item()->property("selectionStart").toInt();
        const int end = item()->property("selectionEnd").toInt();
        if (selectionIndex != 0 || start == end) {
            *startOffset = *endOffset = 0;
            return;
        }
        *startOffset = start;
        *endOffset = end;
    }
    [[nodiscard]] int selectionCount() const override
    {
        return item()->property("selectionStart").toInt() != item()->property("selectionEnd").toInt() ? 1 : 0;
    }
    void addSelection(int startOffset, int endOffset) override { setSelection(0, startOffset, endOffset); }
    void removeSelection(int) override { QMetaObject::invokeMethod(item(), "deselect"); }
    void setSelection(int, int startOffset, int endOffset) override
    {
        QMetaObject::invokeMethod(item(), "select", Q_ARG(int, startOffset), Q_ARG(int, endOffset));
    }
    [[nodiscard]] int cursorPosition() const override { return item()->property("cursorPosition").toInt(); }
    void setCursorPosition(int position) override { item()->setProperty("cursorPosition", position); }
    [[nodiscard]] QString text(int startOffset, int endOffset) const override
    {
        return shown().mid(startOffset, endOffset - startOffset);
    }
    [[nodiscard]] int characterCount() const override { return int(shown().size()); }
    // Where a character is on the screen, for magnifiers that follow the caret.
    [[nodiscard]] QRect characterRect(int offset) const override
    {
        QRectF local;
        if (!item()->window()
            || !QMetaObject::invokeMethod(item(), "positionToRectangle", Q_RETURN_ARG(QRectF, local),
                                          Q_ARG(int, offset)))
            return {};
        const QRectF scene = item()->mapRectToScene(local);
        return {item()->window()->mapToGlobal(scene.topLeft().toPoint()), scene.size().toSize()};
    }
    [[nodiscard]] int offsetAtPoint(const QPoint &) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    [[nodiscard]] QString attributes(int offset, int *startOffset, int *endOffset) const override
    {
        *startOffset = *endOffset = offset;
        return {};
    }

private:
    [[nodiscard]] QList<QQuickItem *> children() const
    {
        QList<QQuickItem *> out;
        collect(item(), out);
        return out;
    }
    static void collect(QQuickItem *parent, QList<QQuickItem *> &out)
    {
        for (QQuickItem *c : parent->childItems()) {
            const QObject *a = attachedOf(c);
            if (a && !a->property("ignored").toBool() && QAccessible::queryAccessibleInterface(c))
                out.append(c);
            else
                collect(c, out);
        }
    }
    static const QObject *attachedOf(const QQuickItem *item)
    {
        for (const QObject *child : item->children())
            if (child->inherits("QQuickAccessibleAttached"))
                return child;
        return nullptr;
    }

    [[nodiscard]] bool hidden() const { return item()->property("echoMode").toInt() != 0; }

    // The field as drawn (Qt Quick's displayText): its text while shown, the
    // mask while hidden.
    [[nodiscard]] QString shown() const { return item()->property("displayText").toString(); }

    // Accessible.name and .description live on the item's attached object.
    [[nodiscard]] QString attached(const char *property) const
    {
        const QObject *a = attachedOf(item());
        return a ? a->property(property).toString() : QString();
    }
};

// Qt Quick's own factory answers for the class name "QQuickItem", the last
// one asked; this one answers for the field's own class, which comes first.
// Every field gets it, decided by class alone: the interface is made once and
// kept, often before the field's echo mode or hints are set.
QAccessibleInterface *textFieldFactory(const QString &, QObject *object)
{
    if (!object || !object->inherits("QQuickTextInput"))
        return nullptr;
    auto *item = qobject_cast<QQuickItem *>(object);
    return item ? new TextFieldAccessible(item) : nullptr;
}

} // namespace

void installTextFieldAccessibility()
{
    static const bool installed = [] {
        QAccessible::installFactory(textFieldFactory);
        return true;
    }();
    (void)installed;
}

} // namespace velmora
