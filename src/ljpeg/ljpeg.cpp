// Lossless JPEG decoder: ITU-T T.81 process 14 (Huffman-coded, frame marker
// SOF3). One frame, one scan with all components interleaved, 1 to 4
// components, precision 2 to 16, predictors 1 to 7, point transform; no
// restart intervals.
//
// The work of one call: the marker walk reads the frame header, the Huffman
// tables and the scan header; the sample loop then decodes one difference per
// sample and adds it to the prediction from the neighbouring samples.
#include "ljpeg/ljpeg.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "ljpeg/ljpeg_internal.hpp"

#if defined(__GNUC__)
#define LJPEG_INLINE inline __attribute__((always_inline))
#define LJPEG_LAMBDA_INLINE __attribute__((always_inline))
#define LJPEG_NOINLINE __attribute__((noinline))
#define LJPEG_COLD __attribute__((noinline, cold))
#define LJPEG_LIKELY(x) __builtin_expect(!!(x), 1)
#else
#define LJPEG_INLINE inline
#define LJPEG_LAMBDA_INLINE
#define LJPEG_NOINLINE
#define LJPEG_COLD
#define LJPEG_LIKELY(x) (x)
#endif

namespace dng {
namespace {

// The decoder's failure messages. They are part of the interface: callers and
// tests match them exactly. The ones ending in ": " or "component " are
// completed by a number in decimal.
namespace msg {
constexpr char kNoSoi[] = "Not a valid JPEG stream (no SOI marker)";
constexpr char kNoSos[] = "SOS marker not found in LJPEG stream";
constexpr char kFrameMarker[] = "Unsupported JPEG frame marker: ";
constexpr char kSof3Truncated[] = "SOF3 truncated";
constexpr char kComponentCount[] = "Unsupported component count: ";
constexpr char kPrecision[] = "Unsupported precision: ";
constexpr char kDhtTruncated[] = "DHT truncated";
constexpr char kTableId[] = "Invalid Huffman table ID";
constexpr char kDhtValuesTruncated[] = "DHT values truncated";
constexpr char kInvalidTable[] = "Invalid Huffman table";
constexpr char kSosTruncated[] = "SOS truncated";
constexpr char kPointTransform[] = "Unsupported point transform: ";
constexpr char kTableNotDefined[] = "Huffman table not defined for component ";
constexpr char kInvalidCode[] = "Invalid Huffman code in LJPEG stream";
constexpr char kFrameTooLarge[] = "LJPEG frame has more samples than its stream has bits";
}  // namespace msg

[[noreturn]] LJPEG_COLD void fail(const char* message) { throw std::runtime_error(message); }

[[noreturn]] LJPEG_COLD void fail(const char* message, unsigned number) {
    throw std::runtime_error(message + std::to_string(number));
}

// Frames up to this many samples decode whatever the length of their stream.
constexpr uint64_t kFrameSamplesAlways = uint64_t{4} << 20;

// The sample count of a frame, up to 65535 * 65535 * 4, needs 64 bits.
static_assert(sizeof(size_t) >= 8, "frame sizes are computed in size_t");
// Predictors 5 and 6 halve a difference that may be negative, rounding
// towards minus infinity as T.81 does.
static_assert((-3 >> 1) == -2, "right shift of a negative int must be arithmetic");

// ---- Markers ---------------------------------------------------------------

constexpr uint8_t kSoi = 0xD8;
constexpr uint8_t kEoi = 0xD9;
constexpr uint8_t kSof3 = 0xC3;
constexpr uint8_t kDht = 0xC4;
constexpr uint8_t kSos = 0xDA;

// Start-of-frame markers are C0 to CF except C4 (DHT), C8 (JPG, reserved) and
// CC (DAC). Only SOF3 is lossless and Huffman-coded.
bool is_frame_marker(uint8_t m) {
    return m >= 0xC0 && m <= 0xCF && m != kDht && m != 0xC8 && m != 0xCC;
}

bool is_restart_marker(uint8_t m) { return m >= 0xD0 && m <= 0xD7; }

uint32_t read_u16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 8 | p[1]; }

// ---- Huffman tables ----------------------------------------------------------
//
// Lossless JPEG codes a difference as a Huffman code for its category s (the
// number of significant bits of the difference, 0 to 16), followed by s
// additional bits that pick the value within the category. The codes are
// canonical (T.81 Annex C): the table lists how many codes each length 1 to 16
// has and the categories in code order.
//
// Codes of up to kFastBits bits are decoded with one lookup in a table indexed
// by the next kFastBits bits. Where the code and its additional bits together
// fit in those bits, the entry holds the finished difference, so that one
// lookup decodes a whole sample: with typical camera tables (common
// categories 4 to 8 with codes of 2 to 5 bits) that is about 19 samples in
// 20. Longer codes are found by comparing the next 16 bits with the code
// range of each length. A small table stays in the level 1 cache beside the
// other components' tables and is quick to build, which counts, as every
// tile of a DNG file brings its own tables: a tile of 65536 samples with two
// tables of 65536 entries would build two entries per sample.
constexpr int kFastBits = 12;
constexpr uint32_t kFastSize = 1u << kFastBits;

// A fast table entry:
//   bits 0-7    the number of bits that the entry consumes;
//   bits 24-31  0: the entry is complete, and bits 8-23 hold the difference
//               modulo 2^16 (the sample mask never keeps more than 16 bits);
//               1 to 15: bits 0-7 hold the code length, and this is the
//               category, whose additional bits are still to be read;
//               kSlowKind: no code of at most kFastBits bits begins here, or
//               its category is above 16.
// So an entry below 2^24 is complete, and shifted right by 8 it is the
// difference.
constexpr uint32_t kSlowKind = 0xFF;
constexpr uint32_t kSlowEntry = kSlowKind << 24;
constexpr uint32_t kCompleteLimit = 1u << 24;

struct HuffmanTable {
    uint32_t fast[kFastSize];
    // The codes of length L are first[L] to first[L] + count[L] - 1; their
    // categories are values[offset[L]] onwards, in code order.
    uint32_t first[17];
    uint32_t count[17];
    uint32_t offset[17];
    uint8_t values[256];
};

// EXTEND of T.81 (F.2.2.1): the s additional bits v (1 <= s <= 15) read as
// the difference, modulo 2^32. Values below 2^(s-1) are the negative half.
LJPEG_INLINE uint32_t extend(uint32_t v, uint32_t s) {
    // Without a branch: the sign is as good as random.
    const uint32_t negative = (v >> (s - 1)) ^ 1;
    return v - (negative << s) + negative;
}

LJPEG_INLINE uint32_t complete_entry(uint32_t consumed, uint32_t difference) {
    return consumed | (difference & 0xFFFF) << 8;
}

// Fills the 2^(kFastBits - length) entries, from `entries` on, whose index
// begins with one code of `length` bits (at most kFastBits) and `category`.
void fill_code_entries(uint32_t* entries, uint32_t length, uint32_t category) {
    const uint32_t spare = kFastBits - length;  // index bits after the code
    const uint32_t n = 1u << spare;
    uint32_t entry;
    if (category > 16) {
        entry = kSlowEntry;  // decoding it fails, on the slow path
    } else if (category == 0) {
        entry = complete_entry(length, 0);
    } else if (category == 16) {
        entry = complete_entry(length, 32768);  // no additional bits
    } else if (category > spare) {
        entry = length | category << 24;
    } else {
        // The additional bits are the top `category` bits of the spare ones:
        // a run of equal entries for each of their values.
        const uint32_t run = 1u << (spare - category);
        for (uint32_t v = 0; v < (1u << category); ++v) {
            std::fill_n(entries + v * run, run,
                        complete_entry(length + category, extend(v, category)));
        }
        return;
    }
    std::fill_n(entries, n, entry);
}

// Builds a table from the 16 counts and `total` (at most 256) categories of a
// DHT table.
void build_table(HuffmanTable& t, const uint8_t* counts, const uint8_t* values, uint32_t total) {
    std::memcpy(t.values, values, total);
    uint32_t code = 0;
    uint32_t k = 0;
    for (uint32_t length = 1; length <= 16; ++length) {
        const uint32_t n = counts[length - 1];
        // The codes of this length are code to code + n - 1 and must fit in
        // `length` bits.
        if (code + n > (1u << length)) fail(msg::kInvalidTable);
        t.first[length] = code;
        t.count[length] = n;
        t.offset[length] = k;
        code = (code + n) << 1;
        k += n;
    }
    // The codes of up to kFastBits bits take a run of indexes each, in code
    // order from index 0; the indexes after them begin no such code.
    uint32_t next = 0;
    for (uint32_t length = 1; length <= static_cast<uint32_t>(kFastBits); ++length) {
        for (uint32_t i = 0; i < t.count[length]; ++i) {
            fill_code_entries(t.fast + next, length, t.values[t.offset[length] + i]);
            next += 1u << (kFastBits - length);
        }
    }
    std::fill(t.fast + next, t.fast + kFastSize, kSlowEntry);
}

struct Code {
    uint32_t length;
    uint32_t category;
};

// The code that the next 16 bits (`index`) begin with, by the code range of
// each length. The codes form a prefix code (each length's codes start above
// the prefixes of all shorter codes), so at most one code matches.
Code find_code(const HuffmanTable& t, uint32_t index) {
    for (uint32_t length = 1; length <= 16; ++length) {
        const uint32_t rank = (index >> (16 - length)) - t.first[length];
        if (rank < t.count[length]) {  // wraps to a large number below first[length]
            const uint32_t category = t.values[t.offset[length] + rank];
            if (category > 16) break;
            return {length, category};
        }
    }
    fail(msg::kInvalidCode);
}

// ---- Bit reader --------------------------------------------------------------
//
// The entropy-coded data is read most significant bit first. A data byte FF is
// followed by a stuffed 00, which is dropped; FF followed by anything else is
// a marker and ends the data, as does FF as the very last byte. Nothing after
// that point is taken: restart markers end the input like any other marker.
// Once the data is used up, the decoder goes on from zero bits.

// The most bits one sample takes: a 16-bit code and 15 additional bits
// (category 16 has no additional bits).
constexpr uint32_t kMaxSampleBits = 31;

// The first FF byte in [p, end), or end. Out of line: it runs about once
// every 256 bytes.
LJPEG_NOINLINE const uint8_t* find_ff(const uint8_t* p, const uint8_t* end) {
    if (p >= end) return end;
    const void* hit = std::memchr(p, 0xFF, static_cast<size_t>(end - p));
    return hit != nullptr ? static_cast<const uint8_t*>(hit) : end;
}

struct BitReader {
    // The unread bits, the oldest at bit 63. The bits below the count are
    // either zero or already the data bits that follow (a wide refill loads
    // part of a byte that it does not yet count); once the data is used up
    // they are zero, so a lookup there sees the zero bits it must see.
    uint64_t buf = 0;
    uint32_t bits = 0;             // unread bits in buf, 0 to 63
    const uint8_t* pos = nullptr;  // next byte to take
    const uint8_t* end = nullptr;  // end of the data; moved to a marker once met
    // The first FF byte at or after pos, or end. The bytes before it are data
    // bytes as they stand: no stuffing, no marker.
    const uint8_t* ff = nullptr;

