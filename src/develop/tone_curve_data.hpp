// The samples of the tone curve the render applies when the profile has
// none (tone_curve_data.cpp).
#pragma once

namespace dng::develop {

inline constexpr int kDefaultToneCurveSamples = 1025;  // at steps of 1/1024 on 0..1
extern const float kDefaultToneCurve[kDefaultToneCurveSamples];

}  // namespace dng::develop
