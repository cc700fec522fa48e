// dng._core: the parser under the wide rules for the public package. Reads
// a path, an open descriptor or a buffer with the interpreter lock released,
// and puts the samples straight into the NumPy array it returns.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cerrno>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "codecs/tile_decoders.hpp"
#include "dng/errors.hpp"
#include "dng/parallel.hpp"
#include "dng/walk.hpp"
#include "record_dict/record_dict.hpp"

namespace py = pybind11;

namespace {

constexpr const char* kModuleDoc =
    "The compiled core of the dng package: DNG files under the wide rules, read "
    "without the interpreter lock. Use the dng package rather than this module.";

// The exception classes of the package, made here so that the translator
// below can raise them; dng re-exports them.
PyObject* g_dng_error = nullptr;
PyObject* g_unsupported_error = nullptr;
PyObject* g_format_error = nullptr;

// Thrown out of the parse when a hook left a Python exception set on this
// thread: a signal handler's (KeyboardInterrupt for Ctrl-C), run when the
// poll looks for signals or by Python code that making the array runs.
struct PythonErrorSet {};

unsigned thread_count(std::optional<int> threads) {
    if (!threads) {
        const unsigned cores = std::thread::hardware_concurrency();
        return cores == 0 ? 1 : cores;
    }
    if (*threads < 1) throw py::value_error("threads must be None or at least 1");
    return static_cast<unsigned>(*threads);
}

// The shape of the raw array, (H, W) or (H, W, S).
py::array_t<uint16_t> zeroed_array(const dng::DngImage& image) {
    py::tuple shape;
    if (image.samples_per_pixel <= 1) {
        shape = py::make_tuple(image.height, image.width);
    } else {
        shape = py::make_tuple(image.height, image.width, image.samples_per_pixel);
    }
    // numpy.zeros takes its memory from calloc: pages the file never fills
    // stay untouched and cost nothing.
    static py::object zeros = py::module_::import("numpy").attr("zeros");
    return zeros(shape, py::module_::import("numpy").attr("uint16"));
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

struct Loaded {
    dng::ParsedDng parsed;
    py::object array;  // set under the lock by the allocation hook
};

// Runs one parse with the lock released. The hooks take the lock back only
// to make the array and to look for signals.
Loaded run_parse(dng::TiffReader& reader, unsigned threads) {
    Loaded loaded;
    dng::PixelHooks hooks;
    hooks.allocate = [&](const dng::DngImage& image, uint64_t) -> uint16_t* {
        py::gil_scoped_acquire lock;
        try {
            py::array_t<uint16_t> array = zeroed_array(image);
            uint16_t* data = array.mutable_data();
            loaded.array = std::move(array);
            return data;
        } catch (py::error_already_set& e) {
            if (e.matches(PyExc_MemoryError)) throw std::bad_alloc();
            // Anything else is no fault of the file: raised as it is.
            e.restore();
            throw PythonErrorSet{};
        }
    };
    hooks.poll = [] {
        py::gil_scoped_acquire lock;
        if (PyErr_CheckSignals() != 0) throw PythonErrorSet{};
    };
    try {
        py::gil_scoped_release unlocked;
        loaded.parsed = dng::parse_dng(reader, dng::ParseOptions::wide(threads), hooks);
    } catch (const PythonErrorSet&) {
        throw py::error_already_set();
    }
    if (!loaded.array) {  // an image of no pixels: the hook was never called
        loaded.array = zeroed_array(loaded.parsed.image);
    }
    return loaded;
}

py::object result_of(Loaded&& loaded, bool raw_only) {
    if (raw_only) return std::move(loaded.array);
    const dng::DngImage& image = loaded.parsed.image;
    py::dict result;
    result["raw"] = std::move(loaded.array);
    try {
        record_dict::add_record_fields(result, image);
    } catch (py::error_already_set& e) {
        // Make, Model, UniqueCameraModel or the serial number is not UTF-8:
        // _dng raises the UnicodeDecodeError itself; here it is a damaged
        // file like any other, with the same message and the decode error
        // as its cause.
        if (!e.matches(PyExc_UnicodeDecodeError)) throw;
        const std::string message = py::str(e.value());
        py::raise_from(e, g_format_error, message.c_str());
        throw py::error_already_set();
    }
    const int sub = loaded.parsed.raw_sub_ifd;
    result["raw_ifd"] = sub < 0 ? std::string("IFD0") : "SubIFD " + std::to_string(sub);
    add_dataset_fields(result, loaded.parsed.dataset);
    return std::move(result);
}

py::object load_path(const py::bytes& path, bool raw_only, std::optional<int> threads) {
    const unsigned n = thread_count(threads);
    std::optional<dng::TiffReader> reader;
    {
        const std::string p = path;
        py::gil_scoped_release unlocked;
        reader.emplace(dng::open_file_source(p, dng::DirectoryPolicy::open_error));
    }
    return result_of(run_parse(*reader, n), raw_only);
}

py::object load_descriptor(int fd, uint64_t start, bool raw_only, std::optional<int> threads) {
    const unsigned n = thread_count(threads);
    dng::TiffReader reader(dng::descriptor_source(fd, start));
    return result_of(run_parse(reader, n), raw_only);
}

py::object load_buffer(const py::buffer& buffer, bool raw_only, std::optional<int> threads) {
    const unsigned n = thread_count(threads);
    // Holds the buffer (and so its memory) until the parse is over.
    const py::buffer_info info = buffer.request();
    if (!PyBuffer_IsContiguous(info.view(), 'C')) {
        throw py::type_error("the buffer must be contiguous");
    }
    const auto* data = static_cast<const uint8_t*>(info.ptr);
    const auto size = static_cast<uint64_t>(info.size * info.itemsize);
    dng::TiffReader reader(dng::memory_source(data, size));
    return result_of(run_parse(reader, n), raw_only);
}

// What this build reads with: the package version, then each decoder or
// part and the library behind it with its run-time version, None where the
// build has none.
py::dict build_info() {
    auto text_or_none = [](const std::string& text) -> py::object {
        return text.empty() ? py::object(py::none()) : py::object(py::str(text));
    };
    py::dict info;
    info["version"] = DNG_VERSION;
    info["lossless_jpeg"] = "built in";
    info["jpeg_xl"] = text_or_none(dng::jpeg_xl_library());
    info["lossy_jpeg"] = text_or_none(dng::lossy_jpeg_library());
    info["threads"] = text_or_none(dng::thread_library());
    return info;
}

PyObject* new_exception(py::module_& m, const char* name, PyObject* base, const char* doc,
                        PyObject* attributes = nullptr) {
    const std::string qualified = std::string("dng.") + name;
    PyObject* type = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, base, attributes);
    if (!type) throw py::error_already_set();
    m.add_object(name, py::reinterpret_borrow<py::object>(type));
    return type;
}

}  // namespace

