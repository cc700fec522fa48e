// TIFF image file directories and the decoding of their tag values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dng/field_types.hpp"
#include "dng/reader.hpp"

namespace dng {

// One 12-byte directory entry.
struct IfdEntry {
    uint16_t tag = 0;
    uint16_t type = 0;
    uint32_t count = 0;
    uint32_t value_offset = 0;  // the value/offset word as one 32-bit number
    uint64_t position = 0;      // file offset of the entry; inline values lie at +8
};

// One directory: entries in file order, duplicates kept.
struct Ifd {
    uint64_t position = 0;
    std::vector<IfdEntry> entries;
    uint64_t next_offset = 0;
};

// Byte size of one value of a field type; 0 for unknown codes.
uint32_t type_size(uint16_t type);

// Absolute offset of the entry's first value: inline when the whole value
// takes at most 4 bytes, else at value_offset.
uint64_t value_position(const IfdEntry& entry);

// The first entry with the tag, in file order.
const IfdEntry* find_entry(const Ifd& ifd, uint16_t tag);

Ifd read_ifd(TiffReader& reader, uint64_t offset);

// Value readers. Each reads elements of its own width at value_position and
// ignores the declared type; the caller picks the reader that fits.
uint16_t read_first_u16(TiffReader& reader, const IfdEntry& entry);
uint32_t read_first_u32(TiffReader& reader, const IfdEntry& entry);
std::vector<uint8_t> read_bytes(TiffReader& reader, const IfdEntry& entry);
std::vector<uint16_t> read_u16s(TiffReader& reader, const IfdEntry& entry);
std::vector<uint32_t> read_u32s(TiffReader& reader, const IfdEntry& entry);
std::vector<double> read_doubles(TiffReader& reader, const IfdEntry& entry);
double read_first_rational(TiffReader& reader, const IfdEntry& entry);
std::vector<double> read_rationals(TiffReader& reader, const IfdEntry& entry);
double read_first_srational(TiffReader& reader, const IfdEntry& entry);
std::vector<double> read_srationals(TiffReader& reader, const IfdEntry& entry);
std::string read_string(TiffReader& reader, const IfdEntry& entry);

// Readers that follow the declared type, for tags TIFF allows as SHORT or
// LONG: SHORT entries are read as 16-bit values, every other type as 32-bit.
uint32_t read_first_uint(TiffReader& reader, const IfdEntry& entry);
std::vector<uint32_t> read_uints(TiffReader& reader, const IfdEntry& entry);

// ---------------------------------------------------------------------------
// Readers by declared type (the wide rules)

// TIFF readers ignore a field whose type code they do not know (TIFF 6.0,
// section 2): removes the entries whose type has no size, codes outside 1
// to 13, so that they count as absent.
void drop_unknown_types(Ifd& ifd);

namespace typed {

// Throws "Tag <name> (<number>) has a type it cannot hold: <type>" when
// `allowed` does not hold the entry's declared type.
void require_type(const IfdEntry& entry, TypeSet allowed);

// The first value, or all values, of an unsigned integer entry, each element
// as wide as its type: BYTE and UNDEFINED 1 byte, SHORT 2, LONG and IFD 4.
// A value cut off by the end of the file fails as the exact readers fail:
// at its first missing element, or with its whole length for bytes.
// `allowed` holds no other types. A value above `largest` (the width of the
// field it goes to) throws "Tag ... holds a value too large for it: <value>".
// read_uint on an entry without values throws "Empty tag".
uint32_t read_uint(TiffReader& reader, const IfdEntry& entry, TypeSet allowed = kUnsignedTypes,
                   uint32_t largest = UINT32_MAX);
std::vector<uint32_t> read_uints(TiffReader& reader, const IfdEntry& entry,
                                 TypeSet allowed = kUnsignedTypes, uint32_t largest = UINT32_MAX);

// The first value, or all values, of a numeric entry as doubles, by its type:
// the unsigned and signed integers, RATIONAL and SRATIONAL (numerator over
// denominator, 0.0 when the denominator is 0), FLOAT and DOUBLE. read_real on
// an entry without values throws "Empty rational tag" for RATIONAL, "Empty
// srational tag" for SRATIONAL, else "Empty tag", as the exact readers do.
double read_real(TiffReader& reader, const IfdEntry& entry, TypeSet allowed = kRealTypes);
std::vector<double> read_reals(TiffReader& reader, const IfdEntry& entry,
                               TypeSet allowed = kRealTypes);

// The value's bytes, and its text up to the first NUL, of an entry of a
// one-byte type.
std::vector<uint8_t> read_bytes(TiffReader& reader, const IfdEntry& entry,
                                TypeSet allowed = kByteTypes);
std::string read_string(TiffReader& reader, const IfdEntry& entry);

}  // namespace typed

}  // namespace dng
