// Dataset metadata: capture time, GPS position, lens, exposure program,
// orientation and the DNG noise/sharpness/linearity tags, and how each is
// passed over, alone, when the file cannot supply it.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "dng/dataset_tags.hpp"
#include "tiff_builder.hpp"

namespace {

using namespace dng;
using namespace dngtest;
using namespace std::string_literals;

// Tags this concept reads that the shared builder does not name.
namespace dtag {
constexpr uint16_t Orientation = 274, ExposureProgram = 34850, GPSInfo = 34853,
                   DateTimeOriginal = 36867, OffsetTimeOriginal = 36881,
                   SubSecTimeOriginal = 37521, LensMake = 42035, LensModel = 42036,
                   BaselineNoise = 50731, BaselineSharpness = 50732, LinearResponseLimit = 50734,
                   ProfileName = 50936;
// The GPS IFD numbers its tags apart.
constexpr uint16_t GPSLatitudeRef = 1, GPSLatitude = 2, GPSLongitudeRef = 3, GPSLongitude = 4,
                   GPSAltitudeRef = 5, GPSAltitude = 6, GPSTimeStamp = 7, GPSDateStamp = 29;
}  // namespace dtag

constexpr uint32_t kPastEnd = 0x100000;

DatasetMetadata read(TiffBuilder& t, const Dir& ifd0) {
    t.set_ifd0(t.add_ifd(ifd0));
    OpenFile f(t);
    return read_dataset_metadata(f.reader, read_ifd(f.reader, f.ifd0_offset));
}

// 33° 7' 30.5" S, 117° 19' 0" W, 14.287 m below sea level, 2023-05-01
// 10:20:30.5 UTC.
const double kLatitude = -(33 + 7 / 60.0 + 30.5 / 3600);
const double kLongitude = -(117 + 19 / 60.0);

Dir gps_dir(const TiffBuilder& t) {
    Dir g = t.dir();
    g.ascii(dtag::GPSLatitudeRef, "S")
        .rationals(dtag::GPSLatitude, {{33, 1}, {7, 1}, {305, 10}})
        .ascii(dtag::GPSLongitudeRef, "W")
        .rationals(dtag::GPSLongitude, {{117, 1}, {19, 1}, {0, 1}})
        .bytes(dtag::GPSAltitudeRef, {1})
        .rationals(dtag::GPSAltitude, {{14287, 1000}})
        .rationals(dtag::GPSTimeStamp, {{10, 1}, {20, 1}, {61, 2}})
        .ascii(dtag::GPSDateStamp, "2023:05:01");
    return g;
}

// The GPS directory, changed by `edit`, added to `t` and pointed to by ifd0.
void add_gps(TiffBuilder& t, Dir& ifd0, const std::function<void(Dir&)>& edit) {
    Dir g = gps_dir(t);
    edit(g);
    ifd0.u32(dtag::GPSInfo, {t.add_ifd(g)});
}

void add_exif(TiffBuilder& t, Dir& ifd0, const std::function<void(Dir&)>& build) {
    Dir exif = t.dir();
    build(exif);
    ifd0.u32(tag::ExifIFD, {t.add_ifd(exif)});
}

// A file with every field set (orientation 6, GPS as gps_dir), IFD0 last.
Dir full_ifd0(TiffBuilder& t) {
    Dir ifd0 = t.dir();
    add_gps(t, ifd0, [](Dir&) {});
    add_exif(t, ifd0, [](Dir& e) {
        e.ascii(dtag::DateTimeOriginal, "2024:03:05 14:07:09")
            .ascii(dtag::SubSecTimeOriginal, "123")
            .ascii(dtag::OffsetTimeOriginal, "+01:00")
            .ascii(dtag::LensModel, "24-70mm F2.8")
            .ascii(dtag::LensMake, "Corvel")
            .u16(dtag::ExposureProgram, {3});
    });
    ifd0.u16(dtag::Orientation, {6})
        .rationals(dtag::BaselineNoise, {{133, 100}})
        .rationals(dtag::BaselineSharpness, {{3, 2}})
        .rationals(dtag::LinearResponseLimit, {{1, 1}})
        .ascii(dtag::ProfileName, "Corvel Standard");
    return ifd0;
}

class DatasetOrder : public testing::TestWithParam<Order> {};

TEST_P(DatasetOrder, EveryField) {
    TiffBuilder t(GetParam());
    const DatasetMetadata m = read(t, full_ifd0(t));
    EXPECT_EQ(m.orientation, 6);
    EXPECT_EQ(m.capture_time, "2024-03-05T14:07:09.123+01:00");
    ASSERT_TRUE(m.gps);
    EXPECT_DOUBLE_EQ(m.gps->latitude, kLatitude);
    EXPECT_DOUBLE_EQ(m.gps->longitude, kLongitude);
    EXPECT_EQ(m.gps->altitude, -14.287);
    EXPECT_EQ(m.gps->timestamp, "2023-05-01T10:20:30.5Z");
    EXPECT_EQ(m.lens_model, "24-70mm F2.8");
    EXPECT_EQ(m.lens_make, "Corvel");
    EXPECT_EQ(m.exposure_program, 3);
    EXPECT_EQ(m.baseline_noise, 1.33);
    EXPECT_EQ(m.baseline_sharpness, 1.5);
    EXPECT_EQ(m.linear_response_limit, 1.0);
    EXPECT_EQ(m.profile_name, "Corvel Standard");
}

TEST(Dataset, EmptyIfd0GivesNothing) {
    TiffBuilder t;
    const DatasetMetadata m = read(t, t.dir());
    EXPECT_EQ(m.orientation, 1);
    EXPECT_FALSE(m.capture_time || m.gps || m.lens_model || m.lens_make || m.exposure_program ||
                 m.baseline_noise || m.baseline_sharpness || m.linear_response_limit ||
                 m.profile_name);
}

struct Case {
    std::string what;
    std::function<void(TiffBuilder&, Dir& ifd0)> build;
    std::function<void(const DatasetMetadata&)> check;
};

void run(const std::vector<Case>& cases, Order order) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TiffBuilder t(order);
        Dir ifd0 = t.dir();
        c.build(t, ifd0);
        c.check(read(t, ifd0));
    }
}

