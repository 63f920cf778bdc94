#include "app_providers.h"

namespace velmora {

const Provider<AppConfig> configProvider(QStringLiteral("configProvider"),
                                         [](Ref &) { return AppConfig::fromBuild(); });

const Provider<Logger> loggerProvider(QStringLiteral("loggerProvider"),
                                      [](Ref &) { return Logger(QStringLiteral("velmora")); });

} // namespace velmora
