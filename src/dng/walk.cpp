#include "dng/walk.hpp"

#include <algorithm>
#include <stdexcept>

#include "dng/dataset_tags.hpp"
#include "dng/ifd.hpp"
#include "dng/messages.hpp"
#include "dng/pixels.hpp"
#include "dng/reader.hpp"
#include "dng/tags.hpp"

namespace dng {

namespace {

enum : uint16_t {
    kNewSubfileType = 254,
    kPhotometricInterpretation = 262,
    kSubIFDs = 330,
};

constexpr uint64_t kSubIfdBytesAlways = uint64_t{4} << 20;

bool is_raw_photometric(TiffReader& reader, const Ifd& ifd) {
    const IfdEntry* pi = find_entry(ifd, kPhotometricInterpretation);
    if (!pi) return false;
    const uint16_t value = read_first_u16(reader, *pi);
    return value == 32803 || value == 34892;  // CFA or LinearRaw
}

bool is_full_resolution(TiffReader& reader, const Ifd& ifd) {
    const IfdEntry* type = find_entry(ifd, kNewSubfileType);
    return !type || read_first_u32(reader, *type) == 0;
}

// The raw image: the first CFA or LinearRaw SubIFD that is the full
// resolution image, else the first CFA or LinearRaw SubIFD at all (a file
// whose only raw image is flagged as reduced resolution).
const Ifd* choose_raw_sub_ifd(TiffReader& reader, const std::vector<Ifd>& sub_ifds) {
    for (const Ifd& ifd : sub_ifds) {
        if (!ifd.entries.empty() && is_raw_photometric(reader, ifd) &&
            is_full_resolution(reader, ifd)) {
            return &ifd;
        }
    }
    for (const Ifd& ifd : sub_ifds) {
        if (!ifd.entries.empty() && is_raw_photometric(reader, ifd)) return &ifd;
    }
    return nullptr;
}

// IFD0 as the raw image, under the wide rules: a CFA or LinearRaw image that
// is not flagged as a reduced-resolution copy (NewSubfileType bit 0).
bool ifd0_is_raw(TiffReader& reader, const Ifd& ifd0) {
    if (!is_raw_photometric(reader, ifd0)) return false;
    const IfdEntry* type = find_entry(ifd0, kNewSubfileType);
    return !type || (read_first_u32(reader, *type) & 1) == 0;
}

}  // namespace

ParsedDng parse_dng(TiffReader& reader, const ParseOptions& options, const PixelHooks& hooks) {
    const uint32_t ifd0_offset = reader.read_header();
    const Ifd ifd0 = read_ifd(reader, ifd0_offset);

    std::vector<Ifd> sub_ifds;
    if (const IfdEntry* entry = find_entry(ifd0, kSubIFDs)) {
        const std::vector<uint32_t> offsets = read_u32s(reader, *entry);
        sub_ifds.reserve(offsets.size());
        // The SubIFDs of a file are separate parts of it, so directories that
        // add up to far more than the file repeat its bytes: listing one
        // directory of 40000 entries 100000 times (1 MB) would hold 96 GB of
        // entries. A list may repeat a directory within max(4 MiB, 4 x the
        // file's size).
        const uint64_t limit = std::max(kSubIfdBytesAlways, 4 * reader.file_size());
        uint64_t claimed = 0;
        for (uint32_t offset : offsets) {
            sub_ifds.push_back(read_ifd(reader, offset));
            claimed += 6 + 12 * uint64_t(sub_ifds.back().entries.size());
            if (claimed > limit) {
                throw std::runtime_error(msg::kSubIfdsLargerThanFile + std::to_string(claimed));
            }
        }
    }

    ParsedDng parsed;
    take_ifd0_tags(reader, ifd0, parsed.image);
    if (options.dataset_metadata) parsed.dataset = read_dataset_metadata(reader, ifd0);

    const Ifd* raw_ifd = choose_raw_sub_ifd(reader, sub_ifds);
    if (raw_ifd) {
        parsed.raw_sub_ifd = static_cast<int>(raw_ifd - sub_ifds.data());
    } else if (options.raw_in_ifd0 && ifd0_is_raw(reader, ifd0)) {
        raw_ifd = &ifd0;
    } else {
        throw std::runtime_error(options.raw_in_ifd0 ? msg::kNoRawImage : msg::kNoRawIfd);
    }
    take_raw_ifd_tags(reader, *raw_ifd, parsed.image);
    load_raw_pixels(reader, *raw_ifd, parsed.image, options, hooks);
    return parsed;
}

DngImage parse_dng(const std::string& path) {
    TiffReader reader(path);
    return parse_dng(reader, ParseOptions::exact()).image;
}

}  // namespace dng
