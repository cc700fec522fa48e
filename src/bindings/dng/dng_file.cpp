// dng._core's one opened file, DngFileCore: a DNG file's directories parsed
// when it is opened (a path, a descriptor, a buffer or a file object), its
// pixels, previews, masks, directories and development read when asked for,
// each with the interpreter lock released; and the hooks its reads share:
// the NumPy arrays the samples go straight into, and the Ctrl-C poll.
#include <pybind11/gil_safe_call_once.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "dng/development_tags.hpp"
#include "dng/directories.hpp"
#include "dng/masks.hpp"
#include "dng/previews.hpp"
#include "dng/walk.hpp"
#include "bindings/dng/array_memory.hpp"
#include "bindings/dng/binding_helpers.hpp"
#include "bindings/dng/python_file_source.hpp"
#include "bindings/record_dict/record_dict.hpp"

namespace py = pybind11;
using dng_core::thread_count;

namespace {

using dng_core::PythonErrorSet;

// numpy.zeros and numpy.empty, looked up once. Stored the way pybind11
// advises for a module's cached objects: never destroyed, so no Python
// reference is released from the C library's exit handlers after the
// interpreter has finalised.
const py::object& numpy_zeros() {
    PYBIND11_CONSTINIT static py::gil_safe_call_once_and_store<py::object> storage;
    return storage.call_once_and_store_result([] { return py::module_::import("numpy").attr("zeros"); })
        .get_stored();
}
const py::object& numpy_empty() {
    PYBIND11_CONSTINIT static py::gil_safe_call_once_and_store<py::object> storage;
    return storage
        .call_once_and_store_result([] { return py::module_::import("numpy").attr("empty"); })
        .get_stored();
}

// The raw array, (H, W) or (H, W, S): zeros, or left as the memory comes
// when the loader writes every sample (`whole`).
py::array_t<uint16_t> raw_array(const dng::DngImage& image, bool whole = false) {
    py::tuple shape;
    if (image.samples_per_pixel <= 1) {
        shape = py::make_tuple(image.height, image.width);
    } else {
        shape = py::make_tuple(image.height, image.width, image.samples_per_pixel);
    }
    // Its memory from our handler: a fresh block's pages are zero-filled by
    // the system as they are first touched, a cached one is cleared for
    // numpy.zeros and taken as it is for numpy.empty.
    dng_core::LargeArrayMemory memory;
    return (whole ? numpy_empty() : numpy_zeros())(shape, py::dtype::of<uint16_t>());
}

template <typename T>
py::object or_none(const std::optional<T>& value) {
    return value ? py::cast(*value) : py::none();
}

// The keys after "raw_ifd", in order, each None when the file lacks it.
void add_dataset_fields(py::dict& result, const dng::DatasetMetadata& d) {
    result["orientation"] = py::int_(d.orientation);
    result["capture_time"] = or_none(d.capture_time);
    if (d.gps) {
        py::dict gps;
        gps["latitude"] = d.gps->latitude;
        gps["longitude"] = d.gps->longitude;
        gps["altitude"] = or_none(d.gps->altitude);
        gps["timestamp"] = or_none(d.gps->timestamp);
        result["gps"] = std::move(gps);
    } else {
        result["gps"] = py::none();
    }
    result["lens_make"] = or_none(d.lens_make);
    result["lens_model"] = or_none(d.lens_model);
    result["exposure_program"] = or_none(d.exposure_program);
    result["baseline_noise"] = or_none(d.baseline_noise);
    result["baseline_sharpness"] = or_none(d.baseline_sharpness);
    result["linear_response_limit"] = or_none(d.linear_response_limit);
    result["profile_name"] = or_none(d.profile_name);
}

// Whether the calling thread, which holds the lock, is Python's main thread.
bool on_main_thread() {
    py::object main_thread = py::module_::import("threading").attr("main_thread")();
    return main_thread.attr("ident").cast<unsigned long>() == PyThread_get_thread_ident();
}

// The hooks of a pixel load: the array is made under the lock, and the
// calling thread looks for signals between pieces.
dng::PixelHooks array_hooks(py::object& array) {
    dng::PixelHooks hooks;
    hooks.allocate = [&array](const dng::DngImage& image, uint64_t, bool whole) {
        return static_cast<uint16_t*>(
            dng_core::array_memory(array, [&] { return raw_array(image, whole); }));
    };
    // Python runs signal handlers on its main thread only, and
    // PyErr_CheckSignals does nothing on any other. A load on another thread
    // (load_many's workers, a thread pool) therefore does not poll: taking
    // the lock between pieces would only make parallel loads queue for it.
    if (on_main_thread()) {
        hooks.poll = [] {
            py::gil_scoped_acquire lock;
            if (PyErr_CheckSignals() != 0) throw PythonErrorSet{};
        };
    }
    return hooks;
}

// Runs `work` with the lock released; a Python exception a hook left set is
// raised as it is.
template <typename Work>
void without_lock(Work&& work) {
    try {
        py::gil_scoped_release unlocked;
        work();
    } catch (const PythonErrorSet&) {
        throw py::error_already_set();
    }
}

}  // namespace

