#include "dng/parallel.hpp"

namespace dng {

void parallel_for(size_t begin, size_t end, unsigned, const std::function<void(size_t)>& fn) {
    for (size_t i = begin; i < end; ++i) fn(i);
}

}  // namespace dng