    void start(const uint8_t* begin, const uint8_t* stop) {
        pos = begin;
        end = stop;
        ff = find_ff(begin, stop);
    }

    // Takes bytes one at a time while fewer than 56 bits are buffered, so that
    // it ends with 56 to 63 bits or with the data used up. (When bytes are
    // taken makes no difference to the decoding, only which bits there are.)
    LJPEG_INLINE void fill() {
        while (bits < 56 && pos < end) {
            const uint8_t byte = *pos;
            if (byte == 0xFF) {
                if (end - pos < 2 || pos[1] != 0) {
                    end = pos;  // a marker, or FF as the last byte
                    return;
                }
                pos += 2;  // FF 00 is the data byte FF
            } else {
                pos += 1;
            }
            buf |= static_cast<uint64_t>(byte) << (56 - bits);
            bits += 8;
        }
        if (ff < pos) ff = find_ff(pos, end);
    }
};

LJPEG_INLINE uint64_t load_be64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return __builtin_bswap64(v);
#elif defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return v;
#else
    v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
    return v;
#endif
}

// Tops the buffer up to 56 to 63 bits, or to all that is left. When the next
// 8 bytes come before the next FF, one load takes as many whole bytes as fit;
// otherwise bytes are taken one at a time. In 14-bit raw data about one byte
// in 256 is FF, so about 2 refills in 100 go byte by byte. Needs bits <= 63,
// so that the shift is defined.
LJPEG_INLINE void refill(BitReader& br) {
    if (LJPEG_LIKELY(br.ff - br.pos >= 8)) {
        br.buf |= load_be64(br.pos) >> br.bits;
        br.pos += 7 - (br.bits >> 3);  // the whole bytes that fit
        br.bits |= 56;                 // = bits + 8 * those bytes
    } else {
        br.fill();
    }
}

