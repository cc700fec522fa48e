// The bytes of a Python binary file object, read on demand with seek() and
// readinto() (or read()): a file on object storage (fsspec) costs only the
// ranges the parse reads. Reads may come from any thread that does not hold
// the interpreter lock; one at a time moves the file's position.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "dng/reader.hpp"

namespace dng_core {

namespace py = pybind11;

// A file object's seek(), readinto() or read() raised: the read failure the
// parse reports ("Read failed at offset <offset> len <length>"), carrying
// the Python exception so that the binding raises the FormatError from it.
class FileObjectError : public std::runtime_error {
public:
    FileObjectError(const std::string& message, py::error_already_set cause)
        : std::runtime_error(message), cause_(std::move(cause)) {}
    py::error_already_set cause() const { return cause_; }

private:
    py::error_already_set cause_;
};

class PythonFileSource : public dng::ByteSource {
public:
    // The file's bytes from `start` on are the source; its size is found by
    // seeking to the end (where seek() returns no position, as some file
    // objects' do, tell() gives it). Call with the interpreter lock held.
    PythonFileSource(py::object file, uint64_t start);
    ~PythonFileSource() override;

    uint64_t size() const override { return size_; }
    // False when the file object ends early, and the parse reports the read
    // failure at that offset; FileObjectError when it raises.
    bool read(uint64_t offset, void* buffer, uint64_t length) const override;

private:
    py::object file_;
    uint64_t start_ = 0;
    uint64_t size_ = 0;
    mutable std::mutex position_;
};

}  // namespace dng_core
