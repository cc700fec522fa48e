#include "develop/render_colour.hpp"

#include <cmath>
#include <stdexcept>

#include "develop/render.hpp"

namespace dng::develop::render {

ColourStep plan_colour(const ColourInputs& in, Space space, bool look, bool mono,
                       bool on_16_bit_grid, double exposure) {
    ColourStep s;
    const CameraColour cc = mono ? CameraColour{} : camera_colour(in, as_shot_white(in));
    s.weights = cc.weights;
    // Integer raws put the sensor's clipping at 1: values past the camera's
    // white are clipped there, so that blown highlights stay neutral.
    s.clip_white = on_16_bit_grid || look;
    for (int i = 0; i < 3; ++i) s.white[i] = float(cc.camera_white[i]);

    // The look's working space is linear ProPhoto, as the reference render's.
    const Space work = look ? Space::prophoto : space;
    Matrix3 to_work = multiply(pcs_to_space(work), cc.camera_to_pcs);
    if (mono) {
        const Vector3 gray = multiply(pcs_to_space(work), d50_xyz());
        to_work = {gray[0], 0, 0, gray[1], 0, 0, gray[2], 0, 0};
    }
    const Matrix3 to_final = multiply(pcs_to_space(space), space_to_pcs(Space::prophoto));
    if (!look) to_work = scaled(to_work, std::pow(2.0, exposure));
    for (int i = 0; i < 9; ++i) {
        s.to_work[i] = float(to_work[i]);
        s.to_final[i] = float(to_final[i]);
        // Samples are at most 1 (or the camera's white): entries this large
        // would overflow their sums, and come from no camera.
        if (!(std::fabs(s.to_work[i]) <= kMaxTransformEntry)) {
            throw std::runtime_error(colour_msg::kNotFinite);
        }
    }
    return s;
}

}  // namespace dng::develop::render
