#include "develop/linearize.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "dng/ifd.hpp"
#include "dng/parallel.hpp"

namespace dng::develop {
namespace {

constexpr uint16_t kBlackLevelDeltaH = 50715;
constexpr uint16_t kBlackLevelDeltaV = 50716;
// The repeat pattern of BlackLevel is at most this many rows and columns.
constexpr uint32_t kMaxBlackPattern = 8;

constexpr TypeSet kDeltaTypes = kRealTypes | kUnsignedTypes | type_set({kSShort, kSLong});

std::vector<double> read_deltas(TiffReader& reader, const Ifd& ifd, uint16_t tag) {
    const IfdEntry* e = find_entry(ifd, tag);
    if (!e) return {};
    return typed::read_reals(reader, *e, kDeltaTypes);
}

// Black levels are kept as fractions over a common denominator, 256 unless a
// level is so large that 256ths would not fit 32 bits; the file's values are
// rounded to it, as a fixed-point pipeline would hold them.
void round_blacks(Linearization& lin) {
    double largest = 0.0;
    for (double v : lin.black) largest = std::max(largest, std::fabs(v));
    for (double v : lin.delta_h) largest = std::max(largest, std::fabs(v));
    for (double v : lin.delta_v) largest = std::max(largest, std::fabs(v));
    double denominator = 256.0;
    while (denominator > 1.0 && largest * denominator >= 30000.0 * 65536.0) denominator /= 2.0;
    auto round_all = [denominator](std::vector<double>& values) {
        for (double& v : values) v = std::round(v * denominator) / denominator;
    };
    round_all(lin.black);
    round_all(lin.delta_h);
    round_all(lin.delta_v);
}

}  // namespace

Linearization read_linearization(TiffReader& reader, const DngHeaders& headers) {
    const DngImage& image = headers.parsed.image;
    const uint32_t planes = std::max<uint32_t>(1, image.samples_per_pixel);
    Linearization lin;
    lin.table = image.linearization_table;

    lin.area = {0, 0, image.height, image.width};
    if (image.has_active_area) lin.area = image.active_area;
    const auto& a = lin.area;
    if (a[0] >= a[2] || a[1] >= a[3] || a[2] > image.height || a[3] > image.width) {
        throw std::runtime_error(linearize_msg::kBadArea);
    }

    if (image.black_level_repeat_rows != 0 || image.black_level_repeat_cols != 0) {
        lin.black_rows = image.black_level_repeat_rows;
        lin.black_cols = image.black_level_repeat_cols;
    }
    if (lin.black_rows < 1 || lin.black_cols < 1 || lin.black_rows > kMaxBlackPattern ||
        lin.black_cols > kMaxBlackPattern) {
        throw std::runtime_error(linearize_msg::kBadRepeatDim);
    }
    const size_t pattern = size_t(lin.black_rows) * lin.black_cols * planes;
    if (image.black_level.empty()) {
        lin.black.assign(pattern, 0.0);
    } else if (image.black_level.size() == pattern) {
        lin.black = image.black_level;
    } else if (image.black_level.size() == 1) {
        // One value for every sample, as a file of a single level writes it.
        lin.black.assign(pattern, image.black_level[0]);
    } else {
        throw std::runtime_error(linearize_msg::kBadBlackCount);
    }

    lin.delta_h = read_deltas(reader, headers.raw_ifd, kBlackLevelDeltaH);
    lin.delta_v = read_deltas(reader, headers.raw_ifd, kBlackLevelDeltaV);
    if (!lin.delta_h.empty() && lin.delta_h.size() != a[3] - a[1]) {
        throw std::runtime_error(linearize_msg::kBadDeltaH);
    }
    if (!lin.delta_v.empty() && lin.delta_v.size() != a[2] - a[0]) {
        throw std::runtime_error(linearize_msg::kBadDeltaV);
    }

    // Without WhiteLevel the white is the largest value BitsPerSample holds.
    const std::vector<uint32_t>& white = image.white_level_per_sample;
    if (white.empty()) {
        const uint32_t bits = std::clamp<uint32_t>(image.bits_per_sample, 1, 32);
        lin.white.assign(planes, std::ldexp(1.0, int(bits)) - 1.0);
    } else if (white.size() == planes) {
        lin.white.assign(white.begin(), white.end());
    } else if (white.size() == 1) {
        lin.white.assign(planes, white[0]);
    } else {
        throw std::runtime_error(linearize_msg::kBadWhiteCount);
    }

    round_blacks(lin);
    for (uint32_t p = 0; p < planes; ++p) {
        if (lin.white[p] - max_black_level(lin, p) <= 0.0) {
            throw std::runtime_error(linearize_msg::kNoRange);
        }
    }
    return lin;
}

double max_black_level(const Linearization& lin, uint32_t plane) {
    const uint32_t planes = uint32_t(lin.black.size() / (size_t(lin.black_rows) * lin.black_cols));
    // The largest delta of each phase of the pattern: a column of phase k
    // carries the level of pattern column k plus its own delta.
    std::vector<double> most_h(lin.black_cols, 0.0), most_v(lin.black_rows, 0.0);
    for (size_t j = 0; j < lin.delta_h.size(); ++j) {
        double& m = most_h[j % lin.black_cols];
        m = j < lin.black_cols ? lin.delta_h[j] : std::max(m, lin.delta_h[j]);
    }
    for (size_t j = 0; j < lin.delta_v.size(); ++j) {
        double& m = most_v[j % lin.black_rows];
        m = j < lin.black_rows ? lin.delta_v[j] : std::max(m, lin.delta_v[j]);
    }
    double most = -INFINITY;
    for (uint32_t r = 0; r < lin.black_rows; ++r) {
        for (uint32_t c = 0; c < lin.black_cols; ++c) {
            const double b = lin.black[(size_t(r) * lin.black_cols + c) * planes + plane];
            most = std::max(most, b + most_h[c] + most_v[r]);
        }
    }
    return most;
}

Image linearize(const Image& stage1, const Linearization& lin, unsigned threads) {
    const auto& a = lin.area;
    const uint32_t rows = a[2] - a[0];
    const uint32_t cols = a[3] - a[1];
    const uint32_t planes = stage1.planes;
    Image out(rows, cols, planes);
    const size_t table_size = lin.table.size();

    for (uint32_t p = 0; p < planes; ++p) {
        const double scale = 1.0 / (lin.white[p] - max_black_level(lin, p));
        // The value of every raw integer after the table, before the black
        // level: one lookup per sample in the loop below.
        std::vector<float> level(65536);
        for (uint32_t x = 0; x < 65536; ++x) {
            const uint32_t v = table_size ? lin.table[std::min<size_t>(x, table_size - 1)] : x;
            level[x] = float(v * scale);
        }
        // Black per pattern column (with DeltaH: per column of the area),
        // scaled as the levels are.
        const uint32_t black_cols = lin.delta_h.empty() ? lin.black_cols : cols;
        std::vector<float> black_row(size_t(lin.black_rows) * black_cols);
        for (uint32_t r = 0; r < lin.black_rows; ++r) {
            for (uint32_t c = 0; c < black_cols; ++c) {
                double b = lin.black[(size_t(r) * lin.black_cols + c % lin.black_cols) * planes + p];
                if (!lin.delta_h.empty()) b += lin.delta_h[c];
                black_row[size_t(r) * black_cols + c] = float(b * scale);
            }
        }
        const float* src_plane = stage1.plane(p);
        float* dst_plane = out.plane(p);
        parallel_for(0, rows, threads, [&](size_t r) {
            const float dv = lin.delta_v.empty() ? 0.0f : float(lin.delta_v[r] * scale);
            const float* black = black_row.data() + (r % lin.black_rows) * black_cols;
            const float* src = src_plane + (size_t(a[0]) + r) * stage1.cols + a[1];
            float* dst = dst_plane + r * size_t(cols);
            for (uint32_t c = 0, k = 0; c < cols; ++c) {
                // Stage 1 holds 16-bit integers over 65535.
                const float s = std::clamp(src[c], 0.0f, 1.0f);
                const uint32_t x = uint32_t(s * 65535.0f + 0.5f);
                const float v = level[x] - black[k] - dv;
                dst[c] = std::nearbyint(std::clamp(v, 0.0f, 1.0f) * 65535.0f) * (1.0f / 65535.0f);
                if (++k == black_cols) k = 0;
            }
        });
    }
    return out;
}

}  // namespace dng::develop
