/*
 * Converts a parsed DngImage into Python values: NumPy arrays for samples and matrices, and plain
 * numbers, strings, lists and bytes for the rest. A static table pairs each key with a conversion
 * function, and add_record_fields walks it from top to bottom, so the table alone decides which
 * keys exist and in what order. Small helpers ahead of the table settle how each kind of value
 * looks in Python, including which absent ones become None. The values are copied, so the results
 * stay valid after the record is gone. All of it creates Python objects and so must run with the
 * GIL held.
 */
#include "bindings/record_dict/record_dict.hpp"

#include <cstring>
#include <utility>

namespace record_dict {

namespace {

using dng::DngImage;

// The element's C++ type picks the Python type, so floating-point values become float and integers
// int. The list is created at its full size with unset slots, which is why the loop has to fill
// every index before the list is handed out. An empty input gives an empty list, not None.
template <typename Seq>
py::list to_list(const Seq& values) {
    py::list list(values.size());
    for (size_t i = 0; i < values.size(); ++i) list[i] = py::cast(values[i]);
    return list;
}

// int elements for the CFA pattern and the version bytes, not bytes objects.
template <typename Seq>
py::list to_int_list(const Seq& values) {
    py::list list(values.size());
    // Widening to unsigned first makes each byte a number: a stored byte 2 becomes the int 2.
    for (size_t i = 0; i < values.size(); ++i) list[i] = py::int_(static_cast<unsigned>(values[i]));
    return list;
}

// For fields where empty means absent, so that Python code can test for None. Fields that go
// through to_list directly keep an empty list instead.
template <typename Seq>
py::object list_or_none(const Seq& values) {
    // Both branches are wrapped in py::object because the conditional operator needs one common
    // type.
    return values.empty() ? py::object(py::none()) : py::object(to_list(values));
}

// An absent list and one of zero length both come out as None. The size is passed explicitly, so
// zero bytes inside the data do not cut it short.
py::object bytes_or_none(const std::vector<uint8_t>& buffer) {
    if (buffer.empty()) return py::none();
    return py::bytes(reinterpret_cast<const char*>(buffer.data()), buffer.size());
}

// Presence comes from the flag and not from the values, so a matrix of nine zeros that is marked
// present is still returned as an array.
py::object matrix_or_none(bool present, const std::array<float, 9>& values) {
    return present ? py::object(make_float32_matrix(values)) : py::object(py::none());
}

// Strict UTF-8: a string that is not valid UTF-8 raises UnicodeDecodeError.
py::str to_str(const std::string& text) { return py::str(text.data(), text.size()); }

// The dict has the same three keys whether or not the file has a profile, so callers must look at
// "present" before they use slope and offset.
py::dict noise_profile_dict(const dng::NoiseProfileInfo& np) {
    py::dict dict;
    dict["present"] = py::bool_(np.present);
    dict["slope"] = py::float_(np.slope);
    dict["offset"] = py::float_(np.offset);
    return dict;
}

// The keys of the result after "raw", in order, each with the record field
// it comes from and its conversion.
using Field = std::pair<const char*, py::object (*)(const DngImage&)>;

// The lambdas capture nothing, so they convert to the plain function pointers of Field. That needs
// a return type of exactly py::object, hence the explicit one wherever the expression yields
// something more specific. A new key goes in at the position it should have in the dict, and the
// count of 44 stated in the header changes with it.
const Field kFields[] = {
    {"width", [](const DngImage& d) -> py::object { return py::int_(d.width); }},
    {"height", [](const DngImage& d) -> py::object { return py::int_(d.height); }},
    {"bits_per_sample", [](const DngImage& d) -> py::object { return py::int_(d.bits_per_sample); }},
    {"compression", [](const DngImage& d) -> py::object { return py::int_(d.compression); }},
    {"photometric_interpretation", [](const DngImage& d) -> py::object { return py::int_(d.photometric_interpretation); }},
    {"samples_per_pixel", [](const DngImage& d) -> py::object { return py::int_(d.samples_per_pixel); }},
    {"is_tiled", [](const DngImage& d) -> py::object { return py::bool_(d.is_tiled); }},
    {"tile_width", [](const DngImage& d) -> py::object { return py::int_(d.tile_width); }},
    {"tile_length", [](const DngImage& d) -> py::object { return py::int_(d.tile_length); }},
    {"cfa_pattern", [](const DngImage& d) -> py::object { return to_int_list(d.cfa_pattern); }},
    {"cfa_repeat_rows", [](const DngImage& d) -> py::object { return py::int_(d.cfa_repeat_rows); }},
    {"cfa_repeat_cols", [](const DngImage& d) -> py::object { return py::int_(d.cfa_repeat_cols); }},
    {"cfa_layout", [](const DngImage& d) -> py::object { return py::int_(d.cfa_layout); }},
    {"black_level", [](const DngImage& d) -> py::object { return to_list(d.black_level); }},
    {"white_level", [](const DngImage& d) -> py::object { return py::int_(d.white_level); }},
    {"white_level_per_sample", [](const DngImage& d) { return list_or_none(d.white_level_per_sample); }},
    {"linearization_table", [](const DngImage& d) { return list_or_none(d.linearization_table); }},
    {"black_level_repeat_rows", [](const DngImage& d) -> py::object { return py::int_(d.black_level_repeat_rows); }},
    {"black_level_repeat_cols", [](const DngImage& d) -> py::object { return py::int_(d.black_level_repeat_cols); }},
    {"color_matrix_1", [](const DngImage& d) -> py::object { return make_float32_matrix(d.color_matrix_1); }},
    {"color_matrix_2", [](const DngImage& d) { return matrix_or_none(d.has_color_matrix_2, d.color_matrix_2); }},
    {"calibration_illuminant_1", [](const DngImage& d) -> py::object { return py::int_(d.calibration_illuminant_1); }},
    {"calibration_illuminant_2", [](const DngImage& d) -> py::object { return py::int_(d.calibration_illuminant_2); }},
    {"forward_matrix_1", [](const DngImage& d) { return matrix_or_none(d.has_forward_matrix_1, d.forward_matrix_1); }},
    {"forward_matrix_2", [](const DngImage& d) { return matrix_or_none(d.has_forward_matrix_2, d.forward_matrix_2); }},
    {"as_shot_neutral", [](const DngImage& d) -> py::object { return to_list(d.as_shot_neutral); }},
    {"active_area", [](const DngImage& d) -> py::object { return to_list(d.active_area); }},
    {"has_active_area", [](const DngImage& d) -> py::object { return py::bool_(d.has_active_area); }},
    {"default_crop_origin", [](const DngImage& d) -> py::object { return to_list(d.default_crop_origin); }},
    {"default_crop_size", [](const DngImage& d) -> py::object { return to_list(d.default_crop_size); }},
    {"baseline_exposure", [](const DngImage& d) -> py::object { return py::float_(d.baseline_exposure); }},
    {"iso_speed", [](const DngImage& d) -> py::object { return py::float_(d.iso_speed); }},
    {"exposure_time", [](const DngImage& d) -> py::object { return py::float_(d.exposure_time); }},
    {"f_number", [](const DngImage& d) -> py::object { return py::float_(d.f_number); }},
    {"focal_length", [](const DngImage& d) -> py::object { return py::float_(d.focal_length); }},
    {"noise_profile", [](const DngImage& d) -> py::object { return noise_profile_dict(d.noise_profile); }},
    {"opcode_list_1", [](const DngImage& d) { return bytes_or_none(d.opcode_list_1); }},
    {"opcode_list_2", [](const DngImage& d) { return bytes_or_none(d.opcode_list_2); }},
    {"opcode_list_3", [](const DngImage& d) { return bytes_or_none(d.opcode_list_3); }},
    {"make", [](const DngImage& d) -> py::object { return to_str(d.make); }},
    {"model", [](const DngImage& d) -> py::object { return to_str(d.model); }},
    {"unique_camera_model", [](const DngImage& d) -> py::object { return to_str(d.unique_camera_model); }},
    {"serial_number", [](const DngImage& d) -> py::object { return to_str(d.serial_number); }},
    {"dng_version", [](const DngImage& d) -> py::object { return to_int_list(d.dng_version); }},
};

}  // namespace

// The caller must supply at least width x height x samples values, since nothing here can check
// the buffer's length. A samples_per_pixel of 0 is treated as 1 and gives a two-dimensional array.
py::array_t<uint16_t> make_uint16_array(const uint16_t* samples, uint32_t width, uint32_t height,
                                        uint16_t samples_per_pixel) {
    // Widened before the strides are computed, so that the products are formed in py::ssize_t. A
    // row of 4 pixels with 3 samples gives strides of 24, 6 and 2 bytes.
    const py::ssize_t w = width, h = height, s = samples_per_pixel;
    const py::ssize_t item = sizeof(uint16_t);
    py::array_t<uint16_t> array =
        samples_per_pixel <= 1
            ? py::array_t<uint16_t>({h, w}, {item * w, item})
            : py::array_t<uint16_t>({h, w, s}, {item * s * w, item * s, item});
    // The array is fresh, C-contiguous and owns its data, so the samples go
    // in with one copy in their final order.
    const size_t count = static_cast<size_t>(array.size());
    // An image without pixels may come with a null pointer, which memcpy does not allow even for a
    // length of zero.
    if (count > 0) std::memcpy(array.mutable_data(), samples, count * sizeof(uint16_t));
    return array;
}

py::array_t<float> make_float32_matrix(const std::array<float, 9>& values) {
    // The strides are in bytes: 12 for a row of three 4-byte floats, 4 from one column to the
    // next.
    py::array_t<float> matrix({3, 3}, {12, 4});
    // Unchecked access skips the bounds test on each element, so the loops must stay within 0..2.
    // Row 2, column 1 takes values[7].
    auto m = matrix.mutable_unchecked<2>();
    for (py::ssize_t r = 0; r < 3; ++r) {
        for (py::ssize_t c = 0; c < 3; ++c) m(r, c) = values[3 * r + c];
    }
    return matrix;
}

// Writes straight into the caller's dict, after whatever keys it already holds. If a conversion
// throws, the keys before it remain set: a model that is not valid UTF-8 leaves everything up to
// "make" in place.
void add_record_fields(py::dict& result, const DngImage& image) {
    for (const auto& [key, convert] : kFields) result[key] = convert(image);
}

}  // namespace record_dict
