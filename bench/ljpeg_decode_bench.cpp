// Decoding speed of decode_ljpeg on camera-like data, single thread.
//
// Cases, each a whole image cut into tiles and encoded with the test encoder
// (tables fitted per component, as camera encoders do):
//   - a 5472 x 3648 Bayer mosaic (20 MP), 14-bit values at precision 16,
//     256 x 256 tiles coded as two components at half width, predictor 1
//     (as DNG converters write them) and predictor 6, and as one component
//     at full width, predictor 1;
//   - a 4032 x 3024 three-component image, 12 bits, 504 x 378 tiles,
//     predictor 7;
//   - the 20 MP mosaic as two components, predictor 1, with a restart
//     interval of one line (as some DNG writers do), decoded with restart
//     intervals.
// Optionally also the SOF3 streams found in a file given on the command line
// (each one from its SOI to the next or to the end of the file).
//
// Usage: ljpeg_decode_bench [file]
// Prints megasamples per second, nanoseconds per sample and an estimate of
// cycles per sample from a measured clock rate (best of several runs, in
// CPU time of the thread), for decode_ljpeg as it is and with the sample loop
// built for the baseline instruction set (the same on processors without
// BMI2).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "ljpeg/ljpeg.hpp"
#include "ljpeg/ljpeg_internal.hpp"
#include "ljpeg_test_encoder.hpp"

namespace {

using Bytes = std::vector<uint8_t>;

// CPU time of this thread in seconds: time when other processes run on the
// core does not count, which steadies the figures on a busy machine.
double cpu_seconds() {
#if defined(CLOCK_THREAD_CPUTIME_ID)
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
#else
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
#endif
}

struct Case {
    std::string name;
    dng::LjpegOptions options;
    std::vector<Bytes> streams;
    std::vector<std::vector<uint16_t>> expected;  // empty when not known
    size_t samples = 0;
    size_t bytes = 0;
};

// A sensor-like image: a smooth scene, per-channel gains, black level 512 and
// shot noise that grows with the signal.
std::vector<uint16_t> scene(int width, int height, int channels, int bits, bool mosaic,
                            uint32_t seed) {
    std::vector<uint16_t> out(static_cast<size_t>(width) * height * channels);
    std::mt19937 rng(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    const double top = (1 << bits) - 1;
    const double gains[4] = {0.55, 1.0, 1.0, 0.7};
    size_t i = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double light =
                0.08 + 0.75 * (0.5 + 0.5 * std::sin(x / 650.0) * std::cos(y / 480.0)) *
                           (0.4 + 0.6 * x / width);
            for (int c = 0; c < channels; ++c) {
                const int colour = mosaic ? (y & 1) * 2 + (x & 1) : c;
                const double signal = light * gains[colour] * (top - 600) + 512 * top / 16383;
                const double v = signal + normal(rng) * std::sqrt(0.6 * signal + 4.0);
                out[i++] =
                    static_cast<uint16_t>(std::clamp(std::lround(v), 0l, static_cast<long>(top)));
            }
        }
    }
    return out;
}

// Cuts an image into tiles (edge tiles padded by repeating the last row and
// column, frames always full size) and encodes them. `pairs` codes a tile of
// one channel as two components at half width.
Case tiled_case(const std::string& name, const std::vector<uint16_t>& image, int width, int height,
                int channels, int bits, int tile_width, int tile_height, bool pairs,
                int predictor, int restart_lines = 0) {
    Case result{name, {restart_lines > 0}, {}, {}, 0, 0};
    for (int ty = 0; ty < height; ty += tile_height) {
        for (int tx = 0; tx < width; tx += tile_width) {
            ljpeg_test::Image tile;
            tile.width = pairs ? tile_width / 2 : tile_width;
            tile.height = tile_height;
            tile.components = pairs ? 2 : channels;
            tile.precision = bits == 14 ? 16 : bits;
            for (int y = 0; y < tile_height; ++y) {
                for (int x = 0; x < tile_width; ++x) {
                    const int sy = std::min(ty + y, height - 1);
                    const int sx = std::min(tx + x, width - 1);
                    for (int c = 0; c < channels; ++c) {
                        tile.samples.push_back(
                            image[(static_cast<size_t>(sy) * width + sx) * channels + c]);
                    }
                }
            }
            ljpeg_test::EncodeOptions options;
            options.predictor = predictor;
            options.restart_lines = restart_lines;
            result.streams.push_back(ljpeg_test::encode(tile, options));
            result.samples += tile.samples.size();
            result.bytes += result.streams.back().size();
            result.expected.push_back(std::move(tile.samples));
        }
    }
    return result;
}

