#include "dng/tag_table.hpp"
#include "dng/walk.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "dng/dataset_tags.hpp"
#include "dng/ifd.hpp"
#include "dng/messages.hpp"
#include "dng/pixels.hpp"
#include "dng/reader.hpp"
#include "dng/tags.hpp"

namespace dng {

namespace {

constexpr uint64_t kSubIfdBytesAlways = uint64_t{4} << 20;

// The directory reads of the walk: with declared types by the entry's field
// type, of the types the tag table gives the tag, else as the exact rules
// read them (PhotometricInterpretation as 16
// bits, NewSubfileType and the SubIFD offsets as 32 bits).
struct WalkReads {
    TiffReader& reader;
    bool declared;

    uint32_t photometric(const IfdEntry& e) const {
        return declared ? typed::read_uint(reader, e, tag_types(e.tag)) : read_first_u16(reader, e);
    }
    uint32_t subfile_type(const IfdEntry& e) const {
        return declared ? typed::read_uint(reader, e, tag_types(e.tag)) : read_first_u32(reader, e);
    }
    std::vector<uint32_t> offsets(const IfdEntry& e) const {
        return declared ? typed::read_uints(reader, e, tag_types(e.tag)) : read_u32s(reader, e);
    }
};

bool is_raw_photometric(const WalkReads& reads, const Ifd& ifd) {
    const IfdEntry* pi = find_entry(ifd, kPhotometricInterpretation);
    if (!pi) return false;
    const uint32_t value = reads.photometric(*pi);
    return value == kCfa || value == kLinearRaw;
}

bool is_full_resolution(const WalkReads& reads, const Ifd& ifd) {
    const IfdEntry* type = find_entry(ifd, kNewSubfileType);
    return !type || reads.subfile_type(*type) == 0;
}

// The raw image: the first CFA or LinearRaw SubIFD that is the full
// resolution image, else the first CFA or LinearRaw SubIFD at all (a file
// whose only raw image is flagged as reduced resolution).
const Ifd* choose_raw_sub_ifd(const WalkReads& reads, const std::vector<Ifd>& sub_ifds) {
    for (const Ifd& ifd : sub_ifds) {
        if (!ifd.entries.empty() && is_raw_photometric(reads, ifd) &&
            is_full_resolution(reads, ifd)) {
            return &ifd;
        }
    }
    for (const Ifd& ifd : sub_ifds) {
        if (!ifd.entries.empty() && is_raw_photometric(reads, ifd)) return &ifd;
    }
    return nullptr;
}

// IFD0 as the raw image, under the wide rules: a CFA or LinearRaw image that
// is not flagged as a reduced-resolution copy (NewSubfileType bit 0).
bool ifd0_is_raw(const WalkReads& reads, const Ifd& ifd0) {
    if (!is_raw_photometric(reads, ifd0)) return false;
    const IfdEntry* type = find_entry(ifd0, kNewSubfileType);
    return !type || (reads.subfile_type(*type) & 1) == 0;
}

// A CFA image has one sample per pixel, a LinearRaw image one to four. A
// raw image without the tag has one, TIFF's default.
void check_samples_per_pixel(const Ifd& raw_ifd, const DngImage& image) {
    const uint32_t samples = find_entry(raw_ifd, kSamplesPerPixel) ? image.samples_per_pixel : 1;
    if (image.photometric_interpretation == kCfa && samples != 1) {
        throw std::runtime_error(msg::kCfaSamplesPerPixel + std::to_string(samples));
    }
    if (image.photometric_interpretation == kLinearRaw && (samples < 1 || samples > 4)) {
        throw std::runtime_error(msg::kLinearRawSamplesPerPixel + std::to_string(samples));
    }
}

}  // namespace

DngHeaders parse_dng_headers(TiffReader& reader, const ParseOptions& options) {
    const uint32_t ifd0_offset = reader.read_header();
    // Under declared types an entry of a type code TIFF does not define is
    // passed over, as if absent, in IFD0 and in each SubIFD.
    Ifd ifd0 = read_ifd(reader, ifd0_offset);
    if (options.declared_types) drop_unknown_types(ifd0);
    const WalkReads reads{reader, options.declared_types};

    std::vector<Ifd> sub_ifds;
    if (const IfdEntry* entry = find_entry(ifd0, kSubIFDs)) {
        const std::vector<uint32_t> offsets = reads.offsets(*entry);
        sub_ifds.reserve(offsets.size());
        // The SubIFDs of a file are separate parts of it, so directories that
        // add up to far more than the file repeat its bytes: listing one
        // directory of 40000 entries 100000 times (1 MB) would hold 96 GB of
        // entries. A list may repeat a directory within max(4 MiB, 4 x the
        // file's size).
        const uint64_t limit = std::max(kSubIfdBytesAlways, 4 * reader.file_size());
        uint64_t claimed = 0;
        for (uint32_t offset : offsets) {
            Ifd sub_ifd = read_ifd(reader, offset);
            claimed += 6 + 12 * uint64_t(sub_ifd.entries.size());
            if (options.declared_types) drop_unknown_types(sub_ifd);
            sub_ifds.push_back(std::move(sub_ifd));
            if (claimed > limit) {
                throw std::runtime_error(msg::kSubIfdsLargerThanFile + std::to_string(claimed));
            }
        }
    }

    DngHeaders headers;
    ParsedDng& parsed = headers.parsed;
    take_ifd0_tags(reader, ifd0, parsed.image, options.declared_types);
    if (options.dataset_metadata) parsed.dataset = read_dataset_metadata(reader, ifd0);

    const Ifd* raw_ifd = choose_raw_sub_ifd(reads, sub_ifds);
    if (raw_ifd) {
        parsed.raw_sub_ifd = static_cast<int>(raw_ifd - sub_ifds.data());
    } else if (options.raw_in_ifd0 && ifd0_is_raw(reads, ifd0)) {
        raw_ifd = &ifd0;
    } else {
        throw std::runtime_error(options.raw_in_ifd0 ? msg::kNoRawImage : msg::kNoRawIfd);
    }
    take_raw_ifd_tags(reader, *raw_ifd, parsed.image, options.declared_types);
    if (options.checked_samples_per_pixel) check_samples_per_pixel(*raw_ifd, parsed.image);
    headers.raw_ifd = *raw_ifd;
    headers.ifd0 = std::move(ifd0);
    return headers;
}

void load_dng_pixels(TiffReader& reader, DngHeaders& headers, const ParseOptions& options,
                     const PixelHooks& hooks) {
    load_raw_pixels(reader, headers.raw_ifd, headers.parsed.image, options, hooks);
}

ParsedDng parse_dng(TiffReader& reader, const ParseOptions& options, const PixelHooks& hooks) {
    DngHeaders headers = parse_dng_headers(reader, options);
    load_dng_pixels(reader, headers, options, hooks);
    return std::move(headers.parsed);
}

DngImage parse_dng(const std::string& path) {
    TiffReader reader(path);
    return parse_dng(reader, ParseOptions::exact()).image;
}

}  // namespace dng
