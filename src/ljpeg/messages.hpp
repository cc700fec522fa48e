// The decoder's failure messages and the functions that throw them. The
// messages are part of the interface: callers and tests match them exactly.
// The ones ending in ": " or "component " are completed by a number in
// decimal. Every failure is a std::runtime_error: the decoder only refuses
// data that is damaged or that no lossless JPEG stream may hold.
#pragma once

#include <stdexcept>
#include <string>

#include "ljpeg/hints.hpp"

namespace dng::ljpeg_detail {

namespace msg {
constexpr char kNoSoi[] = "Not a valid JPEG stream (no SOI marker)";
constexpr char kNoSos[] = "SOS marker not found in LJPEG stream";
constexpr char kFrameMarker[] = "Unsupported JPEG frame marker: ";
constexpr char kSof3Truncated[] = "SOF3 truncated";
constexpr char kComponentCount[] = "Unsupported component count: ";
constexpr char kPrecision[] = "Unsupported precision: ";
constexpr char kDhtTruncated[] = "DHT truncated";
constexpr char kTableId[] = "Invalid Huffman table ID";
constexpr char kDhtValuesTruncated[] = "DHT values truncated";
constexpr char kInvalidTable[] = "Invalid Huffman table";
constexpr char kSosTruncated[] = "SOS truncated";
constexpr char kPointTransform[] = "Unsupported point transform: ";
constexpr char kTableNotDefined[] = "Huffman table not defined for component ";
constexpr char kInvalidCode[] = "Invalid Huffman code in LJPEG stream";
constexpr char kFrameTooLarge[] = "LJPEG frame has more samples than its stream has bits";
// With restart intervals only (LjpegOptions::restart_intervals).
constexpr char kDriTruncated[] = "DRI truncated";
constexpr char kDriLength[] = "Invalid DRI segment length: ";
constexpr char kRestartInterval[] = "LJPEG restart interval is not a whole number of lines: ";
constexpr char kRestartMarker[] = "Invalid restart marker in LJPEG stream";
}  // namespace msg

[[noreturn]] LJPEG_COLD inline void fail(const char* message) {
    throw std::runtime_error(message);
}

[[noreturn]] LJPEG_COLD inline void fail(const char* message, unsigned number) {
    throw std::runtime_error(message + std::to_string(number));
}

}  // namespace dng::ljpeg_detail