Case file_case(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const Bytes file((std::istreambuf_iterator<char>(in)), {});
    const Bytes start = {0xFF, 0xD8, 0xFF, 0xC3};
    std::vector<size_t> at;
    for (auto it = file.begin();
         (it = std::search(it, file.end(), start.begin(), start.end())) != file.end(); ++it) {
        at.push_back(static_cast<size_t>(it - file.begin()));
    }
    at.push_back(file.size());
    Case result{"file " + path.substr(path.find_last_of('/') + 1), {}, {}, {}, 0, 0};
    for (size_t i = 0; i + 1 < at.size(); ++i) {
        result.streams.emplace_back(file.begin() + at[i], file.begin() + at[i + 1]);
        result.samples +=
            dng::decode_ljpeg(result.streams.back().data(), result.streams.back().size())
                .samples.size();
        result.bytes += result.streams.back().size();
    }
    return result;
}

// Clock rate from a chain of dependent multiplications (three cycles each on
// current x86 cores; chains of additions of a constant may be folded away).
double measured_ghz() {
#if defined(__x86_64__) && defined(__GNUC__)
    constexpr uint64_t kIterations = 10'000'000;
    double best = 0;
    for (int rep = 0; rep < 10; ++rep) {  // the fastest of several runs
        uint64_t x = 3;
        const double t0 = cpu_seconds();
        for (uint64_t i = 0; i < kIterations; ++i) {
            asm volatile(
                "imul %0, %0\n\timul %0, %0\n\timul %0, %0\n\timul %0, %0\n\t"
                "imul %0, %0\n\timul %0, %0\n\timul %0, %0\n\timul %0, %0"
                : "+r"(x));
        }
        best = std::max(best, 24.0 * kIterations / (cpu_seconds() - t0) / 1e9);
    }
    return best;
#else
    return 0;
#endif
}

// The best time of several runs over all streams of a case, in seconds.
double best_time(const Case& c, dng::ljpeg_detail::SampleLoop loop) {
    static volatile uint16_t sink;  // keeps the decoding from being optimised away
    double best = 1e9;
    double total = 0;
    for (int rep = 0; rep < 20 && (rep < 5 || total < 3.0); ++rep) {
        const double t0 = cpu_seconds();
        for (const Bytes& s : c.streams) {
            sink = sink + dng::ljpeg_detail::decode_ljpeg(s.data(), s.size(), loop, c.options)
                              .samples[7];
        }
        const double seconds = cpu_seconds() - t0;
        best = std::min(best, seconds);
        total += seconds;
    }
    return best;
}

void run(const Case& c) {
    for (size_t i = 0; i < c.expected.size(); ++i) {
        if (dng::decode_ljpeg(c.streams[i].data(), c.streams[i].size(), c.options).samples !=
            c.expected[i]) {
            std::printf("%-48s MISMATCH in stream %zu\n", c.name.c_str(), i);
            return;
        }
    }
    const double best = best_time(c, dng::ljpeg_detail::SampleLoop::fast);
    const double baseline = best_time(c, dng::ljpeg_detail::SampleLoop::fast_baseline);
    const double ghz = measured_ghz();  // after the runs, at the clock rate they had
    const double ns = best * 1e9 / c.samples;
    const double baseline_ns = baseline * 1e9 / c.samples;
    std::printf(
        "%-48s %5.1f Msamples %5.2f bits/sample | %6.1f Msamples/s %5.2f ns/sample %5.1f "
        "cycles/sample"
        " | baseline loop %5.2f ns/sample %5.1f cycles/sample\n",
        c.name.c_str(), c.samples / 1e6, 8.0 * c.bytes / c.samples, c.samples / best / 1e6, ns,
        ns * ghz, baseline_ns, baseline_ns * ghz);
}

}  // namespace

int main(int argc, char** argv) {
    std::printf("clock measured at %.2f GHz\n", measured_ghz());
    {
        const int w = 5472, h = 3648;
        const std::vector<uint16_t> mosaic = scene(w, h, 1, 14, true, 1);
        run(tiled_case("20 MP CFA, 14-bit in P16, 2 comp, predictor 1", mosaic, w, h, 1, 14, 256,
                       256, true, 1));
        run(tiled_case("20 MP CFA, 14-bit in P16, 2 comp, predictor 6", mosaic, w, h, 1, 14, 256,
                       256, true, 6));
        run(tiled_case("20 MP CFA, 14-bit in P16, 1 comp, predictor 1", mosaic, w, h, 1, 14, 256,
                       256, false, 1));
        run(tiled_case("20 MP CFA, 2 comp, predictor 1, restart every line", mosaic, w, h, 1, 14,
                       256, 256, true, 1, 1));
    }
    {
        const int w = 4032, h = 3024;
        const std::vector<uint16_t> rgb = scene(w, h, 3, 12, false, 2);
        run(tiled_case("12 MP RGB, 12-bit, 504x378 tiles, predictor 7", rgb, w, h, 3, 12, 504, 378,
                       false, 7));
    }
    if (argc > 1) run(file_case(argv[1]));
    return 0;
}
