// Tests of the JPEG XL tile decoder: lossless round trips through libjxl's
// encoder at every depth and channel layout (every value of every depth
// exact), lossy tiles within a bound, clipping at the image's edges, and the
// refusal of streams that do not fit the tile, are not JPEG XL, or are cut
// short or damaged.
#include "jxl/jxl.hpp"

#include <gtest/gtest.h>
#include <jxl/encode.h>
#include <jxl/encode_cxx.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/errors.hpp"

namespace {

using Bytes = std::vector<uint8_t>;
using Samples = std::vector<uint16_t>;

// A tile's pixels: `color` colour channels then `extra` extra channels per
// pixel, interleaved, as integers of `bits` bits.
struct Tile {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t color = 1;
    uint32_t extra = 0;
    uint32_t bits = 16;
    Samples samples;

    uint32_t channels() const { return color + extra; }
    uint32_t max_value() const { return (1u << bits) - 1; }
};

// Pseudo-random samples over the whole range of the depth, with a gradient
// under them so that the encoder's predictors have something to find.
Tile make_tile(uint32_t width, uint32_t height, uint32_t color, uint32_t extra, uint32_t bits,
               uint32_t seed = 1) {
    Tile t{width, height, color, extra, bits, {}};
    std::mt19937 rng(seed);
    t.samples.resize(size_t{width} * height * t.channels());
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            for (uint32_t c = 0; c < t.channels(); ++c) {
                const uint32_t ramp = (x * 37 + y * 23 + c * 101) * (t.max_value() / 64 + 1);
                const uint32_t noise = rng() % (t.max_value() / 16 + 2);
                t.samples[(size_t{y} * width + x) * t.channels() + c] =
                    static_cast<uint16_t>((ramp + noise) % (t.max_value() + 1));
            }
        }
    }
    return t;
}

struct EncodeOptions {
    float distance = 0.0f;  // 0: lossless
    bool container = false;
    bool float_samples = false;  // code 32-bit floats instead of integers
};

