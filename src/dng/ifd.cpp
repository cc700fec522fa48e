#include "dng/ifd.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "dng/messages.hpp"

namespace dng {

namespace {

[[noreturn]] void throw_read_failed(uint64_t offset, uint64_t length) {
    throw std::runtime_error(msg::kReadFailed + std::to_string(offset) + " len " +
                             std::to_string(length));
}

// Reads `count` pieces of `piece` bytes each, laid end to end from `pos`, in
// one read. When the range runs past the end of the file, the failure names
// the first piece that does not fit, as reading piece by piece would.
std::vector<uint8_t> read_pieces(TiffReader& reader, uint64_t pos, uint64_t count,
                                 uint32_t piece) {
    const uint64_t size = reader.file_size();
    const uint64_t length = count * piece;  // count < 2^32, piece <= 8: no wrap
    if (pos > size || length > size - pos) {
        const uint64_t first_missing = pos > size ? 0 : (size - pos) / piece;
        throw_read_failed(pos + first_missing * piece, piece);
    }
    std::vector<uint8_t> bytes(length);
    reader.read_at(pos, bytes.data(), length);
    return bytes;
}

template <typename T, typename Decode>
std::vector<T> read_list(TiffReader& reader, const IfdEntry& entry, uint32_t width,
                         uint32_t piece, Decode decode) {
    if (entry.count == 0) return {};
    const std::vector<uint8_t> bytes =
        read_pieces(reader, value_position(entry), uint64_t(entry.count) * width / piece, piece);
    std::vector<T> values(entry.count);
    for (uint32_t i = 0; i < entry.count; ++i) values[i] = decode(bytes.data() + uint64_t(i) * width);
    return values;
}

double ratio(double numerator, double denominator) {
    return denominator == 0 ? 0.0 : numerator / denominator;
}

double decode_double(const TiffReader& reader, const uint8_t* p) {
    uint8_t b[8];
    std::memcpy(b, p, 8);
    if (!reader.little_endian) std::reverse(b, b + 8);
    // The file's IEEE 754 bytes are now in little-endian order.
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = bits << 8 | b[i];
    double value;
    std::memcpy(&value, &bits, 8);
    return value;
}

}  // namespace

uint32_t type_size(uint16_t type) {
    switch (type) {
        case kByte: case kAscii: case kSByte: case kUndefined: return 1;
        case kShort: case kSShort: return 2;
        case kLong: case kSLong: case kFloat: case kIfd: return 4;
        case kRational: case kSRational: case kDouble: return 8;
        default: return 0;
    }
}

uint64_t value_position(const IfdEntry& entry) {
    const uint64_t bytes = uint64_t(entry.count) * type_size(entry.type);
    return bytes > 4 ? uint64_t(entry.value_offset) : entry.position + 8;
}

const IfdEntry* find_entry(const Ifd& ifd, uint16_t tag) {
    for (const IfdEntry& e : ifd.entries) {
        if (e.tag == tag) return &e;
    }
    return nullptr;
}

Ifd read_ifd(TiffReader& reader, uint64_t offset) {
    Ifd ifd;
    ifd.position = offset;
    const uint16_t n = reader.read_u16_at(offset);
    const uint64_t first = offset + 2;
    const uint64_t length = 12 * uint64_t(n) + 4;
    const uint64_t size = reader.file_size();
    if (length > size - first) {  // first <= size: the count was read
        // Name the first field that is cut off, as field-by-field reads would.
        static constexpr uint32_t kField[4][2] = {{0, 2}, {2, 2}, {4, 4}, {8, 4}};
        const uint64_t k = (size - first) / 12;
        if (k < n) {
            for (const auto& f : kField) {
                const uint64_t at = first + 12 * k + f[0];
                if (at + f[1] > size) throw_read_failed(at, f[1]);
            }
        }
        throw_read_failed(first + 12 * uint64_t(n), 4);
    }
    std::vector<uint8_t> bytes(length);
    reader.read_at(first, bytes.data(), length);
    ifd.entries.resize(n);
    for (uint32_t k = 0; k < n; ++k) {
        const uint8_t* p = bytes.data() + 12 * k;
        IfdEntry& e = ifd.entries[k];
        e.tag = reader.u16(p);
        e.type = reader.u16(p + 2);
        e.count = reader.u32(p + 4);
        e.value_offset = reader.u32(p + 8);
        e.position = first + 12 * k;
    }
    ifd.next_offset = reader.u32(bytes.data() + 12 * uint64_t(n));
    return ifd;
}

uint16_t read_first_u16(TiffReader& reader, const IfdEntry& entry) {
    if (entry.count == 0) throw std::runtime_error(msg::kEmptyTag);
    return reader.read_u16_at(value_position(entry));
}

uint32_t read_first_u32(TiffReader& reader, const IfdEntry& entry) {
    if (entry.count == 0) throw std::runtime_error(msg::kEmptyTag);
    return reader.read_u32_at(value_position(entry));
}

std::vector<uint8_t> read_bytes(TiffReader& reader, const IfdEntry& entry) {
    if (entry.count == 0) return {};
    const uint64_t pos = value_position(entry);
    // Refuse a value that runs past the end of the file before allocating
    // room for it: a count from a damaged entry can claim gigabytes.
    reader.require(pos, entry.count);
    std::vector<uint8_t> bytes(entry.count);
    reader.read_at(pos, bytes.data(), entry.count);
    return bytes;
}

std::vector<uint16_t> read_u16s(TiffReader& reader, const IfdEntry& entry) {
    return read_list<uint16_t>(reader, entry, 2, 2,
                               [&](const uint8_t* p) { return reader.u16(p); });
}

std::vector<uint32_t> read_u32s(TiffReader& reader, const IfdEntry& entry) {
    return read_list<uint32_t>(reader, entry, 4, 4,
                               [&](const uint8_t* p) { return reader.u32(p); });
}

std::vector<double> read_doubles(TiffReader& reader, const IfdEntry& entry) {
    return read_list<double>(reader, entry, 8, 8,
                             [&](const uint8_t* p) { return decode_double(reader, p); });
}

std::vector<double> read_rationals(TiffReader& reader, const IfdEntry& entry) {
    // Numerator and denominator are separate 32-bit reads in the format's
    // terms, so a cut-off value fails at the first missing half.
    return read_list<double>(reader, entry, 8, 4, [&](const uint8_t* p) {
        return ratio(reader.u32(p), reader.u32(p + 4));
    });
}

std::vector<double> read_srationals(TiffReader& reader, const IfdEntry& entry) {
    return read_list<double>(reader, entry, 8, 4, [&](const uint8_t* p) {
        return ratio(static_cast<int32_t>(reader.u32(p)), static_cast<int32_t>(reader.u32(p + 4)));
    });
}

double read_first_rational(TiffReader& reader, const IfdEntry& entry) {
    if (entry.count == 0) throw std::runtime_error(msg::kEmptyRational);
    const uint64_t pos = value_position(entry);
    const uint32_t numerator = reader.read_u32_at(pos);
    return ratio(numerator, reader.read_u32_at(pos + 4));
}

double read_first_srational(TiffReader& reader, const IfdEntry& entry) {
    if (entry.count == 0) throw std::runtime_error(msg::kEmptySrational);
    const uint64_t pos = value_position(entry);
    const auto numerator = static_cast<int32_t>(reader.read_u32_at(pos));
    return ratio(numerator, static_cast<int32_t>(reader.read_u32_at(pos + 4)));
}

std::string read_string(TiffReader& reader, const IfdEntry& entry) {
    const std::vector<uint8_t> bytes = read_bytes(reader, entry);
    const auto nul = std::find(bytes.begin(), bytes.end(), uint8_t{0});
    return std::string(bytes.begin(), nul);
}

uint32_t read_first_uint(TiffReader& reader, const IfdEntry& entry) {
    return entry.type == kShort ? read_first_u16(reader, entry) : read_first_u32(reader, entry);
}

std::vector<uint32_t> read_uints(TiffReader& reader, const IfdEntry& entry) {
    if (entry.type != kShort) return read_u32s(reader, entry);
    const std::vector<uint16_t> shorts = read_u16s(reader, entry);
    return std::vector<uint32_t>(shorts.begin(), shorts.end());
}

void drop_unknown_types(Ifd& ifd) {
    auto& e = ifd.entries;
    e.erase(std::remove_if(e.begin(), e.end(), [](const IfdEntry& x) { return type_size(x.type) == 0; }),
            e.end());
}

namespace typed {

namespace {

float decode_float(const TiffReader& reader, const uint8_t* p) {
    const uint32_t bits = reader.u32(p);
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}

bool is_unsigned(uint16_t type) {
    return type == kByte || type == kUndefined || type == kShort || type == kLong || type == kIfd;
}

uint32_t decode_uint(const TiffReader& reader, uint16_t type, const uint8_t* p) {
    switch (type) {
        case kByte: case kUndefined: return p[0];
        case kShort: return reader.u16(p);
        default: return reader.u32(p);  // kLong, kIfd
    }
}

double decode_real(const TiffReader& reader, uint16_t type, const uint8_t* p) {
    switch (type) {
        case kSByte: return static_cast<int8_t>(p[0]);
        case kSShort: return static_cast<int16_t>(reader.u16(p));
        case kSLong: return static_cast<int32_t>(reader.u32(p));
        case kRational: return ratio(reader.u32(p), reader.u32(p + 4));
        case kSRational:
            return ratio(static_cast<int32_t>(reader.u32(p)), static_cast<int32_t>(reader.u32(p + 4)));
        case kFloat: return decode_float(reader, p);
        case kDouble: return decode_double(reader, p);
        default: return decode_uint(reader, type, p);
    }
}

bool is_numeric(uint16_t type) {
    return is_unsigned(type) || type == kSByte || type == kSShort || type == kSLong ||
           type == kRational || type == kSRational || type == kFloat || type == kDouble;
}

// A rational's numerator and denominator are two 32-bit pieces, so that a
// value cut off by the end of the file fails at its first missing half, as
// the exact readers do.
uint32_t piece_of(uint16_t type) {
    return type == kRational || type == kSRational ? 4 : type_size(type);
}

// The bytes of the first value, after the checks of a single-value reader.
std::vector<uint8_t> first_value(TiffReader& reader, const IfdEntry& entry,
                                 const std::string& empty) {
    if (entry.count == 0) throw std::runtime_error(empty);
    const uint32_t width = type_size(entry.type);
    return read_pieces(reader, value_position(entry), width / piece_of(entry.type),
                       piece_of(entry.type));
}

uint32_t checked(const IfdEntry& entry, uint32_t value, uint32_t largest) {
    if (value > largest) throw std::runtime_error(msg::value_too_large(entry.tag, value));
    return value;
}

}  // namespace

void require_type(const IfdEntry& entry, TypeSet allowed) {
    if (!holds(allowed, entry.type)) {
        throw std::runtime_error(msg::wrong_field_type(entry.tag, entry.type));
    }
}

uint32_t read_uint(TiffReader& reader, const IfdEntry& entry, TypeSet allowed, uint32_t largest) {
    require_type(entry, allowed);
    if (!is_unsigned(entry.type)) throw std::runtime_error(msg::wrong_field_type(entry.tag, entry.type));
    const std::vector<uint8_t> bytes = first_value(reader, entry, msg::kEmptyTag);
    return checked(entry, decode_uint(reader, entry.type, bytes.data()), largest);
}

std::vector<uint32_t> read_uints(TiffReader& reader, const IfdEntry& entry, TypeSet allowed,
                                 uint32_t largest) {
    require_type(entry, allowed);
    if (!is_unsigned(entry.type)) throw std::runtime_error(msg::wrong_field_type(entry.tag, entry.type));
    const uint32_t width = type_size(entry.type);
    if (width == 1) {
        // Bytes come in one read, as read_bytes has them: a value cut off
        // fails with its whole length.
        const std::vector<uint8_t> bytes = dng::read_bytes(reader, entry);
        std::vector<uint32_t> values(bytes.size());
        for (size_t i = 0; i < bytes.size(); ++i) values[i] = checked(entry, bytes[i], largest);
        return values;
    }
    return read_list<uint32_t>(reader, entry, width, width, [&](const uint8_t* p) {
        return checked(entry, decode_uint(reader, entry.type, p), largest);
    });
}

double read_real(TiffReader& reader, const IfdEntry& entry, TypeSet allowed) {
    require_type(entry, allowed);
    if (!is_numeric(entry.type)) throw std::runtime_error(msg::wrong_field_type(entry.tag, entry.type));
    const std::string& empty = entry.type == kRational    ? msg::kEmptyRational
                               : entry.type == kSRational ? msg::kEmptySrational
                                                          : msg::kEmptyTag;
    const std::vector<uint8_t> bytes = first_value(reader, entry, empty);
    return decode_real(reader, entry.type, bytes.data());
}

std::vector<double> read_reals(TiffReader& reader, const IfdEntry& entry, TypeSet allowed) {
    require_type(entry, allowed);
    if (!is_numeric(entry.type)) throw std::runtime_error(msg::wrong_field_type(entry.tag, entry.type));
    return read_list<double>(reader, entry, type_size(entry.type), piece_of(entry.type),
                             [&](const uint8_t* p) { return decode_real(reader, entry.type, p); });
}

std::vector<uint8_t> read_bytes(TiffReader& reader, const IfdEntry& entry, TypeSet allowed) {
    require_type(entry, allowed);
    if (type_size(entry.type) != 1) throw std::runtime_error(msg::wrong_field_type(entry.tag, entry.type));
    return dng::read_bytes(reader, entry);
}

std::string read_string(TiffReader& reader, const IfdEntry& entry) {
    require_type(entry, kByteTypes);
    return dng::read_string(reader, entry);
}

}  // namespace typed

}  // namespace dng
