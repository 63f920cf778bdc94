#pragma once

// HCT: hue and chroma of CAM16 with the tone (L*) of CIE L*a*b*. Tones are
// perceptually even, so a palette can be built by fixing hue and chroma and
// stepping the tone; when the requested chroma is out of the sRGB gamut the
// solver returns the most chromatic colour with that hue and tone.

#include "core/theme/color_math.h"

namespace velmora::color {

class Hct {
public:
    static Hct fromArgb(Argb argb);
    static Hct from(double hue, double chroma, double tone);

    [[nodiscard]] double hue() const { return m_hue; }
    [[nodiscard]] double chroma() const { return m_chroma; }
    [[nodiscard]] double tone() const { return m_tone; }
    [[nodiscard]] Argb toArgb() const { return m_argb; }

private:
    explicit Hct(Argb argb);

    double m_hue = 0;
    double m_chroma = 0;
    double m_tone = 0;
    Argb m_argb = 0;
};

// The sRGB colour with the given hue (degrees), chroma and L*, or the closest
// in chroma that exists.
Argb solveToArgb(double hueDegrees, double chroma, double lstar);

} // namespace velmora::color
