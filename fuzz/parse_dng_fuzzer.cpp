// Fuzz target: the whole parser on a file of arbitrary bytes. The input is
// written to an in-memory file (memfd) that parse_dng opens through
// /proc/self/fd. A hostile file must end in one of the documented
// exceptions; a parsed one must have a pixel buffer of its stated size.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>

#include "dng/walk.hpp"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// One in-memory file for the whole run, rewritten for every input.
const std::string& input_path(const uint8_t* data, size_t size) {
    static const int fd = memfd_create("parse_dng_fuzzer", 0);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    check(fd >= 0);
    check(ftruncate(fd, 0) == 0);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = pwrite(fd, data + done, size - done, off_t(done));
        check(n > 0);
        done += size_t(n);
    }
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = input_path(data, size);
    try {
        const dng::DngImage image = dng::parse_dng(path);
        const uint64_t s = image.samples_per_pixel == 0 ? 1 : image.samples_per_pixel;
        check(image.raw.size() == uint64_t(image.width) * image.height * s);
    } catch (const std::runtime_error&) {
    } catch (const std::length_error&) {  // a buffer that cannot be sized
    } catch (const std::bad_alloc&) {
    }
    return 0;
}
