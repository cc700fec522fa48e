// How much of the format a parse reads, and where its pixels go.
#pragma once

#include <cstdint>
#include <functional>

#include "codecs/tile_decoders.hpp"

namespace dng {

struct DngImage;

// The exact rules (all off) are those of the compatibility module: the raw
// image only in a SubIFD, uncompressed samples only 16-bit, lossless JPEG
// without restart intervals, one thread. The wide rules read the layouts
// cameras write today.
struct ParseOptions {
    // IFD0 is the raw image when no SubIFD is (CinemaDNG, Magic Lantern, GPR).
    bool raw_in_ifd0 = false;
    // Uncompressed samples of 8 to 16 bits, packed most significant bit first,
    // in strips by RowsPerStrip or in tiles.
    bool packed_samples = false;
    // Lossless JPEG streams with restart intervals (DRI and RST0-7).
    bool restart_intervals = false;
    // JPEG XL (52546), lossy JPEG (34892, and lossy frames under 7).
    bool lossy_codecs = false;
    // PlanarConfiguration 2: each piece holds one sample of every pixel, the
    // pieces of the first plane first. Refused when off.
    bool separate_planes = false;
    // Orientation, capture time, GPS position, lens and profile (the record
    // of a dataset), from IFD0 and its Exif and GPS directories.
    bool dataset_metadata = false;
    // The strips or tiles listed must cover the raw image (as many pieces as
    // its grid has cells); fewer is a damaged file, refused before any room
    // is made. Off: what no piece covers reads as zeros.
    bool pieces_cover_image = false;
    // A strip or tile that lies (partly) past the end of the file is
    // "File is truncated: ..."; off: the reader's read failure.
    bool name_truncation = false;
    // Threads that decode pieces at once; 1 decodes on the calling thread.
    unsigned threads = 1;
    // The decoders of the lossy codings; a missing one is refused as
    // unsupported.
    TileDecoders decoders;

    // ---- Field types and sample counts ----
    // Integer and real tags read by the field type each entry declares (an
    // unsigned integer as BYTE, SHORT or LONG; a real as RATIONAL,
    // SRATIONAL, FLOAT or DOUBLE, or as an integer where the format allows
    // one), and a type the tag cannot hold refused. Off: each tag read with
    // the fixed-width reader the exact rules name for it.
    bool declared_types = false;
    // A CFA image has one sample per pixel and a LinearRaw image one to four;
    // any other count is refused.
    bool checked_samples_per_pixel = false;

    static ParseOptions exact() { return ParseOptions{}; }
    static ParseOptions wide(unsigned threads) {
        ParseOptions o;
        o.raw_in_ifd0 = o.packed_samples = o.restart_intervals = o.lossy_codecs = true;
        o.separate_planes = true;
        o.dataset_metadata = true;
        o.declared_types = o.checked_samples_per_pixel = true;
        o.pieces_cover_image = o.name_truncation = true;
        o.threads = threads == 0 ? 1 : threads;
        o.decoders = built_in_tile_decoders();
        return o;
    }
};

// Calls out of the loader, for a caller that owns the pixel memory.
struct PixelHooks {
    // Memory for the `samples` samples of `image` (whose geometry is read by
    // then) that outlives the parse; called at most once, on the thread that
    // called the parse. Zeroed unless `whole`: the loader then writes every
    // sample itself (uncompressed strips that cover the image), and clearing
    // memory it is about to overwrite would cost a pass of its own. Empty:
    // the record's own buffer.
    std::function<uint16_t*(const DngImage& image, uint64_t samples, bool whole)> allocate;
    // Called now and then on the parsing thread between pieces; throws to
    // stop the load (an interrupt).
    std::function<void()> poll;
};

}  // namespace dng
