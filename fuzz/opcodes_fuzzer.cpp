// Fuzz target opcodes: the parse of an opcode list, then its application to
// a small image of 3 planes (and of 1 plane for the bad-pixel opcodes), on
// and off the 16-bit grid. Malformed lists and misfits raise exceptions;
// anything else (a crash, a sanitizer report) is a bug.
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "develop/opcodes/apply.hpp"
#include "develop/opcodes/opcodes.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace dng::develop;
    std::vector<Opcode> list;
    try {
        list = parse_opcode_list(data, size);
    } catch (const std::runtime_error&) {
        return 0;
    }
    for (uint32_t planes : {1u, 3u}) {
        Image image(9, 11, planes, planes == 1);
        for (size_t i = 0; i < image.samples.size(); ++i) {
            image.samples[i] = float(i % 65536) / 65535.0f;
        }
        OpcodeReport report;
        try {
            apply_opcode_list(image, list, planes == 1 ? 1 : 3, on_threads(1), report);
        } catch (const std::runtime_error&) {
        }
    }
    return 0;
}