dng::PixelHooks dng_core::raw_array_hooks(py::object& array) { return array_hooks(array); }

void dng_core::run_without_lock(const std::function<void()>& work) { without_lock(work); }

namespace {

// The keys after "raw", in their order.
void add_metadata(py::dict& result, const dng::ParsedDng& parsed) {
    try {
        record_dict::add_record_fields(result, parsed.image);
    } catch (py::error_already_set& e) {
        // Make, Model, UniqueCameraModel or the serial number is not UTF-8:
        // _dng raises the UnicodeDecodeError itself; here it is a damaged
        // file like any other, with the same message and the decode error
        // as its cause.
        if (!e.matches(PyExc_UnicodeDecodeError)) throw;
        const std::string message = py::str(e.value());
        py::raise_from(e, dng_core::format_error(), message.c_str());
        throw py::error_already_set();
    }
    const int sub = parsed.raw_sub_ifd;
    result["raw_ifd"] = sub < 0 ? std::string("IFD0") : "SubIFD " + std::to_string(sub);
    add_dataset_fields(result, parsed.dataset);
}

// Values of at most this many bytes are read with their directories; larger
// ones (opcode lists, profiles, maker notes, XMP) only when asked for.
constexpr uint64_t kEagerValueBytes = 256;

const char* kind_name(dng::DirectoryKind kind) {
    switch (kind) {
        case dng::DirectoryKind::exif: return "exif";
        case dng::DirectoryKind::gps: return "gps";
        case dng::DirectoryKind::interoperability: return "interoperability";
        default: return "image";
    }
}

// A decoded value as Python data: a tuple of ints, of (numerator,
// denominator) pairs or of floats, or bytes (ASCII and UNDEFINED); dng.Ifd
// gives it its final form.
py::object value_object(const dng::FieldValue& v) {
    if (!v.integers.empty() || !v.rationals.empty() || !v.reals.empty()) {
        const size_t n = v.integers.size() + v.rationals.size() + v.reals.size();
        py::tuple t(n);
        for (size_t i = 0; i < v.integers.size(); ++i) t[i] = py::int_(v.integers[i]);
        for (size_t i = 0; i < v.rationals.size(); ++i) {
            t[i] = py::make_tuple(v.rationals[i].first, v.rationals[i].second);
        }
        for (size_t i = 0; i < v.reals.size(); ++i) t[i] = py::float_(v.reals[i]);
        return std::move(t);
    }
    if (v.type == dng::kAscii || v.type == dng::kUndefined) {
        return py::bytes(reinterpret_cast<const char*>(v.bytes.data()), v.bytes.size());
    }
    return py::tuple();
}

// The value of an entry of at most four bytes, from the value/offset word the
// directory already holds.
dng::FieldValue inline_value(const dng::TiffReader& reader, const dng::IfdEntry& e) {
    uint8_t word[4];
    const uint32_t w = e.value_offset;
    for (int i = 0; i < 4; ++i) {
        word[i] = static_cast<uint8_t>(reader.little_endian ? w >> (8 * i) : w >> (24 - 8 * i));
    }
    return dng::decode_field_value(reader, e.type, e.count, word);
}

// What a preview's or a mask's directory says of its pixels, as a dict.
py::dict image_directory_dict(const dng::ImageDirectoryInfo& info,
                              const std::vector<dng::Directory>& dirs) {
    py::dict item;
    item["ifd"] = dirs[info.directory].name;
    item["directory"] = info.directory;
    item["width"] = info.width;
    item["height"] = info.height;
    item["compression"] = info.compression;
    item["photometric"] = info.photometric;
    item["samples_per_pixel"] = info.samples_per_pixel;
    item["bits_per_sample"] = info.bits_per_sample;
    item["tiled"] = info.tiled;
    item["data_bytes"] = info.data_bytes;
    return item;
}

// One file opened: its directories parsed, its pixels read when asked for.
// The source stays open (a path's descriptor, a buffer's memory, a file
// object) until close().
class DngFileCore {
public:
    DngFileCore(std::unique_ptr<dng::ByteSource> source, py::object keep,
                std::unique_ptr<py::buffer_info> buffer = nullptr)
        : buffer_(std::move(buffer)), keep_(std::move(keep)) {
        without_lock([&] {
            reader_ = std::make_unique<dng::TiffReader>(std::move(source));
            headers_ = dng::parse_dng_headers(*reader_, dng::ParseOptions::wide(1));
            ifd0_offset_ = reader_->read_u32_at(4);  // the header is checked
        });
    }

