#include "jpeg/jpeg.hpp"

// libjpeg's header needs size_t and FILE declared before it.
#include <cstdio>
#include <cstring>
#include <csetjmp>

#include <jpeglib.h>
// After jpeglib.h, whose configuration decides which messages exist.
#include <jerror.h>

#include <stdexcept>

#include "common/errors.hpp"

// The sample size this libjpeg decodes (libjpeg-turbo 3 no longer sets it
// and decodes 8 bits through this interface).
#ifndef BITS_IN_JSAMPLE
#define BITS_IN_JSAMPLE 8
#endif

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

namespace {

// libjpeg reports a fatal error by calling error_exit, which must not
// return; this one jumps back to decode_with_libjpeg with the message kept.
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

extern "C" void fail_decoding(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// Warnings that mean pixels were lost (libjpeg goes on with grey or zero
// data) end decoding as errors; the rest, such as stray bytes between
// markers or an unknown JFIF revision, and all trace messages are dropped,
// so nothing is ever printed.
extern "C" void handle_message(j_common_ptr cinfo, int level) {
    if (level >= 0) return;
    switch (cinfo->err->msg_code) {
#if defined(D_ARITH_CODING_SUPPORTED) || JPEG_LIB_VERSION >= 70
        case JWRN_ARITH_BAD_CODE:
#endif
        case JWRN_BOGUS_PROGRESSION:
        case JWRN_HIT_MARKER:
        case JWRN_HUFF_BAD_CODE:
        case JWRN_MUST_RESYNC:
        case JWRN_NOT_SEQUENTIAL:
            fail_decoding(cinfo);
            break;
        default:
            break;
    }
}

// Runs libjpeg over the stream. Returns false with err.message set when
// libjpeg fails. No C++ object with a destructor lives in this function, so
// the longjmp out of libjpeg skips nothing; libjpeg's own memory (the row
// buffer included) is freed by jpeg_destroy_decompress on both ways out.
bool decode_with_libjpeg(const uint8_t* data, size_t size, const JpegFrame& frame,
                         const SampleWindow& out, ErrorManager& err) {
    jpeg_decompress_struct cinfo{};
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = fail_decoding;
    err.pub.emit_message = handle_message;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    // Some libjpeg versions declare the buffer non-const; it is only read.
    jpeg_mem_src(&cinfo, const_cast<unsigned char*>(data), static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    // libjpeg reads the frame header that read_jpeg_frame checked, and its
    // default output colour space is the one the stream declares (Adobe
    // transform flag, JFIF marker or component ids): YCbCr becomes RGB,
    // YCCK becomes CMYK, and RGB, CMYK, grey and unknown stay as they are.
    jpeg_start_decompress(&cinfo);
    if (cinfo.output_width != frame.width || cinfo.output_height != frame.height ||
        static_cast<uint32_t>(cinfo.output_components) != frame.components) {
        std::snprintf(err.message, sizeof err.message, "output does not match the frame header");
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    const uint32_t components = frame.components;
    JSAMPARRAY row = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo),
                                                JPOOL_IMAGE, cinfo.output_width * components, 1);
    // Rows below the window are never decoded.
    while (cinfo.output_scanline < out.height) {
        const uint32_t y = cinfo.output_scanline;
        if (jpeg_read_scanlines(&cinfo, row, 1) != 1) {
            std::snprintf(err.message, sizeof err.message, "no data for line %u", y);
            jpeg_destroy_decompress(&cinfo);
            return false;
        }
        const JSAMPLE* src = row[0];
        uint16_t* dst = out.origin + y * out.row_stride;
        for (uint32_t x = 0; x < out.width; ++x) {
            for (uint32_t c = 0; c < components; ++c) dst[c] = src[c];
            src += components;
            dst += out.samples;
        }
    }
    jpeg_destroy_decompress(&cinfo);
    return true;
}

std::string hex_byte(int value) {
    char text[3];
    std::snprintf(text, sizeof text, "%02X", value & 0xFF);
    return text;
}

}  // namespace

void decode_jpeg_tile(const uint8_t* data, size_t size, uint32_t tile_width,
                      uint32_t tile_length, uint32_t samples, const SampleWindow& out) {
    if (samples != out.samples) throw std::runtime_error(jpeg_msg::kSamplesMismatch);
    const std::optional<JpegFrame> frame = read_jpeg_frame(data, size);
    if (!frame) throw std::runtime_error(jpeg_msg::kNoFrame);
    if (!is_lossy_jpeg_marker(frame->marker)) {
        throw UnsupportedError(jpeg_msg::kUnsupportedProcess + hex_byte(frame->marker));
    }
    // DCT frames are 8- or 12-bit. A libjpeg build decodes one of the two,
    // and libjpeg-turbo 2.x as distributions ship it decodes 8 bits.
    if (frame->precision != BITS_IN_JSAMPLE) {
        if (frame->precision == 12) throw UnsupportedError(jpeg_msg::kUnsupported12Bit);
        throw std::runtime_error(jpeg_msg::kBadPrecision + std::to_string(frame->precision));
    }
    if (frame->width != tile_width || frame->height != tile_length ||
        frame->components != samples) {
        throw std::runtime_error(
            jpeg_msg::kSizeMismatch + std::to_string(frame->width) + "x" +
            std::to_string(frame->height) + "x" + std::to_string(frame->components) +
            " in the stream, " + std::to_string(tile_width) + "x" +
            std::to_string(tile_length) + "x" + std::to_string(samples) + " in the file");
    }
    ErrorManager err{};
    if (!decode_with_libjpeg(data, size, *frame, out, err)) {
        throw std::runtime_error(jpeg_msg::kDamaged + err.message);
    }
}

}  // namespace dng
