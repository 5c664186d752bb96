#include "files/WideShortString.h"

#include <gtest/gtest.h>

#include <vector>

namespace quor {
namespace {

TEST(WideShortString, CopiesAtMostMaxCountAndNeverPastTheBuffer) {
    struct Case {
        std::string text;
        size_t capacity;  // elements, including the length
        int maxCount;
        std::string expected;
    };
    const Case cases[] = {
        {"Fenster", 20, 20, "Fenster"},
        {"Fenster", 20, 3, "Fen"},
        {"Fenster", 5, 20, "Fens"},  // buffer smaller than MaxCount
        {"", 5, 5, ""},
        {"Tür\xE2\x82\xAC", 10, 10, "Tür\xE2\x82\xAC"},  // counted in UTF-16 units
        {"a\xF0\x9F\x98\x80z", 10, 10, "a\xF0\x9F\x98\x80z"},
        {"abc", 10, -1, ""},
    };
    for (const Case& c : cases) {
        std::vector<char16_t> buf(c.capacity + 2, u'#');  // two guard units behind the capacity
        StrToWideShortString(c.text, std::span(buf.data(), c.capacity), c.maxCount);
        EXPECT_EQ(WideShortStringToStr(std::span(buf.data(), c.capacity)), c.expected) << c.text;
        EXPECT_EQ(buf[c.capacity], u'#');
        EXPECT_EQ(buf[c.capacity + 1], u'#');
    }
    std::vector<char16_t> buf(4);
    StrToWideShortString("Tür", buf, 10);
    EXPECT_EQ(buf[0], 3);
    EXPECT_EQ(buf[2], u'ü');
}

TEST(WideShortString, CopyAndNarrowing) {
    std::vector<char16_t> source(301);
    source[0] = 300;
    for (int i = 1; i <= 300; ++i) source[i] = static_cast<char16_t>(0x0100 + 'A' + i % 26);
    ShortString narrow;
    WideShortStringToShortString(source, narrow);
    ASSERT_EQ(narrow.Length(), 255u);
    EXPECT_EQ(narrow.View()[0], 'A' + 1);  // high byte dropped, no code-page conversion

    std::vector<char16_t> dest(11);
    CopyWideShortString(source, dest, 50);
    EXPECT_EQ(dest[0], 10);
    EXPECT_EQ(dest[10], source[10]);

    // A stored length larger than the array is cut to what exists.
    std::vector<char16_t> lying = {100, u'x', u'y'};
    WideShortStringToShortString(lying, narrow);
    EXPECT_EQ(narrow.Str(), "xy");
    CopyWideShortString(lying, dest, 50);
    EXPECT_EQ(dest[0], 2);
}

}  // namespace
}  // namespace quor
