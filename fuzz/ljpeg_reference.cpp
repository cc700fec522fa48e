// The reference decoder. Each step is the documented one, in the documented
// order; where the documentation leaves a choice to the decoder, the
// decoder's choice is taken and marked "choice" below:
//   - a start-of-frame marker other than SOF3 is refused by its code;
//   - a SOF3 segment too short for P..Nf or for the component identifiers
//     is "SOF3 truncated"; an SOS segment too short for Ns or for the
//     component list is "SOS truncated";
//   - a DC table of more than 256 values, or whose counts give more codes of
//     some length than the length holds, is "Invalid Huffman table";
//   - a category above 16 is an invalid code;
//   - a point transform not below the precision is refused by its value,
//     before the tables are checked;
//   - a frame of more than kFrameSamplesAlways samples (16 Mi; less in
//     fuzz builds) and more samples than the stream has bits is refused
//     after the tables are checked;
// and with restart intervals:
//   - a DRI segment past the end of the data is "DRI truncated", one whose
//     length is not 4 is refused by its length;
//   - an interval that is not a whole number of lines is refused by its
//     value, after the frame bound, whenever the frame has columns;
//   - at the end of an interval the bits left of the current byte are
//     dropped; a whole unread data byte, or anything but fill bytes FF and
//     then the expected RSTm, is "Invalid restart marker in LJPEG stream".
#include "ljpeg_reference.hpp"

#include "ljpeg/ljpeg_internal.hpp"  // kFrameSamplesAlways

#include <array>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace fuzz {

namespace {

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

uint32_t be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }

struct Table {
    bool defined = false;
    std::vector<uint8_t> length;  // 65536 entries: the code length, 0 = none
    std::vector<uint8_t> symbol;
};

struct Frame {
    bool present = false;
    uint32_t p = 0, y = 0, x = 0, nf = 0;
    uint8_t id[4] = {};
};

// The bit reader of the documentation: up to 64 unread bits, the lowest n
// of `buf`, the oldest highest; bytes taken one at a time.
struct Bits {
    const uint8_t* data;
    size_t pos, end;
    uint64_t buf = 0;
    uint32_t n = 0;
    bool stop = false;

    void take_byte() {
        if (stop || pos >= end) return;
        const uint8_t b = data[pos];
        if (b != 0xFF) {
            pos += 1;
        } else if (pos + 1 < end && data[pos + 1] == 0x00) {
            pos += 2;
        } else {
            stop = true;  // a marker, or FF as the last byte
            return;
        }
        buf = buf << 8 | b;
        n += 8;
    }

    void fill() {
        while (n <= 56 && !stop && pos < end) take_byte();
    }

    // The end of a restart interval: drop the padding bits of the last
    // byte, then expect RSTm right after it (fill bytes FF allowed), and
    // read the next interval's data after the marker.
    void restart(uint32_t m) {
        if (n >= 8) fail("Invalid restart marker in LJPEG stream");  // unread data byte
        size_t p = pos;
        while (p + 1 < end && d(p) == 0xFF && d(p + 1) == 0xFF) ++p;
        if (p + 1 >= end || d(p) != 0xFF || d(p + 1) != 0xD0 + m) {
            fail("Invalid restart marker in LJPEG stream");
        }
        pos = p + 2;
        buf = 0;
        n = 0;
        stop = false;
    }

    uint8_t d(size_t i) const { return data[i]; }

    uint32_t difference(const Table& t) {
        if (n < 16) fill();
        uint32_t index;
        if (n >= 16) {
            index = uint32_t(buf >> (n - 16)) & 0xFFFF;
        } else {
            index = uint32_t(buf << (16 - n)) & 0xFFFF;  // remaining bits, then zeros
        }
        const uint32_t len = t.length[index];
        if (len == 0) fail("Invalid Huffman code in LJPEG stream");
        n = n > len ? n - len : 0;
        const uint32_t s = t.symbol[index];
        if (s > 16) fail("Invalid Huffman code in LJPEG stream");  // choice
        if (s == 0) return 0;
        if (s == 16) return 32768;
        uint32_t v = 0;
        if (n < s) fill();
        if (n >= s) {
            v = uint32_t(buf >> (n - s)) & ((1u << s) - 1);
            n -= s;
        }
        // EXTEND (T.81 F.2.2.1)
        return v >= (1u << (s - 1)) ? v : v - ((1u << s) - 1);
    }
};

