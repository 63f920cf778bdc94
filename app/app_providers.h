#pragma once

// The providers of the application state, declared in one place. Every screen
// and service reaches shared state through these names.

#include "core/config.h"
#include "core/logging.h"
#include "core/provider_container.h"
#include "core/theme/palette_store.h"
#include "data/platform/preference_store.h"
#include "data/platform/system_appearance.h"

#include <memory>

namespace velmora {

extern const Provider<AppConfig> configProvider;
extern const Provider<Logger> loggerProvider;

// The key-value preference store of this user (palette, unread counts, capture settings).
extern const Provider<std::shared_ptr<PreferenceStore>> preferenceStoreProvider;
extern const Provider<std::shared_ptr<PaletteStore>> paletteStoreProvider;
extern const NotifierProvider<PaletteNotifier> paletteProvider;
// The operating system's light/dark setting.
extern const Provider<std::shared_ptr<SystemAppearance>> systemAppearanceProvider;

} // namespace velmora
