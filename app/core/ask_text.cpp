/*
 * Implements a one-line text question. askText opens a QML dialog and passes it a TextRequest as
 * "request". As the user types, the dialog calls check, enabledFor and submit on the request, and
 * askText awaits the request's finished signal before returning its answer. A request finishes at
 * most once, through either submit or dismiss, and any later call changes nothing.
 */
#include "core/ask_text.h"

#include "core/popup_host.h"

#include <QCoro/QCoroSignal>
#include <QPointer>

namespace velmora {

QString TextRequest::check(const QString &text) const
{
    return m_question.validate ? m_question.validate(text) : QString();
}

bool TextRequest::enabledFor(const QString &text) const
{
    return !m_question.enabledWhen || m_question.enabledWhen(text);
}

bool TextRequest::submit(const QString &text)
{
    // Refuses input that is disabled or fails validation; if validate returns "Name taken", this
    // returns false and the dialog stays open.
    if (m_done || !enabledFor(text) || !check(text).isEmpty())
        return false;
    // Without a result function, the answer is the text as typed.
    m_answer = m_question.result ? m_question.result(text) : text;
    m_done = true;
    emit finished();
    return true;
}

void TextRequest::dismiss()
{
    // A finished request keeps its answer; dismissing an unanswered one leaves it empty, which
    // askText returns as nullopt.
    if (m_done)
        return;
    m_done = true;
    emit finished();
}

QCoro::Task<std::optional<QString>> askText(const QObject *context, TextQuestion question)
{
    // Copied before the question moves into the request, because the dialog properties below are
    // read from q.
    const TextQuestion q = question;
    TextRequest request(std::move(question));
    // The request lives on this coroutine's frame, and the dialog holds a pointer to it that is
    // valid until askText returns.
    QPointer<QObject> dialog = openPopup(context, QStringLiteral("qrc:/qt/qml/Velmora/Core/qml/TextInputDialog.qml"),
                                         {{QStringLiteral("request"), QVariant::fromValue(&request)},
                                          {QStringLiteral("title"), q.title},
                                          {QStringLiteral("message"), q.message},
                                          {QStringLiteral("label"), q.label},
                                          {QStringLiteral("helper"), q.helper},
                                          {QStringLiteral("prefix"), q.prefix},
                                          {QStringLiteral("initialText"), q.initialText},
                                          {QStringLiteral("maxLength"), q.maxLength},
                                          {QStringLiteral("confirmLabel"), q.confirmLabel},
                                          {QStringLiteral("cancelLabel"), q.cancelLabel},
                                          {QStringLiteral("destructive"), q.destructive},
                                          {QStringLiteral("outlined"), q.outlined}});
    if (!dialog)
        co_return std::nullopt;
    // A dialog destroyed without an answer dismisses the request, so the await below always ends.
    // Because the request is the connection's context, the connection goes away with the request.
    QObject::connect(dialog, &QObject::destroyed, &request, [&request] { request.dismiss(); });
    QMetaObject::invokeMethod(dialog, "open");
    // Skips the wait when opening the dialog already finished the request, since that signal would
    // never come again.
    if (!request.done())
        co_await qCoro(&request, &TextRequest::finished);
    // The QPointer is null if the dialog was already destroyed.
    if (dialog)
        dialog->deleteLater();
    co_return request.answer();
}

} // namespace velmora
