// Storage for the raw image's samples.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

namespace dng {

// Allocates large buffers on 2 MiB boundaries and asks the kernel for
// transparent huge pages: a 24 MB raw image then costs a dozen page faults
// instead of six thousand, which is most of the time of loading an
// uncompressed file from the page cache. Elements are default-initialised,
// so a resize does not zero memory that the loader overwrites anyway;
// loaders zero explicitly what they may leave unwritten.
template <typename T>
struct PixelAllocator {
    using value_type = T;
    static constexpr size_t kHugePage = size_t{2} << 20;

    PixelAllocator() = default;
    template <typename U>
    PixelAllocator(const PixelAllocator<U>&) noexcept {}

    T* allocate(size_t n) {
        if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
        const size_t bytes = n * sizeof(T);
        void* p = nullptr;
        if (bytes >= 2 * kHugePage) {
            const size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
            p = std::aligned_alloc(kHugePage, rounded);
            if (p) madvise(p, rounded, MADV_HUGEPAGE);  // a hint; failure is harmless
        } else {
            p = std::malloc(bytes ? bytes : 1);
        }
        if (!p) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t) noexcept { std::free(p); }

    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }

    template <typename U>
    bool operator==(const PixelAllocator<U>&) const noexcept { return true; }
    template <typename U>
    bool operator!=(const PixelAllocator<U>&) const noexcept { return false; }
};

using PixelBuffer = std::vector<uint16_t, PixelAllocator<uint16_t>>;

}  // namespace dng
