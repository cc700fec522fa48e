// The opcode lists (OpcodeList1, OpcodeList2, OpcodeList3): parsed once into
// small values (parse.cpp), applied by the list runner (apply.hpp).
//
// A list is big-endian whatever the byte order of the file: a uint32 count,
// then per opcode a uint32 id, the four bytes of the DNG version that
// introduced it, uint32 flags (bit 0: optional, bit 1: a preview may skip it), a
// uint32 count of parameter bytes and the parameters.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace dng::develop {

enum OpcodeId : uint32_t {
    kWarpRectilinear = 1,
    kWarpFisheye = 2,
    kFixVignetteRadial = 3,
    kFixBadPixelsConstant = 4,
    kFixBadPixelsList = 5,
    kTrimBounds = 6,
    kMapTable = 7,
    kMapPolynomial = 8,
    kGainMap = 9,
    kDeltaPerRow = 10,
    kDeltaPerColumn = 11,
    kScalePerRow = 12,
    kScalePerColumn = 13,
    kWarpRectilinear2 = 14,
};

// Where an area-based opcode works: the rectangle [top, bottom) x [left,
// right) (an empty one stands for the whole image, however large), the
// planes [plane, plane + planes) and every row_pitch-th row and
// col_pitch-th column counted from top and left.
struct OpcodeArea {
    int32_t top = 0;
    int32_t left = 0;
    int32_t bottom = 0;
    int32_t right = 0;
    uint32_t plane = 0;
    uint32_t planes = 1;
    uint32_t row_pitch = 1;
    uint32_t col_pitch = 1;

    bool empty() const { return top >= bottom || left >= right; }
};

// WarpRectilinear: per plane kr0..kr3 (r^0, r^2, r^4, r^6) and kt0, kt1;
// the optical centre as fractions of the image's width and height.
struct WarpRectilinear {
    struct Plane {
        std::array<double, 4> radial{};
        std::array<double, 2> tangential{};
    };
    std::vector<Plane> planes;
    double centre_x = 0.5;
    double centre_y = 0.5;
};

// WarpRectilinear2: per plane the radial function sum(radial[i] * r^i),
// used for normalised radii in [min_valid_radius, max_valid_radius], and the
// two tangential terms; the optical centre as for WarpRectilinear.
struct WarpRectilinear2 {
    struct Plane {
        std::array<double, 15> radial{};
        std::array<double, 2> tangential{};
        double min_valid_radius = 0.0;
        double max_valid_radius = 1.0;
    };
    std::vector<Plane> planes;
    double centre_x = 0.5;
    double centre_y = 0.5;
    bool reciprocal = false;  // the radial function gives 1 / ratio
};

struct WarpFisheye {
    struct Plane {
        std::array<double, 4> radial{};
    };
    std::vector<Plane> planes;
    double centre_x = 0.5;
    double centre_y = 0.5;
};

// Gain 1 + k0 r^2 + k1 r^4 + k2 r^6 + k3 r^8 + k4 r^10.
struct FixVignetteRadial {
    std::array<double, 5> k{};
    double centre_x = 0.5;
    double centre_y = 0.5;
};

struct FixBadPixelsConstant {
    uint32_t constant = 0;
    uint32_t bayer_phase = 0;
};

struct BadRect {
    int32_t top = 0;
    int32_t left = 0;
    int32_t bottom = 0;
    int32_t right = 0;
};

struct FixBadPixelsList {
    uint32_t bayer_phase = 0;
    std::vector<std::array<int32_t, 2>> points;  // (row, column)
    std::vector<BadRect> rects;
};

struct TrimBounds {
    int32_t top = 0;
    int32_t left = 0;
    int32_t bottom = 0;
    int32_t right = 0;
};

struct MapTable {
    OpcodeArea area;
    std::vector<uint16_t> table;
};

struct MapPolynomial {
    OpcodeArea area;
    std::vector<double> coefficients;  // degree + 1 of them, c0 first
};

// Gains on a grid of points_v x points_h points (map_planes per point),
// placed over the image in fractions of its height and width.
struct GainMap {
    OpcodeArea area;
    uint32_t points_v = 0;
    uint32_t points_h = 0;
    double spacing_v = 0.0;
    double spacing_h = 0.0;
    double origin_v = 0.0;
    double origin_h = 0.0;
    uint32_t map_planes = 0;
    std::vector<float> gains;  // [row][column][plane]

    float gain(uint32_t row, uint32_t col, uint32_t plane) const {
        return gains[(size_t(row) * points_h + col) * map_planes + plane];
    }
};

// One value per row (or column) of the area, every pitch-th one.
struct LineValues {
    OpcodeArea area;
    std::vector<float> values;
};
struct DeltaPerRow : LineValues {};
struct DeltaPerColumn : LineValues {};
struct ScalePerRow : LineValues {};
struct ScalePerColumn : LineValues {};