    py::dict metadata() const {
        py::dict result;
        add_metadata(result, headers_.parsed);
        return result;
    }

    py::tuple shape() const {
        const dng::DngImage& image = headers_.parsed.image;
        if (image.samples_per_pixel <= 1) return py::make_tuple(image.height, image.width);
        return py::make_tuple(image.height, image.width, image.samples_per_pixel);
    }

    py::object raw(std::optional<int> threads) {
        if (!reader_) throw py::value_error("I/O operation on a closed DngFile");
        const unsigned n = thread_count(threads);
        // Each call reads the pixels afresh, into a copy of the record and
        // the raw directory (IFD0, which the pixels do not need, is not copied).
        dng::DngHeaders headers;
        headers.parsed = headers_.parsed;
        headers.raw_ifd = headers_.raw_ifd;
        py::object array;
        const dng::PixelHooks hooks = array_hooks(array);
        without_lock([&] {
            dng::load_dng_pixels(*reader_, headers, dng::ParseOptions::wide(n), hooks);
        });
        if (!array) array = raw_array(headers.parsed.image);
        return array;
    }

    // The colour inputs of the final render (the render hooks' input).
    dng::ColourInputs colour_inputs() {
        if (!reader_) throw py::value_error("I/O operation on a closed DngFile");
        dng::ColourInputs inputs;
        without_lock([&] { inputs = dng::read_colour_inputs(*reader_, headers_); });
        return inputs;
    }

    // The gain table map the final render applies, as a dict, or None.
    py::object gain_table_map() {
        if (!reader_) throw py::value_error("I/O operation on a closed DngFile");
        std::shared_ptr<const dng::GainTableMap> map;
        without_lock([&] {
            map = dng::read_gain_table_map(*reader_, headers_.ifd0, headers_.raw_ifd, true);
        });
        return dng_core::gain_table_map_dict(map.get());
    }

    py::tuple develop(py::object stage, const std::string& method, bool half,
                      const py::dict& render, std::optional<int> threads) {
        if (!reader_) throw py::value_error("I/O operation on a closed DngFile");
        // The directories parsed when the file was opened: not read again.
        return dng_core::develop_file(*reader_, headers_, std::move(stage), method, half, render,
                                      threads);
    }

