// The conversion of HERST80.DAT into supplier.xml killed at each of its steps (after each
// supplier, at each placing step), on a disk without a no-replace rename and on an exFAT stick:
// the next program reads every supplier and nothing of the killed run is left beside the file.
// And two programs opening an unconverted supplier file at once both read every supplier.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "LegacySupplierFiles.h"
#include "platform/os/AtomicFile.h"
#include "suppliers/SupplierConverter.h"
#include "suppliers/SupplierXMLFile.h"
#include "support/ExfatStick.h"
#include "support/ForkedPrograms.h"
#include "support/Sweep.h"
#include "support/TempDir.h"

namespace quor::supplier_convert_kill_race_test {
namespace {

namespace fs = std::filesystem;

constexpr int32_t kSuppliers = 24;

std::string KeyOf(int32_t k) { return std::string(1, static_cast<char>('A' + k / 10)) + std::to_string(k % 10) + "X"; }

void WriteHerst80(const fs::path& dir) {
    std::vector<tStHersteller> recs(kSuppliers);
    for (int32_t k = 0; k < kSuppliers; ++k) {
        std::memset(static_cast<void*>(&recs[k]), 0, sizeof recs[k]);
        recs[k].HKey = TShortString<3>(KeyOf(k));
        recs[k].Bezeichnung = TShortString<26>("Lieferant " + KeyOf(k));
    }
    test::WriteLegacySupplierFiles(dir.string() + "/", recs);
}

// Opens the supplier file of dir as a program does; "" when every supplier is found by its key.
std::string EverySupplierFound(const fs::path& dir) {
    try {
        auto file = TStammXmlBaseFile::Make<TSupplierXMLFile>(dir.string() + "/");
        file->SetIgnoreBackup(true);
        file->Open();
        int32_t found = 0;
        for (int32_t k = 0; k < kSuppliers; ++k)
            if (ISupplier s = file->GetSupplier(KeyOf(k), false); s && s->GetDescription() == "Lieferant " + KeyOf(k))
                ++found;
        file->Close();
        return found == kSuppliers ? "" : std::to_string(found) + " of " + std::to_string(kSuppliers) + " suppliers found";
    } catch (const std::exception& e) {
        return std::string("open failed: ") + e.what();
    }
}

// Converts dir in a program of its own that is killed at its `at`-th step (each converted supplier
// and each placing step counts); true when it was killed there.
bool ConversionKilledAt(const fs::path& dir, int at) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::atomic<int> steps{0};
        auto count = [&] {
            if (steps++ == at) ::raise(SIGKILL);
        };
        os::SetFileSwitchStepHookForTests([&](std::string_view, size_t) {
            count();
            return true;
        });
        TSupplierFileConversion conversion;
        conversion.ApplyPreviousUpgrades = [](const std::string& f) { return TSupplierConverter().ApplyPreviousUpgrades(f); };
        conversion.ConvertStammFileToXml = [&](TSupplierXMLFile& target, const std::string& folder) {
            TSupplierConverter converter;
            converter.OnSupplierConverted = [&](tStHersteller&, const ISupplier&, tFileHersteller&,
                                                tFileHerstellerSubcols&, bool&) { count(); };
            return converter.ConvertStammFileToXml(target, folder);
        };
        SetSupplierFileConversion(std::move(conversion));
        EverySupplierFound(dir);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// Every kill point of a conversion in dir (all of them in a full sweep); answers what went wrong.
std::string KilledConversionsAreSettled(const fs::path& dir) {
    InstallSupplierConverter();
    std::string problems;
    int at = 0;
    const int stride = test::FullSweeps() ? 1 : 5;
    for (bool killed = true; killed; at += at < kSuppliers - stride ? stride : 1) {
        for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
        WriteHerst80(dir);
        killed = ConversionKilledAt(dir, at);
        const std::string where = "killed at step " + std::to_string(at) + ": ";
        if (const std::string found = EverySupplierFound(dir); !found.empty()) problems += where + found + "; ";
        for (const auto& e : fs::directory_iterator(dir)) {
            const std::string name = e.path().filename().string();
            if (name[0] == '.') problems += where + "left beside: " + name + "; ";
            else if (name == "supplier.xml" && fs::file_size(e.path()) == 0) problems += where + "an empty supplier.xml; ";
        }
        if (fs::exists(dir / "HERST80.DAT.tStHersteller") && fs::exists(dir / "HERST80.DAT"))
            problems += where + "HERST80.DAT stands under both names; ";
    }
    if (at <= kSuppliers) problems += "the conversion had no placing steps; ";
    return problems;
}

TEST(SupplierConversionKill, OnADiskWithoutANoReplaceRenameTheNextProgramReadsEverySupplier) {
    test::TempDir tmp{"supplier-kill"};
    os::SetNoPlacingRenameForTests(true);
    const std::string out = KilledConversionsAreSettled(tmp.Path());
    os::SetNoPlacingRenameForTests(false);
    SetSupplierFileConversion({});
    EXPECT_EQ(out, "");
}

TEST(SupplierConversionKill, OnAnExfatStickTheNextProgramReadsEverySupplier) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a stick";
    test::TempDir tmp{"supplier-kill-stick"};
    const std::string out = test::OnExfatStick(
        tmp.Path(), "32K", 32, [&](const fs::path& mnt, const test::CacheDropper&) { return KilledConversionsAreSettled(mnt); },
        false);
    if (out.find("skip: ") != std::string::npos) GTEST_SKIP() << out;
    EXPECT_EQ(out, "");
}

// Two programs open the supplier file of one installation that still holds HERST80.DAT at the
// same moment, round after round: both read every supplier, whichever converts.
TEST(SupplierConversionRace, TwoProgramsOpeningAnUnconvertedFileBothReadEverySupplier) {
    test::TempDir tmp{"supplier-race"};
    const int rounds = test::SweepCount(300, 40);
    struct TShared {
        std::atomic<int> arrived[300];
    };
    auto* shared = test::SharedBlock<TShared>();
    ASSERT_NE(shared, nullptr);
    for (int r = 0; r < rounds; ++r) {
        fs::create_directory(tmp / std::to_string(r));
        WriteHerst80(tmp / std::to_string(r));
    }
    auto program = [&] {
        InstallSupplierConverter();
        std::string problems;
        for (int r = 0; r < rounds; ++r) {
            shared->arrived[r].fetch_add(1);
            while (shared->arrived[r].load() < 2) {
            }
            if (const std::string found = EverySupplierFound(tmp / std::to_string(r)); !found.empty())
                problems += "round " + std::to_string(r) + ": " + found + "; ";
        }
        return problems;
    };
    EXPECT_EQ(test::RunPrograms({program, program}), "");
    for (int r = 0; r < rounds; ++r) {
        EXPECT_TRUE(fs::exists(tmp / std::to_string(r) / "supplier.xml")) << r;
        EXPECT_FALSE(fs::exists(tmp / std::to_string(r) / "HERST80.DAT")) << r;
    }
}

}  // namespace
}  // namespace quor::supplier_convert_kill_race_test
