#pragma once

// CAM16 colour appearance under the standard viewing conditions of the
// Material colour system (D65 white, L* 50 background, average surround).

#include "core/theme/color_math.h"

namespace velmora::color {

struct ViewingConditions {
    double n = 0;
    double aw = 0;
    double nbb = 0;
    double ncb = 0;
    double c = 0;
    double nc = 0;
    Vec3 rgbD{};
    double fl = 0;
    double flRoot = 0;
    double z = 0;

    static ViewingConditions make(const Vec3 &whitePoint, double adaptingLuminance, double backgroundLstar,
                                  double surround, bool discountingIlluminant);
    static const ViewingConditions &standard();
};

// XYZ -> cone responses of the CAM16 chromatic adaptation.
extern const Mat3 xyzToCam16Rgb;

struct Cam16 {
    double hue = 0;
    double chroma = 0;
    double j = 0;
    double q = 0;
    double m = 0;
    double s = 0;

    static Cam16 fromArgb(Argb argb);
    static Cam16 fromXyz(const Vec3 &xyz, const ViewingConditions &vc);
};

} // namespace velmora::color