// ---- Decoding one difference ------------------------------------------------

// The plain decoder: every end-of-data rule at every step. After the data is
// used up, the lookup sees the remaining bits followed by zeros and a code
// takes at most what is left; a category whose additional bits are not all
// there reads them as 0 and takes nothing.
uint32_t decode_plain(BitReader& br, const HuffmanTable& t) {
    if (br.bits < 16) refill(br);  // fewer than 16 afterwards: the data is used up
    const Code code = find_code(t, static_cast<uint32_t>(br.buf >> 48));
    br.buf <<= code.length;
    br.bits = br.bits > code.length ? br.bits - code.length : 0;
    const uint32_t s = code.category;
    if (s == 0) return 0;
    if (s == 16) return 32768;
    if (br.bits < s) {
        refill(br);
        if (br.bits < s) return extend(0, s);
    }
    const uint32_t v = static_cast<uint32_t>(br.buf >> (64 - s));
    br.buf <<= s;
    br.bits -= s;
    return extend(v, s);
}

// What decode_rest took: the buffer after it, the bits and the difference.
// Sixteen bytes, so returned in registers.
struct Taken {
    uint64_t buf;
    uint32_t bits;
    uint32_t difference;
};

// The rest of decode_fast for an entry that is not complete (one sample in
// 20): a code longer than kFastBits bits, or additional bits that do not fit
// the index. Out of line, and on values only, so that the caller's reader
// stays in registers.
LJPEG_NOINLINE Taken decode_rest(uint64_t buf, const HuffmanTable& t, uint32_t entry) {
    Code code{entry & 0xFF, entry >> 24};
    if (code.category == kSlowKind) code = find_code(t, static_cast<uint32_t>(buf >> 48));
    buf <<= code.length;
    const uint32_t s = code.category;
    if (s == 0) return {buf, code.length, 0};
    if (s == 16) return {buf, code.length, 32768};
    const uint32_t v = static_cast<uint32_t>(buf >> (64 - s));
    return {buf << s, code.length + s, extend(v, s)};
}

