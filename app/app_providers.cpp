#include "app_providers.h"

#include "data/platform/settings_preference_store.h"

namespace velmora {

const Provider<AppConfig> configProvider(QStringLiteral("configProvider"),
                                         [](Ref &) { return AppConfig::fromBuild(); });

const Provider<Logger> loggerProvider(QStringLiteral("loggerProvider"),
                                      [](Ref &) { return Logger(QStringLiteral("velmora")); });

const Provider<std::shared_ptr<PreferenceStore>> preferenceStoreProvider(
    QStringLiteral("preferenceStoreProvider"),
    [](Ref &) -> std::shared_ptr<PreferenceStore> { return std::make_shared<SettingsPreferenceStore>(); });

const Provider<std::shared_ptr<PaletteStore>> paletteStoreProvider(
    QStringLiteral("paletteStoreProvider"), [](Ref &ref) {
        return std::make_shared<PaletteStore>(ref.watch(preferenceStoreProvider), ref.watch(loggerProvider));
    });

const NotifierProvider<PaletteNotifier> paletteProvider(QStringLiteral("paletteProvider"), [](Ref &ref) {
    return std::make_unique<PaletteNotifier>(ref.watch(paletteStoreProvider));
});

const Provider<std::shared_ptr<SystemAppearance>> systemAppearanceProvider(
    QStringLiteral("systemAppearanceProvider"),
    [](Ref &) -> std::shared_ptr<SystemAppearance> { return SystemAppearance::create(); });

} // namespace velmora
