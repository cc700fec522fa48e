// dng._core: the parser under the wide rules for the public package. This
// file makes the module: its exceptions and their translation, what the
// build reads with, the tag names; the one opened file is dng_file.cpp's,
// the development develop_binding.cpp's.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cerrno>
#include <new>
#include <stdexcept>
#include <string>

#include "codecs/tile_decoders.hpp"
#include "dng/errors.hpp"
#include "dng/messages.hpp"
#include "dng/parallel.hpp"
#include "dng/tag_table.hpp"
#include "bindings/dng/array_memory.hpp"
#include "bindings/dng/binding_helpers.hpp"
#include "bindings/dng/python_file_source.hpp"

namespace py = pybind11;

// The bindings of the development stages (develop_binding.cpp).
void bind_develop(py::module_& m);

namespace {

constexpr const char* kModuleDoc =
    "The compiled core of the dng package: DNG files under the wide rules, read "
    "without the interpreter lock. Use the dng package rather than this module.";

// The exception classes of the package, made here so that the translator
// below can raise them; dng re-exports them.
PyObject* g_dng_error = nullptr;
PyObject* g_unsupported_error = nullptr;
PyObject* g_format_error = nullptr;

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

PyObject* dng_core::format_error() { return g_format_error; }

void bind_dng_file(py::module_& m);
void bind_render(py::module_& m);
void bind_opcodes(py::module_& m);

PYBIND11_MODULE(_core, m) {
    m.doc() = kModuleDoc;
    dng_core::init_array_memory();
    m.def("_array_cache", [] {
        const dng_core::CachedBlocks c = dng_core::cached_blocks();
        return py::make_tuple(c.blocks, c.bytes);
    }, "Test hook: the freed array blocks kept for reuse, (blocks, bytes).");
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
        } catch (const dng_core::FileObjectError& e) {
            py::error_already_set cause = e.cause();
            if (!cause.matches(PyExc_Exception)) {
                cause.restore();  // KeyboardInterrupt, SystemExit: as they are
            } else {
                py::raise_from(cause, g_format_error, e.what());
            }
        } catch (const std::bad_alloc&) {
            PyErr_SetString(PyExc_MemoryError, dng::msg::kOutOfMemory.c_str());
        } catch (const std::length_error& e) {
            PyErr_SetString(g_format_error, e.what());
        } catch (const std::runtime_error& e) {
            PyErr_SetString(g_format_error, e.what());
        }
    });

    bind_dng_file(m);
    bind_develop(m);
    m.def("tag_names", [](const std::string& numbering) {
        const dng::TagNumbering n = numbering == "gps" ? dng::TagNumbering::gps
                                    : numbering == "interoperability"
                                        ? dng::TagNumbering::interoperability
                                        : dng::TagNumbering::image;
        py::dict names;
        for (const auto& [number, name] : dng::tag_names(n)) names[py::int_(number)] = name;
        return names;
    }, py::arg("numbering"),
          "The published names of the tags of a numbering (\"image\", \"gps\" or "
          "\"interoperability\"), by number.");
    m.def("build_info", &build_info,
          "What this build reads with: a dict of the package \"version\" and, for "
          "\"lossless_jpeg\" (always \"built in\"), \"jpeg_xl\", \"lossy_jpeg\" and "
          "\"threads\", the library and its version (e.g. \"libjxl 0.7.0\"), or None where "
          "this build has none: a file of that format is then refused with an UnsupportedError "
          "that says why.");
    bind_render(m);
    bind_opcodes(m);
}