// The fast decoder, for when at least kMaxSampleBits bits are buffered: no
// step can then run out of bits.
//
// With kRefill it also tops the buffer up, while the lookup is under way: the
// lookup takes the longest on the way from one sample to the next (index,
// load, shift), and the new bits land below the unread ones without changing
// the index. After a refill 56 bits or more are buffered, and a sample seldom
// takes more than 25 bits: refilling every other sample keeps 31 bits or more
// at the start of nearly every sample.
template <bool kRefill>
LJPEG_INLINE uint32_t decode_fast(BitReader& br, const HuffmanTable& t) {
    const uint32_t entry = t.fast[br.buf >> (64 - kFastBits)];
    if constexpr (kRefill) refill(br);
    if (LJPEG_LIKELY(entry < kCompleteLimit)) {  // code and difference in one
        // At most 31 bits: "& 63" is what a 64-bit shift instruction applies
        // to its count anyway, so it costs nothing on the way to the next
        // lookup.
        const uint32_t length = entry & 63;
        br.buf <<= length;
        br.bits -= length;
        return entry >> 8;
    }
    const Taken taken = decode_rest(br.buf, t, entry);
    br.buf = taken.buf;
    br.bits -= taken.bits;
    return taken.difference;
}

// Makes sure the next sample's bits are buffered; false when the data left is
// too short for that, and the plain decoder has to take over. As decode_fast
// refills every other sample, this seldom has to.
LJPEG_INLINE bool ensure_sample_bits(BitReader& br) {
    if (LJPEG_LIKELY(br.bits >= kMaxSampleBits)) return true;
    refill(br);
    return br.bits >= kMaxSampleBits;
}

// ---- Prediction --------------------------------------------------------------
//
// Ra is the reconstructed sample to the left (same component), Rb the one
// above, Rc the one above left. They lie in 0 to 65535, so no sum overflows.
// Selection values other than 1 to 7 predict like 1.

template <int kPredictor>
LJPEG_INLINE int32_t predict(int32_t ra, int32_t rb, int32_t rc) {
    switch (kPredictor) {
        case 2: return rb;
        case 3: return rc;
        case 4: return ra + rb - rc;
        case 5: return ra + ((rb - rc) >> 1);
        case 6: return rb + ((ra - rc) >> 1);
        case 7: return (ra + rb) >> 1;
        default: return ra;
    }
}

