/*
 * Converts colours into CAM16 appearance attributes under given viewing conditions. make() derives
 * the per-condition constants once, and standard() caches them for the D65 white point on a
 * mid-grey background. fromXyz() uses those constants to compute hue, chroma, lightness,
 * brightness, colourfulness and saturation. fromArgb() chains the ARGB-to-XYZ conversion with the
 * standard conditions.
 */
#include "core/theme/cam16.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velmora::color {

const Mat3 xyzToCam16Rgb{{
    {0.401288, 0.650173, -0.051461},
    {-0.250268, 1.204414, 0.045854},
    {-0.002079, 0.048952, 0.953127},
}};

ViewingConditions ViewingConditions::make(const Vec3 &whitePoint, double adaptingLuminance,
                                          double backgroundLstar, double surround,
                                          bool discountingIlluminant)
{
    // Clamped from below at 0.1 before it feeds n, which nbb divides by through pow(n, 0.2).
    backgroundLstar = std::max(0.1, backgroundLstar);
    const Vec3 rgbW = multiply(whitePoint, xyzToCam16Rgb);
    const double f = 0.8 + surround / 10.0;
    // With surround 2, f = 0.8 + 0.2 = 1.0, so c = lerp(0.59, 0.69, (1.0 - 0.9) * 10) = lerp(0.59,
    // 0.69, 1.0) = 0.69.
    const double c = f >= 0.9 ? lerp(0.59, 0.69, (f - 0.9) * 10.0) : lerp(0.525, 0.59, (f - 0.8) * 10.0);
    double d = discountingIlluminant ? 1.0
                                     : f * (1.0 - (1.0 / 3.6) * std::exp((-adaptingLuminance - 42.0) / 92.0));
    d = std::clamp(d, 0.0, 1.0);

    ViewingConditions vc;
    vc.nc = f;
    vc.c = c;
    for (int i = 0; i < 3; ++i)
        vc.rgbD[i] = d * (100.0 / rgbW[i]) + 1.0 - d;
    const double k = 1.0 / (5.0 * adaptingLuminance + 1.0);
    const double k4 = k * k * k * k;
    const double k4F = 1.0 - k4;
    vc.fl = k4 * adaptingLuminance + 0.1 * k4F * k4F * std::cbrt(5.0 * adaptingLuminance);
    vc.flRoot = std::pow(vc.fl, 0.25);
    vc.n = yFromLstar(backgroundLstar) / whitePoint[1];
    vc.z = 1.48 + std::sqrt(vc.n);
    vc.nbb = 0.725 / std::pow(vc.n, 0.2);
    vc.ncb = vc.nbb;
    Vec3 rgbA{};
    for (int i = 0; i < 3; ++i) {
        const double factor = std::pow(vc.fl * vc.rgbD[i] * rgbW[i] / 100.0, 0.42);
        rgbA[i] = 400.0 * factor / (factor + 27.13);
    }
    vc.aw = (2.0 * rgbA[0] + rgbA[1] + 0.05 * rgbA[2]) * vc.nbb;
    return vc;
}

const ViewingConditions &ViewingConditions::standard()
{
    // The adapting luminance comes from a background of L* 50 scaled by 200/pi. It is computed
    // once, on first use, as a function-local static.
    static const ViewingConditions vc =
        make(whitePointD65, 200.0 / std::numbers::pi * yFromLstar(50.0) / 100.0, 50.0, 2.0, false);
    return vc;
}

Cam16 Cam16::fromArgb(Argb argb)
{
    return fromXyz(xyzFromArgb(argb), ViewingConditions::standard());
}

Cam16 Cam16::fromXyz(const Vec3 &xyz, const ViewingConditions &vc)
{
    const Vec3 rgbC = multiply(xyz, xyzToCam16Rgb);
    Vec3 rgbA{};
    for (int i = 0; i < 3; ++i) {
        const double dc = vc.rgbD[i] * rgbC[i];
        const double af = std::pow(vc.fl * std::abs(dc) / 100.0, 0.42);
        // signum restores the sign that abs dropped, so negative channel responses are compressed
        // symmetrically with positive ones.
        rgbA[i] = signum(dc) * 400.0 * af / (af + 27.13);
    }
    const double a = (11.0 * rgbA[0] - 12.0 * rgbA[1] + rgbA[2]) / 11.0;
    const double b = (rgbA[0] + rgbA[1] - 2.0 * rgbA[2]) / 9.0;
    const double u = (20.0 * rgbA[0] + 20.0 * rgbA[1] + 21.0 * rgbA[2]) / 20.0;
    const double p2 = (40.0 * rgbA[0] + 20.0 * rgbA[1] + rgbA[2]) / 20.0;

    double hue = std::atan2(b, a) * 180.0 / std::numbers::pi;
    if (hue < 0)
        hue += 360.0;
    else if (hue >= 360.0)
        hue -= 360.0;

    const double ac = p2 * vc.nbb;
    const double j = 100.0 * std::pow(ac / vc.aw, vc.c * vc.z);
    const double q = 4.0 / vc.c * std::sqrt(j / 100.0) * (vc.aw + 4.0) * vc.flRoot;
    // Hues below 20.14 degrees are shifted up by 360 before the eccentricity cosine; for example,
    // hue 10 is evaluated as 370.
    const double huePrime = hue < 20.14 ? hue + 360.0 : hue;
    const double eHue = 0.25 * (std::cos(huePrime * std::numbers::pi / 180.0 + 2.0) + 3.8);
    const double p1 = 50000.0 / 13.0 * eHue * vc.nc * vc.ncb;
    const double t = p1 * std::hypot(a, b) / (u + 0.305);
    const double alpha = std::pow(1.64 - std::pow(0.29, vc.n), 0.73) * std::pow(t, 0.9);
    const double chroma = alpha * std::sqrt(j / 100.0);

    Cam16 cam;
    cam.hue = hue;
    cam.chroma = chroma;
    cam.j = j;
    cam.q = q;
    cam.m = chroma * vc.flRoot;
    cam.s = 50.0 * std::sqrt((alpha * vc.c) / (vc.aw + 4.0));
    return cam;
}

} // namespace velmora::color