// One change to the GPS directory of gps_dir.
Case gps_case(const char* what, std::function<void(Dir&)> edit,
              std::function<void(const DatasetMetadata&)> check) {
    return {what, [edit](TiffBuilder& t, Dir& ifd0) { add_gps(t, ifd0, edit); }, check};
}

void expect_no_gps(const DatasetMetadata& m) { EXPECT_FALSE(m.gps); }

// Edits of the GPS directory that replace one entry.
std::function<void(Dir&)> set_rationals(uint16_t number, std::vector<Rational> v) {
    return [=](Dir& g) { g.without(number).rationals(number, v); };
}
std::function<void(Dir&)> set_ascii(uint16_t number, std::string text) {
    return [=](Dir& g) { g.without(number).ascii(number, text); };
}

TEST_P(DatasetOrder, GpsPosition) {
    run({
        gps_case("north and east are positive",
                 [](Dir& g) {
                     g.without(dtag::GPSLatitudeRef).without(dtag::GPSLongitudeRef)
                         .ascii(dtag::GPSLatitudeRef, "N").ascii(dtag::GPSLongitudeRef, "E");
                 },
                 [](const DatasetMetadata& m) {
                     ASSERT_TRUE(m.gps);
                     EXPECT_DOUBLE_EQ(m.gps->latitude, -kLatitude);
                     EXPECT_DOUBLE_EQ(m.gps->longitude, -kLongitude);
                 }),
        gps_case("a reference of two bytes without NUL, in the entry",
                 [](Dir& g) { g.without(dtag::GPSLatitudeRef).raw(dtag::GPSLatitudeRef, kAscii, 2, {'N', ' '}); },
                 [](const DatasetMetadata& m) {
                     ASSERT_TRUE(m.gps);
                     EXPECT_DOUBLE_EQ(m.gps->latitude, -kLatitude);
                 }),
        gps_case("decimal minutes", set_rationals(dtag::GPSLongitude, {{117, 1}, {195, 10}, {0, 1}}),
                 [](const DatasetMetadata& m) {
                     ASSERT_TRUE(m.gps);
                     EXPECT_DOUBLE_EQ(m.gps->longitude, -(117 + 19.5 / 60));
                 }),
        gps_case("0 degrees south is 0, not -0", set_rationals(dtag::GPSLatitude, {{0, 1}, {0, 1}, {0, 1}}),
                 [](const DatasetMetadata& m) {
                     ASSERT_TRUE(m.gps);
                     EXPECT_FALSE(std::signbit(m.gps->latitude));
                 }),
        gps_case("no latitude reference", [](Dir& g) { g.without(dtag::GPSLatitudeRef); }, expect_no_gps),
        gps_case("no longitude reference", [](Dir& g) { g.without(dtag::GPSLongitudeRef); }, expect_no_gps),
        gps_case("no longitude", [](Dir& g) { g.without(dtag::GPSLongitude); }, expect_no_gps),
        gps_case("latitude reference E", set_ascii(dtag::GPSLatitudeRef, "E"), expect_no_gps),
        gps_case("latitude reference of two letters", set_ascii(dtag::GPSLatitudeRef, "NS"), expect_no_gps),
        gps_case("latitude reference as BYTE",
                 [](Dir& g) { g.without(dtag::GPSLatitudeRef).bytes(dtag::GPSLatitudeRef, {'S', 0}); },
                 expect_no_gps),
        gps_case("latitude with two values", set_rationals(dtag::GPSLatitude, {{33, 1}, {7, 1}}),
                 expect_no_gps),
        gps_case("latitude as SRATIONAL",
                 [](Dir& g) {
                     g.without(dtag::GPSLatitude).srationals(dtag::GPSLatitude, {{33, 1}, {7, 1}, {0, 1}});
                 },
                 expect_no_gps),
        gps_case("a zero denominator", set_rationals(dtag::GPSLongitude, {{117, 1}, {19, 1}, {0, 0}}),
                 expect_no_gps),
        gps_case("latitude beyond 90 degrees", set_rationals(dtag::GPSLatitude, {{90, 1}, {0, 1}, {1, 1}}),
                 expect_no_gps),
        gps_case("longitude values past the end of the file",
                 [](Dir& g) { g.without(dtag::GPSLongitude).word(dtag::GPSLongitude, kRational, 3, kPastEnd); },
                 expect_no_gps),
        gps_case("a count of 2^32 - 1: only three values are read",
                 [](Dir& g) {
                     g.without(dtag::GPSLatitude)
                         .raw(dtag::GPSLatitude, kRational, 0xFFFFFFFF,
                              g.u32_bytes({33, 1, 7, 1, 305, 10}));
                 },
                 [](const DatasetMetadata& m) {
                     ASSERT_TRUE(m.gps);
                     EXPECT_DOUBLE_EQ(m.gps->latitude, kLatitude);
                 }),
    }, GetParam());
}

