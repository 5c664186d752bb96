/*
 * Checks the text helpers and the Base64 routines by comparing each result with a value worked out
 * beforehand. Text is UTF-8, so many cases turn on the difference between characters and bytes,
 * and those with more than 255 bytes on the limit of a short string. The big Base64 test takes its
 * expected values from python3, run on a file in a temporary folder. The screen test replaces
 * shared metrics and has to put the old ones back.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "base/Basics.Screen.h"
#include "base/Exception.h"
#include "base/TextRoutines.h"
#include "support/TempDir.h"

namespace quor {
namespace {

using Pair = std::pair<std::string, std::string>;

TEST(TextRoutines, Trimming) {
    // Only the blank is trimmed: the tabs around "a" stay, and a string of nothing but blanks
    // becomes empty.
    const std::vector<Pair> trim = {{"  a b  ", "a b"}, {"   ", ""}, {"\ta\t", "\ta\t"}, {"", ""}};
    for (const auto& [in, out] : trim) EXPECT_EQ(TrimSpaces(in), out) << in;
    EXPECT_EQ(TrimLeftSpaces("  a "), "a ");
    EXPECT_EQ(TrimAndCollapseSpaces("a   b "), "a b");
    EXPECT_EQ(TrimAndCollapseSpaces("  x  y  z  "), "x y z");
    EXPECT_EQ(RemoveSpacesAnsi(" a b c "), "abc");
    TShortString<16> key(" K1 ");
    EXPECT_EQ(TrimSpacesShort(key).Str(), "K1");
}

TEST(TextRoutines, Padding) {
    EXPECT_EQ(PadRightSpaces("abc", 2), "ab");
    EXPECT_EQ(PadRightSpaces("ab", 4), "ab  ");
    EXPECT_EQ(PadRightSpaces("äöü", 2), "äö");  // characters, not bytes
    EXPECT_EQ(PadRightSpacesAnsi("ab", 3), "ab ");
    // Unlike PadRightSpaces, which cuts "abc" to "ab", padding on the left leaves a longer text
    // whole.
    EXPECT_EQ(PadLeftSpaces("abc", 2), "abc");
    // The width counts characters: "ä" is one character in two bytes, so two blanks are added and
    // the result has four bytes.
    EXPECT_EQ(PadLeftSpaces("ä", 3), "  ä");
    EXPECT_EQ(PadLeftSpaces("x", 300).size(), 255u);
}

TEST(TextRoutines, UpperCasing) {
    // The ß has no upper-case form here and stays, while the umlaut after it is converted.
    EXPECT_EQ(UpperTrim(" straße äb "), "STRAßE ÄB");
    EXPECT_EQ(UpperTrimOemAnsi(" a\x84\x94\x81z "), "A\x8E\x99\x9AZ");
    // OEM umlaut alone, UTF-8 "ä" (C3 A4) and "ö" whose second byte is 0x84 inside a sequence.
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"\x84", "\x8E"},
        {"\xC3\x84", "\xC3\x84"},        // "Ä" stays, its 0x84 is no OEM umlaut
        {"\xC3\xA4x", "\xC3\x84X"},      // "äx" -> "ÄX"
        {"a\x94\xC3\xB6", "A\x99\xC3\x96"},  // mixed OEM and UTF-8
        {"\xC4\xB1", "\xC4\xB1"},        // dotless i: upper case "I" is shorter, the byte length stays
        {"\xC3", "\xC3"},                // a lead byte without its continuation is a single byte
    };
    for (const auto& c : cases) {
        TShortString<20> s(c.in);
        EXPECT_EQ(UpperShortStr(s).Str(), c.out);
        EXPECT_EQ(s.Str(), c.in);  // UpperShortStr works on a copy
        // Changes s itself, so it has to run after the checks that need s as it was built.
        EXPECT_EQ(UpperShortStrUtf8(s).Str(), c.out);
        EXPECT_EQ(s.Str(), c.out);
    }
    EXPECT_EQ(UpperTrimUtf8Ansi(" \xC3\xA4 "), "\xC3\x84");
    // The last argument makes the comparison ignore case, and that covers umlauts too: the same
    // pair differs without it.
    EXPECT_TRUE(StringsEqual("abc", "abc", false));
    EXPECT_TRUE(StringsEqual("äbc", "ÄBC", true));
    EXPECT_FALSE(StringsEqual("äbc", "ÄBC", false));
}

TEST(TextRoutines, Fields) {
    const std::string s = "a; b;c";
    // Fields count from 1; number 0 and numbers past the last field give an empty string, not an
    // error.
    EXPECT_EQ(GetField(';', 1, s), "a");
    EXPECT_EQ(GetField(';', 2, s), "b");
    // With the fourth argument true, the blank after the separator is kept.
    EXPECT_EQ(GetField(';', 2, s, true), " b");
    EXPECT_EQ(GetField(';', 3, s), "c");
    EXPECT_EQ(GetField(';', 4, s), "");
    EXPECT_EQ(GetField(';', 0, s), "");
    EXPECT_EQ(GetField(';', 1, ";x"), "");
    EXPECT_EQ(GetField(';', 2, "a;; c"), "");
    EXPECT_EQ(GetField(';', 3, "a;; c"), " c");  // the last field is never trimmed
    // An empty text has no field at all, but a lone separator already parts two empty ones.
    EXPECT_EQ(FieldCount(';', ""), 0);
    EXPECT_EQ(FieldCount(';', ";"), 2);
    EXPECT_EQ(FieldCount(';', "a"), 1);
}

TEST(TextRoutines, Joining) {
    EXPECT_EQ(JoinWithSeparator("", "", ", "), "");
    EXPECT_EQ(JoinWithSeparator("a", "", ", "), "a");
    EXPECT_EQ(JoinWithSeparator("", "b", ", "), "b");
    EXPECT_EQ(JoinWithSeparator("a", "b", ", "), "a, b");
    std::string r;
    // A limit of 0 means no limit.
    JoinStringList(", ", {"one", "two", "three"}, 0, r, false);
    EXPECT_EQ(r, "one, two, three");
    // r still holds the previous result and is replaced, not appended to. The dots come even where
    // they are longer than the limit: three characters for a limit of 2.
    JoinStringList(", ", {"one", "two"}, 2, r, true);
    EXPECT_EQ(r, "...");
    // The dots count towards the limit: 6 less 3 leaves room for "one".
    JoinStringList(", ", {"one", "two"}, 6, r, true);
    EXPECT_EQ(r, "one...");
    JoinStringList(", ", {"one", "two"}, 6, r, false);
    EXPECT_EQ(r, "one, t");
    JoinStringList("/", {"a"}, 5, r, true);
    EXPECT_EQ(r, "a");
}

TEST(TextRoutines, SplitToUtf8ShortStrings) {
    std::string text;
    for (int i = 0; i < 10; ++i) text += "\xC3\xA4";
    // A piece ends before a character that would not fit: of 5 bytes only 4 are used, two
    // characters of two bytes, so ten characters make five pieces.
    auto pieces = SplitToUtf8ShortStrings(text, 5);
    ASSERT_EQ(pieces.size(), 5u);
    for (const auto& p : pieces) EXPECT_EQ(p.Str(), "\xC3\xA4\xC3\xA4");
    pieces = SplitToUtf8ShortStrings("abcdefg", 3);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[2].Str(), "g");
    // A character longer than MaxBytes goes alone, no empty piece before it.
    pieces = SplitToUtf8ShortStrings("a\xE2\x82\xAC", 2);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[1].Str(), "\xE2\x82\xAC");
    EXPECT_TRUE(SplitToUtf8ShortStrings("", 5).empty());
    // Each piece is a short string, so a MaxBytes of 1000 still gives pieces of at most 255 bytes.
    EXPECT_EQ(SplitToUtf8ShortStrings(std::string(600, 'x'), 1000)[0].Length(), 255u);
}

TEST(TextRoutines, SplitFileNameAndExpandPath) {
    std::string p, n, e;
    // Only a dot in the file name starts the extension, not the one in "stamm.v1". The path keeps
    // its final slash and the extension its dot.
    SplitFileName("/data/stamm.v1/ARTIKEL.DAT", p, n, e);
    EXPECT_EQ(std::tie(p, n, e), std::make_tuple(std::string("/data/stamm.v1/"), std::string("ARTIKEL"), std::string(".DAT")));
    SplitFileName("dir.x/noext", p, n, e);
    EXPECT_EQ(std::tie(p, n, e), std::make_tuple(std::string("dir.x/"), std::string("noext"), std::string()));
    EXPECT_EQ(ExpandPath("/a/b/../c/./d.txt"), "/a/c/d.txt");
    EXPECT_EQ(ExpandPath("x"), (std::filesystem::current_path() / "x").string());
}

TEST(TextRoutines, Replacing) {
    EXPECT_EQ(ReplaceCharByStr("a&b&c", "&", "&&"), "a&&b&&c");  // holds C: one pass, no endless loop
    EXPECT_EQ(ReplaceCharByStr("a.b", ".", "."), "a.b");
    EXPECT_EQ(ReplaceCharByStr("a.b.c", ".", ""), "abc");
    // "abb" becomes "ab", which matches again and becomes "a".
    EXPECT_EQ(ReplaceAllWide("abb", "ab", "a"), "a");      // searched again from the start
    // Removing the match at index 2 leaves "aabb", whose match is at index 1, so the work ends
    // there.
    EXPECT_EQ(ReplaceAllWide("aaabbb", "ab", ""), "aabb");  // stops when a new match lies before
    // The replacement holds the searched text, so repeating the search until nothing matches would
    // never end.
    EXPECT_EQ(ReplaceAllWide("x", "x", "xx"), "xx");
    EXPECT_EQ(ReplaceAllWide("abc", "", "z"), "abc");
    EXPECT_EQ(DoubleAmpersands("A&B&&"), "A&&B&&&&");
}

TEST(TextRoutines, ControlCharacters) {
    std::string all;
    for (int c = 1; c < 34; ++c) all += static_cast<char>(c);
    // Codes 1 to 29 go, while 30 and 31 stay.
    EXPECT_EQ(RemoveControlChars(all), "\x1E\x1F !");
    // This one keeps tab, LF and CR but drops 30 and 31, so neither routine's result contains the
    // other's.
    EXPECT_EQ(RemoveControlCharsKeepBreaks(all), "\t\n\r !");
    TShortString<40> s(all);
    EXPECT_EQ(RemoveControlCharsShort(s).Str(), "\x1E\x1F !");
}

TEST(TextRoutines, FixedCharacterArrays) {
    char16_t w[5];
    // For writing, 4 is the highest index, not the size: five places are filled, here with three
    // characters and two zeros.
    StrToWideCharArray(w, 4, "ab€");
    EXPECT_EQ(std::u16string(w, 5), std::u16string(u"ab€\0\0", 5));
    // For reading, the same argument is a count, so a fifth character is left out.
    EXPECT_EQ(WideCharArrayToStr(w, 4), "ab€");
    EXPECT_EQ(WideCharArrayToStr(w, 1), "a");
    StrToWideCharArray(w, 4, "abcde");  // fills the terminator's place too
    EXPECT_EQ(WideCharArrayToStr(w, 4), "abcd");
    EXPECT_THROW(StrToWideCharArray(w, 4, "abcdef"), ERangeError);

    std::array<char, 6> a;
    // The filler shows how far the writes go: index 4 is the last one allowed, so a[5] must keep
    // its '#'.
    a.fill('#');
    ShortStrToCharArray(a.data(), 4, TShortString<10>("xy"));
    EXPECT_EQ(std::string(a.data(), 6), std::string("xy\0\0\0#", 6));
    // Index 1 as the highest gives two places, which "xy" would fill without a terminator; the
    // wide version accepts that, this one throws.
    EXPECT_THROW(ShortStrToCharArray(a.data(), 1, TShortString<10>("xy")), ERangeError);
    EXPECT_EQ(a[5], '#');
}

TEST(TextRoutines, ShortStringLayout) {
    static_assert(sizeof(TShortString<16>) == 17);
    static_assert(sizeof(ShortString) == 256);
    TShortString<3> s("ABCDE");
    EXPECT_EQ(s.Str(), "ABC");
    EXPECT_EQ(s.len, 3);
    // The three characters take 1, 3 and 4 bytes in UTF-8; the last needs a surrogate pair in
    // UTF-16.
    EXPECT_EQ(Utf8ToUtf16("a€𝄞"), u"a€𝄞");
    EXPECT_EQ(Utf16ToUtf8(u"a€𝄞"), "a€𝄞");
    EXPECT_EQ(Utf8CharCount("a€𝄞"), 3u);
    EXPECT_EQ(Utf8ByteLength("a€𝄞"), 8u);
}

// Python's base64 for the same bytes; its 76-character lines end in "\n", ours are joined by
// CR LF without a break at the end.
std::string PythonBase64(const test::TempDir& dir, const std::string& bytes) {
    auto in = dir.Write("in.bin", bytes);
    std::string cmd = "python3 -c 'import base64,sys; sys.stdout.write(base64.encodebytes(open(sys.argv[1],\"rb\").read()).decode())' " + in.string();
    std::string out;
    if (FILE* f = popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        pclose(f);
    }
    std::string normal;
    for (size_t i = 0; i < out.size(); ++i) {
        if (out[i] == '\n') {
            if (i + 1 < out.size()) normal += "\r\n";
        } else {
            normal += out[i];
        }
    }
    return normal;
}

TEST(Base64, MatchesPython) {
    test::TempDir dir("base64");
    std::mt19937 rng(7);
    // 57 bytes fill one line exactly (57 / 3 * 4 = 76 characters), 58 start a second line, and 114
    // fill two.
    std::vector<std::string> inputs = {"", "f", "fo", "foo", "foob", "fooba", "foobar", std::string(57, 'a'),
                                       std::string(58, 'a'), std::string(114, 'z')};
    std::string random;
    for (int i = 0; i < 1000; ++i) random += static_cast<char>(rng() & 0xFF);
    inputs.push_back(random);
    for (const auto& in : inputs) {
        std::string expected = PythonBase64(dir, in);
        // Only empty input may give an empty expectation; for other input it means that python3
        // did not run.
        if (!in.empty()) {
            ASSERT_FALSE(expected.empty()) << "python3 did not answer";
        }
        EXPECT_EQ(EncodeBase64(in), expected) << in.size();
        EXPECT_EQ(DecodeBase64(expected), in) << in.size();
    }
}

TEST(Base64, ShortStringsAndLines) {
    TShortString<80> s57(std::string(57, 'q'));
    std::string e57 = EncodeBase64ShortStr(s57);
    EXPECT_EQ(e57.size(), 76u);
    EXPECT_EQ(e57.find('\r'), std::string::npos);
    std::string e58 = EncodeBase64ShortStr(TShortString<80>(std::string(58, 'q')));
    // 76 characters, CR LF, and four more for the single byte left over.
    ASSERT_EQ(e58.size(), 82u);
    EXPECT_EQ(e58.substr(76, 2), "\r\n");
    // Line breaks, blanks and other characters outside the alphabet are skipped.
    EXPECT_EQ(DecodeBase64ShortStr("Zm9v\r\n YmFy").Str(), "foobar");
    EXPECT_EQ(DecodeBase64ShortStr(e58).Str(), std::string(58, 'q'));
    EXPECT_EQ(DecodeBase64ShortStr(EncodeBase64(std::string(300, 'x'))).Length(), 255u);
}

TEST(Base64, TextStreamsAndMime) {
    std::string s = "keep";
    // The number picks the coding of the decoded bytes: 0 for ANSI, 1 for UTF-8. With 2 the target
    // string is left untouched.
    DecodeBase64ToText("5OQ=", 0, s);  // ANSI bytes E4 E4
    EXPECT_EQ(s, "ää");
    DecodeBase64ToText(EncodeBase64("ä€"), 1, s);
    EXPECT_EQ(s, "ä€");
    DecodeBase64ToText("", 1, s);
    EXPECT_EQ(s, "");
    s = "keep";
    DecodeBase64ToText("Zm9v", 2, s);
    EXPECT_EQ(s, "keep");
    std::vector<uint8_t> bytes = {0, 1, 2, 250, 255};
    EXPECT_EQ(DecodeBase64ToStream(EncodeBase64Stream(bytes)), bytes);
    EXPECT_EQ(EncodeBase64Stream({}), "");
    EXPECT_TRUE(DecodeBase64ToStream("").empty());
    EXPECT_EQ(DecodeMimeString("cGFzcw=="), "pass");
    // The byte E4 comes back as a question mark, and the text after it is kept.
    EXPECT_EQ(DecodeMimeString(EncodeBase64("\xE4x")), "?x");
}

TEST(TextRoutines, IsScreen96Dpi) {
    // The checks are EXPECTs, which do not leave the test on failure, so the old metrics are
    // restored either way.
    auto old = SetScreenMetrics(std::make_shared<TFixedScreenMetrics>(120));
    EXPECT_FALSE(IsScreen96Dpi());
    SetScreenMetrics(std::make_shared<TFixedScreenMetrics>(96));
    EXPECT_TRUE(IsScreen96Dpi());
    SetScreenMetrics(old);
}

}  // namespace
}  // namespace quor
