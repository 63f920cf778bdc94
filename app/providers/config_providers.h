#pragma once

// The build's configuration and the application logger: what every service starts from.

#include "core/config.h"
#include "core/logging.h"
#include "core/provider_container.h"

namespace velmora {

extern const Provider<AppConfig> configProvider;
extern const Provider<Logger> loggerProvider;

} // namespace velmora
