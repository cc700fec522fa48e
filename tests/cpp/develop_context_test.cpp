// What a development runs with: its poll stops the work at every place it
// looks, with the poll's own exception, and its memory hooks receive the
// arrays that would otherwise be the result's, sample for sample.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "develop/develop.hpp"
#include "dng/development_tags.hpp"
#include "tiff_builder.hpp"

using namespace dngtest;
using namespace dng::develop;

namespace {

// What the poll throws: no std::exception, so nothing on the way can take it
// for a fault of the file.
struct Interrupt {};

constexpr uint32_t kWidth = 16, kRows = 12, kStripRows = 4;

// A 16 x 12 RGGB mosaic of 16-bit samples in three lossless JPEG strips
// (the load looks for an interrupt between pieces), the raw image in a
// SubIFD, with the colour tags the final render needs.
TempFile mosaic_file(Order order) {
    TiffBuilder t(order);
    std::vector<uint32_t> offsets, counts;
    for (uint32_t s = 0; s < kRows / kStripRows; ++s) {
        std::vector<uint16_t> samples(kWidth * kStripRows);
        for (size_t i = 0; i < samples.size(); ++i) samples[i] = uint16_t((s * 40503u + i * 9973u) % 65536);
        const std::vector<uint8_t> strip = encode_ljpeg({kWidth, kStripRows, 1, 16, samples});
        offsets.push_back(t.add_blob(strip));
        counts.push_back(uint32_t(strip.size()));
    }
    Dir raw = t.dir();
    raw.u32(tag::NewSubfileType, {0})
        .u32(tag::ImageWidth, {kWidth})
        .u32(tag::ImageLength, {kRows})
        .u16(tag::BitsPerSample, {16})
        .u16(tag::Compression, {7})
        .u16(tag::PhotometricInterpretation, {32803})
        .u32(tag::StripOffsets, offsets)
        .u16(tag::SamplesPerPixel, {1})
        .u32(tag::RowsPerStrip, {kStripRows})
        .u32(tag::StripByteCounts, counts)
        .u16(tag::CFARepeatPatternDim, {2, 2})
        .bytes(tag::CFAPattern, {0, 1, 1, 2});
    const uint32_t raw_at = t.add_ifd(raw);
    Dir ifd0 = t.dir();
    ifd0.u32(tag::SubIFDs, {raw_at}, dng::kIfd)
        .bytes(tag::DNGVersion, {1, 4, 0, 0})
        .srationals(tag::ColorMatrix1, {{9, 10}, {-2, 10}, {0, 10}, {-3, 10}, {12, 10}, {1, 10},
                                        {0, 10}, {1, 10}, {6, 10}})
        .u16(tag::CalibrationIlluminant1, {21});
    t.set_ifd0(t.add_ifd(ifd0));
    return t.write();
}

Developed run(const TempFile& file, const DevelopOptions& options) {
    dng::TiffReader reader(file.path());
    dng::FileDevelopmentSource source(
        reader, dng::parse_dng_headers(reader, dng::ParseOptions::wide(options.context.threads)));
    return develop(source, options);
}

DevelopOptions options_for(Stage stage, unsigned threads) {
    DevelopOptions options;
    options.stage = stage;
    options.context.threads = threads;
    return options;
}

constexpr Stage kStages[] = {Stage::raw, Stage::linear, Stage::demosaicked, Stage::picture};

// On one thread, where the load looks between every two pieces (on more,
// only the pieces the calling thread decodes look, and the count varies).
TEST(DevelopContext, PollStopsTheDevelopmentAtEveryPlaceItLooks) {
    for (const Order order : {Order::II, Order::MM}) {
        const TempFile file = mosaic_file(order);
        int polls_before = 0;  // the polls of the stage before (none before the load)
        for (const Stage stage : kStages) {
            SCOPED_TRACE(std::string(order_name(order)) + " stage " + std::to_string(int(stage)));
            DevelopOptions options = options_for(stage, 1);
            const Developed plain = run(file, options);
            int polls = 0;
            options.context.poll = [&polls] { ++polls; };
            const Developed looked = run(file, options);
            // Looking changes nothing.
            EXPECT_TRUE(plain.raw == looked.raw);
            EXPECT_EQ(plain.image.samples, looked.image.samples);
            EXPECT_EQ(plain.picture, looked.picture);
            // The load looks, and each stage after it looks again.
            EXPECT_GT(polls, polls_before);
            polls_before = polls;
            for (int k = 1; k <= polls; ++k) {
                int calls = 0;
                options.context.poll = [&calls, k] {
                    if (++calls == k) throw Interrupt{};
                };
                EXPECT_THROW(run(file, options), Interrupt) << "poll " << k << " of " << polls;
                EXPECT_EQ(calls, k);
            }
        }
    }
}

TEST(DevelopContext, LargeArraysGoIntoTheContextsMemory) {
    const TempFile file = mosaic_file(Order::II);
    for (const Stage stage : kStages) {
        SCOPED_TRACE("stage " + std::to_string(int(stage)));
        DevelopOptions options = options_for(stage, 2);
        const Developed plain = run(file, options);
        std::vector<uint16_t> raw;
        std::vector<float> woven;
        std::vector<uint8_t> picture;
        options.context.raw_memory = [&raw](const dng::DngImage&, uint64_t samples, bool) {
            raw.assign(samples, 0);
            return raw.data();
        };
        options.context.interleaved_memory = [&woven](uint32_t rows, uint32_t cols, uint32_t planes) {
            woven.assign(size_t(rows) * cols * planes, -1.0f);
            return woven.data();
        };
        options.context.picture_memory = [&picture](uint32_t rows, uint32_t cols) -> void* {
            picture.assign(size_t(rows) * cols * 3 * sizeof(float), 0);
            return picture.data();
        };
        const Developed hooked = run(file, options);
        // Stage 1 into raw_memory; stage 2 has no hook and stays the result's.
        EXPECT_EQ(raw.size(), stage == Stage::raw ? plain.raw.size() : 0u);
        EXPECT_TRUE(std::equal(raw.begin(), raw.end(), plain.raw.begin()));
        EXPECT_TRUE(hooked.raw.empty());
        if (stage == Stage::linear) EXPECT_EQ(hooked.image.samples, plain.image.samples);
        // Stage 3, with no OpcodeList3 after the demosaic: a pixel's samples adjacent.
        EXPECT_EQ(hooked.interleaved, stage == Stage::demosaicked);
        EXPECT_EQ(woven.size(), stage == Stage::demosaicked ? plain.image.samples.size() : 0u);
        const Image& planes = plain.image;
        for (size_t i = 0; i < woven.size(); ++i) {
            ASSERT_EQ(woven[i], planes.plane(uint32_t(i % 3))[i / 3]) << "sample " << i;
        }
        // The picture.
        EXPECT_EQ(picture, stage == Stage::picture ? plain.picture : std::vector<uint8_t>{});
        EXPECT_TRUE(hooked.picture.empty());
    }
}

}  // namespace
