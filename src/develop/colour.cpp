#include "develop/colour.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "common/errors.hpp"

namespace dng::develop {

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

}  // namespace dng::develop
