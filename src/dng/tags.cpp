#include "dng/tag_table.hpp"
#include "dng/tags.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace dng {

namespace {

// The largest values of the record's 8- and 16-bit fields.
constexpr uint32_t kMaxU8 = 0xFF, kMaxU16 = 0xFFFF;

template <typename Out, typename In>
std::vector<Out> convert(const std::vector<In>& in) {
    std::vector<Out> out;
    out.reserve(in.size());
    for (const In& v : in) out.push_back(static_cast<Out>(v));
    return out;
}

// How the rules read a value. Under the exact rules each tag has its own
// fixed-width reader, which looks at the declared type only where a rule
// says so; with declared types every value is read as the type its entry
// declares, into a field wide enough for it, and a type the tag cannot hold
// (one the tag table does not give it) is refused. Each reader below is
// named for the field it fills.
struct Values {
    TiffReader& r;
    bool declared;

    // The types a tag may be stored as, from the tag table.
    static TypeSet types(const IfdEntry& e) { return tag_types(e.tag); }

    // A 16-bit field from an unsigned integer tag.
    uint16_t u16(const IfdEntry& e) const {
        return declared ? uint16_t(typed::read_uint(r, e, types(e), kMaxU16))
                        : read_first_u16(r, e);
    }
    // A 32-bit field from a tag stored as SHORT or LONG.
    uint32_t u32(const IfdEntry& e) const {
        return declared ? typed::read_uint(r, e, types(e)) : read_first_uint(r, e);
    }
    // A directory offset.
    uint32_t offset(const IfdEntry& e) const {
        return declared ? typed::read_uint(r, e, types(e)) : read_first_u32(r, e);
    }
    std::vector<uint16_t> u16s(const IfdEntry& e) const {
        return declared ? convert<uint16_t>(typed::read_uints(r, e, types(e), kMaxU16))
                        : read_u16s(r, e);
    }
    std::vector<uint32_t> u32s(const IfdEntry& e) const {
        return declared ? typed::read_uints(r, e, types(e)) : read_uints(r, e);
    }
    // BYTE values: the colour filter pattern and the DNG version.
    std::vector<uint8_t> byte_values(const IfdEntry& e) const {
        return declared ? convert<uint8_t>(typed::read_uints(r, e, types(e), kMaxU8))
                        : read_bytes(r, e);
    }
    // Opaque bytes (the opcode lists).
    std::vector<uint8_t> blob(const IfdEntry& e) const {
        return declared ? typed::read_bytes(r, e, types(e)) : read_bytes(r, e);
    }
    std::string text(const IfdEntry& e) const {
        if (!declared) return read_string(r, e);
        typed::require_type(e, types(e));
        return typed::read_string(r, e);
    }
    // A RATIONAL tag of the Exif IFD.
    double rational(const IfdEntry& e) const {
        return declared ? typed::read_real(r, e, types(e)) : read_first_rational(r, e);
    }
    // A tag that is SRATIONAL, or RATIONAL from some writers.
    double signed_rational(const IfdEntry& e) const {
        if (declared) return typed::read_real(r, e, types(e));
        return e.type == kSRational ? read_first_srational(r, e) : read_first_rational(r, e);
    }
    std::vector<double> signed_rationals(const IfdEntry& e) const {
        if (declared) return typed::read_reals(r, e, types(e));
        return e.type == kSRational ? read_srationals(r, e) : read_rationals(r, e);
    }
    std::vector<double> doubles(const IfdEntry& e) const {
        return declared ? typed::read_reals(r, e, types(e)) : read_doubles(r, e);
    }
    // AsShotNeutral is RATIONAL as a rule; a SHORT entry holds plain integers.
    std::vector<double> neutral(const IfdEntry& e) const {
        if (declared) return typed::read_reals(r, e, types(e));
        return e.type == kShort ? convert<double>(read_u16s(r, e)) : read_rationals(r, e);
    }
    // The crop tags may be SHORT, LONG or RATIONAL.
    std::vector<double> crop(const IfdEntry& e) const {
        if (declared) return typed::read_reals(r, e, types(e));
        return e.type == kShort || e.type == kLong ? convert<double>(read_uints(r, e))
                                                   : read_rationals(r, e);
    }
    // BlackLevel may be SHORT, LONG or RATIONAL; the exact rules pass over
    // any other type (nullopt).
    std::optional<std::vector<double>> black_level(const IfdEntry& e) const {
        if (declared) return typed::read_reals(r, e, types(e));
        switch (e.type) {
            case kRational: return read_rationals(r, e);
            case kShort: return convert<double>(read_u16s(r, e));
            case kLong: return convert<double>(read_u32s(r, e));
            default: return std::nullopt;
        }
    }
};

// One row of a tag table: what to do with the first entry of `tag` when the
// directory has one. `take` gets the whole directory for the rules that look
// at a second tag.
struct TagRule {
    uint16_t tag;
    void (*take)(const Values& v, const Ifd& ifd, const IfdEntry& e, DngImage& d);
};

void apply_rules(const Values& values, const Ifd& ifd, const TagRule* begin, const TagRule* end,
                 DngImage& image) {
    for (const TagRule* rule = begin; rule != end; ++rule) {
        if (const IfdEntry* e = find_entry(ifd, rule->tag)) rule->take(values, ifd, *e, image);
    }
}

template <size_t N>
void apply_rules(const Values& values, const Ifd& ifd, const TagRule (&rules)[N], DngImage& image) {
    apply_rules(values, ifd, rules, rules + N, image);
}

// A 3 x 3 matrix from its first nine values; false (matrix untouched) when
// the entry has fewer.
bool read_matrix(const Values& v, const IfdEntry& e, std::array<float, 9>& out) {
    const std::vector<double> values = v.signed_rationals(e);
    if (values.size() < 9) return false;
    for (size_t i = 0; i < 9; ++i) out[i] = static_cast<float>(values[i]);
    return true;
}

void take_noise_profile(const Values& v, const IfdEntry& e, NoiseProfileInfo& np) {
    if (e.count < 2) return;
    const std::vector<double> values = v.doubles(e);
    np = NoiseProfileInfo{values[0], values[1], true};
}

void take_pair(const Values& v, const IfdEntry& e, std::array<double, 2>& out) {
    const std::vector<double> values = v.crop(e);
    if (values.size() >= 2) out = {values[0], values[1]};
}

const TagRule kExifRules[] = {
    {kExposureTime, [](auto& v, auto&, auto& e, auto& d) { d.exposure_time = v.rational(e); }},
    {kFNumber, [](auto& v, auto&, auto& e, auto& d) { d.f_number = v.rational(e); }},
    {kISOSpeedRatings, [](auto& v, auto&, auto& e, auto& d) {
         // A 32-bit value by its type: the record keeps the speed as a double.
         d.iso_speed = v.declared ? typed::read_uint(v.r, e, v.types(e)) : read_first_u16(v.r, e); }},
    {kFocalLength, [](auto& v, auto&, auto& e, auto& d) { d.focal_length = v.rational(e); }},
};

const TagRule kIfd0Rules[] = {
    {kColorMatrix1, [](auto& v, auto&, auto& e, auto& d) { read_matrix(v, e, d.color_matrix_1); }},
    {kColorMatrix2, [](auto& v, auto&, auto& e, auto& d) {
         if (read_matrix(v, e, d.color_matrix_2)) d.has_color_matrix_2 = true; }},
    {kForwardMatrix1, [](auto& v, auto&, auto& e, auto& d) {
         if (read_matrix(v, e, d.forward_matrix_1)) d.has_forward_matrix_1 = true; }},
    {kForwardMatrix2, [](auto& v, auto&, auto& e, auto& d) {
         if (read_matrix(v, e, d.forward_matrix_2)) d.has_forward_matrix_2 = true; }},
    {kExifIFD, [](auto& v, auto&, auto& e, auto& d) {
         // The Exif IFD is read, used and released here.
         Ifd exif = read_ifd(v.r, v.offset(e));
         if (v.declared) drop_unknown_types(exif);
         apply_rules(v, exif, kExifRules, d); }},
    {kMake, [](auto& v, auto&, auto& e, auto& d) { d.make = v.text(e); }},
    {kModel, [](auto& v, auto&, auto& e, auto& d) { d.model = v.text(e); }},
    {kUniqueCameraModel, [](auto& v, auto&, auto& e, auto& d) { d.unique_camera_model = v.text(e); }},
    {kCameraSerialNumber, [](auto& v, auto&, auto& e, auto& d) { d.serial_number = v.text(e); }},
    {kAsShotNeutral, [](auto& v, auto&, auto& e, auto& d) { d.as_shot_neutral = v.neutral(e); }},
    {kBaselineExposure, [](auto& v, auto&, auto& e, auto& d) { d.baseline_exposure = v.signed_rational(e); }},
    {kCalibrationIlluminant1, [](auto& v, auto&, auto& e, auto& d) { d.calibration_illuminant_1 = v.u16(e); }},
    {kCalibrationIlluminant2, [](auto& v, auto&, auto& e, auto& d) { d.calibration_illuminant_2 = v.u16(e); }},
    {kNoiseProfile, [](auto& v, auto&, auto& e, auto& d) { take_noise_profile(v, e, d.noise_profile); }},
    {kDNGVersion, [](auto& v, auto&, auto& e, auto& d) {
         const std::vector<uint8_t> bytes = v.byte_values(e);
         std::copy_n(bytes.begin(), std::min<size_t>(bytes.size(), 4), d.dng_version.begin()); }},
};

const TagRule kRawIfdRules[] = {
    {kImageWidth, [](auto& v, auto&, auto& e, auto& d) { d.width = v.u32(e); }},
    {kImageLength, [](auto& v, auto&, auto& e, auto& d) { d.height = v.u32(e); }},
    {kBitsPerSample, [](auto& v, auto&, auto& e, auto& d) { d.bits_per_sample = v.u16(e); }},
    {kSamplesPerPixel, [](auto& v, auto&, auto& e, auto& d) { d.samples_per_pixel = v.u16(e); }},
    {kCompression, [](auto& v, auto&, auto& e, auto& d) {
         // The record keeps 32 bits: a LONG is taken whole.
         d.compression = v.declared ? typed::read_uint(v.r, e, v.types(e)) : read_first_u16(v.r, e); }},
    {kPhotometricInterpretation, [](auto& v, auto&, auto& e, auto& d) {
         d.photometric_interpretation = v.u16(e); }},
    {kTileWidth, [](auto& v, auto& ifd, auto& e, auto& d) {
         // Tiling needs both TileWidth and TileLength.
         const IfdEntry* length = find_entry(ifd, kTileLength);
         if (!length) return;
         d.tile_width = v.u32(e);
         d.tile_length = v.u32(*length);
         d.is_tiled = true; }},
    {kCFARepeatPatternDim, [](auto& v, auto&, auto& e, auto& d) {
         if (d.photometric_interpretation != kCfa) return;
         const std::vector<uint16_t> dims = v.u16s(e);
         if (dims.size() >= 2) { d.cfa_repeat_rows = dims[0]; d.cfa_repeat_cols = dims[1]; } }},
    {kCFAPattern, [](auto& v, auto&, auto& e, auto& d) {
         if (d.photometric_interpretation == kCfa) d.cfa_pattern = v.byte_values(e); }},
    {kCFALayout, [](auto& v, auto&, auto& e, auto& d) {
         if (d.photometric_interpretation == kCfa) d.cfa_layout = v.u16(e); }},
    {kBlackLevelRepeatDim, [](auto& v, auto&, auto& e, auto& d) {
         const std::vector<uint16_t> dims = v.u16s(e);
         if (dims.size() >= 2) { d.black_level_repeat_rows = dims[0]; d.black_level_repeat_cols = dims[1]; } }},
    {kBlackLevel, [](auto& v, auto&, auto& e, auto& d) {
         if (auto levels = v.black_level(e)) d.black_level = std::move(*levels); }},
    {kWhiteLevel, [](auto& v, auto&, auto& e, auto& d) {
         std::vector<uint32_t> levels = v.u32s(e);
         if (levels.empty()) return;
         d.white_level = levels[0];
         d.white_level_per_sample = std::move(levels); }},
    {kLinearizationTable, [](auto& v, auto&, auto& e, auto& d) { d.linearization_table = v.u16s(e); }},
    {kActiveArea, [](auto& v, auto&, auto& e, auto& d) {
         const std::vector<uint32_t> area = v.u32s(e);
         if (area.size() < 4) return;
         std::copy_n(area.begin(), 4, d.active_area.begin());
         d.has_active_area = true; }},
    {kDefaultCropOrigin, [](auto& v, auto&, auto& e, auto& d) { take_pair(v, e, d.default_crop_origin); }},
    {kDefaultCropSize, [](auto& v, auto&, auto& e, auto& d) { take_pair(v, e, d.default_crop_size); }},
    {kOpcodeList1, [](auto& v, auto&, auto& e, auto& d) { d.opcode_list_1 = v.blob(e); }},
    {kOpcodeList2, [](auto& v, auto&, auto& e, auto& d) { d.opcode_list_2 = v.blob(e); }},
    {kOpcodeList3, [](auto& v, auto&, auto& e, auto& d) { d.opcode_list_3 = v.blob(e); }},
    {kNoiseProfile, [](auto& v, auto&, auto& e, auto& d) {
         if (!d.noise_profile.present) take_noise_profile(v, e, d.noise_profile); }},
};

}  // namespace

std::vector<uint16_t> record_tags() {
    std::vector<uint16_t> tags;
    for (const TagRule& rule : kIfd0Rules) tags.push_back(rule.tag);
    for (const TagRule& rule : kExifRules) tags.push_back(rule.tag);
    for (const TagRule& rule : kRawIfdRules) tags.push_back(rule.tag);
    tags.push_back(kTileLength);  // read by TileWidth's rule
    return tags;
}

void take_ifd0_tags(TiffReader& reader, const Ifd& ifd0, DngImage& image, bool declared_types) {
    apply_rules(Values{reader, declared_types}, ifd0, kIfd0Rules, image);
}

void take_raw_ifd_tags(TiffReader& reader, const Ifd& raw_ifd, DngImage& image,
                       bool declared_types) {
    apply_rules(Values{reader, declared_types}, raw_ifd, kRawIfdRules, image);
}

}  // namespace dng
