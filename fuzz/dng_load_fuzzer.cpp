// Fuzz target: the parser under the wide rules, as the dng package runs it:
// a file held in memory, the raw image in IFD0 or a SubIFD, packed samples,
// pieces decoded on one or two threads. The first input byte is not part of
// the file: bit 0 picks one or two threads, bit 1 has the pixels go into
// memory of the caller's (the allocation hook, as dng._core makes its NumPy
// array) instead of the record's buffer.
//
// A hostile file must end in one of the documented exceptions; a parsed one
// must have exactly width x height x samples samples, in the record or in
// the one block the hook handed out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <stdexcept>

#include "dng/walk.hpp"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

struct Freed {
    void operator()(uint16_t* p) const { std::free(p); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const unsigned threads = (data[0] & 1) ? 2 : 1;
    const bool caller_memory = (data[0] & 2) != 0;

    std::unique_ptr<uint16_t, Freed> block;
    uint64_t block_samples = 0;
    int allocations = 0;
    dng::PixelHooks hooks;
    if (caller_memory) {
        // Zeroed memory, as numpy.zeros gives it (calloc: large blocks are
        // mapped on demand, so the zeros cost nothing until written), or
        // memory as it comes (numpy.empty) when the loader writes every
        // sample itself.
        hooks.allocate = [&](const dng::DngImage&, uint64_t samples, bool whole) -> uint16_t* {
            ++allocations;
            const size_t n = samples ? samples : 1;
            block.reset(static_cast<uint16_t*>(whole ? std::malloc(n * sizeof(uint16_t))
                                                     : std::calloc(n, sizeof(uint16_t))));
            if (!block) throw std::bad_alloc();
            block_samples = samples;
            return block.get();
        };
    }
    hooks.poll = [] {};

    dng::TiffReader reader(dng::memory_source(data + 1, size - 1));
    try {
        const dng::ParsedDng parsed =
            dng::parse_dng(reader, dng::ParseOptions::wide(threads), hooks);
        const dng::DngImage& image = parsed.image;
        const uint64_t s = image.samples_per_pixel == 0 ? 1 : image.samples_per_pixel;
        const uint64_t samples = uint64_t(image.width) * image.height * s;
        check(parsed.raw_sub_ifd >= -1);
        if (caller_memory) {
            check(allocations <= 1 && image.raw.empty());
            // An image of no samples may return before asking for memory.
            check(allocations == 1 ? block_samples == samples : samples == 0);
        } else {
            check(image.raw.size() == samples);
        }
    } catch (const std::runtime_error&) {  // UnsupportedError among them
    } catch (const std::length_error&) {   // a buffer that cannot be sized
    } catch (const std::bad_alloc&) {
    }
    check(allocations <= 1);
    return 0;
}
