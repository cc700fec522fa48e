#include "bindings/dng/array_memory.hpp"

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#define NPY_NO_DEPRECATED_API NPY_1_22_API_VERSION
#define NPY_TARGET_VERSION NPY_1_22_API_VERSION
#include <numpy/arrayobject.h>
#include <pybind11/pybind11.h>
#include <sys/mman.h>

#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <unordered_map>

namespace dng_core {
namespace {

// Blocks from this size on are mapped and cached; below it, malloc.
constexpr size_t kLarge = size_t(4) << 20;
// Mappings are whole huge pages.
constexpr size_t kHugePage = size_t(2) << 20;
// The cache keeps at most this many freed blocks and bytes; a batch needs a
// block per image in flight, and what it keeps after the batch stays small.
constexpr size_t kCacheBlocks = 4;
constexpr size_t kCacheBytes = size_t(512) << 20;

struct Block {
    void* data;
    size_t capacity;
};

std::mutex g_mutex;
std::unordered_map<void*, size_t> g_live;  // mapped blocks in use: capacity
std::deque<Block> g_cache;                 // freed blocks, oldest first
size_t g_cache_bytes = 0;

void unmap(const Block& b) { munmap(b.data, b.capacity); }

// A mapped block of at least `size` bytes, zero-filled when `zero`: a cached
// one of a fitting size (at most twice as large) or a fresh mapping, whose
// pages the system zero-fills.
void* take_large(size_t size, bool zero) {
    void* reused = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto best = g_cache.end();
        for (auto it = g_cache.begin(); it != g_cache.end(); ++it) {
            if (it->capacity >= size && it->capacity / 2 <= size &&
                (best == g_cache.end() || it->capacity < best->capacity)) {
                best = it;
            }
        }
        if (best != g_cache.end()) {
            reused = best->data;
            g_cache_bytes -= best->capacity;
            g_live.emplace(best->data, best->capacity);
            g_cache.erase(best);
        }
    }
    if (reused != nullptr) {
        // The pages are mapped already: clearing them costs less than
        // faulting fresh ones in.
        if (zero) std::memset(reused, 0, size);
        return reused;
    }
    if (size > SIZE_MAX - kHugePage) return nullptr;
    const size_t capacity = (size + kHugePage - 1) / kHugePage * kHugePage;
    void* data = mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED) return nullptr;
#ifdef MADV_HUGEPAGE
    madvise(data, capacity, MADV_HUGEPAGE);  // fewer, larger faults where allowed
#endif
    std::lock_guard<std::mutex> lock(g_mutex);
    g_live.emplace(data, capacity);
    return data;
}

// Returns a mapped block to the cache, the oldest ones unmapped to keep its
// bounds; false when `data` is not a mapped block.
bool give_back(void* data) {
    std::deque<Block> dropped;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        const auto it = g_live.find(data);
        if (it == g_live.end()) return false;
        const Block b{data, it->second};
        g_live.erase(it);
        if (b.capacity > kCacheBytes) {
            dropped.push_back(b);
        } else {
            g_cache.push_back(b);
            g_cache_bytes += b.capacity;
            while (g_cache.size() > kCacheBlocks || g_cache_bytes > kCacheBytes) {
                dropped.push_back(g_cache.front());
                g_cache_bytes -= g_cache.front().capacity;
                g_cache.pop_front();
            }
        }
    }
    for (const Block& b : dropped) unmap(b);
    return true;
}

size_t capacity_of(void* data) {
    std::lock_guard<std::mutex> lock(g_mutex);
    const auto it = g_live.find(data);
    return it == g_live.end() ? 0 : it->second;
}

void* handler_malloc(void*, size_t size) {
    return size >= kLarge ? take_large(size, false) : std::malloc(size);
}

void* handler_calloc(void*, size_t count, size_t item) {
    if (item != 0 && count > SIZE_MAX / item) return nullptr;
    const size_t size = count * item;
    return size >= kLarge ? take_large(size, true) : std::calloc(count, item);
}

void handler_free(void*, void* data, size_t) {
    if (data != nullptr && !give_back(data)) std::free(data);
}

void* handler_realloc(void* ctx, void* data, size_t size) {
    if (data == nullptr) return handler_malloc(ctx, size);
    const size_t capacity = capacity_of(data);
    if (capacity == 0 && size < kLarge) return std::realloc(data, size);
    if (capacity != 0 && size <= capacity && size >= kLarge) return data;
    void* moved = handler_malloc(ctx, size);
    if (moved == nullptr) return nullptr;
    const size_t old = capacity != 0 ? capacity : malloc_usable_size(data);
    std::memcpy(moved, data, std::min(old, size));
    handler_free(ctx, data, old);
    return moved;
}

PyDataMem_Handler g_handler = {
    "dng large arrays", 1,
    {nullptr, handler_malloc, handler_calloc, handler_realloc, handler_free}};

PyObject* g_capsule = nullptr;  // the handler as NumPy takes it; never freed

}  // namespace

void init_array_memory() {
    if (g_capsule != nullptr) return;
    if (_import_array() < 0) throw pybind11::error_already_set();
    g_capsule = PyCapsule_New(&g_handler, "mem_handler", nullptr);
    if (g_capsule == nullptr) throw pybind11::error_already_set();
}

LargeArrayMemory::LargeArrayMemory() {
    previous_ = PyDataMem_SetHandler(g_capsule);
    if (previous_ == nullptr) throw pybind11::error_already_set();
}

LargeArrayMemory::~LargeArrayMemory() {
    PyObject* ours = PyDataMem_SetHandler(static_cast<PyObject*>(previous_));
    Py_XDECREF(ours);
    Py_XDECREF(static_cast<PyObject*>(previous_));
    if (ours == nullptr) PyErr_Clear();
}

CachedBlocks cached_blocks() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return {unsigned(g_cache.size()), g_cache_bytes};
}

}  // namespace dng_core
