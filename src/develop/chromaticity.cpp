#include "develop/chromaticity.hpp"

#include <algorithm>
#include <cmath>

namespace dng::develop {

Vector3 xy_to_xyz(const Xy& xy) {
    // A white of y 0 has no XYZ; such a point is moved just inside the plane.
    const double x = std::clamp(xy.x, 0.000001, 0.999999);
    double y = std::clamp(xy.y, 0.000001, 0.999999);
    if (x + y > 0.999999) y = 0.999999 - x;
    return {x / y, 1.0, (1.0 - x - y) / y};
}

Xy xyz_to_xy(const Vector3& xyz) {
    const double sum = xyz[0] + xyz[1] + xyz[2];
    if (sum > 0.0) return {xyz[0] / sum, xyz[1] / sum};
    return kD50;
}

Vector3 d50_xyz() { return xy_to_xyz(kD50); }

namespace {

// Robertson's isotemperature lines: reciprocal temperature in mireds, the
// line's point on the Planckian locus in CIE 1960 (u, v), and its slope.
struct Isotherm {
    double mired, u, v, slope;
};
constexpr Isotherm kIsotherms[] = {
    {0, 0.18006, 0.26352, -0.24341},   {10, 0.18066, 0.26589, -0.25479},
    {20, 0.18133, 0.26846, -0.26876},  {30, 0.18208, 0.27119, -0.28539},
    {40, 0.18293, 0.27407, -0.30470},  {50, 0.18388, 0.27709, -0.32675},
    {60, 0.18494, 0.28021, -0.35156},  {70, 0.18611, 0.28342, -0.37915},
    {80, 0.18740, 0.28668, -0.40955},  {90, 0.18880, 0.28997, -0.44278},
    {100, 0.19032, 0.29326, -0.47888}, {125, 0.19462, 0.30141, -0.58204},
    {150, 0.19962, 0.30921, -0.70471}, {175, 0.20525, 0.31647, -0.84901},
    {200, 0.21142, 0.32312, -1.0182},  {225, 0.21807, 0.32909, -1.2168},
    {250, 0.22511, 0.33439, -1.4512},  {275, 0.23247, 0.33904, -1.7298},
    {300, 0.24010, 0.34308, -2.0637},  {325, 0.24792, 0.34655, -2.4681},
    {350, 0.25591, 0.34951, -2.9641},  {375, 0.26400, 0.35200, -3.5814},
    {400, 0.27218, 0.35407, -4.3633},  {425, 0.28039, 0.35577, -5.3762},
    {450, 0.28863, 0.35714, -6.7262},  {475, 0.29685, 0.35823, -8.5955},
    {500, 0.30505, 0.35907, -11.324},  {525, 0.31320, 0.35968, -15.628},
    {550, 0.32129, 0.36011, -23.325},  {575, 0.32931, 0.36038, -40.770},
    {600, 0.33724, 0.36051, -116.45},
};

}  // namespace

double temperature_of(const Xy& xy) {
    const double d = 1.5 - xy.x + 6.0 * xy.y;
    const double u = 2.0 * xy.x / d;
    const double v = 3.0 * xy.y / d;
    // The signed distance to each line, walking from hot to cold, changes
    // sign between the two lines the point lies between; the temperature is
    // interpolated in mireds by the two distances. Past the last line the
    // coldest is taken.
    constexpr int n = sizeof(kIsotherms) / sizeof(kIsotherms[0]);
    double last = 0.0;
    for (int i = 1; i < n; ++i) {
        double du = 1.0, dv = kIsotherms[i].slope;
        const double len = std::sqrt(1.0 + dv * dv);
        du /= len;
        dv /= len;
        double dist = (v - kIsotherms[i].v) * du - (u - kIsotherms[i].u) * dv;
        if (dist <= 0.0 || i == n - 1) {
            if (dist > 0.0) dist = 0.0;
            dist = -dist;
            const double f = i == 1 ? 0.0 : dist / (last + dist);
            const double mired = kIsotherms[i - 1].mired * f + kIsotherms[i].mired * (1.0 - f);
            return 1.0e6 / mired;
        }
        last = dist;
    }
    return 0.0;  // not reached
}

double illuminant_temperature(uint16_t illuminant) {
    // Exif LightSource codes; fluorescent lamps by the middle of their range.
    switch (illuminant) {
        case 17:  // standard light A
        case 3:   // tungsten
            return 2850.0;
        case 24: return 3200.0;  // ISO studio tungsten
        case 23: return 5000.0;  // D50
        case 1:   // daylight
        case 4:   // flash
        case 9:   // fine weather
        case 18:  // standard light B
        case 20:  // D55
            return 5500.0;
        case 10:  // cloudy weather
        case 19:  // standard light C
        case 21:  // D65
            return 6500.0;
        case 11:  // shade
        case 22:  // D75
            return 7500.0;
        case 12: return (5700.0 + 7100.0) * 0.5;  // daylight fluorescent
        case 13: return (4600.0 + 5500.0) * 0.5;  // day white fluorescent
        case 2:                                   // fluorescent
        case 14: return (3800.0 + 4500.0) * 0.5;  // cool white fluorescent
        case 15: return (3250.0 + 3800.0) * 0.5;  // white fluorescent
        case 16: return (2600.0 + 3250.0) * 0.5;  // warm white fluorescent
        default: return 0.0;
    }
}

Matrix3 bradford(const Xy& from, const Xy& to) {
    static const Matrix3 kCone = {0.8951, 0.2664, -0.1614, -0.7502, 1.7135,
                                  0.0367, 0.0389, -0.0685, 1.0296};
    const Vector3 a = multiply(kCone, xy_to_xyz(from));
    const Vector3 b = multiply(kCone, xy_to_xyz(to));
    // The cone gains are held to 0.1..10 so that an absurd white cannot blow
    // the matrix up.
    Vector3 gain;
    for (int i = 0; i < 3; ++i) gain[i] = std::clamp(a[i] > 0.0 ? b[i] / a[i] : 10.0, 0.1, 10.0);
    return multiply(inverse(kCone), multiply(diagonal3(gain), kCone));
}

}  // namespace dng::develop