// Altitude and time are each dropped alone; the position stays.
TEST_P(DatasetOrder, GpsAltitudeAndTime) {
    auto altitude_is = [](std::optional<double> want) {
        return [want](const DatasetMetadata& m) {
            ASSERT_TRUE(m.gps);
            EXPECT_EQ(m.gps->altitude, want);
            EXPECT_EQ(m.gps->timestamp, "2023-05-01T10:20:30.5Z");
        };
    };
    auto timestamp_is = [](std::optional<std::string> want) {
        return [want](const DatasetMetadata& m) {
            ASSERT_TRUE(m.gps);
            EXPECT_EQ(m.gps->timestamp, want);
            EXPECT_EQ(m.gps->altitude, -14.287);
        };
    };
    auto time = [](std::vector<Rational> hms) { return set_rationals(dtag::GPSTimeStamp, hms); };
    auto date = [](const char* text) { return set_ascii(dtag::GPSDateStamp, text); };
    run({
        gps_case("reference 0 is above sea level",
                 [](Dir& g) { g.without(dtag::GPSAltitudeRef).bytes(dtag::GPSAltitudeRef, {0}); },
                 altitude_is(14.287)),
        gps_case("no reference is above sea level", [](Dir& g) { g.without(dtag::GPSAltitudeRef); },
                 altitude_is(14.287)),
        gps_case("reference 2 is not sea level",
                 [](Dir& g) { g.without(dtag::GPSAltitudeRef).bytes(dtag::GPSAltitudeRef, {2}); },
                 altitude_is(std::nullopt)),
        // The reference is read as the integer type it declares.
        gps_case("reference as SHORT",
                 [](Dir& g) { g.without(dtag::GPSAltitudeRef).u16(dtag::GPSAltitudeRef, {1}); },
                 altitude_is(-14.287)),
        gps_case("reference as LONG 0",
                 [](Dir& g) { g.without(dtag::GPSAltitudeRef).u32(dtag::GPSAltitudeRef, {0}); },
                 altitude_is(14.287)),
        gps_case("reference as ASCII",
                 [](Dir& g) { g.without(dtag::GPSAltitudeRef).ascii(dtag::GPSAltitudeRef, "1"); },
                 altitude_is(std::nullopt)),
        gps_case("altitude as SRATIONAL",
                 [](Dir& g) { g.without(dtag::GPSAltitude).srationals(dtag::GPSAltitude, {{-5, 1}}); },
                 altitude_is(std::nullopt)),
        gps_case("altitude past the end of the file",
                 [](Dir& g) { g.without(dtag::GPSAltitude).word(dtag::GPSAltitude, kRational, 1, kPastEnd); },
                 altitude_is(std::nullopt)),
        gps_case("whole seconds have no fraction", time({{23, 1}, {59, 1}, {59, 1}}),
                 timestamp_is("2023-05-01T23:59:59Z")),
        gps_case("seconds kept to microseconds", time({{0, 1}, {0, 1}, {1, 3}}),
                 timestamp_is("2023-05-01T00:00:00.333333Z")),
        gps_case("hours with their own denominator", time({{200, 20}, {40, 2}, {3050, 100}}),
                 timestamp_is("2023-05-01T10:20:30.5Z")),
        gps_case("a fraction of an hour", time({{21, 2}, {0, 1}, {0, 1}}), timestamp_is(std::nullopt)),
        gps_case("hour 24", time({{24, 1}, {0, 1}, {0, 1}}), timestamp_is(std::nullopt)),
        gps_case("second 60", time({{10, 1}, {0, 1}, {60, 1}}), timestamp_is(std::nullopt)),
        gps_case("a zero denominator", time({{10, 1}, {0, 0}, {0, 1}}), timestamp_is(std::nullopt)),
        gps_case("two time values", time({{10, 1}, {20, 1}}), timestamp_is(std::nullopt)),
        gps_case("no date", [](Dir& g) { g.without(dtag::GPSDateStamp); }, timestamp_is(std::nullopt)),
        gps_case("no time", [](Dir& g) { g.without(dtag::GPSTimeStamp); }, timestamp_is(std::nullopt)),
        gps_case("29 February of a leap year", date("2024:02:29"), timestamp_is("2024-02-29T10:20:30.5Z")),
        gps_case("29 February otherwise", date("2023:02:29"), timestamp_is(std::nullopt)),
        gps_case("a date with dashes", date("2023-05-01"), timestamp_is(std::nullopt)),
        gps_case("a date with a time", date("2023:05:01 10:20:30"), timestamp_is(std::nullopt)),
    }, GetParam());
}

