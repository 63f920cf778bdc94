#include "data/update/package_identity.h"

#include "core/build_info.h"

namespace velmora {

PackageInfo builtInPackageInfo()
{
    return {QString::fromLatin1(build::version), QString::fromLatin1(build::buildNumber),
            QStringLiteral("velmora")};
}

PackageInfo runningPackageInfo()
{
    return readPackageInfo(builtInPackageInfo());
}

std::optional<qint64> buildNumberOf(const PackageInfo &info)
{
    const QString text = info.buildNumber.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

std::optional<qint64> runningBuildNumber()
{
    try {
        return buildNumberOf(runningPackageInfo());
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace velmora
