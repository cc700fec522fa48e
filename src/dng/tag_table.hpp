// Every tag the package knows, in one table: its number, its published
// name, the field types its readers take, the count of values the format
// gives it and the directories it may stand in, from TIFF 6.0 and its
// technical notes, TIFF/EP, Exif 2.3 (with the GPS and Interoperability
// directories, which number their tags apart) and DNG up to 1.7. The parser,
// the development inputs, the directories listing, the messages and dng's
// tag names (dng.Ifd) all take their numbers and names from here, and the
// readers by declared type their types; the values some tags hold
// (compressions, photometric interpretations) follow.
//
// Each row is X(number, identifier, published name, types, count, place).
// The identifier is the name where the name is one; a name that TIFF/EP and
// Exif give two numbers (CFAPattern, FocalPlaneXResolution, ...) is
// Exif<name> for Exif's number.
//
// Types: the field types a reader by declared type takes for the tag. Where
// a reader of ours takes more types than the format gives the tag (BYTE,
// SHORT or LONG for any unsigned integer, as TIFF readers do; any real type
// for a rational), the row holds the types the reader takes, and the types
// the format gives follow in a comment. A tag no reader of ours reads holds
// the types the format gives it.
//
// Count: what the format gives, as a rule on the count of values; the
// readers check their own counts (at least nine values for a matrix, ...).
//
// Place: the directories the format lets the tag stand in.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "dng/field_types.hpp"

namespace dng {

// ---------------------------------------------------------------------------
// The columns

// Every type code TIFF defines: a tag that takes any type.
constexpr TypeSet kAnyTypes = type_set({kByte, kAscii, kShort, kLong, kRational, kSByte, kUndefined,
                                        kSShort, kSLong, kSRational, kFloat, kDouble, kIfd});

// One type each, and the pairs the formats name.
constexpr TypeSet kByteType = type_set({kByte});
constexpr TypeSet kAsciiType = type_set({kAscii});
constexpr TypeSet kShortType = type_set({kShort});
constexpr TypeSet kLongType = type_set({kLong});
constexpr TypeSet kRationalType = type_set({kRational});
constexpr TypeSet kUndefinedType = type_set({kUndefined});
constexpr TypeSet kSShortType = type_set({kSShort});
constexpr TypeSet kSRationalType = type_set({kSRational});
constexpr TypeSet kFloatType = type_set({kFloat});
constexpr TypeSet kDoubleType = type_set({kDouble});
constexpr TypeSet kShortOrLongTypes = type_set({kShort, kLong});
// DNG's text: ASCII, or BYTE holding UTF-8.
constexpr TypeSet kTextTypes = type_set({kAscii, kByte});

// BYTE values (the colour filter pattern, the DNG version), which some
// writers store as UNDEFINED.
constexpr TypeSet kByteValueTypes = kUnsignedTypes | type_set({kUndefined});
// Reals that the format also allows as SHORT or LONG (levels, crop, neutral).
constexpr TypeSet kRealOrUnsignedTypes = kRealTypes | kUnsignedTypes;
// Any number but SBYTE: the colour and linearisation inputs of the
// development take a value of any integer or real type.
constexpr TypeSet kIntegerOrRealTypes = kRealTypes | kUnsignedTypes | type_set({kSShort, kSLong});

// How many values a tag holds. `n` is the count, the least count, the
// values per sample or per colour plane, or the step, by the rule.
enum class CountRule : uint8_t {
    any,               // any count
    exactly,           // n
    at_least,          // n or more
    per_sample,        // n x SamplesPerPixel
    per_plane,         // n x the colour planes (3, or 4 for a four-colour CFA)
    planes_squared,    // planes x planes (CameraCalibration)
    once_or_per_plane, // n, or n x the colour planes (NoiseProfile)
    multiple_of,       // a positive multiple of n
    derived,           // fixed by other tags' values (BlackLevel, the strip lists, ...)
};

struct TagCount {
    CountRule rule = CountRule::any;
    uint16_t n = 0;
};

constexpr TagCount count_any{};
constexpr TagCount count_derived{CountRule::derived, 0};
constexpr TagCount count_planes_squared{CountRule::planes_squared, 0};
constexpr TagCount count_is(uint16_t n) { return {CountRule::exactly, n}; }
constexpr TagCount count_at_least(uint16_t n) { return {CountRule::at_least, n}; }
constexpr TagCount count_per_sample(uint16_t n) { return {CountRule::per_sample, n}; }
constexpr TagCount count_per_plane(uint16_t n) { return {CountRule::per_plane, n}; }
constexpr TagCount count_once_or_per_plane(uint16_t n) { return {CountRule::once_or_per_plane, n}; }
constexpr TagCount count_multiple_of(uint16_t n) { return {CountRule::multiple_of, n}; }

// Whether `count` values follow the rule for an image of `samples` samples
// per pixel and `planes` colour planes. A derived count always fits: its
// reader checks it against the tags it follows from.
constexpr bool count_fits(TagCount c, uint64_t count, uint32_t samples, uint32_t planes) {
    switch (c.rule) {
        case CountRule::any: return true;
        case CountRule::exactly: return count == c.n;
        case CountRule::at_least: return count >= c.n;
        case CountRule::per_sample: return count == uint64_t(c.n) * samples;
        case CountRule::per_plane: return count == uint64_t(c.n) * planes;
        case CountRule::planes_squared: return count == uint64_t(planes) * planes;
        case CountRule::once_or_per_plane: return count == c.n || count == uint64_t(c.n) * planes;
        case CountRule::multiple_of: return count > 0 && c.n > 0 && count % c.n == 0;
        case CountRule::derived: return true;
    }
    return true;
}

// The directories a tag may stand in, one bit each. The raw image's
// directory is a SubIFD, or IFD0 where the raw image is IFD0's; a preview is
// any other image directory (a preview, a semantic mask, the enhanced
// image), and IFD0 itself where it holds the preview.
enum TagPlace : uint8_t {
    kInIfd0 = 1 << 0,
    kInRaw = 1 << 1,
    kInPreview = 1 << 2,
    kInProfile = 1 << 3,  // an extra camera profile (ExtraCameraProfiles)
    kInExif = 1 << 4,
    kInGps = 1 << 5,
    kInInteroperability = 1 << 6,

