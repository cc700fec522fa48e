#include "common/jpeg_frame.hpp"

namespace dng {
namespace {

constexpr int kSoi = 0xD8;
constexpr int kEoi = 0xD9;
constexpr int kSos = 0xDA;
constexpr int kTem = 0x01;

bool is_frame_marker(int marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
           marker != 0xCC;
}

// Markers without a length field: TEM, RSTm and SOI.
bool is_standalone_marker(int marker) {
    return marker == kTem || (marker >= 0xD0 && marker <= 0xD7) || marker == kSoi;
}

uint32_t read_u16(const uint8_t* p) { return uint32_t{p[0]} << 8 | p[1]; }

}  // namespace

std::optional<JpegFrame> read_jpeg_frame(const uint8_t* data, size_t size) {
    if (data == nullptr || size < 2 || data[0] != 0xFF || data[1] != kSoi) return std::nullopt;
    size_t pos = 2;
    while (pos < size) {
        // Bytes other than 0xFF between segments are skipped, as libjpeg
        // does; any number of 0xFF fill bytes may precede a marker.
        while (pos < size && data[pos] != 0xFF) ++pos;
        while (pos < size && data[pos] == 0xFF) ++pos;
        if (pos >= size) return std::nullopt;
        const int marker = data[pos++];
        if (is_standalone_marker(marker)) continue;
        if (marker == kEoi || marker == kSos || marker == 0x00) return std::nullopt;
        if (size - pos < 2) return std::nullopt;
        const uint32_t length = read_u16(data + pos);  // counts its own two bytes
        if (length < 2 || length > size - pos) return std::nullopt;
        if (is_frame_marker(marker)) {
            // P (1 byte), Y (2), X (2), Nf (1), then the components.
            if (length < 8) return std::nullopt;
            const uint8_t* p = data + pos + 2;
            JpegFrame frame;
            frame.marker = marker;
            frame.precision = p[0];
            frame.height = read_u16(p + 1);
            frame.width = read_u16(p + 3);
            frame.components = p[5];
            return frame;
        }
        pos += length;
    }
    return std::nullopt;
}

int jpeg_frame_marker(const uint8_t* data, size_t size) {
    const std::optional<JpegFrame> frame = read_jpeg_frame(data, size);
    return frame ? frame->marker : 0;
}

bool is_lossy_jpeg_marker(int marker) {
    // Baseline, extended and progressive DCT, Huffman (C0-C2) or arithmetic
    // (C9, CA) coded. Lossless (C3, CB) and hierarchical (C5-C7, CD-CF)
    // frames are not DCT frames libjpeg decodes.
    return marker == 0xC0 || marker == 0xC1 || marker == 0xC2 || marker == 0xC9 ||
           marker == 0xCA;
}

}  // namespace dng
