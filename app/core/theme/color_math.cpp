/*
 * Converts between 8-bit sRGB, linear RGB on 0..100, CIE XYZ and L*. Components go through
 * linearized into linear light and, via srgbToXyz, into XYZ, whose Y feeds the L* formulas.
 * delinearized and argbFromLinrgb take the way back, rounding and clamping to 8 bits.
 */
#include "core/theme/color_math.h"

#include <algorithm>
#include <cmath>

namespace velmora::color {

namespace {

// Uses the cube root above epsilon 216/24389 and the linear kappa segment below it, so both pieces
// meet at the threshold.
double labF(double t)
{
    constexpr double e = 216.0 / 24389.0;
    constexpr double kappa = 24389.0 / 27.0;
    return t > e ? std::cbrt(t) : (kappa * t + 16.0) / 116.0;
}

double labInvf(double ft)
{
    constexpr double e = 216.0 / 24389.0;
    constexpr double kappa = 24389.0 / 27.0;
    const double ft3 = ft * ft * ft;
    return ft3 > e ? ft3 : (116.0 * ft - 16.0) / kappa;
}

} // namespace

// Returns linear light on 0..100: a component of 255 gives 100 and 0 gives 0.
double linearized(int rgbComponent)
{
    const double normalized = rgbComponent / 255.0;
    if (normalized <= 0.040449936)
        return normalized / 12.92 * 100.0;
    return std::pow((normalized + 0.055) / 1.055, 2.4) * 100.0;
}

int delinearized(double rgbComponent)
{
    const double normalized = rgbComponent / 100.0;
    const double delinear = normalized <= 0.0031308 ? normalized * 12.92
                                                    : 1.055 * std::pow(normalized, 1.0 / 2.4) - 0.055;
    // The clamp keeps small overshoots at 255 instead of letting them pass the 8-bit range; a
    // linear 100.01 is one such case.
    return std::clamp(static_cast<int>(std::round(delinear * 255.0)), 0, 255);
}

Argb argbFromLinrgb(const Vec3 &linrgb)
{
    return argbFromRgb(delinearized(linrgb[0]), delinearized(linrgb[1]), delinearized(linrgb[2]));
}

Vec3 xyzFromArgb(Argb argb)
{
    return multiply({linearized(redOf(argb)), linearized(greenOf(argb)), linearized(blueOf(argb))}, srgbToXyz);
}

double lstarFromY(double y)
{
    return 116.0 * labF(y / 100.0) - 16.0;
}

double yFromLstar(double lstar)
{
    return 100.0 * labInvf((lstar + 16.0) / 116.0);
}

double lstarFromArgb(Argb argb)
{
    return lstarFromY(xyzFromArgb(argb)[1]);
}

Argb argbFromLstar(double lstar)
{
    const int component = delinearized(yFromLstar(lstar));
    return argbFromRgb(component, component, component);
}

double signum(double x)
{
    return x < 0 ? -1.0 : (x > 0 ? 1.0 : 0.0);
}

double lerp(double start, double stop, double amount)
{
    return (1.0 - amount) * start + amount * stop;
}

double sanitizeDegrees(double degrees)
{
    degrees = std::fmod(degrees, 360.0);
    if (degrees < 0)
        degrees += 360.0;
    return degrees;
}

// Treats row as a column vector: out[i] is its dot product with matrix[i], so the result is matrix
// times vector.
Vec3 multiply(const Vec3 &row, const Mat3 &matrix)
{
    Vec3 out{};
    for (int i = 0; i < 3; ++i)
        out[i] = row[0] * matrix[i][0] + row[1] * matrix[i][1] + row[2] * matrix[i][2];
    return out;
}

} // namespace velmora::color
