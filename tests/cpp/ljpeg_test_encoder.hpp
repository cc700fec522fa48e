// A small lossless JPEG (SOF3) encoder for the decoder's tests and benchmark,
// and a writer for crafting streams segment by segment or byte by byte.
//
// The encoder follows T.81 process 14 directly: prediction from the
// reconstructed neighbours (which, being lossless, are the input samples
// shifted right by the point transform), the difference modulo 2^16, its
// category and additional bits, canonical Huffman codes. It handles 1 to 4
// components, any precision 2 to 16, any selection value, custom tables and
// restart intervals of whole lines.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <utility>
#include <vector>

namespace ljpeg_test {

// A Huffman table as a DHT segment carries it: the number of codes of each
// length 1 to 16, and the categories in code order.
struct DhtTable {
    std::array<uint8_t, 16> counts{};
    std::vector<uint8_t> values;
};

// Categories 0 to 16: category 0 has a 2-bit code, 1 to 5 have 3-bit codes,
// and 6 to 16 have codes of 4 to 14 bits.
inline DhtTable default_table() {
    DhtTable t;
    t.counts = {0, 1, 5, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0};
    for (uint8_t s = 0; s <= 16; ++s) t.values.push_back(s);
    return t;
}

// A table fitted to category frequencies, as T.81 Annex K.2 and K.3 build it:
// Huffman code sizes with one code point reserved (so that no code is all
// ones), limited to 16 bits.
inline DhtTable fitted_table(const std::array<uint64_t, 17>& frequency) {
    constexpr int kSymbols = 18;  // categories 0 to 16 and the reserved point
    std::array<uint64_t, kSymbols> freq{};
    for (int s = 0; s < 17; ++s) freq[s] = frequency[s];
    freq[17] = 1;
    std::array<int, kSymbols> size{};
    std::array<int, kSymbols> others;
    others.fill(-1);
    for (;;) {
        // The two least frequent (the higher symbol first among equals).
        int v1 = -1;
        int v2 = -1;
        for (int s = 0; s < kSymbols; ++s) {
            if (freq[s] != 0 && (v1 < 0 || freq[s] <= freq[v1])) v1 = s;
        }
        for (int s = 0; s < kSymbols; ++s) {
            if (s != v1 && freq[s] != 0 && (v2 < 0 || freq[s] <= freq[v2])) v2 = s;
        }
        if (v2 < 0) break;
        freq[v1] += freq[v2];
        freq[v2] = 0;
        for (++size[v1]; others[v1] >= 0;) ++size[v1 = others[v1]];
        others[v1] = v2;
        for (++size[v2]; others[v2] >= 0;) ++size[v2 = others[v2]];
    }
    std::array<int, 40> bits{};
    for (int s = 0; s < kSymbols; ++s) {
        if (size[s] > 0) ++bits[size[s]];
    }
    DhtTable t;
    if (size[17] == 0) {  // nothing to code: one 1-bit code for category 0
        t.counts[0] = 1;
        t.values = {0};
        return t;
    }
    for (int i = 39; i > 16; --i) {  // K.3 Adjust_BITS
        while (bits[i] > 0) {
            int j = i - 2;
            while (bits[j] == 0) --j;
            bits[i] -= 2;
            bits[i - 1] += 1;
            bits[j + 1] += 2;
            bits[j] -= 1;
        }
    }
    int longest = 16;
    while (bits[longest] == 0) --longest;
    bits[longest] -= 1;  // drop the reserved code point
    for (int i = 1; i <= 16; ++i) t.counts[i - 1] = static_cast<uint8_t>(bits[i]);
    for (int length = 1; length < 40; ++length) {
        for (int s = 0; s < 17; ++s) {
            if (size[s] == length) t.values.push_back(static_cast<uint8_t>(s));
        }
    }
    return t;
}

// The canonical codes of a table (T.81 Annex C), by category; length 0 for a
// category that has none.
struct CodeBook {
    std::array<uint32_t, 17> code{};
    std::array<int, 17> length{};

    explicit CodeBook(const DhtTable& t) {
        uint32_t next = 0;
        size_t k = 0;
        for (int l = 1; l <= 16; ++l) {
            for (int i = 0; i < t.counts[l - 1]; ++i, ++k, ++next) {
                const uint8_t s = t.values.at(k);
                if (s <= 16 && length[s] == 0) {
                    code[s] = next;
                    length[s] = l;
                }
            }
            next <<= 1;
        }
    }
};

// Entropy-coded data: bits most significant first, an FF byte followed by a
// stuffed 00.
class BitWriter {
public:
    void put(uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            current_ = static_cast<uint8_t>(current_ << 1 | ((value >> i) & 1));
            if (++filled_ == 8) flush_byte();
        }
    }

