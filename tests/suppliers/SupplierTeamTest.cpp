// The supplier file and the customer colours in a folder a team shares through a group: whoever
// converts or makes the file first, with whatever umask and own group, every member saves it
// afterwards and it stays the team's group and writable by the group.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "LegacySupplierFiles.h"
#include "base/Exception.h"
#include "suppliers/Supplier.Legacy.h"
#include "suppliers/SupplierColor.h"
#include "suppliers/SupplierConverter.h"
#include "suppliers/SupplierXMLFile.h"
#include "support/AsNobody.h"
#include "support/TempDir.h"

using namespace quor;
namespace fs = std::filesystem;

namespace {

// One turn of the test: the uid the save runs under and the umask set just before it. With umask
// 022 a file created with mode 0664 ends up 0644, so the group could not write it unless the
// saving code corrects the mode.
struct TMember {
    uid_t uid;
    mode_t umask;
};
// Each member has a private primary group (its uid) and the team's group besides.
const TMember kMembers[] = {{65533, 022}, {65534, 002}, {65532, 022}, {65533, 022}};

// One kind of file: what root puts into the team's folder first, and one member's save.
struct TFileKind {
    const char* name;
    const char* file;
    // Runs as root before the first turn. An empty function means that the first member's save has
    // to create the file itself.
    std::function<void(const std::string& dir)> prepare;
    // Runs once per turn under the member's uid. The key ends up in the description as "by K1",
    // which the test searches for at the end.
    std::function<void(const std::string& dir, const std::string& key)> save;
};

// Clears the whole record before filling it, so the fields not set here are zero bytes in the
// legacy file and not leftovers of the stack.
tStHersteller LegacyRecord(const std::string& key) {
    tStHersteller r;
    std::memset(static_cast<void*>(&r), 0, sizeof r);
    r.HKey = TShortString<3>(key);
    r.Bezeichnung = TShortString<26>("legacy " + key);
    return r;
}

// Adds one supplier the way a member would. The file is created only when it is missing, so later
// turns add to what earlier members wrote. The entry has to be added between OpenRw and Close.
void SaveSupplier(const std::string& dir, const std::string& key) {
    auto f = TStammXmlBaseFile::Make<TSupplierXMLFile>(dir);
    if (!f->FileExists()) f->createIfNotExists();
    auto s = std::make_shared<TSupplier>();
    s->SetKey(key);
    s->SetDescription("by " + key);
    f->OpenRw();
    f->AddEnt(s);
    f->Close();
}

// The suite at the end refers to these entries by index and keeps pointers to them, so a new kind
// belongs at the end and needs its own two cases there.
const TFileKind kKinds[] = {
    {"ConvertedSupplierFile", "supplier.xml",
     [](const std::string& dir) {
         test::WriteLegacySupplierFiles(dir + "/", {LegacyRecord("OLD")});
         for (const char* name : {"HERST80.DAT", "HERSBCOL.DAT"}) {
             const std::string p = dir + "/" + name;
             // The legacy files are made by root, so they are handed to a member and the team's
             // group. A failure throws, and the test stops before the first turn.
             if (::chown(p.c_str(), 65533, test::kTeamGroup) != 0 || ::chmod(p.c_str(), 0664) != 0)
                 throw Exception("cannot give " + p + " to the team");
         }
     },
     SaveSupplier},
    {"NewSupplierFile", "supplier.xml", [](const std::string&) {}, SaveSupplier},
    {"CustomerColours", "custcols.xml", [](const std::string&) {},
     [](const std::string& dir, const std::string& key) {
         // Ties the shared instance to a single save: it is destroyed after the list, and also
         // when the save throws, so the next turn starts from the file on disk.
         struct Scope {
             explicit Scope(const std::string& p) { TXmlFileCustomerSupplierColor::CreateDefaultInstance(p); }
             ~Scope() { TXmlFileCustomerSupplierColor::DestroyDefaultInstance(); }
         } scope(dir + "/custcols.xml");
         TCustomerSupplierColorList list("ABC");
         auto c = std::make_shared<TCustomerSuppliercolor>();
         c->SetSupplierKey("ABC");
         // Derived from the current count to keep the numbers apart: an empty list gives 10001, a
         // list of three gives 10004.
         c->SetColorNumber(10000 + static_cast<int32_t>(list.Count()) + 1);
         c->SetDescription("by " + key);
         list.Add(c);
         list.SaveToStammFile();
     }},
};

struct TTeamCase {
    const TFileKind* kind;
    bool setGroupBit;
};

// Test names must be unique within the suite, so the folder's mode is part of the name, as in
// NewSupplierFileWithSetGroupBit.
std::string CaseName(const ::testing::TestParamInfo<TTeamCase>& info) {
    return std::string(info.param.kind->name) + (info.param.setGroupBit ? "WithSetGroupBit" : "WithoutSetGroupBit");
}

class SupplierTeamFiles : public ::testing::TestWithParam<TTeamCase> {};

TEST_P(SupplierTeamFiles, EveryMemberSavesInTurnAndTheFileStaysTheTeams) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a team's members";
    const TFileKind& kind = *GetParam().kind;
    InstallSupplierConverter();
    // The conversion hook is process-wide. A destructor removes it even when one of the ASSERT
    // lines below leaves the test early.
    struct Uninstall {
        ~Uninstall() { SetSupplierFileConversion({}); }
    } uninstall;
    test::TempDir temp{"supplier-team"};
    const std::string dir = test::MakeTeamFolder(temp.Path().string());
    ASSERT_NE(dir, "");
    // With the set-group bit a new file takes the folder's group. Without it the file starts with
    // the member's private group, and the saving code has to give it to the team.
    if (GetParam().setGroupBit) ASSERT_EQ(::chmod(dir.c_str(), 02775), 0);
    ASSERT_NO_THROW(kind.prepare(dir));
    const std::string file = dir + "/" + kind.file;
    int turn = 0;
    // The first member comes back in the fourth turn and has to save a file that others have
    // written in between.
    for (const TMember& m : kMembers) {
        const std::string key = "K" + std::to_string(++turn);
        SCOPED_TRACE("member " + std::to_string(m.uid) + " saves " + key);
        const std::string out = test::AsTeamMember(m.uid, [&]() -> std::string {
            ::umask(m.umask);
            // Exceptions are turned into text, so the expectation below can show why a member's
            // save failed. An empty text means success.
            try {
                kind.save(dir, key);
            } catch (const std::exception& e) {
                return e.what();
            }
            return "";
        });
        EXPECT_EQ(out, "");
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_gid, test::kTeamGroup);
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", st.st_mode & 07777);
        // Both group bits, read and write, must be set: 0664 passes, 0644 fails.
        EXPECT_EQ(st.st_mode & 0060, 0060u) << kind.file << " is " << mode;
    }
    // Every member's save is in the file.
    const std::string text = [&] {
        std::string bytes;
        if (FILE* f = std::fopen(file.c_str(), "rb")) {
            char buf[4096];
            for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
            std::fclose(f);
        }
        std::string ascii;  // the files are UTF-16: their ASCII letters are enough here
        for (char c : bytes)
            if (c != '\0') ascii += c;
        return ascii;
    }();
    // A file that could not be opened leaves the text empty, so these searches fail as well.
    for (int k = 1; k <= turn; ++k) EXPECT_NE(text.find("by K" + std::to_string(k)), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Kinds, SupplierTeamFiles,
                         ::testing::Values(TTeamCase{&kKinds[0], false}, TTeamCase{&kKinds[0], true},
                                           TTeamCase{&kKinds[1], false}, TTeamCase{&kKinds[1], true},
                                           TTeamCase{&kKinds[2], false}, TTeamCase{&kKinds[2], true}),
                         CaseName);

}  // namespace
