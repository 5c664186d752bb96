// Revision records of master records: left alone while version control is off, revised, locked
// and checked when a mode is set.
#include <gtest/gtest.h>

#include <cstring>

#include <sqlite3.h>

#include <filesystem>

#include "base/Basics.h"
#include "base/Quor.Dependency.Container.h"
#include "database/st_vcs.log.h"
#include "files/PATHES.h"
#include "masterdata/st_base.h"
#include "StammFixtures.h"
#include "support/TempDir.h"

using namespace quor;

namespace {

#pragma pack(push, 1)
// Packing puts the revision data directly behind the four key bytes, without padding. Its fields
// may therefore be unaligned, which is why the code copies them with memcpy or into locals before
// comparing.
struct VRec {
    int32_t key;
    tVCSRec vcs;
};
#pragma pack(pop)

// A minimal record file that supplies what the base class asks of a concrete file: key order, key
// text, and access to the revision data inside a record.
class VcsFile : public tStammFile {
public:
    explicit VcsFile(const std::string& path) : tStammFile(path, "VCS.DAT", sizeof(VRec)) {}
    // Orders by key alone, with -2 and 2 for smaller and larger: keys 3 and 7 give -2, equal keys
    // give 0 whatever their revision data.
    int32_t Gleich(const void* a, const void* b) override {
        int32_t x = static_cast<const VRec*>(a)->key, y = static_cast<const VRec*>(b)->key;
        return x == y ? 0 : (x < y ? -2 : 2);
    }
    ShortString GetPrimary(const void* v) override { return std::to_string(static_cast<const VRec*>(v)->key); }
    std::string GetPrimaryAlias(const void* v) override { return GetPrimary(v).Str(); }
    bool GetVCSRec(const void* v, tVCSRec& VCS) override {
        std::memcpy(&VCS, &static_cast<const VRec*>(v)->vcs, sizeof VCS);
        return true;
    }
    void SetVCSRec(void* v, const tVCSRec& VCS) override { std::memcpy(&static_cast<VRec*>(v)->vcs, &VCS, sizeof VCS); }
};

// Value initialisation zeroes the whole record, so the local revision starts at 0 and only the
// key, server revision and status differ between cases.
VRec Rec(int32_t key, int32_t server, TVCSStatus status = vs_invalid) {
    VRec r{};
    r.key = key;
    r.vcs.revisionserver = server;
    r.vcs.status = status;
    return r;
}

// Answers the questions about comment and user name without a dialog, so revised writes can run
// unattended. SetUp registers it and TearDown removes it again.
class Comments : public TObject, public IVCSCommentProvider {
public:
    TVCSCommentAnswer RequestComment(const TVCSCommentRequest& r) override { return {"edit " + r.KeyAlias, "1.0"}; }
    std::optional<TVCSCommentAnswer> RequestOptionalComment(const TVCSCommentRequest&) override { return std::nullopt; }
    void RequestUserName(std::string& aName) override { aName = "tester"; }
};

// Rows of a log as texts, columns joined by "|".
std::vector<std::string> LogRows(const std::string& file, const std::string& sql) {
    std::vector<std::string> out;
    // A log that was never created gives no rows, which differs from an existing but empty table,
    // where count(*) gives one row "0".
    if (!std::filesystem::exists(file)) return out;
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    // A statement that fails to prepare also gives an empty result; st is then null, which
    // sqlite3_finalize accepts.
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK)
        while (sqlite3_step(st) == SQLITE_ROW) {
            std::string row;
            for (int c = 0; c < sqlite3_column_count(st); ++c) {
                auto* t = sqlite3_column_text(st, c);
                // The text is copied at once because SQLite's pointer is valid only until the next
                // step. SQL NULL becomes the word NULL.
                row += (c ? "|" : "") + std::string(t ? reinterpret_cast<const char*>(t) : "NULL");
            }
            out.push_back(row);
        }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

// Restores the process-wide state the cases change; the logs go to the temporary system folder.
class RevisionTest : public ::testing::TestWithParam<bool> {
protected:
    test::ScopedBackEnd backEnd{GetParam()};
    void SetUp() override {
        // The program path must be set first, since the system folder created next is to lie
        // inside the temporary directory.
        SetPathProg(tmp.Path().string());
        std::filesystem::create_directories(GetPathSystemStamm());
        TQuorDIContainer::Instance().RegisterComponent<Comments>().Implements<IVCSCommentProvider>();
    }
    std::string LogFile(const char* name) { return GetPathSystemStamm() + name + ".sqlite3"; }
    // Runs after a failed assertion too. The collecting handlers hold a pointer to this fixture,
    // so they must be replaced before it is destroyed.
    void TearDown() override {
        TQuorDIContainer::Instance().UnregisterInterface<IVCSCommentProvider>();
        SetPathProg("");
        VCSMode = 0;
        VCSSuspended = false;
        VCSSkipLockCheck = false;
        SetFatalErrorHandler(oldFatal);
        SetErrorMessageHook(oldMessage);
    }
    // Collects fatal errors as "message|detail" and messages as plain text, so execution continues
    // after a report. Call it once per case at most: a second call would save the collectors
    // themselves as the old handlers.
    void CollectReports() {
        oldFatal = SetFatalErrorHandler(
            [this](const std::string& m, const std::string& d, const std::exception*) { fatal.push_back(m + "|" + d); });
        oldMessage = SetErrorMessageHook([this](const std::string& t) {
            messages.push_back(t);
            return true;
        });
    }
    test::TempDir tmp;
    std::vector<std::string> fatal, messages;
    TFatalErrorHandler oldFatal;
    TErrorMessageHook oldMessage;
};

QUOR_BOTH_BACK_ENDS(RevisionTest);

TEST_P(RevisionTest, WritesReviseTheRecordOnlyWithAModeAndAnActiveFile) {
    // Each row gives the mode and switches, then the revisions and status expected after adding a
    // record and after writing it back.
    struct Case {
        const char* name;
        uint8_t mode;
        bool suspended, projectDatabase;
        int32_t addServer, addLocal;
        TVCSStatus addStatus;
        int32_t writeLocal;
        TVCSStatus writeStatus;
    } cases[] = {
        {"off: records stay as written", 0, false, false, 5, 0, vs_invalid, 0, vs_invalid},
        {"client", 1, false, false, 0, 1, vs_new, 1, vs_changed},
        {"server", 2, false, false, 1, 1, vs_changedonserver, 2, vs_changedonserver},
        {"suspended by a conversion", 1, true, false, 5, 0, vs_invalid, 0, vs_invalid},
        {"file of a project database", 1, false, true, 5, 0, vs_invalid, 0, vs_invalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VCSMode = c.mode;
        VCSSuspended = c.suspended;
        std::filesystem::create_directories(tmp / c.name);
        // Every case has its own folder and new file, so the record added is always number 1.
        VcsFile f((tmp / c.name).string() + "/");
        f.SetInProjectDatabase(c.projectDatabase);
        f.CreateFile();
        // Server revision 5 tells the outcomes apart: it stays 5 when nothing is revised, becomes
        // 0 in client mode and 1 in server mode.
        VRec r = Rec(1, 5);
        f.AddEnt(&r);
        VRec back;
        f.ReadEnt(1, &back);
        int32_t server = back.vcs.revisionserver, local = back.vcs.revisionlocal;  // packed fields
        EXPECT_EQ(server, c.addServer);
        EXPECT_EQ(local, c.addLocal);
        EXPECT_EQ(back.vcs.status, c.addStatus);
        // Writing back what was read makes the second revision start from the stored numbers:
        // local stays 1 for a client and goes from 1 to 2 on the server.
        f.WriteEnt(1, &back);
        f.ReadEnt(1, &back);
        local = back.vcs.revisionlocal;
        EXPECT_EQ(local, c.writeLocal);
        EXPECT_EQ(back.vcs.status, c.writeStatus);
    }
}

TEST_P(RevisionTest, LockedRecordsAreReportedAndTheWriteGoesOn) {
    CollectReports();
    VCSMode = 1;
    VcsFile f(tmp.Path().string() + "/");
    f.CreateFile();
    VRec r = Rec(1, 0);
    f.AddEnt(&r);

    VRec locked = Rec(1, 0, vs_locked);
    f.WriteEnt(1, &locked);
    VRec reverted = Rec(1, 0, vs_tobereverted);
    f.WriteEnt(1, &reverted);
    ASSERT_EQ(fatal.size(), 2u);
    // The part after the bar names the file and the record's key.
    EXPECT_EQ(fatal[0], "Der Datensatz ist gesperrt.|VCS.DAT,1");
    EXPECT_EQ(fatal[1],
              "Der Datensatz ist zum Überschreiben durch das nächste Update vorgemerkt, und kann daher nicht "
              "bearbeitet werden.|VCS.DAT,1");
    EXPECT_EQ(f.GetSize(), 1);

    VCSSkipLockCheck = true;
    locked = Rec(1, 0, vs_locked);  // the write before revised it
    f.WriteEnt(1, &locked);
    EXPECT_EQ(fatal.size(), 2u) << "the lock check is skipped";

    // A record that reached the server is reported in client mode and deleted all the same.
    VCSSkipLockCheck = false;
    VRec onServer = Rec(2, 3);
    f.AddEnt(&onServer);
    VRec stored;
    f.ReadEnt(2, &stored);
    // Adding in client mode reset the server revision to 0, so it is set to 3 by hand and written
    // back before the deletion.
    stored.vcs.revisionserver = 3;
    f.WriteEnt(2, &stored);
    f.DeleteEnt(2);
    EXPECT_EQ(messages, std::vector<std::string>{"Entry is already on server and cannot be deleted"});
    EXPECT_EQ(f.GetSize(), 1);
    VRec lockedAgain = Rec(1, 0, vs_locked);
    EXPECT_TRUE(f.IsLocked(&lockedAgain));
    bool alreadyOnServer = false;
    // The flag starts as false, so finding it true afterwards proves that the call set it from the
    // record's server revision of 3.
    EXPECT_TRUE(f.IsLocked(true, &stored, alreadyOnServer));
    EXPECT_TRUE(alreadyOnServer);
}

TEST_P(RevisionTest, WritesAndDeletionsAreLoggedByMode) {
    // Client: a new record and its writes live in the change log; deleting a record that never
    // reached the server removes its rows there.
    VCSMode = 1;
    VcsFile f(tmp.Path().string() + "/");
    f.CreateFile();
    VRec r = Rec(7, 0);
    f.AddEnt(&r);
    VRec back;
    f.ReadEnt(1, &back);
    f.WriteEnt(1, &back);
    const auto change = LogFile("VCSCHANGE");
    // Adding and then writing the record leaves a single row here, still at local revision 1.
    EXPECT_EQ(LogRows(change, "SELECT Key_, LocalRev_, ServerRev_, StatusEnum_ FROM History"),
              std::vector<std::string>{"7|1|0|20"});
    EXPECT_EQ(LogRows(change, "SELECT count(*) FROM ChangeHistory"), std::vector<std::string>{"1"});
    f.DeleteEnt(1);
    EXPECT_EQ(LogRows(change, "SELECT count(*) FROM History"), std::vector<std::string>{"0"});

    // A record on the server goes to the delete log, and is then refused as new.
    CollectReports();
    VRec onServer = Rec(8, 0);
    f.AddEnt(&onServer);
    // Key 7 is gone, so the new record is number 1 again.
    f.ReadEnt(1, &back);
    back.vcs.revisionserver = 4;
    VCSMode = 2;  // written by the server: revisions move on, the server log gets a row
    f.WriteEnt(1, &back);
    f.ReadEnt(1, &back);
    int32_t server = back.vcs.revisionserver, local = back.vcs.revisionlocal;
    // The server's write raises the server revision from 4 to 5 and brings the local revision,
    // which was 1, to the same number.
    EXPECT_EQ(server, 5);
    EXPECT_EQ(local, 5);
    EXPECT_EQ(back.vcs.status, vs_changedonserver);
    EXPECT_EQ(LogRows(LogFile("VCSLOG"), "SELECT Key_, LocalRev_, ServerLocalRev_, ServerRev_, StatusEnum_ FROM History"),
              std::vector<std::string>{"8|5|5|5|21"});
    f.DeleteEnt(1);
    EXPECT_EQ(LogRows(LogFile("VCSDELETE"), "SELECT Key_, StatusEnum_ FROM History"), std::vector<std::string>{"8|23"});
    VCSMode = 1;
    VRec again = Rec(8, 0);
    f.AddEnt(&again);
    // The detail is empty, hence the closing bar. Comparing the whole list also shows that nothing
    // else was reported since collecting began.
    EXPECT_EQ(fatal, std::vector<std::string>{"Entry already deleted for next commit|"});

    // With version control off nothing is logged.
    VCSMode = 0;
    VRec quiet = Rec(9, 0);
    f.AddEnt(&quiet);
    EXPECT_EQ(LogRows(change, "SELECT count(*) FROM History WHERE Key_='9'"), std::vector<std::string>{"0"});
    // The one row comes from the server's write of key 8; neither its deletion nor the later adds
    // put another here.
    EXPECT_EQ(LogRows(LogFile("VCSLOG"), "SELECT count(*) FROM History"), std::vector<std::string>{"1"});
}

}  // namespace