// Encodes the tile with libjxl's encoder: linear sRGB or grey colour
// channels, the first extra channel as alpha, the others as optional
// channels. This libjxl's encoder reads 16-bit input on the full 16-bit
// scale whatever the stream's depth, so samples are scaled up to it; exact
// for every depth, as the decoder side's tests of every value show.
Bytes encode(const Tile& t, const EncodeOptions& options = {}) {
    JxlEncoderPtr encoder = JxlEncoderMake(nullptr);
    JxlEncoder* enc = encoder.get();
    JxlBasicInfo info;
    JxlEncoderInitBasicInfo(&info);
    info.xsize = t.width;
    info.ysize = t.height;
    info.num_color_channels = t.color;
    info.num_extra_channels = t.extra;
    info.bits_per_sample = options.float_samples ? 32 : t.bits;
    info.exponent_bits_per_sample = options.float_samples ? 8 : 0;
    info.alpha_bits = t.extra > 0 ? info.bits_per_sample : 0;
    info.alpha_exponent_bits = t.extra > 0 ? info.exponent_bits_per_sample : 0;
    info.uses_original_profile = options.distance == 0.0f ? JXL_TRUE : JXL_FALSE;
    EXPECT_EQ(JxlEncoderSetBasicInfo(enc, &info), JXL_ENC_SUCCESS);
    JxlColorEncoding colour;
    JxlColorEncodingSetToLinearSRGB(&colour, t.color == 1 ? JXL_TRUE : JXL_FALSE);
    EXPECT_EQ(JxlEncoderSetColorEncoding(enc, &colour), JXL_ENC_SUCCESS);
    for (uint32_t k = 0; k < t.extra; ++k) {
        JxlExtraChannelInfo extra;
        JxlEncoderInitExtraChannelInfo(k == 0 ? JXL_CHANNEL_ALPHA : JXL_CHANNEL_OPTIONAL, &extra);
        extra.bits_per_sample = info.bits_per_sample;
        extra.exponent_bits_per_sample = info.exponent_bits_per_sample;
        EXPECT_EQ(JxlEncoderSetExtraChannelInfo(enc, k, &extra), JXL_ENC_SUCCESS);
    }
    EXPECT_EQ(JxlEncoderUseContainer(enc, options.container ? JXL_TRUE : JXL_FALSE),
              JXL_ENC_SUCCESS);
    JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(enc, nullptr);
    if (options.distance == 0.0f) {
        EXPECT_EQ(JxlEncoderSetFrameLossless(settings, JXL_TRUE), JXL_ENC_SUCCESS);
    } else {
        EXPECT_EQ(JxlEncoderSetFrameDistance(settings, options.distance), JXL_ENC_SUCCESS);
    }

    // One plane per channel of the layout the encoder reads: the colour
    // channels interleaved, each extra channel on its own.
    const size_t pixels = size_t{t.width} * t.height;
    auto plane_of = [&](uint32_t first, uint32_t count) {
        std::vector<float> as_float;
        Samples as_u16;
        for (size_t p = 0; p < pixels; ++p) {
            for (uint32_t c = first; c < first + count; ++c) {
                const uint32_t v = t.samples[p * t.channels() + c];
                if (options.float_samples) {
                    as_float.push_back(static_cast<float>(v) / t.max_value());
                } else {
                    as_u16.push_back(static_cast<uint16_t>(
                        (uint64_t{v} * 65535 + t.max_value() / 2) / t.max_value()));
                }
            }
        }
        return std::make_pair(as_float, as_u16);
    };
    const JxlDataType type = options.float_samples ? JXL_TYPE_FLOAT : JXL_TYPE_UINT16;
    auto add = [&](uint32_t first, uint32_t count, auto&& submit) {
        const auto [as_float, as_u16] = plane_of(first, count);
        const JxlPixelFormat format{count, type, JXL_NATIVE_ENDIAN, 0};
        if (options.float_samples)
            return submit(format, as_float.data(), as_float.size() * sizeof(float));
        return submit(format, as_u16.data(), as_u16.size() * sizeof(uint16_t));
    };
    EXPECT_EQ(add(0, t.color,
                  [&](const JxlPixelFormat& f, const void* p, size_t n) {
                      return JxlEncoderAddImageFrame(settings, &f, p, n);
                  }),
              JXL_ENC_SUCCESS);
    for (uint32_t k = 0; k < t.extra; ++k) {
        EXPECT_EQ(add(t.color + k, 1,
                      [&](const JxlPixelFormat& f, const void* p, size_t n) {
                          return JxlEncoderSetExtraChannelBuffer(settings, &f, p, n, k);
                      }),
                  JXL_ENC_SUCCESS);
    }
    JxlEncoderCloseInput(enc);

    Bytes out(4096);
    size_t used = 0;
    for (;;) {
        uint8_t* next = out.data() + used;
        size_t avail = out.size() - used;
        const JxlEncoderStatus status = JxlEncoderProcessOutput(enc, &next, &avail);
        used = static_cast<size_t>(next - out.data());
        if (status == JXL_ENC_NEED_MORE_OUTPUT) {
            out.resize(out.size() * 2);
            continue;
        }
        EXPECT_EQ(status, JXL_ENC_SUCCESS);
        break;
    }
    out.resize(used);
    return out;
}

// An image of `samples` channels filled with a value no test sample has,
// and the window a tile at (x0, y0) of tile_width x tile_length covers.
struct Canvas {
    static constexpr uint16_t kUntouched = 0xFFFF;
    uint32_t width, height, samples;
    Samples pixels;

    Canvas(uint32_t w, uint32_t h, uint32_t s)
        : width(w), height(h), samples(s), pixels(size_t{w} * h * s, kUntouched) {}

    dng::SampleWindow window(uint32_t x0, uint32_t y0, uint32_t tile_width,
                             uint32_t tile_length) {
        return {pixels.data() + (size_t{y0} * width + x0) * samples, uint64_t{width} * samples,
                std::min(tile_width, width - x0), std::min(tile_length, height - y0), samples};
    }
    uint16_t at(uint32_t x, uint32_t y, uint32_t c) const {
        return pixels[(size_t{y} * width + x) * samples + c];
    }
};

// Decodes from a heap block of exactly the stream's size, so that the address
// sanitizer sees any read past the end.
void decode(const Bytes& bytes, uint32_t tile_width, uint32_t tile_length, uint32_t samples,
            uint32_t bits_per_sample, const dng::SampleWindow& out) {
    std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes.size()]);
    std::copy(bytes.begin(), bytes.end(), copy.get());
    dng::decode_jxl_tile(copy.get(), bytes.size(), tile_width, tile_length, samples,
                         bits_per_sample, out);
}

