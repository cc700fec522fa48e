// What a development runs with: the threads it may use, how it is
// interrupted, and where its large arrays come from. The caller makes one
// value for a call and every stage takes it by reference, down to the loops
// that hand its thread count to dng::parallel_for.
#pragma once

#include <cstdint>
#include <functional>

#include "dng/options.hpp"

namespace dng::develop {

struct Context {
    // Pieces decoded and rows worked at once (as dng.load's `threads`).
    unsigned threads = 1;
    // Called now and then on the calling thread, between the pieces of the
    // pixel load and between the steps of the stages that follow it; throws
    // to stop the development (an interrupt). Empty: nothing looks.
    std::function<void()> poll;
    // Stage 1, when it is the result: memory for the decoded samples that
    // outlives the development (as PixelHooks::allocate). Empty, or at any
    // later stage: the record's own buffer, handed on in Developed::raw.
    std::function<uint16_t*(const DngImage& image, uint64_t samples, bool whole)> raw_memory;
    // Stage 3: memory for rows x cols x planes floats, a pixel's samples
    // adjacent. When set and nothing works on the image after the demosaic
    // (or the half-size cells), that step writes there and
    // Developed::interleaved says so; empty, or where OpcodeList3 follows,
    // the image is left in Developed::image.
    std::function<float*(uint32_t rows, uint32_t cols, uint32_t planes)> interleaved_memory;
    // The picture: memory for final_size's rows x cols x 3 samples of the
    // type RenderOptions::bits says (uint8, uint16 or float); empty, into
    // Developed::picture.
    std::function<void*(uint32_t rows, uint32_t cols)> picture_memory;
};

// A context of `threads` threads and nothing more: no poll, and every array
// in the result's own memory.
inline Context on_threads(unsigned threads) {
    Context context;
    context.threads = threads;
    return context;
}

// Runs the context's poll, where it has one.
inline void poll_interrupt(const Context& context) {
    if (context.poll) context.poll();
}

// The pixel load's hooks: the poll, and raw_memory where the samples are the
// result (`into_caller`), else none (the record's buffer).
inline PixelHooks pixel_hooks(const Context& context, bool into_caller) {
    PixelHooks hooks;
    if (into_caller) hooks.allocate = context.raw_memory;
    hooks.poll = context.poll;
    return hooks;
}

}  // namespace dng::develop
