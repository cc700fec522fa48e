// dng._core's opcode lists: the parse that dng.opcodes and the development
// share, and a private hook that applies a list to an array.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <cstring>
#include <map>
#include <optional>
#include <thread>

#include "develop/gain_table_map.hpp"
#include "develop/opcodes/apply.hpp"
#include "develop/opcodes/opcodes.hpp"
#include "bindings/dng/binding_helpers.hpp"

namespace py = pybind11;
using namespace dng::develop;

namespace {

// A read-only NumPy array holding a copy of `values` in `shape`.
template <typename T>
py::array frozen_array(const std::vector<T>& values, std::vector<py::ssize_t> shape) {
    // The product of `shape` must equal values.size(): the copy below takes its length from the
    // vector, and nothing here compares the two.
    py::array_t<T> a(shape);
    // An empty vector may have a null data(), which memcpy must not be given even for zero bytes.
    if (!values.empty()) std::memcpy(a.mutable_data(), values.data(), values.size() * sizeof(T));
    // Cleared only after the copy, because mutable_data() throws on an array that is not
    // writeable.
    a.attr("flags").attr("writeable") = false;
    return std::move(a);
}

// Shared by the opcodes that work on an area; each put() nests the result under "area", apart from
// the opcode's own keys.
py::dict area_dict(const OpcodeArea& a) {
    py::dict d;
    d["top"] = a.top;
    d["left"] = a.left;
    d["bottom"] = a.bottom;
    d["right"] = a.right;
    d["plane"] = a.plane;
    d["planes"] = a.planes;
    d["row_pitch"] = a.row_pitch;
    d["col_pitch"] = a.col_pitch;
    return d;
}

// N is deduced from the array, so radial and tangential terms of different lengths go through the
// same helper.
template <size_t N>
py::tuple tuple_of(const std::array<double, N>& values) {
    py::tuple t(N);
    for (size_t i = 0; i < N; ++i) t[i] = values[i];
    return t;
}

// Each opcode's parameters into a dict, by their names in dng.opcodes: one
// overload a type of OpcodeParameters, so that a type without one fails
// to compile in parameters() below.
void put(py::dict& d, const UnknownOpcode& op) {
    // py::bytes copies the data, so the Python object does not depend on the opcode's lifetime.
    d["data"] = py::bytes(reinterpret_cast<const char*>(op.bytes.data()), op.bytes.size());
}

// The warps: their planes, each through plane(dict, plane), and the centre.
template <typename Warp, typename PutPlane>
void put_warp(py::dict& d, const Warp& op, PutPlane&& put_plane) {
    py::list planes;
    for (const auto& p : op.planes) {
        py::dict pd;
        pd["radial"] = tuple_of(p.radial);
        // Called after "radial" is set and on the same dict, so a warp type adds just the keys its
        // planes have beyond the radial terms.
        put_plane(pd, p);
        planes.append(std::move(pd));
    }
    d["planes"] = std::move(planes);
    d["centre_x"] = op.centre_x;
    d["centre_y"] = op.centre_y;
}

void put(py::dict& d, const WarpRectilinear& op) {
    put_warp(d, op, [](py::dict& pd, const WarpRectilinear::Plane& p) {
        pd["tangential"] = tuple_of(p.tangential);
    });
}

void put(py::dict& d, const WarpRectilinear2& op) {
    put_warp(d, op, [](py::dict& pd, const WarpRectilinear2::Plane& p) {
        pd["tangential"] = tuple_of(p.tangential);
        pd["min_valid_radius"] = p.min_valid_radius;
        pd["max_valid_radius"] = p.max_valid_radius;
    });
    d["reciprocal"] = op.reciprocal;
}

void put(py::dict& d, const WarpFisheye& op) {
    // The callback is empty because a fisheye plane gives no keys besides "radial".
    put_warp(d, op, [](py::dict&, const WarpFisheye::Plane&) {});
}

void put(py::dict& d, const FixVignetteRadial& op) {
    d["k"] = tuple_of(op.k);
    d["centre_x"] = op.centre_x;
    d["centre_y"] = op.centre_y;
}

void put(py::dict& d, const FixBadPixelsConstant& op) {
    d["constant"] = op.constant;
    d["bayer_phase"] = op.bayer_phase;
}

void put(py::dict& d, const FixBadPixelsList& op) {
    d["bayer_phase"] = op.bayer_phase;
    // Flattened row by row, since frozen_array copies one contiguous run: points (3, 4) and (7, 8)
    // become 3, 4, 7, 8 with shape (2, 2). Empty lists give shapes (0, 2) and (0, 4), so the
    // column count holds even then.
    std::vector<int32_t> points, rects;
    for (const auto& p : op.points) points.insert(points.end(), p.begin(), p.end());
    // This order fixes the meaning of the array's four columns: top, left, bottom, right.
    for (const BadRect& r : op.rects) rects.insert(rects.end(), {r.top, r.left, r.bottom, r.right});
    d["points"] = frozen_array(points, {py::ssize_t(op.points.size()), 2});
    d["rects"] = frozen_array(rects, {py::ssize_t(op.rects.size()), 4});
}

void put(py::dict& d, const TrimBounds& op) {
    d["top"] = op.top;
    d["left"] = op.left;
    d["bottom"] = op.bottom;
    d["right"] = op.right;
}

void put(py::dict& d, const MapTable& op) {
    d["area"] = area_dict(op.area);
    d["table"] = frozen_array(op.table, {py::ssize_t(op.table.size())});
}

void put(py::dict& d, const MapPolynomial& op) {
    d["area"] = area_dict(op.area);
    // The cast yields a list; the tuple around it keeps callers from changing the coefficients in
    // place.
    d["coefficients"] = py::tuple(py::cast(op.coefficients));
}

void put(py::dict& d, const GainMap& op) {
    d["area"] = area_dict(op.area);
    d["points_v"] = op.points_v;
    d["points_h"] = op.points_h;
    d["spacing_v"] = op.spacing_v;
    d["spacing_h"] = op.spacing_h;
    d["origin_v"] = op.origin_v;
    d["origin_h"] = op.origin_h;
    // The plane index varies fastest: gain (v, h, p) is element (v * points_h + h) * map_planes +
    // p, so in a 2 x 3 x 1 map the gain at (1, 2, 0) is element 5.
    d["gains"] = frozen_array(op.gains, {py::ssize_t(op.points_v), py::ssize_t(op.points_h),
                                         py::ssize_t(op.map_planes)});
}

// DeltaPerRow, DeltaPerColumn, ScalePerRow and ScalePerColumn.
void put(py::dict& d, const LineValues& op) {
    // The dict does not say which of the four opcodes it came from; the name and id that parse()
    // puts beside it do.
    d["area"] = area_dict(op.area);
    d["values"] = frozen_array(op.values, {py::ssize_t(op.values.size())});
}

py::dict parameters(const OpcodeParameters& parameters) {
    py::dict d;
    // The overload of put() is chosen by the type the variant holds.
    std::visit([&](const auto& op) { put(d, op); }, parameters);
    return d;
}

std::vector<Opcode> parse_buffer(const py::buffer& data) {
    // `info` keeps the buffer exported while the parser reads it. It is declared before
    // `unlocked`, so it is destroyed after it, and the buffer is released with the interpreter
    // lock held again.
    const py::buffer_info info = data.request();
    // The parser gets a bare pointer and a length, so a strided view such as memoryview(b)[::2]
    // has to be refused: its items are not adjacent in memory.
    if (!PyBuffer_IsContiguous(info.view(), 'C')) {
        throw py::type_error("the buffer must be contiguous");
    }
    const auto* bytes = static_cast<const uint8_t*>(info.ptr);
    // The length in bytes, not items: a buffer of 10 two-byte items gives 20.
    const size_t size = size_t(info.size * info.itemsize);
    py::gil_scoped_release unlocked;
    return parse_opcode_list(bytes, size);
}

// (name, id, version, optional, skip_if_preview, parameters) per opcode.
// A list's opcodes share their names and version tuples: one value each.
py::list parse(const py::buffer& data) {
    py::list result;
    std::map<uint32_t, py::str> names;
    std::map<std::array<uint8_t, 4>, py::tuple> versions;
    for (const Opcode& op : parse_buffer(data)) {
        auto name = names.find(op.id);
        // emplace() returns an iterator and a flag; `.first` leaves `name` at the new entry, so
        // the append below works the same for a first or a repeated id.
        if (name == names.end()) name = names.emplace(op.id, py::str(opcode_name(op.id))).first;
        auto version = versions.find(op.version);
        if (version == versions.end()) {
            version = versions.emplace(op.version, py::make_tuple(op.version[0], op.version[1],
                                                                  op.version[2], op.version[3]))
                          .first;
        }
        result.append(py::make_tuple(name->second, op.id, version->second, op.optional,
                                     op.skip_if_preview, parameters(op.parameters)));
    }
    return result;
}

unsigned threads_of(std::optional<int> threads) {
    if (!threads) {
        const unsigned cores = std::thread::hardware_concurrency();
        // hardware_concurrency() may return 0 when the count is unknown; one thread is used then.
        return cores == 0 ? 1 : cores;
    }
    // Checked before the conversion to unsigned, which would turn -1 into a huge thread count.
    if (*threads < 1) throw py::value_error("threads must be None or at least 1");
    return unsigned(*threads);
}

py::tuple apply_hook(const py::array& array, const py::buffer& data, int list_number,
                     std::optional<int> threads, bool on_16_bit_grid) {
    if (list_number < 1 || list_number > 3) throw py::value_error("list_number must be 1, 2 or 3");
    // Other dtypes and memory layouts are converted to C-ordered float32, which the flat indexing
    // below relies on. ensure() returns an empty handle and clears the Python error when it cannot
    // convert, hence the test that follows.
    const auto image_in = py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(array);
    if (!image_in || (image_in.ndim() != 2 && image_in.ndim() != 3)) {
        throw py::type_error("image must be a float32 array (H, W) or (H, W, C)");
    }
    const unsigned n = threads_of(threads);
    const std::vector<Opcode> list = parse_buffer(data);
    const uint32_t rows = uint32_t(image_in.shape(0));
    const uint32_t cols = uint32_t(image_in.shape(1));
    const uint32_t planes = image_in.ndim() == 3 ? uint32_t(image_in.shape(2)) : 1;
    Image image(rows, cols, planes, on_16_bit_grid);
    const float* in = image_in.data();
    for (uint32_t r = 0; r < rows; ++r) {
        for (uint32_t c = 0; c < cols; ++c) {
            for (uint32_t p = 0; p < planes; ++p) {
                // From interleaved samples to the image's (plane, row, column) access: with 4
                // columns and 3 planes, row 1, column 2, plane 0 is element (1 * 4 + 2) * 3 = 18.
                // The size_t cast keeps the product out of 32-bit arithmetic.
                image.at(p, r, c) = in[(size_t(r) * cols + c) * planes + p];
            }
        }
    }
    // Declared outside the unlocked block, because it is filled without the interpreter lock but
    // turned into Python objects after the lock is back.
    OpcodeReport report;
    {
        py::gil_scoped_release unlocked;
        // A 16-bit stage comes on the grid, as the opcodes expect it.
        snap_to_16_bit_grid(image, n);
        apply_opcode_list(image, list, list_number, n, report);
    }
    // The size is read from the image after the opcodes have run, not from the input, so a list
    // that trims the image yields a smaller array.
    std::vector<py::ssize_t> shape{py::ssize_t(image.rows), py::ssize_t(image.cols)};
    // The input decides the number of axes: (H, W) comes back as (H, W), and (H, W, 1) keeps its
    // last axis.
    if (image_in.ndim() == 3) shape.push_back(image.planes);
    py::array_t<float> out(shape);
    float* o = out.mutable_data();
    for (uint32_t r = 0; r < image.rows; ++r) {
        for (uint32_t c = 0; c < image.cols; ++c) {
            for (uint32_t p = 0; p < image.planes; ++p) {
                o[(size_t(r) * image.cols + c) * image.planes + p] = image.at(p, r, c);
            }
        }
    }
    return py::make_tuple(std::move(out), py::tuple(py::cast(report.skipped)));
}

py::object parse_gain_table_map_hook(const py::buffer& data, bool little_endian, int version) {
    if (version != 1 && version != 2) throw py::value_error("version must be 1 or 2");
    const py::buffer_info info = data.request();
    if (!PyBuffer_IsContiguous(info.view(), 'C')) {
        throw py::type_error("the buffer must be contiguous");
    }
    const auto* bytes = static_cast<const uint8_t*>(info.ptr);
    const size_t size = size_t(info.size * info.itemsize);
    // Outlives the unlocked block, so that the dict is built from it with the interpreter lock
    // held.
    GainTableMap map;
    {
        py::gil_scoped_release unlocked;
        map = parse_gain_table_map(bytes, size, little_endian, version);
    }
    return dng_core::gain_table_map_dict(&map);
}

}  // namespace

