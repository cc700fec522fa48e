#include <cstring>

#include "dng/walk.hpp"
#include "module/binding.hpp"

namespace dng_module {

py::array_t<uint16_t> make_uint16_array(const uint16_t* samples, uint32_t width, uint32_t height,
                                        uint16_t samples_per_pixel) {
    const py::ssize_t w = width, h = height, s = samples_per_pixel;
    const py::ssize_t item = sizeof(uint16_t);
    py::array_t<uint16_t> array =
        samples_per_pixel <= 1
            ? py::array_t<uint16_t>({h, w}, {item * w, item})
            : py::array_t<uint16_t>({h, w, s}, {item * s * w, item * s, item});
    // The array is fresh, C-contiguous and owns its data, so the samples go
    // in with one copy in their final order.
    const size_t count = static_cast<size_t>(array.size());
    if (count > 0) std::memcpy(array.mutable_data(), samples, count * sizeof(uint16_t));
    return array;
}

py::array_t<float> make_float32_matrix(const std::array<float, 9>& values) {
    py::array_t<float> matrix({3, 3}, {12, 4});
    auto m = matrix.mutable_unchecked<2>();
    for (py::ssize_t r = 0; r < 3; ++r) {
        for (py::ssize_t c = 0; c < 3; ++c) m(r, c) = values[3 * r + c];
    }
    return matrix;
}

py::array_t<uint16_t> load_dng_raw_only(const std::string& path) {
    const dng::DngImage image = dng::parse_dng(path);
    return make_uint16_array(image.raw.data(), image.width, image.height,
                             image.samples_per_pixel);
}

}  // namespace dng_module
