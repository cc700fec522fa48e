#include "develop/colour.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>

#include "common/errors.hpp"

namespace dng::develop {

// ---------------------------------------------------------------------------
// 3 x 3 algebra

Matrix3 identity3() { return {1, 0, 0, 0, 1, 0, 0, 0, 1}; }

Matrix3 diagonal3(const Vector3& v) { return {v[0], 0, 0, 0, v[1], 0, 0, 0, v[2]}; }

Matrix3 multiply(const Matrix3& a, const Matrix3& b) {
    Matrix3 m{};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            m[r * 3 + c] = a[r * 3] * b[c] + a[r * 3 + 1] * b[3 + c] + a[r * 3 + 2] * b[6 + c];
        }
    }
    return m;
}

Vector3 multiply(const Matrix3& m, const Vector3& v) {
    return {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
            m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
}

Matrix3 scaled(const Matrix3& m, double s) {
    Matrix3 r = m;
    for (double& v : r) v *= s;
    return r;
}

Matrix3 inverse(const Matrix3& m) {
    const double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6],
                 h = m[7], i = m[8];
    const double A = e * i - f * h, B = f * g - d * i, C = d * h - e * g;
    const double det = a * A + b * B + c * C;
    if (!(std::fabs(det) > 1e-12)) throw std::runtime_error("Colour matrix is singular");
    const double k = 1.0 / det;
    return {A * k, (c * h - b * i) * k, (b * f - c * e) * k,
            B * k, (a * i - c * g) * k, (c * d - a * f) * k,
            C * k, (b * g - a * h) * k, (a * e - b * d) * k};
}

namespace {

Matrix3 to_matrix(const std::vector<double>& v) {
    Matrix3 m{};
    std::copy_n(v.begin(), 9, m.begin());
    return m;
}

Matrix3 blend(const std::array<Matrix3, 3>& m, const std::array<double, 3>& w) {
    Matrix3 r{};
    for (int k = 0; k < 3; ++k) {
        if (w[k] == 0.0) continue;
        for (int i = 0; i < 9; ++i) r[i] += w[k] * m[k][i];
    }
    return r;
}

double max_entry(const Vector3& v) { return std::max({v[0], v[1], v[2]}); }

}  // namespace

// ---------------------------------------------------------------------------
// Chromaticity and temperature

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

// ---------------------------------------------------------------------------
// Interpolation between the calibration illuminants

std::array<double, 3> illuminant_weights(const ColourInputs& in, double temperature) {
    // The illuminants with a matrix and a known temperature, coldest first.
    struct Known {
        double temperature;
        int index;
    };
    std::vector<Known> known;
    for (int k = 0; k < 3; ++k) {
        const double t = illuminant_temperature(in.illuminant[k]);
        if (!in.color_matrix[k].empty() && t > 0.0) known.push_back({t, k});
    }
    std::sort(known.begin(), known.end(),
              [](const Known& a, const Known& b) { return a.temperature < b.temperature; });
    std::array<double, 3> w{0.0, 0.0, 0.0};
    // A matrix alone, or two at one temperature, is not interpolated; nor is
    // a set whose first illuminant is of unknown temperature.
    const bool first_known = std::any_of(known.begin(), known.end(),
                                         [](const Known& k) { return k.index == 0; });
    if (known.size() < 2 || !first_known || known.front().temperature == known.back().temperature) {
        w[0] = 1.0;
        return w;
    }
    if (temperature <= known.front().temperature) {
        w[known.front().index] = 1.0;
        return w;
    }
    if (temperature >= known.back().temperature) {
        w[known.back().index] = 1.0;
        return w;
    }
    for (size_t i = 0; i + 1 < known.size(); ++i) {
        const double t1 = known[i].temperature, t2 = known[i + 1].temperature;
        if (temperature > t2) continue;
        // Linear in reciprocal temperature, as the colour of a Planckian
        // light varies about evenly in mireds.
        const double g = (1.0 / temperature - 1.0 / t2) / (1.0 / t1 - 1.0 / t2);
        w[known[i].index] = g;
        w[known[i + 1].index] = 1.0 - g;
        break;
    }
    return w;
}

