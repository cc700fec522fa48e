#include "dng/development_tags.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "dng/tag_table.hpp"

namespace dng {

// ---------------------------------------------------------------------------
// The levels

namespace {

// The repeat pattern of BlackLevel is at most this many rows and columns.
constexpr uint32_t kMaxBlackPattern = 8;

// Whether every level is finite. A NaN or an infinity can only come from a
// float type, which the reference reader does not take for the levels: such
// a tag counts as absent.
bool finite(const std::vector<double>& values) {
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

std::vector<double> read_deltas(TiffReader& reader, const Ifd& ifd, uint16_t tag) {
    const IfdEntry* e = find_entry(ifd, tag);
    if (!e) return {};
    std::vector<double> deltas = typed::read_reals(reader, *e, tag_types(tag));
    if (!finite(deltas)) return {};
    return deltas;
}

// Black levels are kept as fractions over a common denominator, 256 unless a
// level is so large that 256ths would not fit 32 bits; the file's values are
// rounded to it, as a fixed-point pipeline would hold them.
void round_blacks(Linearization& lin) {
    double largest = 0.0;
    for (double v : lin.black) largest = std::max(largest, std::fabs(v));
    for (double v : lin.delta_h) largest = std::max(largest, std::fabs(v));
    for (double v : lin.delta_v) largest = std::max(largest, std::fabs(v));
    double denominator = 256.0;
    while (denominator > 1.0 && largest * denominator >= 30000.0 * 65536.0) denominator /= 2.0;
    auto round_all = [denominator](std::vector<double>& values) {
        for (double& v : values) v = std::round(v * denominator) / denominator;
    };
    round_all(lin.black);
    round_all(lin.delta_h);
    round_all(lin.delta_v);
}

}  // namespace

Linearization read_linearization(TiffReader& reader, const DngHeaders& headers) {
    const DngImage& image = headers.parsed.image;
    const uint32_t planes = std::max<uint32_t>(1, image.samples_per_pixel);
    Linearization lin;
    lin.table = image.linearization_table;

    lin.area = {0, 0, image.height, image.width};
    if (image.has_active_area) lin.area = image.active_area;
    const auto& a = lin.area;
    if (a[0] >= a[2] || a[1] >= a[3] || a[2] > image.height || a[3] > image.width) {
        throw std::runtime_error(linearize_msg::kBadArea);
    }

    if (image.black_level_repeat_rows != 0 || image.black_level_repeat_cols != 0) {
        lin.black_rows = image.black_level_repeat_rows;
        lin.black_cols = image.black_level_repeat_cols;
    }
    if (lin.black_rows < 1 || lin.black_cols < 1 || lin.black_rows > kMaxBlackPattern ||
        lin.black_cols > kMaxBlackPattern) {
        throw std::runtime_error(linearize_msg::kBadRepeatDim);
    }
    const size_t pattern = size_t(lin.black_rows) * lin.black_cols * planes;
    if (image.black_level.empty() || !finite(image.black_level)) {
        lin.black.assign(pattern, 0.0);
    } else if (image.black_level.size() == pattern) {
        lin.black = image.black_level;
    } else if (image.black_level.size() == 1) {
        // One value for every sample, as a file of a single level writes it.
        lin.black.assign(pattern, image.black_level[0]);
    } else {
        throw std::runtime_error(linearize_msg::kBadBlackCount);
    }
    // A level below zero (a signed type, which the format does not list for
    // BlackLevel) is held at 0, as the reference holds it; the deltas keep
    // their sign.
    for (double& v : lin.black) v = std::max(v, 0.0);

    lin.delta_h = read_deltas(reader, headers.raw_ifd, kBlackLevelDeltaH);
    lin.delta_v = read_deltas(reader, headers.raw_ifd, kBlackLevelDeltaV);
    if (!lin.delta_h.empty() && lin.delta_h.size() != a[3] - a[1]) {
        throw std::runtime_error(linearize_msg::kBadDeltaH);
    }
    if (!lin.delta_v.empty() && lin.delta_v.size() != a[2] - a[0]) {
        throw std::runtime_error(linearize_msg::kBadDeltaV);
    }

    // Without WhiteLevel the white is the largest value BitsPerSample holds.
    const std::vector<uint32_t>& white = image.white_level_per_sample;
    if (white.empty()) {
        const uint32_t bits = std::clamp<uint32_t>(image.bits_per_sample, 1, 32);
        lin.white.assign(planes, std::ldexp(1.0, int(bits)) - 1.0);
    } else if (white.size() == planes) {
        lin.white.assign(white.begin(), white.end());
    } else if (white.size() == 1) {
        lin.white.assign(planes, white[0]);
    } else {
        throw std::runtime_error(linearize_msg::kBadWhiteCount);
    }

    round_blacks(lin);
    for (uint32_t p = 0; p < planes; ++p) {
        if (lin.white[p] - max_black_level(lin, p) <= 0.0) {
            throw std::runtime_error(linearize_msg::kNoRange);
        }
    }
    return lin;
}


// ---------------------------------------------------------------------------
// The colour

namespace {

// The tag's values as doubles, or nothing for a tag that is absent or of a
// type the tag table does not give it. Where the record reads the same tag
// (ColorMatrix1, AsShotNeutral, ...), the table's types are the record's,
// which refuses the file at its opening for any other; the tags only the
// development reads take any number. A tag with a value that is not finite
// counts as absent: the reference reader takes these tags as rationals
// (which are always finite; a zero denominator reads as 0) or, for the
// tables and the tone curve, as floats it leaves unchecked; a NaN or an
// infinity there can only spoil the picture.
std::optional<std::vector<double>> reals(TiffReader& reader, const Ifd& ifd, uint16_t tag) {
    const TypeSet allowed = tag_types(tag);
    const IfdEntry* e = find_entry(ifd, tag);
    if (!e || !holds(allowed, e->type) || e->count == 0) return std::nullopt;
    std::vector<double> v = typed::read_reals(reader, *e, allowed);
    for (double x : v) {
        if (!std::isfinite(x)) return std::nullopt;
    }
    return v;
}

// The tag's values when they are as many as the tag table gives the tag for
// `planes` colour planes (3 x planes for a colour matrix, planes x planes
// for CameraCalibration, 2 for the crop, ...); none otherwise, as the
// reference reader drops a tag of another count.
std::vector<double> reals_of_count(TiffReader& reader, const Ifd& ifd, uint16_t tag,
                                   uint32_t planes) {
    std::optional<std::vector<double>> v = reals(reader, ifd, tag);
    if (!v || !count_fits(tag_count(tag), v->size(), planes, planes)) return {};
    return *v;
}

// A matrix of a camera profile, rounded to four decimals as the reference
// reader keeps them: matrices written by one tool at finer steps render the
// same everywhere.
std::vector<double> matrix(TiffReader& reader, const Ifd& ifd, uint16_t tag, uint32_t planes) {
    std::vector<double> m = reals_of_count(reader, ifd, tag, planes);
    for (double& v : m) v = std::round(v * 10000.0) / 10000.0;
    return m;
}

std::optional<double> real(TiffReader& reader, const Ifd& ifd, uint16_t tag) {
    std::optional<std::vector<double>> v = reals(reader, ifd, tag);
    if (!v) return std::nullopt;
    return v->front();
}

std::string text(TiffReader& reader, const Ifd& ifd, uint16_t tag) {
    const IfdEntry* e = find_entry(ifd, tag);
    if (!e || !holds(tag_types(tag), e->type)) return {};
    return typed::read_string(reader, *e);
}

constexpr double kMaxHueSatEntry = 1.0e6;

HueSatTable hue_sat_table(TiffReader& reader, const Ifd& ifd, uint16_t dims_tag,
                          uint16_t data_tag, uint16_t encoding_tag) {
    HueSatTable t;
    std::optional<std::vector<double>> dims = reals(reader, ifd, dims_tag);
    if (!dims || (dims->size() != 2 && dims->size() != 3)) return t;
    const double hues = (*dims)[0], sats = (*dims)[1];
    const double vals = dims->size() == 3 ? (*dims)[2] : 1.0;
    // A table needs two saturation divisions to interpolate between; the
    // hue axis wraps, so one division will do.
    if (hues < 1 || sats < 2 || vals < 1 || hues * sats * vals > 1e7) return t;
    const size_t count = size_t(hues) * size_t(sats) * size_t(vals) * 3;
    std::optional<std::vector<double>> data = reals(reader, ifd, data_tag);
    if (!data || data->size() != count) return t;
    // Hue shifts of more than a few turns and scales of millions are no
    // profile's: such a table is left out rather than let its sums overflow.
    for (double v : *data) {
        if (std::fabs(v) > kMaxHueSatEntry) return t;
    }
    t.hues = uint32_t(hues);
    t.sats = uint32_t(sats);
    t.vals = uint32_t(vals);
    t.data.assign(data->begin(), data->end());
    std::optional<double> encoding = real(reader, ifd, encoding_tag);
    t.srgb_value_encoding = encoding && *encoding == 1.0;
    return t;
}

}  // namespace

std::shared_ptr<const GainTableMap> read_gain_table_map(TiffReader& reader, const Ifd& ifd0,
                                                        const Ifd& raw, bool strict) {
    // The profile's map (IFD0's version 2) first, then the raw IFD's, of
    // which version 2 supersedes version 1; IFD0's version 1 last.
    const std::pair<const Ifd*, uint16_t> places[] = {{&ifd0, kProfileGainTableMap2},
                                                      {&raw, kProfileGainTableMap2},
                                                      {&raw, kProfileGainTableMap},
                                                      {&ifd0, kProfileGainTableMap}};
    for (const auto& [ifd, tag] : places) {
        const IfdEntry* e = find_entry(*ifd, tag);
        if (!e || !holds(tag_types(tag), e->type)) continue;
        const std::vector<uint8_t> bytes = typed::read_bytes(reader, *e);
        try {
            return std::make_shared<const GainTableMap>(
                parse_gain_table_map(bytes.data(), bytes.size(), reader.little_endian,
                                     tag == kProfileGainTableMap2 ? 2 : 1));
        } catch (const std::runtime_error&) {
            if (strict) throw;
        }
    }
    return nullptr;
}

ColourInputs read_colour_inputs(TiffReader& reader, const DngHeaders& headers) {
    const DngImage& image = headers.parsed.image;
    const Ifd& ifd0 = headers.ifd0;
    const Ifd& raw = headers.raw_ifd;

    ColourInputs in;
    in.file_size = reader.file_size();
    // A CFA's stage 3 has a plane per colour of its pattern (three, or four
    // for a four-colour filter); a LinearRaw image's, one per sample.
    if (image.photometric_interpretation == kCfa) {
        std::vector<uint8_t> colours = image.cfa_pattern;
        std::sort(colours.begin(), colours.end());
        colours.erase(std::unique(colours.begin(), colours.end()), colours.end());
        in.planes = std::max<uint32_t>(3, uint32_t(colours.size()));
    } else {
        in.planes = std::max<uint32_t>(1, image.samples_per_pixel);
    }

    const uint16_t cm_tags[3] = {kColorMatrix1, kColorMatrix2, kColorMatrix3};
    const uint16_t fm_tags[3] = {kForwardMatrix1, kForwardMatrix2, kForwardMatrix3};
    const uint16_t cc_tags[3] = {kCameraCalibration1, kCameraCalibration2, kCameraCalibration3};
    const uint16_t rm_tags[3] = {kReductionMatrix1, kReductionMatrix2, kReductionMatrix3};
    const uint16_t il_tags[3] = {kCalibrationIlluminant1, kCalibrationIlluminant2,
                                 kCalibrationIlluminant3};
    for (int k = 0; k < 3; ++k) {
        in.color_matrix[k] = matrix(reader, ifd0, cm_tags[k], in.planes);
        in.forward_matrix[k] = matrix(reader, ifd0, fm_tags[k], in.planes);
        in.camera_calibration[k] = matrix(reader, ifd0, cc_tags[k], in.planes);
        in.reduction_matrix[k] = matrix(reader, ifd0, rm_tags[k], in.planes);
        if (std::optional<double> il = real(reader, ifd0, il_tags[k])) {
            in.illuminant[k] = uint16_t(std::clamp(*il, 0.0, 65535.0));
        }
    }
    // Without its tag, illuminant 1 is "unknown" (0); the matrices are then
    // used without interpolation.
    in.use_camera_calibration = text(reader, ifd0, kCameraCalibrationSignature) ==
                                text(reader, ifd0, kProfileCalibrationSignature);

    in.analog_balance = reals_of_count(reader, ifd0, kAnalogBalance, in.planes);
    in.as_shot_neutral = reals_of_count(reader, ifd0, kAsShotNeutral, in.planes);
    for (double v : in.as_shot_neutral) {
        if (!(v > 0.0)) in.as_shot_neutral.clear();  // a neutral of zero says nothing
    }
    std::vector<double> white_xy = reals_of_count(reader, ifd0, kAsShotWhiteXY, in.planes);
    if (white_xy.size() == 2 && white_xy[0] > 0 && white_xy[1] > 0) {
        in.has_as_shot_white_xy = true;
        in.as_shot_white_xy = {white_xy[0], white_xy[1]};
    }

    in.baseline_exposure = real(reader, ifd0, kBaselineExposure).value_or(0.0);
    in.baseline_exposure_offset = real(reader, ifd0, kBaselineExposureOffset).value_or(0.0);
    const double shadow = real(reader, ifd0, kShadowScale).value_or(1.0);
    in.shadow_scale = shadow > 0.0 ? shadow : 1.0;
    in.output_referred = real(reader, ifd0, kColorimetricReference).value_or(0.0) != 0.0;
    in.default_black_render_none = real(reader, ifd0, kDefaultBlackRender).value_or(0.0) == 1.0;

    // The crop and scale belong to the raw image's directory.
    std::vector<double> origin = reals_of_count(reader, raw, kDefaultCropOrigin, in.planes);
    std::vector<double> size = reals_of_count(reader, raw, kDefaultCropSize, in.planes);
    std::vector<double> scale = reals_of_count(reader, raw, kDefaultScale, in.planes);
    if (origin.size() == 2 && origin[0] >= 0 && origin[1] >= 0) {
        in.crop_origin = {origin[0], origin[1]};
    }
    if (size.size() == 2 && size[0] > 0 && size[1] > 0) in.crop_size = {size[0], size[1]};
    if (scale.size() == 2 && scale[0] > 0 && scale[1] > 0) in.default_scale = {scale[0], scale[1]};
    if (std::optional<double> o = real(reader, ifd0, kOrientation)) {
        if (*o >= 1 && *o <= 8) in.orientation = uint16_t(*o);
    }

    in.hue_sat_map[0] = hue_sat_table(reader, ifd0, kProfileHueSatMapDims, kProfileHueSatMapData1,
                                      kProfileHueSatMapEncoding);
    in.hue_sat_map[1] = hue_sat_table(reader, ifd0, kProfileHueSatMapDims, kProfileHueSatMapData2,
                                      kProfileHueSatMapEncoding);
    in.hue_sat_map[2] = hue_sat_table(reader, ifd0, kProfileHueSatMapDims, kProfileHueSatMapData3,
                                      kProfileHueSatMapEncoding);
    in.gain_table_map = read_gain_table_map(reader, ifd0, raw, false);
    in.look_table = hue_sat_table(reader, ifd0, kProfileLookTableDims, kProfileLookTableData,
                                  kProfileLookTableEncoding);
    if (std::optional<std::vector<double>> curve = reals(reader, ifd0, kProfileToneCurve)) {
        // Points (x, y), x rising from 0 to 1: anything else is not a curve.
        // Every coordinate in 0..1, as the reference reader requires.
        bool valid = curve->size() >= 4 && curve->size() % 2 == 0;
        for (size_t i = 0; valid && i < curve->size(); ++i) {
            valid = (*curve)[i] >= 0.0 && (*curve)[i] <= 1.0;
        }
        for (size_t i = 0; valid && i + 2 < curve->size(); i += 2) {
            valid = (*curve)[i] < (*curve)[i + 2];
        }
        if (valid && curve->front() == 0.0 && (*curve)[curve->size() - 2] == 1.0) {
            in.tone_curve = *curve;
        }
    }
    return in;
}

}  // namespace dng
