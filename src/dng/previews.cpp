#include "dng/previews.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>

#include "common/errors.hpp"
#include "common/jpeg_frame.hpp"
#include "dng/image_directory.hpp"
#include "dng/messages.hpp"
#include "dng/pieces.hpp"
#include "dng/tag_table.hpp"

namespace dng {

namespace {

bool is_lossy(uint32_t compression) { return compression != kUncompressed; }

std::string hex(int value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X", value & 0xFF);
    return text;
}

// Copies a decoded window of 16-bit samples to its place in the RGB image.
void place(const std::vector<uint16_t>& samples, uint32_t spp, uint32_t x0, uint32_t y0,
           uint32_t w, uint32_t h, uint32_t width, uint8_t* out) {
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t* row = out + (uint64_t(y0 + y) * width + x0) * 3;
        const uint16_t* in = samples.data() + uint64_t(y) * w * spp;
        for (uint32_t x = 0; x < w; ++x) {
            for (uint32_t c = 0; c < 3; ++c) {
                const uint16_t s = in[uint64_t(x) * spp + (spp == 3 ? c : 0)];
                row[3 * x + c] = static_cast<uint8_t>(std::min<uint16_t>(s, 255));
            }
        }
    }
}

}  // namespace

std::vector<PreviewInfo> find_previews(TiffReader& reader,
                                       const std::vector<Directory>& directories) {
    std::vector<PreviewInfo> previews;
    for (size_t i = 0; i < directories.size(); ++i) {
        const Directory& d = directories[i];
        if (d.kind != DirectoryKind::image) continue;
        const IfdEntry* type = find_entry(d.ifd, kNewSubfileType);
        try {
            if (!type) continue;
            const uint32_t subfile_type = typed::read_uint(reader, *type, tag_types(kNewSubfileType));
            if ((subfile_type & 1) == 0) continue;
            PreviewInfo p{read_image_directory(reader, d.ifd, i)};
            p.new_subfile_type = subfile_type;
            previews.push_back(p);
        } catch (const std::runtime_error&) {
            // Size or layout tags of a type that holds no such value, or cut
            // off by the end of the file: not a preview that can be shown.
        }
    }
    return previews;
}

void require_preview_fits_file(const PreviewInfo& p, uint64_t file_size) {
    const uint64_t pixels = uint64_t(p.width) * p.height;
    const ImageCoding coding = p.compression == kJpegXl ? ImageCoding::jpeg_xl
                               : is_lossy(p.compression) ? ImageCoding::lossy_jpeg
                                                         : ImageCoding::lossless;
    uint64_t bytes = 0;
    const bool overflows = __builtin_mul_overflow(pixels, uint64_t{3}, &bytes);
    const bool fits =
        coding == ImageCoding::lossless
            ? bytes <= bounds::limit(bounds::kImageBytesAlways, bounds::kImageBytesPerFileByte,
                                     file_size)
            : pixels <= lossy_samples_limit(coding, p.samples_per_pixel, file_size) /
                            std::max<uint32_t>(p.samples_per_pixel, 1);
    if (overflows || !fits) {
        throw std::runtime_error(msg::kPreviewLargerThanFile + std::to_string(p.width) + "x" +
                                 std::to_string(p.height));
    }
    // A piece is decoded into 16-bit samples of its own, then placed.
    const uint64_t spp = std::max<uint32_t>(p.samples_per_pixel, 1);
    require_decode_fits_file(coding, p.samples_per_pixel,
                             uint64_t(p.piece_width) * p.piece_length, 2 * spp, file_size);
}

