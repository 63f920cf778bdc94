#include "core/confirm.h"

#include "core/logging.h"
#include "core/messages.h"

#include <QCoro/QCoroSignal>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

namespace velmora {

namespace {

// The item whose window the dialog covers: the context itself or its nearest
// visual ancestor, else the window's message host.
QQuickItem *anchorItem(const QObject *context)
{
    for (const QObject *o = context; o; o = o->parent()) {
        if (auto *item = qobject_cast<QQuickItem *>(const_cast<QObject *>(o)); item && item->window())
            return item;
    }
    if (Messenger *messenger = Messenger::of(context))
        return messenger->host();
    return nullptr;
}

} // namespace

QCoro::Task<std::optional<bool>> confirm(const QObject *context, QString title, QString message,
                                         QString confirmLabel, ConfirmOptions options)
{
    QQuickItem *anchor = anchorItem(context);
    QQmlEngine *engine = anchor ? qmlEngine(anchor) : nullptr;
    if (!anchor || !engine || !anchor->window()) {
        Logger().warning(QStringLiteral("confirm: no window to ask in"));
        co_return std::nullopt;
    }

    ConfirmRequest request;
    QQmlComponent component(engine, QUrl(QStringLiteral("qrc:/qt/qml/Velmora/Core/qml/ConfirmDialog.qml")));
    QPointer<QObject> dialog = component.createWithInitialProperties(
        {{QStringLiteral("parent"), QVariant::fromValue(anchor->window()->contentItem())},
         {QStringLiteral("request"), QVariant::fromValue(&request)},
         {QStringLiteral("title"), title},
         {QStringLiteral("message"), message},
         {QStringLiteral("confirmLabel"), confirmLabel},
         {QStringLiteral("cancelLabel"), options.cancelLabel},
         {QStringLiteral("destructive"), options.destructive},
         {QStringLiteral("iconName"), options.icon}});
    if (!dialog) {
        Logger().warning(QStringLiteral("confirm: could not create the dialog: ") + component.errorString());
        co_return std::nullopt;
    }
    QQmlEngine::setObjectOwnership(dialog, QQmlEngine::CppOwnership);
    // A dialog that goes away with its window leaves no decision.
    QObject::connect(dialog, &QObject::destroyed, &request, [&request] { request.finish(ConfirmRequest::Dismissed); });

    QMetaObject::invokeMethod(dialog, "open");
    const int answer = co_await qCoro(&request, &ConfirmRequest::finished);
    if (dialog)
        dialog->deleteLater();
    switch (answer) {
    case ConfirmRequest::Confirmed:
        co_return true;
    case ConfirmRequest::Cancelled:
        co_return false;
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
