#pragma once

// A hue and chroma from which any tone (0..100) can be taken.

#include "core/theme/color_math.h"

namespace velmora::color {

class TonalPalette {
public:
    TonalPalette(double hue, double chroma) : m_hue(hue), m_chroma(chroma) {}
    static TonalPalette fromArgb(Argb argb);

    [[nodiscard]] double hue() const { return m_hue; }
    [[nodiscard]] double chroma() const { return m_chroma; }
    [[nodiscard]] Argb tone(double tone) const;

private:
    double m_hue;
    double m_chroma;
};

} // namespace velmora::color
