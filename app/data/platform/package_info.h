#pragma once

// Who the running executable says it is: its version text, its build number
// and its internal name. The update check compares them with what is published.

#include <QString>

namespace velmora {

struct PackageInfo {
    QString version;     // "0.8.4"
    QString buildNumber; // "1376", as written; the caller decides whether it is a number
    QString packageName; // the executable's internal name, "velmora"

    bool operator==(const PackageInfo &) const = default;
};

// On Windows the product version ("{version}+{build}") and the internal name
// of the executable's version resource; elsewhere, where executables carry no
// such resource, `builtIn` (the constants the program was built with).
// Throws std::runtime_error when the resource cannot be read.
PackageInfo readPackageInfo(const PackageInfo &builtIn);

} // namespace velmora
