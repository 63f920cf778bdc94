/*
 * Shows a confirmation dialog and suspends the caller until it answers. The dialog is given a
 * pointer to a ConfirmRequest held in the coroutine frame. Either the dialog's finish() or its
 * destruction emits finished once, and the integer answer is mapped to true, false or none.
 */
#include "core/confirm.h"

#include "core/logging.h"
#include "core/popup_host.h"

#include <QCoro/QCoroSignal>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

namespace velmora {

QCoro::Task<std::optional<bool>> confirm(const QObject *context, QString title, QString message,
                                         QString confirmLabel, ConfirmOptions options)
{
    ConfirmRequest request;
    QPointer<QObject> dialog = openPopup(context, QStringLiteral("qrc:/qt/qml/Velmora/Core/qml/ConfirmDialog.qml"),
                                         {{QStringLiteral("request"), QVariant::fromValue(&request)},
                                          {QStringLiteral("title"), title},
                                          {QStringLiteral("message"), message},
                                          {QStringLiteral("confirmLabel"), confirmLabel},
                                          {QStringLiteral("cancelLabel"), options.cancelLabel},
                                          {QStringLiteral("destructive"), options.destructive},
                                          {QStringLiteral("iconName"), options.icon}});
    if (!dialog)
        co_return std::nullopt;
    // A dialog that goes away with its window leaves no decision.
    QObject::connect(dialog, &QObject::destroyed, &request, [&request] { request.finish(ConfirmRequest::Dismissed); });

    QMetaObject::invokeMethod(dialog, "open");
    // Resumes on the first finish(). Later calls, including the destroyed handler firing after
    // deleteLater, emit nothing.
    const int answer = co_await qCoro(&request, &ConfirmRequest::finished);
    // The pointer is checked because the dialog may already have been destroyed along with its
    // window.
    if (dialog)
        dialog->deleteLater();
    switch (answer) {
    case ConfirmRequest::Confirmed:
        co_return true;
    case ConfirmRequest::Cancelled:
        co_return false;
    // Dismissed, and any other number the dialog might pass, both end as no decision.
    default:
        co_return std::nullopt;
    }
}

void ConfirmRequest::finish(int answer)
{
    if (m_answered)
        return;
    m_answered = true;
    emit finished(answer);
}

} // namespace velmora