    kInIfd0OrRaw = kInIfd0 | kInRaw,
    kInIfd0OrProfile = kInIfd0 | kInProfile,  // a camera profile's tags
    kInIfd0OrExif = kInIfd0 | kInExif,        // TIFF/EP has IFD0 hold them, Exif its directory
    kInImage = kInIfd0 | kInRaw | kInPreview, // any image directory
    kInAnyPlace = 0x7F,
};

constexpr TagPlace operator|(TagPlace a, TagPlace b) { return TagPlace(uint8_t(a) | uint8_t(b)); }

constexpr bool may_stand(TagPlace place, TagPlace where) { return (place & where) == where; }

}  // namespace dng

// clang-format off
#define DNG_IMAGE_TAGS(X) \
    /* TIFF 6.0: baseline and extensions */ \
    X(254, NewSubfileType, "NewSubfileType", kUnsignedTypes /* LONG */, count_is(1), kInImage) \
    X(255, SubfileType, "SubfileType", kShortType, count_is(1), kInImage) \
    X(256, ImageWidth, "ImageWidth", kUnsignedTypes /* SHORT or LONG */, count_is(1), kInImage) \
    X(257, ImageLength, "ImageLength", kUnsignedTypes /* SHORT or LONG */, count_is(1), kInImage) \
    X(258, BitsPerSample, "BitsPerSample", kUnsignedTypes /* SHORT */, count_per_sample(1), kInImage) \
    X(259, Compression, "Compression", kUnsignedTypes /* SHORT */, count_is(1), kInImage) \
    X(262, PhotometricInterpretation, "PhotometricInterpretation", kUnsignedTypes /* SHORT */, count_is(1), kInImage) \
    X(263, Threshholding, "Threshholding", kShortType, count_is(1), kInImage) \
    X(264, CellWidth, "CellWidth", kShortType, count_is(1), kInImage) \
    X(265, CellLength, "CellLength", kShortType, count_is(1), kInImage) \
    X(266, FillOrder, "FillOrder", kShortType, count_is(1), kInImage) \
    X(269, DocumentName, "DocumentName", kAsciiType, count_any, kInImage) \
    X(270, ImageDescription, "ImageDescription", kAsciiType, count_any, kInImage) \
    X(271, Make, "Make", kByteTypes /* ASCII */, count_any, kInImage) \
    X(272, Model, "Model", kByteTypes /* ASCII */, count_any, kInImage) \
    X(273, StripOffsets, "StripOffsets", kUnsignedTypes /* SHORT or LONG */, count_derived, kInImage) \
    X(274, Orientation, "Orientation", kUnsignedTypes /* SHORT */, count_is(1), kInImage) \
    X(277, SamplesPerPixel, "SamplesPerPixel", kUnsignedTypes /* SHORT */, count_is(1), kInImage) \
    X(278, RowsPerStrip, "RowsPerStrip", kUnsignedTypes /* SHORT or LONG */, count_is(1), kInImage) \
    X(279, StripByteCounts, "StripByteCounts", kUnsignedTypes /* SHORT or LONG */, count_derived, kInImage) \
    X(280, MinSampleValue, "MinSampleValue", kShortType, count_per_sample(1), kInImage) \
    X(281, MaxSampleValue, "MaxSampleValue", kShortType, count_per_sample(1), kInImage) \
    X(282, XResolution, "XResolution", kRationalType, count_is(1), kInImage) \
    X(283, YResolution, "YResolution", kRationalType, count_is(1), kInImage) \
    X(284, PlanarConfiguration, "PlanarConfiguration", kUnsignedTypes /* SHORT */, count_is(1), kInImage) \
    X(285, PageName, "PageName", kAsciiType, count_any, kInImage) \
    X(286, XPosition, "XPosition", kRationalType, count_is(1), kInImage) \
    X(287, YPosition, "YPosition", kRationalType, count_is(1), kInImage) \
    X(288, FreeOffsets, "FreeOffsets", kLongType, count_any, kInImage) \
    X(289, FreeByteCounts, "FreeByteCounts", kLongType, count_any, kInImage) \
    X(290, GrayResponseUnit, "GrayResponseUnit", kShortType, count_is(1), kInImage) \
    X(291, GrayResponseCurve, "GrayResponseCurve", kShortType, count_derived, kInImage) \
    X(292, T4Options, "T4Options", kLongType, count_is(1), kInImage) \
    X(293, T6Options, "T6Options", kLongType, count_is(1), kInImage) \
    X(296, ResolutionUnit, "ResolutionUnit", kShortType, count_is(1), kInImage) \
    X(297, PageNumber, "PageNumber", kShortType, count_is(2), kInImage) \
    X(301, TransferFunction, "TransferFunction", kShortType, count_derived, kInImage) \
    X(305, Software, "Software", kAsciiType, count_any, kInImage) \
    X(306, DateTime, "DateTime", kAsciiType, count_is(20), kInImage) \
    X(315, Artist, "Artist", kAsciiType, count_any, kInImage) \
    X(316, HostComputer, "HostComputer", kAsciiType, count_any, kInImage) \
    X(317, Predictor, "Predictor", kShortType, count_is(1), kInImage) \
    X(318, WhitePoint, "WhitePoint", kRationalType, count_is(2), kInImage) \
    X(319, PrimaryChromaticities, "PrimaryChromaticities", kRationalType, count_is(6), kInImage) \
    X(320, ColorMap, "ColorMap", kShortType, count_derived, kInImage) \
    X(321, HalftoneHints, "HalftoneHints", kShortType, count_is(2), kInImage) \
    X(322, TileWidth, "TileWidth", kUnsignedTypes /* SHORT or LONG */, count_is(1), kInImage) \
    X(323, TileLength, "TileLength", kUnsignedTypes /* SHORT or LONG */, count_is(1), kInImage) \
    X(324, TileOffsets, "TileOffsets", kUnsignedTypes /* LONG */, count_derived, kInImage) \
    X(325, TileByteCounts, "TileByteCounts", kUnsignedTypes /* SHORT or LONG */, count_derived, kInImage) \
    X(330, SubIFDs, "SubIFDs", kOffsetTypes /* LONG or IFD */, count_at_least(1), kInImage)  /* Technical Note 1 */ \
    X(332, InkSet, "InkSet", kShortType, count_is(1), kInImage) \
    X(333, InkNames, "InkNames", kAsciiType, count_any, kInImage) \
    X(334, NumberOfInks, "NumberOfInks", kShortType, count_is(1), kInImage) \
    X(336, DotRange, "DotRange", type_set({kByte, kShort}), count_any, kInImage) \
    X(337, TargetPrinter, "TargetPrinter", kAsciiType, count_any, kInImage) \
    X(338, ExtraSamples, "ExtraSamples", kShortType, count_derived, kInImage) \
    X(339, SampleFormat, "SampleFormat", kShortType, count_per_sample(1), kInImage) \
    X(340, SMinSampleValue, "SMinSampleValue", kAnyTypes /* the samples' own type */, count_per_sample(1), kInImage) \
    X(341, SMaxSampleValue, "SMaxSampleValue", kAnyTypes /* the samples' own type */, count_per_sample(1), kInImage) \
    X(342, TransferRange, "TransferRange", kShortType, count_is(6), kInImage) \
    X(347, JPEGTables, "JPEGTables", kUndefinedType, count_any, kInImage)  /* Technical Note 2 */ \
    X(512, JPEGProc, "JPEGProc", kShortType, count_is(1), kInImage) \
    X(513, JPEGInterchangeFormat, "JPEGInterchangeFormat", kLongType, count_is(1), kInImage) \
    X(514, JPEGInterchangeFormatLength, "JPEGInterchangeFormatLength", kLongType, count_is(1), kInImage) \
    X(515, JPEGRestartInterval, "JPEGRestartInterval", kShortType, count_is(1), kInImage) \
    X(517, JPEGLosslessPredictors, "JPEGLosslessPredictors", kShortType, count_per_sample(1), kInImage) \
    X(518, JPEGPointTransforms, "JPEGPointTransforms", kShortType, count_per_sample(1), kInImage) \
    X(519, JPEGQTables, "JPEGQTables", kLongType, count_per_sample(1), kInImage) \
    X(520, JPEGDCTables, "JPEGDCTables", kLongType, count_per_sample(1), kInImage) \
    X(521, JPEGACTables, "JPEGACTables", kLongType, count_per_sample(1), kInImage) \
    X(529, YCbCrCoefficients, "YCbCrCoefficients", kRationalType, count_is(3), kInImage) \
    X(530, YCbCrSubSampling, "YCbCrSubSampling", kShortType, count_is(2), kInImage) \
    X(531, YCbCrPositioning, "YCbCrPositioning", kShortType, count_is(1), kInImage) \
    X(532, ReferenceBlackWhite, "ReferenceBlackWhite", kRationalType, count_per_sample(2), kInImage) \
    X(700, XMP, "XMP", type_set({kByte, kUndefined}), count_any, kInImage)  /* the XMP packet, as XMP places it in TIFF */ \
    X(33432, Copyright, "Copyright", kAsciiType, count_any, kInImage) \
    /* TIFF/EP */ \
    X(33421, CFARepeatPatternDim, "CFARepeatPatternDim", kUnsignedTypes /* SHORT */, count_is(2), kInRaw) \
    X(33422, CFAPattern, "CFAPattern", kByteValueTypes /* BYTE */, count_derived, kInRaw) \
    X(33423, BatteryLevel, "BatteryLevel", type_set({kRational, kAscii}), count_any, kInIfd0) \
    X(33434, ExposureTime, "ExposureTime", kRealTypes /* RATIONAL */, count_is(1), kInIfd0OrExif) \
    X(33437, FNumber, "FNumber", kRealTypes /* RATIONAL */, count_is(1), kInIfd0OrExif) \
    X(33723, IPTCNAA, "IPTC-NAA", type_set({kLong, kAscii, kUndefined}), count_any, kInImage) \
    X(34665, ExifIFD, "ExifIFD", kOffsetTypes /* LONG or IFD */, count_is(1), kInIfd0) \
    X(34675, InterColorProfile, "InterColorProfile", kUndefinedType, count_any, kInImage) \
    X(34850, ExposureProgram, "ExposureProgram", kUnsignedTypes /* SHORT */, count_is(1), kInIfd0OrExif) \
    X(34852, SpectralSensitivity, "SpectralSensitivity", kAsciiType, count_any, kInIfd0OrExif) \
    X(34853, GPSInfo, "GPSInfo", kOffsetTypes /* LONG or IFD */, count_is(1), kInIfd0) \
    X(34855, ISOSpeedRatings, "ISOSpeedRatings", kUnsignedTypes /* SHORT */, count_at_least(1), kInIfd0OrExif) \
    X(34856, OECF, "OECF", kUndefinedType, count_any, kInIfd0OrExif) \
    X(34857, Interlace, "Interlace", kShortType, count_is(1), kInIfd0) \
    X(34858, TimeZoneOffset, "TimeZoneOffset", kSShortType, count_at_least(1), kInIfd0) \
    X(34859, SelfTimerMode, "SelfTimerMode", kShortType, count_is(1), kInIfd0) \
    X(37387, FlashEnergy, "FlashEnergy", kRationalType, count_at_least(1), kInIfd0) \
    X(37388, SpatialFrequencyResponse, "SpatialFrequencyResponse", kUndefinedType, count_any, kInIfd0) \
    X(37389, Noise, "Noise", kUndefinedType, count_any, kInIfd0) \
    X(37390, FocalPlaneXResolution, "FocalPlaneXResolution", kRationalType, count_is(1), kInIfd0) \
    X(37391, FocalPlaneYResolution, "FocalPlaneYResolution", kRationalType, count_is(1), kInIfd0) \
    X(37392, FocalPlaneResolutionUnit, "FocalPlaneResolutionUnit", kShortType, count_is(1), kInIfd0) \
    X(37393, ImageNumber, "ImageNumber", kLongType, count_is(1), kInIfd0) \
    X(37394, SecurityClassification, "SecurityClassification", kAsciiType, count_any, kInIfd0) \
    X(37395, ImageHistory, "ImageHistory", kAsciiType, count_any, kInIfd0) \
    X(37397, ExposureIndex, "ExposureIndex", kRationalType, count_at_least(1), kInIfd0) \
    X(37398, TIFFEPStandardID, "TIFF-EPStandardID", kByteType, count_is(4), kInIfd0) \
    X(37399, SensingMethod, "SensingMethod", kShortType, count_is(1), kInIfd0) \
    /* Exif 2.3 */ \
    X(34864, SensitivityType, "SensitivityType", kShortType, count_is(1), kInExif) \
    X(34865, StandardOutputSensitivity, "StandardOutputSensitivity", kLongType, count_is(1), kInExif) \
    X(34866, RecommendedExposureIndex, "RecommendedExposureIndex", kLongType, count_is(1), kInExif) \
    X(34867, ISOSpeed, "ISOSpeed", kLongType, count_is(1), kInExif) \
    X(34868, ISOSpeedLatitudeyyy, "ISOSpeedLatitudeyyy", kLongType, count_is(1), kInExif) \
    X(34869, ISOSpeedLatitudezzz, "ISOSpeedLatitudezzz", kLongType, count_is(1), kInExif) \
    X(36864, ExifVersion, "ExifVersion", kUndefinedType, count_is(4), kInExif) \
    X(36867, DateTimeOriginal, "DateTimeOriginal", kAsciiType, count_is(20), kInIfd0OrExif) \
    X(36868, DateTimeDigitized, "DateTimeDigitized", kAsciiType, count_is(20), kInExif) \
    X(36880, OffsetTime, "OffsetTime", kAsciiType, count_is(7), kInExif) \
    X(36881, OffsetTimeOriginal, "OffsetTimeOriginal", kAsciiType, count_is(7), kInExif) \
    X(36882, OffsetTimeDigitized, "OffsetTimeDigitized", kAsciiType, count_is(7), kInExif) \
    X(37121, ComponentsConfiguration, "ComponentsConfiguration", kUndefinedType, count_is(4), kInExif) \
    X(37122, CompressedBitsPerPixel, "CompressedBitsPerPixel", kRationalType, count_is(1), kInExif) \
    X(37377, ShutterSpeedValue, "ShutterSpeedValue", kSRationalType, count_is(1), kInIfd0OrExif) \
    X(37378, ApertureValue, "ApertureValue", kRationalType, count_is(1), kInIfd0OrExif) \
    X(37379, BrightnessValue, "BrightnessValue", kSRationalType, count_at_least(1), kInIfd0OrExif) \
    X(37380, ExposureBiasValue, "ExposureBiasValue", kSRationalType, count_at_least(1), kInIfd0OrExif) \
    X(37381, MaxApertureValue, "MaxApertureValue", kRationalType, count_is(1), kInIfd0OrExif) \
    X(37382, SubjectDistance, "SubjectDistance", type_set({kRational, kSRational}), count_at_least(1), kInIfd0OrExif) \
    X(37383, MeteringMode, "MeteringMode", kShortType, count_is(1), kInIfd0OrExif) \
    X(37384, LightSource, "LightSource", kShortType, count_is(1), kInIfd0OrExif) \
    X(37385, Flash, "Flash", kShortType, count_is(1), kInIfd0OrExif) \
    X(37386, FocalLength, "FocalLength", kRealTypes /* RATIONAL */, count_at_least(1), kInIfd0OrExif) \
    X(37396, SubjectArea, "SubjectArea", kShortType, count_at_least(2), kInIfd0OrExif) \
    X(37500, MakerNote, "MakerNote", kUndefinedType, count_any, kInExif) \
    X(37510, UserComment, "UserComment", kUndefinedType, count_any, kInExif) \
    X(37520, SubSecTime, "SubSecTime", kAsciiType, count_any, kInExif) \
    X(37521, SubSecTimeOriginal, "SubSecTimeOriginal", kAsciiType, count_any, kInExif) \
    X(37522, SubSecTimeDigitized, "SubSecTimeDigitized", kAsciiType, count_any, kInExif) \
    X(40960, FlashpixVersion, "FlashpixVersion", kUndefinedType, count_is(4), kInExif) \
    X(40961, ColorSpace, "ColorSpace", kShortType, count_is(1), kInExif) \
    X(40962, PixelXDimension, "PixelXDimension", kShortOrLongTypes, count_is(1), kInExif) \
    X(40963, PixelYDimension, "PixelYDimension", kShortOrLongTypes, count_is(1), kInExif) \
    X(40964, RelatedSoundFile, "RelatedSoundFile", kAsciiType, count_is(13), kInExif) \
    X(40965, InteroperabilityIFD, "InteroperabilityIFD", kOffsetTypes /* LONG */, count_is(1), kInExif) \
    X(41483, ExifFlashEnergy, "FlashEnergy", kRationalType, count_is(1), kInExif) \
    X(41484, ExifSpatialFrequencyResponse, "SpatialFrequencyResponse", kUndefinedType, count_any, kInExif) \
    X(41486, ExifFocalPlaneXResolution, "FocalPlaneXResolution", kRationalType, count_is(1), kInExif) \
    X(41487, ExifFocalPlaneYResolution, "FocalPlaneYResolution", kRationalType, count_is(1), kInExif) \
    X(41488, ExifFocalPlaneResolutionUnit, "FocalPlaneResolutionUnit", kShortType, count_is(1), kInExif) \
    X(41492, SubjectLocation, "SubjectLocation", kShortType, count_is(2), kInExif) \
    X(41493, ExifExposureIndex, "ExposureIndex", kRationalType, count_is(1), kInExif) \
    X(41495, ExifSensingMethod, "SensingMethod", kShortType, count_is(1), kInExif) \
    X(41728, FileSource, "FileSource", kUndefinedType, count_is(1), kInExif) \
    X(41729, SceneType, "SceneType", kUndefinedType, count_is(1), kInExif) \
    X(41730, ExifCFAPattern, "CFAPattern", kUndefinedType, count_any, kInExif) \
    X(41985, CustomRendered, "CustomRendered", kShortType, count_is(1), kInExif) \
    X(41986, ExposureMode, "ExposureMode", kShortType, count_is(1), kInExif) \
    X(41987, WhiteBalance, "WhiteBalance", kShortType, count_is(1), kInExif) \
    X(41988, DigitalZoomRatio, "DigitalZoomRatio", kRationalType, count_is(1), kInExif) \
    X(41989, FocalLengthIn35mmFilm, "FocalLengthIn35mmFilm", kShortType, count_is(1), kInExif) \
    X(41990, SceneCaptureType, "SceneCaptureType", kShortType, count_is(1), kInExif) \
    X(41991, GainControl, "GainControl", kShortType, count_is(1), kInExif) \
    X(41992, Contrast, "Contrast", kShortType, count_is(1), kInExif) \
    X(41993, Saturation, "Saturation", kShortType, count_is(1), kInExif) \
    X(41994, Sharpness, "Sharpness", kShortType, count_is(1), kInExif) \
    X(41995, DeviceSettingDescription, "DeviceSettingDescription", kUndefinedType, count_any, kInExif) \
    X(41996, SubjectDistanceRange, "SubjectDistanceRange", kShortType, count_is(1), kInExif) \
    X(42016, ImageUniqueID, "ImageUniqueID", kAsciiType, count_is(33), kInExif) \
    X(42032, CameraOwnerName, "CameraOwnerName", kAsciiType, count_any, kInExif) \
    X(42033, BodySerialNumber, "BodySerialNumber", kAsciiType, count_any, kInExif) \
    X(42034, LensSpecification, "LensSpecification", kRationalType, count_is(4), kInExif) \
    X(42035, LensMake, "LensMake", kAsciiType, count_any, kInExif) \
    X(42036, LensModel, "LensModel", kAsciiType, count_any, kInExif) \
    X(42037, LensSerialNumber, "LensSerialNumber", kAsciiType, count_any, kInExif) \
    X(42240, Gamma, "Gamma", kRationalType, count_is(1), kInExif) \
    /* DNG 1.0 to 1.7 */ \
    X(50706, DNGVersion, "DNGVersion", kByteValueTypes /* BYTE */, count_is(4), kInIfd0) \
    X(50707, DNGBackwardVersion, "DNGBackwardVersion", kByteType, count_is(4), kInIfd0) \
    X(50708, UniqueCameraModel, "UniqueCameraModel", kByteTypes /* ASCII */, count_any, kInIfd0) \
    X(50709, LocalizedCameraModel, "LocalizedCameraModel", kTextTypes, count_any, kInIfd0) \
    X(50710, CFAPlaneColor, "CFAPlaneColor", kByteType, count_per_plane(1), kInRaw) \
    X(50711, CFALayout, "CFALayout", kUnsignedTypes /* SHORT */, count_is(1), kInRaw) \
    X(50712, LinearizationTable, "LinearizationTable", kUnsignedTypes /* SHORT */, count_at_least(1), kInRaw) \
    X(50713, BlackLevelRepeatDim, "BlackLevelRepeatDim", kUnsignedTypes /* SHORT */, count_is(2), kInRaw) \
    X(50714, BlackLevel, "BlackLevel", kRealOrUnsignedTypes /* SHORT, LONG or RATIONAL */, count_derived, kInRaw) \
    X(50715, BlackLevelDeltaH, "BlackLevelDeltaH", kIntegerOrRealTypes /* SRATIONAL */, count_derived, kInRaw) \
    X(50716, BlackLevelDeltaV, "BlackLevelDeltaV", kIntegerOrRealTypes /* SRATIONAL */, count_derived, kInRaw) \
    X(50717, WhiteLevel, "WhiteLevel", kUnsignedTypes /* SHORT or LONG */, count_per_sample(1), kInRaw) \
    X(50718, DefaultScale, "DefaultScale", kIntegerOrRealTypes /* RATIONAL */, count_is(2), kInRaw) \
    X(50719, DefaultCropOrigin, "DefaultCropOrigin", kRealOrUnsignedTypes /* SHORT, LONG or RATIONAL */, count_is(2), kInRaw) \
    X(50720, DefaultCropSize, "DefaultCropSize", kRealOrUnsignedTypes /* SHORT, LONG or RATIONAL */, count_is(2), kInRaw) \
    X(50721, ColorMatrix1, "ColorMatrix1", kRealTypes /* SRATIONAL */, count_per_plane(3), kInIfd0OrProfile) \
    X(50722, ColorMatrix2, "ColorMatrix2", kRealTypes /* SRATIONAL */, count_per_plane(3), kInIfd0OrProfile) \
    X(50723, CameraCalibration1, "CameraCalibration1", kIntegerOrRealTypes /* SRATIONAL */, count_planes_squared, kInIfd0) \
    X(50724, CameraCalibration2, "CameraCalibration2", kIntegerOrRealTypes /* SRATIONAL */, count_planes_squared, kInIfd0) \
    X(50725, ReductionMatrix1, "ReductionMatrix1", kIntegerOrRealTypes /* SRATIONAL */, count_per_plane(3), kInIfd0OrProfile) \
    X(50726, ReductionMatrix2, "ReductionMatrix2", kIntegerOrRealTypes /* SRATIONAL */, count_per_plane(3), kInIfd0OrProfile) \
    X(50727, AnalogBalance, "AnalogBalance", kIntegerOrRealTypes /* RATIONAL */, count_per_plane(1), kInIfd0) \
    X(50728, AsShotNeutral, "AsShotNeutral", kRealOrUnsignedTypes /* SHORT or RATIONAL */, count_per_plane(1), kInIfd0) \
    X(50729, AsShotWhiteXY, "AsShotWhiteXY", kIntegerOrRealTypes /* RATIONAL */, count_is(2), kInIfd0) \
    X(50730, BaselineExposure, "BaselineExposure", kRealTypes /* SRATIONAL */, count_is(1), kInIfd0) \
    X(50731, BaselineNoise, "BaselineNoise", kRealTypes /* RATIONAL */, count_is(1), kInIfd0) \
    X(50732, BaselineSharpness, "BaselineSharpness", kRealTypes /* RATIONAL */, count_is(1), kInIfd0) \
    X(50733, BayerGreenSplit, "BayerGreenSplit", kLongType, count_is(1), kInRaw) \
    X(50734, LinearResponseLimit, "LinearResponseLimit", kRealTypes /* RATIONAL */, count_is(1), kInIfd0) \
    X(50735, CameraSerialNumber, "CameraSerialNumber", kByteTypes /* ASCII */, count_any, kInIfd0) \
    X(50736, LensInfo, "LensInfo", kRationalType, count_is(4), kInIfd0) \
    X(50737, ChromaBlurRadius, "ChromaBlurRadius", kRationalType, count_is(1), kInRaw) \
    X(50738, AntiAliasStrength, "AntiAliasStrength", kRationalType, count_is(1), kInRaw) \
    X(50739, ShadowScale, "ShadowScale", kIntegerOrRealTypes /* RATIONAL */, count_is(1), kInIfd0) \
    X(50740, DNGPrivateData, "DNGPrivateData", kByteType, count_any, kInIfd0) \
    X(50741, MakerNoteSafety, "MakerNoteSafety", kShortType, count_is(1), kInIfd0) \
    X(50778, CalibrationIlluminant1, "CalibrationIlluminant1", kUnsignedTypes /* SHORT */, count_is(1), kInIfd0OrProfile) \
    X(50779, CalibrationIlluminant2, "CalibrationIlluminant2", kUnsignedTypes /* SHORT */, count_is(1), kInIfd0OrProfile) \
    X(50780, BestQualityScale, "BestQualityScale", kRationalType, count_is(1), kInRaw) \
    X(50781, RawDataUniqueID, "RawDataUniqueID", kByteType, count_is(16), kInIfd0) \
    X(50827, OriginalRawFileName, "OriginalRawFileName", kTextTypes, count_any, kInIfd0) \
    X(50828, OriginalRawFileData, "OriginalRawFileData", kUndefinedType, count_any, kInIfd0) \
    X(50829, ActiveArea, "ActiveArea", kUnsignedTypes /* SHORT or LONG */, count_is(4), kInRaw) \
    X(50830, MaskedAreas, "MaskedAreas", kShortOrLongTypes, count_multiple_of(4), kInRaw) \
    X(50831, AsShotICCProfile, "AsShotICCProfile", kUndefinedType, count_any, kInIfd0) \
    X(50832, AsShotPreProfileMatrix, "AsShotPreProfileMatrix", kSRationalType, count_derived, kInIfd0) \
    X(50833, CurrentICCProfile, "CurrentICCProfile", kUndefinedType, count_any, kInIfd0) \
    X(50834, CurrentPreProfileMatrix, "CurrentPreProfileMatrix", kSRationalType, count_derived, kInIfd0) \
    X(50879, ColorimetricReference, "ColorimetricReference", kIntegerOrRealTypes /* SHORT */, count_is(1), kInIfd0) \
    X(50931, CameraCalibrationSignature, "CameraCalibrationSignature", kByteTypes /* ASCII or BYTE */, count_any, kInIfd0) \
    X(50932, ProfileCalibrationSignature, "ProfileCalibrationSignature", kByteTypes /* ASCII or BYTE */, count_any, kInIfd0OrProfile) \
    X(50933, ExtraCameraProfiles, "ExtraCameraProfiles", kLongType, count_at_least(1), kInIfd0) \
    X(50934, AsShotProfileName, "AsShotProfileName", kTextTypes, count_any, kInIfd0) \
    X(50935, NoiseReductionApplied, "NoiseReductionApplied", kRationalType, count_is(1), kInRaw) \
    X(50936, ProfileName, "ProfileName", kTextTypes, count_any, kInIfd0OrProfile) \
    X(50937, ProfileHueSatMapDims, "ProfileHueSatMapDims", kUnsignedTypes /* LONG */, count_is(3), kInIfd0OrProfile) \
    X(50938, ProfileHueSatMapData1, "ProfileHueSatMapData1", kRealTypes /* FLOAT */, count_derived, kInIfd0OrProfile) \
    X(50939, ProfileHueSatMapData2, "ProfileHueSatMapData2", kRealTypes /* FLOAT */, count_derived, kInIfd0OrProfile) \
    X(50940, ProfileToneCurve, "ProfileToneCurve", kRealTypes /* FLOAT */, count_multiple_of(2), kInIfd0OrProfile) \
    X(50941, ProfileEmbedPolicy, "ProfileEmbedPolicy", kLongType, count_is(1), kInIfd0OrProfile) \
    X(50942, ProfileCopyright, "ProfileCopyright", kTextTypes, count_any, kInIfd0OrProfile) \
    X(50964, ForwardMatrix1, "ForwardMatrix1", kRealTypes /* SRATIONAL */, count_per_plane(3), kInIfd0OrProfile) \
    X(50965, ForwardMatrix2, "ForwardMatrix2", kRealTypes /* SRATIONAL */, count_per_plane(3), kInIfd0OrProfile) \
    X(50966, PreviewApplicationName, "PreviewApplicationName", kTextTypes, count_any, kInPreview) \
    X(50967, PreviewApplicationVersion, "PreviewApplicationVersion", kTextTypes, count_any, kInPreview) \
    X(50968, PreviewSettingsName, "PreviewSettingsName", kTextTypes, count_any, kInPreview) \
    X(50969, PreviewSettingsDigest, "PreviewSettingsDigest", kByteType, count_is(16), kInPreview) \
    X(50970, PreviewColorSpace, "PreviewColorSpace", kLongType, count_is(1), kInPreview) \
    X(50971, PreviewDateTime, "PreviewDateTime", kAsciiType, count_any, kInPreview) \
    X(50972, RawImageDigest, "RawImageDigest", kByteType, count_is(16), kInIfd0) \
    X(50973, OriginalRawFileDigest, "OriginalRawFileDigest", kByteType, count_is(16), kInIfd0) \
    X(50974, SubTileBlockSize, "SubTileBlockSize", kShortOrLongTypes, count_is(2), kInRaw) \
    X(50975, RowInterleaveFactor, "RowInterleaveFactor", kUnsignedTypes /* SHORT or LONG */, count_is(1), kInImage) \
    X(50981, ProfileLookTableDims, "ProfileLookTableDims", kUnsignedTypes /* LONG */, count_is(3), kInIfd0OrProfile) \
    X(50982, ProfileLookTableData, "ProfileLookTableData", kRealTypes /* FLOAT */, count_derived, kInIfd0OrProfile) \
    X(51008, OpcodeList1, "OpcodeList1", kByteTypes /* UNDEFINED */, count_any, kInRaw) \
    X(51009, OpcodeList2, "OpcodeList2", kByteTypes /* UNDEFINED */, count_any, kInRaw) \
    X(51022, OpcodeList3, "OpcodeList3", kByteTypes /* UNDEFINED */, count_any, kInRaw) \
    X(51041, NoiseProfile, "NoiseProfile", kRealTypes /* DOUBLE */, count_once_or_per_plane(2), kInIfd0OrRaw) \
    X(51089, OriginalDefaultFinalSize, "OriginalDefaultFinalSize", kShortOrLongTypes, count_is(2), kInIfd0) \
    X(51090, OriginalBestQualityFinalSize, "OriginalBestQualityFinalSize", kShortOrLongTypes, count_is(2), kInIfd0) \
    X(51091, OriginalDefaultCropSize, "OriginalDefaultCropSize", type_set({kShort, kLong, kRational}), count_is(2), kInIfd0) \
    X(51107, ProfileHueSatMapEncoding, "ProfileHueSatMapEncoding", kIntegerOrRealTypes /* LONG */, count_is(1), kInIfd0OrProfile) \
    X(51108, ProfileLookTableEncoding, "ProfileLookTableEncoding", kIntegerOrRealTypes /* LONG */, count_is(1), kInIfd0OrProfile) \
    X(51109, BaselineExposureOffset, "BaselineExposureOffset", kIntegerOrRealTypes /* SRATIONAL */, count_is(1), kInIfd0OrProfile) \
    X(51110, DefaultBlackRender, "DefaultBlackRender", kIntegerOrRealTypes /* LONG */, count_is(1), kInIfd0OrProfile) \
    X(51111, NewRawImageDigest, "NewRawImageDigest", kByteType, count_is(16), kInIfd0) \
    X(51112, RawToPreviewGain, "RawToPreviewGain", kDoubleType, count_is(1), kInPreview) \
    X(51125, DefaultUserCrop, "DefaultUserCrop", kRationalType, count_is(4), kInRaw) \
    X(51177, DepthFormat, "DepthFormat", kShortType, count_is(1), kInIfd0) \
    X(51178, DepthNear, "DepthNear", kRationalType, count_is(1), kInIfd0) \
    X(51179, DepthFar, "DepthFar", kRationalType, count_is(1), kInIfd0) \
    X(51180, DepthUnits, "DepthUnits", kShortType, count_is(1), kInIfd0) \
    X(51181, DepthMeasureType, "DepthMeasureType", kShortType, count_is(1), kInIfd0) \
    X(51182, EnhanceParams, "EnhanceParams", kAsciiType, count_any, kInPreview) \
    X(52525, ProfileGainTableMap, "ProfileGainTableMap", kUndefinedType, count_any, kInRaw) \
    X(52526, SemanticName, "SemanticName", kByteTypes /* ASCII or BYTE */, count_any, kInPreview) \
    X(52528, SemanticInstanceID, "SemanticInstanceID", kByteTypes /* ASCII or BYTE */, count_any, kInPreview) \
    X(52529, CalibrationIlluminant3, "CalibrationIlluminant3", kIntegerOrRealTypes /* SHORT */, count_is(1), kInIfd0OrProfile) \
    X(52530, CameraCalibration3, "CameraCalibration3", kIntegerOrRealTypes /* SRATIONAL */, count_planes_squared, kInIfd0) \
    X(52531, ColorMatrix3, "ColorMatrix3", kIntegerOrRealTypes /* SRATIONAL */, count_per_plane(3), kInIfd0OrProfile) \
    X(52532, ForwardMatrix3, "ForwardMatrix3", kIntegerOrRealTypes /* SRATIONAL */, count_per_plane(3), kInIfd0OrProfile) \
    X(52533, IlluminantData1, "IlluminantData1", kUndefinedType, count_any, kInIfd0OrProfile) \
    X(52534, IlluminantData2, "IlluminantData2", kUndefinedType, count_any, kInIfd0OrProfile) \
    X(52535, IlluminantData3, "IlluminantData3", kUndefinedType, count_any, kInIfd0OrProfile) \
    X(52536, MaskSubArea, "MaskSubArea", kUnsignedTypes /* LONG */, count_is(4), kInPreview) \
    X(52537, ProfileHueSatMapData3, "ProfileHueSatMapData3", kRealTypes /* FLOAT */, count_derived, kInIfd0OrProfile) \
    X(52538, ReductionMatrix3, "ReductionMatrix3", kIntegerOrRealTypes /* SRATIONAL */, count_per_plane(3), kInIfd0OrProfile) \
    X(52543, RGBTables, "RGBTables", kUndefinedType, count_any, kInIfd0OrProfile) \
    X(52544, ProfileGainTableMap2, "ProfileGainTableMap2", kUndefinedType, count_any, kInIfd0OrProfile) \
    X(52547, ColumnInterleaveFactor, "ColumnInterleaveFactor", kUnsignedTypes /* SHORT or LONG */, count_is(1), kInImage) \
    X(52548, ImageSequenceInfo, "ImageSequenceInfo", kUndefinedType, count_any, kInIfd0) \
    X(52550, ImageStats, "ImageStats", kUndefinedType, count_any, kInImage) \
    X(52551, ProfileDynamicRange, "ProfileDynamicRange", kUndefinedType, count_is(8), kInIfd0OrProfile) \
    X(52552, ProfileGroupName, "ProfileGroupName", kTextTypes, count_any, kInIfd0OrProfile) \
    X(52553, JXLDistance, "JXLDistance", kFloatType, count_is(1), kInImage) \
    X(52554, JXLEffort, "JXLEffort", kLongType, count_is(1), kInImage) \
    X(52555, JXLDecodeSpeed, "JXLDecodeSpeed", kLongType, count_is(1), kInImage)