int32_t predict(int predictor, int32_t ra, int32_t rb, int32_t rc) {
    switch (predictor) {
        case 2: return predict<2>(ra, rb, rc);
        case 3: return predict<3>(ra, rb, rc);
        case 4: return predict<4>(ra, rb, rc);
        case 5: return predict<5>(ra, rb, rc);
        case 6: return predict<6>(ra, rb, rc);
        case 7: return predict<7>(ra, rb, rc);
        default: return predict<1>(ra, rb, rc);
    }
}

// ---- Sample loop -----------------------------------------------------------
//
// The output first receives the reconstructed values R themselves: they lie
// below 2^P <= 2^16 and fit its 16-bit samples exactly. So the line above is
// read back from the output, which serves as both line buffers, and each
// sample costs one store. The point transform shift is applied to the whole
// output once every sample is decoded.

// The scan in progress: where the next sample goes and all that decoding it
// needs.
struct Scan {
    const HuffmanTable* table[4] = {};  // the table of each frame component
    int32_t width = 0;
    int32_t height = 0;
    int32_t components = 0;
    int predictor = 1;    // 1 to 7
    uint32_t mask = 0;    // 2^P - 1
    int32_t initial = 0;  // prediction of the first sample: 2^(P - Pt - 1)
    BitReader br;
    uint16_t* samples = nullptr;  // height * width * components
    int32_t y = 0, x = 0, c = 0;  // the next sample
};

// Decodes from the current position to the end, one sample at a time, with
// the plain decoder.
void run_plain(Scan& s) {
    const int32_t nf = s.components;
    const size_t line = static_cast<size_t>(s.width) * nf;
    for (; s.y < s.height; ++s.y) {
        uint16_t* const cur = s.samples + s.y * line;
        const uint16_t* const above = s.y > 0 ? cur - line : nullptr;
        for (; s.x < s.width; ++s.x) {
            for (; s.c < nf; ++s.c) {
                const int32_t i = s.x * nf + s.c;  // below width * nf <= 262140
                int32_t px;
                if (s.x == 0) {
                    px = s.y == 0 ? s.initial : above[i];
                } else if (s.y == 0) {
                    px = cur[i - nf];
                } else {
                    px = predict(s.predictor, cur[i - nf], above[i], above[i - nf]);
                }
                const uint32_t d = decode_plain(s.br, *s.table[s.c]);
                cur[i] = static_cast<uint16_t>((static_cast<uint32_t>(px) + d) & s.mask);
            }
            s.c = 0;
        }
        s.x = 0;
    }
}

// Calls step(c) with c = 0 to kNf - 1 as compile-time constants, in order,
// until one returns false. Returns the component that failed, or kNf.
template <int kNf, typename Step>
LJPEG_INLINE int for_each_component(Step&& step) {
    using std::integral_constant;
    if (!step(integral_constant<int, 0>())) return 0;
    if constexpr (kNf > 1) {
        if (!step(integral_constant<int, 1>())) return 1;
    }
    if constexpr (kNf > 2) {
        if (!step(integral_constant<int, 2>())) return 2;
    }
    if constexpr (kNf > 3) {
        if (!step(integral_constant<int, 3>())) return 3;
    }
    return kNf;
}