TEST_P(DatasetOrder, GpsDirectoryThatCannotBeRead) {
    run({
        {"past the end of the file",
         [](TiffBuilder&, Dir& ifd0) {
             ifd0.u32(dtag::GPSInfo, {kPastEnd}).u16(dtag::Orientation, {3}).ascii(dtag::ProfileName, "P");
         },
         [](const DatasetMetadata& m) {
             EXPECT_FALSE(m.gps);
             EXPECT_EQ(m.orientation, 3);
             EXPECT_EQ(m.profile_name, "P");
         }},
        {"its entries run past the end of the file",
         [](TiffBuilder& t, Dir& ifd0) {
             // A count of 200 entries where the file ends after a few.
             ifd0.u32(dtag::GPSInfo, {t.add_blob(t.u16_bytes({200, 0, 0}))});
         },
         expect_no_gps},
        {"pointer as SHORT, read as the type it declares",
         [](TiffBuilder& t, Dir& ifd0) {
             ifd0.u16(dtag::GPSInfo, {uint16_t(t.add_ifd(gps_dir(t)))});
         },
         [](const DatasetMetadata& m) { EXPECT_TRUE(m.gps); }},
        {"pointer as RATIONAL",
         [](TiffBuilder& t, Dir& ifd0) { ifd0.rationals(dtag::GPSInfo, {{t.add_ifd(gps_dir(t)), 1}}); },
         expect_no_gps},
        {"pointer without values",
         [](TiffBuilder&, Dir& ifd0) { ifd0.word(dtag::GPSInfo, kLong, 0, 8); }, expect_no_gps},
        {"pointer as IFD",
         [](TiffBuilder& t, Dir& ifd0) { ifd0.u32(dtag::GPSInfo, {t.add_ifd(gps_dir(t))}, kIfd); },
         [](const DatasetMetadata& m) { EXPECT_TRUE(m.gps); }},
        {"a GPS directory that points back at itself is read once",
         [](TiffBuilder& t, Dir& ifd0) {
             // Its GPSInfo entry and next-IFD word name its own offset,
             // which is where the next directory written goes.
             Dir g = gps_dir(t);
             g.u32(dtag::GPSInfo, {0});
             const uint32_t at = t.add_ifd(g);
             t.put_u32_at(at + 2 + 12 * 8 + 8, at);
             t.put_u32_at(at + 2 + 12 * 9, at);
             ifd0.u32(dtag::GPSInfo, {at});
         },
         [](const DatasetMetadata& m) {
             ASSERT_TRUE(m.gps);
             EXPECT_DOUBLE_EQ(m.gps->latitude, kLatitude);
         }},
    }, GetParam());
}

