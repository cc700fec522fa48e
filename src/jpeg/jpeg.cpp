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

// A progressive stream may hold any number of scans, each a pass over every
// block of the frame: a tile of half a megabyte with 2,647 scans takes half
// a minute. The encoders' own progressions use at most a dozen or so (ten
// for libjpeg's default script for colour); more than this is refused, as
// libjpeg-turbo's tools refuse past a limit of their own.
constexpr int kMaxScans = 64;

extern "C" void limit_scans(j_common_ptr cinfo) {
    const auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->input_scan_number <= kMaxScans) return;
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    std::snprintf(err->message, sizeof err->message, "more than %d scans", kMaxScans);
    std::longjmp(err->jump, 1);
}

// Runs libjpeg over the stream. Returns false with err.message set when
// libjpeg fails. No C++ object with a destructor lives in this function, so
// the longjmp out of libjpeg skips nothing; libjpeg's own memory (the row
// buffer included) is freed by jpeg_destroy_decompress on both ways out.
bool decode_with_libjpeg(const uint8_t* data, size_t size, const JpegFrame& frame,
                         const SampleWindow& out, ErrorManager& err) {
    jpeg_decompress_struct cinfo{};
    jpeg_progress_mgr progress{};
    progress.progress_monitor = limit_scans;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = fail_decoding;
    err.pub.emit_message = handle_message;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    cinfo.progress = &progress;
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

#define DNG_JPEG_STRING(x) #x
#define DNG_JPEG_VERSION_TEXT(x) DNG_JPEG_STRING(x)

std::string jpeg_library_version() {
#ifdef LIBJPEG_TURBO_VERSION
    return "libjpeg-turbo " DNG_JPEG_VERSION_TEXT(LIBJPEG_TURBO_VERSION);
#else
    // 62 for 6b, 80 for 8, ...
    return "libjpeg " + std::to_string(JPEG_LIB_VERSION / 10) +
           (JPEG_LIB_VERSION % 10 ? std::string(1, char('a' + JPEG_LIB_VERSION % 10 - 1)) : "");
#endif
}

}  // namespace dng
