// TIFF's field types, and sets of them: the types a tag may be stored as.
#pragma once

#include <cstdint>
#include <initializer_list>

namespace dng {

// TIFF field type codes.
enum FieldType : uint16_t {
    kByte = 1,
    kAscii = 2,
    kShort = 3,
    kLong = 4,
    kRational = 5,
    kSByte = 6,
    kUndefined = 7,
    kSShort = 8,
    kSLong = 9,
    kSRational = 10,
    kFloat = 11,
    kDouble = 12,
    kIfd = 13,  // a 32-bit directory offset (TIFF Technical Note 1)
};

// A set of field types, one bit per type code: the types a tag may be
// stored as.
using TypeSet = uint32_t;

constexpr TypeSet type_set(std::initializer_list<FieldType> types) {
    TypeSet set = 0;
    for (FieldType t : types) set |= TypeSet{1} << t;
    return set;
}

constexpr bool holds(TypeSet set, uint16_t type) { return type < 32 && (set >> type & 1) != 0; }

// Unsigned integers: TIFF readers take BYTE, SHORT or LONG wherever a field
// is an unsigned integer.
constexpr TypeSet kUnsignedTypes = type_set({kByte, kShort, kLong});
// Real numbers in any of TIFF's real types.
constexpr TypeSet kRealTypes = type_set({kRational, kSRational, kFloat, kDouble});
// Directory offsets: unsigned integers or IFD (TIFF Technical Note 1).
constexpr TypeSet kOffsetTypes = kUnsignedTypes | type_set({kIfd});
// Values of one byte each: text and opaque byte strings.
constexpr TypeSet kByteTypes = type_set({kByte, kAscii, kSByte, kUndefined});

}  // namespace dng
