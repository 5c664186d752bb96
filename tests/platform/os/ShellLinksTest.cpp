/*
 * Checks that launchers written by WriteDesktopLauncher come back through ReadShellLink with the
 * same fields, and that the same reader takes binary .lnk files. Those are built in memory by
 * MakeLnk, so whole and cut-short links need no fixture files. File mode, outside validation and
 * the folder paths taken from the environment are tested beside them.
 */
#include "platform/os/ShellLinks.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "platform/os/ShellFolders.h"
#include "support/TempDir.h"

namespace quor::os {
namespace {

TEST(DesktopLauncher, RoundTripsAwkwardPathsAndArguments) {
    test::TempDir tmp;
    // The last path holds characters that are special inside a quoted Exec value, a percent sign
    // that would otherwise start a field code, and non-ASCII letters.
    const std::string names[] = {"/opt/Pavi/RURADEVI.EXE", "/home/u/Mein Programm/RURADEVI.EXE",
                                 "/x/quote\"d/$HOME/`x`/back\\slash/100%/ä ö.exe"};
    for (const auto& target : names)
      for (const std::string runner : {"", "wine"}) {
        TShellLink link{target, "", "Fenster und Fassade", "/home/u/Mein Programm", "/home/u/Mein Programm/RURADEVI.ICO",
                        runner};
        const auto file = (tmp / "app.desktop").string();
        ASSERT_TRUE(WriteDesktopLauncher(file, link, {"-a", "two words"}));
        TShellLink back;
        ASSERT_TRUE(ReadShellLink(file, back));
        EXPECT_EQ(back.Runner, runner);
        EXPECT_EQ(tmp.Read("app.desktop").find("TryExec=wine\n") != std::string::npos, runner == "wine");
        EXPECT_EQ(back.Target, target);
        // Arguments come back joined by single spaces, so the quoting that kept "two words"
        // together doesn't show here.
        EXPECT_EQ(back.Arguments, "-a two words");
        EXPECT_EQ(back.Description, link.Description);
        EXPECT_EQ(back.WorkingDir, link.WorkingDir);
        EXPECT_EQ(back.IconFile, link.IconFile);
      }
}

// A launcher is executable wherever it is readable, and no further than the umask lets it be read.
TEST(DesktopLauncher, IsExecutableWhereTheUmaskLetsItBeRead) {
    test::TempDir tmp;
    const auto file = (tmp / "Pavi.desktop").string();
    // Expected modes are 0777 without the mask's bits, so 027 gives 0750. The file is removed on
    // each pass, so its mode can't be left over from the previous mask.
    for (const auto& [mask, expected] : {std::pair<mode_t, mode_t>{022, 0755}, {077, 0700}, {002, 0775}, {027, 0750}}) {
        ::unlink(file.c_str());
        const mode_t before = ::umask(mask);
        // The result is kept and asserted only after the umask is restored, because a failing
        // ASSERT returns at once and would leave the changed mask to the whole process.
        const bool written = WriteDesktopLauncher(file, {"/opt/Pavi/RURADEVI.EXE", "", "Pavi", "", "", ""});
        ::umask(before);
        ASSERT_TRUE(written);
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, expected) << "umask 0" << std::oct << mask;
    }
}

TEST(DesktopLauncher, PassesDesktopFileValidate) {
    if (std::system("command -v desktop-file-validate >/dev/null 2>&1") != 0) GTEST_SKIP() << "no validator";
    test::TempDir tmp;
    const auto file = (tmp / "Pavilex Premium.desktop").string();
    for (const std::string runner : {"", "wine"}) {
        ASSERT_TRUE(WriteDesktopLauncher(file, {"/home/u/Pavi Lex/RURADEVI.EXE", "", "Pavilex Premium",
                                                "/home/u/Pavi Lex", "/home/u/Pavi Lex/RURADEVI.ICO", runner}));
        const std::string cmd = "desktop-file-validate '" + file + "' >" + (tmp / "out.txt").string() + " 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << tmp.Read("out.txt");
        EXPECT_EQ(tmp.Read("out.txt"), "");  // no warnings either
    }
}

// The %f placeholder is dropped from the arguments, and the Exec of the later action group must
// not replace the one from the main group.
TEST(DesktopLauncher, ReadsFieldCodesAndKeepsOtherGroupsOut) {
    test::TempDir tmp;
    tmp.Write("a.desktop",
              "# comment\n[Desktop Entry]\nType=Application\nName=Pavi\nExec=\"/opt/My Pavi/WS.EXE\" %f --x\n"
              "Path=/opt/My Pavi\n[Desktop Action new]\nExec=/bin/false\n");
    TShellLink link;
    ASSERT_TRUE(ReadShellLink((tmp / "a.desktop").string(), link));
    EXPECT_EQ(link.Target, "/opt/My Pavi/WS.EXE");
    EXPECT_EQ(link.Arguments, "--x");
    EXPECT_EQ(link.Description, "Pavi");
    EXPECT_EQ(link.WorkingDir, "/opt/My Pavi");
}

// A minimal shell link: header, link info with a local base path, then Unicode string data.
std::string MakeLnk(const std::string& basePath, const std::u16string& name, const std::u16string& args) {
    std::string d(76, '\0');
    d[0] = 0x4C;
    // Link info, name, arguments and Unicode strings are present; the reader needs these bits to
    // know which parts follow the header, in that order.
    const uint32_t flags = 0x2 | 0x4 | 0x20 | 0x80;
    for (int i = 0; i < 4; ++i) d[20 + i] = char((flags >> (8 * i)) & 0xFF);
    std::string info(28, '\0');
    auto put32 = [](std::string& s, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) s[at + i] = char((v >> (8 * i)) & 0xFF);
    };
    put32(info, 4, 28);
    put32(info, 8, 1);
    put32(info, 16, 28);  // local base path right after the header
    // Offset of the empty suffix: an 11-character path starts at 28, ends with its null at 39, and
    // the suffix is at 40.
    put32(info, 24, uint32_t(28 + basePath.size() + 1));
    info += basePath + '\0' + '\0';  // path, then an empty common suffix
    // The size goes in last, since it counts the path and both nulls: 41 bytes for an 11-character
    // path.
    put32(info, 0, uint32_t(info.size()));
    d += info;
    // Each string is a 16-bit count of UTF-16 units, then the units, with no terminator.
    auto putStr = [&](const std::u16string& s) {
        d += char(s.size() & 0xFF);
        d += char(s.size() >> 8);
        for (char16_t c : s) {
            d += char(c & 0xFF);
            d += char(c >> 8);
        }
    };
    putStr(name);
    putStr(args);
    return d;
}

