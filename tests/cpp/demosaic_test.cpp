// The demosaic: which CFA patterns it takes, the colours it gives at every
// phase and at the mirrored edges, and the same result on any thread count,
// into planes or interleaved. Half size: the cells, and the areas of an
// opcode list for it.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "develop/demosaic.hpp"
#include "develop/develop.hpp"

namespace {

using namespace dng::develop;

const std::vector<std::vector<uint8_t>> kBayerPhases = {
    {0, 1, 1, 2}, {2, 1, 1, 0}, {1, 0, 2, 1}, {1, 2, 0, 1}};

// A mosaic sampled from a full-colour image: photosite (r, c) keeps the
// colour the pattern gives it.
Image mosaic_of(const Image& rgb, const BayerPattern& p) {
    Image m(rgb.rows, rgb.cols, 1, rgb.on_16_bit_grid);
    for (uint32_t r = 0; r < rgb.rows; ++r) {
        for (uint32_t c = 0; c < rgb.cols; ++c) m.at(0, r, c) = rgb.at(p.colour[r & 1][c & 1], r, c);
    }
    return m;
}

// Plain bilinear: every missing colour the mean of the photosites of that
// colour among the eight neighbours, the image mirrored about its edges.
float plain_bilinear(const Image& m, const BayerPattern& p, int r, int c, int plane) {
    auto mirror = [](int i, int n) { return i < 0 ? -i : i >= n ? 2 * (n - 1) - i : i; };
    if (p.colour[r & 1][c & 1] == plane) return m.at(0, r, c);
    float sum = 0;
    int n = 0;
    for (int dr = -1; dr <= 1; ++dr) {
        for (int dc = -1; dc <= 1; ++dc) {
            const int rr = mirror(r + dr, int(m.rows)), cc = mirror(c + dc, int(m.cols));
            if (p.colour[rr & 1][cc & 1] == plane) {
                sum += m.at(0, uint32_t(rr), uint32_t(cc));
                ++n;
            }
        }
    }
    return sum / float(n);
}

TEST(BayerPattern, TakesTheFourPhases) {
    for (const auto& cfa : kBayerPhases) {
        const BayerPattern p = bayer_pattern(2, 2, cfa, 1);
        EXPECT_EQ(p.colour[0][0], cfa[0]);
        EXPECT_EQ(p.colour[1][1], cfa[3]);
    }
    EXPECT_NO_THROW(bayer_pattern(2, 2, {0, 1, 1, 2}, 0));  // CFALayout absent
}

TEST(BayerPattern, RefusesOtherPatternsNamingThem) {
    struct Case {
        uint32_t rows, cols, layout;
        std::vector<uint8_t> cfa;
        std::string text;
    };
    const std::vector<Case> cases = {
        {6, 6, 1, std::vector<uint8_t>(36, 1), "6x6 ["},        // X-Trans size
        {2, 2, 1, {0, 0, 1, 2}, "2x2 [0 0 1 2]"},               // green off the diagonal
        {2, 2, 1, {1, 0, 1, 2}, "2x2 [1 0 1 2]"},
        {2, 2, 1, {0, 1, 1, 0}, "2x2 [0 1 1 0]"},               // no blue
        {2, 2, 1, {3, 1, 1, 4}, "2x2 [3 1 1 4]"},               // cyan, magenta
        {2, 2, 2, {0, 1, 1, 2}, "in CFALayout 2"},              // staggered
        {2, 2, 1, {0, 1, 1}, "2x2 [0 1 1]"},                    // short pattern
    };
    for (const Case& k : cases) {
        try {
            bayer_pattern(k.rows, k.cols, k.cfa, k.layout);
            ADD_FAILURE() << k.text;
        } catch (const dng::UnsupportedError& e) {
            const std::string what = e.what();
            EXPECT_EQ(what.rfind("Unsupported CFA pattern: ", 0), 0u) << what;
            EXPECT_NE(what.find(k.text), std::string::npos) << what;
        }
    }
}

// Flat colour comes back flat at every photosite, edges included: each
// phase puts the right colour in the right plane, and mirroring never
// borrows a photosite of another colour. Odd sizes put every phase at the
// right and bottom edges.
TEST(Demosaic, FlatColourStaysFlatInEveryPhase) {
    for (const auto& cfa : kBayerPhases) {
        const BayerPattern p = bayer_pattern(2, 2, cfa, 1);
        for (auto method : {DemosaicMethod::bilinear, DemosaicMethod::mhc}) {
            Image rgb(9, 11, 3, false);
            const float colour[3] = {0.25f, 0.5f, 0.75f};
            for (uint32_t k = 0; k < 3; ++k) {
                std::fill(rgb.plane(k), rgb.plane(k) + rgb.plane_size(), colour[k]);
            }
            const Image out = demosaic(mosaic_of(rgb, p), p, method, on_threads(1));
            for (uint32_t k = 0; k < 3; ++k) {
                for (uint32_t i = 0; i < out.plane_size(); ++i) {
                    ASSERT_NEAR(out.plane(k)[i], colour[k], 1e-6) << int(method) << " plane " << k;
                }
            }
        }
    }
}

// Bilinear against the plain definition on noise, every photosite.
TEST(Demosaic, BilinearIsTheMeanOfNeighboursWithMirroredEdges) {
    std::mt19937 random(7);
    for (const auto& cfa : kBayerPhases) {
        const BayerPattern p = bayer_pattern(2, 2, cfa, 1);
        Image m(7, 10, 1, false);
        for (float& v : m.samples) v = float(random() % 1000) / 1000.0f;
        const Image out = demosaic(m, p, DemosaicMethod::bilinear, on_threads(1));
        for (int k = 0; k < 3; ++k) {
            for (int r = 0; r < 7; ++r) {
                for (int c = 0; c < 10; ++c) {
                    ASSERT_NEAR(out.at(k, r, c), plain_bilinear(m, p, r, c, k), 1e-6)
                        << "plane " << k << " at " << r << "," << c;
                }
            }
        }
    }
}

// A grey ramp (a linear function of position): bilinear interpolation is
// exact on it, and the gradient correction of MHC adds nothing, so both
// give the ramp back inside the two-photosite border.
TEST(Demosaic, LinearRampIsExactInside) {
    const BayerPattern p = bayer_pattern(2, 2, {1, 2, 0, 1}, 1);
    Image rgb(12, 14, 3, false);
    for (uint32_t k = 0; k < 3; ++k) {
        for (uint32_t r = 0; r < 12; ++r) {
            for (uint32_t c = 0; c < 14; ++c) rgb.at(k, r, c) = 0.1f + 0.02f * r + 0.03f * c;
        }
    }
    for (auto method : {DemosaicMethod::bilinear, DemosaicMethod::mhc}) {
        const Image out = demosaic(mosaic_of(rgb, p), p, method, on_threads(1));
        for (uint32_t k = 0; k < 3; ++k) {
            for (uint32_t r = 2; r < 10; ++r) {
                for (uint32_t c = 2; c < 12; ++c) {
                    ASSERT_NEAR(out.at(k, r, c), rgb.at(k, r, c), 1e-5) << int(method);
                }
            }
        }
    }
}

// On the 16-bit grid the result is too, clipped to 0..1 where MHC
// overshoots at a hard edge; threads change nothing.
TEST(Demosaic, GridClipAndThreads) {
    std::mt19937 random(3);
    const BayerPattern p = bayer_pattern(2, 2, {0, 1, 1, 2}, 1);
    Image m(70, 33, 1);
    for (float& v : m.samples) v = (random() % 2 ? 65535.0f : float(random() % 100)) / 65535.0f;
    for (auto method : {DemosaicMethod::bilinear, DemosaicMethod::mhc}) {
        const Image one = demosaic(m, p, method, on_threads(1));
        const Image four = demosaic(m, p, method, on_threads(4));
        ASSERT_EQ(one.samples, four.samples);
        for (float v : one.samples) {
            ASSERT_GE(v, 0.0f);
            ASSERT_LE(v, 1.0f);
            ASSERT_NEAR(v * 65535.0f, std::round(v * 65535.0f), 0.01);
        }
    }
}

TEST(Demosaic, TinyImagesDoNotReadOutside) {
    const BayerPattern p = bayer_pattern(2, 2, {0, 1, 1, 2}, 1);
    for (uint32_t rows : {1u, 2u, 3u}) {
        for (uint32_t cols : {1u, 2u, 3u, 5u}) {
            Image m(rows, cols, 1);
            std::fill(m.samples.begin(), m.samples.end(), 0.5f);
            const Image out = demosaic(m, p, DemosaicMethod::mhc, on_threads(2));
            EXPECT_EQ(out.planes, 3u);
            EXPECT_EQ(out.samples.size(), size_t(rows) * cols * 3);
        }
    }
}

// Written interleaved, the samples are the planes', on and off the grid,
// on any thread count and at any size.
TEST(Demosaic, InterleavedIsThePlanesWoven) {
    std::mt19937 random(11);
    const BayerPattern p = bayer_pattern(2, 2, {1, 2, 0, 1}, 1);
    for (bool grid : {true, false}) {
        for (auto [rows, cols] : {std::pair{70u, 33u}, std::pair{1u, 5u}, std::pair{3u, 2u}}) {
            Image m(rows, cols, 1, grid);
            for (float& v : m.samples) v = float(random() % 65536) / 65535.0f;
            for (auto method : {DemosaicMethod::bilinear, DemosaicMethod::mhc}) {
                const Image planes = demosaic(m, p, method, on_threads(1));
                std::vector<float> woven(size_t(rows) * cols * 3, -1.0f);
                demosaic_interleaved(m, p, method, on_threads(3), woven.data());
                for (uint32_t r = 0; r < rows; ++r) {
                    for (uint32_t c = 0; c < cols; ++c) {
                        for (uint32_t k = 0; k < 3; ++k) {
                            ASSERT_EQ(woven[(size_t(r) * cols + c) * 3 + k], planes.at(k, r, c));
                        }
                    }
                }
            }
        }
    }
}

// Off the grid (float raws) a cell's green is the plain mean; a cell at the
// odd last row or column reads the one two before it; planes and
// interleaved agree.
TEST(HalfSize, CellsOffTheGrid) {
    const BayerPattern p = bayer_pattern(2, 2, {2, 1, 1, 0}, 1);
    Image m(5, 7, 1, false);
    for (size_t i = 0; i < m.samples.size(); ++i) m.samples[i] = 0.001f * float(i * i % 997);
    const auto [rows, cols] = half_size(m.rows, m.cols);
    ASSERT_EQ(rows, 3u);
    ASSERT_EQ(cols, 4u);
    Image out(rows, cols, 3, false);
    bin_mosaic(m, p, on_threads(2), &out, nullptr);
    std::vector<float> woven(size_t(rows) * cols * 3);
    bin_mosaic(m, p, on_threads(1), nullptr, woven.data());
    auto second = [](uint32_t i, uint32_t n) { return i + 1 < n ? i + 1 : i - 1; };
    for (uint32_t r = 0; r < rows; ++r) {
        for (uint32_t c = 0; c < cols; ++c) {
            const uint32_t r2 = second(2 * r, m.rows), c2 = second(2 * c, m.cols);
            EXPECT_EQ(out.at(0, r, c), m.at(0, r2, c2));  // red at (1, 1)
            EXPECT_EQ(out.at(1, r, c), (m.at(0, 2 * r, c2) + m.at(0, r2, 2 * c)) * 0.5f);
            EXPECT_EQ(out.at(2, r, c), m.at(0, 2 * r, 2 * c));
            for (uint32_t k = 0; k < 3; ++k) {
                EXPECT_EQ(woven[(r * cols + c) * 3 + k], out.at(k, r, c));
            }
        }
    }
    const Image planes = bin_planes(m, on_threads(2));
    EXPECT_FLOAT_EQ(planes.at(0, 1, 2),
                    (m.at(0, 2, 4) + m.at(0, 2, 5) + m.at(0, 3, 4) + m.at(0, 3, 5)) * 0.25f);
    EXPECT_FLOAT_EQ(planes.at(0, 2, 3), m.at(0, 4, 6));  // the corner cell holds one sample
    EXPECT_FLOAT_EQ(planes.at(0, 2, 1), (m.at(0, 4, 2) + m.at(0, 4, 3)) * 0.5f);
    EXPECT_EQ(bin_planes(Image(1, 9, 2), on_threads(1)).samples.size(), 5u * 2);
    EXPECT_EQ(bin_planes(Image(0, 9, 2), on_threads(1)).samples.size(), 0u);
}

TEST(HalfSize, OpcodeAreasAreHalved) {
    auto area_after = [](OpcodeArea a) {
        std::vector<Opcode> list(1);
        MapPolynomial poly;
        poly.area = a;
        list[0].parameters = poly;
        scale_areas_to_half(list);
        return std::get<MapPolynomial>(list[0].parameters).area;
    };
    OpcodeArea a;
    a.top = 3;
    a.left = -3;
    a.bottom = 10;
    a.right = 7;
    a.row_pitch = 2;
    a.col_pitch = 3;
    const OpcodeArea h = area_after(a);
    EXPECT_EQ(h.top, 2);  // half away from zero
    EXPECT_EQ(h.left, -2);
    EXPECT_EQ(h.bottom, 5);
    EXPECT_EQ(h.right, 4);
    EXPECT_EQ(h.row_pitch, 2u);  // the pitches are kept
    EXPECT_EQ(h.col_pitch, 3u);
    // Empty stands for the whole image at any size; a row that halves to
    // none is moved where it reaches no sample, not made empty.
    EXPECT_TRUE(area_after(OpcodeArea{}).empty());
    OpcodeArea row;
    row.top = 3;
    row.bottom = 4;
    row.right = 8;
    const OpcodeArea none = area_after(row);
    EXPECT_FALSE(none.empty());
    EXPECT_GE(none.top, INT32_MAX - 1);
    // Opcodes without an area are left as they are.
    std::vector<Opcode> warp(1);
    warp[0].parameters = FixVignetteRadial{};
    scale_areas_to_half(warp);
    EXPECT_TRUE(std::holds_alternative<FixVignetteRadial>(warp[0].parameters));
}

TEST(DemosaicMethod, Names) {
    EXPECT_EQ(demosaic_method("bilinear"), DemosaicMethod::bilinear);
    EXPECT_EQ(demosaic_method("mhc"), DemosaicMethod::mhc);
    EXPECT_THROW(demosaic_method("ahd"), std::invalid_argument);
}

}  // namespace
