#include "dng/walk.hpp"
#include "module/binding.hpp"
#include "record_dict/record_dict.hpp"

namespace dng_module {

py::dict load_dng(const std::string& path) {
    const dng::DngImage image = dng::parse_dng(path);
    py::dict result;
    result["raw"] = record_dict::make_uint16_array(image.raw.data(), image.width, image.height,
                                                   image.samples_per_pixel);
    record_dict::add_record_fields(result, image);
    return result;
}

py::array_t<uint16_t> load_dng_raw_only(const std::string& path) {
    const dng::DngImage image = dng::parse_dng(path);
    return record_dict::make_uint16_array(image.raw.data(), image.width, image.height,
                                          image.samples_per_pixel);
}

}  // namespace dng_module
