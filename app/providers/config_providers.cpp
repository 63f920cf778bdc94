/*
 * The two root providers: the build's configuration and a logger named "velmora".
 */
#include "providers/config_providers.h"

namespace velmora {

using namespace Qt::StringLiterals;

const Provider<AppConfig> configProvider(u"configProvider"_s, [](Ref &) { return AppConfig::fromBuild(); });

const Provider<Logger> loggerProvider(u"loggerProvider"_s, [](Ref &) { return Logger(u"velmora"_s); });

} // namespace velmora
