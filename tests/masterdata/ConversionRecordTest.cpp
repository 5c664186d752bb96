// The record a conversion to a newer layout leaves while it runs: what the next open does with
// it at each step (finish or begin again), with the drawings beside the old file, with a record
// that is damaged, and the rights a team's member needs to settle it. The kill sweeps of the
// article and price-variant conversions are in tests/articles and tests/suppliers; the table of
// conversions is in ConvertKillSweep.h.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "ConvertKillSweep.h"
#include "StammFixtures.h"
#include "platform/os/AtomicFile.h"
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

}  // namespace
}  // namespace quor::conversionrecordtest
