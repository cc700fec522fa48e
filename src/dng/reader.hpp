// Positioned reads from a TIFF file in the file's byte order.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace dng {

// The bytes of a file, wherever they are: on disk or already in memory.
// Reads are positioned and keep no state, so several threads may read at once.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual uint64_t size() const = 0;
    // Reads exactly `length` bytes at `offset`, which the caller has checked
    // lie inside the source; false when the system fails to deliver them.
    virtual bool read(uint64_t offset, void* buffer, uint64_t length) const = 0;
    // The whole source in memory, or nullptr when it is not.
    virtual const uint8_t* data() const { return nullptr; }
};

// What to do when the path names a directory: take it as an empty file (the
// header check then refuses it) or fail as the operating system would.
enum class DirectoryPolicy { empty_file, open_error };

// A file on disk, read with pread. A path that cannot be opened throws
// OpenError "Cannot open file: <path>" with the errno.
std::unique_ptr<ByteSource> open_file_source(const std::string& path,
                                             DirectoryPolicy directories = DirectoryPolicy::empty_file);
// An open descriptor (not taken over: the caller keeps it open while the
// source lives), read from `start` on: offset 0 of the TIFF is `start`.
std::unique_ptr<ByteSource> descriptor_source(int fd, uint64_t start);
// Bytes in memory that outlive the source.
std::unique_ptr<ByteSource> memory_source(const uint8_t* data, uint64_t size);

// The parser's only access to the file. Every read names its absolute offset
// and does not depend on where the previous read stopped.
class TiffReader {
public:
    explicit TiffReader(const std::string& path);
    explicit TiffReader(std::unique_ptr<ByteSource> source);
    TiffReader(const TiffReader&) = delete;
    TiffReader& operator=(const TiffReader&) = delete;

    // Checks the 8-byte header ("II" or "MM", magic 42), fixes the byte order
    // and returns the offset of IFD0.
    uint32_t read_header();

    // Reads exactly `length` bytes at `offset` or throws
    // "Read failed at offset <offset> len <length>". Safe to call from
    // several threads at once.
    void read_at(uint64_t offset, void* buffer, uint64_t length) const;
    // Throws the read failure of read_at when [offset, offset + length) is
    // not inside the file, so callers can refuse before allocating.
    void require(uint64_t offset, uint64_t length) const;
    uint16_t read_u16_at(uint64_t offset) const;
    uint32_t read_u32_at(uint64_t offset) const;

    // `length` bytes at `offset` without a copy when the file is in memory
    // (nullptr otherwise); the range is checked as read_at checks it.
    const uint8_t* view(uint64_t offset, uint64_t length) const;

    // Size of the file in bytes, taken when it was opened.
    uint64_t file_size() const { return size_; }

    // Decoding of values already in memory, in the file's byte order.
    uint16_t u16(const uint8_t* p) const;
    uint32_t u32(const uint8_t* p) const;

    bool little_endian = true;

private:
    std::unique_ptr<ByteSource> source_;
    uint64_t size_ = 0;
};

}  // namespace dng
