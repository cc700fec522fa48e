/*
 * Finds the semantic masks among a file's directories and decodes one into a tightly packed buffer
 * of 8-bit or 16-bit samples. find_masks is lenient: optional values that cannot be read become
 * absent, and a directory that cannot be described is skipped. decode_mask is strict: it first
 * runs the support and size checks, then has for_each_piece hand it each strip or tile, which it
 * copies, decodes as lossless JPEG or passes to a supplied decoder. The decoded samples reach the
 * output through MaskOut, apart from 8-bit uncompressed rows, which are copied directly.
 */
#include "dng/masks.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

#include "common/errors.hpp"
#include "common/jpeg_frame.hpp"
#include "dng/image_directory.hpp"
#include "dng/messages.hpp"
#include "dng/pieces.hpp"
#include "dng/tag_table.hpp"
#include "ljpeg/ljpeg.hpp"

namespace dng {

namespace {

// What the text values of all masks (names, XMP packets) may cost, added
// up: the bound of the directories' own values, max(1 MiB, 4 x the file's
// size). Many mask directories may point to one large value; past the bound
// a value reads as absent.
struct TextBudget {
    // Bytes still to be spent, shared by the masks of one find_masks call, so large values in
    // early directories can leave later ones without text.
    uint64_t left;
    // Charges the size the entry claims, before it is read. A refused value costs nothing, so a
    // smaller one after it may still fit.
    bool spend(const IfdEntry& e) {
        const uint64_t size = value_size(e);
        if (size > left) return false;
        left -= size;
        return true;
    }
};

// A text tag of the mask, nullopt when absent or unreadable.
std::optional<std::string> text_or_none(TiffReader& reader, const Ifd& ifd, uint16_t tag,
                                        TextBudget& budget) {
    // A value that is charged but then fails to read stays charged.
    const IfdEntry* e = find_entry(ifd, tag);
    if (!e || !budget.spend(*e)) return std::nullopt;
    try {
        return typed::read_string(reader, *e);
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
}

// Gives the four numbers only when they are consistent with the mask's size; otherwise the tag
// counts as absent and the mask itself is kept.
std::optional<std::array<uint32_t, 4>> read_sub_area(TiffReader& reader, const Ifd& ifd,
                                                     uint32_t width, uint32_t height) {
    const IfdEntry* e = find_entry(ifd, kMaskSubArea);
    // The count is checked before reading, which bounds the read and makes v[0] to v[3] exist
    // below.
    if (!e || e->count != 4) return std::nullopt;
    std::vector<uint32_t> v;
    try {
        v = typed::read_uints(reader, *e, tag_types(kMaskSubArea));
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
    // top, left, whole width, whole height: the mask must lie inside.
    const uint64_t top = v[0], left = v[1], whole_w = v[2], whole_h = v[3];
    // The sums are 64-bit, so large offsets cannot wrap past the test. Touching the edge is
    // allowed: a mask 100 wide and 50 high at top 10, left 20 fits a whole of 120 x 60 exactly.
    if (width == 0 || height == 0 || top + height > whole_h || left + width > whole_w) {
        return std::nullopt;
    }
    return std::array<uint32_t, 4>{v[0], v[1], v[2], v[3]};
}

// Returns the packet as stored, including NULs, where text_or_none stops at the first one. An
// empty value gives an empty string, not nullopt.
std::optional<std::string> read_xmp(TiffReader& reader, const Ifd& ifd, TextBudget& budget) {
    const IfdEntry* e = find_entry(ifd, kXMP);
    // The packet's own limit is tested before the budget, so an oversized packet is passed over
    // without using up what other masks may need.
    if (!e || value_size(*e) > kMaskXmpBytesMax || !budget.spend(*e)) return std::nullopt;
    try {
        const FieldValue v = read_field_value(reader, *e);
        // BYTE values are decoded into `integers` and UNDEFINED or ASCII into `bytes`, so the
        // integer form has to be turned back into characters.
        if (v.bytes.empty() && !v.integers.empty()) {
            std::string text;
            for (int64_t b : v.integers) text.push_back(static_cast<char>(b));
            return text;
        }
        return std::string(v.bytes.begin(), v.bytes.end());
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
}

// Matches SubIFDs at any depth below IFD0, such as "SubIFD 0.1", but not "IFD1 SubIFD 0". "SubIFD
// 0 Exif" would match as well, so find_masks tests the directory's kind first.
bool in_ifd0_tree(const std::string& name) {
    return name == "IFD0" || name.rfind("SubIFD ", 0) == 0;
}

// Chooses which size limit applies. Compression 7 counts as lossless here although its stream may
// be DCT coded; decode_mask finds that out from the frame marker and checks again.
ImageCoding coding_of(uint32_t compression) {
    if (compression == kJpegXl) return ImageCoding::jpeg_xl;
    if (compression == kLossyJpeg) return ImageCoding::lossy_jpeg;
    return ImageCoding::lossless;
}

std::string hex(int value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X", value & 0xFF);
    return text;
}

// Where decoded samples go: the mask's own buffer, 1 or 2 bytes a sample.
struct MaskOut {
    uint8_t* data;
    uint32_t width;
    uint32_t sample_bytes;
    uint32_t largest;  // 255 or 65535

    // n samples of one row, from column x.
    void put_row(uint64_t x, uint64_t y, const uint16_t* in, uint64_t n) const {
        // Counted in samples, hence the doubling for 16-bit output: with width 10, column 3 of row
        // 2 is sample 23, at byte 46.
        const uint64_t at = y * width + x;
        if (sample_bytes == 1) {
            uint8_t* row = data + at;
            for (uint64_t k = 0; k < n; ++k) {
                // Clamped before narrowing: 300 becomes 255, where a bare cast would leave 44.
                row[k] = static_cast<uint8_t>(std::min<uint16_t>(in[k], 255));
            }
        } else {
            std::memcpy(data + 2 * at, in, 2 * n);  // 16-bit: every value fits
        }
    }

    // Goes through memcpy for 16-bit samples because `data` is a byte pointer with no promised
    // alignment. The sample is written in the machine's byte order.
    void put(uint64_t x, uint64_t y, uint32_t value) const {
        const uint32_t v = std::min(value, largest);
        const uint64_t at = y * width + x;
        if (sample_bytes == 1) {
            data[at] = static_cast<uint8_t>(v);
        } else {
            const uint16_t s = static_cast<uint16_t>(v);
            std::memcpy(data + 2 * at, &s, 2);
        }
    }
};

// A lossless JPEG frame placed in its cell, clipped to the cell: in raster
// order when a frame line holds one cell row (a one-channel tile coded as
// two components at half width among them), else one decoded column a
// pixel, its first component.
void place_lossless(const LjpegImage& img, uint64_t x0, uint64_t y0, uint32_t w, uint32_t h,
                    uint32_t cell_width, const MaskOut& out) {
    const uint64_t x = uint64_t(img.width), y = uint64_t(img.height);
    const uint64_t nf = uint64_t(img.components);
    const uint16_t* in = img.samples.data();
    if (img.samples.empty()) return;
    // A 256-wide tile coded as 128 columns of 2 components has 128 x 2 = 256 samples a line, so
    // each line is one cell row and its first w samples are copied.
    if (x * nf == cell_width) {
        const uint64_t rows = std::min<uint64_t>(y, h);
        for (uint64_t r = 0; r < rows; ++r) out.put_row(x0, y0 + r, in + r * cell_width, w);
        return;
    }
    const uint64_t rows = std::min<uint64_t>(y, h);
    const uint64_t cols = std::min<uint64_t>(x, w);
    for (uint64_t r = 0; r < rows; ++r) {
        // Here the components belong to one pixel: the step of nf skips to the next pixel's first
        // component. Rows and columns the frame lacks are left unwritten.
        for (uint64_t c = 0; c < cols; ++c) out.put(x0 + c, y0 + r, in[(r * x + c) * nf]);
    }
}

}  // namespace

// Masks come out in directory order, each keeping its index in `directories`. One that throws is
// dropped whole, since it is added to the list only as the last step.
std::vector<MaskInfo> find_masks(TiffReader& reader, const std::vector<Directory>& directories) {
    std::vector<MaskInfo> masks;
    TextBudget text{
        std::max(kDirectoryBytesAlways, kDirectoryBytesPerFileByte * reader.file_size())};
    for (size_t i = 0; i < directories.size(); ++i) {
        const Directory& d = directories[i];
        if (d.kind != DirectoryKind::image || !in_ifd0_tree(d.name)) continue;
        const IfdEntry* type = find_entry(d.ifd, kNewSubfileType);
        try {
            // Without NewSubfileType a directory is taken as no mask.
            if (!type || typed::read_uint(reader, *type, tag_types(kNewSubfileType)) !=
                              kSemanticMaskSubfileType) {
                continue;
            }
            MaskInfo m;
            static_cast<ImageDirectoryInfo&>(m) = read_image_directory(reader, d.ifd, i);
            m.name = text_or_none(reader, d.ifd, kSemanticName, text);
            m.instance_id = text_or_none(reader, d.ifd, kSemanticInstanceID, text);
            m.sub_area = read_sub_area(reader, d.ifd, m.width, m.height);
            m.xmp = read_xmp(reader, d.ifd, text);
            masks.push_back(std::move(m));
        } catch (const std::runtime_error&) {
            // Size tags of a type that holds no such value, or cut off by the
            // end of the file: not a mask that can be described.
        }
    }
    return masks;
}

// Limits the image by what a file of this size may hold: lossless codings by output bytes, lossy
// ones by pixel count. A second check does the same for a single piece, whose cell can be larger
// than the image.
void require_mask_fits_file(const MaskInfo& m, uint64_t file_size) {
    const uint64_t pixels = uint64_t(m.width) * m.height;
    const ImageCoding coding = coding_of(m.compression);
    const uint64_t bytes = pixels * mask_sample_bytes(m);  // < 2^65? width, height < 2^32
    // The pixel count itself fits 64 bits, but multiplying by the sample size can wrap; dividing
    // back then gives a different number.
    const bool overflows = pixels != 0 && bytes / pixels != mask_sample_bytes(m);
    const bool fits =
        coding == ImageCoding::lossless
            ? bytes <= bounds::limit(bounds::kImageBytesAlways, bounds::kImageBytesPerFileByte,
                                     file_size)
            : pixels <= lossy_samples_limit(coding, 1, file_size);
    if (overflows || !fits) {
        throw std::runtime_error(msg::kMaskLargerThanFile + std::to_string(m.width) + "x" +
                                 std::to_string(m.height));
    }
    // A lossy piece is decoded into 16-bit samples of its own, then placed;
    // a DCT stream under Compression 7 is checked when it is met.
    require_decode_fits_file(coding, 1, uint64_t(m.piece_width) * m.piece_length, 2, file_size);
}

// Tests the coding before the size, so a mask this build cannot read reports UnsupportedError even
// if it is also too large. It looks at tags only; what the pieces really contain is checked while
// decoding.
void require_mask_decodable(TiffReader& reader, const Ifd& ifd, const MaskInfo& m,
                            const TileDecoders& decoders) {
    const uint32_t c = m.compression;
    if (c != kUncompressed && c != kJpeg && c != kLossyJpeg && c != kJpegXl) {
        throw UnsupportedError(msg::kMaskUnsupportedCompression + std::to_string(c) +
                               msg::compression_name(c));
    }
    if (m.samples_per_pixel != 1) {
        throw UnsupportedError(msg::kMaskUnsupportedSamples + std::to_string(m.samples_per_pixel));
    }
    const uint32_t bits = m.bits_per_sample;
    if (bits != 8 && bits != 16) {
        throw UnsupportedError(msg::kMaskUnsupportedBits + std::to_string(bits));
    }
    if (c == kLossyJpeg && bits != 8) {
        throw UnsupportedError(msg::kMaskUnsupportedBits + std::to_string(bits));
    }
    if (c == kUncompressed && uint_or(reader, ifd, kPlanarConfiguration, 1) != 1) {
        throw UnsupportedError(msg::kUnsupportedPlanar);
    }
    if (c == kLossyJpeg && !decoders.lossy_jpeg) {
        throw UnsupportedError(msg::no_decoder(msg::kNoJpegDecoder, decoders.lossy_jpeg_left_out));
    }
    if (c == kJpegXl && !decoders.jpeg_xl) {
        throw UnsupportedError(msg::no_decoder(msg::kNoJxlDecoder, decoders.jpeg_xl_left_out));
    }
    require_mask_fits_file(m, reader.file_size());
}

// `out_data` needs width x height x the sample size in bytes, with no padding between rows. Cells
// without a piece, and parts a short lossless frame does not reach, keep what the caller put
// there.
void decode_mask(TiffReader& reader, const Ifd& ifd, const MaskInfo& m,
                 const TileDecoders& decoders, uint8_t* out_data) {
    require_mask_decodable(reader, ifd, m, decoders);
    if (m.width == 0 || m.height == 0) return;
    const uint32_t c = m.compression;
    const uint32_t bits = m.bits_per_sample;

    const MaskOut out{out_data, m.width, mask_sample_bytes(m), bits == 8 ? 255u : 65535u};
    LjpegOptions ljpeg_options;
    ljpeg_options.restart_intervals = true;  // as the raw image under the wide rules
    std::vector<uint16_t> samples;
    const auto visit = [&](const DirectoryPiece& piece, const TileGrid& grid, bool tiles,
                           PieceBudget& budget) {
        const uint8_t* bytes = piece.bytes;
        const uint32_t count = piece.count, x0 = piece.x0, y0 = piece.y0;
        const uint32_t w = piece.width, h = piece.height;
        if (c == kUncompressed) {
            const uint64_t sb = out.sample_bytes;
            const uint64_t stride = uint64_t(grid.tw) * sb;
            // Full stride for each row but the last, which needs only its visible samples. For a
            // 256-wide 16-bit tile showing 100 x 10 pixels that is 9 x 512 + 200 = 4808 bytes.
            const uint64_t needed = (uint64_t(h) - 1) * stride + uint64_t(w) * sb;
            if (count < needed) {
                throw std::runtime_error(msg::kMaskPieceTooShort + std::to_string(piece.index));
            }
            for (uint32_t y = 0; y < h; ++y) {
                const uint8_t* in = bytes + y * stride;
                if (sb == 1) {
                    std::memcpy(out_data + uint64_t(y0 + y) * m.width + x0, in, w);
                    continue;
                }
                for (uint32_t x = 0; x < w; ++x) {
                    const uint8_t* s = in + 2 * x;
                    // Uncompressed 16-bit samples follow the file's byte order, so they are
                    // assembled byte by byte instead of copied.
                    out.put(x0 + x, y0 + y,
                            reader.little_endian ? uint32_t(s[0]) | uint32_t(s[1]) << 8
                                                   : uint32_t(s[0]) << 8 | uint32_t(s[1]));
                }
            }
            return;
        }
        const std::optional<JpegFrame> frame =
            c == kJpegXl ? std::nullopt : read_jpeg_frame(bytes, count);
        // Compression 7 covers both lossless and DCT streams, and only the frame marker tells them
        // apart. If no frame is found, it goes down the lossless path.
        const bool dct = c == kLossyJpeg || (frame && is_lossy_jpeg_marker(frame->marker));
        if (c == kJpeg && !dct) {
            // Lossless JPEG: what the frame decodes to counts against the
            // file's budget before it is allocated.
            const std::optional<uint64_t> claimed =
                ljpeg_frame_samples(bytes, count, count, ljpeg_options);
            // When no sample count can be derived nothing is charged, and decode_ljpeg is left to
            // deal with the stream.
            budget.spend_samples(claimed ? *claimed : 0);
            const LjpegImage img = decode_ljpeg(bytes, count, ljpeg_options);
            place_lossless(img, x0, y0, w, h, grid.tw, out);
            return;
        }
        if (dct) {
            // Repeated from require_mask_decodable for DCT streams under Compression 7, which
            // passed there as lossless without asking for this decoder.
            if (!decoders.lossy_jpeg) {
                throw UnsupportedError(
                    msg::no_decoder(msg::kNoJpegDecoder, decoders.lossy_jpeg_left_out));
            }
            // Reached only under the lossy JPEG compression code, when the stream's frame turns
            // out not to be DCT.
            if (frame && !is_lossy_jpeg_marker(frame->marker)) {
                throw UnsupportedError(msg::kMaskNotDct + hex(frame->marker));
            }
            if (bits != 8) throw UnsupportedError(msg::kMaskUnsupportedBits + std::to_string(bits));
            require_decode_fits_file(ImageCoding::lossy_jpeg, 1,
                                     uint64_t(grid.tw) * grid.th, 2, reader.file_size());
        }
        // The buffer is reused between pieces; refilling it with zeros keeps samples of the
        // previous piece from showing where a decoder writes nothing.
        samples.assign(uint64_t(w) * h, 0);
        // The window covers just the part of the cell inside the image, while the decoders are
        // also told the coded size of the piece.
        const SampleWindow window{samples.data(), w, w, h, 1};
        if (c == kJpegXl) {
            decoders.jpeg_xl(bytes, count, grid.tw, grid.th, 1, bits, window, 0);
        } else {
            // The last strip may be coded at the rows it holds.
            const uint32_t length = !tiles && frame && frame->height == h ? h : grid.th;
            // With 1000 rows in strips of 256, the last strip holds 232: a frame 232 high is
            // decoded at that length, one padded to 256 at the full strip length.
            decoders.lossy_jpeg(bytes, count, grid.tw, length, 1, window);
        }
        for (uint32_t y = 0; y < h; ++y) {
            out.put_row(x0, y0 + y, samples.data() + uint64_t(y) * w, w);
        }
    };
    for_each_piece(reader, ifd, m, 1, msg::kMaskMissingPieces, visit);
}

}  // namespace dng
