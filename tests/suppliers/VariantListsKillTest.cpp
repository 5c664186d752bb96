// A variant entry saved with a colour list that grows or shrinks, or sorted in with its colours,
// the program ended at any step: the colour file holds the entry's old colours or its new ones,
// byte for byte, never a part of them. A variant entry deleted, ended at any step: the next open
// finds it with its colours or finds neither.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>

#include "articles/Kfm.Registrations.h"
#include "masterdata/ForkedKeyFiles.h"
#include "masterdata/StammFixtures.h"
#include "masterdata/st_base.sortcopy.h"
#include "suppliers/KfmPS.h"
#include "support/Sweep.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using namespace quor;

namespace {

using Files = std::map<std::string, std::string>;
// Maps each file name to its full bytes, so comparing two snapshots with == checks the set of
// names as well as every byte. Names that begin with a dot or contain ".$" are left out, so such a
// file left by an ended run does not count as a difference.
Files Snapshot(const fs::path& dir) {
    Files out;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (!e.is_regular_file() || name[0] == '.' || name.find(".$") != std::string::npos) continue;
        std::ifstream in(e.path(), std::ios::binary);
        out[name] = {std::istreambuf_iterator<char>(in), {}};
    }
    return out;
}
// Clears the folder completely, including the dot and ".$" names that Snapshot skips; otherwise
// leftovers of one ended run would reach the next.
void Restore(const fs::path& dir, const Files& files) {
    for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
    for (const auto& [name, bytes] : files) std::ofstream(dir / name, std::ios::binary) << bytes;
}

// Starting at 1000 keeps the number at four digits for the small i used here, so the keys sort as
// text in the order of i: Key(11), "ABC V1011", falls between Key(10) and Key(12).
std::string Key(int i) { return "ABC V" + std::to_string(1000 + i); }

std::shared_ptr<tKfmVariantEntry> Variant(int i, std::initializer_list<const char*> colours) {
    tStKfmPS r{};
    r.Nummer = tStKey(Key(i));
    auto e = std::make_shared<tKfmVariantEntry>(r);
    for (const char* c : colours) e->AddColor()->SetColorKey(c);
    return e;
}

class VariantListsKilled : public ::testing::TestWithParam<bool> {
protected:
    // Declared before the folder, so the back end is chosen first and put back only after the
    // folder object is gone.
    test::ScopedBackEnd backEnd{GetParam()};
    test::TempDir tmp{"variant-lists-kill"};
    std::string Dir() const { return tmp.Path().string() + "/"; }
    VariantListsKilled() {
        InitializeKfmColorEntries();
        InitializeKfmEntries();
    }
    void Build() {
        tFileKfmPS f(Dir(), true, "_P12");
        f.IgnoreBackup = true;
        f.CreateIfNotExists();
        f.CreateRelatedFilesIfNotExist();
        f.OpenRW();
        // Even numbers only, 0 to 28: 15 entries with two colours each. Key(10) is there to be
        // changed or deleted, and Key(11) is free to be sorted in.
        for (int i = 0; i < 30; i += 2) {
            f.SortInPSEntry(*Variant(i, {"C1", "C2"}));
        }
        f.Close();
    }
    // Runs the change in a process of its own, ended at the stop-th shift step (0: never);
    // returns the number of steps it took when run through.
    int Run(const std::function<void(tFileKfmPS&)>& change, int stop) {
        // The child's counter is not visible in this process, so the pipe carries it back.
        int fds[2];
        if (pipe(fds) != 0) return -1;
        const int rc = test::InChild([&] {
            int steps = 0;
            // Both hooks raise the same counter, so shift and deletion steps are numbered in one
            // sequence. It is raised before the comparison and starts at 1, which is why a stop of
            // 0 never matches. _exit skips destructors and Close, leaving the files as they are at
            // that step.
            ShiftStepHook = [&](TShiftStep, int64_t) {
                if (++steps == stop) _exit(test::kKilled);
            };
            EntryDeletionStepHook = [&](int) {
                if (++steps == stop) _exit(test::kKilled);
            };
            tFileKfmPS f(Dir(), true, "_P12");
            f.IgnoreBackup = true;
            f.OpenRW();
            try {
                change(f);
            } catch (const std::exception& e) {
                fprintf(stderr, "%s\n", e.what());
                return 1;
            }
            // Closed before the count is sent, so steps taken while closing are counted too.
            f.Close();
            (void)!write(fds[1], &steps, sizeof steps);
            return 0;
        });
        // With this end still open, the read below would wait forever if the child ended without
        // writing.
        close(fds[1]);
        int steps = -1;
        // For a stop above 0 the result is 0 if the child was ended there, and -1 if it failed or
        // finished before reaching that step.
        if (stop > 0) steps = rc == test::kKilled ? 0 : -1;
        else if (read(fds[0], &steps, sizeof steps) != sizeof steps || rc != 0) steps = -1;
        close(fds[0]);
        return steps;
    }
};
QUOR_BOTH_BACK_ENDS(VariantListsKilled);

