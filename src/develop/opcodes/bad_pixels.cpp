// FixBadPixelsConstant and FixBadPixelsList: samples of a colour filter
// array replaced by the mean of good neighbours of their colour.
#include "develop/opcodes/families.hpp"

#include "dng/parallel.hpp"

namespace dng::develop::opcodes {

namespace {

// A bad pixel's search: up to 64 rings of 8 neighbours.
constexpr uint64_t kBadPixelSearch = 512;

// Bad pixels of a colour filter array of 2 x 2 cells. BayerPhase is read as
// the reference tool reads it, which is what files are written against: the
// greens are the samples whose row + column is even for phases 0 and 3 and
// odd for phases 1 and 2 (the format's text, red or blue top-left for 0 and
// 3, would have them the other way). A bad green takes the mean of the good
// ones of its four diagonal neighbours, a bad red or blue that of the good
// ones of the four two samples away along its row and column (its colour in
// every 2 x 2 pattern); the mean rounded half up on 16 bits. When none of
// them is good, FixBadPixelsConstant leaves the sample as it is, as the
// reference does; FixBadPixelsList (whose rectangles may be wider) looks
// further, in rings, for the nearest good samples of the colour.
bool is_green(uint32_t row, uint32_t col, uint32_t phase) {
    const uint32_t green_parity = (phase == 1 || phase == 2) ? 1 : 0;
    return ((row + col) & 1) == green_parity;
}

void fix_bad_pixels(Image& image, const std::vector<uint8_t>& bad, uint32_t phase,
                    bool look_further, const Context& context) {
    const Image source = image;
    const int64_t rows = image.rows;
    const int64_t cols = image.cols;
    parallel_for(0, image.rows, context.threads, [&](size_t r) {
        float* line = image.plane(0) + r * image.cols;
        for (int64_t c = 0; c < cols; ++c) {
            if (!bad[r * image.cols + c]) continue;
            const bool green = is_green(uint32_t(r), uint32_t(c), phase);
            uint32_t total = 0;
            uint32_t count = 0;
            auto take = [&](int64_t dr, int64_t dc) {
                const int64_t rr = int64_t(r) + dr;
                const int64_t cc = c + dc;
                if (rr < 0 || rr >= rows || cc < 0 || cc >= cols) return;
                if (bad[size_t(rr) * image.cols + size_t(cc)]) return;
                total += to_16_bit(source.at(0, uint32_t(rr), uint32_t(cc)));
                ++count;
            };
            if (green) {
                take(-1, -1), take(-1, 1), take(1, -1), take(1, 1);
            } else {
                take(-2, 0), take(2, 0), take(0, -2), take(0, 2);
            }
            // Further rings: the colour repeats every two samples along rows
            // and columns, and (greens) on every diagonal step.
            for (int64_t k = 2; look_further && count == 0 && k <= 64; ++k) {
                if (k % 2 == 0) take(-k, 0), take(k, 0), take(0, -k), take(0, k);
                if (count == 0 && (green || k % 2 == 0)) {
                    take(-k, -k), take(-k, k), take(k, -k), take(k, k);
                }
            }
            if (count > 0) line[c] = float((total + count / 2) / count) * kToUnit;
        }
    });
}

}  // namespace

bool apply(Image& image, const FixBadPixelsConstant& op, const OpcodeStep& step) {
    if (image.planes != 1) return false;  // a colour filter array only
    std::vector<uint8_t> bad(image.plane_size());
    const float* s = image.plane(0);
    for (size_t i = 0; i < bad.size(); ++i) bad[i] = to_16_bit(s[i]) == op.constant;
    fix_bad_pixels(image, bad, op.bayer_phase, false, step.context);
    return true;
}

bool apply(Image& image, const FixBadPixelsList& op, const OpcodeStep& step) {
    if (image.planes != 1) return false;
    std::vector<uint8_t> bad(image.plane_size());
    auto mark = [&](int64_t r, int64_t c) {
        if (r >= 0 && r < image.rows && c >= 0 && c < image.cols) bad[size_t(r) * image.cols + c] = 1;
    };
    for (const auto& p : op.points) mark(p[0], p[1]);
    for (const BadRect& rect : op.rects) {
        for (int64_t r = std::max(rect.top, 0); r < std::min<int64_t>(rect.bottom, image.rows); ++r) {
            for (int64_t c = std::max(rect.left, 0); c < std::min<int64_t>(rect.right, image.cols); ++c) {
                mark(r, c);
            }
        }
    }
    fix_bad_pixels(image, bad, op.bayer_phase, true, step.context);
    return true;
}

// The mask, the copy, and each bad pixel's four neighbours.
uint64_t work(const FixBadPixelsConstant&, OpcodeShape& shape) {
    if (shape.planes != 1) return 0;
    return traits_of<FixBadPixelsConstant>().weight * uint64_t(shape.rows) * shape.cols;
}

// The mask and the copy, each pixel marked, and each bad pixel's search.
uint64_t work(const FixBadPixelsList& op, OpcodeShape& shape) {
    if (shape.planes != 1) return 0;
    const uint64_t pixels = uint64_t(shape.rows) * shape.cols;
    uint64_t marked = op.points.size();
    for (const BadRect& r : op.rects) {
        const int64_t h = std::min<int64_t>(r.bottom, shape.rows) - std::max(r.top, 0);
        const int64_t w = std::min<int64_t>(r.right, shape.cols) - std::max(r.left, 0);
        marked = saturating_add(marked, 1);
        if (h > 0 && w > 0) marked = saturating_add(marked, uint64_t(h) * uint64_t(w));
    }
    return saturating_add(saturating_add(traits_of<FixBadPixelsList>().weight * pixels, marked),
                          saturating_mul(std::min(marked, pixels), kBadPixelSearch));
}

}  // namespace dng::develop::opcodes
