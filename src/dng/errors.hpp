// Kinds of failure. Every failure of the parser and its decoders is a
// std::runtime_error with a fixed English message. Two kinds are told apart
// by type so that callers can act on them:
//   UnsupportedError  a valid file whose layout or coding this build does not
//                     read (the message names it);
//   OpenError         the file itself could not be opened (errno kept).
// Everything else is a damaged or invalid file.
#pragma once

#include <stdexcept>
#include <string>

#include "common/errors.hpp"

namespace dng {

struct OpenError : std::runtime_error {
    OpenError(const std::string& message, int error_number, std::string file)
        : std::runtime_error(message), error(error_number), path(std::move(file)) {}
    int error;         // errno of the failed open or stat
    std::string path;  // the path as given
};

}  // namespace dng