TEST(ShellLinkLnk, ReadsLocalTargetDescriptionAndArguments) {
    test::TempDir tmp;
    tmp.Write("p.lnk", MakeLnk("C:\\Pavi\\RURADEVI.EXE", u"Fenster äöü", u"/x"));
    TShellLink link;
    ASSERT_TRUE(ReadShellLink((tmp / "p.lnk").string(), link));
    EXPECT_EQ(link.Target, "C:\\Pavi\\RURADEVI.EXE");
    EXPECT_EQ(link.Description, "Fenster äöü");
    EXPECT_EQ(link.Arguments, "/x");
}

TEST(ShellLinkLnk, TruncatedOrForeignFilesAreRefused) {
    test::TempDir tmp;
    const std::string good = MakeLnk("C:\\P\\WS.EXE", u"n", u"a");
    // The cuts fall inside the header, just after the link info's size field, and, at 122 of 125
    // bytes, halfway through the argument count.
    for (size_t cut : {size_t(10), size_t(80), good.size() - 3}) {
        tmp.Write("t.lnk", good.substr(0, cut));
        TShellLink link;
        EXPECT_FALSE(ReadShellLink((tmp / "t.lnk").string(), link)) << cut;
    }
    tmp.Write("x.desktop", "not a launcher\n");
    TShellLink link;
    EXPECT_FALSE(ReadShellLink((tmp / "x.desktop").string(), link));
    EXPECT_FALSE(ReadShellLink((tmp / "missing.lnk").string(), link));
}

TEST(ShellFolders, FollowXdgVariables) {
    test::TempDir tmp;
    const char* oldData = std::getenv("XDG_DATA_HOME");
    // Copied because setenv may invalidate the pointer from getenv; later oldData only tells
    // whether the variable was set.
    const std::string saved = oldData ? oldData : "";
    setenv("XDG_DATA_HOME", (tmp / "data").c_str(), 1);
    setenv("XDG_DESKTOP_DIR", (tmp / "Schreibtisch").c_str(), 1);
    EXPECT_EQ(SpecialFolderPath(CSIDL_APPDATA), (tmp / "data").string());
    EXPECT_EQ(SpecialFolderPath(CSIDL_PROGRAMS), (tmp / "data/applications").string());
    EXPECT_EQ(SpecialFolderPath(CSIDL_DESKTOP), (tmp / "Schreibtisch").string());
    EXPECT_EQ(SpecialFolderPath(12345), "");
    unsetenv("XDG_DESKTOP_DIR");
    if (oldData) setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace quor::os
