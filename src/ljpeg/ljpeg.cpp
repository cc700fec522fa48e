// Lossless JPEG decoder: the Huffman-coded lossless process (frame marker
// SOF3). One frame, one scan with all components interleaved, 1 to 4
// components, precision 2 to 16, predictors 1 to 7, point transform, and
// restart intervals on request (LjpegOptions).
//
// The work of one call: the marker walk here reads the frame header, the
// Huffman tables (huffman.hpp), the restart interval and the scan header; the
// sample loops (sample_loops.hpp) then decode one difference per sample
// (difference.hpp, with the bit reader of bit_reader.hpp) and add it to the
// prediction from the neighbouring samples (prediction.hpp).
#include "ljpeg/ljpeg.hpp"

#include <memory>

#include "ljpeg/huffman.hpp"
#include "ljpeg/ljpeg_internal.hpp"
#include "ljpeg/messages.hpp"
#include "ljpeg/sample_loops.hpp"

namespace dng {
namespace ljpeg_detail {
namespace {

// The sample count of a frame, up to 65535 * 65535 * 4, needs 64 bits.
static_assert(sizeof(size_t) >= 8, "frame sizes are computed in size_t");

// ---- Markers ---------------------------------------------------------------

constexpr uint8_t kSoi = 0xD8;
constexpr uint8_t kEoi = 0xD9;
constexpr uint8_t kSof3 = 0xC3;
constexpr uint8_t kDht = 0xC4;
constexpr uint8_t kSos = 0xDA;
constexpr uint8_t kDri = 0xDD;

// Start-of-frame markers are C0 to CF except C4 (DHT), C8 (JPG, reserved) and
// CC (DAC). Only SOF3 is lossless and Huffman-coded.
bool is_frame_marker(uint8_t m) {
    return m >= 0xC0 && m <= 0xCF && m != kDht && m != 0xC8 && m != 0xCC;
}

bool is_restart_marker(uint8_t m) { return m >= 0xD0 && m <= 0xD7; }

uint32_t read_u16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 8 | p[1]; }

// ---- Headers -----------------------------------------------------------------

struct Frame {
    bool present = false;  // a SOF3 segment was read
    uint32_t precision = 0;
    uint32_t height = 0;
    uint32_t width = 0;
    uint32_t components = 0;
    uint8_t ids[4] = {};
};

struct Tables {
    std::unique_ptr<HuffmanTable> slot[4];  // allocated on first definition
    bool defined[4] = {};
};

struct ScanHeader {
    uint32_t selector[4] = {};  // DC table of each frame component
    int predictor = 1;
    uint32_t point_transform = 0;
};

// The readers of the segments. The segment of the marker at `pos` runs to
// `end`, which the caller has checked against the end of the data.
void read_frame(const uint8_t* data, size_t pos, size_t end, Frame& frame) {
    if (end < pos + 10) fail(msg::kSof3Truncated);  // P, Y, X, Nf
    const uint32_t precision = data[pos + 4];
    const uint32_t components = data[pos + 9];
    if (components < 1 || components > 4) fail(msg::kComponentCount, components);
    if (precision < 2 || precision > 16) fail(msg::kPrecision, precision);
    // Component i has its identifier at pos + 10 + 3i, then sampling factors
    // and quantisation table selector, which lossless coding does not use.
    if (end < pos + 11 + 3 * (components - 1)) fail(msg::kSof3Truncated);
    frame.present = true;
    frame.precision = precision;
    frame.height = read_u16(data + pos + 5);
    frame.width = read_u16(data + pos + 7);
    frame.components = components;
    for (uint32_t i = 0; i < components; ++i) frame.ids[i] = data[pos + 10 + 3 * i];
}

void read_tables(const uint8_t* data, size_t pos, size_t end, Tables& tables) {
    // Tables back to back: class and identifier, 16 counts, the values.
    size_t p = pos + 4;
    while (p + 17 <= end) {
        const uint32_t table_class = data[p] >> 4;
        const uint32_t id = data[p] & 0x0F;
        if (id > 3) fail(msg::kTableId);
        const uint8_t* counts = data + p + 1;
        uint32_t total = 0;
        for (int i = 0; i < 16; ++i) total += counts[i];
        if (p + 17 + total > end) fail(msg::kDhtValuesTruncated);
        // Lossless coding uses DC tables (class 0); others are passed over.
        if (table_class == 0) {
            if (total > 256) fail(msg::kInvalidTable);
            if (!tables.slot[id]) tables.slot[id].reset(new HuffmanTable);
            build_table(*tables.slot[id], counts, data + p + 17, total);
            tables.defined[id] = true;
        }
        p += 17 + total;
    }
}

// The restart interval Ri of a DRI segment: its length field is 4, and Ri
// follows it.
uint32_t read_restart_interval(const uint8_t* data, size_t pos, size_t end) {
    if (end - pos != 6) fail(msg::kDriLength, static_cast<unsigned>(end - pos - 2));
    return read_u16(data + pos + 4);
}

ScanHeader read_scan_header(const uint8_t* data, size_t pos, size_t end, const Frame& frame) {
    ScanHeader scan;
    if (end < pos + 5) fail(msg::kSosTruncated);  // Ns
    const uint32_t count = data[pos + 4];
    // Scan component j: identifier at pos + 5 + 2j, table selectors (DC in
    // the high four bits) at pos + 6 + 2j.
    if (end < pos + 5 + 2 * count) fail(msg::kSosTruncated);
    for (uint32_t j = 0; j < count; ++j) {
        const uint8_t id = data[pos + 5 + 2 * j];
        const uint32_t selector = data[pos + 6 + 2 * j] >> 4;
        for (uint32_t i = 0; i < frame.components; ++i) {
            if (frame.ids[i] == id) {
                scan.selector[i] = selector;
                break;
            }
        }
    }
    // Then Ss (the predictor selection value), Se, and Ah/Al (Al is the point
    // transform). A segment that stops before Al gets predictor 1 and no
    // point transform.
    if (pos + 7 + 2 * count < end) {
        const int ss = data[pos + 5 + 2 * count];
        scan.predictor = ss >= 1 && ss <= 7 ? ss : 1;
        scan.point_transform = data[pos + 7 + 2 * count] & 0x0F;
    }
    return scan;
}

// Checks the scan against the frame: everything the decoder refuses before
// it allocates. Returns the frame's sample count.
uint64_t check_scan(size_t size, const Frame& frame, const Tables& tables,
                    const ScanHeader& header, uint32_t restart_interval) {
    if (header.point_transform >= frame.precision) {
        fail(msg::kPointTransform, header.point_transform);
    }
    for (uint32_t c = 0; c < frame.components; ++c) {
        const uint32_t selector = header.selector[c];
        if (selector > 3 || !tables.defined[selector]) fail(msg::kTableNotDefined, c);
    }
    // Every sample takes at least one bit of the stream, as no Huffman code is
    // shorter, so a frame of more samples than the stream has bits is not
    // complete: the rest decodes from the zero bits after the data. That is
    // allowed, but a stream of a few dozen bytes could claim 65535 x 65535 x 4
    // samples (34 GB, minutes of decoding). So a frame may have up to
    // kFrameSamplesAlways samples whatever its stream (8 MB, and under 0.2 s
    // of decoding from zero bits at about 40 ns a sample in the plain loop),
    // and more only with one bit per sample.
    const uint64_t frame_samples = uint64_t(frame.width) * frame.components * frame.height;
    if (frame_samples > kFrameSamplesAlways && frame_samples > 8 * uint64_t(size)) {
        fail(msg::kFrameTooLarge);
    }
    // A restart interval of lossless coding is a whole number of lines, so
    // that each one begins a line, and its first line can be predicted like
    // the first line of the scan. Encoders may not write any other: there is
    // no first line for an interval that begins inside one.
    if (frame.width != 0 && restart_interval % frame.width != 0) {
        fail(msg::kRestartInterval, restart_interval);
    }
    return frame_samples;
}

// Checks the scan against the frame and decodes the entropy-coded data, which
// runs from `start` to the end of the stream. `restart_interval` is Ri in
// pixels, 0 for none.
LjpegImage decode_scan(const uint8_t* data, size_t size, size_t start, const Frame& frame,
                       const Tables& tables, const ScanHeader& header, uint32_t restart_interval,
                       SampleLoop loop) {
    LjpegImage image;
    if (!frame.present) return image;  // no frame: an empty result
    image.width = static_cast<int32_t>(frame.width);
    image.height = static_cast<int32_t>(frame.height);
    image.components = static_cast<int32_t>(frame.components);
    image.precision = static_cast<int32_t>(frame.precision);

    check_scan(size, frame, tables, header, restart_interval);
    Scan s;
    for (uint32_t c = 0; c < frame.components; ++c) {
        s.table[c] = tables.slot[header.selector[c]].get();
    }
    const size_t line = static_cast<size_t>(frame.width) * frame.components;
    image.samples.resize(line * frame.height);
    if (image.samples.empty()) return image;

    s.width = image.width;
    s.height = image.height;
    s.components = image.components;
    s.predictor = header.predictor;
    s.mask = (1u << frame.precision) - 1;
    s.initial = 1 << (frame.precision - header.point_transform - 1);
    s.interval_lines = static_cast<int32_t>(restart_interval / frame.width);
    s.br.start(data + start, data + size);
    s.stream_end = data + size;
    s.samples = image.samples.data();
    decode_samples(s, loop);
    if (header.point_transform != 0) {
        for (uint16_t& v : image.samples) v = static_cast<uint16_t>(v << header.point_transform);
    }
    return image;
}

// The segments before the scan: the last frame header, the tables, the
// restart interval and the scan header, with the offset of the entropy-coded
// data after it.
struct Headers {
    Frame frame;
    Tables tables;
    uint32_t restart_interval = 0;
    ScanHeader scan;
    size_t data_start = 0;
};

// Reads the segments up to and including SOS.
void read_headers(const uint8_t* data, size_t size, const LjpegOptions& options, Headers& h) {
    if (size < 4 || data[0] != 0xFF || data[1] != kSoi) fail(msg::kNoSoi);
    size_t pos = 2;
    for (;;) {
        if (pos + 1 >= size) fail(msg::kNoSos);
        if (data[pos] != 0xFF) {  // a stray byte between segments
            ++pos;
            continue;
        }
        const uint8_t m = data[pos + 1];
        if (m == 0xFF) {  // the first FF was a fill byte
            ++pos;
            continue;
        }
        if (m == kEoi) fail(msg::kNoSos);
        if (is_restart_marker(m)) {  // no length
            pos += 2;
            continue;
        }
        if (is_frame_marker(m) && m != kSof3) fail(msg::kFrameMarker, m);
        if (pos + 3 >= size) fail(msg::kNoSos);
        // The length counts itself but not the marker.
        const size_t end = pos + 2 + read_u16(data + pos + 2);
        if (m == kSof3) {
            if (end > size) fail(msg::kSof3Truncated);
            read_frame(data, pos, end, h.frame);
        } else if (m == kDht) {
            if (end > size) fail(msg::kDhtTruncated);
            read_tables(data, pos, end, h.tables);
        } else if (m == kDri && options.restart_intervals) {
            if (end > size) fail(msg::kDriTruncated);
            h.restart_interval = read_restart_interval(data, pos, end);
        } else if (m == kSos) {
            if (end > size) fail(msg::kSosTruncated);
            h.scan = read_scan_header(data, pos, end, h.frame);
            h.data_start = end;
            return;
        }
        pos = end;
    }
}

}  // namespace

LjpegImage decode_ljpeg(const uint8_t* data, size_t size, SampleLoop loop,
                        const LjpegOptions& options) {
    Headers h;
    read_headers(data, size, options, h);
    return decode_scan(data, size, h.data_start, h.frame, h.tables, h.scan, h.restart_interval,
                       loop);
}

}  // namespace ljpeg_detail

LjpegImage decode_ljpeg(const uint8_t* data, size_t size) {
    return ljpeg_detail::decode_ljpeg(data, size, ljpeg_detail::SampleLoop::fast);
}

LjpegImage decode_ljpeg(const uint8_t* data, size_t size, const LjpegOptions& options) {
    return ljpeg_detail::decode_ljpeg(data, size, ljpeg_detail::SampleLoop::fast, options);
}

std::optional<uint64_t> ljpeg_frame_samples(const uint8_t* data, size_t available,
                                            size_t size, const LjpegOptions& options) {
    ljpeg_detail::Headers h;
    try {
        ljpeg_detail::read_headers(data, available, options, h);
        if (!h.frame.present) return 0;
        return ljpeg_detail::check_scan(size, h.frame, h.tables, h.scan, h.restart_interval);
    } catch (const std::runtime_error&) {
        // Headers that go on past the bytes at hand may yet be whole; the
        // whole stream's are refused by the decoder before it allocates.
        if (available < size) return std::nullopt;
        return 0;
    }
}

}  // namespace dng
