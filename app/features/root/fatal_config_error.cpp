#include "features/root/fatal_config_error.h"

#include "core/config.h"
#include "core/screen/pages.h"
#include "providers/config_providers.h"

VELMORA_PAGE(fatalConfigError, "qrc:/qt/qml/Velmora/Root/FatalConfigError.qml")

namespace velmora {

namespace {

// The build command a publisher runs; the no-address screen shows the release form.
const QString releaseBuildCommand = QStringLiteral(
    "cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_DEV=OFF "
    "-DVELMORA_SERVER_URL=https://chat.example.com && cmake --build build");
const QString buildCommand = QStringLiteral(
    "cmake -S . -B build -G Ninja -DVELMORA_SERVER_URL=https://chat.example.com && cmake --build build");

} // namespace

std::optional<ConfigRefusal> refusalFor(const AppConfig &config)
{
    // A development build talks to the dev server on this machine on purpose.
    if (config.isUnconfiguredRelease() && !config.dev()) {
        return ConfigRefusal{
            QStringLiteral("This build has no server address"),
            QStringLiteral("It was packaged without a server address, so it is trying to reach %1 "
                           "\u2014 this computer \u2014 rather than the Velmora server.")
                    .arg(config.server())
                + QStringLiteral("\n\nThis is a mistake in how the application was built, not something "
                                 "you can fix here. Whoever published it needs to rebuild with:\n\n")
                + releaseBuildCommand};
    }
    if (config.isInsecureRemote()) {
        return ConfigRefusal{
            QStringLiteral("Insecure server address"),
            QStringLiteral("This build is configured to reach %1 over an unencrypted connection. "
                           "Passwords and session tokens would be sent in clear text.")
                    .arg(config.server())
                + QStringLiteral("\n\nRebuild with an https:// address:\n\n") + buildCommand};
    }
    return std::nullopt;
}

void FatalConfigErrorState::onAttached()
{
    // The configuration is fixed for the life of the process.
    m_refusal = refusalFor(read(configProvider)).value_or(ConfigRefusal{});
    emit changed();
}

} // namespace velmora