namespace {

Matrix3 analog_balance(const ColourInputs& in) {
    if (in.analog_balance.size() != 3) return identity3();
    return diagonal3({in.analog_balance[0], in.analog_balance[1], in.analog_balance[2]});
}

Matrix3 calibration(const ColourInputs& in, int k) {
    if (!in.use_camera_calibration || in.camera_calibration[k].size() != 9) return identity3();
    return to_matrix(in.camera_calibration[k]);
}

void require_three_planes(const ColourInputs& in) {
    if (in.planes != 3) {
        throw UnsupportedError("Colour of other than three camera planes is not supported");
    }
    if (in.color_matrix[0].size() != 9) throw std::runtime_error("ColorMatrix1 is missing");
}

}  // namespace

Matrix3 xyz_to_camera(const ColourInputs& in, const Xy& white) {
    require_three_planes(in);
    const std::array<double, 3> w = illuminant_weights(in, temperature_of(white));
    const Matrix3 ab = analog_balance(in);
    std::array<Matrix3, 3> m{};
    for (int k = 0; k < 3; ++k) {
        if (w[k] != 0.0) m[k] = multiply(ab, multiply(calibration(in, k), to_matrix(in.color_matrix[k])));
    }
    return blend(m, w);
}

Xy neutral_to_xy(const ColourInputs& in, const Vector3& neutral) {
    constexpr int kPasses = 30;
    Xy last = kD50;
    for (int pass = 0; pass < kPasses; ++pass) {
        const Matrix3 to_xyz = inverse(xyz_to_camera(in, last));
        const Xy next = xyz_to_xy(multiply(to_xyz, neutral));
        if (std::fabs(next.x - last.x) + std::fabs(next.y - last.y) < 1e-7) return next;
        // A neutral that cycles between two whites settles between them.
        if (pass == kPasses - 1) return {(last.x + next.x) * 0.5, (last.y + next.y) * 0.5};
        last = next;
    }
    return last;
}

