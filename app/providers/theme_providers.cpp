#include "providers/theme_providers.h"

#include "data/platform/settings_preference_store.h"
#include "providers/config_providers.h"

namespace velmora {

using namespace Qt::StringLiterals;

const Provider<std::shared_ptr<PreferenceStore>> preferenceStoreProvider(
    u"preferenceStoreProvider"_s,
    [](Ref &) -> std::shared_ptr<PreferenceStore> { return std::make_shared<SettingsPreferenceStore>(); });

const Provider<std::shared_ptr<PaletteStore>> paletteStoreProvider(u"paletteStoreProvider"_s, [](Ref &ref) {
    return std::make_shared<PaletteStore>(ref.watch(preferenceStoreProvider), ref.watch(loggerProvider));
});

const NotifierProvider<PaletteNotifier> paletteProvider(u"paletteProvider"_s, [](Ref &ref) {
    return std::make_unique<PaletteNotifier>(ref.watch(paletteStoreProvider));
});

const Provider<std::shared_ptr<SystemAppearance>> systemAppearanceProvider(
    u"systemAppearanceProvider"_s,
    [](Ref &) -> std::shared_ptr<SystemAppearance> { return SystemAppearance::create(); });

} // namespace velmora
