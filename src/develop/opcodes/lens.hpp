// The lens model of the warps (WarpRectilinear, WarpRectilinear2) and the
// frame they and FixVignetteRadial share. Every path that places a
// sample of a warp (the block limits, the scalar and SSE2 rows, the planes
// that only scale) goes through lens_point, on doubles or on pairs of them,
// so that each position comes out of the same steps in the same order.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include "develop/image.hpp"
#include "develop/opcodes/opcodes.hpp"

namespace dng::develop::opcodes {

// The frame of the lens opcodes: the optical centre at (cx * width,
// cy * height), samples at whole positions, and the normalised radius 1 the
// distance from it to the farthest corner of the image.
struct LensFrame {
    double centre_x = 0.0;
    double centre_y = 0.0;
    double radius = 1.0;
};

inline LensFrame lens_frame(const Image& image, double cx, double cy) {
    LensFrame f;
    f.centre_x = cx * image.cols;
    f.centre_y = cy * image.rows;
    const double dx = std::max(f.centre_x, image.cols - f.centre_x);
    const double dy = std::max(f.centre_y, image.rows - f.centre_y);
    f.radius = std::sqrt(dx * dx + dy * dy);
    if (!(f.radius > 0.0)) f.radius = 1.0;
    return f;
}

// One plane's lens model, as either warp gives it.
struct WarpLens {
    bool even = true;                 // WarpRectilinear: sum k[i] r^(2i), i < 4
    std::array<double, 15> k{};       // else WarpRectilinear2: sum k[i] r^i
    double kt0 = 0.0;
    double kt1 = 0.0;
    double min_radius = 0.0;
    double max_radius = std::numeric_limits<double>::infinity();
    bool reciprocal = false;
    // WarpRectilinear2: its highest non-zero coefficient's power.
    int degree = 14;
};

WarpLens lens_of(const WarpRectilinear::Plane& p);
WarpLens lens_of(const WarpRectilinear2::Plane& p, bool reciprocal);

// Whether two planes' lens models are the same, field for field.
bool same_lens(const WarpLens& a, const WarpLens& b);

// Whether a model leaves every sample in place (ratio 1, no tangential
// terms).
bool leaves_in_place(const WarpLens& lens);

// Whether a model only scales about the centre (WarpRectilinear's k1..k3
// and both tangential terms zero, as in the GoPro Fusion's colour fringe
// correction), in a finite frame: then a sample's source column hangs on
// its column alone and its source row on its row alone. With k0, the
// centre and the radius finite (|x|, |y| <= 1, no NaN anywhere), the
// model's ratio is k0 plus a zero and its tangential terms are zeros, at
// every sample: its positions differ from row to row (column to column) at
// most in the sign of a zero, which falls on the same window.
bool scales_only(const WarpLens& lens, const LensFrame& f);

// The parts of a sample's source position that hang on its column alone,
// each formed as lens_point uses it: the offset from the centre in samples,
// x * x for the normalised offset x, the first tangential products
// (kt0 * 2 * x, kt1 * 2 * x: multiplied by y in lens_point, the same
// left-to-right order as the model's formula) and 2 * x * x.
template <typename V>
struct LensColumn {
    V offset;
    V xx;
    V kt0_2x;
    V kt1_2x;
    V two_xx;
};

// The parts that hang on its row alone: the offset in samples, y, y * y
// and 2 * y * y.
template <typename V>
struct LensRow {
    V offset;
    V y;
    V yy;
    V two_yy;
};

inline LensColumn<double> lens_column(const WarpLens& p, const LensFrame& f, double inverse,
                                      uint32_t col) {
    const double x = (col - f.centre_x) * inverse;
    return {col - f.centre_x, x * x, p.kt0 * 2.0 * x, p.kt1 * 2.0 * x, 2.0 * x * x};
}

inline LensRow<double> lens_row(const LensFrame& f, double inverse, uint32_t row) {
    const double y = (row - f.centre_y) * inverse;
    return {row - f.centre_y, y, y * y, 2.0 * y * y};
}

// What lens_point takes of the model and the frame, as values of V.
template <typename V>
struct LensTerms {
    V kt0;
    V kt1;
    V centre_x;
    V centre_y;
    V radius;
};

inline LensTerms<double> lens_terms(const WarpLens& p, const LensFrame& f) {
    return {p.kt0, p.kt1, f.centre_x, f.centre_y, f.radius};
}

// WarpRectilinear's ratio at r^2: k0 + k1 r^2 + k2 r^4 + k3 r^6 by Horner.
template <typename V>
inline V even_ratio(V k0, V k1, V k2, V k3, V r2) {
    return k0 + r2 * (k1 + r2 * (k2 + r2 * k3));
}

// The model's ratio at r^2. WarpRectilinear2's polynomial in r (held to
// the valid radii) starts at its highest non-zero coefficient: the zeros
// above it leave the Horner sum at a zero, which times a finite r plus that
// coefficient is the coefficient, so the sum is that of all fifteen.
inline double lens_ratio(const WarpLens& p, double r2) {
    if (p.even) return even_ratio(p.k[0], p.k[1], p.k[2], p.k[3], r2);
    const double r = std::clamp(std::sqrt(r2), p.min_radius, p.max_radius);
    double ratio = 0.0;
    for (int i = std::isfinite(r) ? p.degree : int(p.k.size()) - 1; i >= 0; --i) {
        ratio = ratio * r + p.k[i];
    }
    if (p.reciprocal) ratio = ratio != 0.0 ? 1.0 / ratio : 0.0;
    return ratio;
}

template <typename V>
struct LensPoint {
    V y;
    V x;
};

// Where the sample of the corrected image with these column and row parts
// is read in the source, in that image's samples, from the model's ratio
// at r^2 = x^2 + y^2 (ratio(r2)): the centre plus the pixel offset times
// the ratio plus the tangential terms times the radius, in double. This
// order is the reference tool's to the last bit where it matters: a plane
// the model leaves in place reads its own samples, and a position on a
// whole sample (ratios held constant past WarpRectilinear2's valid radius)
// is not cut to the one before.
template <typename V, typename Ratio>
inline LensPoint<V> lens_point(const LensTerms<V>& t, const LensColumn<V>& c, const LensRow<V>& r,
                               const Ratio& ratio) {
    const V r2 = c.xx + r.yy;
    const V m = ratio(r2);
    const V tx = c.kt0_2x * r.y + t.kt1 * (r2 + c.two_xx);
    const V ty = c.kt1_2x * r.y + t.kt0 * (r2 + r.two_yy);
    return {t.centre_y + r.offset * m + ty * t.radius, t.centre_x + c.offset * m + tx * t.radius};
}

// lens_point of one sample, for a lens in its frame.
inline LensPoint<double> lens_point(const WarpLens& p, const LensFrame& f, double inverse,
                                    uint32_t row, uint32_t col) {
    return lens_point(lens_terms(p, f), lens_column(p, f, inverse, col), lens_row(f, inverse, row),
                      [&p](double r2) { return lens_ratio(p, r2); });
}

}  // namespace dng::develop::opcodes
