// A log past its size limit is set aside at the next writable open and a new one is made under its
// name. A save killed at any step before that open leaves its journal beside the old log, and
// another program may be inside a write transaction at that moment: the open takes the killed
// change back into the old log and waits for the live one before it sets the old log aside. The
// new log holds only its own records and passes the integrity check (SQLite's and the sqlite3
// tool's); the old one holds every record reported saved and every committed change.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "SqliteFaultVfs.h"
#include "VcsSupport.h"
#include "database/st_vcs.mdb.h"
#include "support/ExfatStick.h"
#include "support/ForkedPrograms.h"
#include "support/ShareMount.h"
#include "support/Sweep.h"
#include "support/TempDir.h"

namespace quor::vcssetaside {
namespace {

namespace fs = std::filesystem;
using test::Rows;

const TVCSStammfileInfoRec kArticles{"ART.DAT", 24, "Article"};
constexpr int kRecords = 40;

struct Ended {
    std::vector<std::string> Lines;
    int Status = 0;
    bool Killed() const { return WIFSIGNALED(Status) && WTERMSIG(Status) == SIGKILL; }
    bool Clean() const { return WIFEXITED(Status) && WEXITSTATUS(Status) == 0; }
};

// A forked program running body(fd): what it wrote to fd a line each and how it ended.
struct Program {
    pid_t Pid = -1;
    int Fd = -1;
    explicit Program(const std::function<void(int)>& body) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        Pid = ::fork();
        if (Pid == 0) {
            ::close(fds[0]);
            int code = 0;
            try {
                body(fds[1]);
            } catch (const std::exception& e) {
                const std::string m = std::string("E:") + e.what() + "\n";
                (void)!::write(fds[1], m.data(), m.size());
                code = 1;
            }
            ::_exit(code);
        }
        ::close(fds[1]);
        Fd = fds[0];
    }
    // The next line it writes ("" once it ended).
    std::string Line() {
        std::string l;
        for (char c; ::read(Fd, &c, 1) == 1 && c != '\n';) l += c;
        return l;
    }
    Ended Finish() {
        Ended r;
        std::string all;
        char buf[4096];
        for (ssize_t k; (k = ::read(Fd, buf, sizeof buf)) > 0;) all.append(buf, static_cast<size_t>(k));
        ::close(Fd);
        ::waitpid(Pid, &r.Status, 0);
        std::istringstream in(all);
        for (std::string l; std::getline(in, l);) r.Lines.push_back(l);
        return r;
    }
};

void Say(int fd, const std::string& line) {
    const std::string l = line + "\n";
    (void)!::write(fd, l.data(), l.size());
}

std::string Key(int i) { return "K" + std::to_string(i); }

// Saves kRecords records, reporting the count saved after each (they go out last first).
void SaveRecords(const std::string& log, int fd) {
    TVCSMDB db(log, false, false);
    for (int i = 0; i < kRecords; ++i) {
        auto* r = db.CreateNewRecordRec(kArticles, Key(i));
        r->SetField("comment", "comment " + std::to_string(i));
        r->SetField("localrev", std::to_string(i));
    }
    db.OnProgressStep = [fd](void*, const std::string&, int32_t pos, int32_t) { Say(fd, std::to_string(pos)); };
    db.Save();
}

// The sqlite3 tool's verdict on a file, read only.
std::string ToolIntegrity(const std::string& file) {
    const std::string cmd = "sqlite3 -readonly '" + file + "' 'PRAGMA integrity_check' 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return "no sqlite3 tool";
    std::string out;
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

TEST(VcsLogSetAside, AKilledSaveGoesBackIntoTheOldLogAndTheNewLogHoldsOnlyItsOwn) {
    test::TempDir dir("vcs-set-aside");
    const std::string base = (dir / "template" / "VCSLOG.sqlite3").string();
    fs::create_directories(dir / "template");
    {
        TVCSMDB db(base, false, false);
        db.CreateNewRecordRec(kArticles, "A")->SetField("comment", "before");
        db.Save();
    }
    // The steps of the save, counted once.
    const std::string probe = (dir / "probe.sqlite3").string();
    fs::copy_file(base, probe);
    Program counting([&](int fd) {
        test::SqliteFaultVfs vfs;
        SaveRecords(probe, fd);
        Say(fd, "steps " + std::to_string(test::SqliteFaultVfs::Steps));
    });
    const Ended counted = counting.Finish();
    ASSERT_TRUE(counted.Clean() && !counted.Lines.empty()) << (counted.Lines.empty() ? "" : counted.Lines.back());
    const long total = std::stol(counted.Lines.back().substr(6));
    std::vector<long> points;
    for (size_t k : test::SweepSteps(static_cast<size_t>(total), 8)) points.push_back(static_cast<long>(k) + 1);

    for (const bool writer : {false, true}) {
        for (const long k : points) {
            const std::string where = std::string(writer ? "another program writing, " : "") + "killed at step " +
                                      std::to_string(k) + " of " + std::to_string(total);
            SCOPED_TRACE(where);
            const fs::path folder = dir / ((writer ? "w" : "n") + std::to_string(k));
            fs::create_directories(folder);
            const std::string log = (folder / "VCSLOG.sqlite3").string();
            fs::copy_file(base, log);
            Program killed([&](int fd) {
                test::SqliteFaultVfs vfs;
                test::SqliteFaultVfs::KillAt = k;
                SaveRecords(log, fd);
            });
            const Ended save = killed.Finish();
            ASSERT_TRUE(save.Killed()) << (save.Lines.empty() ? "" : save.Lines.back());
            const int saved = save.Lines.empty() ? 0 : std::stoi(save.Lines.back());

            // Another program inside a write transaction of the old log; it commits once the
            // open has begun.
            int go[2];
            ASSERT_EQ(::pipe(go), 0);
            std::unique_ptr<Program> other;
            if (writer) {
                other = std::make_unique<Program>([&](int fd) {
                    sqlite3* db = nullptr;
                    sqlite3_open_v2(log.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
                    sqlite3_busy_timeout(db, 600000);
                    const int began = sqlite3_exec(db,
                                                   "BEGIN IMMEDIATE; CREATE TABLE IF NOT EXISTS Other(x);"
                                                   "INSERT INTO Other VALUES('B')",
                                                   nullptr, nullptr, nullptr);
                    Say(fd, began == SQLITE_OK ? "inside" : std::string("E:") + sqlite3_errmsg(db));
                    char c;
                    (void)!::read(go[0], &c, 1);
                    const int rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
                    Say(fd, rc == SQLITE_OK ? "committed" : std::string("E:") + sqlite3_errmsg(db));
                    sqlite3_close(db);
                });
                ASSERT_EQ(other->Line(), "inside");
            }
            // The open past the limit, and one save into the new log.
            Program opener([&](int fd) {
                TVCSMDB::SetAsideSize = 1;
                bool told = false;
                TVCSMDB::CreationStepHook = [&](const std::string&) {
                    if (!told) Say(fd, "open begun");
                    told = true;
                };
                TVCSMDB db(log, false, false);
                db.CreateNewRecordRec(kArticles, "N")->SetField("comment", "new");
                db.Save();
                Say(fd, "saved");
            });
            if (writer) {
                EXPECT_EQ(opener.Line(), "open begun");
                ASSERT_EQ(::write(go[1], "g", 1), 1);
                const Ended w = other->Finish();
                EXPECT_EQ(w.Lines, std::vector<std::string>{"committed"});
            }
            ::close(go[0]);
            ::close(go[1]);
            const Ended opened = opener.Finish();
            EXPECT_TRUE(opened.Clean()) << (opened.Lines.empty() ? "" : opened.Lines.back());

            std::vector<std::string> asides, journals;
            for (const auto& e : fs::directory_iterator(folder)) {
                const std::string n = e.path().filename().string();
                if (n.find("-journal") != std::string::npos) journals.push_back(n);
                if (n != "VCSLOG.sqlite3" && n.rfind("VCSLOG", 0) == 0 && n.size() > 8 &&
                    n.compare(n.size() - 8, 8, ".sqlite3") == 0)
                    asides.push_back(e.path().string());
            }
            EXPECT_TRUE(journals.empty()) << journals.front();
            // The new log: its own record alone, whole.
            EXPECT_EQ(Rows(log, "SELECT Key_ FROM History"), std::vector<std::string>{"N"});
            EXPECT_EQ(Rows(log, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
            EXPECT_EQ(ToolIntegrity(log), "ok");
            EXPECT_EQ(Rows(log, "SELECT count(*) FROM sqlite_master WHERE name='Other'"), std::vector<std::string>{"0"});
            // The old log: every record reported saved, and the other program's change.
            ASSERT_EQ(asides.size(), 1u);
            const std::string& old = asides.front();
            EXPECT_EQ(Rows(old, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
            EXPECT_EQ(ToolIntegrity(old), "ok");
            const auto keys = Sorted(Rows(old, "SELECT Key_ FROM History"));
            std::vector<std::string> expected{"A"};
            for (int n = 1; n <= saved; ++n) expected.push_back(Key(kRecords - n));
            std::vector<std::string> missing;
            for (const auto& key : expected)
                if (!std::binary_search(keys.begin(), keys.end(), key)) missing.push_back(key);
            EXPECT_TRUE(missing.empty()) << missing.size() << " records reported saved are missing, " << missing.front();
            EXPECT_EQ(std::count(keys.begin(), keys.end(), "N"), 0);
            if (writer) {
                EXPECT_EQ(Rows(old, "SELECT x FROM Other"), std::vector<std::string>{"B"});
            }
            fs::remove_all(folder);
        }
    }
}


// ---- saves under way while a third program sets the log aside ---------------------------------
// Two programs each save kChanges changes, opening the log for each change as master data does,
// while a third opens the log past its limit and sets it aside: no save is refused, every change
// is in exactly one of the two logs, both logs are whole and no journal is left beside either.
// On every medium users keep the log on: a share that keeps each workstation's locks to itself
// (each saver on its own mount, a machine of its own), one that forwards them, an exFAT stick, a
// disk.
namespace together {

constexpr int kChanges = 40;
constexpr int kSavers = 2;

struct Progress {
    std::atomic<int> saved[kSavers];
    std::atomic<int> ended[kSavers];
};

std::string ChangeKey(int p, int i) { return "P" + std::to_string(p) + "-" + std::to_string(i); }

std::string SaveChanges(const std::string& log, int p, Progress* progress) {
    struct Ends {
        std::atomic<int>& ended;
        ~Ends() { ended = 1; }
    } ends{progress->ended[p]};
    for (int i = 1; i <= kChanges; ++i) {
        try {
            TVCSMDB db(log, false, false);
            db.CreateNewRecordRec(kArticles, ChangeKey(p, i))->SetField("comment", "change " + std::to_string(i));
            db.Save();
        } catch (const std::exception& e) {
            return "save " + std::to_string(i) + " of program " + std::to_string(p) + " refused: " + e.what();
        }
        progress->saved[p] = i;
    }
    return "";
}

// Opens the log past its limit once both savers are under way; saves one change into the new log.
std::string SetAsideWhileSaving(const std::string& log, Progress* progress) {
    while ((progress->saved[0] < kChanges / 4 || progress->saved[1] < kChanges / 4) &&
           !progress->ended[0] && !progress->ended[1])
        ::usleep(200);
    TVCSMDB::SetAsideSize = 1;
    try {
        TVCSMDB db(log, false, false);
        db.CreateNewRecordRec(kArticles, "N")->SetField("comment", "new log");
        db.Save();
    } catch (const std::exception& e) {
        return std::string("the open that sets the log aside failed: ") + e.what();
    }
    return "";
}

// The logs of the folder: the log itself first, then the ones set aside.
std::vector<std::string> LogsIn(const fs::path& folder) {
    std::vector<std::string> out{(folder / "VCSLOG.sqlite3").string()};
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string n = e.path().filename().string();
        if (n != "VCSLOG.sqlite3" && n.rfind("VCSLOG", 0) == 0 && n.size() > 8 && n.compare(n.size() - 8, 8, ".sqlite3") == 0)
            out.push_back(e.path().string());
    }
    return out;
}

// "" when both logs are whole and hold every change once between them.
std::string EveryChangeInOneLog(const fs::path& folder, const Progress& progress) {
    std::string out;
    const auto logs = LogsIn(folder);
    if (logs.size() != 2) out += std::to_string(logs.size()) + " logs instead of the log and one set aside; ";
    std::map<std::string, int> seen;
    for (const auto& log : logs) {
        if (const std::string v = ToolIntegrity(log); v != "ok") out += fs::path(log).filename().string() + ": " + v + "; ";
        for (const auto& key : Rows(log, "SELECT Key_ FROM History")) ++seen[key];
    }
    for (int p = 0; p < kSavers; ++p) {
        int lost = 0, doubled = 0;
        for (int i = 1; i <= progress.saved[p]; ++i) {
            const int n = seen[ChangeKey(p, i)];
            lost += n == 0;
            doubled += n > 1;
        }
        if (lost || doubled || progress.saved[p] != kChanges)
            out += "program " + std::to_string(p) + ": " + std::to_string(progress.saved[p].load()) + " saved, " +
                   std::to_string(lost) + " lost, " + std::to_string(doubled) + " doubled; ";
    }
    if (seen["N"] != 1) out += "the new log's change is there " + std::to_string(seen["N"]) + " times; ";
    if (logs.size() == 2 && Rows(logs[0], "SELECT count(*) FROM History WHERE Key_ = 'N'") != std::vector<std::string>{"1"})
        out += "the new log's change is not in the log under the name; ";
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().find("-journal") != std::string::npos)
            out += "a journal stays: " + e.path().filename().string() + "; ";
    return out;
}

enum class Medium { ShareHidingLocks, ShareForwardingLocks, ExfatStick, Disk };
struct MediumCase {
    Medium medium;
    const char* label;
};
const MediumCase kMedia[] = {{Medium::ShareHidingLocks, "share keeping locks local"},
                             {Medium::ShareForwardingLocks, "share forwarding locks"},
                             {Medium::ExfatStick, "exFAT stick"},
                             {Medium::Disk, "disk"}};

class VcsLogSetAsideWhileSaving : public ::testing::TestWithParam<size_t> {};

TEST_P(VcsLogSetAsideWhileSaving, NoSaveIsRefusedAndEveryChangeIsInExactlyOneLog) {
    const MediumCase& c = kMedia[GetParam()];
    SCOPED_TRACE(c.label);
    test::TempDir dir("vcs-aside-saving");
    auto* progress = test::SharedBlock<Progress>();
    ASSERT_NE(progress, nullptr);
    // The log exists with one change before the programs start.
    auto seed = [](const fs::path& folder) {
        TVCSMDB db((folder / "VCSLOG.sqlite3").string(), false, false);
        db.CreateNewRecordRec(kArticles, "A")->SetField("comment", "before");
        db.Save();
    };
    auto onFolder = [&](const fs::path& folder) {
        seed(folder);
        const std::string log = (folder / "VCSLOG.sqlite3").string();
        const std::string ran = test::RunPrograms({[&] { return SaveChanges(log, 0, progress); },
                                                   [&] { return SaveChanges(log, 1, progress); },
                                                   [&] { return SetAsideWhileSaving(log, progress); }});
        return ran.empty() ? EveryChangeInOneLog(folder, *progress) : ran;
    };
    std::string out;
    switch (c.medium) {
        case Medium::ShareHidingLocks:
        case Medium::ShareForwardingLocks: {
            const bool forward = c.medium == Medium::ShareForwardingLocks;
            const fs::path share = dir / "share";
            fs::create_directories(share);
            seed(share);
            const std::string log = "VCSLOG.sqlite3";
            auto workstation = [&](int p, const std::function<std::string(const std::string&)>& body) {
                return [&, p, body]() -> std::string {
                    const fs::path mnt = dir / ("ws" + std::to_string(p));
                    return test::OnOwnShareMount(share, mnt, [&] { return body((mnt / log).string()); }, forward,
                                                 forward ? std::string() : "workstation" + std::to_string(p));
                };
            };
            out = test::RunPrograms(
                {workstation(0, [&](const std::string& l) { return SaveChanges(l, 0, progress); }),
                 workstation(1, [&](const std::string& l) { return SaveChanges(l, 1, progress); }),
                 workstation(2, [&](const std::string& l) { return SetAsideWhileSaving(l, progress); })});
            if (out.find("skip: ") == std::string::npos && out.empty()) out = EveryChangeInOneLog(share, *progress);
            break;
        }
        case Medium::ExfatStick:
            if (::geteuid() != 0) GTEST_SKIP() << "needs root for a stick";
            out = test::OnExfatStick(
                dir.Path(), "32K", 64, [&](const fs::path& mnt, const test::CacheDropper&) { return onFolder(mnt); }, false);
            break;
        case Medium::Disk:
            out = onFolder(dir.Path());
            break;
    }
    if (out.find("skip: ") != std::string::npos) GTEST_SKIP() << out;
    EXPECT_EQ(out, "");
}
INSTANTIATE_TEST_SUITE_P(Media, VcsLogSetAsideWhileSaving, ::testing::Range<size_t>(0, std::size(kMedia)));

// A program that opened the log before another set it aside saves into the log under the name,
// never into the one set aside, and leaves no journal beside either.
TEST(VcsLogSetAside, AConnectionOpenedBeforeTheSetAsideSavesIntoTheNewLog) {
    test::TempDir dir("vcs-aside-kept");
    const std::string log = (dir / "VCSLOG.sqlite3").string();
    {
        TVCSMDB db(log, false, false);
        db.CreateNewRecordRec(kArticles, "A")->SetField("comment", "before");
        db.Save();
    }
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    Program kept([&](int fd) {
        TVCSMDB db(log, false, false);
        db.CreateNewRecordRec(kArticles, "K1")->SetField("comment", "kept");
        Say(fd, "open");
        char c;
        (void)!::read(go[0], &c, 1);
        db.Save();
        db.CreateNewRecordRec(kArticles, "K2")->SetField("comment", "kept");
        db.Save();
        Say(fd, "saved");
    });
    ASSERT_EQ(kept.Line(), "open");
    Program aside([&](int fd) {
        TVCSMDB::SetAsideSize = 1;
        TVCSMDB db(log, false, false);
        Say(fd, "aside");
    });
    const Ended setAside = aside.Finish();
    EXPECT_TRUE(setAside.Clean()) << (setAside.Lines.empty() ? "" : setAside.Lines.back());
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    const Ended saved = kept.Finish();
    ::close(go[0]);
    ::close(go[1]);
    EXPECT_EQ(saved.Lines, std::vector<std::string>{"saved"});
    const auto logs = together::LogsIn(dir.Path());
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_EQ(Sorted(Rows(logs[0], "SELECT Key_ FROM History")), (std::vector<std::string>{"K1", "K2"}));
    EXPECT_EQ(Rows(logs[1], "SELECT Key_ FROM History"), std::vector<std::string>{"A"});
    for (const auto& l : logs) EXPECT_EQ(ToolIntegrity(l), "ok") << l;
    for (const auto& e : fs::directory_iterator(dir.Path()))
        EXPECT_EQ(e.path().filename().string().find("-journal"), std::string::npos) << e.path();
}

}  // namespace together
}  // namespace
}  // namespace quor::vcssetaside