    // Every directory: (name, kind, offset, next offset, entries), each entry
    // (tag, type, count, value position, value), the value None where it is
    // read only when asked for (read_value) or its type is unknown.
    py::list directories() {
        const std::vector<dng::Directory>& dirs = walked();
        // Small values read now, up to a budget: past it they too wait.
        uint64_t eager = std::max(dng::kDirectoryBytesAlways,
                                  dng::kDirectoryBytesPerFileByte * reader_->file_size());
        std::vector<std::vector<std::optional<dng::FieldValue>>> values(dirs.size());
        without_lock([&] {
            for (size_t d = 0; d < dirs.size(); ++d) {
                values[d].resize(dirs[d].ifd.entries.size());
                for (size_t k = 0; k < dirs[d].ifd.entries.size(); ++k) {
                    const dng::IfdEntry& e = dirs[d].ifd.entries[k];
                    const uint64_t size = dng::value_size(e);
                    if (dng::type_size(e.type) == 0 || size > kEagerValueBytes || size > eager) {
                        continue;
                    }
                    eager -= size;
                    if (size <= 4) {
                        values[d][k] = inline_value(*reader_, e);
                        continue;
                    }
                    try {
                        values[d][k] = dng::read_field_value(*reader_, e);
                    } catch (const std::runtime_error&) {
                        // Outside the file: fails when it is asked for.
                    }
                }
            }
        });
        py::list result;
        for (size_t d = 0; d < dirs.size(); ++d) {
            const dng::Ifd& ifd = dirs[d].ifd;
            py::list entries;
            for (size_t k = 0; k < ifd.entries.size(); ++k) {
                const dng::IfdEntry& e = ifd.entries[k];
                py::object value = values[d][k] ? value_object(*values[d][k]) : py::none();
                entries.append(py::make_tuple(e.tag, e.type, e.count, dng::value_position(e),
                                              std::move(value)));
            }
            result.append(py::make_tuple(dirs[d].name, kind_name(dirs[d].kind), ifd.position,
                                         ifd.next_offset, std::move(entries)));
        }
        return result;
    }

    // The value of entry k of directory d, read now; raw: its bytes as
    // stored, whatever its type.
    py::object read_value(size_t d, size_t k, bool raw) {
        const dng::IfdEntry& e = entry_at(d, k);
        if (raw) {
            const uint64_t size = dng::value_size(e);
            std::string bytes;
            without_lock([&] {
                const uint64_t pos = dng::value_position(e);
                reader_->require(pos, size);
                bytes.resize(size);
                reader_->read_at(pos, bytes.data(), size);
            });
            return py::bytes(bytes);
        }
        dng::FieldValue value;
        without_lock([&] { value = dng::read_field_value(*reader_, e); });
        return value_object(value);
    }

    // The preview images: one dict each, in the order of the directories.
    py::list previews() {
        const std::vector<dng::Directory>& dirs = walked();
        std::vector<dng::PreviewInfo> found;
        without_lock([&] { found = dng::find_previews(*reader_, dirs); });
        py::list result;
        for (const dng::PreviewInfo& p : found) {
            py::dict item = image_directory_dict(p, dirs);
            item["new_subfile_type"] = p.new_subfile_type;
            result.append(std::move(item));
        }
        return result;
    }

    // The pixels of the preview in directory d, (H, W, 3) uint8.
    py::array_t<uint8_t> preview(size_t d) {
        const std::vector<dng::Directory>& dirs = walked();
        if (d >= dirs.size()) throw py::index_error("no such directory");
        std::vector<dng::PreviewInfo> found;
        without_lock([&] { found = dng::find_previews(*reader_, dirs); });
        const dng::PreviewInfo* info = nullptr;
        for (const dng::PreviewInfo& p : found) {
            if (p.directory == d) info = &p;
        }
        if (!info) throw py::index_error("no preview in that directory");
        dng::require_preview_fits_file(*info, reader_->file_size());
        // numpy.zeros: untouched pages cost nothing.
        py::array_t<uint8_t> array =
            numpy_zeros()(py::make_tuple(info->height, info->width, 3), py::dtype::of<uint8_t>());
        uint8_t* out = array.mutable_data();
        const dng::PreviewInfo p = *info;
        without_lock([&] {
            dng::decode_preview(*reader_, dirs[d].ifd, p, dng::built_in_tile_decoders(), out);
        });
        return array;
    }

