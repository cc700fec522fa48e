// The tag table: one name a number, the names the messages and dng.Ifd show.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "dng/messages.hpp"
#include "dng/tag_table.hpp"

using namespace dng;

TEST(TagTable, EachNumberingHasOneNameANumber) {
    for (TagNumbering n : {TagNumbering::image, TagNumbering::gps, TagNumbering::interoperability}) {
        std::set<uint16_t> numbers;
        for (const auto& [number, name] : tag_names(n)) {
            EXPECT_TRUE(numbers.insert(number).second) << number;
            EXPECT_STREQ(tag_name(number, n), name);
        }
    }
}

TEST(TagTable, NamesByNumberingAndUnlistedNumbers) {
    EXPECT_STREQ(tag_name(kBlackLevel), "BlackLevel");
    EXPECT_STREQ(tag_name(kExifCFAPattern), "CFAPattern");  // Exif's number of a TIFF/EP name
    EXPECT_STREQ(tag_name(kGPSLatitude, TagNumbering::gps), "GPSLatitude");
    EXPECT_EQ(tag_name(2), nullptr);  // GPS numbers are not image ones
    EXPECT_EQ(tag_name(65000), nullptr);
    EXPECT_EQ(msg::tag_label(kXMP), "Tag XMP (700)");
    EXPECT_EQ(msg::tag_label(65000), "Tag 65000");
}
