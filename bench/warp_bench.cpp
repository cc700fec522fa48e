// Speed of the warps alone: WarpRectilinear with the GoPro Fusion sample's
// lens model (two planes scaled by a hair, the middle one left in place,
// centre 0.5, 0.5) on an image of its stage 3's size, 3104 x 3000 x 3, on
// the 16-bit grid. Prints the best of a few runs on 1 thread and on 2.
//
//     build/cpp/warp_bench [repeat]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "develop/image.hpp"
#include "develop/opcode_apply.hpp"
#include "develop/opcodes.hpp"

namespace {

void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(v >> s));
}

void put_double(std::vector<uint8_t>& out, double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    for (int s = 56; s >= 0; s -= 8) out.push_back(uint8_t(bits >> s));
}

// The Fusion sample's OpcodeList3, byte for byte: one WarpRectilinear.
std::vector<uint8_t> fusion_warp() {
    const uint64_t k0[3] = {0x3ff0018865ea958bULL, 0x3ff0000000000000ULL, 0x3ff000c454833a07ULL};
    std::vector<uint8_t> out;
    put32(out, 1);           // opcodes
    put32(out, 1);           // WarpRectilinear
    put32(out, 0x01030000);  // version
    put32(out, 3);           // optional, may be skipped by a preview
    put32(out, 4 + 3 * 48 + 16);
    put32(out, 3);
    for (uint64_t bits : k0) {
        double k;
        std::memcpy(&k, &bits, 8);
        put_double(out, k);
        for (int i = 0; i < 5; ++i) put_double(out, 0.0);
    }
    put_double(out, 0.5);
    put_double(out, 0.5);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace dng::develop;
    const int repeat = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const std::vector<uint8_t> bytes = fusion_warp();
    const std::vector<Opcode> list = parse_opcode_list(bytes.data(), bytes.size());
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
    for (unsigned threads : {1u, 2u}) {
        double best = 1e30;
        uint64_t hash = 0;
        for (int i = 0; i < repeat; ++i) {
            Image image = input;
            OpcodeReport report;
            const auto start = std::chrono::steady_clock::now();
            apply_opcode_list(image, list, 3, threads, report);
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
        std::printf("3104 x 3000 x 3, Fusion WarpRectilinear, %u thread(s): %.1f ms (digest %016llx)\n",
                    threads, best * 1e3, (unsigned long long)hash);
    }
    return 0;
}
