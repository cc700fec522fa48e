// Positioned reads from a TIFF file in the file's byte order.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

namespace dng {

// The parser's only access to the file. Every read names its absolute offset
// and does not depend on where the previous read stopped.
class TiffReader {
public:
    explicit TiffReader(const std::string& path);
    TiffReader(const TiffReader&) = delete;
    TiffReader& operator=(const TiffReader&) = delete;

    // Checks the 8-byte header ("II" or "MM", magic 42), fixes the byte order
    // and returns the offset of IFD0.
    uint32_t read_header();

    // Reads exactly `length` bytes at `offset` or throws
    // "Read failed at offset <offset> len <length>".
    void read_at(uint64_t offset, void* buffer, uint64_t length);
    // Throws the read failure of read_at when [offset, offset + length) is
    // not inside the file, so callers can refuse before allocating.
    void require(uint64_t offset, uint64_t length) const;
    uint16_t read_u16_at(uint64_t offset);
    uint32_t read_u32_at(uint64_t offset);

    // Size of the file in bytes, taken when it was opened.
    uint64_t file_size() const { return size_; }

    // Decoding of values already in memory, in the file's byte order.
    uint16_t u16(const uint8_t* p) const;
    uint32_t u32(const uint8_t* p) const;

    std::ifstream stream;
    bool little_endian = true;

private:
    uint64_t size_ = 0;
};

}  // namespace dng
