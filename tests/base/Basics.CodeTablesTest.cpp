/*
 * Checks the OEM and ANSI byte tables and the text conversions built on them. The table tests walk
 * the byte values and prove that a lookup and its reverse undo each other, with iconv as an
 * independent witness for the ANSI side. The later tests push short byte strings through the file
 * decoder, which reads valid UTF-8 as such and falls back to one of the two tables for other
 * bytes. Expected texts are UTF-8 literals, so the comparisons depend on this source being
 * compiled as UTF-8.
 */
#include "base/Basics.CodeTables.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <set>

namespace quor {
namespace {

// Takes ints because values above 127 in a braced list of char would be narrowing errors where
// char is signed; the cast keeps the bit pattern.
std::string Bytes(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s.push_back(char(b));
    return s;
}

TEST(OemTable, IsABijectionOfTheHighBytes) {
    std::set<int> seen;
    for (uint8_t ansi : OemToAnsiTable) {
        EXPECT_GE(ansi, 128);
        seen.insert(ansi);
    }
    // 128 distinct values, each at least 128, fill the upper half exactly, so every high byte has
    // one reverse entry.
    EXPECT_EQ(seen.size(), 128u);
    for (int oem = 128; oem < 256; ++oem) EXPECT_EQ(AnsiToOemByte(OemToAnsiTable[oem - 128]), oem);
    // Zero is the answer for a byte without a table entry, so a caller has to pass ASCII through
    // by itself instead of storing the result.
    for (int b = 0; b < 128; ++b) EXPECT_EQ(AnsiToOemByte(uint8_t(b)), 0);
}

// Every OEM byte survives text and back; 252 stands for "#" and needs HashToFC.
TEST(OemTable, RoundTripOverAllBytes) {
    for (int b = 1; b < 256; ++b) {
        const std::string oem(1, char(b));
        const std::string text = OemTextToStr(oem);
        if (b == 252) {
            EXPECT_EQ(text, "#");
            EXPECT_EQ(StrToOemText(text, true), oem);
            EXPECT_EQ(StrToOemText(text, false), "#");
        } else {
            EXPECT_EQ(StrToOemText(text, false), oem) << b;
            // A single byte above 127 is not valid UTF-8, so the decoder must reach the same table
            // entry as OemTextToStr.
            EXPECT_EQ(DecodeFileTextOem(oem), text) << b;
        }
    }
}

TEST(AnsiTable, RoundTripOverAllBytes) {
    std::set<char32_t> seen;
    for (int b = 0; b < 256; ++b) {
        const char32_t cp = AnsiByteToCodePoint(uint8_t(b));
        seen.insert(cp);
        uint8_t back = 0;
        // Bytes that the code page leaves undefined need a code point of their own too, otherwise
        // the way back would fail here or the count of 256 below would fall short.
        ASSERT_TRUE(CodePointToAnsiByte(cp, back)) << b;
        EXPECT_EQ(back, b);
    }
    EXPECT_EQ(seen.size(), 256u);
    uint8_t b;
    EXPECT_FALSE(CodePointToAnsiByte(0x0100, b));
    EXPECT_FALSE(CodePointToAnsiByte(0x4E2D, b));
}

// The defined bytes of the code page agree with the system's converter.
TEST(AnsiTable, AgreesWithIconv) {
    iconv_t cd = iconv_open("UTF-8", "CP1252");
    // iconv_open signals failure with -1 cast to iconv_t, not with a null pointer.
    ASSERT_NE(cd, iconv_t(-1));
    for (int b = 128; b < 256; ++b) {
        char in[1] = {char(b)};
        char out[8] = {};
        char* pin = in;
        char* pout = out;
        size_t inLeft = 1, outLeft = sizeof out;
        // A call with null buffers puts the converter back into its initial state, so a byte
        // rejected in the previous round has no effect on this one.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd, &pin, &inLeft, &pout, &outLeft) == size_t(-1)) continue;  // undefined byte
        // outLeft counts the unused bytes, so a character of three UTF-8 bytes leaves 5 and gives
        // a length of 8 - 5 = 3.
        std::string expected(out, sizeof out - outLeft);
        EXPECT_EQ(DecodeFileTextAnsi(std::string(1, char(b))), expected) << b;
    }
    iconv_close(cd);
}

TEST(OemText, Examples) {
    EXPECT_EQ(OemTextToStr(Bytes({129, 252})), "ü#");
    EXPECT_EQ(OemTextToStr("abc 1"), "abc 1");
    EXPECT_EQ(StrToOemText("ü#", true), Bytes({129, 252}));
    EXPECT_EQ(StrToOemText("ü#", false), Bytes({129, 35}));
    EXPECT_EQ(StrToOemText("Größe", false), Bytes({'G', 'r', 0x94, 0xE1, 'e'}));
    // A character the code page cannot hold must not become a NUL byte.
    EXPECT_EQ(StrToOemText("a中b", false), "a?b");
    std::string result = "old";
    // The target starts non-empty to show that empty input still overwrites it.
    StrToOemText("", true, result);
    EXPECT_EQ(result, "");
}

// One row of the decoder test. The flag oem picks the table for bytes that are not UTF-8, and
// fcAsHash turns byte 252 into "#" only when oem is set as well.
struct DecodeCase {
    std::string name;
    std::string data;
    bool oem, fcAsHash;
    std::string expected;
};

TEST(DecodeFileText, Cases) {
    const std::string key(cFileTextSupplierKey);
    // Byte 132 shows the table choice: "ä" with OEM, "„" with ANSI. A sequence cut short, such as
    // E2 82, is not dropped but decoded byte by byte to "â‚".
    const DecodeCase cases[] = {
        {"empty", "", true, true, ""},
        {"ascii", "Profil 40", true, true, "Profil 40"},
        {"utf8 two bytes", Bytes({195, 164}), false, true, "ä"},
        {"utf8 three bytes", Bytes({0xE2, 0x82, 0xAC}), true, false, "€"},
        {"utf8 four bytes", Bytes({0xF0, 0x9F, 0x98, 0x80}), true, false, "\U0001F600"},
        {"oem byte", Bytes({132}), true, false, "ä"},
        {"ansi byte", Bytes({132}), false, true, "„"},
        {"bom skipped", Bytes({239, 187, 191, 65}), true, true, "A"},
        {"bom in the middle", Bytes({65, 239, 187, 191, 66}), false, true, "AB"},
        {"lone lead byte oem", Bytes({195}), true, false, "Ã"},
        {"lone lead byte ansi", Bytes({195}), false, false, "Ã"},
        {"lead byte then ascii", Bytes({195, 65}), false, false, "ÃA"},
        {"truncated three-byte", Bytes({0xE2, 0x82}), false, false, "â‚"},
        {"fc as hash", Bytes({252}), true, true, "#"},
        {"fc as ansi 252", Bytes({252}), true, false, "ü"},
        {"fc without oem table", Bytes({252}), false, true, "ü"},
        {"supplier marker", Bytes({255, 255, 255, 'X', '1'}), true, false, key + "X1"},
        {"marker only at start", Bytes({'A', 255, 255, 255}), false, false, "Aÿÿÿ"},
        // Overlong and surrogate forms are no text; their bytes decode one by one.
        {"overlong", Bytes({0xC0, 0xAF}), false, false, "À¯"},
        {"surrogate", Bytes({0xED, 0xA0, 0x80}), false, false, "í\u00A0€"},
    };
    for (const auto& c : cases) EXPECT_EQ(DecodeFileText(c.data, c.oem, c.fcAsHash), c.expected) << c.name;
}

TEST(DecodeFileText, FixedForms) {
    // Byte 252 cannot begin a UTF-8 sequence, so both bytes go through the tables and the four
    // calls differ only in table and in the treatment of 252.
    const std::string fc = Bytes({252, 132});
    EXPECT_EQ(DecodeFileTextAnsi(fc), "ü„");
    EXPECT_EQ(DecodeFileTextOem(fc), "üä");
    EXPECT_EQ(DecodeFileTextOemHash(fc), "#ä");
    EXPECT_EQ(OemFileTextToStr(fc), "üä");
}

}  // namespace
}  // namespace quor