// Decodes a whole tile into an image of the tile's size.
Samples decode_whole(const Bytes& bytes, const Tile& t, uint32_t bits_per_sample) {
    Canvas canvas(t.width, t.height, t.channels());
    decode(bytes, t.width, t.height, t.channels(), bits_per_sample,
           canvas.window(0, 0, t.width, t.height));
    return canvas.pixels;
}

// The failure message of decoding into a tile-sized image, or "" on success.
std::string failure_of(const Bytes& bytes, uint32_t tile_width, uint32_t tile_length,
                       uint32_t samples, uint32_t bits_per_sample) {
    Canvas canvas(tile_width, tile_length, samples);
    try {
        decode(bytes, tile_width, tile_length, samples, bits_per_sample,
               canvas.window(0, 0, tile_width, tile_length));
        return "";
    } catch (const std::runtime_error& e) {
        return e.what();
    }
}

// ---- Lossless round trips ---------------------------------------------------------

struct Layout {
    const char* name;
    uint32_t color, extra, bits;
};

class JxlLossless : public ::testing::TestWithParam<Layout> {};

TEST_P(JxlLossless, GivesBackTheStoredIntegers) {
    const Layout& l = GetParam();
    const Tile t = make_tile(40, 24, l.color, l.extra, l.bits);
    EXPECT_EQ(decode_whole(encode(t), t, l.bits), t.samples);
    // A file may declare more bits than its streams code: the stored
    // integers come out unchanged.
    if (l.bits < 16) EXPECT_EQ(decode_whole(encode(t), t, 16), t.samples);
}

// Colour channels 1 (CFA, monochrome) or 3 (LinearRaw), extra channels for
// a second or fourth sample; the depths DNG files use.
INSTANTIATE_TEST_SUITE_P(Jxl, JxlLossless,
                         ::testing::Values(Layout{"grey8", 1, 0, 8},
                                           Layout{"grey10", 1, 0, 10},
                                           Layout{"grey12", 1, 0, 12},
                                           Layout{"grey16", 1, 0, 16},
                                           Layout{"rgb10", 3, 0, 10},
                                           Layout{"rgb12", 3, 0, 12},
                                           Layout{"rgb14", 3, 0, 14},
                                           Layout{"rgb16", 3, 0, 16},
                                           Layout{"grey_alpha12", 1, 1, 12},
                                           Layout{"rgb_alpha10", 3, 1, 10},
                                           Layout{"grey_three_extra16", 1, 3, 16}),
                         [](const auto& info) { return std::string(info.param.name); });

// libjxl hands out samples on [0, 1]; the way back to integers must be exact
// for every value of every depth.
TEST(JxlLosslessValues, EveryValueOfEveryDepthIsExact) {
    for (uint32_t bits = 8; bits <= 16; ++bits) {
        SCOPED_TRACE("bits " + std::to_string(bits));
        const uint32_t values = 1u << bits;
        Tile t{256, values / 256, 1, 0, bits, {}};
        for (uint32_t v = 0; v < values; ++v) t.samples.push_back(static_cast<uint16_t>(v));
        EXPECT_EQ(decode_whole(encode(t), t, bits), t.samples);
    }
}

TEST(JxlLosslessValues, ContainerFormat) {
    const Tile t = make_tile(24, 16, 3, 0, 10);
    EXPECT_EQ(decode_whole(encode(t, {0.0f, true}), t, 10), t.samples);
}

// ---- Lossy ------------------------------------------------------------------------