// Exif DateTimeOriginal with SubSecTimeOriginal and OffsetTimeOriginal of
// the same directory.
TEST_P(DatasetOrder, CaptureTime) {
    auto exif = [](std::vector<std::pair<uint16_t, std::string>> texts) {
        return [texts](TiffBuilder& t, Dir& ifd0) {
            add_exif(t, ifd0, [&](Dir& e) {
                for (const auto& [number, text] : texts) e.ascii(number, text);
            });
        };
    };
    auto is = [](std::optional<std::string> want) {
        return [want](const DatasetMetadata& m) { EXPECT_EQ(m.capture_time, want); };
    };
    const uint16_t kDate = dtag::DateTimeOriginal, kSub = dtag::SubSecTimeOriginal,
                   kZone = dtag::OffsetTimeOriginal;
    run({
        {"date and time alone", exif({{kDate, "2024:03:05 14:07:09"}}), is("2024-03-05T14:07:09")},
        {"sub-second digits as written", exif({{kDate, "2024:03:05 14:07:09"}, {kSub, "00"}}),
         is("2024-03-05T14:07:09.00")},
        {"sub-seconds padded with spaces", exif({{kDate, "2024:03:05 14:07:09"}, {kSub, "7  "}}),
         is("2024-03-05T14:07:09.7")},
        {"negative offset without sub-seconds",
         exif({{kDate, "2020:12:29 14:24:45"}, {kZone, "-05:00"}}), is("2020-12-29T14:24:45-05:00")},
        {"malformed sub-seconds are left out",
         exif({{kDate, "2024:03:05 14:07:09"}, {kSub, "1a"}, {kZone, "+05:30"}}),
         is("2024-03-05T14:07:09+05:30")},
        {"ten sub-second digits are left out",
         exif({{kDate, "2024:03:05 14:07:09"}, {kSub, "0123456789"}}), is("2024-03-05T14:07:09")},
        {"an unknown offset is left out",
         exif({{kDate, "2024:03:05 14:07:09"}, {kSub, "5"}, {kZone, "   :  "}}),
         is("2024-03-05T14:07:09.5")},
        {"offset without colon", exif({{kDate, "2024:03:05 14:07:09"}, {kZone, "+0100"}}),
         is("2024-03-05T14:07:09")},
        {"offset of 24 hours", exif({{kDate, "2024:03:05 14:07:09"}, {kZone, "+24:00"}}),
         is("2024-03-05T14:07:09")},
        {"no NUL", [](TiffBuilder& t, Dir& ifd0) {
             const std::string s = "2024:03:05 14:07:09";
             add_exif(t, ifd0, [&](Dir& e) { e.raw(kDate, kAscii, 19, {s.begin(), s.end()}); });
         }, is("2024-03-05T14:07:09")},
        {"blanks for an unknown time", exif({{kDate, "    :  :     :  :  "}}), is(std::nullopt)},
        {"zeros for an unknown time", exif({{kDate, "0000:00:00 00:00:00"}}), is(std::nullopt)},
        {"empty", exif({{kDate, ""}, {kSub, "12"}}), is(std::nullopt)},
        {"dashes", exif({{kDate, "2024-03-05 14:07:09"}}), is(std::nullopt)},
        {"T between date and time", exif({{kDate, "2024:03:05T14:07:09"}}), is(std::nullopt)},
        {"30 February", exif({{kDate, "2024:02:30 14:07:09"}}), is(std::nullopt)},
        {"29 February 1900", exif({{kDate, "1900:02:29 14:07:09"}}), is(std::nullopt)},
        {"29 February 2000", exif({{kDate, "2000:02:29 14:07:09"}}), is("2000-02-29T14:07:09")},
        {"hour 24", exif({{kDate, "2024:03:05 24:00:00"}}), is(std::nullopt)},
        {"second 60", exif({{kDate, "2024:03:05 23:59:60"}}), is(std::nullopt)},
        {"a sign in a number", exif({{kDate, "2024:03:05 14:-7:09"}}), is(std::nullopt)},
        {"a time zone inside", exif({{kDate, "2024:03:05 14:07:09+01:00"}}), is(std::nullopt)},
        {"as BYTE", [](TiffBuilder& t, Dir& ifd0) {
             const std::string s = "2024:03:05 14:07:09";
             add_exif(t, ifd0, [&](Dir& e) { e.bytes(kDate, {s.begin(), s.end()}); });
         }, is(std::nullopt)},
    }, GetParam());
}

// Exif tags may stand in IFD0; a valid value in the Exif IFD wins.
TEST_P(DatasetOrder, ExifTagsInIfd0) {
    auto both = [](std::function<void(Dir&)> in_ifd0, std::function<void(Dir&)> in_exif) {
        return [=](TiffBuilder& t, Dir& ifd0) {
            in_ifd0(ifd0);
            add_exif(t, ifd0, in_exif);
        };
    };
    run({
        {"IFD0 only",
         both([](Dir& d) {
                  d.ascii(dtag::DateTimeOriginal, "2001:02:03 04:05:06").ascii(dtag::SubSecTimeOriginal, "5")
                      .ascii(dtag::LensModel, "IFD0 lens").ascii(dtag::LensMake, "IFD0 make")
                      .u16(dtag::ExposureProgram, {2});
              },
              [](Dir&) {}),
         [](const DatasetMetadata& m) {
             EXPECT_EQ(m.capture_time, "2001-02-03T04:05:06.5");
             EXPECT_EQ(m.lens_model, "IFD0 lens");
             EXPECT_EQ(m.lens_make, "IFD0 make");
             EXPECT_EQ(m.exposure_program, 2);
         }},
        {"both: the Exif IFD wins",
         both([](Dir& d) {
                  d.ascii(dtag::DateTimeOriginal, "2001:02:03 04:05:06").ascii(dtag::LensModel, "IFD0 lens")
                      .u16(dtag::ExposureProgram, {2});
              },
              [](Dir& e) {
                  e.ascii(dtag::DateTimeOriginal, "2011:12:13 14:15:16").ascii(dtag::LensModel, "Exif lens")
                      .u16(dtag::ExposureProgram, {0});
              }),
         [](const DatasetMetadata& m) {
             EXPECT_EQ(m.capture_time, "2011-12-13T14:15:16");
             EXPECT_EQ(m.lens_model, "Exif lens");
             EXPECT_EQ(m.exposure_program, 0);
         }},
        {"unusable values in the Exif IFD leave those of IFD0",
         both([](Dir& d) {
                  d.ascii(dtag::DateTimeOriginal, "2001:02:03 04:05:06").ascii(dtag::LensModel, "IFD0 lens")
                      .u16(dtag::ExposureProgram, {2});
              },
              [](Dir& e) {
                  e.ascii(dtag::DateTimeOriginal, "    :  :     :  :  ").ascii(dtag::LensModel, "  ")
                      .rationals(dtag::ExposureProgram, {{1, 1}});
              }),
         [](const DatasetMetadata& m) {
             EXPECT_EQ(m.capture_time, "2001-02-03T04:05:06");
             EXPECT_EQ(m.lens_model, "IFD0 lens");
             EXPECT_EQ(m.exposure_program, 2);
         }},
        {"sub-seconds of the other directory are not taken",
         both([](Dir& d) { d.ascii(dtag::SubSecTimeOriginal, "5").ascii(dtag::OffsetTimeOriginal, "+01:00"); },
              [](Dir& e) { e.ascii(dtag::DateTimeOriginal, "2011:12:13 14:15:16"); }),
         [](const DatasetMetadata& m) { EXPECT_EQ(m.capture_time, "2011-12-13T14:15:16"); }},
    }, GetParam());
}

