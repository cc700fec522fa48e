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

// Hands out memory that the operating system has zeroed: calloc for small
// buffers, an anonymous mapping on a 2 MiB boundary for large ones. Pages
// that the loader never writes are never touched, so the zeros of an image
// that its file fills only in part cost nothing. Large buffers also ask the
// kernel for transparent huge pages: a 24 MB raw image then costs a dozen
// page faults instead of six thousand, which is most of the time of loading
// an uncompressed file from the page cache. Elements are default-initialised,
// so a resize writes nothing: every element of a fresh buffer reads as 0.
template <typename T>
struct PixelAllocator {
    using value_type = T;
    static constexpr size_t kHugePage = size_t{2} << 20;

    PixelAllocator() = default;
    template <typename U>
    PixelAllocator(const PixelAllocator<U>&) noexcept {}

    static size_t mapped_bytes(size_t n) {
        return (n * sizeof(T) + kHugePage - 1) / kHugePage * kHugePage;
    }

    T* allocate(size_t n) {
        if (n > (SIZE_MAX - kHugePage) / sizeof(T)) throw std::bad_alloc();
        if (n * sizeof(T) < 2 * kHugePage) {
            void* p = std::calloc(n ? n : 1, sizeof(T));
            if (!p) throw std::bad_alloc();
            return static_cast<T*>(p);
        }
        // Map one huge page more than needed and trim to a 2 MiB boundary.
        const size_t bytes = mapped_bytes(n);
        void* p = mmap(nullptr, bytes + kHugePage, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        auto* base = static_cast<char*>(p);
        const size_t head = (kHugePage - reinterpret_cast<uintptr_t>(base) % kHugePage) % kHugePage;
        if (head) munmap(base, head);
        if (kHugePage - head) munmap(base + head + bytes, kHugePage - head);
        madvise(base + head, bytes, MADV_HUGEPAGE);  // a hint; failure is harmless
        return reinterpret_cast<T*>(base + head);
    }
    void deallocate(T* p, size_t n) noexcept {
        if (n * sizeof(T) < 2 * kHugePage) {
            std::free(p);
        } else {
            munmap(p, mapped_bytes(n));
        }
    }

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

// A buffer that is resized once, from empty, to the image's size.
using PixelBuffer = std::vector<uint16_t, PixelAllocator<uint16_t>>;

}  // namespace dng
