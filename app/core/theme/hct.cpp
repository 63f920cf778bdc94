/*
 * Turns a hue, chroma and tone into an sRGB colour, and measures an sRGB colour as HCT.
 * solveToArgb first tries Newton iteration on CAM16 J in findResultByJ. When that gives no
 * in-gamut colour, it falls back to bisectToLimit, which cuts the linear RGB cube with the target
 * luminance plane and narrows that polygon to the target hue. Both paths read the lazily built
 * SolverTables, whose matrices assume the standard viewing conditions.
 */
#include "core/theme/hct.h"

#include "core/theme/cam16.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace velmora::color {

namespace {

constexpr double pi = std::numbers::pi;
// These weights equal the Y row of srgbToXyz, so a dot product with them gives XYZ Y on 0..100.
constexpr Vec3 yFromLinrgb{0.2126, 0.7152, 0.0722};

Mat3 product(const Mat3 &a, const Mat3 &b)
{
    Mat3 out{};
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k)
            out[i][k] = a[i][0] * b[0][k] + a[i][1] * b[1][k] + a[i][2] * b[2][k];
    return out;
}

Mat3 inverse(const Mat3 &m)
{
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1])
        - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0])
        + m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    Mat3 out{};
    out[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) / det;
    out[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
    out[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
    out[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) / det;
    out[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
    out[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
    out[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) / det;
    out[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
    out[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
    return out;
}

// The solver works in the standard viewing conditions only. These matrices go
// straight from linear sRGB to the discounted, luminance-scaled cone responses
// of CAM16 and back.
struct SolverTables {
    // Row i is scaled by rgbD[i] * fl / 100. This folds adaptation and luminance level into the
    // matrix, so hueOf needs one multiply per colour.
    Mat3 scaledDiscountFromLinrgb{};
    Mat3 linrgbFromScaledDiscount{};
    // Linear values (0..100) at the midpoints between 8-bit sRGB steps.
    std::array<double, 255> criticalPlanes{};

    SolverTables()
    {
        const ViewingConditions &vc = ViewingConditions::standard();
        scaledDiscountFromLinrgb = product(xyzToCam16Rgb, srgbToXyz);
        for (int i = 0; i < 3; ++i)
            for (int k = 0; k < 3; ++k)
                scaledDiscountFromLinrgb[i][k] *= vc.rgbD[i] * vc.fl / 100.0;
        linrgbFromScaledDiscount = inverse(scaledDiscountFromLinrgb);
        // Entry i uses the 8-bit value i + 0.5 with the same transfer curve as linearized, so 255
        // entries cover every gap between the 256 levels.
        for (int i = 0; i < 255; ++i) {
            const double normalized = (i + 0.5) / 255.0;
            criticalPlanes[i] = normalized <= 0.040449936 ? normalized / 12.92 * 100.0
                                                          : std::pow((normalized + 0.055) / 1.055, 2.4) * 100.0;
        }
    }
};

// Built on the first call and kept afterwards. Concurrent first calls wait for that single
// initialisation, as with any function-local static.
const SolverTables &tables()
{
    static const SolverTables t;
    return t;
}

double sanitizeRadians(double angle)
{
    // Adding 8π keeps the argument of fmod positive for angles above -8π. For example, -π/2
    // becomes 7.5π, which reduces to 1.5π.
    return std::fmod(angle + pi * 8.0, pi * 2.0);
}

// Linear 0..100 -> unrounded 8-bit sRGB.
double trueDelinearized(double rgbComponent)
{
    const double normalized = rgbComponent / 100.0;
    const double delinear = normalized <= 0.0031308 ? normalized * 12.92
                                                    : 1.055 * std::pow(normalized, 1.0 / 2.4) - 0.055;
    return delinear * 255.0;
}

double chromaticAdaptation(double component)
{
    const double af = std::pow(std::abs(component), 0.42);
    return signum(component) * 400.0 * af / (af + 27.13);
}

double inverseChromaticAdaptation(double adapted)
{
    const double adaptedAbs = std::abs(adapted);
    // Responses of 400 or more in magnitude make the fraction negative. Clamping to 0 keeps pow
    // from producing NaN for them.
    const double base = std::max(0.0, 27.13 * adaptedAbs / (400.0 - adaptedAbs));
    return signum(adapted) * std::pow(base, 1.0 / 0.42);
}

// CAM16 hue, in radians, of a linear RGB colour.
double hueOf(const Vec3 &linrgb)
{
    const Vec3 scaled = multiply(linrgb, tables().scaledDiscountFromLinrgb);
    const double rA = chromaticAdaptation(scaled[0]);
    const double gA = chromaticAdaptation(scaled[1]);
    const double bA = chromaticAdaptation(scaled[2]);
    const double a = (11.0 * rA - 12.0 * gA + bA) / 11.0;
    const double b = (rA + gA - 2.0 * bA) / 9.0;
    return std::atan2(b, a);
}

bool areInCyclicOrder(double a, double b, double c)
{
    // True when b comes before c while turning from a in the direction of increasing angle. For a
    // = 350°, b = 10° and c = 30°, the test is 20° < 40°.
    return sanitizeRadians(b - a) < sanitizeRadians(c - a);
}

Vec3 setCoordinate(const Vec3 &source, double coordinate, const Vec3 &target, int axis)
{
    // Requires target[axis] != source[axis]. t is the fraction of the way along the segment at
    // which axis reaches coordinate.
    const double t = (coordinate - source[axis]) / (target[axis] - source[axis]);
    return {source[0] + (target[0] - source[0]) * t, source[1] + (target[1] - source[1]) * t,
            source[2] + (target[2] - source[2]) * t};
}

bool isBounded(double x)
{
    return 0.0 <= x && x <= 100.0;
}

constexpr Vec3 noVertex{-1.0, -1.0, -1.0};

// The n-th of the 12 edges of the RGB cube cut by the plane of luminance y,
// or noVertex when the plane misses that edge.
Vec3 nthVertex(double y, int n)
{
    const double kR = yFromLinrgb[0];
    const double kG = yFromLinrgb[1];
    const double kB = yFromLinrgb[2];
    // Within each group of four edges, (coordA, coordB) runs through (0,0), (0,100), (100,0) and
    // (100,100). For example, n = 5 fixes b = 0 and r = 100 and solves for g.
    const double coordA = n % 4 <= 1 ? 0.0 : 100.0;
    const double coordB = n % 2 == 0 ? 0.0 : 100.0;
    // Edges 0 to 3 run along red, 4 to 7 along green and 8 to 11 along blue. The free channel is
    // solved from the luminance equation.
    if (n < 4) {
        const double g = coordA;
        const double b = coordB;
        const double r = (y - g * kG - b * kB) / kR;
        return isBounded(r) ? Vec3{r, g, b} : noVertex;
    }
    if (n < 8) {
        const double b = coordA;
        const double r = coordB;
        const double g = (y - r * kR - b * kB) / kG;
        return isBounded(g) ? Vec3{r, g, b} : noVertex;
    }
    const double r = coordA;
    const double g = coordB;
    const double b = (y - r * kR - g * kG) / kB;
    return isBounded(b) ? Vec3{r, g, b} : noVertex;
}

// The two vertices of the luminance plane's polygon whose hues enclose the target.
std::array<Vec3, 2> bisectToSegment(double y, double targetHue)
{
    Vec3 left = noVertex;
    Vec3 right = noVertex;
    double leftHue = 0.0;
    double rightHue = 0.0;
    // initialized marks that one vertex is held. uncut admits the second valid vertex
    // unconditionally, which opens the first segment.
    bool initialized = false;
    bool uncut = true;
    for (int n = 0; n < 12; ++n) {
        const Vec3 mid = nthVertex(y, n);
        if (mid[0] < 0)
            continue;
        const double midHue = hueOf(mid);
        if (!initialized) {
            left = right = mid;
            leftHue = rightHue = midHue;
            initialized = true;
            continue;
        }
        // A later vertex counts only when its hue lies between the current ends, so each accepted
        // vertex shortens the arc. The target hue decides which end it replaces.
        if (uncut || areInCyclicOrder(leftHue, midHue, rightHue)) {
            uncut = false;
            if (areInCyclicOrder(leftHue, targetHue, midHue)) {
                right = mid;
                rightHue = midHue;
            } else {
                left = mid;
                leftHue = midHue;
            }
        }
    }
    return {left, right};
}

int criticalPlaneBelow(double x)
{
    // criticalPlanes[i] sits at 8-bit value i + 0.5. For x = 10.2 this gives 9 (plane 9.5), and
    // criticalPlaneAbove gives 10 (plane 10.5).
    return static_cast<int>(std::floor(x - 0.5));
}

int criticalPlaneAbove(double x)
{
    return static_cast<int>(std::ceil(x - 0.5));
}

// The colour on the gamut's surface with the given luminance and hue.
Vec3 bisectToLimit(double y, double targetHue)
{
    auto [left, right] = bisectToSegment(y, targetHue);
    double leftHue = hueOf(left);
    for (int axis = 0; axis < 3; ++axis) {
        // setCoordinate needs the ends to differ on this axis, and an axis with no spread has
        // nothing to bisect.
        if (left[axis] == right[axis])
            continue;
        int lPlane = 0;
        int rPlane = 0;
        // Planes are taken outward from each end, so the starting bracket contains both ends.
        if (left[axis] < right[axis]) {
            lPlane = criticalPlaneBelow(trueDelinearized(left[axis]));
            rPlane = criticalPlaneAbove(trueDelinearized(right[axis]));
        } else {
            lPlane = criticalPlaneAbove(trueDelinearized(left[axis]));
            rPlane = criticalPlaneBelow(trueDelinearized(right[axis]));
        }
        for (int i = 0; i < 8; ++i) {
            // Adjacent planes enclose a single 8-bit value on this axis, so further halving could
            // not change how that axis rounds. Eight rounds are enough to get there from 255
            // planes.
            if (std::abs(rPlane - lPlane) <= 1)
                break;
            const int mPlane = static_cast<int>(std::floor((lPlane + rPlane) / 2.0));
            const double midPlaneCoordinate = tables().criticalPlanes[static_cast<std::size_t>(mPlane)];
            const Vec3 mid = setCoordinate(left, midPlaneCoordinate, right, axis);
            const double midHue = hueOf(mid);
            if (areInCyclicOrder(leftHue, targetHue, midHue)) {
                right = mid;
                rPlane = mPlane;
            } else {
                left = mid;
                leftHue = midHue;
                lPlane = mPlane;
            }
        }
    }
    return {(left[0] + right[0]) / 2.0, (left[1] + right[1]) / 2.0, (left[2] + right[2]) / 2.0};
}

// Newton iteration on J for an in-gamut answer; 0 when there is none.
Argb findResultByJ(double hueRadians, double chroma, double y)
{
    const ViewingConditions &vc = ViewingConditions::standard();
    // This is the starting guess for J from the target luminance; each round then refines it.
    double j = std::sqrt(y) * 11.0;
    const double tInnerCoeff = 1.0 / std::pow(1.64 - std::pow(0.29, vc.n), 0.73);
    const double eHue = 0.25 * (std::cos(hueRadians + 2.0) + 3.8);
    const double p1 = eHue * (50000.0 / 13.0) * vc.nc * vc.ncb;
    const double hSin = std::sin(hueRadians);
    const double hCos = std::cos(hueRadians);
    for (int round = 0; round < 5; ++round) {
        const double jNormalized = j / 100.0;
        // Forcing alpha to 0 when chroma or J is 0 avoids dividing by sqrt(0).
        const double alpha = chroma == 0.0 || j == 0.0 ? 0.0 : chroma / std::sqrt(jNormalized);
        const double t = std::pow(alpha * tInnerCoeff, 1.0 / 0.9);
        // ac is the achromatic response for this J under the standard conditions. p1, p2 and gamma
        // then invert the CAM16 chroma equations to opponent a and b.
        const double ac = vc.aw * std::pow(jNormalized, 1.0 / vc.c / vc.z);
        const double p2 = ac / vc.nbb;
        const double gamma = 23.0 * (p2 + 0.305) * t / (23.0 * p1 + 11.0 * t * hCos + 108.0 * t * hSin);
        const double a = gamma * hCos;
        const double b = gamma * hSin;
        const double rA = (460.0 * p2 + 451.0 * a + 288.0 * b) / 1403.0;
        const double gA = (460.0 * p2 - 891.0 * a - 261.0 * b) / 1403.0;
        const double bA = (460.0 * p2 - 220.0 * a - 6300.0 * b) / 1403.0;
        const Vec3 scaled{inverseChromaticAdaptation(rA), inverseChromaticAdaptation(gA),
                          inverseChromaticAdaptation(bA)};
        const Vec3 linrgb = multiply(scaled, tables().linrgbFromScaledDiscount);
        // A negative channel means the requested chroma does not fit at this J. 0 tells
        // solveToArgb to fall back, and it cannot clash with a real result because argbFromRgb
        // always sets alpha to 0xFF.
        if (linrgb[0] < 0 || linrgb[1] < 0 || linrgb[2] < 0)
            return 0;
        const double fnj = yFromLinrgb[0] * linrgb[0] + yFromLinrgb[1] * linrgb[1] + yFromLinrgb[2] * linrgb[2];
        if (fnj <= 0)
            return 0;
        // Accepts once Y is within 0.002 or on the fifth round. It still rejects any channel
        // beyond 100.01, which leaves room for small overshoots that delinearized clamps.
        if (round == 4 || std::abs(fnj - y) < 0.002) {
            if (linrgb[0] > 100.01 || linrgb[1] > 100.01 || linrgb[2] > 100.01)
                return 0;
            return argbFromLinrgb(linrgb);
        }
        // Newton's method, with 2 * fn(j) / j standing in for fn'(j).
        j = j - (fnj - y) * j / (2.0 * fnj);
    }
    return 0;
}

} // namespace

Argb solveToArgb(double hueDegrees, double chroma, double lstar)
{
    // Near-zero chroma, or a tone at either end, carries no usable hue, so the answer is the grey
    // of that L*.
    if (chroma < 0.0001 || lstar < 0.0001 || lstar > 99.9999)
        return argbFromLstar(lstar);
    const double hueRadians = sanitizeDegrees(hueDegrees) / 180.0 * pi;
    const double y = yFromLstar(lstar);
    if (const Argb exact = findResultByJ(hueRadians, chroma, y); exact != 0)
        return exact;
    // With no Newton answer, takes the colour on the gamut surface that has the same luminance and
    // hue, which is the most chromatic one that exists.
    return argbFromLinrgb(bisectToLimit(y, hueRadians));
}

// Keeps the given ARGB, so toArgb returns exactly the input, while hue, chroma and tone are
// measured from it.
Hct::Hct(Argb argb) : m_argb(argb)
{
    const Cam16 cam = Cam16::fromArgb(argb);
    m_hue = cam.hue;
    m_chroma = cam.chroma;
    m_tone = lstarFromArgb(argb);
}

Hct Hct::fromArgb(Argb argb)
{
    return Hct(argb);
}

// The stored values are remeasured from the solved colour. Chroma can therefore come out lower
// than requested, and hue and tone can shift slightly.
Hct Hct::from(double hue, double chroma, double tone)
{
    return Hct(solveToArgb(hue, chroma, tone));
}

} // namespace velmora::color
