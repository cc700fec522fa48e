#include "dng/walk.hpp"
#include "bindings/compat/binding.hpp"
#include "bindings/record_dict/record_dict.hpp"

namespace dng_module {

namespace {

// The file system ends a path at its first NUL byte: such a path would name
// another file than the one given, so it is refused before anything is
// opened.
void check_path(const std::string& path) {
    if (path.find('\0') != std::string::npos) throw py::value_error(kEmbeddedNull);
}

}  // namespace

py::dict load_dng(const std::string& path) {
    check_path(path);
    const dng::DngImage image = dng::parse_dng(path);
    py::dict result;
    result["raw"] = record_dict::make_uint16_array(image.raw.data(), image.width, image.height,
                                                   image.samples_per_pixel);
    record_dict::add_record_fields(result, image);
    return result;
}

py::array_t<uint16_t> load_dng_raw_only(const std::string& path) {
    check_path(path);
    const dng::DngImage image = dng::parse_dng(path);
    return record_dict::make_uint16_array(image.raw.data(), image.width, image.height,
                                          image.samples_per_pixel);
}

}  // namespace dng_module
