/*
 * Turns the bytes of a gain table map into a GainTableMap whose gains are plain floats, whichever
 * of the four stored forms they had. The header is read field by field in stream order and checked
 * before the gain vector is sized; then each gain is decoded and range-checked. A read past the
 * end raises ByteStream::Short, which the public function turns into the same kind of error as the
 * other failures.
 */
#include "dng/gain_table_map.hpp"

#include "common/byte_stream.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace dng {
namespace {

constexpr float kMinGain = 1.0f / 4096.0f;
constexpr float kMaxGain = 4096.0f;
constexpr float kMinGamma = 0.125f;
constexpr float kMaxGamma = 8.0f;

[[noreturn]] void malformed(const char* what) {
    throw std::runtime_error(gain_table_msg::kMalformed + what);
}


// Builds the value from the bit fields: with exponent 0 the mantissa counts steps of 2^-24,
// otherwise 1024 is added for the implicit leading bit. 0x3C00 has exponent 15 and mantissa 0,
// giving 1024 x 2^-10 = 1.0.
float half_to_float(uint16_t h) {
    const int sign = (h >> 15) & 1, exponent = (h >> 10) & 31, mantissa = h & 1023;
    float v;
    if (exponent == 0) {
        v = std::ldexp(float(mantissa), -24);
    } else if (exponent == 31) {
        v = mantissa ? NAN : INFINITY;
    } else {
        v = std::ldexp(float(mantissa + 1024), exponent - 25);
    }
    return sign ? -v : v;
}

GainTableMap read_gain_table_map(const uint8_t* data, size_t size, bool little_endian,
                                 int version) {
    ByteStream s{data, data + size, little_endian};
    GainTableMap m;
    m.version = version;
    m.points_v = s.u32();
    m.points_h = s.u32();
    m.spacing_v = s.f64();
    m.spacing_h = s.f64();
    m.origin_v = s.f64();
    m.origin_h = s.f64();
    m.table_points = s.u32();
    for (float& w : m.weights) w = s.f32();
    if (version == 2) {
        m.data_type = s.u32();
        m.gamma = s.f32();
        m.gain_min = s.f32();
        m.gain_max = s.f32();
        // The range tests are negated comparisons so that NaN, for which every ordered comparison
        // is false, is rejected too.
        if (!(m.gamma >= kMinGamma && m.gamma <= kMaxGamma)) malformed("gamma");
        if (m.data_type > 3) malformed("data type");
        if (!(m.gain_min >= kMinGain)) malformed("gain range");
        if (!(m.gain_max <= kMaxGain)) malformed("gain range");
    }
    // A single row or column of points needs no spacing or origin.
    if (m.points_v == 1) {
        m.spacing_v = 1.0;
        m.origin_v = 0.0;
    }
    if (m.points_h == 1) {
        m.spacing_h = 1.0;
        m.origin_h = 0.0;
    }
    if (m.points_v < 1 || m.points_h < 1 || m.table_points < 1) malformed("count");
    if (!(m.spacing_v > 0.0) || !(m.spacing_h > 0.0) || !std::isfinite(m.spacing_v) ||
        !std::isfinite(m.spacing_h) || !std::isfinite(m.origin_v) || !std::isfinite(m.origin_h)) {
        malformed("spacing or origin");
    }
    const uint64_t count = uint64_t(m.points_v) * m.points_h * m.table_points;
    if (count > kMaxGainTablePoints) malformed("count");
    // Version 1 reads no data type, so the default 3 stands and its gains take 4 bytes each.
    const size_t bytes_per_gain = m.data_type == 0 ? 1 : m.data_type == 3 ? 4 : 2;
    // Every gain is in the stream: its size bounds the memory.
    if (count > s.left() / bytes_per_gain) malformed("stream too short");
    m.gains.resize(size_t(count));
    const float range = m.gain_max - m.gain_min;
    for (float& g : m.gains) {
        switch (m.data_type) {
            // Code 0 maps to gain_min and 255 to gain_max: with a range of 1 to 3, code 51 gives 1
            // + 0.2 x 2 = 1.4.
            case 0: g = m.gain_min + (float(s.u8()) * (1.0f / 255.0f)) * range; break;
            case 1: g = m.gain_min + (float(s.u16()) * (1.0f / 65535.0f)) * range; break;
            case 2: g = half_to_float(s.u16()); break;
            default: g = s.f32(); break;
        }
        if (!(g >= kMinGain && g <= kMaxGain)) malformed("gain");
    }
    return m;
}

}  // namespace

GainTableMap parse_gain_table_map(const uint8_t* data, size_t size, bool little_endian,
                                  int version) {
    try {
        return read_gain_table_map(data, size, little_endian, version);
    } catch (const ByteStream::Short&) {
        malformed("stream too short");
    }
}

}  // namespace dng
