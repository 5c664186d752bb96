/*
 * Pins how an INI file on disk is read and changed: each test writes exact bytes into a temporary
 * folder, then checks lookups or the resulting bytes. Sections and keys match without regard to
 * case, and a missing file, section or key yields the caller's default. Reading goes through an
 * object built on a path, writing through a static call, so the write test builds a new reader
 * after each write.
 */
#include "platform/os/IniFile.h"

#include <gtest/gtest.h>

#include "support/TempDir.h"

namespace quor::os {
namespace {

TEST(TIniFile, ReadsLikeTheProfileFunctions) {
    test::TempDir dir("quor-ini");
    // The byte order mark must not hide the first line, outer blanks and surrounding quotes drop
    // off values, and the first of two equal keys wins.
    dir.Write("SERVICE.INI",
              "\xEF\xBB\xBF; comment\r\n"
              "[Tool]\r\n"
              "  Title = Fernwartung  \r\n"
              "FILENAME=\"support tool.sh\"\r\n"
              "title=second wins not\r\n"
              "[other]\r\n"
              "TITLE=anders\r\n"
              "EMPTY=\r\n");
    TIniFile ini((dir / "service.ini").string());  // name resolved without regard to case
    EXPECT_EQ(ini.ReadString("TOOL", "TITLE", "-"), "Fernwartung");
    EXPECT_EQ(ini.ReadString("tool", "FileName", "-"), "support tool.sh");
    EXPECT_EQ(ini.ReadString("OTHER", "title", "-"), "anders");
    // A key with nothing after the equals sign exists, so it yields an empty string instead of the
    // default.
    EXPECT_EQ(ini.ReadString("OTHER", "EMPTY", "-"), "");
    EXPECT_TRUE(ini.ValueExists("other", "empty"));
    EXPECT_EQ(ini.ReadString("TOOL", "MISSING", "dflt"), "dflt");
    EXPECT_EQ(ini.ReadString("NONE", "TITLE", "dflt"), "dflt");
    EXPECT_TRUE(ini.SectionExists("tool"));
    EXPECT_FALSE(ini.SectionExists("none"));

    TIniFile missing((dir / "nothere.ini").string());
    EXPECT_EQ(missing.ReadString("TOOL", "TITLE", "d"), "d");
}

TEST(TIniFile, SectionLinesInOrderAndIntegers) {
    test::TempDir dir("quor-ini");
    dir.Write("VARIANTS.INI", "[VARS]\nPREISVAR= 2 \nBAD=2x\n[COMMON]\nP3=Export\n; note\n\n  P1=Inland=x  \nnoequals\n[vars]\nlate=1\n");
    TIniFile ini((dir / "VARIANTS.INI").string());
    EXPECT_EQ(ini.ReadSectionLines("common"), (std::vector<std::string>{"P3=Export", "P1=Inland=x", "noequals"}));
    // The later [vars] block joins [VARS]. Outer blanks go, but the one after the equals sign
    // stays, so ReadInteger has to accept " 2".
    EXPECT_EQ(ini.ReadSectionLines("VARS"), (std::vector<std::string>{"PREISVAR= 2", "BAD=2x", "late=1"}));
    EXPECT_TRUE(ini.ReadSectionLines("none").empty());
    EXPECT_EQ(ini.ReadInteger("VARS", "PREISVAR", -1), 2);
    // Trailing text spoils the whole number: "2x" gives the default, not 2.
    EXPECT_EQ(ini.ReadInteger("VARS", "BAD", -1), -1);
    EXPECT_EQ(ini.ReadInteger("VARS", "MISSING", 7), 7);
}

// One value changes; every other byte of the file stays, line endings included.
TEST(TIniFile, WriteStringChangesOneLineAtomically) {
    test::TempDir dir("quor-ini");
    // A changed line takes the caller's spelling of the key; a new key goes before the blank line
    // ending its section.
    struct Case {
        const char* before;
        const char* section;
        const char* ident;
        const char* value;
        const char* after;
    } cases[] = {
        {"[VARS]\r\nPREISVAR=1\r\n[COMMON]\r\nP1=Inland\r\n", "vars", "preisvar", "3",
         "[VARS]\r\npreisvar=3\r\n[COMMON]\r\nP1=Inland\r\n"},
        {"; keep\n[VARS]\nA=1\n\n[COMMON]\nP1=x\n", "VARS", "PREISVAR", "2",
         "; keep\n[VARS]\nA=1\nPREISVAR=2\n\n[COMMON]\nP1=x\n"},
        {"[COMMON]\nP1=x", "VARS", "PREISVAR", "2", "[COMMON]\nP1=x\n[VARS]\nPREISVAR=2\n"},
        {"[VARS]\nA=1", "VARS", "B", "2", "[VARS]\nA=1\nB=2\n"},
        {"", "VARS", "PREISVAR", "0", "[VARS]\r\nPREISVAR=0\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        dir.Write("X.INI", c.before);
        ASSERT_TRUE(TIniFile::WriteString((dir / "X.INI").string(), c.section, c.ident, c.value));
        EXPECT_EQ(dir.Read("X.INI"), c.after);
        EXPECT_EQ(TIniFile((dir / "X.INI").string()).ReadString(c.section, c.ident, "-"), c.value);
    }
    // A folder that does not exist: the write fails and creates nothing.
    EXPECT_FALSE(TIniFile::WriteString((dir / "missing" / "X.INI").string(), "A", "B", "C"));
}

}  // namespace
}  // namespace quor::os