// Decodes one whole line `cur` with the fast decoder, from its first sample.
// Returns the number of samples decoded: fewer than width * kNf when the data
// left became too short, and the plain loop must go on from there. The first
// line (no `above`) predicts from the left only, like predictor 1.
template <int kNf, int kPredictor, bool kFirstLine>
LJPEG_INLINE int32_t decode_line_fast(BitReader& reader, const Scan& s, const uint16_t* above,
                                      uint16_t* cur) {
    BitReader br = reader;  // a local copy stays in registers
    const HuffmanTable* tables[kNf];
    for (int c = 0; c < kNf; ++c) tables[c] = s.table[c];
    const uint32_t mask = s.mask;
    int32_t ra[kNf];  // the left neighbour of each component

    // Decodes the sample of component c at index i; false when its bits may
    // not all be there.
    auto decode = [&](auto c, int32_t i, int32_t px) LJPEG_LAMBDA_INLINE {
        if (!ensure_sample_bits(br)) return false;
        // Components 0 and 2 refill; with one component, every sample.
        constexpr bool kRefill = decltype(c)::value % 2 == 0;
        const uint32_t r =
            (static_cast<uint32_t>(px) + decode_fast<kRefill>(br, *tables[c])) & mask;
        ra[c] = static_cast<int32_t>(r);
        cur[i] = static_cast<uint16_t>(r);
        return true;
    };

    const int first = for_each_component<kNf>([&](auto c) LJPEG_LAMBDA_INLINE {
        return decode(c, c, kFirstLine ? s.initial : above[c]);
    });
    if (first < kNf) {
        reader = br;
        return first;
    }
    const int32_t end = s.width * kNf;
    for (int32_t i = kNf; i < end; i += kNf) {
        const int stopped = for_each_component<kNf>([&](auto c) LJPEG_LAMBDA_INLINE {
            // Predictor 1 needs no line above; the others read it at i + c
            // and i - kNf + c, both inside the line (i >= kNf).
            int32_t px = ra[c];
            if constexpr (!kFirstLine && kPredictor != 1) {
                px = predict<kPredictor>(ra[c], above[i + c], above[i - kNf + c]);
            }
            return decode(c, i + c, px);
        });
        if (stopped < kNf) {
            reader = br;
            return i + stopped;
        }
    }
    reader = br;
    return end;
}

// The first line, whatever the predictor: one copy for each component count.
template <int kNf>
LJPEG_NOINLINE int32_t decode_first_line_fast(BitReader& reader, const Scan& s, uint16_t* cur) {
    return decode_line_fast<kNf, 1, true>(reader, s, nullptr, cur);
}

// Decodes from the start of the scan with the fast decoder while enough data
// is left; stops at the first sample for which it is not, with the scan
// position there.
template <int kNf, int kPredictor>
LJPEG_INLINE void run_fast_body(Scan& s) {
    const int32_t line = s.width * kNf;
    for (; s.y < s.height; ++s.y) {
        uint16_t* const cur = s.samples + static_cast<size_t>(s.y) * line;
        const int32_t done =
            s.y == 0 ? decode_first_line_fast<kNf>(s.br, s, cur)
                     : decode_line_fast<kNf, kPredictor, false>(s.br, s, cur - line, cur);
        if (done < line) {
            s.x = done / kNf;
            s.c = done % kNf;
            return;
        }
    }
}

// The fast loop is built for the baseline instruction set and, on x86-64 with
// GCC or Clang, once more for processors with BMI2, chosen at run time. BMI2
// shifts by a count in a register in one cycle (the baseline shift takes two),
// and two such shifts lie on the path from one sample to the next: decoding
// is about 5 per cent faster.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__BMI2__)
#define LJPEG_BMI2_CLONES 1
#else
#define LJPEG_BMI2_CLONES 0
#endif

using RunFast = void (*)(Scan&);

template <int kNf, int kPredictor>
void run_fast(Scan& s) {
    run_fast_body<kNf, kPredictor>(s);
}

#if LJPEG_BMI2_CLONES
template <int kNf, int kPredictor>
__attribute__((target("bmi2"))) void run_fast_bmi2(Scan& s) {
    run_fast_body<kNf, kPredictor>(s);
}
#endif

bool cpu_has_bmi2() {
#if LJPEG_BMI2_CLONES
    __builtin_cpu_init();
    return __builtin_cpu_supports("bmi2");
#else
    return false;
#endif
}

template <int kNf, int kPredictor>
RunFast run_fast_for(bool bmi2) {
#if LJPEG_BMI2_CLONES
    if (bmi2) return run_fast_bmi2<kNf, kPredictor>;
#endif
    (void)bmi2;
    return run_fast<kNf, kPredictor>;
}

template <int kNf>
RunFast select_run_fast(int predictor, bool bmi2) {
    switch (predictor) {
        case 2: return run_fast_for<kNf, 2>(bmi2);
        case 3: return run_fast_for<kNf, 3>(bmi2);
        case 4: return run_fast_for<kNf, 4>(bmi2);
        case 5: return run_fast_for<kNf, 5>(bmi2);
        case 6: return run_fast_for<kNf, 6>(bmi2);
        case 7: return run_fast_for<kNf, 7>(bmi2);
        default: return run_fast_for<kNf, 1>(bmi2);
    }
}

RunFast select_run_fast(int components, int predictor, bool bmi2) {
    switch (components) {
        case 1: return select_run_fast<1>(predictor, bmi2);
        case 2: return select_run_fast<2>(predictor, bmi2);
        case 3: return select_run_fast<3>(predictor, bmi2);
        default: return select_run_fast<4>(predictor, bmi2);
    }
}

