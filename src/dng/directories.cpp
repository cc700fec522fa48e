#include "dng/directories.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <unordered_set>

#include "dng/messages.hpp"
#include "dng/tag_table.hpp"

namespace dng {

namespace {

// A directory to read: where it is, what it is, and how it is named (by the
// directory that points to it, which is read already).
struct Pending {
    uint64_t offset = 0;
    DirectoryKind kind = DirectoryKind::image;
    std::string name;
    int chain_index = -1;  // k for IFDk of the main chain, -1 for the others
};

// The cost of the walk, charged before what it pays for is kept.
struct WalkBudget {
    uint64_t limit;
    uint64_t spent = 0;

    void spend(uint64_t bytes) {
        spent += bytes;
        if (spent > limit) throw std::runtime_error(msg::kDirectoriesLargerThanFile + std::to_string(spent));
    }
};

// The offsets a pointer entry lists, or none when its type holds no offsets
// or its value does not lie in the file.
std::vector<uint32_t> pointed_offsets(TiffReader& reader, const IfdEntry& entry,
                                      WalkBudget& budget) {
    const TypeSet types = tag_types(entry.tag);
    if (!holds(types, entry.type)) return {};
    budget.spend(value_size(entry));
    try {
        return typed::read_uints(reader, entry, types);
    } catch (const std::runtime_error&) {
        return {};
    }
}

std::vector<uint32_t> first_of(std::vector<uint32_t> offsets) {
    if (offsets.size() > 1) offsets.resize(1);
    return offsets;
}

// The prefix of the names of the directories hanging off an image
// directory: none for IFD0, else its own name and a blank.
std::string prefix_of(const std::string& image_name) {
    return image_name == "IFD0" ? std::string() : image_name + " ";
}

// SubIFD j of "SubIFD 0" is "SubIFD 0.j"; of any other image directory
// "<prefix>SubIFD j".
std::string sub_ifd_name(const std::string& parent, size_t j) {
    const std::string number = std::to_string(j);
    const size_t at = parent.rfind("SubIFD ");
    if (at != std::string::npos && parent.find(' ', at + 7) == std::string::npos) {
        return parent + "." + number;
    }
    return prefix_of(parent) + "SubIFD " + number;
}

}  // namespace

uint64_t value_size(const IfdEntry& entry) {
    return uint64_t(entry.count) * type_size(entry.type);
}

std::vector<Directory> read_directories(TiffReader& reader, uint64_t ifd0_offset) {
    WalkBudget budget{std::max(kDirectoryBytesAlways,
                               kDirectoryBytesPerFileByte * reader.file_size())};
    std::vector<Directory> directories;
    std::unordered_set<uint64_t> seen;
    std::vector<Pending> stack;
    stack.push_back({ifd0_offset, DirectoryKind::image, "IFD0", 0});
    while (!stack.empty()) {
        Pending p = std::move(stack.back());
        stack.pop_back();
        if (!seen.insert(p.offset).second) continue;
        Directory d;
        try {
            d.ifd = read_ifd(reader, p.offset);
        } catch (const std::runtime_error&) {
            if (directories.empty()) throw;  // IFD0
            continue;
        }
        budget.spend(6 + 12 * uint64_t(d.ifd.entries.size()) + p.name.size());
        d.name = std::move(p.name);
        d.kind = p.kind;

        // What this directory points to, pushed in reverse so that it is
        // read in order: SubIFDs, Exif, GPS, then the chain.
        std::vector<Pending> children;
        if (d.kind == DirectoryKind::image) {
            const std::string prefix = prefix_of(d.name);
            if (const IfdEntry* e = find_entry(d.ifd, kSubIFDs)) {
                const std::vector<uint32_t> offsets = pointed_offsets(reader, *e, budget);
                for (size_t j = 0; j < offsets.size(); ++j) {
                    children.push_back({offsets[j], DirectoryKind::image, sub_ifd_name(d.name, j)});
                    budget.spend(children.back().name.size());
                }
            }
            // The Exif, GPS and Interoperability pointers hold one offset;
            // any more values are not directories, and would repeat a name.
            if (const IfdEntry* e = find_entry(d.ifd, kExifIFD)) {
                for (uint32_t offset : first_of(pointed_offsets(reader, *e, budget))) {
                    children.push_back({offset, DirectoryKind::exif, prefix + "Exif"});
                }
            }
            if (const IfdEntry* e = find_entry(d.ifd, kGPSInfo)) {
                for (uint32_t offset : first_of(pointed_offsets(reader, *e, budget))) {
                    children.push_back({offset, DirectoryKind::gps, prefix + "GPS"});
                }
            }
        } else if (d.kind == DirectoryKind::exif) {
            if (const IfdEntry* e = find_entry(d.ifd, kInteroperabilityIFD)) {
                const std::string prefix = d.name.substr(0, d.name.size() - 4);  // "...Exif"
                for (uint32_t offset : first_of(pointed_offsets(reader, *e, budget))) {
                    children.push_back({offset, DirectoryKind::interoperability,
                                        prefix + "Interoperability"});
                }
            }
        }
        if (p.chain_index >= 0 && d.ifd.next_offset != 0) {
            const int k = p.chain_index + 1;
            stack.push_back({d.ifd.next_offset, DirectoryKind::image, "IFD" + std::to_string(k), k});
        }
        for (auto it = children.rbegin(); it != children.rend(); ++it) {
            if (it->offset != 0) stack.push_back(std::move(*it));
        }
        directories.push_back(std::move(d));
    }
    return directories;
}

FieldValue decode_field_value(const TiffReader& reader, uint16_t type, uint32_t count,
                              const uint8_t* p) {
    FieldValue v;
    v.type = type;
    const uint32_t width = type_size(type);
    if (width == 0) return v;
    switch (type) {
        case kAscii:
        case kUndefined:
            v.bytes.assign(p, p + count);
            break;
        case kRational:
        case kSRational:
            v.rationals.resize(count);
            for (uint32_t i = 0; i < count; ++i) {
                const uint32_t n = reader.u32(p + 8 * uint64_t(i));
                const uint32_t d = reader.u32(p + 8 * uint64_t(i) + 4);
                v.rationals[i] = type == kRational
                                     ? std::make_pair(int64_t(n), int64_t(d))
                                     : std::make_pair(int64_t(int32_t(n)), int64_t(int32_t(d)));
            }
            break;
        case kFloat:
        case kDouble:
            v.reals.resize(count);
            for (uint32_t i = 0; i < count; ++i) {
                const uint8_t* q = p + uint64_t(width) * i;
                if (type == kFloat) {
                    const uint32_t bits = reader.u32(q);
                    float f;
                    std::memcpy(&f, &bits, 4);
                    v.reals[i] = f;
                } else {
                    // The high word comes first in a big-endian file.
                    const uint64_t a = reader.u32(q), b = reader.u32(q + 4);
                    const uint64_t bits = reader.little_endian ? (b << 32 | a) : (a << 32 | b);
                    double d;
                    std::memcpy(&d, &bits, 8);
                    v.reals[i] = d;
                }
            }
            break;
        default:
            v.integers.resize(count);
            for (uint32_t i = 0; i < count; ++i) {
                const uint8_t* q = p + uint64_t(width) * i;
                int64_t x = 0;
                switch (type) {
                    case kByte: x = q[0]; break;
                    case kSByte: x = int8_t(q[0]); break;
                    case kShort: x = reader.u16(q); break;
                    case kSShort: x = int16_t(reader.u16(q)); break;
                    case kSLong: x = int32_t(reader.u32(q)); break;
                    default: x = reader.u32(q); break;  // LONG, IFD
                }
                v.integers[i] = x;
            }
            break;
    }
    return v;
}

FieldValue read_field_value(TiffReader& reader, const IfdEntry& entry) {
    const uint64_t size = value_size(entry);
    if (size == 0) return decode_field_value(reader, entry.type, 0, nullptr);
    const uint64_t pos = value_position(entry);
    reader.require(pos, size);
    std::vector<uint8_t> bytes(size);
    reader.read_at(pos, bytes.data(), size);
    return decode_field_value(reader, entry.type, entry.count, bytes.data());
}

}  // namespace dng
