// The list runner: each opcode of a list applied in turn, as its traits
// (kOpcodeTraits) say, runs of row-at-a-time opcodes together; and the
// work a list asks for.
#include "develop/opcodes/apply.hpp"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <type_traits>

#include "common/errors.hpp"
#include "develop/opcodes/families.hpp"

namespace dng::develop {

using namespace opcodes;

namespace {

// Every opcode's own cost, whatever it reaches: its parse and its turn in
// the list.
constexpr uint64_t kPerOpcode = 256;

uint64_t opcode_work(const Opcode& op, OpcodeShape& shape) {
    return std::visit(
        [&](const auto& params) -> uint64_t {
            using T = std::decay_t<decltype(params)>;
            if constexpr (traits_of<T>().pass == OpcodePass::kNone) {
                return 0;  // not applied
            } else {
                return work(params, shape);
            }
        },
        op.parameters);
}

// The opcodes that go a row at a time (see RowOp); nothing for the others.
std::optional<RowOp> rows_of(const Image& image, const OpcodeStep& step) {
    return std::visit(
        [&](const auto& params) -> std::optional<RowOp> {
            using T = std::decay_t<decltype(params)>;
            if constexpr (traits_of<T>().pass == OpcodePass::kRows) {
                return rows_of(image, params, step);
            } else {
                return std::nullopt;
            }
        },
        step.op.parameters);
}

// Applies one of the other opcodes; false when this build does not apply
// it. Each leaves the image on the grid: the warps store what they write,
// the bad pixels take means of 16-bit values, TrimBounds copies.
bool apply_whole(Image& image, const OpcodeStep& step) {
    return std::visit(
        [&](const auto& params) -> bool {
            using T = std::decay_t<decltype(params)>;
            if constexpr (traits_of<T>().pass == OpcodePass::kImage) {
                return apply(image, params, step);
            } else {
                return false;  // WarpFisheye, unknown opcodes
            }
        },
        step.op.parameters);
}

}  // namespace

uint64_t opcode_list_work(const std::vector<Opcode>& list, OpcodeShape& shape) {
    uint64_t total = 0;
    for (const Opcode& op : list) {
        // One of a newer DNG version is skipped or refused, never applied.
        const uint64_t cost = newer_than_read(op) ? 0 : opcode_work(op, shape);
        total = saturating_add(total, saturating_add(kPerOpcode, cost));
    }
    return total;
}

uint64_t opcode_work_limit(uint64_t file_size) {
    return std::max(kOpcodeWorkAlways, saturating_mul(kOpcodeWorkPerFileByte, file_size));
}

void require_opcode_work_fits_file(uint64_t work, uint64_t file_size) {
    if (work > opcode_work_limit(file_size)) {
        throw std::runtime_error(opcode_msg::kOpcodeWorkTooLarge + std::to_string(work));
    }
}

namespace {

// "<Name> (OpcodeList<n>)".
std::string opcode_label(const Opcode& op, int list_number) {
    return opcode_name(op.id) + " (OpcodeList" + std::to_string(list_number) + ")";
}

// "1.8.0.0".
std::string version_text(const std::array<uint8_t, 4>& v) {
    return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) +
           "." + std::to_string(v[3]);
}

}  // namespace

bool newer_than_read(const Opcode& op) {
    // Versions compare as the big-endian number of their four bytes.
    return std::lexicographical_compare(kNewestDngVersion.begin(), kNewestDngVersion.end(),
                                        op.version.begin(), op.version.end());
}

void apply_opcode_list(Image& image, const std::vector<Opcode>& list, int list_number,
                       const Context& context, OpcodeReport& report) {
    // Consecutive opcodes that go a row at a time are run together.
    std::vector<RowOp> run;
    auto flush = [&] {
        if (!run.empty()) apply_row_ops(image, run, context);
        run.clear();
    };
    for (const Opcode& op : list) {
        if (image.plane_size() == 0 || image.planes == 0) continue;
        if (newer_than_read(op)) {
            // Of a DNG version after the newest one this reader knows: what
            // it means may have changed, so it is neither applied nor
            // guessed at.
            const std::string label = opcode_label(op, list_number);
            if (!op.optional) {
                throw UnsupportedError(opcode_msg::kUnsupportedOpcode + label + ", DNG version " +
                                       version_text(op.version));
            }
            report.skipped.push_back(label);
            continue;
        }
        const OpcodeStep step{op, list_number, context};
        if (std::optional<RowOp> r = rows_of(image, step)) {
            run.push_back(std::move(*r));
            continue;
        }
        flush();
        if (!apply_whole(image, step)) {
            const std::string label = opcode_label(op, list_number);
            if (!op.optional) throw UnsupportedError(opcode_msg::kUnsupportedOpcode + label);
            report.skipped.push_back(label);
        }
    }
    flush();
}

}  // namespace dng::develop
