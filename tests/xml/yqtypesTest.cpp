/*
 * Compares two fixed-size preset records with sparse tables of expected bytes, then checks how the
 * records are read from disk and cached. The byte tests call the default functions directly, while
 * the file tests use a fixture that points the path and user providers at a temporary folder and
 * clears the cached copies around each test. The accessors hand out cached data, so a rewritten
 * file shows only after ResetPresetCache or after the global record is read from another folder.
 * The last test covers looking up tag and section names by number.
 */
#include "xml/yqtypes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "base/Basics.h"
#include "base/Quor.Dependency.Container.h"
#include "files/FBasics.h"
#include "files/PATHES.h"
#include "platform/os/Drives.h"
#include "support/TempDir.h"
#include "xml/FileSettingsResourceProvider.h"

namespace quor {
namespace {

namespace fs = std::filesystem;

// Offset and the little-endian bytes expected there; every byte not listed is 0.
struct TByteRun {
    // Counted from 0. Build casts it to an unsigned index without a check, so it must not be
    // negative.
    int Offset;
    std::vector<uint8_t> Bytes;
};

// Lays the copies end to end, stepping by the pattern's size: Repeat(371, kSingle01, 32) starts
// runs at 371, 375 and so on up to 495, filling 371 to 498.
std::vector<TByteRun> Repeat(int offset, std::vector<uint8_t> bytes, int times) {
    std::vector<TByteRun> v;
    for (int i = 0; i < times; ++i) v.push_back({offset + i * static_cast<int>(bytes.size()), bytes});
    return v;
}

// IEEE single-precision values, lowest byte first: 0.1 is 0x3DCCCCCD and so appears as CD CC CC
// 3D.
const std::vector<uint8_t> kSingle01 = {0xCD, 0xCC, 0xCC, 0x3D};    // 0.1
const std::vector<uint8_t> kSingle003 = {0x8F, 0xC2, 0xF5, 0x3C};   // 0.03
const std::vector<uint8_t> kSingle008 = {0x0A, 0xD7, 0xA3, 0x3D};   // 0.08
const std::vector<uint8_t> kSingleM1 = {0x00, 0x00, 0x80, 0xBF};    // -1.0

std::vector<TByteRun> TechVorExpected() {
    std::vector<TByteRun> v = {
        {2, {1, 1, 1, 1}}, {6, {25, 0}}, {8, {50, 0}}, {10, {100, 0}}, {12, {2, 0}}, {14, {1}}, {16, {1}},
        {18, {1}}, {20, {1}}, {21, {25, 0}}, {23, {25, 0}}, {25, {1, 1}}, {29, {1, 1}}, {45, {1}}, {93, {1}},
        {117, {1}}, {586, {1}}, {589, {1}}, {749, {3, 0}}, {752, {0x58, 0x02, 0, 0}},
        {808, {5, 1, 3, 7, 6, 40, 4, 24}}, {824, {26, 30, 28, 29, 24, 25, 30, 31, 27}}, {842, {1}},
        {940, {0, 1, 2}}, {1176, {1, 1, 1, 1, 1, 1, 1, 1}}, {1184, {2}}, {1187, {0x00, 0x00, 0x40, 0x40}},
        {1191, {1}}, {1205, {1}}, {1219, {1}}, {1228, {1}}, {1275, {2}}, {1278, {1}}};
    // Two blocks share one layout, 116 bytes apart. The first one's last listed byte is 139 + 85 =
    // 224, so they do not overlap.
    for (int block : {139, 255}) {
        v.push_back({block + 1, {1}});
        // The first byte is the text length, 4 for NORM and 6 for SONDER, and the characters
        // follow.
        v.push_back({block + 2, {4, 'N', 'O', 'R', 'M'}});
        v.push_back({block + 39, {6, 'S', 'O', 'N', 'D', 'E', 'R'}});
        v.push_back({block + 76, kSingleM1});
        v.push_back({block + 80, kSingleM1});
        v.push_back({block + 84, {4, 0}});
    }
    for (auto& r : Repeat(371, kSingle01, 32)) v.push_back(r);
    // Each row takes 16 bytes, so the two rows cover 499 to 530 and end right before the run at
    // 531.
    for (int row = 0; row < 2; ++row)
        v.push_back({499 + 16 * row, {60, 0, 30, 0, 100, 0, 100, 0, 100, 0, 100, 0, 30, 0, 100, 0}});
    for (auto& r : Repeat(531, kSingle003, 4)) v.push_back(r);
    for (auto& r : Repeat(943, kSingle008, 17)) v.push_back(r);
    // These overrides must follow the 17 runs of 0.08, because Build applies runs in list order
    // and the later one wins.
    v.push_back({943, {0xCD, 0xCC, 0x4C, 0x3D}});        // entry 0: 0.05
    v.push_back({943 + 16, {0x33, 0x33, 0xB3, 0x3E}});   // entry 4: 0.35
    v.push_back({943 + 32, {0x9A, 0x99, 0x19, 0x3E}});   // entry 8: 0.15
    // From here entries count from 1007, so entry 7 is at 1007 + 28 = 1035. Entry 0 is the last of
    // the 17 values of 0.08 above; entries 3, 4 and 6 are not listed and stay 0.
    v.push_back({1011, {0x33, 0x33, 0x73, 0x3F}});       // entry 1: 0.95
    v.push_back({1015, {0x9A, 0x99, 0x59, 0x3F}});       // entry 2: 0.85
    v.push_back({1027, {0x66, 0x66, 0x66, 0x3F}});       // entry 5: 0.9
    v.push_back({1035, {0xCD, 0xCC, 0x4C, 0x3F}});       // entry 7: 0.8
    return v;
}

// Starts from zeros and writes the runs in order. There is no bounds check, so a run must end
// before N.
template <std::size_t N>
std::array<uint8_t, N> Build(const std::vector<TByteRun>& runs) {
    std::array<uint8_t, N> a{};
    for (const auto& r : runs)
        for (std::size_t i = 0; i < r.Bytes.size(); ++i) a[static_cast<std::size_t>(r.Offset) + i] = r.Bytes[i];
    return a;
}

// Uses EXPECT, so one run reports each differing offset instead of stopping at the first. The int
// casts make failures print numbers, not characters.
template <std::size_t N>
void ExpectSameBytes(const std::array<uint8_t, N>& expected, const std::array<uint8_t, N>& actual) {
    for (std::size_t i = 0; i < N; ++i) EXPECT_EQ(int(expected[i]), int(actual[i])) << "offset " << i;
}

TEST(PresetDefaultsTest, TechVorBytesExact) {
    TTechVorDat rec;
    // The filler shows whether zeros are really written: a byte that the function skipped would
    // still be 238.
    rec.fill(0xEE);
    TechVorDefaults(rec);
    ExpectSameBytes(Build<TechVorDatSize>(TechVorExpected()), rec);
}

// Replaces the drive list for one scope. The destructor installs an empty provider, so the list
// cannot reach the next case.
class DriveScope {
public:
    explicit DriveScope(std::vector<os::TDrive> drives) {
        os::SetDriveListProvider([drives] { return drives; });
    }
    ~DriveScope() { os::SetDriveListProvider({}); }
};

// In the first case the third drive yields 'E', which fits letters counted from C, and the second
// removable drive is ignored. RemovableAB yields 'A' from second place, as does an empty list.
TEST(PresetDefaultsTest, TVorGlbBytesExactWithTheFirstRemovableDrive) {
    struct Case {
        std::vector<os::DriveClass> Classes;
        char Letter;
    };
    const Case cases[] = {
        {{os::DriveClass::Fixed, os::DriveClass::Fixed, os::DriveClass::Removable, os::DriveClass::Removable}, 'E'},
        {{os::DriveClass::Fixed, os::DriveClass::RemovableAB, os::DriveClass::CdRom}, 'A'},
        {{}, 'A'}};
    for (const auto& c : cases) {
        std::vector<os::TDrive> drives;
        for (auto cls : c.Classes) drives.push_back({"/mnt/x", cls, "vfat"});
        DriveScope scope(drives);
        TTVorGlbDat rec;
        rec.fill(0xEE);
        TVorGlbDefaults(rec);
        const auto l = static_cast<uint8_t>(c.Letter);
        ExpectSameBytes(Build<TVorGlbDatSize>({{115, {3, 3, 1}}, {244, {l}}, {374, {l}}, {504, {l}}, {2107, {1, 1, 1}}}),
                        rec);
    }
}

// A program folder, a user preference folder and a user number for one test.
class PresetFileTest : public ::testing::Test {
protected:
    // Must stay declared before userPref, whose initializer uses it.
    test::TempDir tmp;
    std::string userPref = (tmp / "user" / "").string();
    // The provider reads this when called, so a test can change it after SetUp.
    int32_t userNr = 1;

