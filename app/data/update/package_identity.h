#pragma once

// The running program's identity as the update check uses it.

#include "data/platform/package_info.h"

#include <optional>

namespace velmora {

// The identity this program was built with (version, build number, "velmora").
PackageInfo builtInPackageInfo();

// The identity the platform reports for the running executable.
PackageInfo runningPackageInfo();

// The build number when it is a whole number written in decimal digits; none otherwise.
std::optional<qint64> buildNumberOf(const PackageInfo &info);

// The running program's build number; none when it cannot be read or is not a whole number.
std::optional<qint64> runningBuildNumber();

} // namespace velmora
