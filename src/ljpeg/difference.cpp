#include "ljpeg/difference.hpp"

namespace dng::ljpeg_detail {

Taken decode_rest(uint64_t buf, const HuffmanTable& t, uint32_t entry) {
    Code code{entry & 0xFF, entry >> 24};
    if (code.category == kSlowKind) code = find_code(t, static_cast<uint32_t>(buf >> 48));
    buf <<= code.length;
    const uint32_t s = code.category;
    if (s == 0) return {buf, code.length, 0};
    if (s == 16) return {buf, code.length, 32768};
    const uint32_t v = static_cast<uint32_t>(buf >> (64 - s));
    return {buf << s, code.length + s, extend(v, s)};
}

}  // namespace dng::ljpeg_detail
