/*
 * Talks to the notification daemon on the session bus through a State shared by the notifier and
 * its running calls. initialise stores the identity and asks GetCapabilities under the initialise
 * timeout, recording whether the daemon reads markup in bodies. show then sends Notify with that
 * identity, escaping the body when needed. A failed reply becomes a DesktopNotificationError.
 */
#include "data/platform/freedesktop_notifier.h"

#include "data/platform/markup_text.h"

#include <QCoro/QCoroSignal>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QVariantMap>
#include <memory>

namespace velmora {

using namespace Qt::StringLiterals;

namespace {

const QString path = u"/org/freedesktop/Notifications"_s;
const QString interface = u"org.freedesktop.Notifications"_s;

// The reply of an asynchronous call. The watcher is not owned by the notifier,
// so a notifier dropped meanwhile leaves nothing dangling here.
QCoro::Task<QDBusMessage> callAsync(QDBusConnection bus, QDBusMessage message, int timeoutMs)
{
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(message, timeoutMs));
    // deleteLater runs on every exit, including an exception or the coroutine being destroyed.
    const std::unique_ptr<QDBusPendingCallWatcher, void (*)(QDBusPendingCallWatcher *)> guard(
        watcher, [](QDBusPendingCallWatcher *w) { w->deleteLater(); });
    // Skips the wait when the reply is already in.
    if (!watcher->isFinished())
        co_await qCoro(watcher, &QDBusPendingCallWatcher::finished);
    co_return watcher->reply();
}

// Prefers the daemon's human-readable message and falls back to the error name when that message
// is empty.
[[noreturn]] void fail(const QString &what, const QDBusMessage &reply)
{
    throw DesktopNotificationError(
        u"%1: %2"_s.arg(what, reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage())
            .toStdString());
}

} // namespace

FreedesktopNotifier::FreedesktopNotifier(QDBusConnection bus, QString service, int initialiseTimeoutMs)
    : m_state(
          std::make_shared<State>(State{std::move(bus), std::move(service), initialiseTimeoutMs, {}, false}))
{}

QCoro::Task<> FreedesktopNotifier::initialise(NotificationIdentity identity)
{
    m_state->identity = std::move(identity);
    // Runs on the shared State, so the call can finish after this notifier is destroyed.
    return initialiseOn(m_state);
}

QCoro::Task<> FreedesktopNotifier::initialiseOn(std::shared_ptr<State> state)
{
    if (!state->bus.isConnected())
        throw DesktopNotificationError("no session bus");
    const QDBusMessage reply = co_await callAsync(
        state->bus, QDBusMessage::createMethodCall(state->service, path, interface, u"GetCapabilities"_s),
        state->initialiseTimeoutMs);
    // An error or timeout reply, or a reply without the capability list, fails initialisation.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        fail(u"the notification daemon did not answer"_s, reply);
    // The first argument is the capability list; only "body-markup" matters here.
    state->bodyMarkup = reply.arguments().constFirst().toStringList().contains(u"body-markup"_s);
}

QCoro::Task<> FreedesktopNotifier::show(quint32 id, QString title, QString body)
{
    Q_UNUSED(id);
    return showOn(m_state, std::move(title), std::move(body));
}

QCoro::Task<> FreedesktopNotifier::showOn(std::shared_ptr<State> state, QString title, QString body)
{
    QDBusMessage message = QDBusMessage::createMethodCall(state->service, path, interface, u"Notify"_s);
    const QVariantMap hints{{u"desktop-entry"_s, state->identity.appId}};
    // Notify's arguments go in the specification's order: app name, replaces id 0, icon, summary,
    // body, no actions, hints naming the desktop entry, and expire timeout -1 for the daemon's
    // default.
    message << state->identity.displayName << quint32(0) << state->identity.iconName << title
            << bodyFor(body, state->bodyMarkup) << QStringList() << hints << qint32(-1);
    // A timeout of -1 uses the bus's default call timeout.
    const QDBusMessage reply = co_await callAsync(state->bus, message, -1);
    if (reply.type() != QDBusMessage::ReplyMessage)
        fail(u"the notification daemon refused"_s, reply);
}

QString FreedesktopNotifier::bodyFor(const QString &body, bool markup)
{
    return markup ? markupText(body) : body;
}

} // namespace velmora
