// Tests of the lossy JPEG tile decoder: the frame-header walk that tells
// lossy from lossless pieces, tiles of every colour layout libjpeg's
// compressor writes against a plain libjpeg decode (and against the
// original pixels, so that a wrong colour space shows), clipping at the
// image's edges, refusals, and the real tiles of two Camera Raw lossy DNGs
// and of a camera's 12-bit lossy tiles.
#include "jpeg/jpeg.hpp"

#include <gtest/gtest.h>

// libjpeg's header needs size_t and FILE declared before it.
#include <cstdio>
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "dng/ifd.hpp"
#include "dng/reader.hpp"

namespace {

using Bytes = std::vector<uint8_t>;
using Samples = std::vector<uint16_t>;

// Samples are interleaved, row after row from the top with no padding, so component c of pixel (x,
// y) sits at (y * width + x) * components + c, and samples holds width * height * components
// bytes.
struct Pixels {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t components = 0;
    Bytes samples;
};

// A smooth picture with some texture, different in each component.
Pixels make_pixels(uint32_t width, uint32_t height, uint32_t components) {
    Pixels p{width, height, components, {}};
    // The fixed seed makes the picture a function of its size and component count alone, so two
    // calls with the same arguments return the same pixels.
    std::mt19937 rng(3);
    // The push order, rows then pixels then components, is what gives the interleaved layout. The
    // sum stays between 68 and 196 (128 plus or minus 60, plus noise of 0 to 8), so the cast to a
    // byte never wraps.
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (uint32_t c = 0; c < components; ++c)
                p.samples.push_back(static_cast<uint8_t>(
                    128 + 60 * std::sin(x * 0.11 + c) * std::cos(y * 0.09 - c) + rng() % 9));
    return p;
}

// The test cases fill this by position, so the order of the fields matters: inserting or moving a
// flag silently changes what the existing cases encode.
struct Coding {
    const char* name;
    uint32_t components;
    J_COLOR_SPACE input;   // what the pixels are
    J_COLOR_SPACE stored;  // what the stream codes
    // Writes the Adobe marker in place of the JFIF header, not next to it, so the decoder has just
    // the Adobe marker to learn the colour transform from.
    bool adobe_marker = false;
    bool subsampled = false;  // 2x2 chroma
    bool progressive = false;
    bool arithmetic = false;
    // Counts rows of coded blocks, not of pixels; 0 writes no restart markers. With 1 and no
    // subsampling, a row is 8 lines high, so a picture of 32 lines has 4 rows and 3 markers
    // between them.
    int restart_rows = 0;
};

// Compresses with libjpeg at quality 90.
Bytes encode(const Pixels& p, const Coding& coding) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err;
    // The standard error manager prints a message and exits the process on a fatal error. It has
    // to be in place before jpeg_create_compress, which can already report errors through it.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // Starting from a null buffer and size 0 makes libjpeg allocate the output with malloc and
    // grow it as needed. It sets buffer and size to their final values when compression finishes,
    // so neither is read before then.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = p.width;
    cinfo.image_height = p.height;
    cinfo.input_components = static_cast<int>(p.components);
    // Has to be set before jpeg_set_defaults, which chooses the stored colour space and the
    // component table from it.
    cinfo.in_color_space = coding.input;
    jpeg_set_defaults(&cinfo);
    // Replaces the default choice, which for RGB input would be YCbCr. The call also resets the
    // JFIF and Adobe marker flags and the sampling factors, so the settings below must stay after
    // it.
    jpeg_set_colorspace(&cinfo, coding.stored);
    // TRUE limits the quantisation tables to 8-bit entries, which keeps a plain Huffman stream
    // baseline (SOF0). with_frame depends on that, as it searches for the SOF0 marker.
    jpeg_set_quality(&cinfo, 90, TRUE);
    if (coding.adobe_marker) {
        cinfo.write_JFIF_header = FALSE;
        cinfo.write_Adobe_marker = TRUE;
    }
    // For YCbCr, libjpeg's default samples luma 2x2 and chroma 1x1, which halves the chroma both
    // ways. Setting every factor to 1 stores all components at full size; a subsampled case simply
    // keeps the default.
    if (!coding.subsampled) {
        for (int c = 0; c < cinfo.num_components; ++c) {
            cinfo.comp_info[c].h_samp_factor = 1;
            cinfo.comp_info[c].v_samp_factor = 1;
        }
    }
    // Builds its scan script from the component count and stored colour space, so it has to follow
    // jpeg_set_colorspace.
    if (coding.progressive) jpeg_simple_progression(&cinfo);
    cinfo.arith_code = coding.arithmetic ? TRUE : FALSE;
    cinfo.restart_in_rows = coding.restart_rows;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // JSAMPROW points to non-const samples even for input, hence the cast; the compressor only
        // reads the row. The offset is widened to size_t before multiplying so that it is not
        // computed in 32 bits.
        JSAMPROW row = const_cast<JSAMPROW>(p.samples.data() +
                                            size_t{cinfo.next_scanline} * p.width * p.components);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    Bytes out(buffer, buffer + size);
    // jpeg_destroy_compress does not release the buffer made for jpeg_mem_dest. It belongs to the
    // caller and came from malloc, so it is freed here, after the copy.
    std::free(buffer);
    return out;
}