    // Completes the last byte with one bits (as T.81 pads) or zero bits.
    void pad(bool pad_with_ones = true) {
        while (filled_ != 0) put(pad_with_ones ? 1 : 0, 1);
    }

    // Ends a restart interval: pads the last byte, then the restart marker
    // FF D0 + m (not stuffed).
    void restart_marker(int m, bool pad_with_ones = true) {
        pad(pad_with_ones);
        bytes_.push_back(0xFF);
        bytes_.push_back(static_cast<uint8_t>(0xD0 + m));
    }

    std::vector<uint8_t> finish(bool pad_with_ones = true) {
        pad(pad_with_ones);
        return std::move(bytes_);
    }

private:
    void flush_byte() {
        bytes_.push_back(current_);
        if (current_ == 0xFF) bytes_.push_back(0x00);
        current_ = 0;
        filled_ = 0;
    }

    std::vector<uint8_t> bytes_;
    uint8_t current_ = 0;
    int filled_ = 0;
};

// The category of a difference in -32767 to 32768.
inline int category(int32_t d) {
    uint32_t magnitude = static_cast<uint32_t>(d < 0 ? -d : d);
    int s = 0;
    while (magnitude != 0) {
        ++s;
        magnitude >>= 1;
    }
    return s;
}

// Writes one difference (-32767 to 32768) with a code book.
inline void put_difference(BitWriter& out, const CodeBook& book, int32_t d) {
    const int s = category(d);
    if (book.length[s] == 0) throw std::logic_error("category without a code");
    out.put(book.code[s], book.length[s]);
    if (s == 0 || s == 16) return;
    // Negative differences are sent as d - 1 in s bits (d + 2^s - 1).
    out.put(static_cast<uint32_t>(d < 0 ? d + (1 << s) - 1 : d), s);
}

struct Image {
    int width = 0;
    int height = 0;
    int components = 1;
    int precision = 16;
    std::vector<uint16_t> samples;  // (y * width + x) * components + c, each below 2^precision
};

// The lossless prediction of the sample at (y, x): the initial prediction
// first, the left neighbour along the first line, the one above down the first
// column, else the selected predictor (0 and 8 and above predict like 1).
// With restart intervals of `restart_lines` lines, each interval starts over
// as if it were the first line of the image. `at(y, x)` gives the
// reconstructed sample of the same component.
template <typename At>
int32_t predict_sample(int y, int x, int32_t initial, int predictor, At at,
                       int restart_lines = 0) {
    const bool first_line = restart_lines > 0 ? y % restart_lines == 0 : y == 0;
    if (x == 0 && first_line) return initial;
    if (first_line) return at(y, x - 1);
    if (x == 0) return at(y - 1, x);
    const int32_t ra = at(y, x - 1), rb = at(y - 1, x), rc = at(y - 1, x - 1);
    switch (predictor) {
        case 2: return rb;
        case 3: return rc;
        case 4: return ra + rb - rc;
        case 5: return ra + ((rb - rc) >> 1);
        case 6: return rb + ((ra - rc) >> 1);
        case 7: return (ra + rb) >> 1;
        default: return ra;
    }
}

// The differences of an image in stream order, as the decoder must recover
// them: prediction from the neighbours of the same component, difference
// taken modulo 2^16 and read in -32767 to 32768 (32768 stands for -32768, which
// is the same modulo 2^16).
inline std::vector<int32_t> differences(const Image& image, int predictor, int point_transform,
                                        int restart_lines = 0) {
    const int nf = image.components;
    auto r = [&](int y, int x, int c) {
        return static_cast<int32_t>(
            image.samples[(static_cast<size_t>(y) * image.width + x) * nf + c] >> point_transform);
    };
    std::vector<int32_t> diffs;
    diffs.reserve(image.samples.size());
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            for (int c = 0; c < nf; ++c) {
                const int32_t px = predict_sample(
                    y, x, 1 << (image.precision - point_transform - 1), predictor,
                    [&](int yy, int xx) { return r(yy, xx, c); }, restart_lines);
                int32_t d = (r(y, x, c) - px) & 0xFFFF;
                if (d > 0x8000) d -= 0x10000;
                diffs.push_back(d);
            }
        }
    }
    return diffs;
}

