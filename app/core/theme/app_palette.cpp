/*
 * Describes every selectable palette in one static table whose row order follows the enum. all()
 * exposes that table in the order the choice is offered, info() indexes it by the enum value, and
 * fromId() searches it by the stored id.
 */
#include "core/theme/app_palette.h"

#include <array>

namespace velmora::palettes {

namespace {

constexpr color::Argb sage = 0xFF7FA88B;
constexpr color::Argb apricot = 0xFFD2A077;
constexpr color::Argb slate = 0xFF7386A8;

// Rows must stay in enum order. info() indexes by the enum's integer value, so swapping two rows
// would return the wrong palette.
const std::array<AppPaletteInfo, 6> &table()
{
    static const std::array<AppPaletteInfo, 6> t{{
        {AppPalette::green, QStringLiteral("green"), QStringLiteral("Sage"), QStringLiteral("Muted green"), sage,
         std::nullopt},
        {AppPalette::orange, QStringLiteral("orange"), QStringLiteral("Apricot"), QStringLiteral("Muted orange"),
         apricot, std::nullopt},
        {AppPalette::blue, QStringLiteral("blue"), QStringLiteral("Slate"), QStringLiteral("Muted dark blue"),
         slate, std::nullopt},
        {AppPalette::orangeBlue, QStringLiteral("orange_blue"), QStringLiteral("Apricot & slate"),
         QStringLiteral("Orange, with blue selection"), apricot, slate},
        {AppPalette::blueGreen, QStringLiteral("blue_green"), QStringLiteral("Slate & sage"),
         QStringLiteral("Blue, with green selection"), slate, sage},
        {AppPalette::greenOrange, QStringLiteral("green_orange"), QStringLiteral("Sage & apricot"),
         QStringLiteral("Green, with orange selection"), sage, apricot},
    }};
    return t;
}

} // namespace

std::span<const AppPaletteInfo> all()
{
    return table();
}

const AppPaletteInfo &info(AppPalette palette)
{
    return table()[static_cast<std::size_t>(palette)];
}

AppPalette fromId(const std::optional<QString> &id)
{
    if (id) {
        // Linear search over the six rows. An absent id, or one matching no row such as "purple",
        // falls through to defaultPalette.
        for (const auto &p : table()) {
            if (p.id == *id)
                return p.value;
        }
    }
    return defaultPalette;
}

} // namespace velmora::palettes
