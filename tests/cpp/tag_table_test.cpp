// The tag table: one name a number, the names the messages and dng.Ifd show,
// and the types, counts and places of each tag.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "dng/messages.hpp"
#include "dng/tag_table.hpp"
#include "dng/tags.hpp"

using namespace dng;

// The set is made anew for each numbering, so a number may appear in two numberings but not twice
// in one. The second half of the test goes back from number to name: a lookup that found nothing,
// or another row, would not give the name the list holds.
TEST(TagTable, EachNumberingHasOneNameANumber) {
    for (TagNumbering n : {TagNumbering::image, TagNumbering::gps, TagNumbering::interoperability}) {
        std::set<uint16_t> numbers;
        for (const auto& [number, name] : tag_names(n)) {
            EXPECT_TRUE(numbers.insert(number).second) << number;
            EXPECT_STREQ(tag_name(number, n), name);
        }
    }
}

// Calls that pass no numbering look the number up among the image tags. That is why 2 has no name
// here, although the GPS numbering is a separate table with its own entries.
TEST(TagTable, NamesByNumberingAndUnlistedNumbers) {
    EXPECT_STREQ(tag_name(kBlackLevel), "BlackLevel");
    EXPECT_STREQ(tag_name(kExifCFAPattern), "CFAPattern");  // Exif's number of a TIFF/EP name
    EXPECT_STREQ(tag_name(kGPSLatitude, TagNumbering::gps), "GPSLatitude");
    EXPECT_EQ(tag_name(2), nullptr);  // GPS numbers are not image ones
    EXPECT_EQ(tag_name(65000), nullptr);
    // A label joins name and number, and falls back to the number alone where the lookup gives a
    // null name.
    EXPECT_EQ(msg::tag_label(kXMP), "Tag XMP (700)");
    EXPECT_EQ(msg::tag_label(65000), "Tag 65000");
}

// ---------------------------------------------------------------------------
// Types, counts and places

static_assert(tag_types(kImageWidth) == kUnsignedTypes, "the lookups are constant expressions");

TEST(TagTable, TypesCountsAndPlacesOfSomeTags) {
    struct Case {
        uint16_t tag;
        TagNumbering numbering;
        TypeSet types;
        CountRule rule;
        // What n means depends on the rule: the count itself for exactly, the minimum for
        // at_least, a factor for per_plane (3 with four planes makes 12). Rules that need no
        // number hold 0.
        uint16_t n;
        TagPlace place;
    };
    const auto image = TagNumbering::image, gps = TagNumbering::gps;
    const Case cases[] = {
        {kImageWidth, image, kUnsignedTypes, CountRule::exactly, 1, kInImage},
        {kSubIFDs, image, kOffsetTypes, CountRule::at_least, 1, kInImage},
        {kBlackLevel, image, kRealOrUnsignedTypes, CountRule::derived, 0, kInRaw},
        {kColorMatrix1, image, kRealTypes, CountRule::per_plane, 3, kInIfd0OrProfile},
        {kCameraCalibration1, image, kIntegerOrRealTypes, CountRule::planes_squared, 0, kInIfd0},
        {kNoiseProfile, image, kRealTypes, CountRule::once_or_per_plane, 2, kInIfd0OrRaw},
        {kExposureTime, image, kRealTypes, CountRule::exactly, 1, kInIfd0OrExif},
        {kLensModel, image, type_set({kAscii}), CountRule::any, 0, kInExif},
        {kProfileName, image, type_set({kAscii, kByte}), CountRule::any, 0, kInIfd0OrProfile},
        {kPreviewColorSpace, image, type_set({kLong}), CountRule::exactly, 1, kInPreview},
        {kGPSLatitude, gps, type_set({kRational}), CountRule::exactly, 3, kInGps},
        {kInteroperabilityIndex, TagNumbering::interoperability, type_set({kAscii}), CountRule::any, 0,
         kInInteroperability},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(tag_name(c.tag, c.numbering));
        // Only the listed flag is taken from the combined facts; types, count and place go through
        // their own lookups, so those are tested too. Types and places are compared for equality,
        // so an extra bit fails just as a missing one does.
        const TagFacts facts = tag_facts(c.tag, c.numbering);
        EXPECT_TRUE(facts.listed);
        EXPECT_EQ(tag_types(c.tag, c.numbering), c.types);
        EXPECT_EQ(tag_count(c.tag, c.numbering).rule, c.rule);
        EXPECT_EQ(tag_count(c.tag, c.numbering).n, c.n);
        EXPECT_EQ(tag_place(c.tag, c.numbering), c.place);
    }
    EXPECT_TRUE(may_stand(tag_place(kBlackLevel), kInRaw));
    EXPECT_FALSE(may_stand(tag_place(kBlackLevel), kInIfd0));
    // An overlap is enough: this tag's place is IFD0 or Exif, and asking for Exif alone succeeds.
    EXPECT_TRUE(may_stand(tag_place(kExposureTime), kInExif));
    // A number the numbering does not list takes anything.
    for (auto [tag, numbering] : {std::pair{uint16_t(2), image}, std::pair{uint16_t(65000), image},
                                  std::pair{uint16_t(kImageWidth), gps}}) {
        // The last pair is a listed image tag asked for under GPS, which shows that the numbering
        // is part of the key and no lookup falls back to the image tags.
        const TagFacts facts = tag_facts(tag, numbering);
        EXPECT_FALSE(facts.listed) << tag;
        EXPECT_EQ(facts.types, kAnyTypes);
        EXPECT_EQ(facts.count.rule, CountRule::any);
        EXPECT_EQ(facts.place, kInAnyPlace);
    }
}