#define DNG_GPS_TAGS(X) \
    X(0, GPSVersionID, "GPSVersionID", kByteType, count_is(4), kInGps) \
    X(1, GPSLatitudeRef, "GPSLatitudeRef", kAsciiType, count_is(2), kInGps) \
    X(2, GPSLatitude, "GPSLatitude", kRationalType, count_is(3), kInGps) \
    X(3, GPSLongitudeRef, "GPSLongitudeRef", kAsciiType, count_is(2), kInGps) \
    X(4, GPSLongitude, "GPSLongitude", kRationalType, count_is(3), kInGps) \
    X(5, GPSAltitudeRef, "GPSAltitudeRef", kUnsignedTypes /* BYTE */, count_is(1), kInGps) \
    X(6, GPSAltitude, "GPSAltitude", kRationalType, count_is(1), kInGps) \
    X(7, GPSTimeStamp, "GPSTimeStamp", kRationalType, count_is(3), kInGps) \
    X(8, GPSSatellites, "GPSSatellites", kAsciiType, count_any, kInGps) \
    X(9, GPSStatus, "GPSStatus", kAsciiType, count_is(2), kInGps) \
    X(10, GPSMeasureMode, "GPSMeasureMode", kAsciiType, count_is(2), kInGps) \
    X(11, GPSDOP, "GPSDOP", kRationalType, count_is(1), kInGps) \
    X(12, GPSSpeedRef, "GPSSpeedRef", kAsciiType, count_is(2), kInGps) \
    X(13, GPSSpeed, "GPSSpeed", kRationalType, count_is(1), kInGps) \
    X(14, GPSTrackRef, "GPSTrackRef", kAsciiType, count_is(2), kInGps) \
    X(15, GPSTrack, "GPSTrack", kRationalType, count_is(1), kInGps) \
    X(16, GPSImgDirectionRef, "GPSImgDirectionRef", kAsciiType, count_is(2), kInGps) \
    X(17, GPSImgDirection, "GPSImgDirection", kRationalType, count_is(1), kInGps) \
    X(18, GPSMapDatum, "GPSMapDatum", kAsciiType, count_any, kInGps) \
    X(19, GPSDestLatitudeRef, "GPSDestLatitudeRef", kAsciiType, count_is(2), kInGps) \
    X(20, GPSDestLatitude, "GPSDestLatitude", kRationalType, count_is(3), kInGps) \
    X(21, GPSDestLongitudeRef, "GPSDestLongitudeRef", kAsciiType, count_is(2), kInGps) \
    X(22, GPSDestLongitude, "GPSDestLongitude", kRationalType, count_is(3), kInGps) \
    X(23, GPSDestBearingRef, "GPSDestBearingRef", kAsciiType, count_is(2), kInGps) \
    X(24, GPSDestBearing, "GPSDestBearing", kRationalType, count_is(1), kInGps) \
    X(25, GPSDestDistanceRef, "GPSDestDistanceRef", kAsciiType, count_is(2), kInGps) \
    X(26, GPSDestDistance, "GPSDestDistance", kRationalType, count_is(1), kInGps) \
    X(27, GPSProcessingMethod, "GPSProcessingMethod", kUndefinedType, count_any, kInGps) \
    X(28, GPSAreaInformation, "GPSAreaInformation", kUndefinedType, count_any, kInGps) \
    X(29, GPSDateStamp, "GPSDateStamp", kAsciiType, count_is(11), kInGps) \
    X(30, GPSDifferential, "GPSDifferential", kShortType, count_is(1), kInGps) \
    X(31, GPSHPositioningError, "GPSHPositioningError", kRationalType, count_is(1), kInGps)

