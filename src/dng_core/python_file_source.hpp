// The bytes of a Python binary file object, read on demand with seek() and
// readinto() (or read()): a file on object storage (fsspec) costs only the
// ranges the parse reads. Reads may come from any thread that does not hold
// the interpreter lock; one at a time moves the file's position.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <mutex>

#include "dng/reader.hpp"

namespace dng_core {

namespace py = pybind11;

class PythonFileSource : public dng::ByteSource {
public:
    // The file's bytes from `start` on are the source; its size is found by
    // seeking to the end. Call with the interpreter lock held.
    PythonFileSource(py::object file, uint64_t start);
    ~PythonFileSource() override;

    uint64_t size() const override { return size_; }
    // False when the file object raises or ends early; its exception is
    // dropped, and the parse reports the read failure at that offset.
    bool read(uint64_t offset, void* buffer, uint64_t length) const override;

private:
    py::object file_;
    uint64_t start_ = 0;
    uint64_t size_ = 0;
    mutable std::mutex position_;
};

}  // namespace dng_core