// A smooth scene like a demosaiced photograph: lossy coding at distance 1
// (visually lossless) stays within a few percent of the range anywhere,
// under one percent on average, and is not biased: the decoded values are
// on the stored scale.
TEST(JxlLossy, StaysNearTheOriginal) {
    for (const uint32_t color : {1u, 3u}) {
        SCOPED_TRACE("colour channels " + std::to_string(color));
        Tile t{64, 48, color, 0, 10, {}};
        for (uint32_t y = 0; y < t.height; ++y)
            for (uint32_t x = 0; x < t.width; ++x)
                for (uint32_t c = 0; c < color; ++c)
                    t.samples.push_back(static_cast<uint16_t>(
                        500 + 300 * std::sin(x * 0.1 + c) * std::cos(y * 0.07) + 5 * c + x));
        const Samples decoded = decode_whole(encode(t, {1.0f}), t, 10);
        ASSERT_EQ(decoded.size(), t.samples.size());
        double total = 0, bias = 0;
        int worst = 0;
        for (size_t i = 0; i < decoded.size(); ++i) {
            const int error = int{decoded[i]} - int{t.samples[i]};
            worst = std::max(worst, std::abs(error));
            total += std::abs(error);
            bias += error;
        }
        // Measured with libjxl 0.7: worst 8 and 40, mean 1.7 and 4.3, bias
        // 0.25 and -0.05 for one and three channels.
        EXPECT_LE(worst, 51);  // 5% of 1023
        EXPECT_LE(total / decoded.size(), 6.0);
        EXPECT_LE(std::abs(bias / decoded.size()), 1.0);  // no shift of the scale
    }
}

// ---- Windows ----------------------------------------------------------------------

// Tiles of 32 x 16 over a 50 x 30 image: the right and bottom tiles overhang.
// Each decoded tile fills its window and nothing else.
TEST(JxlWindow, EdgeTilesAreClipped) {
    const uint32_t tw = 32, tl = 16;
    Canvas canvas(50, 30, 3);
    std::vector<Tile> tiles;
    for (uint32_t ty = 0; ty < 2; ++ty) {
        for (uint32_t tx = 0; tx < 2; ++tx) {
            tiles.push_back(make_tile(tw, tl, 3, 0, 12, 10 + ty * 2 + tx));
            decode(encode(tiles.back()), tw, tl, 3, 12, canvas.window(tx * tw, ty * tl, tw, tl));
        }
    }
    for (uint32_t y = 0; y < canvas.height; ++y) {
        for (uint32_t x = 0; x < canvas.width; ++x) {
            const Tile& t = tiles[(y / tl) * 2 + x / tw];
            for (uint32_t c = 0; c < 3; ++c) {
                const size_t in_tile = ((y % tl) * size_t{tw} + x % tw) * 3 + c;
                ASSERT_EQ(canvas.at(x, y, c), t.samples[in_tile])
                    << "x " << x << " y " << y << " c " << c;
            }
        }
    }
}

// An edge tile coded at the size of its window rather than the full tile,
// and one with an extra channel (filled through a separate plane), land
// in the same place.
TEST(JxlWindow, StreamOfTheClippedSizeAndExtraChannels) {
    Canvas canvas(50, 30, 4);
    const Tile clipped = make_tile(18, 14, 3, 1, 10, 7);
    decode(encode(clipped), 32, 16, 4, 10, canvas.window(32, 16, 32, 16));
    for (uint32_t y = 0; y < canvas.height; ++y) {
        for (uint32_t x = 0; x < canvas.width; ++x) {
            for (uint32_t c = 0; c < 4; ++c) {
                const uint16_t expected =
                    (x >= 32 && y >= 16)
                        ? clipped.samples[((y - 16) * size_t{18} + (x - 32)) * 4 + c]
                        : Canvas::kUntouched;
                ASSERT_EQ(canvas.at(x, y, c), expected) << "x " << x << " y " << y;
            }
        }
    }
}

// ---- Refusals ---------------------------------------------------------------------

// A codestream that claims 65535 x 65535 pixels in its first bytes and
// holds nothing else: written by hand, bit by bit (least significant bit
// first), as no encoder would make it.
Bytes huge_header_stream() {
    Bytes out = {0xFF, 0x0A};
    uint32_t bit = 0;
    auto put = [&](uint32_t value, uint32_t count) {
        for (uint32_t i = 0; i < count; ++i, ++bit) {
            if (bit % 8 == 0) out.push_back(0);
            out.back() |= ((value >> i) & 1) << (bit % 8);
        }
    };
    put(0, 1);          // not a multiple-of-8 size
    put(2, 2);          // height as 18 bits, plus one
    put(65535 - 1, 18);
    put(0, 3);          // no aspect ratio: width follows
    put(2, 2);
    put(65535 - 1, 18);
    put(1, 1);          // image metadata: all default (8-bit RGB)
    out.resize(100, 0);
    return out;
}

