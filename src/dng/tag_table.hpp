// Every tag the package knows, in one table: its number and its published
// name, from TIFF 6.0 and its technical notes, TIFF/EP, Exif 2.3 (with the
// GPS and Interoperability directories, which number their tags apart) and
// DNG up to 1.7. The parser, the development inputs, the directories
// listing, the messages and dng's tag names (dng.Ifd) all take their numbers
// and names from here; the values some tags hold (compressions, photometric
// interpretations) follow.
//
// Each row is X(number, identifier, published name). The identifier is the
// name where the name is one; a name that TIFF/EP and Exif give two numbers
// (CFAPattern, FocalPlaneXResolution, ...) is Exif<name> for Exif's number.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

// clang-format off
#define DNG_IMAGE_TAGS(X) \
    /* TIFF 6.0: baseline and extensions */ \
    X(254, NewSubfileType, "NewSubfileType") \
    X(255, SubfileType, "SubfileType") \
    X(256, ImageWidth, "ImageWidth") \
    X(257, ImageLength, "ImageLength") \
    X(258, BitsPerSample, "BitsPerSample") \
    X(259, Compression, "Compression") \
    X(262, PhotometricInterpretation, "PhotometricInterpretation") \
    X(263, Threshholding, "Threshholding") \
    X(264, CellWidth, "CellWidth") \
    X(265, CellLength, "CellLength") \
    X(266, FillOrder, "FillOrder") \
    X(269, DocumentName, "DocumentName") \
    X(270, ImageDescription, "ImageDescription") \
    X(271, Make, "Make") \
    X(272, Model, "Model") \
    X(273, StripOffsets, "StripOffsets") \
    X(274, Orientation, "Orientation") \
    X(277, SamplesPerPixel, "SamplesPerPixel") \
    X(278, RowsPerStrip, "RowsPerStrip") \
    X(279, StripByteCounts, "StripByteCounts") \
    X(280, MinSampleValue, "MinSampleValue") \
    X(281, MaxSampleValue, "MaxSampleValue") \
    X(282, XResolution, "XResolution") \
    X(283, YResolution, "YResolution") \
    X(284, PlanarConfiguration, "PlanarConfiguration") \
    X(285, PageName, "PageName") \
    X(286, XPosition, "XPosition") \
    X(287, YPosition, "YPosition") \
    X(288, FreeOffsets, "FreeOffsets") \
    X(289, FreeByteCounts, "FreeByteCounts") \
    X(290, GrayResponseUnit, "GrayResponseUnit") \
    X(291, GrayResponseCurve, "GrayResponseCurve") \
    X(292, T4Options, "T4Options") \
    X(293, T6Options, "T6Options") \
    X(296, ResolutionUnit, "ResolutionUnit") \
    X(297, PageNumber, "PageNumber") \
    X(301, TransferFunction, "TransferFunction") \
    X(305, Software, "Software") \
    X(306, DateTime, "DateTime") \
    X(315, Artist, "Artist") \
    X(316, HostComputer, "HostComputer") \
    X(317, Predictor, "Predictor") \
    X(318, WhitePoint, "WhitePoint") \
    X(319, PrimaryChromaticities, "PrimaryChromaticities") \
    X(320, ColorMap, "ColorMap") \
    X(321, HalftoneHints, "HalftoneHints") \
    X(322, TileWidth, "TileWidth") \
    X(323, TileLength, "TileLength") \
    X(324, TileOffsets, "TileOffsets") \
    X(325, TileByteCounts, "TileByteCounts") \
    X(330, SubIFDs, "SubIFDs")  /* Technical Note 1 */ \
    X(332, InkSet, "InkSet") \
    X(333, InkNames, "InkNames") \
    X(334, NumberOfInks, "NumberOfInks") \
    X(336, DotRange, "DotRange") \
    X(337, TargetPrinter, "TargetPrinter") \
    X(338, ExtraSamples, "ExtraSamples") \
    X(339, SampleFormat, "SampleFormat") \
    X(340, SMinSampleValue, "SMinSampleValue") \
    X(341, SMaxSampleValue, "SMaxSampleValue") \
    X(342, TransferRange, "TransferRange") \
    X(347, JPEGTables, "JPEGTables")  /* Technical Note 2 */ \
    X(512, JPEGProc, "JPEGProc") \
    X(513, JPEGInterchangeFormat, "JPEGInterchangeFormat") \
    X(514, JPEGInterchangeFormatLength, "JPEGInterchangeFormatLength") \
    X(515, JPEGRestartInterval, "JPEGRestartInterval") \
    X(517, JPEGLosslessPredictors, "JPEGLosslessPredictors") \
    X(518, JPEGPointTransforms, "JPEGPointTransforms") \
    X(519, JPEGQTables, "JPEGQTables") \
    X(520, JPEGDCTables, "JPEGDCTables") \
    X(521, JPEGACTables, "JPEGACTables") \
    X(529, YCbCrCoefficients, "YCbCrCoefficients") \
    X(530, YCbCrSubSampling, "YCbCrSubSampling") \
    X(531, YCbCrPositioning, "YCbCrPositioning") \
    X(532, ReferenceBlackWhite, "ReferenceBlackWhite") \
    X(700, XMP, "XMP")  /* the XMP packet, as XMP places it in TIFF */ \
    X(33432, Copyright, "Copyright") \
    /* TIFF/EP */ \
    X(33421, CFARepeatPatternDim, "CFARepeatPatternDim") \
    X(33422, CFAPattern, "CFAPattern") \
    X(33423, BatteryLevel, "BatteryLevel") \
    X(33434, ExposureTime, "ExposureTime") \
    X(33437, FNumber, "FNumber") \
    X(33723, IPTCNAA, "IPTC-NAA") \
    X(34665, ExifIFD, "ExifIFD") \
    X(34675, InterColorProfile, "InterColorProfile") \
    X(34850, ExposureProgram, "ExposureProgram") \
    X(34852, SpectralSensitivity, "SpectralSensitivity") \
    X(34853, GPSInfo, "GPSInfo") \
    X(34855, ISOSpeedRatings, "ISOSpeedRatings") \
    X(34856, OECF, "OECF") \
    X(34857, Interlace, "Interlace") \
    X(34858, TimeZoneOffset, "TimeZoneOffset") \
    X(34859, SelfTimerMode, "SelfTimerMode") \
    X(37387, FlashEnergy, "FlashEnergy") \
    X(37388, SpatialFrequencyResponse, "SpatialFrequencyResponse") \
    X(37389, Noise, "Noise") \
    X(37390, FocalPlaneXResolution, "FocalPlaneXResolution") \
    X(37391, FocalPlaneYResolution, "FocalPlaneYResolution") \
    X(37392, FocalPlaneResolutionUnit, "FocalPlaneResolutionUnit") \
    X(37393, ImageNumber, "ImageNumber") \
    X(37394, SecurityClassification, "SecurityClassification") \
    X(37395, ImageHistory, "ImageHistory") \
    X(37397, ExposureIndex, "ExposureIndex") \
    X(37398, TIFFEPStandardID, "TIFF-EPStandardID") \
    X(37399, SensingMethod, "SensingMethod") \
    /* Exif 2.3 */ \
    X(34864, SensitivityType, "SensitivityType") \
    X(34865, StandardOutputSensitivity, "StandardOutputSensitivity") \
    X(34866, RecommendedExposureIndex, "RecommendedExposureIndex") \
    X(34867, ISOSpeed, "ISOSpeed") \
    X(34868, ISOSpeedLatitudeyyy, "ISOSpeedLatitudeyyy") \
    X(34869, ISOSpeedLatitudezzz, "ISOSpeedLatitudezzz") \
    X(36864, ExifVersion, "ExifVersion") \
    X(36867, DateTimeOriginal, "DateTimeOriginal") \
    X(36868, DateTimeDigitized, "DateTimeDigitized") \
    X(36880, OffsetTime, "OffsetTime") \
    X(36881, OffsetTimeOriginal, "OffsetTimeOriginal") \
    X(36882, OffsetTimeDigitized, "OffsetTimeDigitized") \
    X(37121, ComponentsConfiguration, "ComponentsConfiguration") \
    X(37122, CompressedBitsPerPixel, "CompressedBitsPerPixel") \
    X(37377, ShutterSpeedValue, "ShutterSpeedValue") \
    X(37378, ApertureValue, "ApertureValue") \
    X(37379, BrightnessValue, "BrightnessValue") \
    X(37380, ExposureBiasValue, "ExposureBiasValue") \
    X(37381, MaxApertureValue, "MaxApertureValue") \
    X(37382, SubjectDistance, "SubjectDistance") \
    X(37383, MeteringMode, "MeteringMode") \
    X(37384, LightSource, "LightSource") \
    X(37385, Flash, "Flash") \
    X(37386, FocalLength, "FocalLength") \
    X(37396, SubjectArea, "SubjectArea") \
    X(37500, MakerNote, "MakerNote") \
    X(37510, UserComment, "UserComment") \
    X(37520, SubSecTime, "SubSecTime") \
    X(37521, SubSecTimeOriginal, "SubSecTimeOriginal") \
    X(37522, SubSecTimeDigitized, "SubSecTimeDigitized") \
    X(40960, FlashpixVersion, "FlashpixVersion") \
    X(40961, ColorSpace, "ColorSpace") \
    X(40962, PixelXDimension, "PixelXDimension") \
    X(40963, PixelYDimension, "PixelYDimension") \
    X(40964, RelatedSoundFile, "RelatedSoundFile") \
    X(40965, InteroperabilityIFD, "InteroperabilityIFD") \
    X(41483, ExifFlashEnergy, "FlashEnergy") \
    X(41484, ExifSpatialFrequencyResponse, "SpatialFrequencyResponse") \
    X(41486, ExifFocalPlaneXResolution, "FocalPlaneXResolution") \
    X(41487, ExifFocalPlaneYResolution, "FocalPlaneYResolution") \
    X(41488, ExifFocalPlaneResolutionUnit, "FocalPlaneResolutionUnit") \
    X(41492, SubjectLocation, "SubjectLocation") \
    X(41493, ExifExposureIndex, "ExposureIndex") \
    X(41495, ExifSensingMethod, "SensingMethod") \
    X(41728, FileSource, "FileSource") \
    X(41729, SceneType, "SceneType") \
    X(41730, ExifCFAPattern, "CFAPattern") \
    X(41985, CustomRendered, "CustomRendered") \
    X(41986, ExposureMode, "ExposureMode") \
    X(41987, WhiteBalance, "WhiteBalance") \
    X(41988, DigitalZoomRatio, "DigitalZoomRatio") \
    X(41989, FocalLengthIn35mmFilm, "FocalLengthIn35mmFilm") \
    X(41990, SceneCaptureType, "SceneCaptureType") \
    X(41991, GainControl, "GainControl") \
    X(41992, Contrast, "Contrast") \
    X(41993, Saturation, "Saturation") \
    X(41994, Sharpness, "Sharpness") \
    X(41995, DeviceSettingDescription, "DeviceSettingDescription") \
    X(41996, SubjectDistanceRange, "SubjectDistanceRange") \
    X(42016, ImageUniqueID, "ImageUniqueID") \
    X(42032, CameraOwnerName, "CameraOwnerName") \
    X(42033, BodySerialNumber, "BodySerialNumber") \
    X(42034, LensSpecification, "LensSpecification") \
    X(42035, LensMake, "LensMake") \
    X(42036, LensModel, "LensModel") \
    X(42037, LensSerialNumber, "LensSerialNumber") \
    X(42240, Gamma, "Gamma") \
    /* DNG 1.0 to 1.7 */ \
    X(50706, DNGVersion, "DNGVersion") \
    X(50707, DNGBackwardVersion, "DNGBackwardVersion") \
    X(50708, UniqueCameraModel, "UniqueCameraModel") \
    X(50709, LocalizedCameraModel, "LocalizedCameraModel") \
    X(50710, CFAPlaneColor, "CFAPlaneColor") \
    X(50711, CFALayout, "CFALayout") \
    X(50712, LinearizationTable, "LinearizationTable") \
    X(50713, BlackLevelRepeatDim, "BlackLevelRepeatDim") \
    X(50714, BlackLevel, "BlackLevel") \
    X(50715, BlackLevelDeltaH, "BlackLevelDeltaH") \
    X(50716, BlackLevelDeltaV, "BlackLevelDeltaV") \
    X(50717, WhiteLevel, "WhiteLevel") \
    X(50718, DefaultScale, "DefaultScale") \
    X(50719, DefaultCropOrigin, "DefaultCropOrigin") \
    X(50720, DefaultCropSize, "DefaultCropSize") \
    X(50721, ColorMatrix1, "ColorMatrix1") \
    X(50722, ColorMatrix2, "ColorMatrix2") \
    X(50723, CameraCalibration1, "CameraCalibration1") \
    X(50724, CameraCalibration2, "CameraCalibration2") \
    X(50725, ReductionMatrix1, "ReductionMatrix1") \
    X(50726, ReductionMatrix2, "ReductionMatrix2") \
    X(50727, AnalogBalance, "AnalogBalance") \
    X(50728, AsShotNeutral, "AsShotNeutral") \
    X(50729, AsShotWhiteXY, "AsShotWhiteXY") \
    X(50730, BaselineExposure, "BaselineExposure") \
    X(50731, BaselineNoise, "BaselineNoise") \
    X(50732, BaselineSharpness, "BaselineSharpness") \
    X(50733, BayerGreenSplit, "BayerGreenSplit") \
    X(50734, LinearResponseLimit, "LinearResponseLimit") \
    X(50735, CameraSerialNumber, "CameraSerialNumber") \
    X(50736, LensInfo, "LensInfo") \
    X(50737, ChromaBlurRadius, "ChromaBlurRadius") \
    X(50738, AntiAliasStrength, "AntiAliasStrength") \
    X(50739, ShadowScale, "ShadowScale") \
    X(50740, DNGPrivateData, "DNGPrivateData") \
    X(50741, MakerNoteSafety, "MakerNoteSafety") \
    X(50778, CalibrationIlluminant1, "CalibrationIlluminant1") \
    X(50779, CalibrationIlluminant2, "CalibrationIlluminant2") \
    X(50780, BestQualityScale, "BestQualityScale") \
    X(50781, RawDataUniqueID, "RawDataUniqueID") \
    X(50827, OriginalRawFileName, "OriginalRawFileName") \
    X(50828, OriginalRawFileData, "OriginalRawFileData") \
    X(50829, ActiveArea, "ActiveArea") \
    X(50830, MaskedAreas, "MaskedAreas") \
    X(50831, AsShotICCProfile, "AsShotICCProfile") \
    X(50832, AsShotPreProfileMatrix, "AsShotPreProfileMatrix") \
    X(50833, CurrentICCProfile, "CurrentICCProfile") \
    X(50834, CurrentPreProfileMatrix, "CurrentPreProfileMatrix") \
    X(50879, ColorimetricReference, "ColorimetricReference") \
    X(50931, CameraCalibrationSignature, "CameraCalibrationSignature") \
    X(50932, ProfileCalibrationSignature, "ProfileCalibrationSignature") \
    X(50933, ExtraCameraProfiles, "ExtraCameraProfiles") \
    X(50934, AsShotProfileName, "AsShotProfileName") \
    X(50935, NoiseReductionApplied, "NoiseReductionApplied") \
    X(50936, ProfileName, "ProfileName") \
    X(50937, ProfileHueSatMapDims, "ProfileHueSatMapDims") \
    X(50938, ProfileHueSatMapData1, "ProfileHueSatMapData1") \
    X(50939, ProfileHueSatMapData2, "ProfileHueSatMapData2") \
    X(50940, ProfileToneCurve, "ProfileToneCurve") \
    X(50941, ProfileEmbedPolicy, "ProfileEmbedPolicy") \
    X(50942, ProfileCopyright, "ProfileCopyright") \
    X(50964, ForwardMatrix1, "ForwardMatrix1") \
    X(50965, ForwardMatrix2, "ForwardMatrix2") \
    X(50966, PreviewApplicationName, "PreviewApplicationName") \
    X(50967, PreviewApplicationVersion, "PreviewApplicationVersion") \
    X(50968, PreviewSettingsName, "PreviewSettingsName") \
    X(50969, PreviewSettingsDigest, "PreviewSettingsDigest") \
    X(50970, PreviewColorSpace, "PreviewColorSpace") \
    X(50971, PreviewDateTime, "PreviewDateTime") \
    X(50972, RawImageDigest, "RawImageDigest") \
    X(50973, OriginalRawFileDigest, "OriginalRawFileDigest") \
    X(50974, SubTileBlockSize, "SubTileBlockSize") \
    X(50975, RowInterleaveFactor, "RowInterleaveFactor") \
    X(50981, ProfileLookTableDims, "ProfileLookTableDims") \
    X(50982, ProfileLookTableData, "ProfileLookTableData") \
    X(51008, OpcodeList1, "OpcodeList1") \
    X(51009, OpcodeList2, "OpcodeList2") \
    X(51022, OpcodeList3, "OpcodeList3") \
    X(51041, NoiseProfile, "NoiseProfile") \
    X(51089, OriginalDefaultFinalSize, "OriginalDefaultFinalSize") \
    X(51090, OriginalBestQualityFinalSize, "OriginalBestQualityFinalSize") \
    X(51091, OriginalDefaultCropSize, "OriginalDefaultCropSize") \
    X(51107, ProfileHueSatMapEncoding, "ProfileHueSatMapEncoding") \
    X(51108, ProfileLookTableEncoding, "ProfileLookTableEncoding") \
    X(51109, BaselineExposureOffset, "BaselineExposureOffset") \
    X(51110, DefaultBlackRender, "DefaultBlackRender") \
    X(51111, NewRawImageDigest, "NewRawImageDigest") \
    X(51112, RawToPreviewGain, "RawToPreviewGain") \
    X(51125, DefaultUserCrop, "DefaultUserCrop") \
    X(51177, DepthFormat, "DepthFormat") \
    X(51178, DepthNear, "DepthNear") \
    X(51179, DepthFar, "DepthFar") \
    X(51180, DepthUnits, "DepthUnits") \
    X(51181, DepthMeasureType, "DepthMeasureType") \
    X(51182, EnhanceParams, "EnhanceParams") \
    X(52525, ProfileGainTableMap, "ProfileGainTableMap") \
    X(52526, SemanticName, "SemanticName") \
    X(52528, SemanticInstanceID, "SemanticInstanceID") \
    X(52529, CalibrationIlluminant3, "CalibrationIlluminant3") \
    X(52530, CameraCalibration3, "CameraCalibration3") \
    X(52531, ColorMatrix3, "ColorMatrix3") \
    X(52532, ForwardMatrix3, "ForwardMatrix3") \
    X(52533, IlluminantData1, "IlluminantData1") \
    X(52534, IlluminantData2, "IlluminantData2") \
    X(52535, IlluminantData3, "IlluminantData3") \
    X(52536, MaskSubArea, "MaskSubArea") \
    X(52537, ProfileHueSatMapData3, "ProfileHueSatMapData3") \
    X(52538, ReductionMatrix3, "ReductionMatrix3") \
    X(52543, RGBTables, "RGBTables") \
    X(52544, ProfileGainTableMap2, "ProfileGainTableMap2") \
    X(52547, ColumnInterleaveFactor, "ColumnInterleaveFactor") \
    X(52548, ImageSequenceInfo, "ImageSequenceInfo") \
    X(52550, ImageStats, "ImageStats") \
    X(52551, ProfileDynamicRange, "ProfileDynamicRange") \
    X(52552, ProfileGroupName, "ProfileGroupName") \
    X(52553, JXLDistance, "JXLDistance") \
    X(52554, JXLEffort, "JXLEffort") \
    X(52555, JXLDecodeSpeed, "JXLDecodeSpeed")

