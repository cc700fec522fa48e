#include "dng/tags.hpp"

#include <algorithm>

namespace dng {

namespace {

// Tag numbers by their published TIFF, Exif and DNG names.
enum Tag : uint16_t {
    kImageWidth = 256,
    kImageLength = 257,
    kBitsPerSample = 258,
    kCompression = 259,
    kPhotometricInterpretation = 262,
    kMake = 271,
    kModel = 272,
    kSamplesPerPixel = 277,
    kTileWidth = 322,
    kTileLength = 323,
    kCFARepeatPatternDim = 33421,
    kCFAPattern = 33422,
    kExposureTime = 33434,
    kFNumber = 33437,
    kExifIFD = 34665,
    kISOSpeedRatings = 34855,
    kFocalLength = 37386,
    kDNGVersion = 50706,
    kUniqueCameraModel = 50708,
    kCFALayout = 50711,
    kLinearizationTable = 50712,
    kBlackLevelRepeatDim = 50713,
    kBlackLevel = 50714,
    kWhiteLevel = 50717,
    kDefaultCropOrigin = 50719,
    kDefaultCropSize = 50720,
    kColorMatrix1 = 50721,
    kColorMatrix2 = 50722,
    kAsShotNeutral = 50728,
    kBaselineExposure = 50730,
    kCameraSerialNumber = 50735,
    kCalibrationIlluminant1 = 50778,
    kCalibrationIlluminant2 = 50779,
    kActiveArea = 50829,
    kForwardMatrix1 = 50964,
    kForwardMatrix2 = 50965,
    kOpcodeList1 = 51008,
    kOpcodeList2 = 51009,
    kOpcodeList3 = 51022,
    kNoiseProfile = 51041,
};

constexpr uint16_t kCfa = 32803;

// One row of a tag table: what to do with the first entry of `tag` when the
// directory has one. `take` gets the whole directory for the rules that look
// at a second tag.
struct TagRule {
    uint16_t tag;
    void (*take)(TiffReader& r, const Ifd& ifd, const IfdEntry& e, DngImage& d);
};

void apply_rules(TiffReader& reader, const Ifd& ifd, const TagRule* begin, const TagRule* end,
                 DngImage& image) {
    for (const TagRule* rule = begin; rule != end; ++rule) {
        if (const IfdEntry* e = find_entry(ifd, rule->tag)) rule->take(reader, ifd, *e, image);
    }
}

template <size_t N>
void apply_rules(TiffReader& reader, const Ifd& ifd, const TagRule (&rules)[N], DngImage& image) {
    apply_rules(reader, ifd, rules, rules + N, image);
}

std::vector<double> read_signed_or_unsigned_rationals(TiffReader& r, const IfdEntry& e) {
    return e.type == kSRational ? read_srationals(r, e) : read_rationals(r, e);
}

// A 3 x 3 matrix from its first nine values; false (matrix untouched) when
// the entry has fewer.
bool read_matrix(TiffReader& r, const IfdEntry& e, std::array<float, 9>& out) {
    const std::vector<double> v = read_signed_or_unsigned_rationals(r, e);
    if (v.size() < 9) return false;
    for (size_t i = 0; i < 9; ++i) out[i] = static_cast<float>(v[i]);
    return true;
}

void take_noise_profile(TiffReader& r, const IfdEntry& e, NoiseProfileInfo& np) {
    if (e.count < 2) return;
    const std::vector<double> v = read_doubles(r, e);
    np = NoiseProfileInfo{v[0], v[1], true};
}

template <typename Out, typename In>
std::vector<Out> widen(const std::vector<In>& in) {
    return std::vector<Out>(in.begin(), in.end());
}

// AsShotNeutral is RATIONAL as a rule; a SHORT entry holds plain integers.
std::vector<double> read_neutral(TiffReader& r, const IfdEntry& e) {
    return e.type == kShort ? widen<double>(read_u16s(r, e)) : read_rationals(r, e);
}

// The crop tags may be SHORT, LONG or RATIONAL.
void take_pair(TiffReader& r, const IfdEntry& e, std::array<double, 2>& out) {
    const std::vector<double> v = (e.type == kShort || e.type == kLong)
                                      ? widen<double>(read_uints(r, e))
                                      : read_rationals(r, e);
    if (v.size() >= 2) out = {v[0], v[1]};
}

std::vector<double> read_black_level(TiffReader& r, const IfdEntry& e) {
    switch (e.type) {
        case kRational: return read_rationals(r, e);
        case kShort: return widen<double>(read_u16s(r, e));
        default: return widen<double>(read_u32s(r, e));  // kLong
    }
}

const TagRule kExifRules[] = {
    {kExposureTime, [](auto& r, auto&, auto& e, auto& d) { d.exposure_time = read_first_rational(r, e); }},
    {kFNumber, [](auto& r, auto&, auto& e, auto& d) { d.f_number = read_first_rational(r, e); }},
    {kISOSpeedRatings, [](auto& r, auto&, auto& e, auto& d) { d.iso_speed = read_first_u16(r, e); }},
    {kFocalLength, [](auto& r, auto&, auto& e, auto& d) { d.focal_length = read_first_rational(r, e); }},
};

const TagRule kIfd0Rules[] = {
    {kColorMatrix1, [](auto& r, auto&, auto& e, auto& d) { read_matrix(r, e, d.color_matrix_1); }},
    {kColorMatrix2, [](auto& r, auto&, auto& e, auto& d) {
         if (read_matrix(r, e, d.color_matrix_2)) d.has_color_matrix_2 = true; }},
    {kForwardMatrix1, [](auto& r, auto&, auto& e, auto& d) {
         if (read_matrix(r, e, d.forward_matrix_1)) d.has_forward_matrix_1 = true; }},
    {kForwardMatrix2, [](auto& r, auto&, auto& e, auto& d) {
         if (read_matrix(r, e, d.forward_matrix_2)) d.has_forward_matrix_2 = true; }},
    {kExifIFD, [](auto& r, auto&, auto& e, auto& d) {
         // The Exif IFD is read, used and released here.
         apply_rules(r, read_ifd(r, read_first_u32(r, e)), kExifRules, d); }},
    {kMake, [](auto& r, auto&, auto& e, auto& d) { d.make = read_string(r, e); }},
    {kModel, [](auto& r, auto&, auto& e, auto& d) { d.model = read_string(r, e); }},
    {kUniqueCameraModel, [](auto& r, auto&, auto& e, auto& d) { d.unique_camera_model = read_string(r, e); }},
    {kCameraSerialNumber, [](auto& r, auto&, auto& e, auto& d) { d.serial_number = read_string(r, e); }},
    {kAsShotNeutral, [](auto& r, auto&, auto& e, auto& d) { d.as_shot_neutral = read_neutral(r, e); }},
    {kBaselineExposure, [](auto& r, auto&, auto& e, auto& d) {
         d.baseline_exposure = e.type == kSRational ? read_first_srational(r, e) : read_first_rational(r, e); }},
    {kCalibrationIlluminant1, [](auto& r, auto&, auto& e, auto& d) { d.calibration_illuminant_1 = read_first_u16(r, e); }},
    {kCalibrationIlluminant2, [](auto& r, auto&, auto& e, auto& d) { d.calibration_illuminant_2 = read_first_u16(r, e); }},
    {kNoiseProfile, [](auto& r, auto&, auto& e, auto& d) { take_noise_profile(r, e, d.noise_profile); }},
    {kDNGVersion, [](auto& r, auto&, auto& e, auto& d) {
         const std::vector<uint8_t> v = read_bytes(r, e);
         std::copy_n(v.begin(), std::min<size_t>(v.size(), 4), d.dng_version.begin()); }},
};

const TagRule kRawIfdRules[] = {
    {kImageWidth, [](auto& r, auto&, auto& e, auto& d) { d.width = read_first_uint(r, e); }},
    {kImageLength, [](auto& r, auto&, auto& e, auto& d) { d.height = read_first_uint(r, e); }},
    {kBitsPerSample, [](auto& r, auto&, auto& e, auto& d) { d.bits_per_sample = read_first_u16(r, e); }},
    {kSamplesPerPixel, [](auto& r, auto&, auto& e, auto& d) { d.samples_per_pixel = read_first_u16(r, e); }},
    {kCompression, [](auto& r, auto&, auto& e, auto& d) { d.compression = read_first_u16(r, e); }},
    {kPhotometricInterpretation, [](auto& r, auto&, auto& e, auto& d) {
         d.photometric_interpretation = read_first_u16(r, e); }},
    {kTileWidth, [](auto& r, auto& ifd, auto& e, auto& d) {
         // Tiling needs both TileWidth and TileLength.
         const IfdEntry* length = find_entry(ifd, kTileLength);
         if (!length) return;
         d.tile_width = read_first_uint(r, e);
         d.tile_length = read_first_uint(r, *length);
         d.is_tiled = true; }},
    {kCFARepeatPatternDim, [](auto& r, auto&, auto& e, auto& d) {
         if (d.photometric_interpretation != kCfa) return;
         const std::vector<uint16_t> v = read_u16s(r, e);
         if (v.size() >= 2) { d.cfa_repeat_rows = v[0]; d.cfa_repeat_cols = v[1]; } }},
    {kCFAPattern, [](auto& r, auto&, auto& e, auto& d) {
         if (d.photometric_interpretation == kCfa) d.cfa_pattern = read_bytes(r, e); }},
    {kCFALayout, [](auto& r, auto&, auto& e, auto& d) {
         if (d.photometric_interpretation == kCfa) d.cfa_layout = read_first_u16(r, e); }},
    {kBlackLevelRepeatDim, [](auto& r, auto&, auto& e, auto& d) {
         const std::vector<uint16_t> v = read_u16s(r, e);
         if (v.size() >= 2) { d.black_level_repeat_rows = v[0]; d.black_level_repeat_cols = v[1]; } }},
    {kBlackLevel, [](auto& r, auto&, auto& e, auto& d) {
         if (e.type == kShort || e.type == kLong || e.type == kRational) d.black_level = read_black_level(r, e); }},
    {kWhiteLevel, [](auto& r, auto&, auto& e, auto& d) {
         std::vector<uint32_t> v = read_uints(r, e);
         if (v.empty()) return;
         d.white_level = v[0];
         d.white_level_per_sample = std::move(v); }},
    {kLinearizationTable, [](auto& r, auto&, auto& e, auto& d) { d.linearization_table = read_u16s(r, e); }},
    {kActiveArea, [](auto& r, auto&, auto& e, auto& d) {
         const std::vector<uint32_t> v = read_uints(r, e);
         if (v.size() < 4) return;
         std::copy_n(v.begin(), 4, d.active_area.begin());
         d.has_active_area = true; }},
    {kDefaultCropOrigin, [](auto& r, auto&, auto& e, auto& d) { take_pair(r, e, d.default_crop_origin); }},
    {kDefaultCropSize, [](auto& r, auto&, auto& e, auto& d) { take_pair(r, e, d.default_crop_size); }},
    {kOpcodeList1, [](auto& r, auto&, auto& e, auto& d) { d.opcode_list_1 = read_bytes(r, e); }},
    {kOpcodeList2, [](auto& r, auto&, auto& e, auto& d) { d.opcode_list_2 = read_bytes(r, e); }},
    {kOpcodeList3, [](auto& r, auto&, auto& e, auto& d) { d.opcode_list_3 = read_bytes(r, e); }},
    {kNoiseProfile, [](auto& r, auto&, auto& e, auto& d) {
         if (!d.noise_profile.present) take_noise_profile(r, e, d.noise_profile); }},
};

}  // namespace

void take_ifd0_tags(TiffReader& reader, const Ifd& ifd0, DngImage& image) {
    apply_rules(reader, ifd0, kIfd0Rules, image);
}

void take_raw_ifd_tags(TiffReader& reader, const Ifd& raw_ifd, DngImage& image) {
    apply_rules(reader, raw_ifd, kRawIfdRules, image);
}

}  // namespace dng
