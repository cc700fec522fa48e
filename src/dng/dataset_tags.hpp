// Metadata that describes a shot within a set of files rather than how to
// develop its pixels: when and where it was taken, with which lens and
// exposure program, which way up it is shown, and the DNG figures that
// characterise its noise, sharpness and linear range.
//
// Sources: IFD0 (Orientation and the DNG tags), the Exif IFD that IFD0
// points to with tag 34665, and the GPS IFD that IFD0 points to with tag
// 34853. Exif tags are also looked up in IFD0, where some writers keep them;
// a valid value in the Exif IFD wins over one in IFD0.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "dng/ifd.hpp"
#include "dng/reader.hpp"

namespace dng {

struct GpsPosition {
    double latitude = 0.0;   // decimal degrees, south negative
    double longitude = 0.0;  // decimal degrees, west negative
    // Metres; below sea level negative (GPSAltitudeRef 1). Absent when the
    // altitude is missing or its reference is neither 0 nor 1.
    std::optional<double> altitude;
    // UTC from GPSDateStamp and GPSTimeStamp, "2023-05-01T10:20:30Z"; the
    // seconds get a fraction of up to six digits, trailing zeros dropped,
    // only when it is not zero: "2023-05-01T10:20:30.5Z". Absent unless both
    // tags are present and valid.
    std::optional<std::string> timestamp;
};

// Numbers are read as the field type their entry declares, of the types
// the tag table gives the tag: integers as BYTE, SHORT or LONG, the DNG
// reals as RATIONAL, SRATIONAL, FLOAT or DOUBLE (the GPS values, which keep
// their fractions, as RATIONAL only).
// Every optional field is absent when its tag is missing or unusable: a
// directory or value past the end of the file, a field type the tag does
// not take, a value too large for its field, too few values, a zero
// denominator, a real that is not finite, a malformed date, or text that is
// empty (after trailing NULs and spaces), longer than 64 KiB or not UTF-8.
struct DatasetMetadata {
    // TIFF Orientation (274) of IFD0; 1 when absent or outside 1..8.
    uint16_t orientation = 1;
    // DateTimeOriginal (36867) as "2024-03-05T14:07:09", followed by the
    // digits of SubSecTimeOriginal (37521) as written (".123", ".00") and by
    // OffsetTimeOriginal (36881) ("+01:00") when those are valid; without an
    // offset the time has no zone.
    std::optional<std::string> capture_time;
    // Needs GPSLatitude, GPSLongitude and both their references.
    std::optional<GpsPosition> gps;
    std::optional<std::string> lens_model;       // Exif LensModel (42036)
    std::optional<std::string> lens_make;        // Exif LensMake (42035)
    std::optional<uint16_t> exposure_program;    // Exif ExposureProgram (34850), as stored
    std::optional<double> baseline_noise;        // DNG BaselineNoise (50731)
    std::optional<double> baseline_sharpness;    // DNG BaselineSharpness (50732)
    std::optional<double> linear_response_limit; // DNG LinearResponseLimit (50734)
    std::optional<std::string> profile_name;     // DNG ProfileName (50936)
};

// Never throws for a damaged file: each field that cannot be read is left
// absent (or at its default) and the others are still read. Only a failure
// to allocate memory propagates.
DatasetMetadata read_dataset_metadata(TiffReader& reader, const Ifd& ifd0);

}  // namespace dng
