/*
 * Turns an Orientation value into the start and signed steps by which store_span and store_span_8
 * find a pixel's place in the output.
 */
#include "develop/render_orient.hpp"

namespace dng::develop::render {

Placement placement(uint16_t orientation, uint32_t h, uint32_t w) {
    const int64_t H = h, W = w;
    switch (orientation) {
        case 2: return {W - 1, W, -1, h, w};                    // mirrored left-right
        case 3: return {(H - 1) * W + W - 1, -W, -1, h, w};     // turned 180
        case 4: return {(H - 1) * W, -W, 1, h, w};              // mirrored top-bottom
        case 5: return {0, 1, H, w, h};                         // transposed
        // With h = 2 and w = 3, pixel (0, 0) lands at 1, the top right of an output 3 rows by 2.
        case 6: return {H - 1, -1, H, w, h};                    // turned 90 clockwise
        case 7: return {(W - 1) * H + H - 1, -1, -H, w, h};     // transversed
        case 8: return {(W - 1) * H, 1, -H, w, h};              // turned 90 anticlockwise
        default: return {0, W, 1, h, w};
    }
}

}  // namespace dng::develop::render
