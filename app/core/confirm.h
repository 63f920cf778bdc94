#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace velmora {

// The answer channel between one confirmation dialog and the code awaiting it.
class ConfirmRequest : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by confirm()")

public:
    enum Answer { Dismissed = -1, Cancelled = 0, Confirmed = 1 };
    Q_ENUM(Answer)

    using QObject::QObject;
    // The first answer counts; later ones are ignored.
    Q_INVOKABLE void finish(int answer);
    [[nodiscard]] bool answered() const { return m_answered; }

signals:
    void finished(int answer);

private:
    bool m_answered = false;
};

struct ConfirmOptions {
    QString cancelLabel = QStringLiteral("Cancel");
    bool destructive = false;
    // A Material Icons ligature name ("delete", "logout"); empty for none.
    QString icon;
};

// Asks a yes/no question in a modal dialog over the window of `context`.
// Completes with true (confirmed), false (cancelled) or none (dismissed by a
// click outside or Escape, or no window to ask in): callers treat none as no
// decision. Parameters by value: the question outlives the caller's frame.
QCoro::Task<std::optional<bool>> confirm(const QObject *context, QString title, QString message,
                                         QString confirmLabel, ConfirmOptions options = {});

} // namespace velmora
