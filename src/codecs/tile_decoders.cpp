#include "codecs/tile_decoders.hpp"

#ifdef DNG_HAVE_JXL
#include "jxl/jxl.hpp"
#endif
#ifdef DNG_HAVE_JPEG
#include "jpeg/jpeg.hpp"
#endif

namespace dng {

TileDecoders built_in_tile_decoders() {
    TileDecoders decoders;
#ifdef DNG_HAVE_JXL
    decoders.jpeg_xl = decode_jxl_tile;
#endif
#ifdef DNG_HAVE_JPEG
    decoders.lossy_jpeg = decode_jpeg_tile;
#endif
    return decoders;
}

}  // namespace dng