// What libjpeg itself gives with its default settings, into a plain buffer.
Pixels reference_decode(const Bytes& bytes) {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err;
    // A fatal error here ends the whole test process, so this helper is only given streams that
    // ought to decode. Cut or damaged ones go through failure_of.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data(), bytes.size());
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    // The output size and component count are settled by jpeg_start_decompress, so they are read
    // only after it. The output colour space is left as jpeg_read_header chose it from the
    // stream's markers.
    Pixels p{cinfo.output_width, cinfo.output_height,
             static_cast<uint32_t>(cinfo.output_components), {}};
    p.samples.resize(size_t{p.width} * p.height * p.components);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = p.samples.data() + size_t{cinfo.output_scanline} * p.width * p.components;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return p;
}

// An image of `samples` channels filled with a value no 8-bit sample has.
struct Canvas {
    // Expected samples are at most 255, so a pixel the decoder failed to write cannot pass a
    // comparison by chance.
    static constexpr uint16_t kUntouched = 0xFFFF;
    uint32_t width, height, samples;
    Samples pixels;

    Canvas(uint32_t w, uint32_t h, uint32_t s)
        : width(w), height(h), samples(s), pixels(size_t{w} * h * s, kUntouched) {}

    // Gives the start, the row stride in samples, the clipped size and the channel count. On a 50
    // x 30 canvas of 3 samples, a 32 x 16 tile at (32, 16) starts at (16 * 50 + 32) * 3 = 2496,
    // has stride 150 and is clipped to 18 x 14. The origin must lie inside the canvas, or the
    // unsigned subtractions wrap. The pointer is valid only while the canvas lives.
    dng::SampleWindow window(uint32_t x0, uint32_t y0, uint32_t tile_width,
                             uint32_t tile_length) {
        return {pixels.data() + (size_t{y0} * width + x0) * samples, uint64_t{width} * samples,
                std::min(tile_width, width - x0), std::min(tile_length, height - y0), samples};
    }
    uint16_t at(uint32_t x, uint32_t y, uint32_t c) const {
        return pixels[(size_t{y} * width + x) * samples + c];
    }
};

// A heap block of exactly the stream's size, so that the address sanitizer
// sees any read past the end.
std::unique_ptr<uint8_t[]> exact_copy(const Bytes& bytes) {
    // For an empty stream this is still a non-null pointer, to a block of zero bytes, so even a
    // read of the first byte is caught.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes.size()]);
    std::copy(bytes.begin(), bytes.end(), copy.get());
    return copy;
}

