#include "dng/reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "dng/errors.hpp"
#include "dng/messages.hpp"

namespace dng {

namespace {

// pread until done: a read may return fewer bytes than asked (signals,
// reads above 2 GB at once) without having failed.
bool pread_fully(int fd, uint64_t offset, void* buffer, uint64_t length) {
    auto* out = static_cast<char*>(buffer);
    while (length > 0) {
        const ssize_t n = ::pread(fd, out, length, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        out += n;
        offset += uint64_t(n);
        length -= uint64_t(n);
    }
    return true;
}

class DescriptorSource : public ByteSource {
public:
    DescriptorSource(int fd, uint64_t start, uint64_t size, bool owned)
        : fd_(fd), start_(start), size_(size), owned_(owned) {}
    ~DescriptorSource() override {
        if (owned_) ::close(fd_);
    }
    uint64_t size() const override { return size_; }
    bool read(uint64_t offset, void* buffer, uint64_t length) const override {
        return pread_fully(fd_, start_ + offset, buffer, length);
    }

private:
    int fd_;
    uint64_t start_, size_;
    bool owned_;
};

class MemorySource : public ByteSource {
public:
    MemorySource(const uint8_t* data, uint64_t size) : data_(data), size_(size) {}
    uint64_t size() const override { return size_; }
    bool read(uint64_t offset, void* buffer, uint64_t length) const override {
        std::memcpy(buffer, data_ + offset, length);
        return true;
    }
    const uint8_t* data() const override { return data_; }

private:
    const uint8_t* data_;
    uint64_t size_;
};

// Size of what the descriptor reads from `start` on; 0 for anything that is
// not a regular file (a directory, a pipe), which has no size to read at.
uint64_t readable_size(const struct stat& st, uint64_t start) {
    if (!S_ISREG(st.st_mode) || st.st_size <= 0) return 0;
    const auto size = static_cast<uint64_t>(st.st_size);
    return size > start ? size - start : 0;
}

}  // namespace

std::unique_ptr<ByteSource> open_file_source(const std::string& path, DirectoryPolicy directories) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw OpenError(msg::kCannotOpen + path, errno, path);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        throw OpenError(msg::kCannotOpen + path, error, path);
    }
    if (S_ISDIR(st.st_mode) && directories == DirectoryPolicy::open_error) {
        ::close(fd);
        throw OpenError(msg::kCannotOpen + path, EISDIR, path);
    }
    return std::make_unique<DescriptorSource>(fd, 0, readable_size(st, 0), true);
}

std::unique_ptr<ByteSource> descriptor_source(int fd, uint64_t start) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw OpenError(msg::kCannotOpen + "<file descriptor>", errno, "");
    return std::make_unique<DescriptorSource>(fd, start, readable_size(st, start), false);
}

std::unique_ptr<ByteSource> memory_source(const uint8_t* data, uint64_t size) {
    return std::make_unique<MemorySource>(data, size);
}

TiffReader::TiffReader(const std::string& path) : TiffReader(open_file_source(path)) {}

TiffReader::TiffReader(std::unique_ptr<ByteSource> source)
    : source_(std::move(source)), size_(source_->size()) {}

uint32_t TiffReader::read_header() {
    // A short or unreadable file leaves no valid mark to compare.
    uint8_t mark[2] = {0, 0};
    if (size_ < 2 || !source_->read(0, mark, 2)) throw std::runtime_error(msg::kBadByteOrder);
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

void TiffReader::read_at(uint64_t offset, void* buffer, uint64_t length) const {
    if (length == 0) return;  // nothing to read, wherever the offset points
    require(offset, length);
    if (!source_->read(offset, buffer, length)) {
        throw std::runtime_error(msg::kReadFailed + std::to_string(offset) + " len " +
                                 std::to_string(length));
    }
}

const uint8_t* TiffReader::view(uint64_t offset, uint64_t length) const {
    const uint8_t* data = source_->data();
    if (!data) return nullptr;
    require(offset, length);
    return data + offset;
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

uint16_t TiffReader::read_u16_at(uint64_t offset) const {
    uint8_t b[2];
    read_at(offset, b, 2);
    return u16(b);
}

uint32_t TiffReader::read_u32_at(uint64_t offset) const {
    uint8_t b[4];
    read_at(offset, b, 4);
    return u32(b);
}

}  // namespace dng