TEST_P(VariantListsKilled, TheColourFileHoldsTheOldListOrTheNewOne) {
    struct Case {
        const char* name;
        std::function<void(tFileKfmPS&)> change;
    };
    // Key(10) starts with C1 and C2: the first case takes it to four colours, the second to one.
    const Case cases[] = {
        {"colours grow",
         [](tFileKfmPS& f) {
             auto e = f.FindStammEntry(Key(10), true);
             e->LoadDeprecatedSubEntries(ses_All);
             for (const char* c : {"C0", "C3"}) e->AddColor()->SetColorKey(c);
             f.UpdatePsEntry(*e, KFMDataChangeBit(KfmWriteAll));
         }},
        {"colours shrink",
         [](tFileKfmPS& f) {
             auto e = f.FindStammEntry(Key(10), true);
             e->LoadDeprecatedSubEntries(ses_All);
             e->DeleteCol(1);
             f.UpdatePsEntry(*e, KFMDataChangeBit(KfmWriteAll));
         }},
        {"a new entry sorted in with its colours",
         [](tFileKfmPS& f) {
             f.SortInPSEntry(*Variant(11, {"C3", "C1", "C2"}));
         }},
        {"an entry deleted", [](tFileKfmPS& f) { f.DeletePS(Key(10)); }},
    };
    Build();
    const Files old = Snapshot(tmp.Path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restore(tmp.Path(), old);
        const int steps = Run(c.change, 0);
        // Also catches the -1 of a failed run.
        ASSERT_GE(steps, 3);
        const Files saved = Snapshot(tmp.Path());
        // If the change left the colour file as it was, the old-or-new check below would prove
        // nothing.
        ASSERT_NE(saved.at("P112P12C.DAT"), old.at("P112P12C.DAT"));
        // The sweep's indexes count from zero and Run's stops from one, so index 0 ends the child
        // at step 1.
        for (size_t i : test::SweepSteps(static_cast<size_t>(steps), 5, 11)) {
            SCOPED_TRACE("ended at step " + std::to_string(i + 1));
            Restore(tmp.Path(), old);
            ASSERT_EQ(Run(c.change, static_cast<int>(i) + 1), 0);
            {
                // This process's open of the colour file settles what the ended one left.
                tFileKfmPS f(Dir(), true, "_P12");
                f.OpenRW();
                f.ColorEntryHandler->SubEntryFile()->OpenRW();
                f.ColorEntryHandler->SubEntryFile()->Close();
                f.Close();
            }
            const std::string colours = Snapshot(tmp.Path()).at("P112P12C.DAT");
            EXPECT_TRUE(colours == old.at("P112P12C.DAT") || colours == saved.at("P112P12C.DAT"));
        }
    }
}

TEST_P(VariantListsKilled, ADeletedEntryIsFoundWithItsColoursOrNotAtAll) {
    Build();
    const Files old = Snapshot(tmp.Path());
    auto remove = [](tFileKfmPS& f) { f.DeletePS(Key(10)); };
    const int steps = Run(remove, 0);
    ASSERT_GE(steps, 4);
    const Files gone = Snapshot(tmp.Path());
    for (size_t i : test::SweepSteps(static_cast<size_t>(steps), 4, 13)) {
        SCOPED_TRACE("ended at step " + std::to_string(i + 1) + " of " + std::to_string(steps));
        Restore(tmp.Path(), old);
        ASSERT_EQ(Run(remove, static_cast<int>(i) + 1), 0);
        // Here Open() on the entry file alone has to settle the deletion, without the colour file
        // being opened separately as in the test above.
        ASSERT_EQ(test::InChild([&] {
                      tFileKfmPS f(Dir(), true, "_P12");
                      f.Open();
                      f.Close();
                      return 0;
                  }),
                  0);
        const Files now = Snapshot(tmp.Path());
        // Whole folders are compared, so an entry gone with its colours still stored, or the
        // reverse, matches neither side.
        EXPECT_TRUE(now == old || now == gone);
        // Snapshot skips dot names, so this file would go unnoticed in the comparison above.
        EXPECT_FALSE(fs::exists(tmp.Path() / ".P80_P12.DAT.delete"));
    }
}

}  // namespace