bool other_frame_marker(uint8_t m) {
    return m >= 0xC0 && m <= 0xCF && m != 0xC3 && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

void read_frame(const uint8_t* d, size_t pos, size_t end, Frame& f) {
    if (end < pos + 10) fail("SOF3 truncated");  // choice
    const uint32_t p = d[pos + 4];
    const uint32_t nf = d[pos + 9];
    if (nf < 1 || nf > 4) fail("Unsupported component count: " + std::to_string(nf));
    if (p < 2 || p > 16) fail("Unsupported precision: " + std::to_string(p));
    if (end < pos + 10 + 3 * (nf - 1) + 1) fail("SOF3 truncated");  // choice
    f.present = true;
    f.p = p;
    f.y = be16(d + pos + 5);
    f.x = be16(d + pos + 7);
    f.nf = nf;
    for (uint32_t i = 0; i < nf; ++i) f.id[i] = d[pos + 10 + 3 * i];
}

void build_table(const uint8_t* counts, const uint8_t* values, uint32_t total, Table& t) {
    if (total > 256) fail("Invalid Huffman table");  // choice
    t.length.assign(65536, 0);
    t.symbol.assign(65536, 0);
    uint32_t code = 0, k = 0;
    for (uint32_t len = 1; len <= 16; ++len) {
        for (uint32_t i = 0; i < counts[len - 1]; ++i) {
            if (code >= (1u << len)) fail("Invalid Huffman table");  // choice
            // The entries whose index begins with this code.
            const uint32_t first = code << (16 - len), n = 1u << (16 - len);
            std::memset(t.length.data() + first, int(len), n);
            std::memset(t.symbol.data() + first, values[k], n);
            ++code;
            ++k;
        }
        code <<= 1;
    }
    t.defined = true;
}

void read_tables(const uint8_t* d, size_t pos, size_t end, std::array<Table, 4>& tables) {
    size_t p = pos + 4;
    while (p + 17 <= end) {
        const uint32_t tc = d[p] >> 4, th = d[p] & 0x0F;
        if (th > 3) fail("Invalid Huffman table ID");
        uint32_t total = 0;
        for (int i = 1; i <= 16; ++i) total += d[p + i];
        if (p + 17 + total > end) fail("DHT values truncated");
        if (tc == 0) build_table(d + p + 1, d + p + 17, total, tables[th]);
        p += 17 + total;
    }
}

dng::LjpegImage decode(const uint8_t* d, size_t size, size_t pos, size_t end, const Frame& f,
                       const std::array<Table, 4>& tables, uint32_t restart_interval) {
    if (end < pos + 5) fail("SOS truncated");  // choice
    const uint32_t ns = d[pos + 4];
    if (end < pos + 5 + 2 * ns) fail("SOS truncated");  // choice
    uint32_t selector[4] = {0, 0, 0, 0};
    for (uint32_t j = 0; j < ns; ++j) {
        const uint8_t cs = d[pos + 5 + 2 * j];
        for (uint32_t i = 0; i < f.nf; ++i) {
            if (f.id[i] == cs) {
                selector[i] = d[pos + 6 + 2 * j] >> 4;
                break;
            }
        }
    }
    uint32_t predictor = 1, pt = 0;
    if (pos + 7 + 2 * ns < end) {
        predictor = d[pos + 5 + 2 * ns];
        pt = d[pos + 7 + 2 * ns] & 0x0F;
    }

    dng::LjpegImage out;
    if (!f.present) return out;
    out.width = int32_t(f.x);
    out.height = int32_t(f.y);
    out.components = int32_t(f.nf);
    out.precision = int32_t(f.p);
    if (pt >= f.p) fail("Unsupported point transform: " + std::to_string(pt));  // choice
    for (uint32_t c = 0; c < f.nf; ++c) {
        if (selector[c] > 3 || !tables[selector[c]].defined) {
            fail("Huffman table not defined for component " + std::to_string(c));
        }
    }
    const size_t w = f.x, h = f.y, nf = f.nf;
    if (w * h * nf > dng::ljpeg_detail::kFrameSamplesAlways && w * h * nf > 8 * uint64_t(size)) {
        fail("LJPEG frame has more samples than its stream has bits");
    }
    if (w != 0 && restart_interval % w != 0) {
        fail("LJPEG restart interval is not a whole number of lines: " +
             std::to_string(restart_interval));  // choice
    }
    out.samples.resize(w * h * nf);
    if (out.samples.empty()) return out;

    const int32_t mask = int32_t((1u << f.p) - 1);
    const int32_t initial = 1 << (f.p - pt - 1);
    Bits bits{d, end, size};
    // Lines per restart interval (restart_interval counts pixels); 0 for none.
    const size_t interval_lines = restart_interval / w;
    std::vector<int32_t> prev(w * nf), cur(w * nf);
    for (size_t y = 0; y < h; ++y) {
        // The first line of the scan or of a restart interval.
        const bool first = interval_lines == 0 ? y == 0 : y % interval_lines == 0;
        if (first && y != 0) bits.restart(uint32_t(y / interval_lines - 1) % 8);
        for (size_t x = 0; x < w; ++x) {
            for (size_t c = 0; c < nf; ++c) {
                const size_t i = x * nf + c;
                int32_t px;
                if (x == 0 && first) {
                    px = initial;
                } else if (first) {
                    px = cur[i - nf];
                } else if (x == 0) {
                    px = prev[i];
                } else {
                    const int32_t ra = cur[i - nf], rb = prev[i], rc = prev[i - nf];
                    switch (predictor) {
                        case 2: px = rb; break;
                        case 3: px = rc; break;
                        case 4: px = ra + rb - rc; break;
                        case 5: px = ra + ((rb - rc) >> 1); break;
                        case 6: px = rb + ((ra - rc) >> 1); break;
                        case 7: px = (ra + rb) >> 1; break;
                        default: px = ra; break;  // 1, and every value but 2 to 7
                    }
                }
                const uint32_t diff = bits.difference(tables[selector[c]]);
                const int32_t r = int32_t((uint32_t(px) + diff) & uint32_t(mask));
                cur[i] = r;
                out.samples[(y * w + x) * nf + c] = uint16_t(uint32_t(r) << pt);
            }
        }
        std::swap(prev, cur);
    }
    return out;
}

}  // namespace

