// Differential fuzz target: the decoder's fast sample loop (with and without
// the BMI2 build), its plain sample loop and the plain reference decoder of
// fuzz/ljpeg_reference.cpp must agree on every input: the same samples and
// frame numbers, or the same failure message. They are compared with the
// default options on every input, and with restart intervals on the inputs
// that hold a DRI marker (FF DD), the only ones where the option can make a
// difference.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "ljpeg/ljpeg_internal.hpp"
#include "ljpeg_reference.hpp"

namespace {

struct Outcome {
    bool ok = false;
    std::string message;
    dng::LjpegImage image;
};

template <typename Decode>
Outcome run(Decode decode) {
    Outcome o;
    try {
        o.image = decode();
        o.ok = true;
    } catch (const std::runtime_error& e) {
        o.message = e.what();
    }
    return o;
}

std::string describe(const Outcome& o) {
    if (!o.ok) return "error \"" + o.message + "\"";
    return "image " + std::to_string(o.image.width) + "x" + std::to_string(o.image.height) + "x" +
           std::to_string(o.image.components) + " P" + std::to_string(o.image.precision);
}

void expect_same(const char* mode, const Outcome& a, const char* a_name, const Outcome& b,
                 const char* b_name) {
    bool same = a.ok == b.ok && a.message == b.message;
    size_t first_diff = 0;
    if (same && a.ok) {
        same = a.image.width == b.image.width && a.image.height == b.image.height &&
               a.image.components == b.image.components &&
               a.image.precision == b.image.precision && a.image.samples == b.image.samples;
        while (first_diff < a.image.samples.size() && first_diff < b.image.samples.size() &&
               a.image.samples[first_diff] == b.image.samples[first_diff]) {
            ++first_diff;
        }
    }
    if (same) return;
    std::fprintf(stderr, "%s\n%s: %s\n%s: %s\n", mode, a_name, describe(a).c_str(), b_name,
                 describe(b).c_str());
    if (a.ok && b.ok && first_diff < a.image.samples.size() && first_diff < b.image.samples.size()) {
        std::fprintf(stderr, "first different sample %zu: %u against %u\n", first_diff,
                     unsigned(a.image.samples[first_diff]), unsigned(b.image.samples[first_diff]));
    }
    std::abort();
}

void compare(const uint8_t* data, size_t size, const dng::LjpegOptions& options) {
    using dng::ljpeg_detail::SampleLoop;
    using dng::ljpeg_detail::decode_ljpeg;
    const Outcome fast = run([&] { return decode_ljpeg(data, size, SampleLoop::fast, options); });
    const Outcome baseline =
        run([&] { return decode_ljpeg(data, size, SampleLoop::fast_baseline, options); });
    const Outcome plain = run([&] { return decode_ljpeg(data, size, SampleLoop::plain, options); });
    const Outcome reference =
        run([&] { return fuzz::reference_decode_ljpeg(data, size, options); });
    const char* mode = options.restart_intervals ? "with restart intervals" : "default options";
    expect_same(mode, fast, "fast", plain, "plain");
    expect_same(mode, baseline, "fast_baseline", plain, "plain");
    expect_same(mode, plain, "plain", reference, "reference");
}

bool has_dri_marker(const uint8_t* data, size_t size) {
    static const uint8_t kDri[] = {0xFF, 0xDD};
    return size >= 2 && memmem(data, size, kDri, sizeof kDri) != nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    compare(data, size, dng::LjpegOptions{});
    if (has_dri_marker(data, size)) compare(data, size, dng::LjpegOptions{true});
    return 0;
}
