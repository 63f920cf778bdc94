/*
 * Turns a menu or chooser popup into a question the caller can await. showMenu() and choose()
 * convert their entries to QML-readable maps and pass them to ask(). ask() opens the popup with a
 * ChoiceRequest held in its own frame and suspends until that request emits finished. The index it
 * gets back is then checked against the entry count and the enabled flags, so callers receive
 * either a pickable index or none.
 */
#include "core/choose.h"

#include "core/logging.h"
#include "core/popup_host.h"

#include <QCoro/QCoroSignal>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>

namespace velmora {

namespace {

QVariantList toVariants(const QList<ChoiceEntry> &entries)
{
    QVariantList list;
    list.reserve(entries.size());
    for (const ChoiceEntry &e : entries)
        list.append(e.toVariant());
    return list;
}

// The request lives in this coroutine frame, so it exists for as long as the popup can answer. The
// connection to it ends when the frame does.
QCoro::Task<std::optional<int>> ask(const QObject *context, QString url, QVariantMap properties, int count,
                                    QList<bool> enabled)
{
    ChoiceRequest request;
    properties.insert(QStringLiteral("request"), QVariant::fromValue(&request));
    QPointer<QObject> popup = openPopup(context, url, properties);
    if (!popup)
        co_return std::nullopt;
    // A popup that goes away with its window leaves no answer.
    QObject::connect(popup, &QObject::destroyed, &request, [&request] { request.finish(-1); });
    QMetaObject::invokeMethod(popup, "open");
    // Suspends until the first finish() call. A pick, a dismissal (-1) or the popup's destruction
    // each end the wait.
    const int index = co_await qCoro(&request, &ChoiceRequest::finished);
    // The pointer is checked because the popup may already have been destroyed together with its
    // window.
    if (popup)
        popup->deleteLater();
    // Any index outside 0..count-1, or the index of a disabled entry, counts as no pick.
    // QList::value also yields false for an index past the end.
    if (index < 0 || index >= count || !enabled.value(index))
        co_return std::nullopt;
    co_return index;
}

QList<bool> enabledOf(const QList<ChoiceEntry> &entries)
{
    QList<bool> enabled;
    for (const ChoiceEntry &e : entries)
        enabled.append(e.enabled);
    return enabled;
}

} // namespace

QVariantMap ChoiceEntry::toVariant() const
{
    return {{QStringLiteral("title"), title},
            {QStringLiteral("subtitle"), subtitle},
            {QStringLiteral("enabled"), enabled},
            {QStringLiteral("destructive"), destructive},
            {QStringLiteral("icon"), icon},
            {QStringLiteral("header"), header},
            {QStringLiteral("dividerBefore"), dividerBefore}};
}

// First answer wins: the destroyed handler in ask() may call this after the popup has already
// answered, and that second call emits nothing.
void ChoiceRequest::finish(int index)
{
    if (m_answered)
        return;
    m_answered = true;
    emit finished(index);
}

QCoro::Task<std::optional<int>> showMenu(const QObject *context, QList<ChoiceEntry> entries,
                                         std::optional<QPointF> at)
{
    QVariantMap properties{{QStringLiteral("entries"), toVariants(entries)}};
    // Stays at (0, 0) when no point is given and the anchor is either missing or is the window's
    // content item.
    QPointF position;
    if (at) {
        position = *at;
    } else if (QQuickItem *item = popupAnchor(context); item && item != item->window()->contentItem()) {
        // Just below the anchor: its bottom-left corner mapped to scene coordinates.
        position = item->mapToScene(QPointF(0, item->height()));
    }
    properties.insert(QStringLiteral("position"), position);
    co_return co_await ask(context, QStringLiteral("qrc:/qt/qml/Velmora/Core/qml/ContextMenu.qml"),
                           std::move(properties), static_cast<int>(entries.size()), enabledOf(entries));
}

QCoro::Task<std::optional<int>> choose(const QObject *context, QString title, QString message,
                                       QList<ChoiceEntry> entries, QString cancelLabel)
{
    QVariantMap properties{{QStringLiteral("title"), title},
                           {QStringLiteral("message"), message},
                           {QStringLiteral("cancelLabel"), cancelLabel},
                           {QStringLiteral("entries"), toVariants(entries)}};
    co_return co_await ask(context, QStringLiteral("qrc:/qt/qml/Velmora/Core/qml/ChooserDialog.qml"),
                           std::move(properties), static_cast<int>(entries.size()), enabledOf(entries));
}

} // namespace velmora
