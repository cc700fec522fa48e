/*
 * Looks up an output space by name, gives its matrices to and from XYZ D50 and applies its
 * transfer curve to single values. The RGB matrices are worked out from chromaticities on each
 * call, with nothing cached. The reverse matrix is the inverse of the forward one, so the two
 * directions stay in step.
 */
#include "develop/output_space.hpp"

#include <cmath>
#include <stdexcept>

#include "develop/chromaticity.hpp"

namespace dng::develop {

// The match is exact, case included: "sRGB" throws.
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
    // Solves p * s = white for s, how much of each primary makes up the white. Primaries on one
    // line would leave p without an inverse.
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
    // Reached only by a value that is none of the enumerators.
    return identity3();
}

Matrix3 pcs_to_space(Space space) { return inverse(space_to_pcs(space)); }

double encode_transfer(Space space, double x) {
    // Keeps negative input from pow, which gives NaN for a fractional exponent; XYZ is cut at 0 as
    // well.
    if (x <= 0.0) return 0.0;
    switch (space) {
        case Space::srgb:
        case Space::display_p3:
            return x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055;
        case Space::rec2020:
            // The two pieces meet at the threshold, near 0.0812, so the curve has no step.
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
