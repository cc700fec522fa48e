// Every directory of a TIFF file, and the values of their entries decoded by
// their declared types: what dng.DngFile.ifds shows.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "dng/ifd.hpp"
#include "dng/reader.hpp"

namespace dng {

// What a directory holds, which decides how its tag numbers are named: image
// directories (IFD0, its chain, SubIFDs) share TIFF's, Exif's and DNG's
// numbers; the GPS and Interoperability directories number their own tags.
enum class DirectoryKind : uint8_t { image, exif, gps, interoperability };

struct Directory {
    // "IFD0", "IFD1" (the chain), "SubIFD 0", "SubIFD 0.1" (SubIFD 1 of
    // SubIFD 0), "Exif", "GPS", "Interoperability"; the directories hanging
    // off an image directory other than IFD0 carry its name in front:
    // "IFD1 SubIFD 0", "SubIFD 0 Exif".
    std::string name;
    DirectoryKind kind = DirectoryKind::image;
    Ifd ifd;
};

// The directories read, and what they cost, are bounded: their entries, the
// directory pointers followed and their names add up to at most
// max(1 MiB, 4 x the file's size) bytes. Directories of a file are separate
// parts of it, so only a file whose directories overlap or repeat one
// another comes near it.
constexpr uint64_t kDirectoryBytesAlways = uint64_t{1} << 20;
constexpr uint64_t kDirectoryBytesPerFileByte = 4;

// IFD0 at `ifd0_offset`, then, depth first, each image directory's SubIFDs
// (at any depth), its Exif directory (and the Exif directory's
// Interoperability directory) and its GPS directory; then the next directory
// of IFD0's chain with its own, and so on. A directory already read (a loop,
// or two pointers to one place) is not read again; one that does not lie
// whole in the file, or a pointer of a type that holds no offsets, is passed
// over. IFD0 itself must be readable (its failure is thrown). Throws
// "Directories add up to more than the file size: <bytes>" past the bound.
std::vector<Directory> read_directories(TiffReader& reader, uint64_t ifd0_offset);

// The bytes an entry's value claims: count x the size of its type (0 for a
// type code TIFF does not define).
uint64_t value_size(const IfdEntry& entry);

// One entry's values decoded by its declared type. Exactly one list is
// filled: `integers` for BYTE, SHORT, LONG, SBYTE, SSHORT, SLONG and IFD;
// `rationals` (numerator, denominator) for RATIONAL and SRATIONAL; `reals`
// for FLOAT and DOUBLE; `bytes` for ASCII and UNDEFINED (as stored, NULs
// included). A type code TIFF does not define decodes to nothing.
struct FieldValue {
    uint16_t type = 0;
    std::vector<int64_t> integers;
    std::vector<std::pair<int64_t, int64_t>> rationals;
    std::vector<double> reals;
    std::vector<uint8_t> bytes;
};

// Reads and decodes the value: its value_size bytes, checked to lie in the
// file before anything is allocated ("Read failed at offset ..." otherwise).
FieldValue read_field_value(TiffReader& reader, const IfdEntry& entry);

// Decodes `count` values of `type` from bytes in the file's byte order.
FieldValue decode_field_value(const TiffReader& reader, uint16_t type, uint32_t count,
                              const uint8_t* bytes);

}  // namespace dng