void decode(const Bytes& bytes, uint32_t tile_width, uint32_t tile_length, uint32_t samples,
            const dng::SampleWindow& out) {
    // The temporary copy lives until the end of this full expression, so it outlasts the call, and
    // it is released too when the decoder throws.
    dng::decode_jpeg_tile(exact_copy(bytes).get(), bytes.size(), tile_width, tile_length,
                          samples, out);
}

// The failure message of decoding into a tile-sized image, or "" on success.
std::string failure_of(const Bytes& bytes, uint32_t tile_width, uint32_t tile_length,
                       uint32_t samples) {
    Canvas canvas(tile_width, tile_length, samples);
    try {
        decode(bytes, tile_width, tile_length, samples,
               canvas.window(0, 0, tile_width, tile_length));
        return "";
    } catch (const std::runtime_error& e) {
        return e.what();
    }
}

// The stream with its frame header's marker and precision replaced.
Bytes with_frame(Bytes bytes, uint8_t marker, uint8_t precision) {
    // Works on its own copy of the stream, so the caller's stays intact for the next variant.
    // After FF C0 come two length bytes and then the precision: in FF C0 00 0B 08, it[4] is the
    // 08. The loop bound keeps it[4] inside the stream.
    for (auto it = bytes.begin(); it + 4 < bytes.end(); ++it) {
        if (it[0] == 0xFF && it[1] == 0xC0) {
            it[1] = marker;
            it[4] = precision;
            return bytes;
        }
    }
    // ADD_FAILURE does not leave the function, so the stream is still returned, unchanged, and the
    // test is marked as failed.
    ADD_FAILURE() << "no SOF0";
    return bytes;
}

// ---- Frame header walk ------------------------------------------------------------

struct MarkerCase {
    // Becomes the suffix of the test's name, so it has to be unique in the suite and made of
    // letters, digits and underscores.
    const char* name;
    Bytes stream;
    // The second byte of the expected marker, such as 0xC0, or 0 when no usable frame header is to
    // be found.
    int marker;
};

class JpegFrameMarker : public ::testing::TestWithParam<MarkerCase> {};

TEST_P(JpegFrameMarker, FindsTheFrameHeaderWithinTheStream) {
    const Bytes& s = GetParam().stream;
    EXPECT_EQ(dng::jpeg_frame_marker(exact_copy(s).get(), s.size()), GetParam().marker);
}

// SOF: length 11, P 8, Y 2, X 3, one component.
#define SOF(m) 0xFF, m, 0x00, 0x0B, 0x08, 0x00, 0x02, 0x00, 0x03, 0x01, 0x01, 0x11, 0x00

