// Tests of row and column interleaving: where each stored row or column
// belongs, against the fields written out one after another, and a stored
// image cut into tiles (edge tiles overhanging) put back in image order.
#include "dng/interleave.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// The image rows in the order they are stored: field 0 (rows 0, N, 2N, ...),
// then field 1, and so on.
std::vector<uint32_t> stored_order(uint32_t extent, uint32_t factor) {
    std::vector<uint32_t> order;
    for (uint32_t field = 0; field < factor; ++field)
        for (uint32_t row = field; row < extent; row += factor) order.push_back(row);
    return order;
}

TEST(Interleave, ImageIndexFollowsTheFields) {
    EXPECT_EQ(stored_order(5, 2), (std::vector<uint32_t>{0, 2, 4, 1, 3}));
    for (uint32_t extent = 1; extent <= 40; ++extent) {
        for (uint32_t factor = 1; factor <= 9; ++factor) {
            const std::vector<uint32_t> order = stored_order(extent, factor);
            ASSERT_EQ(order.size(), extent);
            for (uint32_t s = 0; s < extent; ++s) {
                ASSERT_EQ(dng::image_index(s, extent, factor), order[s])
                    << "stored " << s << " of " << extent << ", factor " << factor;
            }
        }
    }
}

TEST(Interleave, LargeExtents) {
    // 8064 rows in 2 fields: the second field starts at stored row 4032.
    EXPECT_EQ(dng::image_index(4031, 8064, 2), 8062u);
    EXPECT_EQ(dng::image_index(4032, 8064, 2), 1u);
    EXPECT_EQ(dng::image_index(4294967294u, 4294967295u, 2), 4294967293u);
    EXPECT_EQ(dng::image_index(2147483647u, 4294967295u, 2), 4294967294u);
    EXPECT_EQ(dng::image_index(2147483648u, 4294967295u, 2), 1u);
}

struct Case {
    const char* name;
    dng::Interleave interleave;
};

class InterleaveScatter : public ::testing::TestWithParam<Case> {};

// A 3-sample image of 23 x 17 pixels, each sample unique, stored with the
// factors and cut into 8 x 6 tiles: every tile scattered from a tile buffer
// of its own puts the image back together, and writes nothing else.
TEST_P(InterleaveScatter, TilesOfTheStoredImageRebuildTheImage) {
    const dng::Interleave il = GetParam().interleave;
    const uint32_t width = 23, height = 17, samples = 3, tw = 8, tl = 6;
    std::vector<uint16_t> image(size_t{width} * height * samples);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint16_t>(i);

    const std::vector<uint32_t> rows = stored_order(height, il.rows);
    const std::vector<uint32_t> columns = stored_order(width, il.columns);
    std::vector<uint16_t> stored(image.size());
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (uint32_t c = 0; c < samples; ++c)
                stored[(size_t{y} * width + x) * samples + c] =
                    image[(size_t{rows[y]} * width + columns[x]) * samples + c];

    std::vector<uint16_t> rebuilt(image.size(), 0xFFFF);
    const dng::SampleWindow whole{rebuilt.data(), uint64_t{width} * samples, width, height,
                                  samples};
    for (uint32_t y0 = 0; y0 < height; y0 += tl) {
        for (uint32_t x0 = 0; x0 < width; x0 += tw) {
            // The decoder's tile buffer: a full tile, of which the part
            // inside the image is filled.
            std::vector<uint16_t> tile(size_t{tw} * tl * samples, 0xEEEE);
            const uint32_t w = std::min(tw, width - x0), h = std::min(tl, height - y0);
            for (uint32_t y = 0; y < h; ++y)
                std::copy_n(stored.begin() + ((size_t{y0} + y) * width + x0) * samples,
                            size_t{w} * samples, tile.begin() + size_t{y} * tw * samples);
            dng::scatter_interleaved(tile.data(), uint64_t{tw} * samples, x0, y0, w, h, whole,
                                     il);
        }
    }
    EXPECT_EQ(rebuilt, image);
}

INSTANTIATE_TEST_SUITE_P(Interleave, InterleaveScatter,
                         ::testing::Values(Case{"none", {1, 1}}, Case{"rows_2", {2, 1}},
                                           Case{"columns_2", {1, 2}},
                                           Case{"cfa_quarters", {2, 2}},
                                           Case{"rows_3_columns_4", {3, 4}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
