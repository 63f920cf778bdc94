/*
 * Picks the appearance source when the program is built: on Windows a registry value read once in
 * the constructor, elsewhere the desktop portal source. The registry source never emits changed,
 * so its answer stays as it was at start.
 */
#include "data/platform/system_appearance.h"

#ifdef Q_OS_WIN
#include <QSettings>
#else
#include "data/platform/portal_appearance.h"
#endif

namespace velmora {

#ifdef Q_OS_WIN
namespace {
// The user's "app mode" in the registry, read once at start.
class RegistryAppearance : public SystemAppearance {
public:
    RegistryAppearance()
    {
        const QSettings personalize(
            QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize"),
            QSettings::NativeFormat);
        // A missing value reads as 1, which means light; only 0 means dark.
        m_dark = personalize.value(QStringLiteral("AppsUseLightTheme"), 1).toInt() == 0;
    }
    [[nodiscard]] bool prefersDark() const override { return m_dark; }

private:
    bool m_dark = false;
};
} // namespace
#endif

std::unique_ptr<SystemAppearance> SystemAppearance::create()
{
#ifdef Q_OS_WIN
    return std::make_unique<RegistryAppearance>();
#else
    return std::make_unique<PortalAppearance>();
#endif
}

} // namespace velmora
