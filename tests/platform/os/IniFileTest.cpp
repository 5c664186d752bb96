#include "platform/os/IniFile.h"

#include <gtest/gtest.h>

#include "support/TempDir.h"

namespace quor::os {
namespace {

TEST(TIniFile, ReadsLikeTheProfileFunctions) {
    test::TempDir dir("quor-ini");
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
    EXPECT_EQ(ini.ReadString("OTHER", "EMPTY", "-"), "");
    EXPECT_TRUE(ini.ValueExists("other", "empty"));
    EXPECT_EQ(ini.ReadString("TOOL", "MISSING", "dflt"), "dflt");
    EXPECT_EQ(ini.ReadString("NONE", "TITLE", "dflt"), "dflt");
    EXPECT_TRUE(ini.SectionExists("tool"));
    EXPECT_FALSE(ini.SectionExists("none"));

    TIniFile missing((dir / "nothere.ini").string());
    EXPECT_EQ(missing.ReadString("TOOL", "TITLE", "d"), "d");
}

}  // namespace
}  // namespace quor::os
