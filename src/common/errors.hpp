// The one kind of failure that the decoders and the parser share. Every
// failure is a std::runtime_error with a fixed English message; a valid
// stream or file whose layout or coding this build does not read is told
// apart by type, so that callers can act on it.
#pragma once

#include <stdexcept>

namespace dng {

// A valid file or stream in a layout or coding this build does not read; the
// message names it.
struct UnsupportedError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace dng