TEST(JxlRefusal, HugeHeaderIsRefusedBeforeDecoding) {
    EXPECT_EQ(failure_of(huge_header_stream(), 256, 256, 3, 8),
              dng::jxl_msg::kSizeMismatch + "65535x65535 in the stream, 256x256 in the file");
}

TEST(JxlRefusal, StreamsThatDoNotFitTheTile) {
    const Tile rgb = make_tile(32, 16, 3, 0, 12);
    const Bytes stream = encode(rgb);
    EXPECT_EQ(failure_of(stream, 32, 17, 3, 12),
              dng::jxl_msg::kSizeMismatch + "32x16 in the stream, 32x17 in the file");
    EXPECT_EQ(failure_of(stream, 16, 32, 3, 12),
              dng::jxl_msg::kSizeMismatch + "32x16 in the stream, 16x32 in the file");
    EXPECT_EQ(failure_of(stream, 32, 16, 1, 12),
              dng::jxl_msg::kChannelMismatch + "3 in the stream, 1 in the file");
    EXPECT_EQ(failure_of(stream, 32, 16, 4, 12),
              dng::jxl_msg::kChannelMismatch + "3 in the stream, 4 in the file");
    EXPECT_EQ(failure_of(stream, 32, 16, 3, 10), dng::jxl_msg::kDepthTooLarge + "12 > 10");
    const Tile grey_alpha = make_tile(32, 16, 1, 1, 12);
    EXPECT_EQ(failure_of(encode(grey_alpha), 32, 16, 1, 12),
              dng::jxl_msg::kChannelMismatch + "2 in the stream, 1 in the file");
}

TEST(JxlRefusal, WindowOfOtherSamples) {
    const Tile t = make_tile(8, 8, 3, 0, 10);
    Canvas canvas(8, 8, 1);
    EXPECT_THROW(
        {
            try {
                decode(encode(t), 8, 8, 3, 10, canvas.window(0, 0, 8, 8));
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(e.what(), dng::jxl_msg::kSamplesMismatch);
                throw;
            }
        },
        std::runtime_error);
}

TEST(JxlRefusal, FloatingPointSamplesAreUnsupported) {
    const Tile t = make_tile(16, 8, 3, 0, 16);
    Canvas canvas(16, 8, 3);
    EXPECT_THROW(decode(encode(t, {0.0f, false, true}), 16, 8, 3, 16, canvas.window(0, 0, 16, 8)),
                 dng::UnsupportedError);
}

TEST(JxlRefusal, NotJpegXl) {
    const Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08};
    for (const Bytes& garbage : {Bytes{}, Bytes{0xFF}, Bytes{'h', 'e', 'l', 'l', 'o'}, jpeg}) {
        EXPECT_EQ(failure_of(garbage, 8, 8, 1, 16), dng::jxl_msg::kNotJxl);
    }
}

// Every prefix of a stream is refused with a message that names the format
// (the sanitizer build checks that no read goes past the prefix).
TEST(JxlRefusal, EveryTruncationIsAnError) {
    const Tile t = make_tile(16, 8, 3, 0, 10);
    const Bytes stream = encode(t);
    for (size_t cut = 0; cut < stream.size(); ++cut) {
        const std::string failure = failure_of(Bytes(stream.begin(), stream.begin() + cut),
                                               16, 8, 3, 10);
        ASSERT_EQ(failure.rfind("JPEG XL", 0), 0u) << "cut at " << cut << ": " << failure;
    }
}

// Damaged streams either decode to something or fail with a JPEG XL error;
// they never take the process down.
TEST(JxlRefusal, DamagedStreamsFailCleanly) {
    const Tile t = make_tile(32, 16, 3, 0, 12);
    const Bytes stream = encode(t);
    std::mt19937 rng(5);
    int failures = 0;
    for (int round = 0; round < 300; ++round) {
        Bytes damaged = stream;
        const int flips = 1 + static_cast<int>(rng() % 4);
        for (int i = 0; i < flips; ++i) damaged[rng() % damaged.size()] ^= 1u << (rng() % 8);
        const std::string failure = failure_of(damaged, 32, 16, 3, 12);
        if (failure.empty()) continue;
        ++failures;
        ASSERT_EQ(failure.rfind("JPEG XL", 0), 0u) << failure;
    }
    EXPECT_GT(failures, 0);
}

}  // namespace
