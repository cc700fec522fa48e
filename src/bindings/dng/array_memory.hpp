// Memory for the large arrays the loads return.
//
// A batch loads one image after another, each into a fresh array of tens of
// megabytes. From the C library such a block comes as fresh pages, which
// fault in one by one, or from a heap that a worker thread's arena grows and
// trims again; either way the next load pays the faults again, and on
// several threads they queue on the process's address-space lock. NumPy lets
// a library give its own arrays their memory (a memory handler, kept by each
// array, so freeing goes back to it), and arrays made so still own their
// data. Ours maps large blocks with transparent huge pages where the system
// offers them and keeps a few freed blocks for the next array of about the
// same size; small ones come from malloc as NumPy's own do.
#pragma once

namespace dng_core {

// Imports NumPy's C interface and makes the handler; once, at module import
// (raises ImportError through pybind11 when NumPy's interface is missing).
void init_array_memory();

// While one lives, NumPy arrays made on this thread take their memory from
// the handler. Made and destroyed with the interpreter lock held.
class LargeArrayMemory {
public:
    LargeArrayMemory();
    ~LargeArrayMemory();
    LargeArrayMemory(const LargeArrayMemory&) = delete;
    LargeArrayMemory& operator=(const LargeArrayMemory&) = delete;

private:
    void* previous_ = nullptr;  // the handler before, a PyObject*
};

// How many freed blocks the cache holds now, and their bytes: for tests.
struct CachedBlocks {
    unsigned blocks = 0;
    unsigned long long bytes = 0;
};
CachedBlocks cached_blocks();

}  // namespace dng_core