TEST_P(DatasetOrder, ExifDirectoryThatCannotBeRead) {
    auto ifd0_lens = [](const DatasetMetadata& m) {
        EXPECT_EQ(m.lens_model, "IFD0 lens");
        EXPECT_EQ(m.orientation, 8);
        EXPECT_FALSE(m.capture_time);
    };
    run({
        {"past the end of the file",
         [](TiffBuilder&, Dir& ifd0) {
             ifd0.u32(tag::ExifIFD, {kPastEnd}).ascii(dtag::LensModel, "IFD0 lens").u16(dtag::Orientation, {8});
         },
         ifd0_lens},
        {"pointer as ASCII",
         [](TiffBuilder&, Dir& ifd0) {
             ifd0.ascii(tag::ExifIFD, "abc").ascii(dtag::LensModel, "IFD0 lens").u16(dtag::Orientation, {8});
         },
         ifd0_lens},
        {"a date past the end of the file",
         [](TiffBuilder& t, Dir& ifd0) {
             add_exif(t, ifd0, [](Dir& e) { e.word(dtag::DateTimeOriginal, kAscii, 20, kPastEnd); });
             ifd0.ascii(dtag::LensModel, "IFD0 lens").u16(dtag::Orientation, {8});
         },
         ifd0_lens},
    }, GetParam());
}

// LensModel, LensMake and ProfileName as text.
TEST_P(DatasetOrder, Text) {
    auto lens = [](std::vector<uint8_t> bytes, uint16_t type = kAscii) {
        return [bytes, type](TiffBuilder&, Dir& ifd0) {
            ifd0.raw(dtag::LensModel, type, uint32_t(bytes.size()), bytes);
        };
    };
    auto lens_is = [](std::optional<std::string> want) {
        return [want](const DatasetMetadata& m) { EXPECT_EQ(m.lens_model, want); };
    };
    auto profile = [](std::vector<uint8_t> bytes, uint16_t type) {
        return [bytes, type](TiffBuilder&, Dir& ifd0) {
            ifd0.raw(dtag::ProfileName, type, uint32_t(bytes.size()), bytes);
        };
    };
    auto profile_is = [](std::optional<std::string> want) {
        return [want](const DatasetMetadata& m) { EXPECT_EQ(m.profile_name, want); };
    };
    auto text = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
    run({
        {"trailing spaces and NULs", lens(text("50mm  \0\0"s)), lens_is("50mm")},
        {"leading spaces are kept", lens(text("  50mm\0"s)), lens_is("  50mm")},
        {"text after the first NUL", lens(text("50mm\0junk\0"s)), lens_is("50mm")},
        {"UTF-8", lens(text("Objektiv f\xC3\xBCr \xE2\x82\xAC \xF0\x9F\x93\xB7\0"s)),
         lens_is("Objektiv f\xC3\xBCr \xE2\x82\xAC \xF0\x9F\x93\xB7")},
        {"only NULs", lens({0, 0, 0, 0, 0, 0}), lens_is(std::nullopt)},
        {"only spaces", lens(text("   \0"s)), lens_is(std::nullopt)},
        {"count 0", [](TiffBuilder&, Dir& ifd0) { ifd0.word(dtag::LensModel, kAscii, 0, 0); },
         lens_is(std::nullopt)},
        {"Latin-1 byte", lens(text("f\xFCr\0"s)), lens_is(std::nullopt)},
        {"cut UTF-8 sequence", lens(text("f\xC3\0"s)), lens_is(std::nullopt)},
        {"overlong UTF-8", lens(text("\xC0\xAF\0"s)), lens_is(std::nullopt)},
        {"UTF-16 surrogate in UTF-8", lens(text("\xED\xA0\x80\0"s)), lens_is(std::nullopt)},
        {"beyond U+10FFFF", lens(text("\xF4\x90\x80\x80\0"s)), lens_is(std::nullopt)},
        {"lone continuation byte", lens(text("a\x80\0"s)), lens_is(std::nullopt)},
        {"as BYTE", lens(text("50mm\0"s), kByte), lens_is(std::nullopt)},
        {"as UNDEFINED", lens(text("50mm\0"s), kUndefined), lens_is(std::nullopt)},
        {"64 KiB", lens(std::vector<uint8_t>(64 * 1024, 'a')), lens_is(std::string(64 * 1024, 'a'))},
        {"more than 64 KiB", lens(std::vector<uint8_t>(64 * 1024 + 1, 'a')), lens_is(std::nullopt)},
        {"a count of 2^32 - 1", [](TiffBuilder&, Dir& ifd0) { ifd0.word(dtag::LensModel, kAscii, 0xFFFFFFFF, 8); },
         lens_is(std::nullopt)},
        {"past the end of the file",
         [](TiffBuilder&, Dir& ifd0) { ifd0.word(dtag::LensModel, kAscii, 10, kPastEnd); }, lens_is(std::nullopt)},
        {"ProfileName as ASCII", profile(text("Standard\0"s), kAscii), profile_is("Standard")},
        {"ProfileName as BYTE, UTF-8", profile(text("Profil \xC3\xA9t\xC3\xA9\0"s), kByte),
         profile_is("Profil \xC3\xA9t\xC3\xA9")},
        {"ProfileName as BYTE without NUL", profile(text("Std"), kByte), profile_is("Std")},
        {"ProfileName as UNDEFINED", profile(text("Standard\0"s), kUndefined), profile_is(std::nullopt)},
        {"LensMake", [](TiffBuilder&, Dir& ifd0) { ifd0.ascii(dtag::LensMake, "Corvel "); },
         [](const DatasetMetadata& m) { EXPECT_EQ(m.lens_make, "Corvel"); }},
    }, GetParam());
}

