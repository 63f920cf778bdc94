/*
 * Holds the colour roles of a scheme as plain ARGB fields. colorRoles names each role and points
 * to its field, so callers can loop over every colour through member pointers instead of naming
 * fields. fromSeed fills the fields. The defaulted equality compares every field, brightness
 * included.
 */
#pragma once

// The Material 3 colour roles of one brightness, derived from a seed colour
// with the tonal-spot method (the default scheme variant): a calm primary
// palette of the seed's hue, a low-chroma secondary, a tertiary rotated by 60
// degrees, near-grey neutrals and the fixed error palette.

#include "core/theme/color_math.h"

namespace velmora {

enum class Brightness { Light, Dark };

struct ColorScheme {
    // Records which tone set fromSeed used. It is not a colour, so colorRoles leaves it out.
    Brightness brightness = Brightness::Light;

    // Each role starts at 0, fully transparent black, until fromSeed fills it or a scheme is
    // copied over it.
    color::Argb primary = 0;
    color::Argb onPrimary = 0;
    color::Argb primaryContainer = 0;
    color::Argb onPrimaryContainer = 0;
    color::Argb secondary = 0;
    color::Argb onSecondary = 0;
    color::Argb secondaryContainer = 0;
    color::Argb onSecondaryContainer = 0;
    color::Argb tertiary = 0;
    color::Argb onTertiary = 0;
    color::Argb tertiaryContainer = 0;
    color::Argb onTertiaryContainer = 0;
    color::Argb error = 0;
    color::Argb onError = 0;
    color::Argb errorContainer = 0;
    color::Argb onErrorContainer = 0;
    color::Argb surface = 0;
    color::Argb onSurface = 0;
    color::Argb surfaceVariant = 0;
    color::Argb onSurfaceVariant = 0;
    color::Argb surfaceDim = 0;
    color::Argb surfaceBright = 0;
    color::Argb surfaceContainerLowest = 0;
    color::Argb surfaceContainerLow = 0;
    color::Argb surfaceContainer = 0;
    color::Argb surfaceContainerHigh = 0;
    color::Argb surfaceContainerHighest = 0;
    color::Argb outline = 0;
    color::Argb outlineVariant = 0;
    color::Argb inverseSurface = 0;
    color::Argb onInverseSurface = 0;
    color::Argb inversePrimary = 0;
    color::Argb shadow = 0;
    color::Argb scrim = 0;
    color::Argb surfaceTint = 0;

    [[nodiscard]] bool isDark() const { return brightness == Brightness::Dark; }

    static ColorScheme fromSeed(color::Argb seed, Brightness brightness);

    // Compares member by member, so two schemes that differ only in brightness are unequal.
    bool operator==(const ColorScheme &) const = default;
};

// Every role with its name, for code that treats them alike (blending, tables).
struct ColorRole {
    // The role's name exactly as its field is spelled, for example "onPrimary".
    const char *name;
    // Read or written as scheme.*member on any ColorScheme.
    color::Argb ColorScheme::*member;
};

// Lists each ARGB field of ColorScheme once, in declaration order. Any code that loops over this
// array, such as the blending in Theme::current, skips a role that is added to the struct but not
// here.
inline constexpr ColorRole colorRoles[] = {
    {"primary", &ColorScheme::primary},
    {"onPrimary", &ColorScheme::onPrimary},
    {"primaryContainer", &ColorScheme::primaryContainer},
    {"onPrimaryContainer", &ColorScheme::onPrimaryContainer},
    {"secondary", &ColorScheme::secondary},
    {"onSecondary", &ColorScheme::onSecondary},
    {"secondaryContainer", &ColorScheme::secondaryContainer},
    {"onSecondaryContainer", &ColorScheme::onSecondaryContainer},
    {"tertiary", &ColorScheme::tertiary},
    {"onTertiary", &ColorScheme::onTertiary},
    {"tertiaryContainer", &ColorScheme::tertiaryContainer},
    {"onTertiaryContainer", &ColorScheme::onTertiaryContainer},
    {"error", &ColorScheme::error},
    {"onError", &ColorScheme::onError},
    {"errorContainer", &ColorScheme::errorContainer},
    {"onErrorContainer", &ColorScheme::onErrorContainer},
    {"surface", &ColorScheme::surface},
    {"onSurface", &ColorScheme::onSurface},
    {"surfaceVariant", &ColorScheme::surfaceVariant},
    {"onSurfaceVariant", &ColorScheme::onSurfaceVariant},
    {"surfaceDim", &ColorScheme::surfaceDim},
    {"surfaceBright", &ColorScheme::surfaceBright},
    {"surfaceContainerLowest", &ColorScheme::surfaceContainerLowest},
    {"surfaceContainerLow", &ColorScheme::surfaceContainerLow},
    {"surfaceContainer", &ColorScheme::surfaceContainer},
    {"surfaceContainerHigh", &ColorScheme::surfaceContainerHigh},
    {"surfaceContainerHighest", &ColorScheme::surfaceContainerHighest},
    {"outline", &ColorScheme::outline},
    {"outlineVariant", &ColorScheme::outlineVariant},
    {"inverseSurface", &ColorScheme::inverseSurface},
    {"onInverseSurface", &ColorScheme::onInverseSurface},
    {"inversePrimary", &ColorScheme::inversePrimary},
    {"shadow", &ColorScheme::shadow},
    {"scrim", &ColorScheme::scrim},
    {"surfaceTint", &ColorScheme::surfaceTint},
};

} // namespace velmora