    // The semantic masks: one dict each, in the order of the directories.
    py::list masks() {
        const std::vector<dng::Directory>& dirs = walked();
        std::vector<dng::MaskInfo> found;
        without_lock([&] { found = dng::find_masks(*reader_, dirs); });
        py::list result;
        for (const dng::MaskInfo& m : found) {
            py::dict item = image_directory_dict(m, dirs);
            item["name"] = or_none(m.name);
            item["instance_id"] = or_none(m.instance_id);
            item["sub_area"] =
                m.sub_area ? py::object(py::make_tuple((*m.sub_area)[0], (*m.sub_area)[1],
                                                       (*m.sub_area)[2], (*m.sub_area)[3]))
                           : py::none();
            item["xmp"] = m.xmp ? py::object(py::bytes(*m.xmp)) : py::none();
            result.append(std::move(item));
        }
        return result;
    }

    // The pixels of the mask in directory d, (H, W) uint8 or uint16.
    py::array mask(size_t d) {
        const std::vector<dng::Directory>& dirs = walked();
        if (d >= dirs.size()) throw py::index_error("no such directory");
        std::vector<dng::MaskInfo> found;
        without_lock([&] { found = dng::find_masks(*reader_, dirs); });
        const dng::MaskInfo* info = nullptr;
        for (const dng::MaskInfo& m : found) {
            if (m.directory == d) info = &m;
        }
        if (!info) throw py::index_error("no semantic mask in that directory");
        const dng::MaskInfo m = *info;
        const dng::TileDecoders decoders = dng::built_in_tile_decoders();
        // The checks that need no pixels first, so that nothing is allocated
        // for a mask that cannot be decoded.
        without_lock([&] {
            dng::require_mask_decodable(*reader_, dirs[d].ifd, m, decoders);
        });
        const bool wide = dng::mask_sample_bytes(m) == 2;
        py::array array =
            numpy_zeros()(py::make_tuple(m.height, m.width),
                          wide ? py::dtype::of<uint16_t>() : py::dtype::of<uint8_t>());
        uint8_t* out = static_cast<uint8_t*>(array.mutable_data());
        without_lock([&] { dng::decode_mask(*reader_, dirs[d].ifd, m, decoders, out); });
        return array;
    }

    void close() {
        {
            py::gil_scoped_release unlocked;  // a file object's source takes it back
            reader_.reset();
        }
        buffer_.reset();
        keep_ = py::none();
    }

    bool closed() const { return !reader_; }

private:
    void require_open() const {
        if (!reader_) throw py::value_error("I/O operation on a closed DngFile");
    }

    // The directories, walked on first use. The walk reads with the lock
    // released, so the mutex is taken only then: a thread waiting for it
    // never holds the lock a file object's reads need.
    const std::vector<dng::Directory>& walked() {
        require_open();
        without_lock([&] {
            std::lock_guard<std::mutex> guard(*walk_mutex_);
            if (!directories_) directories_ = dng::read_directories(*reader_, ifd0_offset_);
        });
        return *directories_;
    }

    const dng::IfdEntry& entry_at(size_t d, size_t k) {
        const std::vector<dng::Directory>& dirs = walked();
        if (d >= dirs.size() || k >= dirs[d].ifd.entries.size()) {
            throw py::index_error("no such directory entry");
        }
        return dirs[d].ifd.entries[k];
    }

