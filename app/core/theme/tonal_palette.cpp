/*
 * Keeps a colour's hue and chroma and solves each requested tone back into an ARGB value.
 */
#include "core/theme/tonal_palette.h"

#include "core/theme/hct.h"

namespace velmora::color {

TonalPalette TonalPalette::fromArgb(Argb argb)
{
    const Hct hct = Hct::fromArgb(argb);
    return {hct.hue(), hct.chroma()};
}

Argb TonalPalette::tone(double tone) const
{
    return solveToArgb(m_hue, m_chroma, tone);
}

} // namespace velmora::color
