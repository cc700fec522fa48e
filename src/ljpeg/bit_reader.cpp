#include "ljpeg/bit_reader.hpp"

#include "ljpeg/messages.hpp"

namespace dng::ljpeg_detail {

const uint8_t* find_ff(const uint8_t* p, const uint8_t* end) {
    if (p >= end) return end;
    const void* hit = std::memchr(p, 0xFF, static_cast<size_t>(end - p));
    return hit != nullptr ? static_cast<const uint8_t*>(hit) : end;
}

void take_restart_marker(BitReader& br, const uint8_t* stream_end, uint32_t m) {
    // The reader has taken whole bytes up to pos and not yet used `bits` of
    // them; eight or more are a byte of data that no sample took. Otherwise
    // pos is where the data stopped: at the marker, if the interval is whole
    // (the reader never takes a marker's bytes).
    if (br.bits >= 8) fail(msg::kRestartMarker);
    const uint8_t* p = br.pos;
    while (stream_end - p >= 2 && p[0] == 0xFF && p[1] == 0xFF) ++p;  // fill bytes
    if (stream_end - p < 2 || p[0] != 0xFF || p[1] != 0xD0 + m) fail(msg::kRestartMarker);
    br.start(p + 2, stream_end);
}

}  // namespace dng::ljpeg_detail
