// Fuzz target: the lossy JPEG tile decoder (decode_jpeg_tile) on one stream,
// with the tile's size, samples per pixel and window from the input's header
// (tile_input.hpp; no BitsPerSample byte: the decoder takes none).
//
// A bad stream, or one that does not match the tile, must end in
// std::runtime_error (dng::UnsupportedError among them). A decoded tile must
// have written every sample of its window, each of 8 bits, and nothing
// beside the window; its frame header, as read_jpeg_frame reads it (which
// is how the parser tells lossy from lossless frames), must be a DCT frame
// of the tile's size.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>

#include "jpeg/jpeg.hpp"
#include "tile_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::optional<fuzz::TileInput> in = fuzz::read_tile_input(data, size, false);
    if (!in) return 0;
    fuzz::TileImage image(*in);
    bool decoded = false;
    try {
        dng::decode_jpeg_tile(in->stream, in->stream_size, in->tile_width, in->tile_length,
                              in->samples, image.window());
        decoded = true;
    } catch (const std::runtime_error&) {
    }
    fuzz::check(image.gaps_untouched());
    if (decoded) {
        fuzz::check(image.max_sample() <= 255);
        const std::optional<dng::JpegFrame> frame =
            dng::read_jpeg_frame(in->stream, in->stream_size);
        fuzz::check(frame.has_value());
        fuzz::check(dng::is_lossy_jpeg_marker(frame->marker));
        fuzz::check(dng::jpeg_frame_marker(in->stream, in->stream_size) == frame->marker);
        fuzz::check(frame->width == in->tile_width && frame->height == in->tile_length &&
                    frame->components == in->samples);
    }
    return 0;
}
