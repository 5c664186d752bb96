/*
 * Checks how tFileUser turns an old USER.DAT of 107-byte records into USER40.DAT, how read-only
 * access behaves, and how numbers order and find users. The fixture selects a back end from the
 * test parameter, then writes three old records into a temporary folder. The tests open that
 * folder through tFileUser and compare records, file bytes and the folder listing with what SetUp
 * stored. The last test removes the old file first and builds a new one from nothing.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "masterdata/st_ext.h"
#include "StammFixtures.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using namespace quor;

namespace {

// Source values for one old record. A name or passwort may have at most 6 characters and a
// vollname 80, because OldRecord puts them between fixed offsets without checking; "schulz" and
// "geheim" just fit.
struct OldUser {
    int16_t nummer;
    std::string name, passwort, vollname;
    uint8_t flag0;
};

// One 107-byte record of the old layout, byte by byte.
std::string OldRecord(const OldUser& u) {
    std::string r(107, '\0');
    // Low byte first: number 5 becomes the bytes 05 00.
    r[0] = static_cast<char>(u.nummer & 0xFF);
    r[1] = static_cast<char>((u.nummer >> 8) & 0xFF);
    // Writes a length byte and then the characters, with no terminator; the rest of the field
    // stays zero, so an empty password is a single 0 byte.
    auto put = [&](int at, const std::string& s) {
        r[at] = static_cast<char>(s.size());
        std::memcpy(&r[at + 1], s.data(), s.size());
    };
    put(2, u.name);
    put(9, u.passwort);
    put(16, u.vollname);
    r[97] = static_cast<char>(u.flag0);
    r[106] = 1;  // last of the ten flags
    return r;
}

// A file that cannot be opened gives an empty string, not an error.
std::string Slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

std::set<std::string> Listing(const fs::path& dir) { return test::FilesBesides(dir); }

class UserFileTest : public ::testing::TestWithParam<bool> {
protected:
    // Declared first, so the back end is chosen before the other members exist and is released
    // after them.
    test::ScopedBackEnd backEnd{GetParam()};
    void SetUp() override {
        fs::create_directories(dir);
        // Stored as 5, 2, 9, so the expected order 2, 5, 9 shows that the conversion sorts.
        std::string bytes = OldRecord({5, "meier", "pw5", "Anna Meier", 1}) +
                            OldRecord({2, "schulz", "geheim", "Bernd Schulz", 0}) +
                            OldRecord({9, "kraus", "", "Clara Kraus", 1});
        // The temporary stream closes at the end of this statement, so the bytes are on disk
        // before a test opens the file.
        std::ofstream(dir / "USER.DAT", std::ios::binary) << bytes;
        oldBytes = bytes;
    }
    std::vector<std::string> Names(tFileUser& f) {
        std::vector<std::string> r;
        tStUser u;
        // Entries count from 1 to GetSize() inclusive.
        for (int32_t i = 1; i <= f.GetSize(); ++i) {
            f.ReadEnt(i, u);
            r.push_back(std::to_string(u.nummer) + ":" + u.name.Str() + ":" + u.vollname.Str());
        }
        return r;
    }
    test::TempDir tmp;
    fs::path dir = tmp / "kndstamm";
    std::string oldBytes;
    const std::vector<std::string> expected{"2:schulz:Bernd Schulz", "5:meier:Anna Meier", "9:kraus:Clara Kraus"};
};

QUOR_BOTH_BACK_ENDS(UserFileTest);

TEST_P(UserFileTest, OldFileIsConvertedBesideItAndReadBackSorted) {
    tFileUser f(dir.string());
    f.Open();
    EXPECT_EQ(Names(f), expected);
    tStUser u;
    // Entry 2 is number 5 after sorting. Its flag bytes 97 and 106 arrive as Verbote[0] and
    // Verbote[9].
    f.ReadEnt(2, u);
    EXPECT_EQ(u.passwort.Str(), "pw5");
    EXPECT_EQ(u.Verbote[0], 1);
    EXPECT_EQ(u.Verbote[9], 1);
    EXPECT_EQ(u.Verbote[10], 0);
    TGUID g;
    std::memcpy(static_cast<void*>(&g), reinterpret_cast<uint8_t*>(&u) + offsetof(tStUser, guid), sizeof g);
    // Conversion leaves the GUID empty, whereas SortinEnt fills one in.
    EXPECT_TRUE(g.IsEmpty());
    f.Close();
    EXPECT_EQ(Listing(dir), (std::set<std::string>{"USER40.DAT", "USER40.$0", "USER.DAT.tStUserAlt"}));
    EXPECT_EQ(fs::file_size(dir / "USER40.DAT"), 3u * 1745u);
    EXPECT_EQ(Slurp(dir / "USER.DAT.tStUserAlt"), oldBytes);
    EXPECT_TRUE(f.HasConverted("user.dat"));
}

TEST_P(UserFileTest, ReadOnlyReaderConvertsIntoAPrivateCopyAndLeavesTheInstallationAlone) {
    auto before = fs::last_write_time(dir / "USER.DAT");
    {
        // The inner scope destroys the reader before the folder is examined, so its private copy
        // must not show up there.
        tFileUser f(dir.string());
        f.SetReadOnlyAccess(true);
        f.Open();
        EXPECT_EQ(Names(f), expected);
        EXPECT_THROW(f.OpenRW(), EStammFileWriteRefused);
        EXPECT_THROW(f.CreateFile(), EStammFileWriteRefused);
        pStUser p = f.FindEnt(9, false);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->vollname.Str(), "Clara Kraus");
    }
    EXPECT_EQ(Listing(dir), (std::set<std::string>{"USER.DAT"}));
    EXPECT_EQ(Slurp(dir / "USER.DAT"), oldBytes);
    EXPECT_EQ(fs::last_write_time(dir / "USER.DAT"), before);
}

TEST_P(UserFileTest, ReadOnlyReaderOfCurrentFileMakesNoBackup) {
    { tFileUser(dir.string()).Open(); }  // converts
    auto bytes = Slurp(dir / "USER40.DAT");
    tFileUser f(dir.string());
    f.SetReadOnlyAccess(true);
    EXPECT_EQ(Names(f), expected);
    EXPECT_FALSE(f.BackupDue());
    EXPECT_THROW(f.NetOpen(false, false), EStammFileWriteRefused);
    f.Close();
    EXPECT_EQ(Listing(dir), (std::set<std::string>{"USER40.DAT", "USER40.$0", "USER.DAT.tStUserAlt"}));
    EXPECT_EQ(Slurp(dir / "USER40.DAT"), bytes);
}

TEST_P(UserFileTest, KeyRulesGuidsAndNextNumber) {
    fs::remove(dir / "USER.DAT");
    tFileUser f(dir.string());
    f.CreateFile();
    EXPECT_EQ(f.GetNextNummer(), 1);
    tStUser a;
    a.nummer = 5;
    TGUID fixed = "{01234567-89AB-CDEF-0123-456789ABCDEF}"_guid;
    std::memcpy(reinterpret_cast<uint8_t*>(&a) + offsetof(tStUser, guid), static_cast<const void*>(&fixed), 16);
    f.AddEnt(&a);
    tStUser b;
    b.nummer = 1;
    EXPECT_EQ(f.SortinEnt(b), 1);
    tStUser c;
    c.nummer = 32767;
    EXPECT_EQ(f.SortinEnt(c), 3);
    // With 1, 5 and 32767 stored the answer is 6: neither the first gap, 2, nor one past the
    // highest, which int16_t could not hold.
    EXPECT_EQ(f.GetNextNummer(), 6);

    tStUser r;
    TGUID g;
    f.ReadEnt(2, r);
    std::memcpy(static_cast<void*>(&g), reinterpret_cast<uint8_t*>(&r) + offsetof(tStUser, guid), 16);
    EXPECT_EQ(g, fixed);  // a set GUID is kept
    f.ReadEnt(1, r);
    std::memcpy(static_cast<void*>(&g), reinterpret_cast<uint8_t*>(&r) + offsetof(tStUser, guid), 16);
    EXPECT_FALSE(g.IsEmpty());  // an empty one is assigned

    // Number 0 is a wildcard that matches the first probe.
    ASSERT_NE(f.FindEnt(0, false), nullptr);
    EXPECT_EQ(f.FindEnt(5, false)->nummer, 5);
    EXPECT_EQ(f.FindEnt(4, false), nullptr);
    try {
        f.FindEnt(4, true);
        FAIL();
    } catch (const EFindEntNotFoundFatal& e) {
        EXPECT_EQ(e.Message(), "Datei: " + (dir / "USER40.DAT").string() + "\rBenutzer 4 nicht gefunden.");
    }
    EXPECT_THROW(f.FindEnt(-1, true), EFindEntEmptyKeyFatal);
    // The sign gives the order, 5 after 1, and flips when the arguments are swapped.
    EXPECT_EQ(f.Gleich(&a, &b), 2);
    EXPECT_EQ(f.Gleich(&b, &a), -2);
    tStUser zero;
    EXPECT_EQ(f.Gleich(&a, &zero), 1);
    EXPECT_EQ(f.GetPrimary(&zero).Str(), "");
    EXPECT_EQ(f.GetPrimary(&a).Str(), "5");
}

}  // namespace
