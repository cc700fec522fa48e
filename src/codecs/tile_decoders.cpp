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
#elif defined(DNG_JXL_LEFT_OUT)
    decoders.jpeg_xl_left_out = DNG_JXL_LEFT_OUT;
#endif
#ifdef DNG_HAVE_JPEG
    decoders.lossy_jpeg = decode_jpeg_tile;
#elif defined(DNG_JPEG_LEFT_OUT)
    decoders.lossy_jpeg_left_out = DNG_JPEG_LEFT_OUT;
#endif
    return decoders;
}

std::string jpeg_xl_library() {
#ifdef DNG_HAVE_JXL
    return jxl_library_version();
#else
    return {};
#endif
}

std::string lossy_jpeg_library() {
#ifdef DNG_HAVE_JPEG
    return jpeg_library_version();
#else
    return {};
#endif
}

}  // namespace dng
