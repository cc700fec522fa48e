// Tone curves of the render: the profile's, through its points as a smooth
// spline, the reference render's own for profiles without one, and the
// darkening of a negative BaselineExposure.
#pragma once

#include <vector>

namespace dng::develop {

// The reference render's tone curve, when the profile has none: 1025
// samples on 0..1 (tone_curve_data.cpp), interpolated linearly.
double default_tone_curve(double x);

// A profile's tone curve through its points, as a smooth spline of
// Hermite segments.
struct ToneSpline {
    std::vector<double> x, y, slope;
};
ToneSpline tone_spline(const std::vector<double>& points);
double evaluate(const ToneSpline& spline, double x);

// Negative exposure beyond what BaselineExposure raises darkens the tone
// curve instead: linear up to a quarter, then a quadratic that still takes
// 1 to 1. The identity for exposure >= 0.
double exposure_tone(double exposure, double x);

}  // namespace dng::develop
