// Revision records of master records: left alone while version control is off, revised, locked
// and checked when a mode is set.
#include <gtest/gtest.h>

#include <cstring>

#include "base/Basics.h"
#include "masterdata/st_base.h"
#include "StammFixtures.h"
#include "support/TempDir.h"

using namespace quor;

namespace {

#pragma pack(push, 1)
struct VRec {
    int32_t key;
    tVCSRec vcs;
};
#pragma pack(pop)

class VcsFile : public tStammFile {
public:
    explicit VcsFile(const std::string& path) : tStammFile(path, "VCS.DAT", sizeof(VRec)) {}
    int32_t Gleich(const void* a, const void* b) override {
        int32_t x = static_cast<const VRec*>(a)->key, y = static_cast<const VRec*>(b)->key;
        return x == y ? 0 : (x < y ? -2 : 2);
    }
    ShortString GetPrimary(const void* v) override { return std::to_string(static_cast<const VRec*>(v)->key); }
    bool GetVCSRec(const void* v, tVCSRec& VCS) override {
        std::memcpy(&VCS, &static_cast<const VRec*>(v)->vcs, sizeof VCS);
        return true;
    }
    void SetVCSRec(void* v, const tVCSRec& VCS) override { std::memcpy(&static_cast<VRec*>(v)->vcs, &VCS, sizeof VCS); }
};

VRec Rec(int32_t key, int32_t server, TVCSStatus status = vs_invalid) {
    VRec r{};
    r.key = key;
    r.vcs.revisionserver = server;
    r.vcs.status = status;
    return r;
}

// Restores the process-wide state the cases change.
class RevisionTest : public ::testing::TestWithParam<bool> {
protected:
    test::ScopedBackEnd backEnd{GetParam()};
    void TearDown() override {
        VCSMode = 0;
        VCSSuspended = false;
        VCSSkipLockCheck = false;
        SetFatalErrorHandler(oldFatal);
        SetErrorMessageHook(oldMessage);
    }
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
        VcsFile f(tmp.Path().string() + "/");
        f.SetInProjectDatabase(c.projectDatabase);
        f.CreateFile();
        VRec r = Rec(1, 5);
        f.AddEnt(&r);
        VRec back;
        f.ReadEnt(1, &back);
        int32_t server = back.vcs.revisionserver, local = back.vcs.revisionlocal;  // packed fields
        EXPECT_EQ(server, c.addServer);
        EXPECT_EQ(local, c.addLocal);
        EXPECT_EQ(back.vcs.status, c.addStatus);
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
    stored.vcs.revisionserver = 3;
    f.WriteEnt(2, &stored);
    f.DeleteEnt(2);
    EXPECT_EQ(messages, std::vector<std::string>{"Entry is already on server and cannot be deleted"});
    EXPECT_EQ(f.GetSize(), 1);
    VRec lockedAgain = Rec(1, 0, vs_locked);
    EXPECT_TRUE(f.IsLocked(&lockedAgain));
    bool alreadyOnServer = false;
    EXPECT_TRUE(f.IsLocked(true, &stored, alreadyOnServer));
    EXPECT_TRUE(alreadyOnServer);
}

}  // namespace
