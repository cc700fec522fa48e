// The predictors of lossless JPEG, by selection value.
//
// Ra is the reconstructed sample to the left (same component), Rb the one
// above, Rc the one above left. They lie in 0 to 65535, so no sum overflows.
// Selection values other than 1 to 7 predict like 1.
#pragma once

#include <cstdint>

#include "ljpeg/hints.hpp"

namespace dng::ljpeg_detail {

// Predictors 5 and 6 halve a difference that may be negative, rounding
// towards minus infinity as lossless JPEG does.
static_assert((-3 >> 1) == -2, "right shift of a negative int must be arithmetic");

template <int kPredictor>
LJPEG_INLINE int32_t predict(int32_t ra, int32_t rb, int32_t rc) {
    switch (kPredictor) {
        case 2: return rb;
        case 3: return rc;
        case 4: return ra + rb - rc;
        case 5: return ra + ((rb - rc) >> 1);
        case 6: return rb + ((ra - rc) >> 1);
        case 7: return (ra + rb) >> 1;
        default: return ra;
    }
}

inline int32_t predict(int predictor, int32_t ra, int32_t rb, int32_t rc) {
    switch (predictor) {
        case 2: return predict<2>(ra, rb, rc);
        case 3: return predict<3>(ra, rb, rc);
        case 4: return predict<4>(ra, rb, rc);
        case 5: return predict<5>(ra, rb, rc);
        case 6: return predict<6>(ra, rb, rc);
        case 7: return predict<7>(ra, rb, rc);
        default: return predict<1>(ra, rb, rc);
    }
}

}  // namespace dng::ljpeg_detail
