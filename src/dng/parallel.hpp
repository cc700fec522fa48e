// Running the pieces of one image on several threads.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace dng {

// Calls fn(i) for every i in [begin, end), on up to `threads` threads at once
// (the calling thread among them); returns when all calls have returned.
// fn must not throw. With threads <= 1, or one index, everything runs on the
// calling thread in index order.
void parallel_for(size_t begin, size_t end, unsigned threads, const std::function<void(size_t)>& fn);

// The library that runs the threads and its version at run time, e.g.
// "oneTBB 2021.8"; empty in a build without one, where threads > 1 still
// decodes on the calling thread alone.
std::string thread_library();

}  // namespace dng
