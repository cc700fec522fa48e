#include "develop/render_crop.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "dng/parallel.hpp"

namespace dng::develop {

namespace {

// Crop origins and sizes are held within 2^30 before they become ints:
// beyond any image, and the sums below stay in range.
int round_half_up(double v) { return int(std::floor(std::clamp(v, 0.0, 1073741824.0) + 0.5)); }

}  // namespace

CropArea default_crop_area(const ColourInputs& in, uint32_t rows, uint32_t cols) {
    if (in.crop_size[0] <= 0.0 || in.crop_size[1] <= 0.0) return {0, 0, rows, cols};
    int left = round_half_up(in.crop_origin[0]);
    int top = round_half_up(in.crop_origin[1]);
    int right = left + round_half_up(in.crop_size[0]);
    int bottom = top + round_half_up(in.crop_size[1]);
    // Rounding may push the area off the image by a pixel: slide it back.
    if (right > int(cols)) {
        left -= right - int(cols);
        right = int(cols);
    }
    if (bottom > int(rows)) {
        top -= bottom - int(rows);
        bottom = int(rows);
    }
    left = std::max(left, 0);
    top = std::max(top, 0);
    if (right <= left || bottom <= top) return {0, 0, rows, cols};
    return {uint32_t(top), uint32_t(left), uint32_t(bottom - top), uint32_t(right - left)};
}

std::array<uint32_t, 2> default_final_size(const ColourInputs& in, const CropArea& crop) {
    // DefaultScale corrects a sensor's pixel aspect ratio or a binned
    // readout: factors of 1 to 2 in practice. A final image more than
    // kMaxDefaultScale times the crop either way is no picture but an
    // allocation a few bytes of a file could ask for.
    constexpr double kMaxDefaultScale = 16.0;
    const double r = std::floor(crop.rows * in.default_scale[1] + 0.5);
    const double c = std::floor(crop.cols * in.default_scale[0] + 0.5);
    if (!(r <= kMaxDefaultScale * std::max(crop.rows, 1u)) ||
        !(c <= kMaxDefaultScale * std::max(crop.cols, 1u)) || r > 2147483647.0 ||
        c > 2147483647.0) {
        throw std::runtime_error("DefaultScale is out of range");
    }
    // Scaled up, the picture is a claim of the file's like any other: at
    // most max(kScaledPixelsAlways, kScaledPixelsPerFileByte x the file's
    // size) pixels. So is the resample's halfway image, the crop's rows at
    // the new width.
    const double pixels = std::max(r, double(crop.rows)) * c;
    if (pixels > double(crop.rows) * crop.cols &&
        pixels > std::max(kScaledPixelsAlways, kScaledPixelsPerFileByte * double(in.file_size))) {
        throw std::runtime_error("DefaultScale is out of range");
    }
    return {uint32_t(std::max(1.0, r)), uint32_t(std::max(1.0, c))};
}

namespace render {

CropStep plan_crop(const ColourInputs& in, const Image& stage3, bool crop) {
    CropStep s;
    s.area = {0, 0, stage3.rows, stage3.cols};
    s.rows = stage3.rows;
    s.cols = stage3.cols;
    if (!crop) return s;
    s.area = default_crop_area(in, stage3.rows, stage3.cols);
    const std::array<uint32_t, 2> size = default_final_size(in, s.area);
    s.rows = size[0];
    s.cols = size[1];
    s.resample = size[0] != s.area.rows || size[1] != s.area.cols;
    return s;
}

namespace {

// A cubic resampling kernel (Catmull-Rom), widened by the reduction when
// the image shrinks.
struct Taps {
    std::vector<int> first;     // per output index, the first source index
    std::vector<int> count;
    std::vector<float> weights;  // per output index, `width` weights
    int width = 0;
};

Taps resample_taps(uint32_t in, uint32_t out) {
    Taps t;
    const double scale = double(in) / out;
    const double support = 2.0 * std::max(1.0, scale);
    t.width = int(std::ceil(support)) * 2 + 1;
    t.first.resize(out);
    t.count.resize(out);
    t.weights.assign(size_t(out) * t.width, 0.0f);
    auto kernel = [](double x) {
        x = std::fabs(x);
        if (x < 1.0) return 1.5 * x * x * x - 2.5 * x * x + 1.0;
        if (x < 2.0) return -0.5 * x * x * x + 2.5 * x * x - 4.0 * x + 2.0;
        return 0.0;
    };
    const double stretch = std::max(1.0, scale);
    for (uint32_t o = 0; o < out; ++o) {
        const double centre = (o + 0.5) * scale - 0.5;
        int lo = int(std::ceil(centre - support));
        int hi = int(std::floor(centre + support));
        lo = std::max(lo, 0);
        hi = std::min(hi, int(in) - 1);
        double sum = 0.0;
        const int n = std::min(hi - lo + 1, t.width);
        for (int k = 0; k < n; ++k) sum += kernel((lo + k - centre) / stretch);
        t.first[o] = lo;
        t.count[o] = n;
        for (int k = 0; k < n; ++k) {
            t.weights[size_t(o) * t.width + k] =
                float(sum != 0.0 ? kernel((lo + k - centre) / stretch) / sum : 0.0);
        }
    }
    return t;
}

}  // namespace

Image resample(const Image& src, const CropArea& crop, uint32_t rows, uint32_t cols,
               const Context& context) {
    const Taps th = resample_taps(crop.cols, cols);
    const Taps tv = resample_taps(crop.rows, rows);
    Image mid(crop.rows, cols, src.planes, false);
    Image out(rows, cols, src.planes, false);
    parallel_for(0, size_t(src.planes) * crop.rows, context.threads, [&](size_t i) {
        const uint32_t p = uint32_t(i / crop.rows), r = uint32_t(i % crop.rows);
        const float* in = src.plane(p) + size_t(crop.top + r) * src.cols + crop.left;
        float* o = mid.plane(p) + size_t(r) * cols;
        for (uint32_t c = 0; c < cols; ++c) {
            const float* w = &th.weights[size_t(c) * th.width];
            float sum = 0.0f;
            for (int k = 0; k < th.count[c]; ++k) sum += w[k] * in[th.first[c] + k];
            o[c] = sum;
        }
    });
    parallel_for(0, size_t(src.planes) * rows, context.threads, [&](size_t i) {
        const uint32_t p = uint32_t(i / rows), r = uint32_t(i % rows);
        float* o = out.plane(p) + size_t(r) * cols;
        const float* w = &tv.weights[size_t(r) * tv.width];
        std::fill(o, o + cols, 0.0f);
        for (int k = 0; k < tv.count[r]; ++k) {
            const float* in = mid.plane(p) + size_t(tv.first[r] + k) * cols;
            for (uint32_t c = 0; c < cols; ++c) o[c] += w[k] * in[c];
        }
    });
    return out;
}

}  // namespace render
}  // namespace dng::develop
