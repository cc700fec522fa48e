// TIFF image file directories and the decoding of their tag values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dng/reader.hpp"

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

}  // namespace dng
