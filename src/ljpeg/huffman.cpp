#include "ljpeg/huffman.hpp"

#include <algorithm>
#include <cstring>

#include "ljpeg/messages.hpp"

namespace dng::ljpeg_detail {
namespace {

uint32_t complete_entry(uint32_t consumed, uint32_t difference) {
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

}  // namespace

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

// By the code range of each length. The codes form a prefix code (each
// length's codes start above the prefixes of all shorter codes), so at most
// one code matches.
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

}  // namespace dng::ljpeg_detail
