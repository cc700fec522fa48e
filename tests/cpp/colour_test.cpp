// Colour and the final render: what the Python tests reach only through a
// file (src/develop/colour.*, render.*).
#include <gtest/gtest.h>

#include <cmath>

#include "develop/colour.hpp"
#include "develop/output_space.hpp"
#include "common/errors.hpp"
#include "develop/render.hpp"

namespace dd = dng::develop;

namespace {

dng::ColourInputs three_illuminants() {
    dng::ColourInputs in;
    for (int k = 0; k < 3; ++k) in.color_matrix[k] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    in.illuminant = {21, 17, 23};  // D65, A, D50: out of order on purpose
    return in;
}

}  // namespace

TEST(Colour, InverseOfAMatrix) {
    const dd::Matrix3 m = {2, 1, 0, -1, 3, 1, 0.5, 0, 4};
    const dd::Matrix3 p = dd::multiply(m, dd::inverse(m));
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(p[i], i % 4 == 0 ? 1.0 : 0.0, 1e-12);
    EXPECT_THROW(dd::inverse({1, 2, 3, 2, 4, 6, 0, 0, 1}), std::runtime_error);
}

TEST(Colour, ThreeIlluminantsInterpolateBetweenNeighbours) {
    const dng::ColourInputs in = three_illuminants();
    // 4000 K lies between A (2850 K, illuminant 2) and D50 (5000 K, 3).
    const double g = (1 / 4000.0 - 1 / 5000.0) / (1 / 2850.0 - 1 / 5000.0);
    const std::array<double, 3> w = dd::illuminant_weights(in, 4000);
    EXPECT_DOUBLE_EQ(w[0], 0.0);
    EXPECT_NEAR(w[1], g, 1e-12);
    EXPECT_NEAR(w[2], 1 - g, 1e-12);
    // 6000 K: between D50 and D65 (illuminant 1).
    const double h = (1 / 6000.0 - 1 / 6500.0) / (1 / 5000.0 - 1 / 6500.0);
    const std::array<double, 3> v = dd::illuminant_weights(in, 6000);
    EXPECT_NEAR(v[2], h, 1e-12);
    EXPECT_NEAR(v[0], 1 - h, 1e-12);
    // Outside the range: the nearest alone.
    EXPECT_EQ(dd::illuminant_weights(in, 2000), (std::array<double, 3>{0, 1, 0}));
    EXPECT_EQ(dd::illuminant_weights(in, 9000), (std::array<double, 3>{1, 0, 0}));
}

TEST(Colour, UnknownIlluminantsAreNotInterpolated) {
    dng::ColourInputs in = three_illuminants();
    in.illuminant = {255, 17, 21};  // illuminant 1 "other", without IlluminantData
    EXPECT_EQ(dd::illuminant_weights(in, 4000), (std::array<double, 3>{1, 0, 0}));
    in.illuminant = {17, 17, 0};  // one temperature twice
    in.color_matrix[2].clear();
    EXPECT_EQ(dd::illuminant_weights(in, 4000), (std::array<double, 3>{1, 0, 0}));
}

TEST(Colour, SpacesMapWhiteToD50) {
    const dd::Vector3 d50 = dd::d50_xyz();
    for (dd::Space s : {dd::Space::srgb, dd::Space::rec2020, dd::Space::prophoto,
                        dd::Space::display_p3}) {
        const dd::Vector3 w = dd::multiply(dd::space_to_pcs(s), dd::Vector3{1, 1, 1});
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(w[i], d50[i], 1e-12);
    }
    // The D50 sRGB matrix as colour management systems publish it.
    const dd::Matrix3 srgb = dd::space_to_pcs(dd::Space::srgb);
    EXPECT_NEAR(srgb[0], 0.4361, 2e-4);
    EXPECT_NEAR(srgb[1], 0.3851, 2e-4);
    EXPECT_NEAR(srgb[4], 0.7169, 2e-4);
    EXPECT_NEAR(srgb[8], 0.7141, 2e-4);
    EXPECT_THROW(dd::space_named("adobe"), std::invalid_argument);
}

TEST(Render, ToneSplinePassesThroughItsPointsSmoothly) {
    const std::vector<double> points = {0, 0, 0.25, 0.18, 0.5, 0.52, 0.75, 0.84, 1, 1};
    const dd::ToneSpline s = dd::tone_spline(points);
    for (size_t i = 0; i < points.size(); i += 2) {
        EXPECT_NEAR(dd::evaluate(s, points[i]), points[i + 1], 1e-12);
    }
    // Continuous first derivative across each inner point.
    for (double x : {0.25, 0.5, 0.75}) {
        const double e = 1e-6;
        const double left = (dd::evaluate(s, x) - dd::evaluate(s, x - e)) / e;
        const double right = (dd::evaluate(s, x + e) - dd::evaluate(s, x)) / e;
        EXPECT_NEAR(left, right, 1e-3);
    }
    // Two points make a straight line; outside the points, the end values.
    const dd::ToneSpline line = dd::tone_spline({0, 0, 1, 1});
    EXPECT_NEAR(dd::evaluate(line, 0.3), 0.3, 1e-12);
    EXPECT_EQ(dd::evaluate(s, 1.5), 1.0);
}

TEST(Render, DefaultToneCurveRisesFromZeroToOne) {
    EXPECT_EQ(dd::default_tone_curve(0.0), 0.0);
    EXPECT_EQ(dd::default_tone_curve(1.0), 1.0);
    double last = 0.0;
    for (int i = 1; i <= 4096; ++i) {
        const double y = dd::default_tone_curve(i / 4096.0);
        ASSERT_GT(y, last) << i;
        last = y;
    }
}

TEST(Render, CropSlidesBackInsideTheImage) {
    dng::ColourInputs in;
    in.crop_origin = {7.6, 0.5};
    in.crop_size = {3, 2};
    const dd::CropArea a = dd::default_crop_area(in, 6, 10);
    EXPECT_EQ(a.left, 7u);
    EXPECT_EQ(a.top, 1u);
    EXPECT_EQ(a.cols, 3u);
    EXPECT_EQ(a.rows, 2u);
    in.crop_size = {0, 0};  // no DefaultCropSize: the whole image
    const dd::CropArea whole = dd::default_crop_area(in, 6, 10);
    EXPECT_EQ(whole.rows * whole.cols, 60u);
}

TEST(Render, MonochromeRendersGray) {
    dng::ColourInputs in;
    in.planes = 1;
    in.orientation = 6;  // turned: 2 x 3 becomes 3 x 2
    dd::Image image(2, 3, 1);
    for (size_t i = 0; i < 6; ++i) image.samples[i] = float(i) / 10 + 0.02f;
    dd::RenderOptions o;
    ASSERT_EQ(dd::final_size(2, 3, in, o), (std::array<uint32_t, 2>{3, 2}));
    std::vector<float> rgb(18);
    dd::render_into(image, in, o, dd::on_threads(2), rgb.data());
    // Output (0, 0) is source (1, 0) after a quarter turn clockwise.
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(rgb[c], 0.32f, 1e-6);
    o.bits = 8;
    std::vector<uint8_t> q(18);
    dd::render_into(image, in, o, dd::on_threads(2), q.data());
    EXPECT_EQ(q[0], 82);  // 0.32 * 255 = 81.6
    image.planes = 2;
    in.planes = 2;
    EXPECT_THROW(dd::render_into(image, in, o, dd::on_threads(1), q.data()), dng::UnsupportedError);
}
