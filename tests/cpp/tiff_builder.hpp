// Test helpers: tag numbers, an in-memory TIFF writer, file and record
// helpers, and a minimal lossless JPEG encoder.
//
// A file is built bottom-up: blobs (strip and tile data, any bytes) and
// directories are appended in the order they are added, so a directory that
// points at another one is added after it and gets its offset as a number:
//
//     TiffBuilder t(Order::MM);
//     uint32_t strip = t.add_blob(t.u16_bytes({1, 2, 3, 4}));
//     Dir raw = t.dir();
//     raw.u16(tag::PhotometricInterpretation, {kCfa})
//         .u32(tag::StripOffsets, {strip}).u32(tag::StripByteCounts, {8});
//     Dir ifd0 = t.dir();
//     ifd0.u32(tag::SubIFDs, {t.add_ifd(raw)}, dng::kIfd);
//     t.set_ifd0(t.add_ifd(ifd0));
//     TempFile file = t.write();
//
// Entries keep the order they are added in (nothing is sorted). A value of at
// most four bytes is stored in the entry, a longer one out of line just
// before its directory; `word` stores an entry with an explicit value/offset
// word and no data.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "dng/dng_image.hpp"
#include "dng/ifd.hpp"
#include "dng/reader.hpp"

namespace dngtest {

enum class Order { II, MM };

// Tag numbers by their published TIFF, Exif and DNG names.
namespace tag {
constexpr uint16_t NewSubfileType = 254, ImageWidth = 256, ImageLength = 257,
                   BitsPerSample = 258, Compression = 259, PhotometricInterpretation = 262,
                   Make = 271, Model = 272, StripOffsets = 273, SamplesPerPixel = 277,
                   RowsPerStrip = 278, StripByteCounts = 279, TileWidth = 322, TileLength = 323,
                   TileOffsets = 324, TileByteCounts = 325, SubIFDs = 330,
                   CFARepeatPatternDim = 33421, CFAPattern = 33422, ExposureTime = 33434,
                   FNumber = 33437, ExifIFD = 34665, ISOSpeedRatings = 34855, FocalLength = 37386,
                   DNGVersion = 50706, UniqueCameraModel = 50708, CFALayout = 50711,
                   LinearizationTable = 50712, BlackLevelRepeatDim = 50713, BlackLevel = 50714,
                   WhiteLevel = 50717, DefaultCropOrigin = 50719, DefaultCropSize = 50720,
                   ColorMatrix1 = 50721, ColorMatrix2 = 50722, AsShotNeutral = 50728,
                   BaselineExposure = 50730, CameraSerialNumber = 50735,
                   CalibrationIlluminant1 = 50778, CalibrationIlluminant2 = 50779,
                   ActiveArea = 50829, ForwardMatrix1 = 50964, ForwardMatrix2 = 50965,
                   OpcodeList1 = 51008, OpcodeList2 = 51009, OpcodeList3 = 51022,
                   NoiseProfile = 51041;
}  // namespace tag

constexpr uint16_t kCfa = 32803, kLinearRaw = 34892;

inline const char* order_name(Order o) { return o == Order::II ? "II" : "MM"; }

// A file in the test temporary directory, removed when the object goes.
class TempFile {
public:
    explicit TempFile(const std::vector<uint8_t>& bytes) {
        std::string pattern = testing::TempDir() + "dng_test_XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        const int fd = mkstemp(name.data());
        if (fd < 0) throw std::runtime_error("mkstemp failed");
        path_ = name.data();
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            done += size_t(n);
        }
        ::close(fd);
        if (done != bytes.size()) throw std::runtime_error("short write to " + path_);
    }
    TempFile(TempFile&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        if (!path_.empty()) std::remove(path_.c_str());
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Encodes numbers in one byte order.
struct Encoder {
    bool little = true;

    void put(std::vector<uint8_t>& out, uint64_t v, int bytes) const {
        for (int i = 0; i < bytes; ++i) {
            const int shift = little ? 8 * i : 8 * (bytes - 1 - i);
            out.push_back(uint8_t(v >> shift));
        }
    }
    std::vector<uint8_t> u16_bytes(std::initializer_list<uint16_t> v) const {
        return u16_bytes(std::vector<uint16_t>(v));
    }
    std::vector<uint8_t> u16_bytes(const std::vector<uint16_t>& v) const {
        std::vector<uint8_t> out;
        for (uint16_t x : v) put(out, x, 2);
        return out;
    }
    std::vector<uint8_t> u32_bytes(const std::vector<uint32_t>& v) const {
        std::vector<uint8_t> out;
        for (uint32_t x : v) put(out, x, 4);
        return out;
    }
};

struct Rational {
    uint32_t num, den;
};
struct SRational {
    int32_t num, den;
};

// One directory under construction.
class Dir : public Encoder {
public:
    struct Entry {
        uint16_t tag, type;
        uint32_t count;
        std::vector<uint8_t> data;     // value bytes in file order
        std::optional<uint32_t> word;  // explicit value/offset word instead of data
    };

    explicit Dir(bool little_endian) { little = little_endian; }

    // Any type and count with the value's bytes as they lie in the file.
    Dir& raw(uint16_t tag, uint16_t type, uint32_t count, std::vector<uint8_t> data) {
        entries.push_back({tag, type, count, std::move(data), std::nullopt});
        return *this;
    }
    // An entry whose value/offset word is given as is; nothing else is written.
    Dir& word(uint16_t tag, uint16_t type, uint32_t count, uint32_t value_offset) {
        entries.push_back({tag, type, count, {}, value_offset});
        return *this;
    }
    Dir& u16(uint16_t tag, std::vector<uint16_t> v, uint16_t type = dng::kShort) {
        return raw(tag, type, uint32_t(v.size()), u16_bytes(v));
    }
    Dir& u32(uint16_t tag, std::vector<uint32_t> v, uint16_t type = dng::kLong) {
        return raw(tag, type, uint32_t(v.size()), u32_bytes(v));
    }
    // SHORT or LONG by `type`, for tags that allow both.
    Dir& uint(uint16_t tag, uint16_t type, std::vector<uint32_t> v) {
        if (type == dng::kShort) return u16(tag, std::vector<uint16_t>(v.begin(), v.end()));
        return u32(tag, v, type);
    }
    Dir& rationals(uint16_t tag, std::vector<Rational> v, uint16_t type = dng::kRational) {
        std::vector<uint8_t> out;
        for (const Rational& r : v) {
            put(out, r.num, 4);
            put(out, r.den, 4);
        }
        return raw(tag, type, uint32_t(v.size()), out);
    }
    Dir& srationals(uint16_t tag, std::vector<SRational> v) {
        std::vector<uint8_t> out;
        for (const SRational& r : v) {
            put(out, uint32_t(r.num), 4);
            put(out, uint32_t(r.den), 4);
        }
        return raw(tag, dng::kSRational, uint32_t(v.size()), out);
    }
    Dir& doubles(uint16_t tag, std::vector<double> v) {
        std::vector<uint8_t> out;
        for (double d : v) {
            uint64_t bits;
            std::memcpy(&bits, &d, 8);
            put(out, bits, 8);
        }
        return raw(tag, dng::kDouble, uint32_t(v.size()), out);
    }
    // Integers of any integer type, each written at its type's width: BYTE,
    // SBYTE and UNDEFINED 1 byte, SHORT and SSHORT 2, LONG, SLONG and IFD 4
    // (negative values in two's complement).
    Dir& ints(uint16_t tag, uint16_t type, std::vector<int64_t> v) {
        std::vector<uint8_t> out;
        for (int64_t x : v) put(out, uint64_t(x), int(dng::type_size(type)));
        return raw(tag, type, uint32_t(v.size()), out);
    }
    Dir& floats(uint16_t tag, std::vector<float> v) {
        std::vector<uint8_t> out;
        for (float f : v) {
            uint32_t bits;
            std::memcpy(&bits, &f, 4);
            put(out, bits, 4);
        }
        return raw(tag, dng::kFloat, uint32_t(v.size()), out);
    }
    // ASCII with its terminating NUL counted.
    Dir& ascii(uint16_t tag, const std::string& s) {
        std::vector<uint8_t> out(s.begin(), s.end());
        out.push_back(0);
        return raw(tag, dng::kAscii, uint32_t(out.size()), out);
    }
    Dir& bytes(uint16_t tag, std::vector<uint8_t> v, uint16_t type = dng::kByte) {
        const auto count = uint32_t(v.size());
        return raw(tag, type, count, std::move(v));
    }

    // Drops the first entry with the tag.
    Dir& without(uint16_t tag) {
        for (auto e = entries.begin(); e != entries.end(); ++e) {
            if (e->tag == tag) {
                entries.erase(e);
                break;
            }
        }
        return *this;
    }

    std::vector<Entry> entries;
    uint32_t next = 0;  // next-IFD offset
};

class TiffBuilder : public Encoder {
public:
    explicit TiffBuilder(Order order = Order::II) {
        little = order == Order::II;
        bytes = little ? std::vector<uint8_t>{'I', 'I'} : std::vector<uint8_t>{'M', 'M'};
        put(bytes, 42, 2);
        put(bytes, 0, 4);  // IFD0 offset, see set_ifd0
    }

    Dir dir() const { return Dir(little); }

    // Appends bytes at the next even offset and returns that offset.
    uint32_t add_blob(const std::vector<uint8_t>& data) {
        if (bytes.size() % 2) bytes.push_back(0);
        const auto at = uint32_t(bytes.size());
        bytes.insert(bytes.end(), data.begin(), data.end());
        return at;
    }

    // Writes the out-of-line values, then the directory; returns its offset.
    uint32_t add_ifd(const Dir& d) {
        std::vector<uint32_t> words;
        for (const Dir::Entry& e : d.entries) {
            if (e.word) {
                words.push_back(*e.word);
            } else if (e.data.size() > 4) {
                words.push_back(add_blob(e.data));
            } else {
                words.push_back(0);  // inline
            }
        }
        if (bytes.size() % 2) bytes.push_back(0);
        const auto at = uint32_t(bytes.size());
        put(bytes, d.entries.size(), 2);
        for (size_t k = 0; k < d.entries.size(); ++k) {
            const Dir::Entry& e = d.entries[k];
            put(bytes, e.tag, 2);
            put(bytes, e.type, 2);
            put(bytes, e.count, 4);
            if (!e.word && e.data.size() <= 4) {
                std::vector<uint8_t> inline_value = e.data;
                inline_value.resize(4, 0);
                bytes.insert(bytes.end(), inline_value.begin(), inline_value.end());
            } else {
                put(bytes, words[k], 4);
            }
        }
        put(bytes, d.next, 4);
        return at;
    }

    void set_ifd0(uint32_t offset) { put_u32_at(4, offset); }

    // Overwrites four bytes already written, e.g. an entry's value/offset word
    // at directory + 2 + 12 k + 8.
    void put_u32_at(uint32_t at, uint32_t value) {
        std::vector<uint8_t> b;
        put(b, value, 4);
        std::copy(b.begin(), b.end(), bytes.begin() + at);
    }

    // Where entry k of the directory at `dir` keeps its value: in the entry
    // when `inline_value`, else at the offset its value word holds.
    uint32_t value_at(uint32_t dir, size_t k, bool inline_value) const {
        const uint32_t word = dir + 2 + 12 * uint32_t(k) + 8;
        if (inline_value) return word;
        const uint8_t* p = bytes.data() + word;
        return little ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24
                      : uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
    }

    void put_u16_at(uint32_t at, uint16_t value) {
        std::vector<uint8_t> b;
        put(b, value, 2);
        std::copy(b.begin(), b.end(), bytes.begin() + at);
    }

    TempFile write() const { return TempFile(bytes); }

    std::vector<uint8_t> bytes;
};

// Runs `f` and returns the message of the std::runtime_error it throws.
template <typename F>
std::string error_of(F&& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(no error)";
}

// A file with only the given bytes.
inline TempFile file_of(std::vector<uint8_t> bytes) { return TempFile(bytes); }

// Opens a built file with its header read, ready for value and directory reads.
struct OpenFile {
    explicit OpenFile(const TiffBuilder& t) : file(t.write()), reader(file.path()) {
        ifd0_offset = reader.read_header();
    }
    TempFile file;
    dng::TiffReader reader;
    uint32_t ifd0_offset = 0;
};

// Expects every field of two records to be equal.
inline void expect_same_record(const dng::DngImage& a, const dng::DngImage& b) {
#define DNG_SAME(field) EXPECT_EQ(a.field, b.field) << #field
    DNG_SAME(width); DNG_SAME(height); DNG_SAME(bits_per_sample); DNG_SAME(samples_per_pixel);
    DNG_SAME(compression); DNG_SAME(photometric_interpretation); DNG_SAME(raw);
    DNG_SAME(is_tiled); DNG_SAME(tile_width); DNG_SAME(tile_length);
    DNG_SAME(cfa_repeat_rows); DNG_SAME(cfa_repeat_cols); DNG_SAME(cfa_pattern); DNG_SAME(cfa_layout);
    DNG_SAME(black_level_repeat_rows); DNG_SAME(black_level_repeat_cols); DNG_SAME(black_level);
    DNG_SAME(white_level); DNG_SAME(white_level_per_sample); DNG_SAME(linearization_table);
    DNG_SAME(color_matrix_1); DNG_SAME(color_matrix_2); DNG_SAME(has_color_matrix_2);
    DNG_SAME(calibration_illuminant_1); DNG_SAME(calibration_illuminant_2);
    DNG_SAME(forward_matrix_1); DNG_SAME(forward_matrix_2);
    DNG_SAME(has_forward_matrix_1); DNG_SAME(has_forward_matrix_2); DNG_SAME(as_shot_neutral);
    DNG_SAME(active_area); DNG_SAME(has_active_area); DNG_SAME(default_crop_origin);
    DNG_SAME(default_crop_size); DNG_SAME(baseline_exposure); DNG_SAME(iso_speed);
    DNG_SAME(exposure_time); DNG_SAME(f_number); DNG_SAME(focal_length);
    DNG_SAME(noise_profile.slope); DNG_SAME(noise_profile.offset); DNG_SAME(noise_profile.present);
    DNG_SAME(opcode_list_1); DNG_SAME(opcode_list_2); DNG_SAME(opcode_list_3);
    DNG_SAME(make); DNG_SAME(model); DNG_SAME(unique_camera_model); DNG_SAME(serial_number);
    DNG_SAME(dng_version);
#undef DNG_SAME
}

// ---------------------------------------------------------------------------
// Lossless JPEG (SOF3) encoder: one Huffman table in which every difference
// category 0 to 16 has a 5-bit code (the category's own number), predictor 1,
// no point transform. Enough to give the pixel loader streams of any frame
// shape; it makes no attempt at compression.

struct LjpegFrame {
    uint16_t x = 0, y = 0;          // samples per line, lines
    uint8_t nf = 1, precision = 16;  // components, bits
    std::vector<uint16_t> samples;  // y * x * nf, interleaved; below 2^precision
};

inline std::vector<uint8_t> encode_ljpeg(const LjpegFrame& f) {
    std::vector<uint8_t> out = {0xFF, 0xD8};  // SOI
    auto segment = [&out](uint8_t marker, const std::vector<uint8_t>& body) {
        out.push_back(0xFF);
        out.push_back(marker);
        const size_t len = body.size() + 2;
        out.push_back(uint8_t(len >> 8));
        out.push_back(uint8_t(len));
        out.insert(out.end(), body.begin(), body.end());
    };

    std::vector<uint8_t> sof = {f.precision, uint8_t(f.y >> 8), uint8_t(f.y),
                                uint8_t(f.x >> 8), uint8_t(f.x), f.nf};
    for (uint8_t c = 0; c < f.nf; ++c) {
        sof.insert(sof.end(), {uint8_t(c + 1), 0x11, 0});
    }
    segment(0xC3, sof);

    std::vector<uint8_t> dht = {0x00, 0, 0, 0, 0, 17, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (uint8_t s = 0; s <= 16; ++s) dht.push_back(s);
    segment(0xC4, dht);

    std::vector<uint8_t> sos = {f.nf};
    for (uint8_t c = 0; c < f.nf; ++c) sos.insert(sos.end(), {uint8_t(c + 1), 0x00});
    sos.insert(sos.end(), {1, 0, 0});  // predictor 1, Se, Ah/Al
    segment(0xDA, sos);

    // Entropy-coded data, FF bytes stuffed with 00, the last byte padded with 1s.
    uint64_t acc = 0;
    int nbits = 0;
    auto emit = [&](uint32_t value, int n) {
        for (int i = n - 1; i >= 0; --i) {
            acc = acc << 1 | ((value >> i) & 1);
            if (++nbits == 8) {
                out.push_back(uint8_t(acc));
                if (uint8_t(acc) == 0xFF) out.push_back(0);
                acc = 0;
                nbits = 0;
            }
        }
    };
    const size_t nf = f.nf, x = f.x;
    auto at = [&](size_t row, size_t col, size_t c) { return int32_t(f.samples[(row * x + col) * nf + c]); };
    for (size_t row = 0; row < f.y; ++row) {
        for (size_t col = 0; col < x; ++col) {
            for (size_t c = 0; c < nf; ++c) {
                int32_t px;
                if (row == 0 && col == 0) {
                    px = 1 << (f.precision - 1);
                } else if (row == 0) {
                    px = at(row, col - 1, c);
                } else if (col == 0) {
                    px = at(row - 1, col, c);
                } else {
                    px = at(row, col - 1, c);
                }
                // The difference modulo 2^16, as a signed value.
                auto d = int16_t(uint16_t(at(row, col, c) - px));
                int diff = d;
                int s = 0;
                while (s < 16 && (diff < 0 ? -diff : diff) >= (1 << s)) ++s;
                if (diff == -32768) s = 16;
                emit(uint32_t(s), 5);
                if (s > 0 && s < 16) emit(uint32_t(diff < 0 ? diff - 1 : diff) & ((1u << s) - 1), s);
            }
        }
    }
    if (nbits > 0) emit(0xFF, 8 - nbits);
    out.push_back(0xFF);
    out.push_back(0xD9);  // EOI
    return out;
}

}  // namespace dngtest
