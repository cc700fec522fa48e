// Running the pieces of one image on several threads.
#pragma once

#include <cstddef>
#include <functional>

namespace dng {

// Calls fn(i) for every i in [begin, end), on up to `threads` threads at once
// (the calling thread among them); returns when all calls have returned.
// fn must not throw. With threads <= 1, or one index, everything runs on the
// calling thread in index order.
void parallel_for(size_t begin, size_t end, unsigned threads, const std::function<void(size_t)>& fn);

}  // namespace dng
