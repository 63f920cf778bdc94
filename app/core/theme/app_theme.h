#pragma once

// The light and dark colour schemes of a palette and the fixed quality colours.

#include "core/theme/app_palette.h"
#include "core/theme/color_scheme.h"

#include <QString>

namespace velmora::AppTheme {

ColorScheme light(AppPalette palette);
ColorScheme dark(AppPalette palette);
ColorScheme forBrightness(AppPalette palette, Brightness brightness);

// Positive signs and ratings: "good" and "fair" per brightness.
color::Argb good(const ColorScheme &scheme);
color::Argb fair(const ColorScheme &scheme);

// The colour of a quality rating ("good", "fair", "poor"); muted text for anything else.
color::Argb forRating(const ColorScheme &scheme, const QString &rating);

} // namespace velmora::AppTheme
