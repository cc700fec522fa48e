#include "ljpeg/sample_loops.hpp"

#include <algorithm>
#include <cstddef>
#include <type_traits>

#include "ljpeg/difference.hpp"
#include "ljpeg/hints.hpp"
#include "ljpeg/prediction.hpp"

namespace dng::ljpeg_detail {
namespace {

// Decodes from the current position to the end of the restart interval (of
// the scan, without restart intervals), one sample at a time, with the plain
// decoder.
void run_plain(Scan& s) {
    const int32_t nf = s.components;
    const size_t line = static_cast<size_t>(s.width) * nf;
    for (; s.y < s.end_line; ++s.y) {
        uint16_t* const cur = s.samples + s.y * line;
        const uint16_t* const above = s.y > s.first_line ? cur - line : nullptr;
        for (; s.x < s.width; ++s.x) {
            for (; s.c < nf; ++s.c) {
                const int32_t i = s.x * nf + s.c;  // below width * nf <= 262140
                int32_t px;
                if (s.x == 0) {
                    px = above == nullptr ? s.initial : above[i];
                } else if (above == nullptr) {
                    px = cur[i - nf];
                } else {
                    px = predict(s.predictor, cur[i - nf], above[i], above[i - nf]);
                }
                const uint32_t d = decode_plain(s.br, *s.table[s.c]);
                cur[i] = static_cast<uint16_t>((static_cast<uint32_t>(px) + d) & s.mask);
            }
            s.c = 0;
        }
        s.x = 0;
    }
}

// Calls step(c) with c = 0 to kNf - 1 as compile-time constants, in order,
// until one returns false. Returns the component that failed, or kNf.
template <int kNf, typename Step>
LJPEG_INLINE int for_each_component(Step&& step) {
    using std::integral_constant;
    if (!step(integral_constant<int, 0>())) return 0;
    if constexpr (kNf > 1) {
        if (!step(integral_constant<int, 1>())) return 1;
    }
    if constexpr (kNf > 2) {
        if (!step(integral_constant<int, 2>())) return 2;
    }
    if constexpr (kNf > 3) {
        if (!step(integral_constant<int, 3>())) return 3;
    }
    return kNf;
}

// Decodes one whole line `cur` with the fast decoder, from its first sample.
// Returns the number of samples decoded: fewer than width * kNf when the data
// left became too short, and the plain loop must go on from there. The first
// line of the scan or of a restart interval (no `above`) predicts from the
// left only, like predictor 1.
template <int kNf, int kPredictor, bool kFirstLine>
LJPEG_INLINE int32_t decode_line_fast(BitReader& reader, const Scan& s, const uint16_t* above,
                                      uint16_t* cur) {
    BitReader br = reader;  // a local copy stays in registers
    const HuffmanTable* tables[kNf];
    for (int c = 0; c < kNf; ++c) tables[c] = s.table[c];
    const uint32_t mask = s.mask;
    int32_t ra[kNf];  // the left neighbour of each component

    // Decodes the sample of component c at index i; false when its bits may
    // not all be there.
    auto decode = [&](auto c, int32_t i, int32_t px) LJPEG_LAMBDA_INLINE {
        if (!ensure_sample_bits(br)) return false;
        // Components 0 and 2 refill; with one component, every sample.
        constexpr bool kRefill = decltype(c)::value % 2 == 0;
        const uint32_t r =
            (static_cast<uint32_t>(px) + decode_fast<kRefill>(br, *tables[c])) & mask;
        ra[c] = static_cast<int32_t>(r);
        cur[i] = static_cast<uint16_t>(r);
        return true;
    };

    const int first = for_each_component<kNf>([&](auto c) LJPEG_LAMBDA_INLINE {
        return decode(c, c, kFirstLine ? s.initial : above[c]);
    });
    if (first < kNf) {
        reader = br;
        return first;
    }
    const int32_t end = s.width * kNf;
    for (int32_t i = kNf; i < end; i += kNf) {
        const int stopped = for_each_component<kNf>([&](auto c) LJPEG_LAMBDA_INLINE {
            // Predictor 1 needs no line above; the others read it at i + c
            // and i - kNf + c, both inside the line (i >= kNf).
            int32_t px = ra[c];
            if constexpr (!kFirstLine && kPredictor != 1) {
                px = predict<kPredictor>(ra[c], above[i + c], above[i - kNf + c]);
            }
            return decode(c, i + c, px);
        });
        if (stopped < kNf) {
            reader = br;
            return i + stopped;
        }
    }
    reader = br;
    return end;
}

// The first line, whatever the predictor: one copy for each component count.
template <int kNf>
LJPEG_NOINLINE int32_t decode_first_line_fast(BitReader& reader, const Scan& s, uint16_t* cur) {
    return decode_line_fast<kNf, 1, true>(reader, s, nullptr, cur);
}

// Decodes from the start of the restart interval (of the scan, without
// restart intervals) with the fast decoder while enough data is left; stops
// at the first sample for which it is not, with the scan position there.
template <int kNf, int kPredictor>
LJPEG_INLINE void run_fast_body(Scan& s) {
    const int32_t line = s.width * kNf;
    for (; s.y < s.end_line; ++s.y) {
        uint16_t* const cur = s.samples + static_cast<size_t>(s.y) * line;
        const int32_t done =
            s.y == s.first_line
                ? decode_first_line_fast<kNf>(s.br, s, cur)
                : decode_line_fast<kNf, kPredictor, false>(s.br, s, cur - line, cur);
        if (done < line) {
            s.x = done / kNf;
            s.c = done % kNf;
            return;
        }
    }
}

// The fast loop is built for the baseline instruction set and, on x86-64 with
// GCC or Clang, once more for processors with BMI2, chosen at run time. BMI2
// shifts by a count in a register in one cycle (the baseline shift takes two),
// and two such shifts lie on the path from one sample to the next: decoding
// is about 5 per cent faster.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__BMI2__)
#define LJPEG_BMI2_CLONES 1
#else
#define LJPEG_BMI2_CLONES 0
#endif

using RunFast = void (*)(Scan&);

template <int kNf, int kPredictor>
void run_fast(Scan& s) {
    run_fast_body<kNf, kPredictor>(s);
}

#if LJPEG_BMI2_CLONES
template <int kNf, int kPredictor>
__attribute__((target("bmi2"))) void run_fast_bmi2(Scan& s) {
    run_fast_body<kNf, kPredictor>(s);
}
#endif

bool cpu_has_bmi2() {
#if LJPEG_BMI2_CLONES
    __builtin_cpu_init();
    return __builtin_cpu_supports("bmi2");
#else
    return false;
#endif
}

template <int kNf, int kPredictor>
RunFast run_fast_for(bool bmi2) {
#if LJPEG_BMI2_CLONES
    if (bmi2) return run_fast_bmi2<kNf, kPredictor>;
#endif
    (void)bmi2;
    return run_fast<kNf, kPredictor>;
}

template <int kNf>
RunFast select_run_fast(int predictor, bool bmi2) {
    switch (predictor) {
        case 2: return run_fast_for<kNf, 2>(bmi2);
        case 3: return run_fast_for<kNf, 3>(bmi2);
        case 4: return run_fast_for<kNf, 4>(bmi2);
        case 5: return run_fast_for<kNf, 5>(bmi2);
        case 6: return run_fast_for<kNf, 6>(bmi2);
        case 7: return run_fast_for<kNf, 7>(bmi2);
        default: return run_fast_for<kNf, 1>(bmi2);
    }
}

RunFast select_run_fast(int components, int predictor, bool bmi2) {
    switch (components) {
        case 1: return select_run_fast<1>(predictor, bmi2);
        case 2: return select_run_fast<2>(predictor, bmi2);
        case 3: return select_run_fast<3>(predictor, bmi2);
        default: return select_run_fast<4>(predictor, bmi2);
    }
}

}  // namespace

void decode_samples(Scan& s, SampleLoop loop) {
    RunFast run_fast = nullptr;
    if (loop != SampleLoop::plain) {
        const bool bmi2 = loop == SampleLoop::fast && cpu_has_bmi2();
        run_fast = select_run_fast(s.components, s.predictor, bmi2);
    }
    // One restart interval at a time, each decoded as a scan of its own
    // would be: the fast loop while enough of its data is left, the plain
    // loop for the rest. Without restart intervals, the whole scan is one.
    const int32_t lines = s.interval_lines > 0 ? s.interval_lines : s.height;
    for (uint32_t m = 0;; m = (m + 1) & 7) {
        s.first_line = s.y;
        s.end_line = s.height - s.y > lines ? s.y + lines : s.height;
        if (run_fast != nullptr) run_fast(s);
        run_plain(s);
        if (s.y == s.height) return;
        take_restart_marker(s.br, s.stream_end, m);
    }
}

}  // namespace dng::ljpeg_detail
