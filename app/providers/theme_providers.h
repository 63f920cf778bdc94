#pragma once

// The user's preferences on this computer and the look they choose.

#include "core/provider_container.h"
#include "data/platform/preference_store.h"
#include "data/platform/system_appearance.h"
#include "data/theme/palette_store.h"

#include <memory>

namespace velmora {

// The key-value preference store of this user (palette, unread counts, capture settings).
extern const Provider<std::shared_ptr<PreferenceStore>> preferenceStoreProvider;
extern const Provider<std::shared_ptr<PaletteStore>> paletteStoreProvider;
extern const NotifierProvider<PaletteNotifier> paletteProvider;
// The operating system's light/dark setting.
extern const Provider<std::shared_ptr<SystemAppearance>> systemAppearanceProvider;

} // namespace velmora
