// Long names a medium takes are written, replaced, copied and rotated there: the hidden names
// beside them are cut on a character and fit the medium's limit (ext4: 255 bytes; exFAT: 255
// UTF-16 units, and no cut character). A name the medium cannot take is answered at once, never
// retried as a network fault.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "files/FBasics.h"
#include "files/FakeNetClock.h"
#include "platform/os/AtomicFile.h"
#include "platform/os/WinError.h"
#include "platform/zip/ZipArchive.h"
#include "support/ExfatStick.h"
#include "support/TempDir.h"

namespace quor {
namespace {

namespace fs = std::filesystem;

std::string Repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// 220 bytes of en dashes, euro signs and umlauts, cut so that its 200th byte falls inside a
// character.
std::string Mixed220() {
    const char* const parts[] = {"Ausschreibung ", "\xE2\x80\x93", " Los ", "\xE2\x82\xAC", " M\xC3\xBCller "};
    for (std::string lead;; lead += 'a') {
        std::string name = lead;
        for (int i = 0; name.size() < 216; ++i) {
            const std::string next = parts[i % 5];
            if (name.size() + next.size() > 216) name += std::string(216 - name.size(), 'x');
            else name += next;
        }
        if ((static_cast<unsigned char>(name[200]) & 0xC0) == 0x80) return name + ".txt";
    }
}

const std::string kEuro = "\xE2\x82\xAC", kUe = "\xC3\xBC", kCjk = "\xE6\xBC\xA2";

struct NameCase {
    const char* what;
    std::string name;
    bool ext4, exfat;  // taken by the medium
};

// The length as the medium counts it: bytes (ext4), UTF-16 units (exFAT; all of these are BMP).
size_t MediumLength(const std::string& name, bool exfat) {
    if (!exfat) return name.size();
    size_t units = 0;
    for (const char ch : name) units += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
    return units;
}

const NameCase kNames[] = {
    {"220 bytes of two- and three-byte characters", Mixed220(), true, true},
    {"67 CJK characters", Repeat(kCjk, 67) + ".txt", true, true},
    {"254 bytes, just under ext4's limit", Repeat(kEuro, 83) + "a.txt", true, true},
    {"255 bytes, at ext4's limit", Repeat(kEuro, 83) + "ab.txt", true, true},
    {"254 UTF-16 units, just under exFAT's limit", Repeat(kUe, 250) + ".txt", false, true},
    {"255 UTF-16 units, at exFAT's limit", Repeat(kUe, 251) + ".txt", false, true},
};

std::string ReadAll(const fs::path& f) {
    std::ifstream in(f, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string HiddenFilesIn(const fs::path& dir) {
    std::string found;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string()[0] == '.') found += " " + e.path().filename().string();
    return found;
}

// Runs the table in dir (on the medium to test); answers what went wrong.
std::string NamesOnMedium(const fs::path& dir, bool exfat, FakeNetClock& clock) {
    std::string bad;
    auto check = [&](bool ok, const std::string& what) {
        if (!ok) bad += what + "\n";
    };
    const fs::path source = dir / "source.txt";
    std::ofstream(source) << "copied";
    fs::create_directories(dir / "copies");
    for (const NameCase& c : kNames) {
        if (!(exfat ? c.exfat : c.ext4)) continue;
        const std::string what = std::string(c.what) + ": ";
        const fs::path target = dir / c.name;
        const bool rotates = MediumLength(c.name, exfat) + 4 <= 255;  // the name with ".bak"
        const int sleeps = clock.sleeps;
        uint32_t error = 0;
        check(ReplaceFileNet(target.string(), "one", error) && ReadAll(target) == "one", what + "written");
        check(ReplaceFileNet(target.string(), "two", error) && ReadAll(target) == "two",
              what + "replaced, error " + std::to_string(error));
        try {
            CopyFileNet(target.string(), (dir / "copies" / c.name).string());
            CopyFileNet(source.string(), target.string());
            check(ReadAll(dir / "copies" / c.name) == "two" && ReadAll(target) == "copied", what + "copies");
        } catch (const std::exception& e) {
            check(false, what + "copy: " + e.what());
        }
        try {
            RotateBackupFiles(target.string());
            check(rotates && ReadAll(target.string() + ".bak") == "copied", what + "rotated");
        } catch (const EFileTimeOutError& e) {
            // The backup's own name is too long here: told at once, as what it is.
            check(!rotates && e.Message().rfind("Invalid file name", 0) == 0, what + "rotation: " + e.Message());
        }
        // A temporary file a killed writer left is of the cut form and found again.
        std::string temp;
        const int fd = os::CreateTemporaryBeside(target.string(), temp, nullptr);
        check(fd >= 0, what + "temporary file");
        if (fd >= 0) ::close(fd);
        os::RemoveLeftoverTemporaries(target.string());
        check(HiddenFilesIn(dir).empty(), what + "left:" + HiddenFilesIn(dir));
        check(clock.sleeps == sleeps, what + "retried");
    }

    // Names the medium cannot take: answered at once with what they are.
    const std::string impossible = exfat ? Repeat(kUe, 252) + ".txt" : Repeat(kEuro, 84) + ".txt";
    const int sleeps = clock.sleeps;
    uint32_t error = 0;
    check(!ReplaceFileNet((dir / impossible).string(), "x", error) &&
              (error == os::ERROR_FILENAME_EXCED_RANGE || error == os::ERROR_INVALID_NAME),
          "impossible name written, error " + std::to_string(error));
    try {
        CopyFileNet(source.string(), (dir / impossible).string());
        check(false, "impossible name copied");
    } catch (const EFileTimeOutError& e) {
        check(e.Message().rfind("Invalid file name while trying to copy", 0) == 0, "copy: " + e.Message());
    }
    check(clock.sleeps == sleeps, "impossible name retried");
    check(HiddenFilesIn(dir).empty(), "impossible name left:" + HiddenFilesIn(dir));
    return bad;
}

// The hidden side files other mechanisms make from a user's file name (a journal's ".making", a
// pack's own save, an own copy, a record, a work copy), made on the medium beside each long name:
// every one is taken, and two journals whose names differ only at their end keep apart.
std::string SideNamesOnMedium(const fs::path& dir) {
    std::string bad;
    const std::pair<const char*, std::string (*)(const std::string&)> kMakers[] = {
        {"temporary", [](const std::string& n) { return os::HiddenSideName(n, ".0123456789ab.tmp"); }},
        {"set aside", [](const std::string& n) { return os::HiddenSideName(n, ".0123456789ab.aside"); }},
        {"pack's save", [](const std::string& n) { return os::HiddenSideName(n, ".zipsave.4194304.a1b2c3"); }},
        {"own copy", [](const std::string& n) { return os::HiddenSideName(n, ".own.4194304.12"); }},
        {"deletion record", [](const std::string& n) { return os::HiddenSideName(n, ".delete"); }},
        {"log being made", [](const std::string& n) { return os::HiddenSideName(n, ".4194304-Ab3xYz.creating"); }},
        {"journal being made",
         [](const std::string& n) {
             return os::WholeHiddenSideName(os::HiddenSideName(n, ".4194304-Ab3xYz.creating-journal"), ".making");
         }},
        {"journal remade", [](const std::string& n) { return os::WholeHiddenSideName(n + "-journal", ".remade"); }},
    };
    for (const NameCase& c : kNames) {
        if (!c.exfat || !c.ext4) continue;  // names both media take
        for (const auto& [what, make] : kMakers) {
            const std::string side = make(c.name);
            if (side != make(c.name)) bad += std::string(c.what) + ", " + what + ": not the same twice\n";
            const int fd = ::open((dir / side).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0) bad += std::string(c.what) + ", " + what + ": " + std::strerror(errno) + "\n";
            else ::close(fd), fs::remove(dir / side);
        }
        // Journals of two logs being made beside one long name at once.
        const std::string a = os::HiddenSideName(c.name, ".11-Ab3xYz.creating-journal"),
                          b = os::HiddenSideName(c.name, ".11-Ab3xYy.creating-journal");
        if (os::WholeHiddenSideName(a, ".making") == os::WholeHiddenSideName(b, ".making"))
            bad += std::string(c.what) + ": two journals share one hidden name\n";
    }
    return bad;
}

TEST(LongSideNamesTest, Ext4) {
    test::TempDir dir{"longnames"};
    EXPECT_EQ(SideNamesOnMedium(dir.Path()), "");
}

TEST(LongSideNamesTest, ExfatStick) {
    test::TempDir dir{"longnames"};
    const std::string out = test::OnExfatStick(
        dir.Path(), "32K", 16, [&](const fs::path& mnt, const test::CacheDropper&) { return SideNamesOnMedium(mnt); },
        false);
    if (out.rfind("skip: ", 0) == 0) GTEST_SKIP() << out;
    EXPECT_EQ(out, "");
}

// A pack saved under a long name in a folder the file layer cannot address ("\\" in its name)
// goes through its own hidden temporary file; a leftover of the earlier whole-name form is removed.
TEST(LongSideNamesTest, PackSavedBesideALongName) {
    test::TempDir dir{"longnames"};
    const fs::path folder = dir.Path() / "team\\share";
    fs::create_directories(folder);
    const std::string name = Mixed220() + ".zip";
    const fs::path leftover = folder / ("." + name + ".zipsave.77.abcdef");
    std::ofstream(leftover) << "left";
    fs::last_write_time(leftover, fs::last_write_time(leftover) - std::chrono::hours(1));
    {
        zip::ZipArchive zip;
        zip.OpenFile(folder / name);
        zip.AddFromStream("a.txt", std::make_shared<const std::string>("content"));
        zip.Save();
    }
    zip::ZipArchive again;
    again.OpenFile(folder / name);
    ASSERT_EQ(again.Items().size(), 1u);
    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_EQ(HiddenFilesIn(folder), "");
}

class LongNamesTest : public NetClockTest {};

TEST_F(LongNamesTest, Ext4) {
    // The fixture's long names are cut inside a character at 200 bytes, as earlier versions cut.
    for (const char* n : {"220 bytes of two- and three-byte characters", "67 CJK characters"})
        for (const NameCase& c : kNames)
            if (std::string(c.what) == n) ASSERT_EQ(static_cast<unsigned char>(c.name[200]) & 0xC0, 0x80) << n;
    ASSERT_EQ(Mixed220().size(), 220u);
    test::TempDir dir{"longnames"};
    EXPECT_EQ(NamesOnMedium(dir.Path(), false, *clock), "");
}

TEST_F(LongNamesTest, ExfatStick) {
    test::TempDir dir{"longnames"};
    const std::string out = test::OnExfatStick(
        dir.Path(), "32K", 16, [&](const fs::path& mnt, const test::CacheDropper&) {
            return NamesOnMedium(mnt, true, *clock);
        },
        false);
    if (out.rfind("skip: ", 0) == 0) GTEST_SKIP() << out;
    EXPECT_EQ(out, "");
}

// What earlier versions left beside such a name (cut inside a character, where the file system
// takes that) is still recognised as a leftover temporary file.
TEST_F(LongNamesTest, LeftoversOfTheEarlierCutAreRemoved) {
    test::TempDir dir{"longnames"};
    const std::string name = Mixed220();
    std::ofstream(dir / name) << "x";
    const std::string earlier = "." + name.substr(0, 200) + ".0123456789ab.tmp";
    std::ofstream(dir / earlier) << "left";
    std::ofstream(dir / (name + ".backup")) << "user's";
    os::RemoveLeftoverTemporaries((dir / name).string());
    EXPECT_FALSE(fs::exists(dir / earlier));
    EXPECT_TRUE(fs::exists(dir / (name + ".backup")));
}

}  // namespace
}  // namespace quor
