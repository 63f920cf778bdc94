#pragma once

// Menus and choosers as questions: a screen awaits the entry the user picked,
// the way it awaits confirm(). The shell's menus, the member list, the
// channel menus and the voice panel all ask this way.

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace velmora {

// One entry of a menu or a chooser.
struct ChoiceEntry {
    QString title;
    QString subtitle;
    bool enabled = true;
    // Drawn in the error colour ("Delete community").
    bool destructive = false;
    // A Material Icons ligature name; empty for none.
    QString icon;
    // A heading that cannot be picked (the user menu's name and username).
    bool header = false;
    // A thin line above the entry, separating groups.
    bool dividerBefore = false;

    [[nodiscard]] QVariantMap toVariant() const;
};

// The answer channel between one menu or chooser and the code awaiting it.
class ChoiceRequest : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by showMenu() and choose()")

public:
    using QObject::QObject;
    // The index picked, or -1 for none. The first answer counts.
    Q_INVOKABLE void finish(int index);
    [[nodiscard]] bool answered() const { return m_answered; }

signals:
    void finished(int index);

private:
    bool m_answered = false;
};

// A context menu at `at` (window coordinates; the pointer's position) or,
// without a position, under the item of `context`. Completes with the index
// of the entry picked, or none (Escape, a click outside, no window). Disabled
// entries cannot be picked.
QCoro::Task<std::optional<int>> showMenu(const QObject *context, QList<ChoiceEntry> entries,
                                         std::optional<QPointF> at = std::nullopt);

// A modal list to pick one entry from, with a title, an optional message and
// a cancel button. Completes with the index picked or none.
QCoro::Task<std::optional<int>> choose(const QObject *context, QString title, QString message,
                                       QList<ChoiceEntry> entries, QString cancelLabel = QStringLiteral("Cancel"));


} // namespace velmora