py::object dng_core::gain_table_map_dict(const GainTableMap* map) {
    // A null pointer means there is no map and becomes None, so a caller need not test for it
    // first.
    if (!map) return py::none();
    py::dict d;
    d["version"] = map->version;
    // Pairs are in (vertical, horizontal) order, matching the first two axes of "gains".
    d["points"] = py::make_tuple(map->points_v, map->points_h);
    d["spacing"] = py::make_tuple(map->spacing_v, map->spacing_h);
    d["origin"] = py::make_tuple(map->origin_v, map->origin_h);
    d["table_points"] = map->table_points;
    d["weights"] = py::make_tuple(map->weights[0], map->weights[1], map->weights[2],
                                  map->weights[3], map->weights[4]);
    d["data_type"] = map->data_type;
    d["gamma"] = map->gamma;
    d["gain_range"] = py::make_tuple(map->gain_min, map->gain_max);
    // The table index is the last axis and varies fastest; the gains are copied, so the dict stays
    // valid once `map` is gone.
    d["gains"] = frozen_array(map->gains, {py::ssize_t(map->points_v), py::ssize_t(map->points_h),
                                           py::ssize_t(map->table_points)});
    return std::move(d);
}

void bind_opcodes(py::module_& m) {
    m.def("parse_gain_table_map", &parse_gain_table_map_hook, py::arg("data"),
          py::arg("little_endian"), py::arg("version"),
          "A ProfileGainTableMap's fields (version 1, tag 52525) or ProfileGainTableMap2's "
          "(version 2, tag 52544), its bytes as stored, as a dict.");
    m.def("parse_opcode_list", &parse, py::arg("data"),
          "The opcodes of an opcode list (its bytes as stored): (name, id, version, optional, "
          "skip_if_preview, parameters) each.");
    // With the defaults, `threads` takes the hardware's thread count and the image is treated as
    // being on the 16-bit grid.
    m.def("_apply_opcode_list", &apply_hook, py::arg("image"), py::arg("data"),
          py::arg("list_number"), py::arg("threads") = py::none(),
          py::arg("on_16_bit_grid") = true,
          "Test hook: applies an opcode list to a float32 image (H, W) or (H, W, C); returns "
          "(new image, skipped opcodes).");
}
