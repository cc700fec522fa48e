// The parser's failure messages. They are part of the interface: callers and
// tests match them exactly. Some are completed by a number or the path.
#pragma once

#include <cstdint>
#include <string>

#include "dng/tag_table.hpp"

namespace dng::msg {

inline const std::string kCannotOpen = "Cannot open file: ";
inline const std::string kBadByteOrder = "Invalid TIFF byte order mark";
inline const std::string kBadMagic = "Invalid TIFF magic number: ";
inline const std::string kReadFailed = "Read failed at offset ";
inline const std::string kFileObjectNoPosition =
    "The file object's seek() and tell() give no position";
inline const std::string kOutOfMemory = "Out of memory while reading the file";

inline const std::string kEmptyTag = "Empty tag";
inline const std::string kEmptyRational = "Empty rational tag";
inline const std::string kEmptySrational = "Empty srational tag";

inline const std::string kNoRawIfd = "No CFA or LinearRaw IFD found in DNG SubIFDs";
inline const std::string kNoRawImage = "No CFA or LinearRaw image found in IFD0 or its SubIFDs";

inline const std::string kUnsupportedCompression = "Unsupported compression: ";
inline const std::string kUnsupportedCompressionTail =
    ". Only uncompressed (1) and LJPEG (7) are supported.";
inline const std::string kUnsupportedBits = "Unsupported BitsPerSample for uncompressed: ";
inline const std::string kUnsupportedBitsTail = ". Only 16-bit is supported.";
inline const std::string kUnsupportedBitsWideTail = ". Only 8- to 16-bit samples are supported.";
inline const std::string kUnsupportedPlanar =
    "Unsupported PlanarConfiguration 2 (separate planes)";
inline const std::string kPackedPieceTooShort =
    "Uncompressed strip or tile is shorter than its rows: piece ";
// The name of a compression that is not read, after its number, e.g. " (VC-5)".
inline std::string compression_name(uint32_t compression) {
    switch (compression) {
        case 2: return " (CCITT RLE)";
        case 5: return " (LZW)";
        case 6: return " (old-style JPEG)";
        case 8: return " (Deflate)";
        case 9: return " (VC-5)";
        case 32773: return " (PackBits)";
        case 32946: return " (Deflate)";
        case 34892: return " (lossy JPEG)";
        case 52546: return " (JPEG XL)";
        default: return " (unknown)";
    }
}

inline const std::string kNoJxlDecoder =
    "Unsupported compression: 52546 (JPEG XL): this build has no JPEG XL decoder";
inline const std::string kNoJpegDecoder =
    "Unsupported lossy JPEG: this build has no lossy JPEG decoder";
// One of the two above, followed by why the build has no such decoder when
// that is known: "... decoder (built with DNG_WITH_JXL=OFF)".
inline std::string no_decoder(const std::string& message, const char* left_out) {
    return left_out ? message + " (" + left_out + ")" : message;
}

inline const std::string kMissingStrips = "Missing StripOffsets or StripByteCounts";
inline const std::string kMissingPieces =
    "Missing TileOffsets/TileByteCounts or StripOffsets/StripByteCounts";
inline const std::string kImageTooLarge = "Raw image size overflows";

// Bounds on what a file can make the parser do, each followed by a number.
// Each refuses only a claim far beyond both a generous constant and the
// file's size (docs/robustness.md has the figures).
inline const std::string kImageLargerThanFile =
    "Raw image has more samples than the file can hold: ";
inline const std::string kPiecesLargerThanFile =
    "Tile or strip byte counts add up to more than the file size: ";
inline const std::string kPiecesDecodeTooMuch =
    "Tiles or strips decode to more samples than the file can hold: ";
inline const std::string kTilesLargerThanImage =
    "Tiles are far larger than the image: ";
inline const std::string kSubIfdsLargerThanFile =
    "SubIFDs add up to more than the file size: ";
inline const std::string kDirectoriesLargerThanFile =
    "Directories add up to more than the file size: ";
inline const std::string kDecodeLargerThanFile =
    "Tile needs more memory to decode than the file can hold: ";

// Damage the wide rules name (the exact rules read what no piece covers as
// zeros, and a piece past the end of the file is their read failure).
inline const std::string kPiecesDoNotCover = "Strips or tiles do not cover the raw image: ";
inline const std::string kFileTruncated = "File is truncated: ";

// Preview images, each message but the last followed by a number.
inline const std::string kPreviewLargerThanFile =
    "Preview has more pixels than the file can hold: ";
inline const std::string kPreviewUnsupportedCompression = "Unsupported preview compression: ";
inline const std::string kPreviewUnsupportedSamples =
    "Unsupported preview: only 8-bit samples, 1 or 3 to a pixel, are read; samples per pixel ";
inline const std::string kPreviewUnsupportedBits =
    "Unsupported preview: only 8-bit samples, 1 or 3 to a pixel, are read; bits per sample ";
inline const std::string kPreviewUnsupportedPhotometric =
    "Unsupported uncompressed preview: PhotometricInterpretation ";
inline const std::string kPreviewNotDct =
    "Unsupported preview: a JPEG stream that is not DCT-coded, SOF marker 0x";
inline const std::string kPreviewPieceTooShort =
    "Uncompressed preview strip or tile is shorter than its rows: piece ";
inline const std::string kPreviewMissingPieces = "Preview has no strips or tiles";

// Semantic masks, each message but the last followed by a number.
inline const std::string kMaskLargerThanFile =
    "Semantic mask has more pixels than the file can hold: ";
inline const std::string kMaskUnsupportedCompression = "Unsupported semantic mask compression: ";
inline const std::string kMaskUnsupportedSamples =
    "Unsupported semantic mask: only one sample a pixel is read; samples per pixel ";
inline const std::string kMaskUnsupportedBits =
    "Unsupported semantic mask: only 8-bit samples (and 16-bit ones, not as lossy JPEG) are "
    "read; bits per sample ";
inline const std::string kMaskNotDct =
    "Unsupported semantic mask: a lossy JPEG stream that is not DCT-coded, SOF marker 0x";
inline const std::string kMaskPieceTooShort =
    "Uncompressed semantic mask strip or tile is shorter than its rows: piece ";
inline const std::string kMaskMissingPieces = "Semantic mask has no strips or tiles";

// ---------------------------------------------------------------------------
// Field types and sample counts under the wide rules

// TIFF's name of a field type code, e.g. "RATIONAL"; "type 99" for a code
// outside 1 to 13.
inline std::string field_type_name(uint16_t type) {
    static const char* const kNames[] = {nullptr, "BYTE", "ASCII", "SHORT", "LONG", "RATIONAL",
                                         "SBYTE", "UNDEFINED", "SSHORT", "SLONG", "SRATIONAL",
                                         "FLOAT", "DOUBLE", "IFD"};
    if (type >= 1 && type <= 13) return kNames[type];
    return "type " + std::to_string(type);
}

// "Tag ImageWidth (256)", or "Tag 65000" for a number the tag table does not list.
inline std::string tag_label(uint16_t tag) {
    const char* name = tag_name(tag);
    return name ? "Tag " + std::string(name) + " (" + std::to_string(tag) + ")"
                : "Tag " + std::to_string(tag);
}

// "Tag ImageWidth (256) has a type it cannot hold: RATIONAL"
inline std::string wrong_field_type(uint16_t tag, uint16_t type) {
    return tag_label(tag) + " has a type it cannot hold: " + field_type_name(type);
}

// "Tag BitsPerSample (258) holds a value too large for it: 1048576"
inline std::string value_too_large(uint16_t tag, uint64_t value) {
    return tag_label(tag) + " holds a value too large for it: " + std::to_string(value);
}

// Each followed by the SamplesPerPixel of the raw image.
inline const std::string kCfaSamplesPerPixel = "CFA image must have SamplesPerPixel 1, not ";
inline const std::string kLinearRawSamplesPerPixel =
    "LinearRaw image must have SamplesPerPixel 1 to 4, not ";

}  // namespace dng::msg
