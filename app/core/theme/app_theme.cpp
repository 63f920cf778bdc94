/*
 * Builds a palette's colour scheme from its first seed for the chosen brightness. For two-seed
 * palettes it overrides the accent roles from a second scheme. It also maps quality ratings to
 * colours.
 */
#include "core/theme/app_theme.h"

namespace velmora::AppTheme {

ColorScheme forBrightness(AppPalette palette, Brightness brightness)
{
    const AppPaletteInfo &p = palettes::info(palette);
    ColorScheme scheme = ColorScheme::fromSeed(p.firstColor, brightness);
    if (p.secondColor) {
        // The second colour becomes the accent: its primary roles replace both
        // the secondary and the tertiary roles.
        const ColorScheme accent = ColorScheme::fromSeed(*p.secondColor, brightness);
        // Only these eight roles change; the primary, surface and error roles stay those of the
        // first seed.
        scheme.secondary = scheme.tertiary = accent.primary;
        scheme.onSecondary = scheme.onTertiary = accent.onPrimary;
        scheme.secondaryContainer = scheme.tertiaryContainer = accent.primaryContainer;
        scheme.onSecondaryContainer = scheme.onTertiaryContainer = accent.onPrimaryContainer;
    }
    return scheme;
}

ColorScheme light(AppPalette palette)
{
    return forBrightness(palette, Brightness::Light);
}

ColorScheme dark(AppPalette palette)
{
    return forBrightness(palette, Brightness::Dark);
}

color::Argb good(const ColorScheme &scheme)
{
    // The variant is chosen by the scheme's darkness, not by the palette, so every palette shares
    // these rating colours.
    return scheme.isDark() ? 0xFF5CD98A : 0xFF1E9E5A;
}

color::Argb fair(const ColorScheme &scheme)
{
    return scheme.isDark() ? 0xFFFFD43B : 0xFFE8A33D;
}

// Exact, case-sensitive match: "Good" or an empty string falls through to onSurfaceVariant.
color::Argb forRating(const ColorScheme &scheme, const QString &rating)
{
    if (rating == QLatin1String("good"))
        return good(scheme);
    if (rating == QLatin1String("fair"))
        return fair(scheme);
    if (rating == QLatin1String("poor"))
        return scheme.error;
    return scheme.onSurfaceVariant;
}

} // namespace velmora::AppTheme