dng::LjpegImage reference_decode_ljpeg(const uint8_t* d, size_t size,
                                       const dng::LjpegOptions& options) {
    if (size < 4 || d[0] != 0xFF || d[1] != 0xD8) fail("Not a valid JPEG stream (no SOI marker)");
    Frame frame;
    std::array<Table, 4> tables;
    uint32_t restart_interval = 0;
    size_t pos = 2;
    for (;;) {
        if (pos + 1 >= size) fail("SOS marker not found in LJPEG stream");
        if (d[pos] != 0xFF) {
            ++pos;
            continue;
        }
        const uint8_t m = d[pos + 1];
        if (m == 0xFF) {
            ++pos;
            continue;
        }
        if (m == 0xD9) fail("SOS marker not found in LJPEG stream");
        if (m >= 0xD0 && m <= 0xD7) {
            pos += 2;
            continue;
        }
        if (other_frame_marker(m)) fail("Unsupported JPEG frame marker: " + std::to_string(m));  // choice
        if (pos + 3 >= size) fail("SOS marker not found in LJPEG stream");
        const size_t end = pos + 2 + be16(d + pos + 2);
        if (m == 0xC3) {
            if (end > size) fail("SOF3 truncated");
            read_frame(d, pos, end, frame);
        } else if (m == 0xC4) {
            if (end > size) fail("DHT truncated");
            read_tables(d, pos, end, tables);
        } else if (m == 0xDD && options.restart_intervals) {
            if (end > size) fail("DRI truncated");
            if (end != pos + 6) {
                fail("Invalid DRI segment length: " + std::to_string(be16(d + pos + 2)));
            }
            restart_interval = be16(d + pos + 4);
        } else if (m == 0xDA) {
            if (end > size) fail("SOS truncated");
            return decode(d, size, pos, end, frame, tables, restart_interval);
        }
        pos = end;
    }
}

}  // namespace fuzz