#define DNG_GPS_TAGS(X) \
    X(0, GPSVersionID, "GPSVersionID") \
    X(1, GPSLatitudeRef, "GPSLatitudeRef") \
    X(2, GPSLatitude, "GPSLatitude") \
    X(3, GPSLongitudeRef, "GPSLongitudeRef") \
    X(4, GPSLongitude, "GPSLongitude") \
    X(5, GPSAltitudeRef, "GPSAltitudeRef") \
    X(6, GPSAltitude, "GPSAltitude") \
    X(7, GPSTimeStamp, "GPSTimeStamp") \
    X(8, GPSSatellites, "GPSSatellites") \
    X(9, GPSStatus, "GPSStatus") \
    X(10, GPSMeasureMode, "GPSMeasureMode") \
    X(11, GPSDOP, "GPSDOP") \
    X(12, GPSSpeedRef, "GPSSpeedRef") \
    X(13, GPSSpeed, "GPSSpeed") \
    X(14, GPSTrackRef, "GPSTrackRef") \
    X(15, GPSTrack, "GPSTrack") \
    X(16, GPSImgDirectionRef, "GPSImgDirectionRef") \
    X(17, GPSImgDirection, "GPSImgDirection") \
    X(18, GPSMapDatum, "GPSMapDatum") \
    X(19, GPSDestLatitudeRef, "GPSDestLatitudeRef") \
    X(20, GPSDestLatitude, "GPSDestLatitude") \
    X(21, GPSDestLongitudeRef, "GPSDestLongitudeRef") \
    X(22, GPSDestLongitude, "GPSDestLongitude") \
    X(23, GPSDestBearingRef, "GPSDestBearingRef") \
    X(24, GPSDestBearing, "GPSDestBearing") \
    X(25, GPSDestDistanceRef, "GPSDestDistanceRef") \
    X(26, GPSDestDistance, "GPSDestDistance") \
    X(27, GPSProcessingMethod, "GPSProcessingMethod") \
    X(28, GPSAreaInformation, "GPSAreaInformation") \
    X(29, GPSDateStamp, "GPSDateStamp") \
    X(30, GPSDifferential, "GPSDifferential") \
    X(31, GPSHPositioningError, "GPSHPositioningError")

#define DNG_INTEROPERABILITY_TAGS(X) \
    X(1, InteroperabilityIndex, "InteroperabilityIndex") \
    X(2, InteroperabilityVersion, "InteroperabilityVersion") \
    X(4096, RelatedImageFileFormat, "RelatedImageFileFormat") \
    X(4097, RelatedImageWidth, "RelatedImageWidth") \
    X(4098, RelatedImageLength, "RelatedImageLength")
// clang-format on

namespace dng {

// Tag numbers of image directories (IFD0, its chain, SubIFDs) and of the
// Exif directory, which share one numbering: kImageWidth, kBlackLevel, ...
enum Tag : uint16_t {
#define DNG_TAG_ENUMERATOR(number, identifier, name) k##identifier = number,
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