// Every row holds a type TIFF defines and a place of its own numbering: an
// image row no GPS or Interoperability directory, those rows their own.
TEST(TagTable, EveryRowHasTypesAndAPlaceOfItsNumbering) {
    const std::pair<TagNumbering, TagPlace> numberings[] = {
        {TagNumbering::image, kInImage | kInProfile | kInExif},
        {TagNumbering::gps, kInGps},
        {TagNumbering::interoperability, kInInteroperability},
    };
    for (const auto& [numbering, places] : numberings) {
        for (const auto& [number, name] : tag_names(numbering)) {
            SCOPED_TRACE(name);
            const TagFacts facts = tag_facts(number, numbering);
            EXPECT_TRUE(facts.listed);
            // An empty set would pass the mask test that follows, so it is ruled out first; the
            // place is handled the same way.
            EXPECT_NE(facts.types, 0u);
            EXPECT_EQ(facts.types & ~kAnyTypes, 0u);
            EXPECT_NE(facts.place, 0);
            EXPECT_EQ(facts.place & ~places, 0);
        }
    }
}

// Samples and planes differ on purpose, so a rule that used the wrong one is caught. With a factor
// of 2 per sample, 2 x 3 = 6 fits and 2 x 4 = 8 does not; with 3 per plane, 12 fits and 9 does
// not. Zero is refused as a multiple of 4, and a derived count is accepted whatever its value.
TEST(TagTable, CountRules) {
    struct Case {
        TagCount count;
        // Kept at 64 bits so that the last case reaches the check whole: cut to 32 bits, its value
        // would be 1 and would fit.
        uint64_t values;
        bool fits;
    };
    // Three samples a pixel, four colour planes.
    const Case cases[] = {
        {count_any, 0, true},
        {count_is(4), 4, true},
        {count_is(4), 5, false},
        {count_at_least(2), 1, false},
        {count_at_least(2), 7, true},
        {count_per_sample(2), 6, true},
        {count_per_sample(2), 8, false},
        {count_per_plane(3), 12, true},
        {count_per_plane(3), 9, false},
        {count_planes_squared, 16, true},
        {count_planes_squared, 9, false},
        {count_once_or_per_plane(2), 2, true},
        {count_once_or_per_plane(2), 8, true},
        {count_once_or_per_plane(2), 6, false},
        {count_multiple_of(4), 0, false},
        {count_multiple_of(4), 12, true},
        {count_multiple_of(4), 10, false},
        {count_derived, 12345, true},
        {count_is(1), uint64_t{1} << 32 | 1, false},  // no count wraps to the rule's
    };
    for (const Case& c : cases) {
        EXPECT_EQ(count_fits(c.count, c.values, 3, 4), c.fits)
            << int(c.count.rule) << " n " << c.count.n << " values " << c.values;
    }
}

// The record's readers by declared type take their types from the table: no
// tag they read may be left to take any type.
TEST(TagTable, EveryTagTheRecordReadsHasItsTypes) {
    const std::vector<uint16_t> tags = record_tags();
    // With an empty list the loop would check nothing and the test would still pass.
    ASSERT_FALSE(tags.empty());
    for (uint16_t tag : tags) {
        SCOPED_TRACE(msg::tag_label(tag));
        EXPECT_TRUE(tag_facts(tag).listed);
        // Being listed is not enough, since a row could itself name every type.
        EXPECT_NE(tag_types(tag), kAnyTypes);
    }
}
