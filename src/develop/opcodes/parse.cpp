#include "develop/opcodes/opcodes.hpp"

#include "common/byte_stream.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace dng::develop {

namespace {

// Thrown inside the parse of one opcode; turned into the message that names
// it and its offset.
struct Malformed {};

void require(bool ok) {
    if (!ok) throw Malformed{};
}


// The most planes an opcode's per-plane parameters may list.
constexpr uint32_t kMaxPlanes = 4;
constexpr uint32_t kMaxPolynomialDegree = 8;

OpcodeArea read_area(ByteStream& in) {
    OpcodeArea a;
    a.top = in.i32();
    a.left = in.i32();
    a.bottom = in.i32();
    a.right = in.i32();
    a.plane = in.u32();
    a.planes = in.u32();
    a.row_pitch = in.u32();
    a.col_pitch = in.u32();
    require(a.planes >= 1 && a.row_pitch >= 1 && a.col_pitch >= 1);
    if (a.empty()) {
        // An empty area stands for the whole image, every sample of it.
        require(a.row_pitch == 1 && a.col_pitch == 1);
    } else {
        // A pitch beyond the area's size reaches its first row (column)
        // alone: the same as the size itself.
        const int64_t height = int64_t(a.bottom) - a.top;
        const int64_t width = int64_t(a.right) - a.left;
        a.row_pitch = uint32_t(std::min<int64_t>(a.row_pitch, height));
        a.col_pitch = uint32_t(std::min<int64_t>(a.col_pitch, width));
    }
    return a;
}

// The number of rows (columns) of an area a per-row (per-column) list
// covers: one per pitch, the last one partial. 0 for an empty area.
uint32_t lines(int32_t first, int32_t last, uint32_t pitch) {
    if (first >= last) return 0;
    const uint64_t size = uint64_t(int64_t(last) - first);
    return uint32_t((size + pitch - 1) / pitch);
}

template <typename T>
T read_line_values(ByteStream& in, bool rows) {
    T op;
    op.area = read_area(in);
    const uint32_t expected = rows ? lines(op.area.top, op.area.bottom, op.area.row_pitch)
                                   : lines(op.area.left, op.area.right, op.area.col_pitch);
    const uint32_t count = in.u32();
    require(count == expected);
    require(uint64_t(count) * 4 == in.left());  // before allocating
    op.values.resize(count);
    for (float& v : op.values) v = in.f32();
    return op;
}

// The warps: a count of planes, each plane's `plane_bytes` of parameters
// through read_plane(in, plane), the optical centre and `tail_bytes` more
// (read by the caller).
template <typename Warp, typename ReadPlane>
Warp read_warp(ByteStream& in, uint64_t plane_bytes, uint64_t tail_bytes, ReadPlane&& read_plane) {
    Warp op;
    const uint32_t planes = in.u32();
    require(planes >= 1 && planes <= kMaxPlanes);
    require(in.left() == planes * plane_bytes + 16 + tail_bytes);
    op.planes.resize(planes);
    for (auto& p : op.planes) read_plane(in, p);
    op.centre_x = in.f64();
    op.centre_y = in.f64();
    return op;
}

template <size_t N>
void read_doubles(ByteStream& in, std::array<double, N>& values) {
    for (double& v : values) v = in.f64();
}

WarpRectilinear read_warp_rectilinear(ByteStream& in) {
    return read_warp<WarpRectilinear>(in, 48, 0, [](ByteStream& in, WarpRectilinear::Plane& p) {
        read_doubles(in, p.radial);
        read_doubles(in, p.tangential);
    });
}

WarpRectilinear2 read_warp_rectilinear2(ByteStream& in) {
    auto op = read_warp<WarpRectilinear2>(in, 152, 4, [](ByteStream& in, WarpRectilinear2::Plane& p) {
        read_doubles(in, p.radial);
        read_doubles(in, p.tangential);
        p.min_valid_radius = in.f64();
        p.max_valid_radius = in.f64();
        require(p.min_valid_radius >= 0.0 && p.min_valid_radius < p.max_valid_radius);
    });
    op.reciprocal = in.u32() != 0;
    return op;
}

WarpFisheye read_warp_fisheye(ByteStream& in) {
    return read_warp<WarpFisheye>(in, 32, 0, [](ByteStream& in, WarpFisheye::Plane& p) {
        read_doubles(in, p.radial);
    });
}

FixBadPixelsList read_bad_pixels_list(ByteStream& in) {
    FixBadPixelsList op;
    op.bayer_phase = in.u32();
    const uint32_t points = in.u32();
    const uint32_t rects = in.u32();
    require(op.bayer_phase <= 3);
    require(uint64_t(points) * 8 + uint64_t(rects) * 16 == in.left());  // before allocating
    op.points.resize(points);
    for (auto& p : op.points) {
        p[0] = in.i32();
        p[1] = in.i32();
    }
    op.rects.resize(rects);
    for (BadRect& r : op.rects) {
        r.top = in.i32();
        r.left = in.i32();
        r.bottom = in.i32();
        r.right = in.i32();
    }
    return op;
}

GainMap read_gain_map(ByteStream& in) {
    GainMap op;
    op.area = read_area(in);
    op.points_v = in.u32();
    op.points_h = in.u32();
    op.spacing_v = in.f64();
    op.spacing_h = in.f64();
    op.origin_v = in.f64();
    op.origin_h = in.f64();
    op.map_planes = in.u32();
    // One point in a direction: the map is constant that way, whatever its
    // spacing and origin say.
    if (op.points_v == 1) {
        op.spacing_v = 1.0;
        op.origin_v = 0.0;
    }
    if (op.points_h == 1) {
        op.spacing_h = 1.0;
        op.origin_h = 0.0;
    }
    require(op.points_v >= 1 && op.points_h >= 1 && op.map_planes >= 1);
    require(op.spacing_v > 0.0 && op.spacing_h > 0.0);
    require(std::isfinite(op.spacing_v) && std::isfinite(op.spacing_h) &&
            std::isfinite(op.origin_v) && std::isfinite(op.origin_h));
    // Each factor is below 2^32, so the product of the first two fits; the
    // third is checked by division.
    const uint64_t points = uint64_t(op.points_v) * op.points_h;
    require(points <= in.left() / 4 / op.map_planes);
    require(points * op.map_planes * 4 == in.left());  // before allocating
    op.gains.resize(points * op.map_planes);
    for (float& g : op.gains) g = in.f32();
    return op;
}

OpcodeParameters read_parameters(uint32_t id, ByteStream& in) {
    switch (id) {
        case kWarpRectilinear: return read_warp_rectilinear(in);
        case kWarpRectilinear2: return read_warp_rectilinear2(in);
        case kWarpFisheye: return read_warp_fisheye(in);
        case kFixVignetteRadial: {
            FixVignetteRadial op;
            require(in.left() == 56);
            read_doubles(in, op.k);
            op.centre_x = in.f64();
            op.centre_y = in.f64();
            return op;
        }
        case kFixBadPixelsConstant: {
            FixBadPixelsConstant op;
            require(in.left() == 8);
            op.constant = in.u32();
            op.bayer_phase = in.u32();
            require(op.bayer_phase <= 3);
            return op;
        }
        case kFixBadPixelsList: return read_bad_pixels_list(in);
        case kTrimBounds: {
            TrimBounds op;
            require(in.left() == 16);
            op.top = in.i32();
            op.left = in.i32();
            op.bottom = in.i32();
            op.right = in.i32();
            require(op.top >= 0 && op.left >= 0 && op.top < op.bottom && op.left < op.right);
            return op;
        }
        case kMapTable: {
            MapTable op;
            op.area = read_area(in);
            const uint32_t count = in.u32();
            require(count >= 1 && count <= 0x10000);
            require(uint64_t(count) * 2 == in.left());  // before allocating
            op.table.resize(count);
            for (uint16_t& v : op.table) v = in.u16();
            return op;
        }
        case kMapPolynomial: {
            MapPolynomial op;
            op.area = read_area(in);
            const uint32_t degree = in.u32();
            require(degree <= kMaxPolynomialDegree);
            require(uint64_t(degree + 1) * 8 == in.left());
            op.coefficients.resize(degree + 1);
            for (double& c : op.coefficients) c = in.f64();
            return op;
        }
        case kGainMap: return read_gain_map(in);
        case kDeltaPerRow: return read_line_values<DeltaPerRow>(in, true);
        case kDeltaPerColumn: return read_line_values<DeltaPerColumn>(in, false);
        case kScalePerRow: return read_line_values<ScalePerRow>(in, true);
        case kScalePerColumn: return read_line_values<ScalePerColumn>(in, false);
        default: {
            UnknownOpcode op;
            op.bytes.assign(in.pos, in.end);
            in.pos = in.end;
            return op;
        }
    }
}


}  // namespace

