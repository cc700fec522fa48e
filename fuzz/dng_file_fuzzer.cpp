// Fuzz target: what dng.DngFile reads without the raw pixels, from a file
// in memory: the metadata (parse_dng_headers under the wide rules), every
// directory (read_directories), the values of their entries by declared
// type, the previews (find_previews, decode_preview) and the semantic masks
// (find_masks, decode_mask).
//
// A hostile file must end in one of the documented exceptions. The walk
// must name each directory once and stay within its bound; every decoded
// value must hold exactly its count of values; a decoded preview must fill
// no more than its width x height x 3 bytes, a decoded mask no more than its
// width x height samples (the buffers have guard bytes).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "codecs/tile_decoders.hpp"
#include "dng/directories.hpp"
#include "dng/masks.hpp"
#include "dng/previews.hpp"
#include "dng/walk.hpp"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// Previews above this many bytes of RGB are found but not decoded: the
// bound itself (256 MiB) is checked, the decode of a large flat stream
// would only be slow under the instrumentation.
constexpr uint64_t kPreviewBytesDecoded = uint64_t{16} << 20;
constexpr size_t kGuard = 64;

size_t values_of(const dng::FieldValue& v) {
    return v.integers.size() + v.rationals.size() + v.reals.size() + v.bytes.size();
}

void read_values(dng::TiffReader& reader, const std::vector<dng::Directory>& dirs) {
    // Values are read as dng._core reads them on request: each costs its own
    // bytes, all of them at most max(1 MiB, 4 x the file) here.
    uint64_t budget = std::max(dng::kDirectoryBytesAlways,
                               dng::kDirectoryBytesPerFileByte * reader.file_size());
    for (const dng::Directory& d : dirs) {
        for (const dng::IfdEntry& e : d.ifd.entries) {
            const uint64_t size = dng::value_size(e);
            if (size > budget) continue;
            budget -= size;
            try {
                const dng::FieldValue v = dng::read_field_value(reader, e);
                check(dng::type_size(e.type) == 0 ? values_of(v) == 0 : values_of(v) == e.count);
            } catch (const std::runtime_error&) {
            }
        }
    }
}

void decode_previews(dng::TiffReader& reader, const std::vector<dng::Directory>& dirs) {
    const dng::TileDecoders decoders = dng::built_in_tile_decoders();
    for (const dng::PreviewInfo& p : dng::find_previews(reader, dirs)) {
        check(p.directory < dirs.size());
        try {
            dng::require_preview_fits_file(p, reader.file_size());
            const uint64_t bytes = uint64_t(p.width) * p.height * 3;
            if (bytes > kPreviewBytesDecoded) continue;
            std::vector<uint8_t> out(bytes + kGuard, 0xA5);
            dng::decode_preview(reader, dirs[p.directory].ifd, p, decoders, out.data());
            for (size_t k = 0; k < kGuard; ++k) check(out[bytes + k] == 0xA5);
        } catch (const std::runtime_error&) {  // UnsupportedError among them
        } catch (const std::length_error&) {
        } catch (const std::bad_alloc&) {
        }
    }
}

void decode_masks(dng::TiffReader& reader, const std::vector<dng::Directory>& dirs) {
    const dng::TileDecoders decoders = dng::built_in_tile_decoders();
    for (const dng::MaskInfo& m : dng::find_masks(reader, dirs)) {
        check(m.directory < dirs.size());
        check(!m.xmp || m.xmp->size() <= dng::kMaskXmpBytesMax);
        if (m.sub_area) {
            const auto& a = *m.sub_area;
            check(uint64_t(a[0]) + m.height <= a[3] && uint64_t(a[1]) + m.width <= a[2]);
        }
        try {
            dng::require_mask_decodable(reader, dirs[m.directory].ifd, m, decoders);
            const uint64_t bytes = uint64_t(m.width) * m.height * dng::mask_sample_bytes(m);
            if (bytes > kPreviewBytesDecoded) continue;
            std::vector<uint8_t> out(bytes + kGuard, 0xA5);
            std::fill(out.begin(), out.begin() + bytes, 0);
            dng::decode_mask(reader, dirs[m.directory].ifd, m, decoders, out.data());
            for (size_t k = 0; k < kGuard; ++k) check(out[bytes + k] == 0xA5);
        } catch (const std::runtime_error&) {  // UnsupportedError among them
        } catch (const std::length_error&) {
        } catch (const std::bad_alloc&) {
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    dng::TiffReader reader(dng::memory_source(data, size));
    try {
        (void)dng::parse_dng_headers(reader, dng::ParseOptions::wide(1));
    } catch (const std::runtime_error&) {
    } catch (const std::length_error&) {
    } catch (const std::bad_alloc&) {
    }
    std::vector<dng::Directory> dirs;
    try {
        const uint32_t ifd0 = reader.read_header();
        dirs = dng::read_directories(reader, ifd0);
    } catch (const std::runtime_error&) {
        return 0;
    } catch (const std::bad_alloc&) {
        return 0;
    }
    std::set<std::string> names;
    std::set<uint64_t> offsets;
    uint64_t claimed = 0;
    for (const dng::Directory& d : dirs) {
        check(names.insert(d.name).second && offsets.insert(d.ifd.position).second);
        claimed += 6 + 12 * uint64_t(d.ifd.entries.size());
    }
    check(claimed <= std::max(dng::kDirectoryBytesAlways,
                              dng::kDirectoryBytesPerFileByte * reader.file_size()));
    read_values(reader, dirs);
    decode_previews(reader, dirs);
    decode_masks(reader, dirs);
    return 0;
}
