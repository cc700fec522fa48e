#include "dng/reader.hpp"

#include <stdexcept>

#include "dng/messages.hpp"

namespace dng {

TiffReader::TiffReader(const std::string& path)
    : stream(path, std::ios::in | std::ios::binary) {
    if (!stream.is_open()) throw std::runtime_error(msg::kCannotOpen + path);
    // A directory opens on some systems but cannot be sized or read; its
    // size is taken as 0 and the header check then refuses it.
    stream.seekg(0, std::ios::end);
    const std::streamoff end = stream.tellg();
    size_ = (stream && end > 0) ? static_cast<uint64_t>(end) : 0;
    stream.clear();
    stream.seekg(0, std::ios::beg);
}

uint32_t TiffReader::read_header() {
    uint8_t mark[2] = {0, 0};
    stream.read(reinterpret_cast<char*>(mark), 2);
    // A short or unreadable file leaves no valid mark to compare.
    if (!stream || stream.gcount() != 2) throw std::runtime_error(msg::kBadByteOrder);
    if (mark[0] == 'I' && mark[1] == 'I') {
        little_endian = true;
    } else if (mark[0] == 'M' && mark[1] == 'M') {
        little_endian = false;
    } else {
        throw std::runtime_error(msg::kBadByteOrder);
    }
    const uint16_t magic = read_u16_at(2);
    if (magic != 42) throw std::runtime_error(msg::kBadMagic + std::to_string(magic));
    return read_u32_at(4);
}

void TiffReader::require(uint64_t offset, uint64_t length) const {
    if (offset > size_ || length > size_ - offset) {
        throw std::runtime_error(msg::kReadFailed + std::to_string(offset) + " len " +
                                 std::to_string(length));
    }
}

void TiffReader::read_at(uint64_t offset, void* buffer, uint64_t length) {
    // Checking against the size first keeps a huge offset or length from
    // reaching the stream, where it would not fit a signed streamoff.
    if (length == 0) return;  // nothing to read, wherever the offset points
    require(offset, length);
    stream.seekg(static_cast<std::streamoff>(offset), std::ios::beg);
    stream.read(static_cast<char*>(buffer), static_cast<std::streamsize>(length));
    if (!stream) {
        throw std::runtime_error(msg::kReadFailed + std::to_string(offset) + " len " +
                                 std::to_string(length));
    }
}

uint16_t TiffReader::u16(const uint8_t* p) const {
    return little_endian ? static_cast<uint16_t>(p[0] | (p[1] << 8))
                         : static_cast<uint16_t>((p[0] << 8) | p[1]);
}

uint32_t TiffReader::u32(const uint8_t* p) const {
    return little_endian ? (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                            uint32_t(p[3]) << 24)
                         : (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 |
                            uint32_t(p[3]));
}

uint16_t TiffReader::read_u16_at(uint64_t offset) {
    uint8_t b[2];
    read_at(offset, b, 2);
    return u16(b);
}

uint32_t TiffReader::read_u32_at(uint64_t offset) {
    uint8_t b[4];
    read_at(offset, b, 4);
    return u32(b);
}

}  // namespace dng
