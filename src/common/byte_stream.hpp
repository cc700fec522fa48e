// Fixed-width values read in order from bytes in memory, in either byte
// order: opcode lists are big-endian whatever the file, gain table maps are
// in the file's own order. A read never goes past the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace dng {

struct ByteStream {
    // Thrown by a read the bytes left cannot hold; each parser turns it into
    // its own message.
    struct Short {};

    const uint8_t* pos;
    const uint8_t* end;
    bool little_endian = false;

    size_t left() const { return size_t(end - pos); }

    uint64_t take(size_t n) {
        if (left() < n) throw Short{};
        uint64_t v = 0;
        for (size_t i = 0; i < n; ++i) {
            v |= uint64_t(pos[little_endian ? i : n - 1 - i]) << (8 * i);
        }
        pos += n;
        return v;
    }
    uint8_t u8() { return uint8_t(take(1)); }
    uint16_t u16() { return uint16_t(take(2)); }
    uint32_t u32() { return uint32_t(take(4)); }
    int32_t i32() { return static_cast<int32_t>(u32()); }
    float f32() {
        const uint32_t bits = u32();
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    }
    double f64() {
        const uint64_t bits = take(8);
        double d;
        std::memcpy(&d, &bits, 8);
        return d;
    }
};

}  // namespace dng
