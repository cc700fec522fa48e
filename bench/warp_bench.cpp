// Speed of the warps alone: WarpRectilinear with the GoPro Fusion sample's
// lens models (two planes scaled by a hair, the middle one left in place,
// centre 0.5, 0.5) and with one barrel model for every plane, on an image
// of the Fusion stage 3's size, 3104 x 3000 x 3, on the 16-bit grid. Prints
// the best of a few runs on 1 thread and on 2, with a digest of the result.
//
//     build/cpp/warp_bench [repeat]
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "develop/image.hpp"
#include "develop/opcodes/apply.hpp"
#include "develop/opcodes/opcodes.hpp"

namespace {

void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(v >> s));
}

void put_double(std::vector<uint8_t>& out, double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    for (int s = 56; s >= 0; s -= 8) out.push_back(uint8_t(bits >> s));
}

// An OpcodeList3 of one WarpRectilinear: per plane k0..k3, kt0, kt1, then
// the optical centre, as the file stores them.
std::vector<uint8_t> warp_list(const std::vector<std::array<double, 6>>& planes, double cx,
                               double cy) {
    std::vector<uint8_t> out;
    put32(out, 1);           // opcodes
    put32(out, 1);           // WarpRectilinear
    put32(out, 0x01030000);  // version
    put32(out, 3);           // optional, may be skipped by a preview
    put32(out, uint32_t(4 + planes.size() * 48 + 16));
    put32(out, uint32_t(planes.size()));
    for (const auto& k : planes) {
        for (double v : k) put_double(out, v);
    }
    put_double(out, cx);
    put_double(out, cy);
    return out;
}

double from_bits(uint64_t bits) {
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace dng::develop;
    const int repeat = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    Image input(3000, 3104, 3);
    for (uint32_t p = 0; p < input.planes; ++p) {
        for (uint32_t r = 0; r < input.rows; ++r) {
            for (uint32_t c = 0; c < input.cols; ++c) {
                // A smooth picture with fine texture, on the 16-bit grid.
                const double v = 0.5 + 0.3 * std::sin(r * 0.01 + p) * std::cos(c * 0.013) +
                                 0.1 * std::sin(r * 1.7 + c * 2.3);
                input.at(p, r, c) = float(std::lround(v * 65535.0)) / 65535.0f;
            }
        }
    }
    struct Case {
        const char* name;
        std::vector<uint8_t> list;
    };
    const Case cases[] = {
        // The GoPro Fusion sample's own list, byte for byte: red and blue
        // scaled by a hair, green left in place.
        {"Fusion (3 models)",
         warp_list({{from_bits(0x3ff0018865ea958bULL), 0, 0, 0, 0, 0},
                    {1, 0, 0, 0, 0, 0},
                    {from_bits(0x3ff000c454833a07ULL), 0, 0, 0, 0, 0}},
                   0.5, 0.5)},
        // A drone's kind: one model for every plane, a few samples of
        // barrel distortion at the corners and slight tangential terms.
        {"one model, barrel", warp_list({{0.995, 0.012, -0.004, 0.001, 0.0004, -0.0003}}, 0.502, 0.497)},
    };
    for (const Case& w : cases) {
        const std::vector<Opcode> list = parse_opcode_list(w.list.data(), w.list.size());
        for (unsigned threads : {1u, 2u}) {
            double best = 1e30;
            uint64_t hash = 0;
            for (int i = 0; i < repeat; ++i) {
                Image image = input;
                OpcodeReport report;
                const auto start = std::chrono::steady_clock::now();
                apply_opcode_list(image, list, 3, on_threads(threads), report);
                const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
                best = std::min(best, took.count());
                // A digest of the result's bits: a change of speed must leave it.
                hash = 1469598103934665603ULL;
                for (float v : image.samples) {
                    uint32_t bits;
                    std::memcpy(&bits, &v, 4);
                    hash = (hash ^ bits) * 1099511628211ULL;
                }
            }
            std::printf("3104 x 3000 x 3, %-18s %u thread(s): %6.1f ms (digest %016llx)\n", w.name,
                        threads, best * 1e3, (unsigned long long)hash);
        }
    }
    return 0;
}
