#pragma once

// Colour-space helpers shared by the HCT code: sRGB transfer functions,
// CIE XYZ and L*a*b*, and the small bits of arithmetic the solver needs.
// ARGB values are 32-bit 0xAARRGGBB; linear RGB components are on 0..100.

#include <array>
#include <cstdint>

namespace velmora::color {

using Argb = std::uint32_t;
using Vec3 = std::array<double, 3>;
using Mat3 = std::array<Vec3, 3>;

constexpr int alphaOf(Argb argb) { return static_cast<int>((argb >> 24) & 0xFF); }
constexpr int redOf(Argb argb) { return static_cast<int>((argb >> 16) & 0xFF); }
constexpr int greenOf(Argb argb) { return static_cast<int>((argb >> 8) & 0xFF); }
constexpr int blueOf(Argb argb) { return static_cast<int>(argb & 0xFF); }
constexpr Argb argbFromRgb(int r, int g, int b)
{
    return 0xFF000000u | (static_cast<Argb>(r & 0xFF) << 16) | (static_cast<Argb>(g & 0xFF) << 8)
        | static_cast<Argb>(b & 0xFF);
}

// The D65 white point in XYZ (Y = 100).
inline constexpr Vec3 whitePointD65{95.047, 100.0, 108.883};

// Linear sRGB (0..100) -> XYZ.
inline constexpr Mat3 srgbToXyz{{
    {0.41233895, 0.35762064, 0.18051042},
    {0.2126, 0.7152, 0.0722},
    {0.01932141, 0.11916382, 0.95034478},
}};

// 8-bit sRGB component -> linear 0..100, and back (rounded, clamped to 0..255).
double linearized(int rgbComponent);
int delinearized(double rgbComponent);

Argb argbFromLinrgb(const Vec3 &linrgb);
Vec3 xyzFromArgb(Argb argb);

// L* (0..100) from relative luminance Y (0..100) and back.
double lstarFromY(double y);
double yFromLstar(double lstar);
double lstarFromArgb(Argb argb);
// The grey of a given L*.
Argb argbFromLstar(double lstar);

double signum(double x);
double lerp(double start, double stop, double amount);
double sanitizeDegrees(double degrees);
Vec3 multiply(const Vec3 &row, const Mat3 &matrix);

} // namespace velmora::color