PYBIND11_MODULE(_core, m) {
    m.doc() = kModuleDoc;
    // filename: the path of the file that failed, set by dng when the source
    // was a path (as OSError has it); None otherwise.
    py::dict error_attributes;
    error_attributes["filename"] = py::none();
    g_dng_error = new_exception(
        m, "DngError", PyExc_RuntimeError,
        "A DNG file could not be read (a RuntimeError, as _dng raises). filename is the path "
        "when the source was one, else None.",
        error_attributes.ptr());
    g_unsupported_error = new_exception(
        m, "UnsupportedError", g_dng_error,
        "A valid file in a layout or coding this build does not read; the message names it.");
    g_format_error =
        new_exception(m, "FormatError", g_dng_error, "A damaged or invalid DNG file.");

    // Local to this module, so that _dng keeps its own translation.
    py::register_local_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const py::builtin_exception& e) {
            // pybind11's own exceptions (ValueError, TypeError, ...) derive
            // from std::runtime_error: raise them as what they are.
            e.set_error();
        } catch (const dng::OpenError& e) {
            errno = e.error;
            py::object filename = py::reinterpret_steal<py::object>(
                PyUnicode_DecodeFSDefaultAndSize(e.path.data(), Py_ssize_t(e.path.size())));
            if (!filename) throw py::error_already_set();
            PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, filename.ptr());
        } catch (const dng::UnsupportedError& e) {
            PyErr_SetString(g_unsupported_error, e.what());
        } catch (const std::bad_alloc&) {
            PyErr_NoMemory();
        } catch (const std::length_error& e) {
            PyErr_SetString(g_format_error, e.what());
        } catch (const std::runtime_error& e) {
            PyErr_SetString(g_format_error, e.what());
        }
    });

    m.def("load_path", &load_path, py::arg("path"), py::arg("raw_only"), py::arg("threads"),
          "Load the DNG file at a file system path (bytes).");
    m.def("load_descriptor", &load_descriptor, py::arg("fd"), py::arg("start"),
          py::arg("raw_only"), py::arg("threads"),
          "Load a DNG file from an open descriptor, its TIFF header at byte `start`.");
    m.def("load_buffer", &load_buffer, py::arg("buffer"), py::arg("raw_only"),
          py::arg("threads"), "Load a DNG file held whole in a buffer, without copying it.");
    m.def("build_info", &build_info,
          "What this build reads with: a dict of the package \"version\" and, for "
          "\"lossless_jpeg\" (always \"built in\"), \"jpeg_xl\", \"lossy_jpeg\" and "
          "\"threads\", the library and its version (e.g. \"libjxl 0.7.0\"), or None where "
          "this build has none: a file of that format is then refused with an UnsupportedError "
          "that says why.");
}
