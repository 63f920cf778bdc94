#pragma once

// A question answered with a line of text ("New community", "Rename
// channel", the typed confirmation of a deletion). The screen decides what is
// acceptable; the dialog asks it as the person types and submits.

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace velmora {

struct TextQuestion {
    QString title;
    // Paragraphs above the field (plain text).
    QString message;
    QString label;
    QString helper;
    // Shown in front of the text ("#" for a text channel's name).
    QString prefix;
    QString initialText;
    // Characters that can be typed at most; 0 for no limit.
    int maxLength = 0;
    QString confirmLabel;
    QString cancelLabel = QStringLiteral("Cancel");
    bool destructive = false;
    bool outlined = false;
    // The error to show for a submitted text, or empty when it is acceptable.
    std::function<QString(const QString &)> validate;
    // While false the confirming button is disabled (checked on every change).
    std::function<bool(const QString &)> enabledWhen;
    // What the question answers with for an accepted text (trimmed, lower-cased...).
    std::function<QString(const QString &)> result;
};

// The channel between one text dialog and the code awaiting it.
class TextRequest : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by askText()")

public:
    explicit TextRequest(TextQuestion question, QObject *parent = nullptr)
        : QObject(parent), m_question(std::move(question))
    {
    }
    // The error for `text` when submitted; empty when acceptable.
    Q_INVOKABLE QString check(const QString &text) const;
    Q_INVOKABLE bool enabledFor(const QString &text) const;
    // Submits: true when accepted (the dialog then closes).
    Q_INVOKABLE bool submit(const QString &text);
    Q_INVOKABLE void dismiss();

signals:
    void finished();

public:
    [[nodiscard]] const std::optional<QString> &answer() const { return m_answer; }
    [[nodiscard]] bool done() const { return m_done; }

private:
    TextQuestion m_question;
    std::optional<QString> m_answer;
    bool m_done = false;
};

// Asks over the window of `context`; completes with the answer, or none when
// cancelled or dismissed.
QCoro::Task<std::optional<QString>> askText(const QObject *context, TextQuestion question);

} // namespace velmora