Xy as_shot_white(const ColourInputs& in) {
    if (in.as_shot_neutral.size() == 3) {
        return neutral_to_xy(in, {in.as_shot_neutral[0], in.as_shot_neutral[1],
                                  in.as_shot_neutral[2]});
    }
    if (in.has_as_shot_white_xy) return in.as_shot_white_xy;
    return kD55;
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

namespace {

// A ForwardMatrix maps the camera's white (1, 1, 1 once balanced) to D50
// exactly, whatever its rounding in the file.
Matrix3 normalised_forward(const std::vector<double>& fm) {
    const Matrix3 m = to_matrix(fm);
    const Vector3 white = multiply(m, Vector3{1.0, 1.0, 1.0});
    const Vector3 d50 = d50_xyz();
    Vector3 s;
    for (int i = 0; i < 3; ++i) s[i] = white[i] != 0.0 ? d50[i] / white[i] : 1.0;
    return multiply(diagonal3(s), m);
}

}  // namespace

CameraColour camera_colour(const ColourInputs& in, const Xy& white) {
    require_three_planes(in);
    CameraColour cc;
    cc.white = white;
    cc.temperature = temperature_of(white);
    cc.weights = illuminant_weights(in, cc.temperature);
    const std::array<double, 3>& w = cc.weights;

    const Matrix3 to_camera = xyz_to_camera(in, white);
    Vector3 cam_white = multiply(to_camera, xy_to_xyz(white));
    const double top = max_entry(cam_white);
    if (!(top > 0.0)) throw std::runtime_error("Colour matrix maps white to black");
    for (double& v : cam_white) v = std::clamp(v / top, 0.001, 1.0);
    cc.camera_white = cam_white;

    // The forward matrices of the illuminants in use; all of them, or none.
    bool forward = true;
    for (int k = 0; k < 3; ++k) {
        if (w[k] != 0.0 && in.forward_matrix[k].size() != 9) forward = false;
    }
    if (forward) {
        std::array<Matrix3, 3> fm{}, cal{};
        for (int k = 0; k < 3; ++k) {
            if (w[k] == 0.0) continue;
            fm[k] = normalised_forward(in.forward_matrix[k]);
            cal[k] = calibration(in, k);
        }
        // The forward matrix belongs to the reference camera: the values of
        // this one are taken back through its calibration and analog balance
        // first, then white balanced.
        const Matrix3 to_reference = inverse(multiply(analog_balance(in), blend(cal, w)));
        const Vector3 ref_white = multiply(to_reference, cam_white);
        Vector3 balance;
        for (int i = 0; i < 3; ++i) {
            if (!(ref_white[i] > 0.0)) throw std::runtime_error("Colour matrix maps white to black");
            balance[i] = 1.0 / ref_white[i];
        }
        cc.camera_to_pcs = multiply(blend(fm, w), multiply(diagonal3(balance), to_reference));
    } else {
        // XYZ D50 to camera: adapt D50 to the white, then the colour matrix;
        // scaled so that no camera channel of the PCS white passes 1.
        Matrix3 pcs_to_camera = multiply(to_camera, bradford(kD50, white));
        const double scale = max_entry(multiply(pcs_to_camera, d50_xyz()));
        if (!(scale > 0.0)) throw std::runtime_error("Colour matrix maps white to black");
        pcs_to_camera = scaled(pcs_to_camera, 1.0 / scale);
        cc.camera_to_pcs = inverse(pcs_to_camera);
    }
    return cc;
}

// ---------------------------------------------------------------------------
// Output spaces

Space space_named(const std::string& name) {
    if (name == "srgb") return Space::srgb;
    if (name == "rec2020") return Space::rec2020;
    if (name == "prophoto") return Space::prophoto;
    if (name == "display_p3") return Space::display_p3;
    if (name == "xyz") return Space::xyz;
    throw std::invalid_argument(
        "space must be one of srgb, rec2020, prophoto, display_p3, xyz, not '" + name + "'");
}

namespace {

// RGB to XYZ D50 from the primaries and white: the primaries' XYZ scaled to
// sum to the white, adapted to D50 by Bradford, then rows scaled so that
// 1, 1, 1 lands on the PCS white exactly.
Matrix3 from_primaries(const Xy& r, const Xy& g, const Xy& b, const Xy& white) {
    const Vector3 xr = xy_to_xyz(r), xg = xy_to_xyz(g), xb = xy_to_xyz(b);
    const Matrix3 p = {xr[0], xg[0], xb[0], xr[1], xg[1], xb[1], xr[2], xg[2], xb[2]};
    const Vector3 s = multiply(inverse(p), xy_to_xyz(white));
    Matrix3 m = multiply(multiply(bradford(white, kD50), p), diagonal3(s));
    const Vector3 sum = multiply(m, Vector3{1.0, 1.0, 1.0});
    const Vector3 d50 = d50_xyz();
    return multiply(diagonal3({d50[0] / sum[0], d50[1] / sum[1], d50[2] / sum[2]}), m);
}

}  // namespace

Matrix3 space_to_pcs(Space space) {
    constexpr Xy kD65{0.3127, 0.3290};
    switch (space) {
        case Space::srgb:
            return from_primaries({0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}, kD65);
        case Space::rec2020:
            return from_primaries({0.708, 0.292}, {0.170, 0.797}, {0.131, 0.046}, kD65);
        case Space::display_p3:
            return from_primaries({0.680, 0.320}, {0.265, 0.690}, {0.150, 0.060}, kD65);
        case Space::prophoto:
            return from_primaries({0.7347, 0.2653}, {0.1596, 0.8404}, {0.0366, 0.0001}, kD50);
        case Space::xyz:
            return identity3();
    }
    return identity3();
}

Matrix3 pcs_to_space(Space space) { return inverse(space_to_pcs(space)); }

double encode_transfer(Space space, double x) {
    if (x <= 0.0) return 0.0;
    switch (space) {
        case Space::srgb:
        case Space::display_p3:
            return x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055;
        case Space::rec2020:
            return x < 0.018053968510807 ? 4.5 * x
                                         : 1.09929682680944 * std::pow(x, 0.45) - 0.09929682680944;
        case Space::prophoto:
            // A plain power, as the reference render encodes ProPhoto.
            return std::pow(x, 1.0 / 1.8);
        case Space::xyz:
            return x;
    }
    return x;
}

}  // namespace dng::develop