void malformed_opcode_list(const std::string& what, uint64_t offset) {
    throw std::runtime_error("Malformed opcode list: " + what + " at byte " +
                             std::to_string(offset));
}

std::string opcode_name(uint32_t id) {
    if (id >= 1 && id < kOpcodeTraits.size()) return kOpcodeTraits[id].name;
    return "Opcode " + std::to_string(id);
}

std::vector<Opcode> parse_opcode_list(const uint8_t* data, size_t size) {
    ByteStream list{data, data + size};
    if (list.left() < 4) malformed_opcode_list("count", 0);
    const uint32_t count = list.u32();
    // Every opcode takes at least its 16-byte header: a count the bytes
    // cannot hold is refused before anything is reserved for it.
    if (count > list.left() / 16) malformed_opcode_list("count", 0);
    // Nor a count that is large both in itself and against the bytes: no
    // camera writes thousands of opcodes of a few bytes each, and each one
    // costs its value here and in the callers.
    if (count > std::max<size_t>(kOpcodesAlways, size / kBytesPerOpcode)) malformed_opcode_list("count", 0);
    std::vector<Opcode> result;
    result.reserve(count);
    for (uint32_t k = 0; k < count; ++k) {
        const uint64_t offset = uint64_t(list.pos - data);
        Opcode op;
        op.offset = offset;
        op.id = list.u32();  // 16 bytes are there: count <= left / 16 per opcode
        std::memcpy(op.version.data(), list.pos, 4);
        list.pos += 4;
        op.flags = list.u32();
        op.optional = (op.flags & 1) != 0;
        op.skip_if_preview = (op.flags & 2) != 0;
        const uint32_t bytes = list.u32();
        if (bytes > list.left()) malformed_opcode_list(opcode_name(op.id), offset);
        ByteStream params{list.pos, list.pos + bytes};
        try {
            op.parameters = read_parameters(op.id, params);
            require(params.left() == 0);
        } catch (const Malformed&) {
            malformed_opcode_list(opcode_name(op.id), offset);
        } catch (const ByteStream::Short&) {
            malformed_opcode_list(opcode_name(op.id), offset);
        }
        list.pos += bytes;
        // The next opcode's header must be there too.
        if (k + 1 < count && list.left() < 16) malformed_opcode_list("count", 0);
        result.push_back(std::move(op));
    }
    return result;
}

}  // namespace dng::develop
