#pragma once

// The light/dark setting of a Linux desktop, read from the XDG desktop portal
// (org.freedesktop.portal.Settings, "org.freedesktop.appearance" /
// "color-scheme": 1 means prefer dark) and followed through its
// SettingChanged signal. Any failure reads as light.

#include "data/platform/system_appearance.h"

#include <QDBusConnection>
#include <QDBusVariant>

namespace velmora {

class PortalAppearance : public SystemAppearance {
    Q_OBJECT
public:
    // Reads the setting now, waiting at most `firstReadTimeoutMs`; a slower
    // portal (one being started on demand) answers later through changed().
    explicit PortalAppearance(QDBusConnection bus = QDBusConnection::sessionBus(), int firstReadTimeoutMs = 300,
                              QObject *parent = nullptr);

    [[nodiscard]] bool prefersDark() const override { return m_dark; }

    // The meaning of a "color-scheme" value (possibly wrapped in variants).
    static bool isDarkValue(const QVariant &value);

private slots:
    void onSettingChanged(const QString &ns, const QString &key, const QDBusVariant &value);

private:
    void apply(bool dark);
    void readLater();

    QDBusConnection m_bus;
    bool m_dark = false;
};

} // namespace velmora
