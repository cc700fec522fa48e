// The loop over an image's pieces on its own: what a piece costs is charged
// before it is decoded, the first failure in piece order is the one raised
// whatever the threads do, a piece that must wait for its turn is decoded
// again in order, and an interrupt from the calling thread ends the loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "dng/messages.hpp"
#include "dng/pieces.hpp"
#include "tiff_builder.hpp"

namespace {

using namespace dng;
using namespace dngtest;

// `n` pieces of 64 bytes each; byte 0 of piece i is i, so a decoder can tell
// that it was given the right bytes.
struct PieceFile {
    std::vector<uint8_t> bytes;
    Pieces pieces;
    explicit PieceFile(size_t n) {
        for (size_t i = 0; i < n; ++i) {
            pieces.offsets.push_back(uint32_t(bytes.size()));
            pieces.counts.push_back(64);
            std::vector<uint8_t> piece(64, 0xAB);
            piece[0] = uint8_t(i);
            bytes.insert(bytes.end(), piece.begin(), piece.end());
        }
    }
};

// What a run did: the pieces decoded (in the order the placements happened,
// with in_order flags) and the error it raised.
struct Outcome {
    std::vector<size_t> placed;
    std::string error = "(no error)";
};

struct Script {
    std::vector<uint64_t> cost;        // per piece
    std::vector<size_t> failing;       // decode throws "piece <i>"
    std::vector<size_t> waiting;       // out of order, must wait for its turn
};

Outcome run(const PieceFile& file, const Script& script, unsigned threads, bool from_memory,
        std::function<void()> poll = {}) {
    TempFile temp(file.bytes);
    TiffReader reader(from_memory ? memory_source(file.bytes.data(), file.bytes.size())
                                  : open_file_source(temp.path()));
    PieceBudget budget(file.bytes.size());
    budget.samples_limit = 1000;
    Outcome r;
    std::mutex lock;
    PieceWork work;
    work.cost = [&](size_t i, const uint8_t* bytes, size_t available) -> uint64_t {
        // Asks for the whole piece first, as a decoder whose headers run on would.
        if (available < file.pieces.counts[i]) return PieceWork::kNeedWholePiece;
        EXPECT_EQ(bytes[0], uint8_t(i));
        return script.cost.empty() ? 1 : script.cost[i];
    };
    work.decode = [&](size_t i, const uint8_t* bytes, bool in_order) {
        EXPECT_EQ(bytes[0], uint8_t(i));
        for (size_t f : script.failing) {
            if (f == i) throw std::runtime_error("piece " + std::to_string(i));
        }
        for (size_t w : script.waiting) {
            if (w == i && !in_order) return false;
        }
        std::lock_guard<std::mutex> guard(lock);
        r.placed.push_back(i);
        return true;
    };
    r.error = error_of([&] { run_pieces(reader, file.pieces, 0, budget, threads, poll, work); });
    return r;
}

std::vector<size_t> sorted(std::vector<size_t> v) {
    std::sort(v.begin(), v.end());
    return v;
}

TEST(Pieces, CostIsChargedBeforeThePieceIsDecoded) {
    // 100 samples a piece against a budget of 1000: ten pieces decode, the
    // eleventh is refused unread, on any number of threads.
    const PieceFile file(16);
    Script script;
    script.cost.assign(16, 100);
    for (const bool memory : {true, false}) {
        for (const unsigned threads : {1u, 2u, 4u}) {
            const Outcome r = run(file, script, threads, memory);
            EXPECT_EQ(r.error, msg::kPiecesDecodeTooMuch + "1100") << threads;
            EXPECT_EQ(sorted(r.placed), (std::vector<size_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
        }
    }
}

TEST(Pieces, FirstFailureInPieceOrder) {
    const PieceFile file(40);
    for (const std::vector<size_t>& failing :
         {std::vector<size_t>{30, 9}, {9, 30}, {0}, {39}, {12, 13, 14}}) {
        Script script;
        script.failing = failing;
        const Outcome serial = run(file, script, 1, true);
        EXPECT_EQ(serial.error, "piece " + std::to_string(*std::min_element(failing.begin(), failing.end())));
        for (int repeat = 0; repeat < 10; ++repeat) {
            EXPECT_EQ(run(file, script, 4, repeat % 2).error, serial.error);
        }
    }
}

TEST(Pieces, APieceThatMustWaitIsPlacedInItsTurn) {
    // Piece 5 may only be placed after 0 to 4, and everything after it after
    // it: the placements from 5 on are in order, once each after the run.
    const PieceFile file(20);
    Script script;
    script.waiting = {5};
    for (const unsigned threads : {1u, 4u}) {
        const Outcome r = run(file, script, threads, true);
        ASSERT_EQ(r.error, "(no error)");
        const std::vector<size_t> tail(r.placed.end() - 15, r.placed.end());
        std::vector<size_t> expected;
        for (size_t i = 5; i < 20; ++i) expected.push_back(i);
        EXPECT_EQ(tail, expected) << threads;
    }
}

TEST(Pieces, AnInterruptEndsTheRun) {
    const PieceFile file(200);
    for (const unsigned threads : {1u, 2u, 4u}) {
        std::atomic<int> polls{0};
        const Outcome r = run(file, Script{}, threads, true, [&] {
            if (++polls == 3) throw std::runtime_error("interrupted");
        });
        EXPECT_EQ(r.error, "interrupted") << threads;
        EXPECT_LT(r.placed.size(), 200u) << threads;
    }
}

TEST(Pieces, GridFarLargerThanTheImageIsRefused) {
    TileGrid grid;
    grid.tw = grid.th = 8192;
    grid.across = grid.down = 1;
    // A 16 x 16 image in one 8192 x 8192 tile: 64 Mi samples for 256.
    EXPECT_EQ(error_of([&] { require_grid_fits_image(grid, 1, 256); }),
              msg::kTilesLargerThanImage + "8192x8192");
    // Tiles no larger than the image: up to 4 x its samples (here 4100 x 4100
    // pixels in 4096 x 4096 tiles), and 16 Mi samples whatever the image.
    grid.tw = grid.th = 4096;
    grid.across = grid.down = 2;
    EXPECT_EQ(error_of([&] { require_grid_fits_image(grid, 3, 4100ull * 4100 * 3); }),
              "(no error)");
    grid.across = grid.down = 1;
    EXPECT_EQ(error_of([&] { require_grid_fits_image(grid, 1, 16); }), "(no error)");
    // Products past 64 bits are refused, not wrapped.
    grid.tw = grid.th = 0xFFFFFFFFu;
    grid.across = grid.down = 0xFFFFu;
    EXPECT_NE(error_of([&] { require_grid_fits_image(grid, 4, 1); }), "(no error)");
}

TEST(Pieces, LossyImagesAreBoundByTheFileAboveAFloor) {
    // Any file may claim 16 Mi samples; past that, JPEG XL 1024 samples a
    // byte, lossy JPEG 128 pixels a byte.
    const uint64_t floor = uint64_t{16} << 20;
    EXPECT_EQ(error_of([&] { require_image_fits_file(floor, 1, 100, ImageCoding::jpeg_xl); }),
              "(no error)");
    EXPECT_EQ(error_of([&] { require_image_fits_file(floor + 1, 1, 100, ImageCoding::jpeg_xl); }),
              msg::kImageLargerThanFile + std::to_string(floor + 1));
    EXPECT_EQ(error_of([&] {
                  require_image_fits_file(1024 * 100000, 1, 100000, ImageCoding::jpeg_xl);
              }),
              "(no error)");
    EXPECT_EQ(error_of([&] {
                  require_image_fits_file(384 * 1000000, 3, 1000000, ImageCoding::lossy_jpeg);
              }),
              "(no error)");
    EXPECT_EQ(error_of([&] {
                  require_image_fits_file(128 * 1000000 + 1, 1, 1000000, ImageCoding::lossy_jpeg);
              }),
              msg::kImageLargerThanFile + std::to_string(128 * 1000000 + 1));
    // Lossless images keep their bound: 256 MiB of samples.
    EXPECT_EQ(error_of([&] {
                  require_image_fits_file(uint64_t{128} << 20, 1, 100, ImageCoding::lossless);
              }),
              "(no error)");
}

TEST(Pieces, DecoderMemoryIsChargedForTheTile) {
    // A one-channel JPEG XL tile of 4096 x 4096 is the constant (17 bytes a
    // pixel); a row more is refused from a small file, not from a large one.
    const uint64_t side = 4096;
    EXPECT_EQ(error_of([&] {
                  require_decode_fits_file(ImageCoding::jpeg_xl, 1, side * side, 0, 1000);
              }),
              "(no error)");
    EXPECT_EQ(error_of([&] {
                  require_decode_fits_file(ImageCoding::jpeg_xl, 1, side * (side + 1), 0, 1000);
              }),
              msg::kDecodeLargerThanFile + std::to_string(17 * side * (side + 1)));
    EXPECT_EQ(error_of([&] {
                  require_decode_fits_file(ImageCoding::jpeg_xl, 1, side * (side + 1), 0,
                                           1 << 20);
              }),
              "(no error)");
    // Three channels cost libjxl less a pixel than one; the caller's own
    // buffer counts too.
    EXPECT_EQ(error_of([&] {
                  require_decode_fits_file(ImageCoding::jpeg_xl, 3, 3 * side * side, 0, 1000);
              }),
              "(no error)");
    EXPECT_NE(error_of([&] {
                  require_decode_fits_file(ImageCoding::jpeg_xl, 3, 3 * side * side, 6, 1000);
              }),
              "(no error)");
    // Lossless pieces are charged by their samples instead; a product past
    // 64 bits is refused, not wrapped.
    EXPECT_EQ(error_of([&] {
                  require_decode_fits_file(ImageCoding::lossless, 1, UINT64_MAX, 0, 1);
              }),
              "(no error)");
    EXPECT_EQ(error_of([&] {
                  require_decode_fits_file(ImageCoding::lossy_jpeg, 4, UINT64_MAX / 3, 0, 1);
              }),
              msg::kDecodeLargerThanFile + std::to_string(UINT64_MAX));
}

TEST(Pieces, APiecePastTheEndIsATruncationWhereNamed) {
    const std::vector<uint8_t> bytes(100, 0);
    TiffReader reader(memory_source(bytes.data(), bytes.size()));
    auto check = [&](uint64_t offset, uint64_t count, bool named) {
        return error_of([&] { require_piece_in_file(reader, offset, count, 3, named); });
    };
    EXPECT_EQ(check(0, 100, true), "(no error)");
    EXPECT_EQ(check(100, 0, true), "(no error)");
    EXPECT_EQ(check(60, 41, true),
              msg::kFileTruncated + "piece 3 at offset 60 len 41 (file size 100)");
    EXPECT_EQ(check(1u << 30, 0, true),
              msg::kFileTruncated + "piece 3 at offset 1073741824 len 0 (file size 100)");
    EXPECT_EQ(check(60, 41, false), msg::kReadFailed + "60 len 41");
}

}  // namespace
