// The output spaces of the final render: their matrices to and from XYZ D50
// and their display transfer curves.
#pragma once

#include <string>

#include "develop/matrix3.hpp"

namespace dng::develop {

// The output spaces: their primaries adapted to D50 by Bradford and scaled
// so that RGB 1, 1, 1 is exactly the PCS white.
enum class Space { srgb, rec2020, prophoto, display_p3, xyz };

// Throws std::invalid_argument, as dng.develop words it ("space must be
// one of srgb, ..., not '<name>'").
Space space_named(const std::string& name);
Matrix3 space_to_pcs(Space space);
Matrix3 pcs_to_space(Space space);

// The space's display transfer curve, from linear 0..1.
double encode_transfer(Space space, double linear);

}  // namespace dng::develop
