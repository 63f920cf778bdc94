/*
 * Builds one ColorScheme from a seed and uses only the seed's CAM16 hue. Six tonal palettes are
 * made from fixed chroma values, and each role is read at a fixed tone chosen by the requested
 * brightness.
 */
#include "core/theme/color_scheme.h"

#include "core/theme/hct.h"
#include "core/theme/tonal_palette.h"

namespace velmora {

using color::TonalPalette;

ColorScheme ColorScheme::fromSeed(color::Argb seed, Brightness brightness)
{
    // The seed's own chroma and tone are dropped, so two seeds with the same hue give the same
    // scheme.
    const double hue = color::Hct::fromArgb(seed).hue();
    const TonalPalette primary(hue, 36.0);
    const TonalPalette secondary(hue, 16.0);
    // sanitizeDegrees wraps the rotation: a seed hue of 330 gives a tertiary hue of 30.
    const TonalPalette tertiary(color::sanitizeDegrees(hue + 60.0), 24.0);
    const TonalPalette neutral(hue, 6.0);
    const TonalPalette neutralVariant(hue, 8.0);
    // The hue and chroma are fixed, so the error roles never follow the seed.
    const TonalPalette error(25.0, 84.0);

    const bool dark = brightness == Brightness::Dark;
    // Tones of each role: light first, dark second.
    auto pick = [dark](const TonalPalette &palette, double lightTone, double darkTone) {
        return palette.tone(dark ? darkTone : lightTone);
    };

    ColorScheme s;
    s.brightness = brightness;
    s.primary = pick(primary, 40, 80);
    s.onPrimary = pick(primary, 100, 20);
    s.primaryContainer = pick(primary, 90, 30);
    s.onPrimaryContainer = pick(primary, 10, 90);
    s.secondary = pick(secondary, 40, 80);
    s.onSecondary = pick(secondary, 100, 20);
    s.secondaryContainer = pick(secondary, 90, 30);
    s.onSecondaryContainer = pick(secondary, 10, 90);
    s.tertiary = pick(tertiary, 40, 80);
    s.onTertiary = pick(tertiary, 100, 20);
    s.tertiaryContainer = pick(tertiary, 90, 30);
    s.onTertiaryContainer = pick(tertiary, 10, 90);
    s.error = pick(error, 40, 80);
    s.onError = pick(error, 100, 20);
    s.errorContainer = pick(error, 90, 30);
    s.onErrorContainer = pick(error, 10, 90);
    s.surface = pick(neutral, 98, 6);
    s.onSurface = pick(neutral, 10, 90);
    s.surfaceVariant = pick(neutralVariant, 90, 30);
    s.onSurfaceVariant = pick(neutralVariant, 30, 80);
    s.surfaceDim = pick(neutral, 87, 6);
    s.surfaceBright = pick(neutral, 98, 24);
    s.surfaceContainerLowest = pick(neutral, 100, 4);
    s.surfaceContainerLow = pick(neutral, 96, 10);
    s.surfaceContainer = pick(neutral, 94, 12);
    s.surfaceContainerHigh = pick(neutral, 92, 17);
    s.surfaceContainerHighest = pick(neutral, 90, 22);
    s.outline = pick(neutralVariant, 50, 60);
    s.outlineVariant = pick(neutralVariant, 80, 30);
    s.inverseSurface = pick(neutral, 20, 90);
    s.onInverseSurface = pick(neutral, 95, 20);
    s.inversePrimary = pick(primary, 80, 40);
    // Shadow and scrim both use tone 0 of the neutral palette in either brightness.
    s.shadow = neutral.tone(0);
    s.scrim = neutral.tone(0);
    // Copies the primary picked above, so surfaceTint and primary always match.
    s.surfaceTint = s.primary;
    return s;
}

} // namespace velmora
