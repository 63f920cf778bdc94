/*
 * Follows the desktop's light/dark preference through the XDG Settings portal over D-Bus. The
 * constructor subscribes to SettingChanged, then reads the setting once with a short blocking
 * call. If that call times out, it repeats the read asynchronously. Every later value, from the
 * signal or the delayed read, goes through isDarkValue() and apply(). apply() stores the value and
 * emits changed() only when it differs.
 */
#include "data/platform/portal_appearance.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace velmora {

namespace {

const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
const QString path = QStringLiteral("/org/freedesktop/portal/desktop");
const QString interface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceNamespace = QStringLiteral("org.freedesktop.appearance");
const QString colorSchemeKey = QStringLiteral("color-scheme");

QDBusMessage readMessage()
{
    // Read takes the namespace and the key as its two arguments.
    QDBusMessage m = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Read"));
    m << appearanceNamespace << colorSchemeKey;
    return m;
}

} // namespace

PortalAppearance::PortalAppearance(QDBusConnection bus, int firstReadTimeoutMs, QObject *parent)
    : SystemAppearance(parent), m_bus(std::move(bus))
{
    // Without a bus the object stays light and never reports a change.
    if (!m_bus.isConnected())
        return;
    // The slot's variant type must be known to the meta-type system before the
    // first D-Bus message of the process, or the connection is refused.
    qRegisterMetaType<QDBusVariant>();
    // The subscription is made before the first read, so a change sent while the read is pending
    // is still delivered.
    m_bus.connect(service, path, interface, QStringLiteral("SettingChanged"), this,
                  SLOT(onSettingChanged(QString,QString,QDBusVariant)));
    // Blocks the calling thread for at most firstReadTimeoutMs (300 ms by default).
    const QDBusMessage reply = m_bus.call(readMessage(), QDBus::Block, firstReadTimeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
        m_dark = isDarkValue(reply.arguments().constFirst());
    } else if (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NoReply")) {
        readLater();
    }
}

void PortalAppearance::readLater()
{
    // The watcher is a child of this object, and the lambda deletes it once the reply is handled.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(readMessage()), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusMessage reply = w->reply();
        // The delayed answer goes through apply(), so it emits changed() only if it turns out
        // dark.
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            apply(isDarkValue(reply.arguments().constFirst()));
    });
}

bool PortalAppearance::isDarkValue(const QVariant &value)
{
    // Read answers with the value wrapped in one variant more than the signal does.
    QVariant v = value;
    // Unwraps as many QDBusVariant layers as there are: Read gives two, SettingChanged gives one
    // once value.variant() is taken.
    while (v.typeId() == qMetaTypeId<QDBusVariant>())
        v = v.value<QDBusVariant>().variant();
    bool ok = false;
    // A value that is not a number fails the conversion and reads as light, as does any number
    // other than 1.
    const uint scheme = v.toUInt(&ok);
    return ok && scheme == 1;
}

void PortalAppearance::onSettingChanged(const QString &ns, const QString &key, const QDBusVariant &value)
{
    if (ns == appearanceNamespace && key == colorSchemeKey)
        apply(isDarkValue(value.variant()));
}

void PortalAppearance::apply(bool dark)
{
    // A repeated value, such as a signal after the delayed read already applied it, emits nothing.
    if (dark == m_dark)
        return;
    m_dark = dark;
    emit changed(dark);
}

} // namespace velmora
