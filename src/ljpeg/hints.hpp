// Inlining and branch hints for the decoder's sample loops. The loops depend
// on them for their speed: the per-sample steps must be inlined into one
// function so that the bit reader stays in registers, and the rare paths must
// stay out of the way.
#pragma once

#if defined(__GNUC__)
#define LJPEG_INLINE inline __attribute__((always_inline))
#define LJPEG_LAMBDA_INLINE __attribute__((always_inline))
#define LJPEG_NOINLINE __attribute__((noinline))
#define LJPEG_COLD __attribute__((noinline, cold))
#define LJPEG_LIKELY(x) __builtin_expect(!!(x), 1)
#else
#define LJPEG_INLINE inline
#define LJPEG_LAMBDA_INLINE
#define LJPEG_NOINLINE
#define LJPEG_COLD
#define LJPEG_LIKELY(x) (x)
#endif
