#include "develop/image.hpp"

#include <algorithm>
#include <cmath>

#include "dng/parallel.hpp"

namespace dng::develop {

void snap_to_16_bit_grid(Image& image, const Context& context) {
    if (!image.on_16_bit_grid || image.samples.empty()) return;
    constexpr size_t kChunk = size_t(1) << 16;
    const size_t n = image.samples.size();
    float* s = image.samples.data();
    parallel_for(0, (n + kChunk - 1) / kChunk, context.threads, [&](size_t chunk) {
        const size_t end = std::min(n, (chunk + 1) * kChunk);
        for (size_t i = chunk * kChunk; i < end; ++i) {
            const float v = std::clamp(s[i], 0.0f, 1.0f);
            s[i] = std::nearbyint(v * 65535.0f) * (1.0f / 65535.0f);
        }
    });
}

}  // namespace dng::develop