// ---- Headers -----------------------------------------------------------------

struct Frame {
    bool present = false;  // a SOF3 segment was read
    uint32_t precision = 0;
    uint32_t height = 0;
    uint32_t width = 0;
    uint32_t components = 0;
    uint8_t ids[4] = {};
};

struct Tables {
    std::unique_ptr<HuffmanTable> slot[4];  // allocated on first definition
    bool defined[4] = {};
};

struct ScanHeader {
    uint32_t selector[4] = {};  // DC table of each frame component
    int predictor = 1;
    uint32_t point_transform = 0;
};

// The readers of the segments. The segment of the marker at `pos` runs to
// `end`, which the caller has checked against the end of the data.
void read_frame(const uint8_t* data, size_t pos, size_t end, Frame& frame) {
    if (end < pos + 10) fail(msg::kSof3Truncated);  // P, Y, X, Nf
    const uint32_t precision = data[pos + 4];
    const uint32_t components = data[pos + 9];
    if (components < 1 || components > 4) fail(msg::kComponentCount, components);
    if (precision < 2 || precision > 16) fail(msg::kPrecision, precision);
    // Component i has its identifier at pos + 10 + 3i, then sampling factors
    // and quantisation table selector, which lossless coding does not use.
    if (end < pos + 11 + 3 * (components - 1)) fail(msg::kSof3Truncated);
    frame.present = true;
    frame.precision = precision;
    frame.height = read_u16(data + pos + 5);
    frame.width = read_u16(data + pos + 7);
    frame.components = components;
    for (uint32_t i = 0; i < components; ++i) frame.ids[i] = data[pos + 10 + 3 * i];
}

void read_tables(const uint8_t* data, size_t pos, size_t end, Tables& tables) {
    // Tables back to back: class and identifier, 16 counts, the values.
    size_t p = pos + 4;
    while (p + 17 <= end) {
        const uint32_t table_class = data[p] >> 4;
        const uint32_t id = data[p] & 0x0F;
        if (id > 3) fail(msg::kTableId);
        const uint8_t* counts = data + p + 1;
        uint32_t total = 0;
        for (int i = 0; i < 16; ++i) total += counts[i];
        if (p + 17 + total > end) fail(msg::kDhtValuesTruncated);
        // Lossless coding uses DC tables (class 0); others are passed over.
        if (table_class == 0) {
            if (total > 256) fail(msg::kInvalidTable);
            if (!tables.slot[id]) tables.slot[id].reset(new HuffmanTable);
            build_table(*tables.slot[id], counts, data + p + 17, total);
            tables.defined[id] = true;
        }
        p += 17 + total;
    }
}

ScanHeader read_scan_header(const uint8_t* data, size_t pos, size_t end, const Frame& frame) {
    ScanHeader scan;
    if (end < pos + 5) fail(msg::kSosTruncated);  // Ns
    const uint32_t count = data[pos + 4];
    // Scan component j: identifier at pos + 5 + 2j, table selectors (DC in
    // the high four bits) at pos + 6 + 2j.
    if (end < pos + 5 + 2 * count) fail(msg::kSosTruncated);
    for (uint32_t j = 0; j < count; ++j) {
        const uint8_t id = data[pos + 5 + 2 * j];
        const uint32_t selector = data[pos + 6 + 2 * j] >> 4;
        for (uint32_t i = 0; i < frame.components; ++i) {
            if (frame.ids[i] == id) {
                scan.selector[i] = selector;
                break;
            }
        }
    }
    // Then Ss (the predictor selection value), Se, and Ah/Al (Al is the point
    // transform). A segment that stops before Al gets predictor 1 and no
    // point transform.
    if (pos + 7 + 2 * count < end) {
        const int ss = data[pos + 5 + 2 * count];
        scan.predictor = ss >= 1 && ss <= 7 ? ss : 1;
        scan.point_transform = data[pos + 7 + 2 * count] & 0x0F;
    }
    return scan;
}

