// The parser's failure messages. They are part of the interface: callers and
// tests match them exactly. Some are completed by a number or the path.
#pragma once

#include <cstdint>
#include <string>

namespace dng::msg {

inline const std::string kCannotOpen = "Cannot open file: ";
inline const std::string kBadByteOrder = "Invalid TIFF byte order mark";
inline const std::string kBadMagic = "Invalid TIFF magic number: ";
inline const std::string kReadFailed = "Read failed at offset ";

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

}  // namespace dng::msg
