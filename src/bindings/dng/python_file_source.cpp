#include "bindings/dng/python_file_source.hpp"

#include <cstring>
#include <string>

#include "dng/messages.hpp"

namespace dng_core {

namespace {

// A position as seek() or tell() returns it: a non-negative int, else none.
bool as_position(const py::object& value, uint64_t& position) {
    if (!py::isinstance<py::int_>(value) || py::isinstance<py::bool_>(value)) return false;
    try {
        position = value.cast<uint64_t>();
        return true;
    } catch (const py::cast_error&) {
        return false;  // negative, or beyond 64 bits
    }
}

}  // namespace

PythonFileSource::PythonFileSource(py::object file, uint64_t start)
    : file_(std::move(file)), start_(start) {
    uint64_t end = 0;
    if (!as_position(file_.attr("seek")(0, 2), end) && !as_position(file_.attr("tell")(), end)) {
        throw std::runtime_error(dng::msg::kFileObjectNoPosition);
    }
    size_ = end > start_ ? end - start_ : 0;
}

PythonFileSource::~PythonFileSource() {
    // The file object is let go under the lock, whichever thread ends the
    // source.
    py::gil_scoped_acquire lock;
    file_ = py::object();
}

bool PythonFileSource::read(uint64_t offset, void* buffer, uint64_t length) const {
    // The position first, then the interpreter lock: the file object's I/O
    // lets the interpreter lock go while it waits, so a reader that held the
    // interpreter lock while it waited for the position would deadlock.
    std::lock_guard<std::mutex> moving(position_);
    py::gil_scoped_acquire lock;
    auto* out = static_cast<char*>(buffer);
    try {
        file_.attr("seek")(start_ + offset);
        const bool has_readinto = py::hasattr(file_, "readinto");
        uint64_t done = 0;
        while (done < length) {
            const uint64_t want = length - done;
            if (has_readinto) {
                py::memoryview view = py::memoryview::from_memory(out + done, py::ssize_t(want));
                const py::object got = file_.attr("readinto")(view);
                if (got.is_none()) return false;  // a non-blocking stream without data
                const uint64_t n = got.cast<uint64_t>();
                if (n == 0 || n > want) return false;
                done += n;
            } else {
                const py::bytes got = file_.attr("read")(want);
                const std::string_view bytes = got;
                if (bytes.empty() || bytes.size() > want) return false;
                std::memcpy(out + done, bytes.data(), bytes.size());
                done += bytes.size();
            }
        }
        return true;
    } catch (py::error_already_set& e) {
        // Ctrl-C, SystemExit and the like are no fault of the file: raised
        // as they are, like anything a hook raises.
        throw FileObjectError(dng::msg::kReadFailed + std::to_string(offset) + " len " +
                                  std::to_string(length),
                              std::move(e));
    }
}

}  // namespace dng_core