TEST_P(DatasetOrder, NumbersAndOrientation) {
    using Get = std::function<std::optional<double>(const DatasetMetadata&)>;
    const std::pair<uint16_t, Get> dng_tags[] = {
        {dtag::BaselineNoise, [](const DatasetMetadata& m) { return m.baseline_noise; }},
        {dtag::BaselineSharpness, [](const DatasetMetadata& m) { return m.baseline_sharpness; }},
        {dtag::LinearResponseLimit, [](const DatasetMetadata& m) { return m.linear_response_limit; }},
    };
    std::vector<Case> cases;
    for (const auto& [number, get] : dng_tags) {
        const uint16_t n = number;
        auto is = [get = get](std::optional<double> want) {
            return [get, want](const DatasetMetadata& m) { EXPECT_EQ(get(m), want); };
        };
        const std::string name = "tag " + std::to_string(n) + ": ";
        auto add = [&](const char* what, std::function<void(Dir&)> build, std::optional<double> want) {
            cases.push_back({name + what, [build](TiffBuilder&, Dir& d) { build(d); }, is(want)});
        };
        add("RATIONAL", [n](Dir& d) { d.rationals(n, {{5, 4}}); }, 1.25);
        add("two values: the first", [n](Dir& d) { d.rationals(n, {{1, 2}, {3, 1}}); }, 0.5);
        add("zero denominator", [n](Dir& d) { d.rationals(n, {{1, 0}}); }, std::nullopt);
        // Every real type, read as the type the entry declares.
        add("SRATIONAL", [n](Dir& d) { d.srationals(n, {{5, 4}}); }, 1.25);
        add("SRATIONAL, zero denominator", [n](Dir& d) { d.srationals(n, {{5, 0}}); }, std::nullopt);
        add("FLOAT", [n](Dir& d) { d.raw(n, kFloat, 1, d.u32_bytes({0x3FA00000})); }, 1.25);
        add("DOUBLE", [n](Dir& d) { d.doubles(n, {1.25}); }, 1.25);
        add("DOUBLE, not a number", [n](Dir& d) { d.doubles(n, {std::nan("")}); }, std::nullopt);
        add("DOUBLE, infinite", [n](Dir& d) { d.doubles(n, {HUGE_VAL}); }, std::nullopt);
        add("SHORT", [n](Dir& d) { d.u16(n, {1}); }, std::nullopt);
        add("ASCII", [n](Dir& d) { d.ascii(n, "1.25"); }, std::nullopt);
        add("count 0", [n](Dir& d) { d.word(n, kRational, 0, 8); }, std::nullopt);
        add("past the end of the file", [n](Dir& d) { d.word(n, kRational, 1, kPastEnd); }, std::nullopt);
    }
    auto program_is = [](std::optional<uint16_t> want) {
        return [want](const DatasetMetadata& m) { EXPECT_EQ(m.exposure_program, want); };
    };
    cases.push_back({"ExposureProgram SHORT", [](TiffBuilder&, Dir& d) { d.u16(dtag::ExposureProgram, {7}); },
                     program_is(7)});
    // Integers as the type they declare: BYTE, SHORT or LONG.
    cases.push_back({"ExposureProgram LONG", [](TiffBuilder&, Dir& d) { d.u32(dtag::ExposureProgram, {7}); },
                     program_is(7)});
    cases.push_back({"ExposureProgram BYTE", [](TiffBuilder&, Dir& d) { d.bytes(dtag::ExposureProgram, {3}); },
                     program_is(3)});
    cases.push_back({"ExposureProgram LONG beyond 16 bits",
                     [](TiffBuilder&, Dir& d) { d.u32(dtag::ExposureProgram, {0x10002}); },
                     program_is(std::nullopt)});
    cases.push_back({"ExposureProgram RATIONAL",
                     [](TiffBuilder&, Dir& d) { d.rationals(dtag::ExposureProgram, {{2, 1}}); },
                     program_is(std::nullopt)});
    cases.push_back({"ExposureProgram count 0",
                     [](TiffBuilder&, Dir& d) { d.word(dtag::ExposureProgram, kShort, 0, 0); },
                     program_is(std::nullopt)});

    auto orientation = [](std::function<void(Dir&)> build, uint16_t want) {
        return Case{"Orientation " + std::to_string(want), [build](TiffBuilder&, Dir& d) { build(d); },
                    [want](const DatasetMetadata& m) { EXPECT_EQ(m.orientation, want); }};
    };
    for (uint16_t v : {1, 2, 5, 8}) cases.push_back(orientation([v](Dir& d) { d.u16(dtag::Orientation, {v}); }, v));
    for (uint16_t v : {0, 9, 65535}) cases.push_back(orientation([v](Dir& d) { d.u16(dtag::Orientation, {v}); }, 1));
    cases.push_back(orientation([](Dir& d) { d.u32(dtag::Orientation, {6}); }, 6));
    cases.push_back(orientation([](Dir& d) { d.bytes(dtag::Orientation, {3}); }, 3));
    cases.push_back(orientation([](Dir& d) { d.u32(dtag::Orientation, {0x10006}); }, 1));
    cases.push_back(orientation([](Dir& d) { d.srationals(dtag::Orientation, {{6, 1}}); }, 1));
    cases.push_back(orientation([](Dir& d) { d.word(dtag::Orientation, kShort, 0, 0); }, 1));
    cases.push_back(orientation([](Dir& d) { d.word(dtag::Orientation, kShort, 3, kPastEnd); }, 1));
    run(cases, GetParam());
}

