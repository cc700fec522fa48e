#include "dng/tag_table.hpp"

#include <algorithm>

namespace dng {

namespace {

using TagNames = std::vector<std::pair<uint16_t, const char*>>;

#define DNG_TAG_ROW(number, identifier, name, ...) {number, name},

TagNames sorted(TagNames rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
}

const TagNames& names_of(TagNumbering numbering) {
    static const TagNames image = sorted({DNG_IMAGE_TAGS(DNG_TAG_ROW)});
    static const TagNames gps = sorted({DNG_GPS_TAGS(DNG_TAG_ROW)});
    static const TagNames interoperability = sorted({DNG_INTEROPERABILITY_TAGS(DNG_TAG_ROW)});
    switch (numbering) {
        case TagNumbering::gps: return gps;
        case TagNumbering::interoperability: return interoperability;
        case TagNumbering::image: break;
    }
    return image;
}

#undef DNG_TAG_ROW

}  // namespace

const char* tag_name(uint16_t tag, TagNumbering numbering) {
    const TagNames& names = names_of(numbering);
    auto it = std::lower_bound(names.begin(), names.end(), tag,
                               [](const auto& row, uint16_t t) { return row.first < t; });
    return it != names.end() && it->first == tag ? it->second : nullptr;
}

const std::vector<std::pair<uint16_t, const char*>>& tag_names(TagNumbering numbering) {
    return names_of(numbering);
}

}  // namespace dng
