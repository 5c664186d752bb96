// Every kind of file the system makes new in a folder a team shares (record files with either
// back end and their side files, price-variant files, an XML master file, the change log,
// settings): one member makes it with umask 022 or 077, the folder with the set-group bit or
// without, and two other members save into it afterwards. Each member has a private primary
// group; the team's group is beside it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "articles/KfmFixture.h"
#include "articles/Kfm.Registrations.h"
#include "database/st_vcs.mdb.h"
#include "masterdata/StammFixtures.h"
#include "platform/os/IniFile.h"
#include "suppliers/SupplierXMLFile.h"
#include "suppliers/Variants.h"
#include "support/AsNobody.h"
#include "support/TempDir.h"

namespace quor {
namespace newfilesteam {

namespace fs = std::filesystem;

// Crosses a table of file kinds with two umasks and the set-group bit, and runs each combination
// in a temporary folder of its own. Root prepares the folder, then one uid runs the kind's make
// step and two others run its save step on what that left behind. Failures travel as text: a step
// throws, Attempt turns the exception into a string, and the test expects an empty one. Group and
// mode of the folder's entries are checked after the make and again after both saves.
constexpr uid_t kMaker = 65534, kSecond = 65533, kThird = 65532;

// One kind of file: `make` as the first member, `save` as each later one (with a number of its own).
struct TKind {
    const char* name;
    std::function<void(const std::string& dir)> make;
    std::function<void(const std::string& dir, int n)> save;
};

// Makes no file itself, so the make steps call CreateIfNotExists first. The number is passed twice
// to R, which gives each save a record of its own.
void SaveRecord(const std::string& dir, int n) {
    test::KeyFile f(dir + "/");
    f.OpenRW();
    test::KeyRec r = test::R(n, n);
    f.SortinEnt(&r);
    f.Close();
}

// The related files are made only when CreateIfNotExists reports a new article file, so a later
// member's call leaves the existing ones alone. The object comes back closed.
std::unique_ptr<tFileKfm> ArticleFile(const std::string& dir) {
    InitializeKfmColorEntries();
    InitializeKfmEntries();
    auto kfm = tFileKfm::CreateWithoutCostumerKfm(dir + "/");
    if (kfm->CreateIfNotExists()) kfm->CreateRelatedFilesIfNotExist();
    kfm->Close();
    return kfm;
}

void SaveArticle(const std::string& dir, int n) {
    auto kfm = ArticleFile(dir);
    // The variants get a raw pointer to kfm, which is declared first and so destroyed after them.
    TVariants v(dir + "/", kfm.get());
    auto e = std::make_shared<TKfmEntry>(ArticleFileHandlers(*kfm));
    tStKfm r = NewKfmRecord();
    r.Nummer = tStKey(test::KfmFixtureKey(n));
    r.Waehr = tStWaehrKey("EUR");
    e->SetRecord(&r);
    v.KfmOpenRW();
    v.KfmSortInEntToAllVariants(*e, true);
    v.KfmClose();
}

void SaveSupplier(const std::string& dir, int n) {
    auto f = TStammXmlBaseFile::Make<TSupplierXMLFile>(dir);
    // Creating on demand lets this one function serve as make step (key S1) and as save step (S11,
    // S12).
    if (!f->FileExists()) f->createIfNotExists();
    auto s = std::make_shared<TSupplier>();
    s->SetKey("S" + std::to_string(n));
    f->OpenRw();
    f->AddEnt(s);
    f->Close();
}

void SaveLogEntry(const std::string& dir, int n) {
    TVCSMDB db(dir + "/vcslog.db", false, false);
    // A log that opens read-only for this member counts as a failed save.
    if (db.IsReadOnly()) throw Exception("the log is read-only");
    db.CreateNewRecordRec({"ART.DAT", 24, "Article"}, "K" + std::to_string(n))->SetField("comment", "by " + std::to_string(::getuid()));
    db.Save();
}

const TKind kKinds[] = {
    {"record file, mapped",
     [](const std::string& dir) {
         // Declared before the file, so the chosen back end is in force from its opening until
         // after its destruction.
         test::ScopedBackEnd mapped(true);
         test::KeyFile f(dir + "/");
         if (!f.CreateIfNotExists()) throw Exception("not made");
     },
     [](const std::string& dir, int n) {
         test::ScopedBackEnd mapped(true);
         SaveRecord(dir, n);
     }},
    {"record file and its count, record-file objects",
     [](const std::string& dir) {
         test::ScopedBackEnd fcb(false);
         test::KeyFile f(dir + "/");
         if (!f.CreateIfNotExists()) throw Exception("not made");
         SaveRecord(dir, 1);  // the count beside it
     },
     [](const std::string& dir, int n) {
         test::ScopedBackEnd fcb(false);
         SaveRecord(dir, n);
     }},
    {"price-variant files",
     [](const std::string& dir) {
         auto kfm = ArticleFile(dir);
         TVariants v(dir + "/", kfm.get());  // makes P80.DAT, P80_P2.DAT … that VARIANTS.INI names
         // A wrong count fails the make step, so the saves never run on an incomplete set of
         // variants.
         if (v.Count() != 3) throw Exception("variants: " + std::to_string(v.Count()));
     },
     SaveArticle},
    {"XML master file", [](const std::string& dir) { SaveSupplier(dir, 1); }, SaveSupplier},
    {"change log", [](const std::string& dir) { SaveLogEntry(dir, 1); }, SaveLogEntry},
    {"settings",
     [](const std::string& dir) {
         // WriteString reports failure by its result, which has to become an exception for Attempt
         // to see it.
         if (!os::TIniFile::WriteString(dir + "/USER.INI", "S", "K", "first")) throw Exception("not written");
     },
     [](const std::string& dir, int n) {
         if (!os::TIniFile::WriteString(dir + "/USER.INI", "S", "K" + std::to_string(n), "v"))
             throw Exception("not written");
     }},
};

std::string Attempt(const std::function<void()>& body) {
    try {
        body();
        return "";
    } catch (const std::exception& e) {
        return e.what();
    }
}

// What in the folder is not the team's or not writable by its group ("" when all is).
std::string NotTheTeams(const std::string& dir) {
    std::string out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        struct stat st {};
        // VARIANTS.INI is left out because the test writes it itself, as root.
        if (::lstat(e.path().c_str(), &st) != 0 || e.path().filename() == "VARIANTS.INI") continue;
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", st.st_mode & 07777);
        // Both group bits are needed: 0660 passes, while 0640 leaves only 0040 and is reported.
        if (st.st_gid != test::kTeamGroup || (st.st_mode & 0060) != 0060)
            out += e.path().filename().string() + " " + std::to_string(st.st_gid) + "/" + mode + "; ";
    }
    return out;
}

struct TCase {
    const TKind* kind;
    mode_t umask;
    bool setGroupBit;
};

// Test names may not hold spaces or commas, so "record file, mapped" with 077 and the bit becomes
// recordfilemappedUmask077SetGroup.
std::string CaseName(const ::testing::TestParamInfo<TCase>& info) {
    std::string name;
    for (const char* c = info.param.kind->name; *c; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
    return name + (info.param.umask == 022 ? "Umask022" : "Umask077") + (info.param.setGroupBit ? "SetGroup" : "");
}

class NewFilesTeam : public ::testing::TestWithParam<TCase> {};

TEST_P(NewFilesTeam, WhatOneMemberMakesEveryOtherMemberSaves) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a team's members";
    const TKind& kind = *GetParam().kind;
    test::TempDir temp{"newfiles-team"};
    const std::string dir = test::MakeTeamFolder(temp.Path().string());
    ASSERT_NE(dir, "");
    // With the bit, new files inherit the folder's group; without it they start in the maker's
    // private group.
    if (GetParam().setGroupBit) ASSERT_EQ(::chmod(dir.c_str(), 02775), 0);
    {
        // The block closes the stream, so the text is on file before the make step reads it.
        std::ofstream ini(dir + "/VARIANTS.INI");
        ini << "[COMMON]\nP1=One\nP2=Two\n";
    }
    const std::string made = test::AsTeamMember(kMaker, [&] {
        ::umask(GetParam().umask);
        return Attempt([&] { kind.make(dir); });
    });
    ASSERT_EQ(made, "");
    EXPECT_EQ(NotTheTeams(dir), "");
    // Saves get 11 and 12, clear of the 1 that make steps use.
    int n = 10;
    for (const uid_t member : {kSecond, kThird}) {
        ++n;
        // Under umask 077 a file a save creates with 0666 comes out as 0600, shut to the group
        // unless the mode is widened afterwards.
        EXPECT_EQ(test::AsTeamMember(member,
                                     [&] {
                                         ::umask(077);
                                         return Attempt([&] { kind.save(dir, n); });
                                     }),
                  "")
            << "save " << n << " by " << member;
    }
    // Checked again because a save may replace a file or add one beside it, now owned by another
    // member.
    EXPECT_EQ(NotTheTeams(dir), "");
}

// Six kinds, two umasks and two folder modes give 24 cases. Each holds a pointer into kKinds, so
// the loop must bind by reference.
std::vector<TCase> AllCases() {
    std::vector<TCase> all;
    for (const TKind& kind : kKinds)
        for (const mode_t mask : {022, 077})
            for (const bool setGroupBit : {false, true}) all.push_back({&kind, mask, setGroupBit});
    return all;
}

INSTANTIATE_TEST_SUITE_P(Kinds, NewFilesTeam, ::testing::ValuesIn(AllCases()), CaseName);

}  // namespace newfilesteam
}  // namespace quor