#define DNG_INTEROPERABILITY_TAGS(X) \
    X(1, InteroperabilityIndex, "InteroperabilityIndex", kAsciiType, count_any, kInInteroperability) \
    X(2, InteroperabilityVersion, "InteroperabilityVersion", kUndefinedType, count_is(4), kInInteroperability) \
    X(4096, RelatedImageFileFormat, "RelatedImageFileFormat", kAsciiType, count_any, kInInteroperability) \
    X(4097, RelatedImageWidth, "RelatedImageWidth", kShortOrLongTypes, count_is(1), kInInteroperability) \
    X(4098, RelatedImageLength, "RelatedImageLength", kShortOrLongTypes, count_is(1), kInInteroperability)
// clang-format on

namespace dng {

// Tag numbers of image directories (IFD0, its chain, SubIFDs) and of the
// Exif directory, which share one numbering: kImageWidth, kBlackLevel, ...
enum Tag : uint16_t {
#define DNG_TAG_ENUMERATOR(number, identifier, ...) k##identifier = number,
    DNG_IMAGE_TAGS(DNG_TAG_ENUMERATOR)
};

// Tag numbers of the GPS directory: kGPSLatitude, ...
enum GpsTag : uint16_t { DNG_GPS_TAGS(DNG_TAG_ENUMERATOR) };

// Tag numbers of the Interoperability directory.
enum InteroperabilityTag : uint16_t { DNG_INTEROPERABILITY_TAGS(DNG_TAG_ENUMERATOR) };
#undef DNG_TAG_ENUMERATOR

// Which numbering a directory's tags follow.
enum class TagNumbering : uint8_t { image, gps, interoperability };

// The published name of a tag, or nullptr for a number the table does not
// list.
const char* tag_name(uint16_t tag, TagNumbering numbering = TagNumbering::image);

// Every (number, name) of a numbering, by number.
const std::vector<std::pair<uint16_t, const char*>>& tag_names(TagNumbering numbering);

// What the table says of a tag: its types, count and place. A number the
// table does not list takes any type, count and place (listed false).
struct TagFacts {
    TypeSet types = kAnyTypes;
    TagCount count = count_any;
    TagPlace place = kInAnyPlace;
    bool listed = false;
};

constexpr TagFacts tag_facts(uint16_t tag, TagNumbering numbering = TagNumbering::image) {
#define DNG_TAG_FACTS(number, identifier, name, types, count, place) \
    case number: return TagFacts{types, count, place, true};
    switch (numbering) {
        case TagNumbering::image:
            switch (tag) { DNG_IMAGE_TAGS(DNG_TAG_FACTS) default: break; }
            break;
        case TagNumbering::gps:
            switch (tag) { DNG_GPS_TAGS(DNG_TAG_FACTS) default: break; }
            break;
        case TagNumbering::interoperability:
            switch (tag) { DNG_INTEROPERABILITY_TAGS(DNG_TAG_FACTS) default: break; }
            break;
    }
#undef DNG_TAG_FACTS
    return TagFacts{};
}

// The field types a reader by declared type takes for the tag.
constexpr TypeSet tag_types(uint16_t tag, TagNumbering numbering = TagNumbering::image) {
    return tag_facts(tag, numbering).types;
}

// The count of values the format gives the tag.
constexpr TagCount tag_count(uint16_t tag, TagNumbering numbering = TagNumbering::image) {
    return tag_facts(tag, numbering).count;
}

// The directories the tag may stand in.
constexpr TagPlace tag_place(uint16_t tag, TagNumbering numbering = TagNumbering::image) {
    return tag_facts(tag, numbering).place;
}

// Compression (259) values that the package reads or names.
enum Compression : uint32_t {
    kUncompressed = 1,
    kJpeg = 7,            // lossless JPEG for raw data, baseline JPEG for previews
    kLossyJpeg = 34892,   // DNG 1.4
    kJpegXl = 52546,      // DNG 1.7
};

// PhotometricInterpretation (262) values that the package reads or names.
enum Photometric : uint16_t {
    kBlackIsZero = 1,
    kRgb = 2,
    kYCbCr = 6,
    kCfa = 32803,
    kLinearRaw = 34892,
    kSemanticMask = 52527,  // DNG 1.6
};

}  // namespace dng
