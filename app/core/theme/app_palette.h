#pragma once

// The colour palettes a user can pick. Each is built from one seed colour, or
// two when the second should carry the accent ("selection") roles.

#include "core/theme/color_math.h"

#include <QString>

#include <optional>
#include <span>

namespace velmora {

enum class AppPalette { green, orange, blue, orangeBlue, blueGreen, greenOrange };

struct AppPaletteInfo {
    AppPalette value;
    QString id;          // what the preference store holds
    QString label;
    QString description;
    color::Argb firstColor;
    std::optional<color::Argb> secondColor;
};

namespace palettes {

// Every palette, in the order the choice is offered.
std::span<const AppPaletteInfo> all();
const AppPaletteInfo &info(AppPalette palette);

inline QString id(AppPalette p) { return info(p).id; }
inline QString label(AppPalette p) { return info(p).label; }
inline QString description(AppPalette p) { return info(p).description; }

// The palette with this id; greenOrange for a missing or unknown one.
AppPalette fromId(const std::optional<QString> &id);

inline constexpr AppPalette defaultPalette = AppPalette::greenOrange;

} // namespace palettes
} // namespace velmora
