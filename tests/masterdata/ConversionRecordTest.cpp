// The record a conversion to a newer layout leaves while it runs: what the next open does with
// it at each step (finish or begin again), with the drawings beside the old file, with a record
// that is damaged, and the rights a team's member needs to settle it. The kill sweeps of the
// article and price-variant conversions are in tests/articles and tests/suppliers; the table of
// conversions is in ConvertKillSweep.h.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "ConvertKillSweep.h"
#include "StammFixtures.h"
#include "files/NetDialogTriggeringTask.h"
#include "platform/os/AtomicFile.h"
#include "support/ShareMount.h"
#include "support/AsNobody.h"
#include "support/TempDir.h"

namespace quor::conversionrecordtest {
namespace {

namespace fs = std::filesystem;
namespace ck = test::convertkill;
using test::KeyRec;

constexpr int32_t kRecords = 200;

// "OLD.DAT" (key, value) becomes "CUR.DAT" (key, value, value doubled).
class Upgraded : public test::KeyFile {
public:
    explicit Upgraded(const std::string& path) : KeyFile(path, "CUR.DAT") {
        AddOldFormat("OLD.DAT", 8, "tOld");
        IgnoreBackup = true;
    }
    void ConvertAltNeu(const tStOldFormat&, const tStOldFormat&, const void* Alt, void* Neu, void*&, int32_t) override {
        const auto* old = static_cast<const int32_t*>(Alt);
        *static_cast<KeyRec*>(Neu) = KeyRec{old[0], old[1], 2 * old[1]};
    }
};

std::string OldBytes() {
    std::string old;
    for (int32_t k = kRecords; k >= 1; --k) {
        const int32_t rec[2] = {k, 10 * k};
        old.append(reinterpret_cast<const char*>(rec), sizeof rec);
    }
    return old;
}

std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every record once, converted and sorted.
std::string Check(const std::string& dir) {
    Upgraded f(dir);
    f.Open();
    if (f.GetSize() != kRecords) return "size " + std::to_string(f.GetSize());
    for (int32_t i = 1; i <= kRecords; ++i) {
        KeyRec r{};
        f.ReadEnt(i, &r);
        if (r.key != i || r.payload != 10 * i || r.pad != 20 * i) return "record " + std::to_string(i);
    }
    f.Close();
    return "";
}

class ConversionRecord : public ::testing::Test {
protected:
    test::TempDir tmp;
    std::string Dir() const { return tmp.Path().string() + "/"; }
    fs::path Record() const { return tmp / ".OLD.DAT.convert"; }
    void Lay(bool drawings) {
        for (auto& e : fs::directory_iterator(tmp.Path())) fs::remove_all(e.path());
        tmp.Write("OLD.DAT", OldBytes());
        if (drawings) tmp.Write("OLD.qcz", "drawings");
    }
    // Opens in a program of its own that is killed at the step.
    void KilledAt(TConvertStep step) {
        const std::string out = ck::InOwnProcess([&] {
            ConvertStepHook = [step](TConvertStep s, int64_t) {
                if (s == step) ::kill(::getpid(), SIGKILL);
            };
            Upgraded f(Dir());
            f.Open();
            return std::string("not killed");
        });
        ASSERT_EQ(out, " (child died)");
    }
};

// Killed at each step, the next open either begins again from the old file or sets the old file
// and its drawings aside: the same files as an unkilled conversion, every record once.
TEST_F(ConversionRecord, TheNextOpenFinishesOrBeginsAgainWhereverTheConversionWasKilled) {
    Lay(true);
    ASSERT_EQ(Check(Dir()), "");
    const std::string want = ck::FolderState(tmp.Path());
    EXPECT_EQ(Read(tmp / "CUR.qcz"), "drawings");
    EXPECT_EQ(Read(tmp / "OLD.qcz.tOld"), "drawings");
    for (TConvertStep step : {TConvertStep::RecordWritten, TConvertStep::Record, TConvertStep::BeforeSwitch,
                              TConvertStep::Switched, TConvertStep::SourceAside}) {
        SCOPED_TRACE(static_cast<int>(step));
        Lay(true);
        KilledAt(step);
        EXPECT_TRUE(fs::exists(Record()));
        EXPECT_EQ(fs::exists(tmp / "CUR.DAT"), step >= TConvertStep::Switched);
        EXPECT_EQ(Check(Dir()), "");
        EXPECT_EQ(ck::FolderState(tmp.Path()), want);
    }
}

// A record that does not read (cut short, damaged, of another file) stands for no write: it is
// set aside, never applied, and the conversion runs.
TEST_F(ConversionRecord, ADamagedRecordIsSetAsideAndTheConversionRuns) {
    for (const std::string& bytes : {std::string(), std::string("QCNVREC1\x05"), std::string(64, 'x')}) {
        Lay(false);
        tmp.Write(".OLD.DAT.convert", bytes);
        tmp.Write("CUR.CNV", "left by someone");
        EXPECT_EQ(Check(Dir()), "");
        EXPECT_FALSE(fs::exists(Record()));
        EXPECT_FALSE(fs::exists(tmp / "CUR.CNV"));
        int aside = 0;
        for (auto& e : fs::directory_iterator(tmp.Path())) {
            const std::string n = e.path().filename().string();
            if (n.find(".OLD.DAT.convert.") != std::string::npos && n.size() > 6 &&
                n.compare(n.size() - 6, 6, ".aside") == 0)
                ++aside;
        }
        EXPECT_EQ(aside, 1);
    }
}

// In a team's folder the record takes the old file's group and mode, so that another member
// finishes a conversion the first one's program left.
TEST_F(ConversionRecord, AnotherMemberFinishesWhatTheFirstLeftInATeamsFolder) {
    const std::string team = test::MakeTeamFolder(tmp.Path().string());
    ASSERT_FALSE(team.empty());
    ASSERT_EQ(::chmod(team.c_str(), 02775), 0);
    const std::string dir = team + "/";
    for (TConvertStep step : {TConvertStep::Record, TConvertStep::Switched}) {
        const std::string first = test::AsUser(65533, 65533, {test::kTeamGroup}, [&] {
            ::umask(022);
            {
                std::ofstream(dir + "OLD.DAT", std::ios::binary | std::ios::trunc) << OldBytes();
            }
            ::chmod((dir + "OLD.DAT").c_str(), 0664);
            return ck::InOwnProcess([&] {
                ConvertStepHook = [step](TConvertStep s, int64_t) {
                    if (s == step) ::kill(::getpid(), SIGKILL);
                };
                Upgraded f(dir);
                f.Open();
                return std::string("not killed");
            });
        });
        EXPECT_EQ(first, " (child died)");
        struct stat st {};
        ASSERT_EQ(::stat((dir + ".OLD.DAT.convert").c_str(), &st), 0);
        EXPECT_EQ(st.st_gid, test::kTeamGroup);
        EXPECT_EQ(st.st_mode & 0060, 0060u);
        EXPECT_EQ(test::AsUser(65534, 65534, {test::kTeamGroup}, [&] { return Check(dir); }), "");
        EXPECT_FALSE(fs::exists(dir + ".OLD.DAT.convert"));
        EXPECT_EQ(Read(dir + "OLD.DAT.tOld"), OldBytes());
        for (auto& e : fs::directory_iterator(team)) fs::remove(e.path());
    }
}

// Two workstations on a share that keeps each one's locks to itself: A converts and is paused
// half way; B opens on its own mount and is told who converts (after its short wait), leaving
// A's record, temporary file and old file alone. A is then killed as a switched-off PC: once its
// writer lock is old, the next open on B's workstation settles the record and converts once.
TEST_F(ConversionRecord, ALiveConversionOnAnotherWorkstationIsNeverSettled) {
    if (std::system("command -v bindfs >/dev/null 2>&1") != 0) GTEST_SKIP() << "bindfs is not installed";
    const fs::path share = tmp.Path() / "share";
    fs::create_directory(share);
    {
        std::ofstream(share / "OLD.DAT", std::ios::binary) << OldBytes();
    }
    int reached[2];
    ASSERT_EQ(::pipe(reached), 0);
    auto workstation = [&](int ws, const std::function<std::string(const std::string&)>& body) {
        const fs::path mnt = tmp.Path() / ("ws" + std::to_string(ws));
        return test::OnOwnShareMount(share, mnt, [&] { return body(mnt.string() + "/"); }, false,
                                     "workstation" + std::to_string(ws));
    };
    const pid_t a = ::fork();
    if (a == 0) {
        ::close(reached[0]);
        const std::string out = workstation(0, [&](const std::string& dir) {
            ConvertStepHook = [&](TConvertStep s, int64_t n) {
                if (s != TConvertStep::Record || n != kRecords / 2) return;
                (void)!::write(reached[1], "r", 1);
                for (;;) ::pause();
            };
            Upgraded f(dir);
            f.Open();
            return std::string("not paused");
        });
        (void)!::write(reached[1], out.data(), out.size());
        ::_exit(0);
    }
    ::close(reached[1]);
    char c = 0;
    const bool paused = ::read(reached[0], &c, 1) == 1 && c == 'r';
    ::close(reached[0]);
    const std::string b = paused ? ck::InOwnProcess([&] {
        return workstation(1, [&](const std::string& dir) {
            tNetDialogTriggeringTaskConfig::SetTimings(0.5, 0.05, 3600);
            std::string told;
            try {
                Upgraded f(dir);
                f.Open();
                told = "opened, " + std::to_string(f.GetSize()) + " records";
            } catch (const std::exception& e) {
                told = e.what();
            }
            std::string problems;
            if (told.find("workstation0") == std::string::npos) problems += "B was not told of A: " + told + "; ";
            for (const char* n : {".OLD.DAT.convert", "CUR.CNV", "OLD.DAT"})
                if (!fs::exists(dir + n)) problems += std::string("B removed A's ") + n + "; ";
            if (fs::exists(dir + "CUR.DAT")) problems += "B converted beside A; ";
            return problems;
        });
    })
                                 : std::string("A never reached its half");
    ::kill(a, SIGKILL);
    ::waitpid(a, nullptr, 0);
    if (b.rfind("skip: ", 0) == 0) GTEST_SKIP() << b;
    EXPECT_EQ(b, "");
    // A's lock grows old (as ten minutes after the PC went off); B's workstation opens next.
    for (const auto& e : fs::directory_iterator(share))
        if (e.path().filename().string().find(".writer") != std::string::npos) {
            const struct timespec old[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
            ::utimensat(AT_FDCWD, e.path().c_str(), old, AT_SYMLINK_NOFOLLOW);
        }
    const std::string next = ck::InOwnProcess([&] { return workstation(1, [](const std::string& dir) { return Check(dir); }); });
    EXPECT_EQ(next, "");
    EXPECT_FALSE(fs::exists(share / ".OLD.DAT.convert"));
    EXPECT_FALSE(fs::exists(share / "CUR.CNV"));
    EXPECT_EQ(Read(share / "OLD.DAT.tOld"), OldBytes());
}

}  // namespace
}  // namespace quor::conversionrecordtest