void decode_preview(TiffReader& reader, const Ifd& ifd, const PreviewInfo& p,
                    const TileDecoders& decoders, uint8_t* out) {
    const uint32_t c = p.compression;
    if (c != kUncompressed && c != kJpeg && c != kLossyJpeg && c != kJpegXl) {
        throw UnsupportedError(msg::kPreviewUnsupportedCompression + std::to_string(c) +
                               msg::compression_name(c));
    }
    const uint32_t spp = p.samples_per_pixel;
    if (spp != 1 && spp != 3) {
        throw UnsupportedError(msg::kPreviewUnsupportedSamples + std::to_string(spp));
    }
    if (const IfdEntry* bits = find_entry(ifd, kBitsPerSample)) {
        for (uint32_t b : typed::read_uints(reader, *bits, tag_types(kBitsPerSample))) {
            if (b != 8) throw UnsupportedError(msg::kPreviewUnsupportedBits + std::to_string(b));
        }
    } else {
        throw UnsupportedError(msg::kPreviewUnsupportedBits + "1");
    }
    if (c == kUncompressed) {
        const bool rgb = spp == 3 && p.photometric == 2;
        const bool grey = spp == 1 && p.photometric == 1;
        if (!rgb && !grey) {
            throw UnsupportedError(msg::kPreviewUnsupportedPhotometric +
                                   std::to_string(p.photometric));
        }
        if (uint_or(reader, ifd, kPlanarConfiguration, 1) != 1) {
            throw UnsupportedError(msg::kUnsupportedPlanar);
        }
    }
    if ((c == kJpeg || c == kLossyJpeg) && !decoders.lossy_jpeg) {
        throw UnsupportedError(msg::no_decoder(msg::kNoJpegDecoder, decoders.lossy_jpeg_left_out));
    }
    if (c == kJpegXl && !decoders.jpeg_xl) {
        throw UnsupportedError(msg::no_decoder(msg::kNoJxlDecoder, decoders.jpeg_xl_left_out));
    }
    require_preview_fits_file(p, reader.file_size());
    if (p.width == 0 || p.height == 0) return;

    std::vector<uint16_t> samples;
    const auto visit = [&](const DirectoryPiece& piece, const TileGrid& grid, bool tiles,
                           PieceBudget&) {
        const uint8_t* bytes = piece.bytes;
        const uint32_t count = piece.count, x0 = piece.x0, y0 = piece.y0;
        const uint32_t w = piece.width, h = piece.height;
        if (c == kUncompressed) {
            const uint64_t stride = uint64_t(grid.tw) * spp;
            const uint64_t needed = (uint64_t(h) - 1) * stride + uint64_t(w) * spp;
            if (count < needed) {
                throw std::runtime_error(msg::kPreviewPieceTooShort +
                                         std::to_string(piece.index));
            }
            for (uint32_t y = 0; y < h; ++y) {
                const uint8_t* in = bytes + y * stride;
                uint8_t* row = out + (uint64_t(y0 + y) * p.width + x0) * 3;
                for (uint32_t x = 0; x < w; ++x) {
                    for (uint32_t k = 0; k < 3; ++k) row[3 * x + k] = in[x * spp + (spp == 3 ? k : 0)];
                }
            }
            return;
        }
        samples.assign(uint64_t(w) * h * spp, 0);
        const SampleWindow window{samples.data(), uint64_t(w) * spp, w, h, spp};
        if (c == kJpegXl) {
            decoders.jpeg_xl(bytes, count, grid.tw, grid.th, spp, 8, window, 0);
        } else {
            const std::optional<JpegFrame> frame = read_jpeg_frame(bytes, count);
            if (frame && !is_lossy_jpeg_marker(frame->marker)) {
                throw UnsupportedError(msg::kPreviewNotDct + hex(frame->marker));
            }
            // The last strip may be coded at the rows it holds.
            const uint32_t length = !tiles && frame && frame->height == h ? h : grid.th;
            decoders.lossy_jpeg(bytes, count, grid.tw, length, spp, window);
        }
        place(samples, spp, x0, y0, w, h, p.width, out);
    };
    for_each_piece(reader, ifd, p, spp, msg::kPreviewMissingPieces, visit);
}

}  // namespace dng