    uint32_t ifd0_offset_ = 0;
    std::unique_ptr<std::mutex> walk_mutex_ = std::make_unique<std::mutex>();  // movable
    std::optional<std::vector<dng::Directory>> directories_;
    std::unique_ptr<dng::TiffReader> reader_;
    std::unique_ptr<py::buffer_info> buffer_;  // a buffer source's memory
    py::object keep_;                          // what the source reads from
    dng::DngHeaders headers_;
};

std::unique_ptr<py::buffer_info> contiguous(const py::buffer& buffer) {
    auto info = std::make_unique<py::buffer_info>(buffer.request());
    if (!PyBuffer_IsContiguous(info->view(), 'C')) {
        throw py::type_error("the buffer must be contiguous");
    }
    return info;
}

DngFileCore open_path(const py::bytes& path) {
    std::unique_ptr<dng::ByteSource> source;
    {
        const std::string p = path;
        py::gil_scoped_release unlocked;
        source = dng::open_file_source(p, dng::DirectoryPolicy::open_error);
    }
    return DngFileCore(std::move(source), py::none());
}

DngFileCore open_descriptor(int fd, uint64_t start, py::object keep) {
    return DngFileCore(dng::descriptor_source(fd, start), std::move(keep));
}

DngFileCore open_buffer(const py::buffer& buffer) {
    std::unique_ptr<py::buffer_info> info = contiguous(buffer);
    auto source = dng::memory_source(static_cast<const uint8_t*>(info->ptr),
                                     static_cast<uint64_t>(info->size * info->itemsize));
    return DngFileCore(std::move(source), buffer, std::move(info));
}

DngFileCore open_file(py::object file, uint64_t start) {
    auto source = std::make_unique<dng_core::PythonFileSource>(file, start);
    return DngFileCore(std::move(source), std::move(file));
}

}  // namespace

dng::ColourInputs dng_core::colour_inputs_of(const py::object& source) {
    py::object opened = py::module_::import("dng._source").attr("open_core")(source);
    DngFileCore& file = opened.cast<DngFileCore&>();
    const dng::ColourInputs inputs = file.colour_inputs();
    file.close();
    return inputs;
}

void bind_dng_file(py::module_& m) {
    py::class_<DngFileCore>(m, "DngFileCore",
                            "A DNG file's directories, parsed; its pixels read on request.")
        .def("metadata", &DngFileCore::metadata, "The keys of load() after 'raw'.")
        .def_property_readonly("shape", &DngFileCore::shape)
        .def("raw", &DngFileCore::raw, py::arg("threads"), "The raw array, read now.")
        .def("develop", &DngFileCore::develop, py::arg("stage"), py::arg("demosaic"),
             py::arg("half"), py::arg("render"), py::arg("threads"),
             "dng.develop on this file: (image, skipped opcodes).")
        .def("gain_table_map", &DngFileCore::gain_table_map,
             "The gain table map the final render applies, as a dict, or None.")
        .def("directories", &DngFileCore::directories,
             "Every directory: (name, kind, offset, next offset, entries).")
        .def("read_value", &DngFileCore::read_value, py::arg("directory"), py::arg("entry"),
             py::arg("raw"), "The value of one entry, read now.")
        .def("previews", &DngFileCore::previews, "The preview images, one dict each.")
        .def("preview", &DngFileCore::preview, py::arg("directory"),
             "The pixels of the preview in a directory, (H, W, 3) uint8.")
        .def("masks", &DngFileCore::masks, "The semantic masks, one dict each.")
        .def("mask", &DngFileCore::mask, py::arg("directory"),
             "The pixels of the semantic mask in a directory, (H, W) uint8 or uint16.")
        .def("close", &DngFileCore::close)
        .def_property_readonly("closed", &DngFileCore::closed);
    m.def("open_path", &open_path, py::arg("path"));
    m.def("open_descriptor", &open_descriptor, py::arg("fd"), py::arg("start"),
          py::arg("keep"));
    m.def("open_buffer", &open_buffer, py::arg("buffer"));
    m.def("open_file", &open_file, py::arg("file"), py::arg("start"));
}