// Checks the scan against the frame and decodes the entropy-coded data, which
// runs from `start` to the end of the stream.
LjpegImage decode_scan(const uint8_t* data, size_t size, size_t start, const Frame& frame,
                       const Tables& tables, const ScanHeader& header,
                       ljpeg_detail::SampleLoop loop) {
    LjpegImage image;
    if (!frame.present) return image;  // no frame: an empty result
    image.width = static_cast<int32_t>(frame.width);
    image.height = static_cast<int32_t>(frame.height);
    image.components = static_cast<int32_t>(frame.components);
    image.precision = static_cast<int32_t>(frame.precision);

    if (header.point_transform >= frame.precision) {
        fail(msg::kPointTransform, header.point_transform);
    }
    Scan s;
    for (uint32_t c = 0; c < frame.components; ++c) {
        const uint32_t selector = header.selector[c];
        if (selector > 3 || !tables.defined[selector]) fail(msg::kTableNotDefined, c);
        s.table[c] = tables.slot[selector].get();
    }

    const size_t line = static_cast<size_t>(frame.width) * frame.components;
    // Every sample takes at least one bit of the stream, as no Huffman code is
    // shorter, so a frame of more samples than the stream has bits is not
    // complete: the rest decodes from the zero bits after the data. That is
    // allowed, but a stream of a few dozen bytes could claim 65535 x 65535 x 4
    // samples (34 GB, minutes of decoding). So a frame may have up to
    // kFrameSamplesAlways samples whatever its stream (8 MB, and under 0.2 s
    // of decoding from zero bits at about 40 ns a sample in the plain loop),
    // and more only with one bit per sample.
    const uint64_t frame_samples = uint64_t(line) * frame.height;
    if (frame_samples > kFrameSamplesAlways && frame_samples > 8 * uint64_t(size)) {
        fail(msg::kFrameTooLarge);
    }
    image.samples.resize(line * frame.height);
    if (image.samples.empty()) return image;

    s.width = image.width;
    s.height = image.height;
    s.components = image.components;
    s.predictor = header.predictor;
    s.mask = (1u << frame.precision) - 1;
    s.initial = 1 << (frame.precision - header.point_transform - 1);
    s.br.start(data + start, data + size);
    s.samples = image.samples.data();

    using ljpeg_detail::SampleLoop;
    if (loop != SampleLoop::plain) {
        const bool bmi2 = loop == SampleLoop::fast && cpu_has_bmi2();
        select_run_fast(s.components, s.predictor, bmi2)(s);
    }
    run_plain(s);  // the rest, if the fast loop stopped early
    if (header.point_transform != 0) {
        for (uint16_t& v : image.samples) v = static_cast<uint16_t>(v << header.point_transform);
    }
    return image;
}

}  // namespace

namespace ljpeg_detail {

LjpegImage decode_ljpeg(const uint8_t* data, size_t size, SampleLoop loop) {
    if (size < 4 || data[0] != 0xFF || data[1] != kSoi) fail(msg::kNoSoi);
    Frame frame;
    Tables tables;
    size_t pos = 2;
    for (;;) {
        if (pos + 1 >= size) fail(msg::kNoSos);
        if (data[pos] != 0xFF) {  // a stray byte between segments
            ++pos;
            continue;
        }
        const uint8_t m = data[pos + 1];
        if (m == 0xFF) {  // the first FF was a fill byte
            ++pos;
            continue;
        }
        if (m == kEoi) fail(msg::kNoSos);
        if (is_restart_marker(m)) {  // no length
            pos += 2;
            continue;
        }
        if (is_frame_marker(m) && m != kSof3) fail(msg::kFrameMarker, m);
        if (pos + 3 >= size) fail(msg::kNoSos);
        // The length counts itself but not the marker.
        const size_t end = pos + 2 + read_u16(data + pos + 2);
        if (m == kSof3) {
            if (end > size) fail(msg::kSof3Truncated);
            read_frame(data, pos, end, frame);
        } else if (m == kDht) {
            if (end > size) fail(msg::kDhtTruncated);
            read_tables(data, pos, end, tables);
        } else if (m == kSos) {
            if (end > size) fail(msg::kSosTruncated);
            const ScanHeader header = read_scan_header(data, pos, end, frame);
            return decode_scan(data, size, end, frame, tables, header, loop);
        }
        pos = end;
    }
}

}  // namespace ljpeg_detail

LjpegImage decode_ljpeg(const uint8_t* data, size_t size) {
    return ljpeg_detail::decode_ljpeg(data, size, ljpeg_detail::SampleLoop::fast);
}

LjpegImage decode_ljpeg(const uint8_t* data, size_t size, const LjpegOptions&) {
    return decode_ljpeg(data, size);
}

}  // namespace dng
