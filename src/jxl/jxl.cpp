#include "jxl/jxl.hpp"

#include <jxl/decode.h>
#include <jxl/decode_cxx.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <vector>

#include "common/errors.hpp"

namespace dng {
namespace {

// libjxl hands out samples as floats on [0, 1] (the stream's integers over
// 2^bits - 1): the one output type that keeps every depth from 1 to 16 bits
// exact in this libjxl version, which has no way to ask for the stream's own
// integer scale. Lossless 16-bit values are off by far less than 0.01 after
// the round trip, so rounding restores them; lossy values are clamped, as
// they may overshoot the range.
// On the 16-bit scale the rounding is libjxl's own for its 16-bit output
// (to nearest, ties to even, in float), so that those samples are the ones
// a reader asking libjxl for 16 bits gets.
inline uint16_t to_stored(float value, float max_value) {
    if (!(value > 0.0f)) return 0;  // NaN too
    if (value >= 1.0f) return static_cast<uint16_t>(max_value);
    if (max_value == 65535.0f) return static_cast<uint16_t>(std::nearbyint(value * 65535.0f));
    return static_cast<uint16_t>(value * max_value + 0.5f);
}

// The largest output value of a channel of `bits` bits: its own largest
// value while the image's white level fits it, else the top of 16 bits.
float max_value_of(uint32_t bits, uint32_t white_level) {
    const uint32_t largest = (uint32_t{1} << bits) - 1;
    return static_cast<float>(white_level > largest ? 65535u : largest);
}

// Where the colour channels go: the first `channels` samples of each pixel
// of the window.
struct ColorTarget {
    SampleWindow out;
    uint32_t channels = 0;
    float max_value = 0.0f;
};

// libjxl calls this once per run of decoded pixels in a row (one thread:
// no parallel runner is attached), and the run goes straight to the image.
void place_color_run(void* opaque, size_t x, size_t y, size_t num_pixels, const void* pixels) {
    const auto& target = *static_cast<const ColorTarget*>(opaque);
    const SampleWindow& out = target.out;
    if (y >= out.height || x >= out.width) return;
    const size_t n = std::min<size_t>(num_pixels, out.width - x);
    const float* src = static_cast<const float*>(pixels);
    uint16_t* dst = out.origin + y * out.row_stride + x * out.samples;
    const uint32_t channels = target.channels;
    for (size_t i = 0; i < n; ++i) {
        for (uint32_t c = 0; c < channels; ++c) {
            dst[c] = to_stored(src[c], target.max_value);
        }
        src += channels;
        dst += out.samples;
    }
}

// One extra channel (the sample after the colour channels): libjxl has no
// callback for these, so it fills a plane of the stream's size that is
// then copied into the window.
struct ExtraPlane {
    std::unique_ptr<float[]> values;  // filled by libjxl: not zeroed first
    float max_value = 0.0f;
};

void check_depth(uint32_t bits, uint32_t exponent_bits, uint32_t bits_per_sample) {
    if (exponent_bits != 0) throw UnsupportedError(jxl_msg::kFloatSamples);
    if (bits > 16 || bits > bits_per_sample) {
        throw std::runtime_error(jxl_msg::kDepthTooLarge + std::to_string(bits) + " > " +
                                 std::to_string(bits_per_sample));
    }
}

// Checks the stream's header against the tile; nothing of the image has
// been allocated yet, so a lying header costs nothing.
void check_basic_info(const JxlBasicInfo& info, uint32_t tile_width, uint32_t tile_length,
                      uint32_t samples, uint32_t bits_per_sample, const SampleWindow& out) {
    const bool whole_tile = info.xsize == tile_width && info.ysize == tile_length;
    const bool clipped_tile = info.xsize == out.width && info.ysize == out.height;
    if (!whole_tile && !clipped_tile) {
        throw std::runtime_error(jxl_msg::kSizeMismatch + std::to_string(info.xsize) + "x" +
                                 std::to_string(info.ysize) + " in the stream, " +
                                 std::to_string(tile_width) + "x" +
                                 std::to_string(tile_length) + " in the file");
    }
    const uint64_t channels = uint64_t{info.num_color_channels} + info.num_extra_channels;
    if (channels != samples) {
        throw std::runtime_error(jxl_msg::kChannelMismatch + std::to_string(channels) +
                                 " in the stream, " + std::to_string(samples) + " in the file");
    }
    check_depth(info.bits_per_sample, info.exponent_bits_per_sample, bits_per_sample);
}

}  // namespace

void decode_jxl_tile(const uint8_t* data, size_t size, uint32_t tile_width,
                     uint32_t tile_length, uint32_t samples, uint32_t bits_per_sample,
                     const SampleWindow& out, uint32_t white_level) {
    if (samples != out.samples) throw std::runtime_error(jxl_msg::kSamplesMismatch);
    if (data == nullptr || size == 0) throw std::runtime_error(jxl_msg::kNotJxl);
    const JxlSignature signature = JxlSignatureCheck(data, size);
    if (signature != JXL_SIG_CODESTREAM && signature != JXL_SIG_CONTAINER) {
        throw std::runtime_error(jxl_msg::kNotJxl);
    }

    // The decoder is destroyed on every way out of this function.
    JxlDecoderPtr decoder = JxlDecoderMake(nullptr);
    JxlDecoder* dec = decoder.get();
    if (dec == nullptr ||
        JxlDecoderSubscribeEvents(dec, JXL_DEC_BASIC_INFO | JXL_DEC_FULL_IMAGE) !=
            JXL_DEC_SUCCESS ||
        // The samples as coded: a DNG's orientation is its Orientation tag,
        // and spot colours are not mixed into the colour channels.
        JxlDecoderSetKeepOrientation(dec, JXL_TRUE) != JXL_DEC_SUCCESS ||
        JxlDecoderSetRenderSpotcolors(dec, JXL_FALSE) != JXL_DEC_SUCCESS ||
        JxlDecoderSetInput(dec, data, size) != JXL_DEC_SUCCESS) {
        throw std::runtime_error(jxl_msg::kLibraryFailed);
    }
    JxlDecoderCloseInput(dec);

    JxlBasicInfo info{};
    ColorTarget color;
    std::vector<ExtraPlane> extras;
    for (;;) {
        switch (JxlDecoderProcessInput(dec)) {
            case JXL_DEC_BASIC_INFO: {
                if (JxlDecoderGetBasicInfo(dec, &info) != JXL_DEC_SUCCESS) {
                    throw std::runtime_error(jxl_msg::kDamaged);
                }
                check_basic_info(info, tile_width, tile_length, samples, bits_per_sample, out);
                extras.resize(info.num_extra_channels);
                for (uint32_t k = 0; k < info.num_extra_channels; ++k) {
                    JxlExtraChannelInfo extra{};
                    if (JxlDecoderGetExtraChannelInfo(dec, k, &extra) != JXL_DEC_SUCCESS) {
                        throw std::runtime_error(jxl_msg::kDamaged);
                    }
                    check_depth(extra.bits_per_sample, extra.exponent_bits_per_sample,
                                bits_per_sample);
                    extras[k].max_value = max_value_of(extra.bits_per_sample, white_level);
                }
                break;
            }
            case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
                color.out = out;
                color.out.width = std::min(out.width, info.xsize);
                color.out.height = std::min(out.height, info.ysize);
                color.channels = info.num_color_channels;
                color.max_value = max_value_of(info.bits_per_sample, white_level);
                const JxlPixelFormat color_format{info.num_color_channels, JXL_TYPE_FLOAT,
                                                  JXL_NATIVE_ENDIAN, 0};
                if (JxlDecoderSetImageOutCallback(dec, &color_format, place_color_run,
                                                  &color) != JXL_DEC_SUCCESS) {
                    throw std::runtime_error(jxl_msg::kDamaged);
                }
                const JxlPixelFormat extra_format{1, JXL_TYPE_FLOAT, JXL_NATIVE_ENDIAN, 0};
                for (uint32_t k = 0; k < extras.size(); ++k) {
                    const size_t plane = size_t{info.xsize} * info.ysize;
                    extras[k].values.reset(new float[plane]);
                    if (JxlDecoderSetExtraChannelBuffer(dec, &extra_format,
                                                        extras[k].values.get(),
                                                        plane * sizeof(float),
                                                        k) != JXL_DEC_SUCCESS) {
                        throw std::runtime_error(jxl_msg::kDamaged);
                    }
                }
                break;
            }
            case JXL_DEC_FULL_IMAGE: {
                // The first frame is the tile; anything after it is ignored.
                const uint32_t first = info.num_color_channels;
                for (uint32_t k = 0; k < extras.size(); ++k) {
                    for (uint32_t y = 0; y < color.out.height; ++y) {
                        const float* src = extras[k].values.get() + size_t{y} * info.xsize;
                        uint16_t* dst = out.origin + y * out.row_stride + first + k;
                        for (uint32_t x = 0; x < color.out.width; ++x) {
                            dst[size_t{x} * out.samples] = to_stored(src[x], extras[k].max_value);
                        }
                    }
                }
                return;
            }
            case JXL_DEC_NEED_MORE_INPUT:
            case JXL_DEC_SUCCESS:  // all input used, yet no image came out
                throw std::runtime_error(jxl_msg::kTruncated);
            default:
                throw std::runtime_error(jxl_msg::kDamaged);
        }
    }
}

std::string jxl_library_version() {
    // MAJOR * 1000000 + MINOR * 1000 + PATCH
    const uint32_t v = JxlDecoderVersion();
    return "libjxl " + std::to_string(v / 1000000) + "." + std::to_string(v / 1000 % 1000) + "." +
           std::to_string(v % 1000);
}

}  // namespace dng