// An opcode of an id this build does not know: its parameter bytes.
struct UnknownOpcode {
    std::vector<uint8_t> bytes;
};

using OpcodeParameters =
    std::variant<UnknownOpcode, WarpRectilinear, WarpFisheye, FixVignetteRadial,
                 FixBadPixelsConstant, FixBadPixelsList, TrimBounds, MapTable, MapPolynomial,
                 GainMap, DeltaPerRow, DeltaPerColumn, ScalePerRow, ScalePerColumn,
                 WarpRectilinear2>;

// How the list runner applies an opcode: a row at a time (kRows; a run of
// such opcodes goes over the image once), on the whole image (kImage), or
// not at all (kNone: this build does not apply it).
enum class OpcodePass { kNone, kRows, kImage };

// What the reader knows of each opcode: its id, its published name, how it
// is applied, and its weight: the work of each sample it reaches (each pixel
// for the bad pixels), in units of about a nanosecond of one core, to which
// its work function adds what is its own (see opcode_list_work).
struct OpcodeTraits {
    uint32_t id;
    const char* name;
    OpcodePass pass;
    uint64_t weight;
};

// One row per alternative of OpcodeParameters, in its order, which is the
// order of the ids (an unknown id first, as 0).
inline constexpr std::array<OpcodeTraits, std::variant_size_v<OpcodeParameters>> kOpcodeTraits{{
    {0, "", OpcodePass::kNone, 0},
    {kWarpRectilinear, "WarpRectilinear", OpcodePass::kImage, 16},
    {kWarpFisheye, "WarpFisheye", OpcodePass::kNone, 0},
    {kFixVignetteRadial, "FixVignetteRadial", OpcodePass::kRows, 6},
    {kFixBadPixelsConstant, "FixBadPixelsConstant", OpcodePass::kImage, 16},
    {kFixBadPixelsList, "FixBadPixelsList", OpcodePass::kImage, 4},
    {kTrimBounds, "TrimBounds", OpcodePass::kImage, 1},
    {kMapTable, "MapTable", OpcodePass::kRows, 2},
    {kMapPolynomial, "MapPolynomial", OpcodePass::kRows, 4},
    {kGainMap, "GainMap", OpcodePass::kRows, 4},
    {kDeltaPerRow, "DeltaPerRow", OpcodePass::kRows, 3},
    {kDeltaPerColumn, "DeltaPerColumn", OpcodePass::kRows, 3},
    {kScalePerRow, "ScalePerRow", OpcodePass::kRows, 3},
    {kScalePerColumn, "ScalePerColumn", OpcodePass::kRows, 3},
    {kWarpRectilinear2, "WarpRectilinear2", OpcodePass::kImage, 16},
}};

constexpr bool traits_in_id_order() {
    for (size_t i = 0; i < kOpcodeTraits.size(); ++i) {
        if (kOpcodeTraits[i].id != i) return false;
    }
    return true;
}
static_assert(traits_in_id_order(), "kOpcodeTraits: row i is the opcode of id i");

// The index of T among the alternatives of OpcodeParameters: its id.
template <typename T, size_t I = 0>
constexpr size_t opcode_index() {
    static_assert(I < std::variant_size_v<OpcodeParameters>, "not an opcode's parameters");
    if constexpr (std::is_same_v<std::variant_alternative_t<I, OpcodeParameters>, T>) {
        return I;
    } else {
        return opcode_index<T, I + 1>();
    }
}

template <typename T>
constexpr const OpcodeTraits& traits_of() {
    return kOpcodeTraits[opcode_index<T>()];
}

struct Opcode {
    uint32_t id = 0;
    std::array<uint8_t, 4> version{};
    uint32_t flags = 0;
    bool optional = false;      // flags bit 0: a reader may skip it
    bool skip_if_preview = false;  // flags bit 1: a preview may leave it out
    uint64_t offset = 0;        // of its id in the list
    OpcodeParameters parameters;
};

// The name of an opcode id ("GainMap"), "Opcode <id>" for an unknown one.
std::string opcode_name(uint32_t id);

// Throws std::runtime_error "Malformed opcode list: <what> at byte <offset>".
[[noreturn]] void malformed_opcode_list(const std::string& what, uint64_t offset);

// Parses a whole list. A list cut short, a parameter byte count that does
// not match the parameters, or values the format forbids raise a
// std::runtime_error "Malformed opcode list: <Name> at byte <offset>" (the
// offset of the opcode's id), or "Malformed opcode list: count at byte 0".
// Every count is checked against the bytes present before anything is
// allocated for it. A list may hold at most max(kOpcodesAlways, size /
// kBytesPerOpcode) opcodes ("count at byte 0" beyond that).
std::vector<Opcode> parse_opcode_list(const uint8_t* data, size_t size);

inline constexpr size_t kOpcodesAlways = 4096;
inline constexpr size_t kBytesPerOpcode = 128;

}  // namespace dng::develop
