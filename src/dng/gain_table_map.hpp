// ProfileGainTableMap (tag 52525, raw IFD) and ProfileGainTableMap2 (tag
// 52544, IFD0 or raw IFD): a grid of gain tables over the image, each table
// indexed by a weighted brightness of the pixel. Apple ProRAW's local tone
// mapping. The stream is in the file's byte order: MapPointsV, MapPointsH
// (uint32), MapSpacingV, MapSpacingH, MapOriginV, MapOriginH (float64, in
// units of the image's height and width), MapPointsN (uint32), five float32
// weights (R, G, B, min, max); version 2 then DataType (0 u8, 1 u16, 2 f16,
// 3 f32), Gamma, GainMin, GainMax (float32); then the gains, row by column
// by table point. This is the map as read; src/develop applies it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dng {

struct GainTableMap {
    int version = 1;  // 1: tag 52525's layout, 2: tag 52544's
    uint32_t points_v = 0;
    uint32_t points_h = 0;
    double spacing_v = 1.0;
    double spacing_h = 1.0;
    double origin_v = 0.0;
    double origin_h = 0.0;
    uint32_t table_points = 0;
    std::array<float, 5> weights{};  // R, G, B, min(R, G, B), max(R, G, B)
    uint32_t data_type = 3;          // as stored; the gains below are floats
    float gamma = 1.0f;
    float gain_min = 1.0f;
    float gain_max = 1.0f;
    std::vector<float> gains;  // points_v x points_h x table_points

    float gain(uint32_t v, uint32_t h, uint32_t n) const {
        return gains[(size_t(v) * points_h + h) * table_points + n];
    }
};

// The most gains a map may hold (points_v x points_h x table_points).
inline constexpr uint64_t kMaxGainTablePoints = 16777216 - 1;

// Parses a map; version 2 reads the data type, gamma and gain range.
// Throws std::runtime_error ("Malformed ProfileGainTableMap: <what>") on a
// stream that is short, a count of zero or past the bound, a spacing, origin
// or gamma that is not finite or out of range, a data type above 3, or a
// gain that is NaN or outside 1/4096..4096.
GainTableMap parse_gain_table_map(const uint8_t* data, size_t size, bool little_endian,
                                  int version);

namespace gain_table_msg {
inline const std::string kMalformed = "Malformed ProfileGainTableMap: ";
}  // namespace gain_table_msg

}  // namespace dng
