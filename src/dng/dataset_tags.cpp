#include "dng/dataset_tags.hpp"
#include "dng/tag_table.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace dng {

namespace {

// Longest text taken from a tag. Names and dates are tens of bytes; the
// bound keeps a damaged count from making the reader allocate much.
constexpr uint32_t kMaxTextBytes = 64 * 1024;

// Most digits of SubSecTimeOriginal taken (nanoseconds); more is no
// writer's output.
constexpr size_t kMaxSubSecDigits = 9;

// ---------------------------------------------------------------------------
// Values

bool is_utf8(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
        const auto lead = uint8_t(s[i]);
        size_t length;
        uint32_t code;
        uint32_t smallest;  // below it the sequence is an overlong form
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2, code = lead & 0x1F, smallest = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, code = lead & 0x0F, smallest = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, code = lead & 0x07, smallest = 0x10000;
        } else {
            return false;
        }
        if (s.size() - i < length) return false;
        for (size_t k = 1; k < length; ++k) {
            const auto next = uint8_t(s[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = code << 6 | (next & 0x3F);
        }
        if (code < smallest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

// The types the tag table gives an entry's tag, in the numbering of the
// directory it stands in.
TypeSet types_of(const IfdEntry& e, TagNumbering numbering = TagNumbering::image) {
    return tag_types(e.tag, numbering);
}

// The text of an ASCII entry, or of a BYTE entry where the tag allows it
// (BYTE text is UTF-8): up to the first NUL, trailing spaces dropped.
std::optional<std::string> read_text(TiffReader& r, const IfdEntry& e,
                                     TagNumbering numbering = TagNumbering::image) {
    if (!holds(types_of(e, numbering), e.type)) return std::nullopt;
    if (e.count == 0 || e.count > kMaxTextBytes) return std::nullopt;
    std::string text = read_string(r, e);
    text.erase(text.find_last_not_of(' ') + 1);  // npos + 1 == 0 clears all-space text
    if (text.empty() || !is_utf8(text)) return std::nullopt;
    return text;
}

// A SHORT field's value as the type its entry declares (BYTE, SHORT or
// LONG); absent when it does not fit 16 bits.
std::optional<uint16_t> read_short(TiffReader& r, const IfdEntry& e) {
    if (!holds(types_of(e), e.type) || e.count == 0) return std::nullopt;
    const uint32_t value = typed::read_uint(r, e, types_of(e));
    if (value > 0xFFFF) return std::nullopt;
    return uint16_t(value);
}

struct Fraction {
    uint32_t numerator = 0;
    uint32_t denominator = 0;
};

// The GPS values read as fractions: the table gives them RATIONAL alone.
static_assert(tag_types(kGPSLatitude, TagNumbering::gps) == kRationalType &&
              tag_types(kGPSLongitude, TagNumbering::gps) == kRationalType &&
              tag_types(kGPSAltitude, TagNumbering::gps) == kRationalType &&
              tag_types(kGPSTimeStamp, TagNumbering::gps) == kRationalType);

// The first N values of a RATIONAL entry of the GPS directory as stored, so
// that a zero denominator can be told from a zero value.
template <size_t N>
std::optional<std::array<Fraction, N>> read_fractions(TiffReader& r, const IfdEntry& e) {
    if (!holds(types_of(e, TagNumbering::gps), e.type) || e.count < N) return std::nullopt;
    std::array<uint8_t, 8 * N> bytes;
    r.read_at(value_position(e), bytes.data(), bytes.size());
    std::array<Fraction, N> values;
    for (size_t i = 0; i < N; ++i) {
        values[i] = {r.u32(bytes.data() + 8 * i), r.u32(bytes.data() + 8 * i + 4)};
    }
    return values;
}

std::optional<double> to_double(const Fraction& f) {
    if (f.denominator == 0) return std::nullopt;
    return double(f.numerator) / f.denominator;
}

// A real as the type its entry declares: RATIONAL or SRATIONAL (absent for
// a zero denominator), FLOAT or DOUBLE (absent unless finite).
std::optional<double> read_real(TiffReader& r, const IfdEntry& e) {
    if (!holds(types_of(e), e.type) || e.count == 0) return std::nullopt;
    if (e.type == kRational || e.type == kSRational) {
        // The denominator as stored: 0 is no value, not the value 0.
        if (r.read_u32_at(value_position(e) + 4) == 0) return std::nullopt;
    }
    const double value = typed::read_real(r, e, types_of(e));
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

// ---------------------------------------------------------------------------
// Dates and times

// `width` decimal digits from s[at]; -1 when one of them is not a digit.
int read_digits(const std::string& s, size_t at, size_t width) {
    int value = 0;
    for (size_t i = at; i < at + width; ++i) {
        if (s[i] < '0' || s[i] > '9') return -1;
        value = value * 10 + (s[i] - '0');
    }
    return value;
}

bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

bool is_valid_date(int year, int month, int day) {
    static constexpr int kDaysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1 || month < 1 || month > 12 || day < 1) return false;
    return day <= kDaysInMonth[month - 1] + (month == 2 && is_leap_year(year) ? 1 : 0);
}

// "YYYY:MM:DD" at the start of s, which holds at least 10 characters, as
// "YYYY-MM-DD".
std::optional<std::string> iso_date(const std::string& s) {
    if (s[4] != ':' || s[7] != ':') return std::nullopt;
    const int year = read_digits(s, 0, 4), month = read_digits(s, 5, 2), day = read_digits(s, 8, 2);
    if (!is_valid_date(year, month, day)) return std::nullopt;
    return s.substr(0, 4) + '-' + s.substr(5, 2) + '-' + s.substr(8, 2);
}

// "HH:MM:SS" at s[at], as "HH:MM:SS"; seconds up to 59, as every ISO 8601
// reader takes them.
std::optional<std::string> iso_time(const std::string& s, size_t at) {
    if (s[at + 2] != ':' || s[at + 5] != ':') return std::nullopt;
    const int hour = read_digits(s, at, 2), minute = read_digits(s, at + 3, 2),
              second = read_digits(s, at + 6, 2);
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
        return std::nullopt;
    }
    return s.substr(at, 8);
}

// Exif DateTimeOriginal "YYYY:MM:DD HH:MM:SS" as "YYYY-MM-DDTHH:MM:SS".
// Writers that do not know the time fill it with spaces or zeros: malformed.
std::optional<std::string> iso_date_time(const std::string& s) {
    if (s.size() != 19 || s[10] != ' ') return std::nullopt;
    const auto date = iso_date(s);
    const auto time = iso_time(s, 11);
    if (!date || !time) return std::nullopt;
    return *date + 'T' + *time;
}

// SubSecTime: decimal digits of a fraction of a second.
bool is_sub_seconds(const std::string& s) {
    if (s.size() > kMaxSubSecDigits) return false;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// OffsetTime: "+HH:MM" or "-HH:MM" from UTC.
bool is_utc_offset(const std::string& s) {
    if (s.size() != 6 || (s[0] != '+' && s[0] != '-') || s[3] != ':') return false;
    const int hours = read_digits(s, 1, 2), minutes = read_digits(s, 4, 2);
    return hours >= 0 && hours <= 23 && minutes >= 0 && minutes <= 59;
}

// The capture time from DateTimeOriginal and, in the same directory, its
// sub-second digits and UTC offset. A malformed fraction or offset is left
// out; the date and time alone still stand.
std::optional<std::string> read_capture_time(TiffReader& r, const Ifd& ifd, const IfdEntry& e) {
    const auto text = read_text(r, e);
    if (!text) return std::nullopt;
    auto time = iso_date_time(*text);
    if (!time) return std::nullopt;
    if (const IfdEntry* sub = find_entry(ifd, kSubSecTimeOriginal)) {
        const auto digits = read_text(r, *sub);
        if (digits && is_sub_seconds(*digits)) *time += '.' + *digits;
    }
    if (const IfdEntry* offset = find_entry(ifd, kOffsetTimeOriginal)) {
        const auto zone = read_text(r, *offset);
        if (zone && is_utc_offset(*zone)) *time += *zone;
    }
    return time;
}

// ---------------------------------------------------------------------------
// GPS IFD

// Runs `read`; a read past the end of the file (or any other failure the
// reader reports for damaged data) gives nullopt.
template <typename Read>
auto or_nullopt(Read read) -> decltype(read()) {
    try {
        return read();
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
}

// Latitude or longitude: three RATIONALs, degrees, minutes and seconds,
// and a one-letter reference that gives the sign.
std::optional<double> read_coordinate(TiffReader& r, const Ifd& gps, uint16_t value_tag,
                                      uint16_t ref_tag, char positive, char negative,
                                      double largest) {
    const IfdEntry* value = find_entry(gps, value_tag);
    const IfdEntry* ref = find_entry(gps, ref_tag);
    if (!value || !ref) return std::nullopt;
    const auto letter = read_text(r, *ref, TagNumbering::gps);
    if (!letter || letter->size() != 1 || ((*letter)[0] != positive && (*letter)[0] != negative)) {
        return std::nullopt;
    }
    const auto dms = read_fractions<3>(r, *value);
    if (!dms) return std::nullopt;
    double degrees = 0.0;
    const double unit[3] = {1.0, 60.0, 3600.0};
    for (size_t i = 0; i < 3; ++i) {
        const auto part = to_double((*dms)[i]);
        if (!part) return std::nullopt;
        degrees += *part / unit[i];
    }
    if (degrees > largest) return std::nullopt;
    return (*letter)[0] == negative && degrees != 0.0 ? -degrees : degrees;
}

// GPSAltitude with GPSAltitudeRef (BYTE): 0 or no reference above sea level,
// 1 below. Other references measure from elsewhere and are not taken.
std::optional<double> read_altitude(TiffReader& r, const Ifd& gps) {
    const IfdEntry* value = find_entry(gps, kGPSAltitude);
    if (!value) return std::nullopt;
    const auto fraction = read_fractions<1>(r, *value);
    const auto metres = fraction ? to_double((*fraction)[0]) : std::nullopt;
    if (!metres) return std::nullopt;
    const IfdEntry* ref = find_entry(gps, kGPSAltitudeRef);
    if (!ref) return metres;
    if (!holds(types_of(*ref, TagNumbering::gps), ref->type) || ref->count == 0) return std::nullopt;
    const uint32_t below = typed::read_uint(r, *ref, types_of(*ref, TagNumbering::gps));
    if (below > 1) return std::nullopt;
    return below == 1 && *metres != 0.0 ? -*metres : *metres;
}

// GPSDateStamp "YYYY:MM:DD" and GPSTimeStamp, three RATIONALs: whole hours
// and minutes, and seconds that may carry a fraction (kept to microseconds).
std::optional<std::string> read_gps_timestamp(TiffReader& r, const Ifd& gps) {
    const IfdEntry* date_entry = find_entry(gps, kGPSDateStamp);
    const IfdEntry* time_entry = find_entry(gps, kGPSTimeStamp);
    if (!date_entry || !time_entry) return std::nullopt;
    const auto date_text = read_text(r, *date_entry, TagNumbering::gps);
    if (!date_text || date_text->size() != 10) return std::nullopt;
    const auto date = iso_date(*date_text);
    const auto hms = read_fractions<3>(r, *time_entry);
    if (!date || !hms) return std::nullopt;
    for (const Fraction& f : *hms) {
        if (f.denominator == 0) return std::nullopt;
    }
    const Fraction& h = (*hms)[0];
    const Fraction& m = (*hms)[1];
    const Fraction& s = (*hms)[2];
    if (h.numerator % h.denominator != 0 || m.numerator % m.denominator != 0) return std::nullopt;
    const uint32_t hour = h.numerator / h.denominator, minute = m.numerator / m.denominator;
    // Numerator below 2^32 times 10^6 stays below 2^52: exact in 64 bits.
    const uint64_t micros = (uint64_t(s.numerator) * 1000000 + s.denominator / 2) / s.denominator;
    if (hour > 23 || minute > 59 || micros >= 60 * uint64_t(1000000)) return std::nullopt;

    char text[32];
    std::snprintf(text, sizeof text, "T%02u:%02u:%02u", unsigned(hour), unsigned(minute),
                  unsigned(micros / 1000000));
    std::string stamp = *date + text;
    if (const auto fraction = unsigned(micros % 1000000)) {
        std::snprintf(text, sizeof text, ".%06u", fraction);
        std::string digits = text;
        digits.erase(digits.find_last_not_of('0') + 1);
        stamp += digits;
    }
    return stamp + 'Z';
}

// A position needs both coordinates with their references; altitude and
// time are each taken when they can be read.
std::optional<GpsPosition> read_gps(TiffReader& r, const Ifd& gps) {
    const auto latitude = read_coordinate(r, gps, kGPSLatitude, kGPSLatitudeRef, 'N', 'S', 90.0);
    const auto longitude =
        read_coordinate(r, gps, kGPSLongitude, kGPSLongitudeRef, 'E', 'W', 180.0);
    if (!latitude || !longitude) return std::nullopt;
    GpsPosition position;
    position.latitude = *latitude;
    position.longitude = *longitude;
    position.altitude = or_nullopt([&] { return read_altitude(r, gps); });
    position.timestamp = or_nullopt([&] { return read_gps_timestamp(r, gps); });
    return position;
}

// ---------------------------------------------------------------------------
// Tag tables

// The directory an IFD0 pointer entry (LONG, or IFD as TIFF Technical Note 1
// has it, or another unsigned integer type) leads to. Only IFD0's own
// pointers are followed, and no next-IFD chain, so a directory that points
// back at itself or at IFD0 cannot loop.
std::optional<Ifd> read_pointed_ifd(TiffReader& r, const IfdEntry& e) {
    if (!holds(types_of(e), e.type) || e.count == 0) return std::nullopt;
    return read_ifd(r, typed::read_uint(r, e, types_of(e)));
}

// One row of a tag table: what to do with the first entry of `tag` when the
// directory has one. A row sets its field only from a valid value.
struct DatasetRule {
    uint16_t tag;
    void (*take)(TiffReader& r, const Ifd& ifd, const IfdEntry& e, DatasetMetadata& d);
};

template <size_t N>
void apply_rules(TiffReader& reader, const Ifd& ifd, const DatasetRule (&rules)[N],
                 DatasetMetadata& metadata) {
    for (const DatasetRule& rule : rules) {
        const IfdEntry* e = find_entry(ifd, rule.tag);
        if (!e) continue;
        // A value the file cannot supply (past its end) leaves this field
        // alone and the rest are still read.
        try {
            rule.take(reader, ifd, *e, metadata);
        } catch (const std::runtime_error&) {
        }
    }
}

template <typename T>
void set_if(std::optional<T>& field, std::optional<T> value) {
    if (value) field = std::move(value);
}

// Tags of the Exif IFD, also read from IFD0.
const DatasetRule kExifRules[] = {
    {kDateTimeOriginal, [](auto& r, auto& ifd, auto& e, auto& d) {
         set_if(d.capture_time, read_capture_time(r, ifd, e)); }},
    {kLensModel, [](auto& r, auto&, auto& e, auto& d) { set_if(d.lens_model, read_text(r, e)); }},
    {kLensMake, [](auto& r, auto&, auto& e, auto& d) { set_if(d.lens_make, read_text(r, e)); }},
    {kExposureProgram, [](auto& r, auto&, auto& e, auto& d) {
         set_if(d.exposure_program, read_short(r, e)); }},
};

const DatasetRule kIfd0Rules[] = {
    {kOrientation, [](auto& r, auto&, auto& e, auto& d) {
         const auto v = read_short(r, e);
         if (v && *v >= 1 && *v <= 8) d.orientation = *v; }},
    {kBaselineNoise, [](auto& r, auto&, auto& e, auto& d) {
         set_if(d.baseline_noise, read_real(r, e)); }},
    {kBaselineSharpness, [](auto& r, auto&, auto& e, auto& d) {
         set_if(d.baseline_sharpness, read_real(r, e)); }},
    {kLinearResponseLimit, [](auto& r, auto&, auto& e, auto& d) {
         set_if(d.linear_response_limit, read_real(r, e)); }},
    {kProfileName, [](auto& r, auto&, auto& e, auto& d) {
         set_if(d.profile_name, read_text(r, e)); }},
    {kGPSInfo, [](auto& r, auto&, auto& e, auto& d) {
         if (const auto gps = read_pointed_ifd(r, e)) d.gps = read_gps(r, *gps); }},
};

}  // namespace

DatasetMetadata read_dataset_metadata(TiffReader& reader, const Ifd& ifd0) {
    DatasetMetadata metadata;
    apply_rules(reader, ifd0, kIfd0Rules, metadata);
    // IFD0 first, so that valid values from the Exif IFD replace its own.
    apply_rules(reader, ifd0, kExifRules, metadata);
    if (const IfdEntry* e = find_entry(ifd0, kExifIFD)) {
        const auto exif = or_nullopt([&] { return read_pointed_ifd(reader, *e); });
        if (exif) apply_rules(reader, *exif, kExifRules, metadata);
    }
    return metadata;
}

}  // namespace dng
