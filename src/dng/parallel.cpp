#include "dng/parallel.hpp"

#ifdef DNG_HAVE_TBB
#include <tbb/blocked_range.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tbb/version.h>
#endif

namespace dng {

// The pieces run on oneTBB's pool: one set of worker threads per process,
// shared by every call, whichever Python thread makes it. A call that asks
// for fewer threads than the machine has gets an arena of that many slots
// (the calling thread and workers lent by the shared pool), so N callers
// each loading a file never start N x cores threads: the pool has
// cores - 1 workers, and each caller works on its own pieces too.
void parallel_for(size_t begin, size_t end, unsigned threads, const std::function<void(size_t)>& fn) {
#ifdef DNG_HAVE_TBB
    if (threads > 1 && end - begin > 1) {
        auto body = [&] {
            // One piece per task: pieces are large (a tile is ~10^5 samples).
            tbb::parallel_for(tbb::blocked_range<size_t>(begin, end, 1),
                              [&](const tbb::blocked_range<size_t>& r) {
                                  for (size_t i = r.begin(); i != r.end(); ++i) fn(i);
                              });
        };
        if (threads >= static_cast<unsigned>(tbb::info::default_concurrency())) {
            body();  // the shared default arena, all cores
        } else {
            tbb::task_arena arena(static_cast<int>(threads));
            arena.execute(body);
        }
        return;
    }
#else
    (void)threads;
#endif
    for (size_t i = begin; i < end; ++i) fn(i);
}

std::string thread_library() {
#ifdef DNG_HAVE_TBB
    return std::string("oneTBB ") + TBB_runtime_version();
#else
    return {};
#endif
}

}  // namespace dng
