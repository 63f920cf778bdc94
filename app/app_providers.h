#pragma once

// The providers of the application state, declared in one place. Every screen
// and service reaches shared state through these names.

#include "core/config.h"
#include "core/logging.h"
#include "core/provider_container.h"

namespace velmora {

extern const Provider<AppConfig> configProvider;
extern const Provider<Logger> loggerProvider;

} // namespace velmora