// A segment's length counts its own two bytes, so 1 is impossible and 2 means an empty segment.
// The DHT (C4) and DAC (CC) markers lie among the SOF codes without being frame headers, and the
// APP1 payload C0 C3 must be skipped, not searched. A frame header needs 8 bytes before its
// component entries, so length 7 is refused. Several cases put an intact SOF after the fault, to
// show that the walk stops there.
INSTANTIATE_TEST_SUITE_P(
    Jpeg, JpegFrameMarker,
    ::testing::Values(
        MarkerCase{"empty", {}, 0}, MarkerCase{"one_byte", {0xFF}, 0},
        MarkerCase{"soi_only", {0xFF, 0xD8}, 0},
        MarkerCase{"no_soi", {0xFF, 0xC0, 0x00, 0x0B, 0x08}, 0},
        MarkerCase{"baseline", {0xFF, 0xD8, SOF(0xC0)}, 0xC0},
        MarkerCase{"extended", {0xFF, 0xD8, SOF(0xC1)}, 0xC1},
        MarkerCase{"lossless", {0xFF, 0xD8, SOF(0xC3)}, 0xC3},
        MarkerCase{"fill_bytes", {0xFF, 0xD8, 0xFF, 0xFF, 0xFF, SOF(0xC2)}, 0xC2},
        MarkerCase{"after_app_dht_and_dac",
                   {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x04, 0xC0, 0xC3, 0xFF, 0xC4, 0x00, 0x02,
                    0xFF, 0xCC, 0x00, 0x02, SOF(0xC9)},
                   0xC9},
        MarkerCase{"after_standalone_markers", {0xFF, 0xD8, 0xFF, 0xD0, 0xFF, 0x01, SOF(0xC0)},
                   0xC0},
        MarkerCase{"stray_bytes_before_marker", {0xFF, 0xD8, 0x00, 0x12, SOF(0xC3)}, 0xC3},
        MarkerCase{"segment_past_the_end", {0xFF, 0xD8, 0xFF, 0xE0, 0x01, 0x00, 0x00}, 0},
        MarkerCase{"length_cut_off", {0xFF, 0xD8, 0xFF, 0xE0, 0x00}, 0},
        MarkerCase{"length_below_two", {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x01, SOF(0xC0)}, 0},
        MarkerCase{"frame_header_cut_off", {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x0B, 0x08}, 0},
        MarkerCase{"frame_header_too_short",
                   {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x07, 0x08, 0x00, 0x02, 0x00, 0x03}, 0},
        MarkerCase{"scan_before_frame", {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02, SOF(0xC0)}, 0},
        MarkerCase{"end_before_frame", {0xFF, 0xD8, 0xFF, 0xD9, SOF(0xC0)}, 0},
        MarkerCase{"fill_bytes_to_the_end", {0xFF, 0xD8, 0xFF, 0xFF}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JpegFrameHeader, ReadsTheFrameOfAnEncodedStream) {
    // Width and height differ so that swapping them would show; the frame header stores the height
    // first.
    const Bytes s = encode(make_pixels(48, 24, 3), {"", 3, JCS_RGB, JCS_YCbCr});
    const std::optional<dng::JpegFrame> frame = dng::read_jpeg_frame(s.data(), s.size());
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->marker, 0xC0);
    EXPECT_EQ(frame->precision, 8u);
    EXPECT_EQ(frame->width, 48u);
    EXPECT_EQ(frame->height, 24u);
    EXPECT_EQ(frame->components, 3u);
}

// ---- Colour layouts ---------------------------------------------------------------

class JpegCodings : public ::testing::TestWithParam<Coding> {};

// Every sample as libjpeg gives it, and near the original pixels: colour
// transforms the stream declares are undone, others are not applied.
TEST_P(JpegCodings, MatchesLibjpegAndTheOriginal) {
    const Coding& coding = GetParam();
    const Pixels original = make_pixels(48, 32, coding.components);
    const Bytes stream = encode(original, coding);
    const Pixels reference = reference_decode(stream);
    ASSERT_EQ(reference.components, coding.components);

    Canvas canvas(48, 32, coding.components);
    decode(stream, 48, 32, coding.components, canvas.window(0, 0, 48, 32));
    double total = 0;
    for (size_t i = 0; i < canvas.pixels.size(); ++i) {
        ASSERT_EQ(canvas.pixels[i], reference.samples[i]) << "sample " << i;
        // Both sides are widened to int so that the difference can be negative; the mean is taken
        // over all 48 * 32 * 3 = 4608 samples of a colour case.
        total += std::abs(int{canvas.pixels[i]} - int{original.samples[i]});
    }
    EXPECT_LT(total / canvas.pixels.size(), 3.0);
}

INSTANTIATE_TEST_SUITE_P(
    Jpeg, JpegCodings,
    ::testing::Values(
        Coding{"grey", 1, JCS_GRAYSCALE, JCS_GRAYSCALE},
        // Camera Raw's lossy DNG tiles: YCbCr flagged by an Adobe marker,
        // no chroma subsampling, restart markers.
        Coding{"ycbcr_adobe_marker", 3, JCS_RGB, JCS_YCbCr, true, false, false, false, 1},
        Coding{"ycbcr_jfif", 3, JCS_RGB, JCS_YCbCr},
        Coding{"ycbcr_subsampled", 3, JCS_RGB, JCS_YCbCr, false, true},
        Coding{"rgb_as_coded", 3, JCS_RGB, JCS_RGB},
        Coding{"progressive", 3, JCS_RGB, JCS_YCbCr, false, false, true},
        Coding{"arithmetic", 3, JCS_RGB, JCS_YCbCr, false, false, false, true},
        Coding{"two_unknown", 2, JCS_UNKNOWN, JCS_UNKNOWN},
        Coding{"cmyk", 4, JCS_CMYK, JCS_CMYK}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Windows ----------------------------------------------------------------------

// Tiles of 32 x 16 over a 50 x 30 image: the right and bottom tiles
// overhang, and each fills its window and nothing else.
TEST(JpegWindow, EdgeTilesAreClipped) {
    const uint32_t tw = 32, tl = 16;
    const Coding coding{"", 3, JCS_RGB, JCS_YCbCr, true};
    Canvas canvas(50, 30, 3);
    std::vector<Pixels> references;
    for (uint32_t ty = 0; ty < 2; ++ty) {
        for (uint32_t tx = 0; tx < 2; ++tx) {
            Pixels tile = make_pixels(tw, tl, 3);
            // make_pixels returns the same picture each time, so each tile is brightened by its
            // index times 20 (0, 20, 40, 60). Without that, a tile written to the wrong place
            // would still match.
            for (auto& s : tile.samples) s = static_cast<uint8_t>(s + 20 * (ty * 2 + tx));
            const Bytes stream = encode(tile, coding);
            references.push_back(reference_decode(stream));
            decode(stream, tw, tl, 3, canvas.window(tx * tw, ty * tl, tw, tl));
        }
    }
    // Compared only after all four tiles are in, so a tile that spills into a neighbour decoded
    // earlier is noticed too.
    for (uint32_t y = 0; y < canvas.height; ++y) {
        for (uint32_t x = 0; x < canvas.width; ++x) {
            // Pixel (40, 20) belongs to tile (20 / 16) * 2 + 40 / 32 = 3, at (8, 4) inside it, so
            // its samples start at (4 * 32 + 8) * 3 = 408 in that tile's reference.
            const Pixels& r = references[(y / tl) * 2 + x / tw];
            for (uint32_t c = 0; c < 3; ++c) {
                ASSERT_EQ(canvas.at(x, y, c), r.samples[((y % tl) * size_t{tw} + x % tw) * 3 + c])
                    << "x " << x << " y " << y << " c " << c;
            }
        }
    }
}

// ---- Refusals ---------------------------------------------------------------------

TEST(JpegRefusal, FramesThatDoNotFitTheTile) {
    const Bytes s = encode(make_pixels(48, 24, 3), {"", 3, JCS_RGB, JCS_YCbCr});
    EXPECT_EQ(failure_of(s, 48, 32, 3),
              dng::jpeg_msg::kSizeMismatch + "48x24x3 in the stream, 48x32x3 in the file");
    // The same number of pixels with the sides swapped: the dimensions have to agree one by one,
    // not just in their product.
    EXPECT_EQ(failure_of(s, 24, 48, 3),
              dng::jpeg_msg::kSizeMismatch + "48x24x3 in the stream, 24x48x3 in the file");
    EXPECT_EQ(failure_of(s, 48, 24, 1),
              dng::jpeg_msg::kSizeMismatch + "48x24x3 in the stream, 48x24x1 in the file");
    // Here the stream and the declared layout agree on 3 samples, and only the window, with 1
    // sample per pixel, differs.
    Canvas one_sample(48, 24, 1);
    try {
        decode(s, 48, 24, 3, one_sample.window(0, 0, 48, 24));
        ADD_FAILURE() << "decoded into a window of other samples";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(), dng::jpeg_msg::kSamplesMismatch);
    }
}

TEST(JpegRefusal, NoFrame) {
    for (const Bytes& s : {Bytes{}, Bytes{'h', 'e', 'l', 'l', 'o'}, Bytes{0xFF, 0xD8},
                           Bytes{0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02}}) {
        EXPECT_EQ(failure_of(s, 8, 8, 1), dng::jpeg_msg::kNoFrame);
    }
}

// Decided from the frame header before libjpeg sees the stream.
TEST(JpegRefusal, PrecisionsAndProcessesThisBuildDoesNotDecode) {
    const Bytes s = encode(make_pixels(16, 16, 1), {"", 1, JCS_GRAYSCALE, JCS_GRAYSCALE});
    Canvas canvas(16, 16, 1);
    // Checks the type of the exception as well as its text: another type comes back with a prefix
    // and a successful decode as "decoded", and neither can equal an expected message.
    auto unsupported = [&](const Bytes& stream) -> std::string {
        try {
            decode(stream, 16, 16, 1, canvas.window(0, 0, 16, 16));
        } catch (const dng::UnsupportedError& e) {
            return e.what();
        } catch (const std::exception& e) {
            return std::string("other failure: ") + e.what();
        }
        return "decoded";
    };
    EXPECT_EQ(unsupported(with_frame(s, 0xC1, 12)), dng::jpeg_msg::kUnsupported12Bit);
    EXPECT_EQ(unsupported(with_frame(s, 0xC0, 12)), dng::jpeg_msg::kUnsupported12Bit);
    EXPECT_EQ(unsupported(with_frame(s, 0xC3, 8)), dng::jpeg_msg::kUnsupportedProcess + "C3");
    EXPECT_EQ(unsupported(with_frame(s, 0xC5, 8)), dng::jpeg_msg::kUnsupportedProcess + "C5");
    // A precision of 16 is expected as a bad value rather than an unsupported one, so it goes
    // through failure_of, which catches std::runtime_error.
    EXPECT_EQ(failure_of(with_frame(s, 0xC1, 16), 16, 16, 1), dng::jpeg_msg::kBadPrecision + "16");
}

// Cut-off and damaged streams fail with a lossy JPEG error, or (when only
// bytes the decoder does not need are lost, or a flipped bit still makes a
// valid code) decode; nothing is printed and the process goes on.
TEST(JpegRefusal, TruncatedAndDamagedStreamsFailCleanly) {
    const Bytes s =
        encode(make_pixels(48, 32, 3), {"", 3, JCS_RGB, JCS_YCbCr, true, false, false, false, 1});
    for (size_t cut = 0; cut < s.size(); ++cut) {
        const std::string failure = failure_of(Bytes(s.begin(), s.begin() + cut), 48, 32, 3);
        // Only the first half of the cuts must fail. A later cut may lose so little that the
        // decoder still returns a picture.
        if (cut < s.size() / 2) ASSERT_FALSE(failure.empty()) << "cut at " << cut;
        // rfind with position 0 can match only at the very start, so a result of 0 means the
        // message begins with "Lossy JPEG".
        if (!failure.empty()) ASSERT_EQ(failure.rfind("Lossy JPEG", 0), 0u) << failure;
    }
    std::mt19937 rng(9);
    int failures = 0;
    for (int round = 0; round < 300; ++round) {
        Bytes damaged = s;
        // Flips three randomly chosen bits. The same bit can come up twice and be restored, so a
        // round may change just one. The fixed seed repeats the same 300 streams on every run.
        for (int i = 0; i < 3; ++i) damaged[rng() % damaged.size()] ^= 1u << (rng() % 8);
        const std::string failure = failure_of(damaged, 48, 32, 3);
        if (failure.empty()) continue;
        ++failures;
        ASSERT_EQ(failure.rfind("Lossy JPEG", 0), 0u) << failure;
    }
    // Makes sure the message check above was reached at least once; if every damaged stream
    // decoded, the loop would prove nothing.
    EXPECT_GT(failures, 0);
}

// ---- Real tiles -------------------------------------------------------------------

// The raw image's directory of a sample file and its tile layout, read with
// the parser's directory reader.
struct TiledImage {
    uint32_t width = 0, height = 0, samples = 0, tile_width = 0, tile_length = 0;
    std::vector<Bytes> tiles;
};

// Returns nothing only when the file cannot be opened, which callers turn into a skip or a
// failure. A file that opens but lacks a looked-up tag value throws instead.
std::optional<TiledImage> read_tiled_image(const std::string& name, bool in_sub_ifd) {
    const std::string path = std::string(DNG_SAMPLES_DIR) + "/" + name;
    if (!std::ifstream(path)) return std::nullopt;
    dng::TiffReader reader(path);
    dng::Ifd ifd = dng::read_ifd(reader, reader.read_header());
    if (in_sub_ifd) {
        const dng::IfdEntry* sub = dng::find_entry(ifd, 330);
        if (!sub) throw std::runtime_error("no SubIFDs");
        // Takes the first sub-directory only, and at(0) throws if the list is empty. From here on
        // ifd is the sub-directory, which the lambda below sees because it captures by reference.
        ifd = dng::read_ifd(reader, dng::read_uints(reader, *sub).at(0));
    }
    auto first = [&](uint16_t tag) {
        const dng::IfdEntry* e = dng::find_entry(ifd, tag);
        if (!e) throw std::runtime_error("missing tag " + std::to_string(tag));
        return dng::read_first_uint(reader, *e);
    };
    TiledImage image;
    image.width = first(256);
    image.height = first(257);
    image.samples = first(277);
    image.tile_width = first(322);
    image.tile_length = first(323);
    const std::vector<uint32_t> offsets = dng::read_uints(reader, *dng::find_entry(ifd, 324));
    const std::vector<uint32_t> counts = dng::read_uints(reader, *dng::find_entry(ifd, 325));
    // Offsets and byte counts are parallel lists, and at(k) throws if there are fewer counts than
    // offsets. The tiles keep the file's order: left to right, then top to bottom.
    for (size_t k = 0; k < offsets.size(); ++k) {
        Bytes tile(counts.at(k));
        reader.read_at(offsets[k], tile.data(), tile.size());
        image.tiles.push_back(std::move(tile));
    }
    return image;
}

// FAIL and GTEST_SKIP return from this function only, so a test has to return right after calling
// it, as the callers do with "return skip_unless_in_ci(...)". Both macros also need a function
// returning void.
void skip_unless_in_ci(const std::string& name) {
    const char* ci = std::getenv("CI");
    if (ci && std::string(ci) == "true") FAIL() << "sample file missing in CI: " << name;
    GTEST_SKIP() << "sample file not present: " << name;
}

struct AcrSample {
    const char* name;
    const char* file;
    // Figures of the whole image as tifffile with imagecodecs reads it.
    uint64_t sum;
    // The three channels of the top left pixel, and below of the bottom right one.
    uint16_t first[3];
    uint16_t last[3];
};

class JpegCameraRaw : public ::testing::TestWithParam<AcrSample> {};

// Camera Raw's lossy DNGs: 8-bit LinearRaw in YCbCr baseline JPEG tiles,
// tiles overhanging the image. Each window matches libjpeg's decode of its
// tile, and the whole image the figures tifffile with imagecodecs gives.
TEST_P(JpegCameraRaw, TilesDecodeAsOtherReadersDecodeThem) {
    const AcrSample& sample = GetParam();
    const std::optional<TiledImage> image = read_tiled_image(sample.file, true);
    if (!image) return skip_unless_in_ci(sample.file);
    ASSERT_EQ(image->samples, 3u);
    // Rounds up so that a partly covered column counts: a width of 100 with tiles of 32 gives (100
    // + 31) / 32 = 4. The row count below is rounded in the same way.
    const uint32_t across = (image->width + image->tile_width - 1) / image->tile_width;
    ASSERT_EQ(image->tiles.size(),
              across * ((image->height + image->tile_length - 1) / image->tile_length));
    Canvas canvas(image->width, image->height, 3);
    for (size_t k = 0; k < image->tiles.size(); ++k) {
        // Tiles are numbered along each row, so with 4 across, tile 6 is in column 2 of row 1.
        const uint32_t x0 = static_cast<uint32_t>(k % across) * image->tile_width;
        const uint32_t y0 = static_cast<uint32_t>(k / across) * image->tile_length;
        const dng::SampleWindow window =
            canvas.window(x0, y0, image->tile_width, image->tile_length);
        decode(image->tiles[k], image->tile_width, image->tile_length, 3, window);
        const Pixels reference = reference_decode(image->tiles[k]);
        // Only the part inside the image is compared. The reference holds the full tile, so its
        // rows are stepped by reference.width, not by the narrower window's width.
        for (uint32_t y = 0; y < window.height; ++y)
            for (uint32_t x = 0; x < window.width; ++x)
                for (uint32_t c = 0; c < 3; ++c)
                    ASSERT_EQ(canvas.at(x0 + x, y0 + y, c),
                              reference.samples[(size_t{y} * reference.width + x) * 3 + c])
                        << "tile " << k << " x " << x << " y " << y;
    }
    // Covers the whole canvas, so a gap between tiles would show as well: each untouched sample
    // adds 65535.
    uint64_t sum = 0;
    for (uint16_t v : canvas.pixels) sum += v;
    EXPECT_EQ(sum, sample.sum);
    for (uint32_t c = 0; c < 3; ++c) {
        EXPECT_EQ(canvas.at(0, 0, c), sample.first[c]);
        EXPECT_EQ(canvas.at(image->width - 1, image->height - 1, c), sample.last[c]);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Jpeg, JpegCameraRaw,
    ::testing::Values(AcrSample{"canon_6d", "canon-6d-acr-linearraw-lossyjpeg-tiled.dng",
                                186040978, {56, 50, 54}, {48, 38, 39}},
                      AcrSample{"lg_g4", "lg-g4-phone-acr-linearraw-lossyjpeg-tiled.dng",
                                71426075, {112, 121, 126}, {25, 32, 24}}),
    [](const auto& info) { return std::string(info.param.name); });

// The Blackmagic camera's raw tiles under Compression 7 are 12-bit extended
// DCT frames, which this build refuses as unsupported, whatever their shape.
TEST(JpegRealTiles, TwelveBitFramesOfACameraAreUnsupported) {
    // In this file the raw image is in the first directory itself, hence false for the
    // sub-directory.
    const char* file = "blackmagic-pocket4k-cfa-jpeg-sof1-tiled-ifd0.dng";
    const std::optional<TiledImage> image = read_tiled_image(file, false);
    if (!image) return skip_unless_in_ci(file);
    ASSERT_EQ(image->tiles.size(), 4u);
    for (const Bytes& tile : image->tiles) {
        EXPECT_EQ(dng::jpeg_frame_marker(tile.data(), tile.size()), 0xC1);
        Canvas canvas(image->tile_width, image->tile_length, 1);
        try {
            decode(tile, image->tile_width, image->tile_length, 1,
                   canvas.window(0, 0, image->tile_width, image->tile_length));
            ADD_FAILURE() << "a 12-bit tile decoded";
        } catch (const dng::UnsupportedError& e) {
            EXPECT_EQ(e.what(), dng::jpeg_msg::kUnsupported12Bit);
        }
    }
}

}  // namespace