// The samples that differences in stream order decode to, for an image of
// the geometry of `shape` (its samples are not used): reconstruction modulo
// 2^precision, output shifted left by the point transform.
inline std::vector<uint16_t> reconstruct(const Image& shape, int predictor, int point_transform,
                                         const std::vector<int32_t>& diffs,
                                         int restart_lines = 0) {
    const int nf = shape.components;
    const uint32_t mask = (1u << shape.precision) - 1;
    std::vector<int32_t> r(diffs.size());
    auto at = [&](int y, int x, int c) -> int32_t& {
        return r[(static_cast<size_t>(y) * shape.width + x) * nf + c];
    };
    std::vector<uint16_t> out(diffs.size());
    size_t i = 0;
    for (int y = 0; y < shape.height; ++y) {
        for (int x = 0; x < shape.width; ++x) {
            for (int c = 0; c < nf; ++c, ++i) {
                const int32_t px = predict_sample(
                    y, x, 1 << (shape.precision - point_transform - 1), predictor,
                    [&](int yy, int xx) { return at(yy, xx, c); }, restart_lines);
                r[i] = static_cast<int32_t>(
                    (static_cast<uint32_t>(px) + static_cast<uint32_t>(diffs[i])) & mask);
                out[i] = static_cast<uint16_t>(static_cast<uint32_t>(r[i]) << point_transform);
            }
        }
    }
    return out;
}

// Writes JPEG segments; every method appends to `bytes`.
class StreamWriter {
public:
    std::vector<uint8_t> bytes;

    StreamWriter& raw(std::initializer_list<int> values) {
        for (int v : values) bytes.push_back(static_cast<uint8_t>(v));
        return *this;
    }
    StreamWriter& raw(const std::vector<uint8_t>& values) {
        bytes.insert(bytes.end(), values.begin(), values.end());
        return *this;
    }
    StreamWriter& marker(uint8_t m) { return raw({0xFF, m}); }
    StreamWriter& soi() { return marker(0xD8); }
    StreamWriter& eoi() { return marker(0xD9); }

    // A marker segment whose length field counts itself and the payload.
    StreamWriter& segment(uint8_t m, const std::vector<uint8_t>& payload) {
        const size_t length = payload.size() + 2;
        marker(m).raw({static_cast<int>(length >> 8), static_cast<int>(length & 0xFF)});
        return raw(payload);
    }

    StreamWriter& sof3(int precision, int height, int width, const std::vector<uint8_t>& ids) {
        std::vector<uint8_t> p = {
            static_cast<uint8_t>(precision), static_cast<uint8_t>(height >> 8),
            static_cast<uint8_t>(height),    static_cast<uint8_t>(width >> 8),
            static_cast<uint8_t>(width),     static_cast<uint8_t>(ids.size())};
        for (uint8_t id : ids) p.insert(p.end(), {id, 0x11, 0x00});
        return segment(0xC3, p);
    }

    // A DRI segment: the restart interval in pixels.
    StreamWriter& dri(int restart_interval) {
        return segment(0xDD, {static_cast<uint8_t>(restart_interval >> 8),
                              static_cast<uint8_t>(restart_interval)});
    }

    StreamWriter& dht(int table_class, int id, const DhtTable& t) {
        std::vector<uint8_t> p = {static_cast<uint8_t>(table_class << 4 | id)};
        p.insert(p.end(), t.counts.begin(), t.counts.end());
        p.insert(p.end(), t.values.begin(), t.values.end());
        return segment(0xC4, p);
    }

    // Scan components as (identifier, DC table) pairs, then Ss, Se and Ah/Al.
    StreamWriter& sos(const std::vector<std::pair<uint8_t, uint8_t>>& components, int ss,
                      int point_transform, int se = 0) {
        std::vector<uint8_t> p = {static_cast<uint8_t>(components.size())};
        for (auto [id, table] : components)
            p.insert(p.end(), {id, static_cast<uint8_t>(table << 4)});
        p.insert(p.end(), {static_cast<uint8_t>(ss), static_cast<uint8_t>(se),
                           static_cast<uint8_t>(point_transform)});
        return segment(0xDA, p);
    }
};