    void SetUp() override {
        SetPathProg(tmp.Path().string());
        fs::create_directories(tmp / "user");
        fs::create_directories(tmp / "pref");
        UserPrefFolderProvider = [this] { return userPref; };
        CurrentUserNrProvider = [this](bool) { return userNr; };
        ResetPresetCache();
        FinalizePresets();
    }
    void TearDown() override {
        // The test's lambdas hold a pointer to this fixture, so they must be replaced before it is
        // destroyed.
        UserPrefFolderProvider = [] { return GetPathUserPref(); };
        CurrentUserNrProvider = [](bool Force) { return GetCurrentUserNr(Force); };
        ResetPresetCache();
        FinalizePresets();
        TQuorDIContainer::Instance().UnregisterInterface<ISettingsResourceProvider>();
    }
    void WriteTechVor(std::size_t size, uint8_t fill) { tmp.Write("user/TECHVOR.DAT", std::string(size, char(fill))); }
};

TEST_F(PresetFileTest, TechVorOfTheWrongSizeGivesDefaultsAndIsNotReadAgain) {
    TTechVorDat defaults;
    TechVorDefaults(defaults);
    // The accepted size is 1293. One byte less or more gives the defaults, and these are cached
    // too, so the correct file written next stays unseen until the reset.
    for (std::size_t size : {1292u, 1294u}) {
        ResetPresetCache();
        WriteTechVor(size, 7);
        EXPECT_EQ(GetTechVorDat(), defaults) << size;
        WriteTechVor(1293, 7);
        EXPECT_EQ(GetTechVorDat(), defaults) << "no second read before the reset";
    }
    ResetPresetCache();
    EXPECT_EQ(GetTechVorDat()[TechVorTouchOptimizedOffset], 7);
}

TEST_F(PresetFileTest, NoCurrentUserGivesDefaults) {
    WriteTechVor(1293, 9);
    // The file on disk has the right size, so the defaults can only come from the missing user.
    userNr = 0;
    TTechVorDat defaults;
    TechVorDefaults(defaults);
    EXPECT_EQ(GetTechVorDat(), defaults);
}

// With no resource provider registered, the direct read throws with the path in its message, while
// the accessor turns the failure into defaults.
TEST_F(PresetFileTest, WithoutProviderReadRaisesButTheAccessorGivesDefaults) {
    TTVorGlbDat rec{};
    try {
        ReadTVorGlbDat(rec, "");
        FAIL() << "no exception";
    } catch (const EFileAccessError& e) {
        EXPECT_EQ(e.ErrorCode, 1);
        EXPECT_NE(e.Message().find("ReadTechVorGlb: Error in ReadFile of " + TVorGlbPath("")), std::string::npos);
    }
    ResetPresetCache();
    TTVorGlbDat defaults;
    TVorGlbDefaults(defaults);
    EXPECT_EQ(GetTVorGlbDat(), defaults);
    EXPECT_EQ(GetTVorGlbDat()[TVorGlbServiceMenuShiftOffset], 0) << "F11 without a shift key";
}

TEST_F(PresetFileTest, FilesLongerOrShorterThanTheRecord) {
    TQuorDIContainer::Instance().RegisterComponent<TFileSettingsResourceProvider>().Implements<ISettingsResourceProvider>();
    struct Case {
        std::size_t Size;
        uint8_t LastByte;
    };
    // Unlike TECHVOR.DAT, a wrong size is accepted: 3000 bytes fill the record to its end, and 100
    // bytes leave the rest 0.
    for (const Case c : {Case{3000, 5}, Case{100, 0}}) {
        tmp.Write("pref/TVORGLB.DAT", std::string(c.Size, char(5)));
        ResetPresetCache();
        TTVorGlbDat& rec = GetTVorGlbDat();
        EXPECT_EQ(rec[0], 5);
        EXPECT_EQ(rec[TVorGlbDatSize - 1], c.LastByte) << c.Size;
    }
}

TEST_F(PresetFileTest, AnotherFolderDropsTheTechVorCopy) {
    TQuorDIContainer::Instance().RegisterComponent<TFileSettingsResourceProvider>().Implements<ISettingsResourceProvider>();
    tmp.Write("pref/TVORGLB.DAT", std::string(2382, char(0)));
    tmp.Write("other/TVORGLB.DAT", std::string(2382, char(0)));
    WriteTechVor(1293, 1);
    TTVorGlbDat g;
    ReadTVorGlbDat(g, GetPathPref());
    EXPECT_EQ(GetTechVorDat()[0], 1);
    WriteTechVor(1293, 2);
    EXPECT_EQ(GetTechVorDat()[0], 1) << "cached";
    // Reading the global record from a different folder discards the cached TechVor record, so the
    // 2 written above becomes visible.
    ReadTVorGlbDat(g, (tmp / "other").string());
    EXPECT_EQ(GetTechVorDat()[0], 2);
}

TEST(PresetNamesTest, StationTagsAndSectionNames) {
    std::string name = "keep";
    Pbzkl_GetXmlTagname(15, name);
    EXPECT_EQ(name, "hochzeit");
    std::string msg, detail;
    auto previous = SetFatalErrorHandler([&](const std::string& m, const std::string& d, const std::exception*) {
        msg = m;
        detail = d;
    });
    name = "keep";
    Pbzkl_GetXmlTagname(16, name);
    // The handler refers to local variables, so the previous one goes back before the test can
    // end.
    SetFatalErrorHandler(previous);
    EXPECT_EQ(msg, "Pbzkl_GetXmlTagname");
    EXPECT_EQ(detail, "nicht definiert für 16");
    EXPECT_EQ(name, "keep");

    // Numbers just outside the range, 20 and -1, leave the passed name unchanged.
    const std::pair<int, const char*> sections[] = {{19, "ProjectWallconnections"}, {2, "CNCCOnfig"}, {0, "Address"},
                                                    {20, "keep"}, {-1, "keep"}};
    for (const auto& [n, expected] : sections) {
        name = "keep";
        PosListSectionName(n, name);
        EXPECT_EQ(name, expected) << n;
    }
}

}  // namespace
}  // namespace quor