// Every cut of a complete file, read with the directory of the complete
// one: nothing throws, and each field is either what the whole file gives
// or absent.
TEST_P(DatasetOrder, EveryTruncationReadsWithoutThrowing) {
    TiffBuilder t(GetParam());
    const Dir ifd0 = full_ifd0(t);
    const DatasetMetadata whole = read(t, ifd0);
    OpenFile f(t);
    const Ifd entries = read_ifd(f.reader, f.ifd0_offset);
    size_t gps_kept = 0;
    for (size_t size = 8; size < t.bytes.size(); ++size) {
        SCOPED_TRACE("cut at " + std::to_string(size));
        TempFile cut(std::vector<uint8_t>(t.bytes.begin(), t.bytes.begin() + size));
        TiffReader reader(cut.path());
        reader.read_header();
        DatasetMetadata m;
        ASSERT_NO_THROW(m = read_dataset_metadata(reader, entries));
        EXPECT_TRUE(m.orientation == 1 || m.orientation == whole.orientation);
        auto same_or_absent = [](const auto& part, const auto& full) { EXPECT_TRUE(!part || part == full); };
        same_or_absent(m.capture_time, whole.capture_time);
        same_or_absent(m.lens_model, whole.lens_model);
        same_or_absent(m.lens_make, whole.lens_make);
        same_or_absent(m.exposure_program, whole.exposure_program);
        same_or_absent(m.baseline_noise, whole.baseline_noise);
        same_or_absent(m.baseline_sharpness, whole.baseline_sharpness);
        same_or_absent(m.linear_response_limit, whole.linear_response_limit);
        same_or_absent(m.profile_name, whole.profile_name);
        if (m.gps) {
            ++gps_kept;
            EXPECT_EQ(m.gps->latitude, whole.gps->latitude);
            EXPECT_EQ(m.gps->longitude, whole.gps->longitude);
            same_or_absent(m.gps->altitude, whole.gps->altitude);
            same_or_absent(m.gps->timestamp, whole.gps->timestamp);
        }
    }
    // The GPS directory and its values come first in the file: most cuts
    // past them keep the position.
    EXPECT_GT(gps_kept, 0u);
}

INSTANTIATE_TEST_SUITE_P(Dataset, DatasetOrder, testing::Values(Order::II, Order::MM),
                         [](const auto& info) { return order_name(info.param); });

}  // namespace