struct EncodeOptions {
    int predictor = 1;  // the selection value written; 0 and 8 to 255 predict like 1
    int point_transform = 0;
    // The DC tables by identifier and each component's selector. Empty: one
    // table per component, fitted to its differences, component c using
    // table c (as camera encoders do).
    std::vector<DhtTable> tables;
    std::vector<int> selectors;
    bool pad_with_ones = true;
    bool end_marker = true;  // EOI after the data
    // Restart intervals of this many lines (a DRI segment before the scan,
    // RST0 to RST7 in turn after every interval but the last); 0 for none.
    int restart_lines = 0;
};

// The entropy-coded data of differences in stream order; with a restart
// marker after every `interval_samples` samples (but not after the last
// sample) when that is not 0.
inline std::vector<uint8_t> entropy_code(const std::vector<int32_t>& diffs, int components,
                                         const std::vector<DhtTable>& tables,
                                         const std::vector<int>& selectors, bool pad_with_ones,
                                         size_t interval_samples = 0) {
    std::vector<CodeBook> books;
    for (int c = 0; c < components; ++c) books.emplace_back(tables.at(selectors.at(c)));
    BitWriter out;
    int marker = 0;
    for (size_t i = 0; i < diffs.size(); ++i) {
        if (interval_samples != 0 && i != 0 && i % interval_samples == 0) {
            out.restart_marker(marker, pad_with_ones);
            marker = (marker + 1) % 8;
        }
        put_difference(out, books[i % components], diffs[i]);
    }
    return out.finish(pad_with_ones);
}

// A complete stream: SOI, SOF3, DHT, DRI (with restart intervals), SOS,
// entropy-coded data, EOI. Component identifiers are 0 to Nf - 1.
inline std::vector<uint8_t> encode(const Image& image, EncodeOptions options = {}) {
    const int nf = image.components;
    const std::vector<int32_t> diffs =
        differences(image, options.predictor, options.point_transform, options.restart_lines);
    if (options.tables.empty()) {
        options.selectors.clear();
        for (int c = 0; c < nf; ++c) {
            std::array<uint64_t, 17> freq{};
            for (size_t i = c; i < diffs.size(); i += nf) ++freq[category(diffs[i])];
            options.tables.push_back(fitted_table(freq));
            options.selectors.push_back(c);
        }
    }
    if (options.selectors.empty()) options.selectors.assign(nf, 0);
    StreamWriter w;
    std::vector<uint8_t> ids;
    std::vector<std::pair<uint8_t, uint8_t>> scan;
    for (int c = 0; c < nf; ++c) {
        ids.push_back(static_cast<uint8_t>(c));
        scan.emplace_back(static_cast<uint8_t>(c), static_cast<uint8_t>(options.selectors[c]));
    }
    w.soi().sof3(image.precision, image.height, image.width, ids);
    for (size_t id = 0; id < options.tables.size(); ++id)
        w.dht(0, static_cast<int>(id), options.tables[id]);
    if (options.restart_lines > 0) w.dri(options.restart_lines * image.width);
    w.sos(scan, options.predictor, options.point_transform);
    w.raw(entropy_code(diffs, nf, options.tables, options.selectors, options.pad_with_ones,
                       static_cast<size_t>(options.restart_lines) * image.width * nf));
    if (options.end_marker) w.eoi();
    return w.bytes;
}

// Smooth gradients with noise from a fixed generator, every sample below
// 2^bits: a stand-in for raw sensor data.
inline Image synthetic_image(int width, int height, int components, int precision, int bits,
                             uint32_t seed, int noise = 40) {
    Image image{width, height, components, precision, {}};
    image.samples.resize(static_cast<size_t>(width) * height * components);
    const uint32_t top = (1u << bits) - 1;
    uint32_t state = seed;
    size_t i = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < components; ++c) {
                state = state * 1664525u + 1013904223u;
                const double base = (0.15 + 0.6 * x / (width + 1.0)) *
                                    (0.5 + 0.5 * y / (height + 1.0)) * (1.0 - 0.2 * c) * top;
                // The sum of two uniform draws: a rough bell around zero.
                const int32_t n = static_cast<int32_t>((state >> 20) % (noise + 1)) +
                                  static_cast<int32_t>((state >> 8) % (noise + 1)) - noise;
                const int64_t v = static_cast<int64_t>(base) + n;
                image.samples[i++] = static_cast<uint16_t>(std::clamp<int64_t>(v, 0, top));
            }
        }
    }
    return image;
}

}  // namespace ljpeg_test
