// What the binding files of dng._core share: the thread count of a call, the
// context of a development, and the final render's options.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "develop/context.hpp"
#include "dng/development_inputs.hpp"
#include "dng/gain_table_map.hpp"
#include "develop/render.hpp"
#include "dng/options.hpp"
#include "dng/reader.hpp"
#include "dng/walk.hpp"

namespace dng_core {

// `threads` as dng.load takes it: None for every core, else at least 1.
inline unsigned thread_count(std::optional<int> threads) {
    if (!threads) {
        // Counted once a process: the count is read from a file of the
        // system (sysfs) on every call, some 10 us, as long as reading the
        // pixels of a small file.
        static const unsigned cores = [] {
            const unsigned n = std::thread::hardware_concurrency();
            return n == 0 ? 1u : n;
        }();
        return cores;
    }
    if (*threads < 1) throw pybind11::value_error("threads must be None or at least 1");
    return static_cast<unsigned>(*threads);
}

// What a development from Python runs with: `threads` as thread_count takes
// it, no poll and no memory of its own (dng.develop's call adds them).
inline dng::develop::Context develop_context(std::optional<int> threads) {
    return dng::develop::on_threads(thread_count(threads));
}

// The render's options from a dict of dng.develop's keywords (space, look,
// transfer, bits, baseline_exposure, crop, orient); missing keys keep their
// defaults. Raises TypeError for an unknown key, ValueError for bad bits.
dng::develop::RenderOptions render_options(const pybind11::dict& options);

// The final picture of a stage 3, (H, W, 3) float32, uint8 or uint16 as
// options.bits says, rendered straight into the array with the lock
// released.
pybind11::array render_array(const dng::develop::Image& stage3,
                             const dng::ColourInputs& colour,
                             const dng::develop::RenderOptions& options,
                             const dng::develop::Context& context);

// dng.FormatError, which the module makes.
PyObject* format_error();

// The colour inputs of the final render of `source` (anything dng.load
// takes), read through the one opened file, which is closed again.
dng::ColourInputs colour_inputs_of(const pybind11::object& source);

// Thrown out of work run without the lock when a hook left a Python
// exception set on this thread: a signal handler's (KeyboardInterrupt for
// Ctrl-C), run when the poll looks for signals, or NumPy's MemoryError from
// making an array. run_without_lock raises it.
struct PythonErrorSet {};

// Memory for a hook that runs without the lock: the array `make()` returns,
// made under the lock and kept in `keep`, and its samples. A Python
// exception (NumPy's MemoryError, with the size it could not allocate, or a
// signal handler's) is no fault of the file: it is left set, and
// PythonErrorSet thrown so that run_without_lock raises it as it is.
template <typename Make>
void* array_memory(pybind11::object& keep, Make&& make) {
    pybind11::gil_scoped_acquire lock;
    try {
        pybind11::array made = make();
        void* data = made.mutable_data();
        keep = std::move(made);
        return data;
    } catch (pybind11::error_already_set& e) {
        e.restore();
        throw PythonErrorSet{};
    }
}

// The hooks of a pixel load straight into a NumPy array, which the
// allocation sets into `array` under the lock (it stays unset for an image
// of no samples); the main thread looks for signals between pieces.
dng::PixelHooks raw_array_hooks(pybind11::object& array);

// Runs `work` with the lock released; a Python exception that one of those
// hooks left set is raised as it is.
void run_without_lock(const std::function<void()>& work);

// A gain table map's fields as a dict (gains a read-only float32 array of
// (points_v, points_h, table_points)), or None for no map.
pybind11::object gain_table_map_dict(const dng::GainTableMap* map);

// dng.develop on an open file whose directories `headers` holds: (image,
// names of the optional opcodes left out). `stage` is 1, 2, 3 or "final";
// `half`: half size (stage 3 and final); `render` as render_options takes
// it. The work runs with the lock released; the main thread looks for
// signals while the pixels are decoded and between the steps after, and
// every array comes from the NumPy memory handler.
pybind11::tuple develop_file(dng::TiffReader& reader, const dng::DngHeaders& headers,
                             pybind11::object stage, const std::string& method, bool half,
                             const pybind11::dict& render, std::optional<int> threads);

}  // namespace dng_core
