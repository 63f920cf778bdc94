/*
 * Reads the running executable's version text, build number and internal name. On Windows they
 * come from the executable's version resource, using the strings of the first listed translation.
 * Elsewhere the built-in values are returned unchanged.
 */
#include "data/platform/package_info.h"

#include <stdexcept>

#if defined(Q_OS_WIN)
#include <windows.h>

#include <vector>
#endif

namespace velmora {

#if defined(Q_OS_WIN)

namespace {

// Looks up one named string of the version resource under the first listed translation; an absent
// string gives empty text.
QString versionString(const std::vector<char> &block, const wchar_t *name)
{
    // The language and code page of the first translation the resource lists.
    struct Translation {
        WORD language;
        WORD codePage;
    };
    Translation *translations = nullptr;
    UINT size = 0;
    // Fewer bytes than one language/code-page pair means there is no usable translation to build a
    // path from.
    if (!VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void **>(&translations),
                        &size) ||
        size < sizeof(Translation))
        throw std::runtime_error("the version resource lists no translation");
    wchar_t path[128];
    // Language and code page go in as eight hex digits: 0x0409 and 0x04b0 give
    // "\StringFileInfo\040904b0\ProductVersion".
    swprintf(path, 128, L"\\StringFileInfo\\%04x%04x\\%ls", translations[0].language,
             translations[0].codePage, name);
    wchar_t *value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), path, reinterpret_cast<void **>(&value), &length) || !value)
        return {};
    return QString::fromWCharArray(value).trimmed();
}

} // namespace

PackageInfo readPackageInfo(const PackageInfo & /*builtIn*/)
{
    wchar_t module[MAX_PATH];
    const DWORD moduleLength = GetModuleFileNameW(nullptr, module, MAX_PATH);
    // A length of MAX_PATH means the path was cut short, so it is rejected like a failed call.
    if (moduleLength == 0 || moduleLength >= MAX_PATH)
        throw std::runtime_error("cannot locate the executable");
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(module, &ignored);
    if (size == 0)
        throw std::runtime_error("the executable has no version resource");
    std::vector<char> block(size);
    if (!GetFileVersionInfoW(module, 0, size, block.data()))
        throw std::runtime_error("cannot read the executable's version resource");
    const QString product = versionString(block, L"ProductVersion");
    // Splits at the first '+': "0.8.4+1376" gives version "0.8.4" and build "1376"; without a '+'
    // the whole text is the version and the build is empty.
    const qsizetype plus = product.indexOf(QLatin1Char('+'));
    PackageInfo info;
    info.version = plus < 0 ? product : product.left(plus);
    info.buildNumber = plus < 0 ? QString() : product.mid(plus + 1);
    info.packageName = versionString(block, L"InternalName");
    return info;
}

#else

PackageInfo readPackageInfo(const PackageInfo &builtIn)
{
    return builtIn;
}

#endif

} // namespace velmora
