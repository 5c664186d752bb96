// The version-control log as workstations meet it: a process killed at every step of creating a
// log and of a save, two processes creating and writing one log, a save that meets a reader's
// lock or a full disk, two logs making the first rows of one master file, and a log written by a
// newer program.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <random>
#include <set>
#include <sstream>

#include "SqliteFaultVfs.h"
#include "VcsSupport.h"
#include "database/quordsadminSQLite.h"
#include "support/AsNobody.h"
#include "support/TempDir.h"

namespace quor {
namespace {

namespace fs = std::filesystem;
using test::Rows;

const TVCSStammfileInfoRec kFile{"ART.DAT", 24, "Article"};

// What a forked child wrote and how it ended.
struct ChildRun {
    std::string Output;
    int Status = 0;
    bool Killed() const { return WIFSIGNALED(Status) && WTERMSIG(Status) == SIGKILL; }
    bool Clean() const { return WIFEXITED(Status) && WEXITSTATUS(Status) == 0; }
};

struct Child {
    pid_t Pid = -1;
    int Fd = -1;
};

// Forks a child that runs body, after reading one byte from goFd when given, and writes its
// reports to the descriptor it gets; an exception becomes the report "E:<message>" and exit code
// 1. The child never returns into the test.
Child StartChild(const std::function<void(int)>& body, int goFd = -1) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        int code = 0;
        if (goFd >= 0) {
            char c;
            (void)!::read(goFd, &c, 1);
        }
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
    return {pid, fds[0]};
}

ChildRun Finish(const Child& c) {
    ChildRun r;
    char buf[4096];
    for (ssize_t k; (k = ::read(c.Fd, buf, sizeof buf)) > 0;) r.Output.append(buf, static_cast<size_t>(k));
    ::close(c.Fd);
    ::waitpid(c.Pid, &r.Status, 0);
    return r;
}

ChildRun InChild(const std::function<void(int)>& body) { return Finish(StartChild(body)); }

void Report(int fd, const std::string& line) {
    const std::string l = line + "\n";
    (void)!::write(fd, l.data(), l.size());
}

std::vector<std::string> Lines(const std::string& s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// The log as another program finds it: intact, every table of ours there, no rows that point
// nowhere.
void ExpectUsableLog(const std::string& file, const std::string& context) {
    EXPECT_EQ(Rows(file, "PRAGMA integrity_check"), std::vector<std::string>{"ok"}) << context;
    EXPECT_TRUE(Rows(file, "PRAGMA foreign_key_check").empty()) << context;
    EXPECT_EQ(Rows(file, "SELECT count(*) FROM sqlite_master WHERE type='table' AND name IN "
                         "('Quorvane','File','Comments','History','ChangeHistory','CurrentRec','Metadata')"),
              std::vector<std::string>{"7"})
        << context;
}

std::string Key(int i) { return std::string("K").append(std::to_string(i)); }

std::string CommentOf(int i) { return i % 10 == 0 ? std::string("shared") : std::string("comment ").append(std::to_string(i)); }

// ---- a process killed while it writes ----------------------------------------------------------

// Steps to run: every step with QUOR_VCS_KILL_ALL=1 (QUOR_VCS_KILL_SHARD=i/n runs every n-th),
// else the first and last two and one step of each of `strata` spans between.
std::vector<long> KillPoints(long total, long strata) {
    std::vector<long> points;
    const char* all = std::getenv("QUOR_VCS_KILL_ALL");
    if (all && std::string(all) == "1") {
        long shard = 0, shards = 1;
        if (const char* s = std::getenv("QUOR_VCS_KILL_SHARD")) sscanf(s, "%ld/%ld", &shard, &shards);
        for (long k = 1; k <= total; ++k)
            if (k % shards == shard) points.push_back(k);
        return points;
    }
    std::set<long> pick{1, 2, total - 1, total};
    std::mt19937 rng(71);
    for (long s = 0; s < strata; ++s) {
        const long from = 1 + total * s / strata, to = std::max(from, total * (s + 1) / strata);
        pick.insert(from + static_cast<long>(rng() % static_cast<unsigned long>(to - from + 1)));
    }
    for (long k : pick)
        if (k >= 1 && k <= total) points.push_back(k);
    return points;
}

TEST(VcsLogKilled, AtStepsOfCreatingALogTheNextOpenFindsAUsableLog) {
    test::TempDir dir("vcs-kill-create");
    auto create = [](const std::string& log, long killAt, int fd) {
        test::SqliteFaultVfs vfs;
        test::SqliteFaultVfs::KillAt = killAt;
        TVCSMDB::CreationStepHook = [](const std::string&) { test::SqliteFaultVfs::Step(); };
        { TVCSMDB db(log, false, false); }
        Report(fd, std::to_string(test::SqliteFaultVfs::Steps));
    };
    auto counted = InChild([&](int fd) { create((dir / "probe.sqlite3").string(), 0, fd); });
    ASSERT_TRUE(counted.Clean()) << counted.Output;
    const long total = std::stol(counted.Output);
    EXPECT_GT(total, 10) << "the creation's steps were not reached";
    const auto points = KillPoints(total, 4);
    for (long k : points) {
        const fs::path folder = dir / std::to_string(k);
        fs::create_directories(folder);
        const std::string log = (folder / "VCSLOG.sqlite3").string();
        auto run = InChild([&](int fd) { create(log, k, fd); });
        ASSERT_TRUE(run.Killed()) << "step " << k << ": " << run.Output;
        {
            TVCSMDB db(log, false, false);
            auto* r = db.CreateNewRecordRec(kFile, "A");
            r->SetField("comment", "after a kill at step " + std::to_string(k));
            db.Save();
        }
        ExpectUsableLog(log, "killed at step " + std::to_string(k));
        EXPECT_EQ(Rows(log, "SELECT Key_ FROM History"), std::vector<std::string>{"A"}) << k;
        fs::remove_all(folder);
    }
    std::cout << "[ creation ] " << total << " steps, " << points.size() << " of them killed\n";
}

TEST(VcsLogKilled, AtStepsOfA300RecordSaveEveryRecordReportedSavedIsThere) {
    test::TempDir dir("vcs-kill-save");
    const std::string base = (dir / "template" / "VCSLOG.sqlite3").string();
    fs::create_directories(dir / "template");
    { TVCSMDB db(base, false, false); }
    constexpr int kRecords = 300;
    // Reports the number of records saved after each one; the records go out last first.
    auto save = [](const std::string& log, int fd) {
        TVCSMDB db(log, false, false);
        for (int i = 0; i < kRecords; ++i) {
            auto* r = db.CreateNewRecordRec(kFile, Key(i));
            r->SetField("comment", CommentOf(i));
            r->SetField("localrev", std::to_string(i));
            r->SetField("statusenum", "21");
        }
        db.OnProgressStep = [fd](void*, const std::string&, int32_t pos, int32_t) { Report(fd, std::to_string(pos)); };
        db.Save();
    };
    const std::string probe = (dir / "probe.sqlite3").string();
    fs::copy_file(base, probe);
    auto counted = InChild([&](int fd) {
        test::SqliteFaultVfs vfs;
        save(probe, fd);
        Report(fd, "steps " + std::to_string(test::SqliteFaultVfs::Steps));
    });
    ASSERT_TRUE(counted.Clean()) << counted.Output;
    const auto lines = Lines(counted.Output);
    ASSERT_EQ(lines.size(), static_cast<size_t>(kRecords + 1));
    const long total = std::stol(lines.back().substr(6));
    const auto points = KillPoints(total, 4);
    for (long k : points) {
        const std::string log = (dir / ("run" + std::to_string(k) + ".sqlite3")).string();
        fs::copy_file(base, log);
        auto run = InChild([&](int fd) {
            test::SqliteFaultVfs vfs;
            test::SqliteFaultVfs::KillAt = k;
            save(log, fd);
        });
        ASSERT_TRUE(run.Killed()) << "step " << k << ": " << run.Output;
        const auto reported = Lines(run.Output);
        const int saved = reported.empty() ? 0 : std::stoi(reported.back());
        {
            TVCSMDB db(log, false, false);
            for (int n = 1; n <= saved; ++n) {
                const int i = kRecords - n;
                auto* r = db.GetCurrentRecordRec(kFile, Key(i), false);
                ASSERT_NE(r, nullptr) << "step " << k << ": record " << i << " was reported saved";
                EXPECT_EQ(r->GetField("localrev"), std::to_string(i));
                EXPECT_EQ(r->GetField("comment"), CommentOf(i));
            }
            auto* again = db.CreateNewRecordRec(kFile, "after");
            again->SetField("comment", "comment 1");
            db.Save();
        }
        ExpectUsableLog(log, "killed at step " + std::to_string(k));
        EXPECT_EQ(Rows(log, "SELECT count(*) FROM History h JOIN CurrentRec c ON c.HistoryID = h.ID WHERE Key_='after'"),
                  std::vector<std::string>{"1"});
        fs::remove(log);
    }
    std::cout << "[ save ] " << total << " steps, " << points.size() << " of them killed\n";
}

// ---- two processes on one log ------------------------------------------------------------------

TEST(VcsLogShared, TwoProcessesCreateAndWriteOneLogAtOnce) {
    test::TempDir dir("vcs-two");
    test::CommentProviderScope provider;
    test::LogFile file;
    constexpr int kWrites = 60;
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    // Each writes as the master-file layer does: a log object per write.
    auto writer = [&](const std::string& who) {
        return [&, who](int fd) {
            for (int i = 0; i < kWrites; ++i) {
                TVCSLog log;
                log.SetPath(dir.Path().string());
                auto rec = test::MakeRec(who + std::to_string(i), 0, i);
                log.Add(file, &rec);
                log.Save();
                Report(fd, who + std::to_string(i));
            }
        };
    };
    const Child p = StartChild(writer("P"), go[0]), q = StartChild(writer("Q"), go[0]);
    (void)!::write(go[1], "gg", 2);  // both start at once
    const ChildRun runs[2] = {Finish(p), Finish(q)};
    ::close(go[0]);
    ::close(go[1]);
    const std::string log = (dir / "VCSLOG.sqlite3").string();
    std::set<std::string> reported;
    for (auto& r : runs) {
        EXPECT_TRUE(r.Clean()) << r.Output;
        for (auto& l : Lines(r.Output)) reported.insert(l);
    }
    EXPECT_EQ(reported.size(), 2u * kWrites) << "no write was refused";
    std::set<std::string> stored;
    for (auto& k : Rows(log, "SELECT Key_ FROM History h JOIN CurrentRec c ON c.HistoryID = h.ID")) stored.insert(k);
    EXPECT_EQ(stored, reported) << "every write reported saved is in the log";
    EXPECT_EQ(Rows(log, "SELECT count(*) FROM Quorvane"), std::vector<std::string>{"1"});
    EXPECT_EQ(Rows(log, "SELECT count(*) FROM File"), std::vector<std::string>{"1"});
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"VCSLOG.sqlite3"}) << "no file of a creation is left";
}

// Two log objects opened on a new log before either wrote: the second takes the root and file
// rows that the first made instead of adding its own.
TEST(VcsLogShared, TwoLogsWritingTheFirstRowOfOneMasterFileShareItsRows) {
    test::TempDir dir("vcs-first");
    test::CommentProviderScope provider;
    test::LogFile file;
    TVCSLog a, b;
    a.SetPath(dir.Path().string());
    b.SetPath(dir.Path().string());
    auto ra = test::MakeRec("A", 0, 1), rb = test::MakeRec("B", 0, 1);
    a.Add(file, &ra);
    b.Add(file, &rb);
    a.Save();
    EXPECT_NO_THROW(b.Save());
    auto rb2 = test::MakeRec("B2", 0, 1);
    b.Add(file, &rb2);
    EXPECT_NO_THROW(b.Save());
    const std::string log = (dir / "VCSLOG.sqlite3").string();
    EXPECT_EQ(Rows(log, "SELECT ID, Path_ FROM Quorvane"), std::vector<std::string>{"1|" + dir.Path().string()});
    EXPECT_EQ(Rows(log, "SELECT ID, QuorvaneID, Name_ FROM File"), std::vector<std::string>{"1|1|ART.DAT"});
    EXPECT_EQ(Rows(log, "SELECT Key_, FileID FROM History ORDER BY ID"),
              (std::vector<std::string>{"A|1", "B|1", "B2|1"}));
}

// ---- a save that fails ---------------------------------------------------------------------------

// Restores the busy timeout of the SQLite connection.
struct BusyTimeout {
    explicit BusyTimeout(int32_t ms) : fOld(SQLiteBusyTimeoutMs) { SQLiteBusyTimeoutMs = ms; }
    ~BusyTimeout() { SQLiteBusyTimeoutMs = fOld; }
    int32_t fOld;
};

enum class Cause { ReadersLock, FullDisk };
enum class Kind { New, Changed, Deleted };

TEST(VcsLogFailedSave, TheRecordStaysAsItWasNoLockIsHeldAndTheRetryWritesIt) {
    const std::pair<Cause, const char*> causes[] = {{Cause::ReadersLock, "locked"}, {Cause::FullDisk, "full"}};
    for (auto [cause, message] : causes)
        for (Kind kind : {Kind::New, Kind::Changed, Kind::Deleted}) {
            const std::string what = std::string(cause == Cause::ReadersLock ? "reader's lock" : "full disk") + ", " +
                                     (kind == Kind::New ? "new" : kind == Kind::Changed ? "changed" : "deleted");
            SCOPED_TRACE(what);
            test::TempDir dir("vcs-failsave");
            const std::string log = (dir / "VCSLOG.sqlite3").string();
            {
                TVCSMDB db(log, false, false);
                for (auto* k : {"OLD", "DEL"}) db.CreateNewRecordRec(kFile, k)->SetField("comment", "before");
                db.Save();
            }
            BusyTimeout timeout(100);
            auto vfs = std::make_unique<test::SqliteFaultVfs>();
            auto db = std::make_unique<TVCSMDB>(log, false, false);
            TVCSRecordRec* r = nullptr;
            if (kind == Kind::New) {
                r = db->CreateNewRecordRec(kFile, "NEW");
                r->SetField("comment", "new");
            } else {
                r = db->GetCurrentRecordRec(kFile, kind == Kind::Changed ? "OLD" : "DEL", false);
                ASSERT_NE(r, nullptr);
                if (kind == Kind::Changed)
                    r->SetField("comment", "after");
                else
                    r->SetToDelete(true);
            }
            const auto before = r->State();
            sqlite3* reader = nullptr;
            if (cause == Cause::ReadersLock) {
                ASSERT_EQ(sqlite3_open(log.c_str(), &reader), SQLITE_OK);
                ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM History;", nullptr, nullptr, nullptr), SQLITE_OK);
            } else {
                test::SqliteFaultVfs::FullFrom = test::SqliteFaultVfs::Steps + 1;
            }
            try {
                db->Save();
                ADD_FAILURE() << "the save must fail";
            } catch (const std::exception& e) {
                EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
            }
            EXPECT_FALSE(db->Connection().InTransaction());
            const auto after = r->State();
            EXPECT_EQ(after.Attrs, before.Attrs);
            EXPECT_EQ(after.Id, before.Id);
            EXPECT_EQ(after.Changed, before.Changed);
            EXPECT_EQ(after.ToDelete, before.ToDelete);
            if (reader) {
                sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
                sqlite3_close(reader);
            }
            test::SqliteFaultVfs::FullFrom = 0;
            // Nothing of the failed save holds the file: another writer gets it at once.
            sqlite3* other = nullptr;
            sqlite3_open(log.c_str(), &other);
            EXPECT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; COMMIT;", nullptr, nullptr, nullptr), SQLITE_OK)
                << sqlite3_errmsg(other);
            sqlite3_close(other);
            EXPECT_NO_THROW(db->Save()) << "the retry writes the record";
            db.reset();  // closed: the write stays
            vfs.reset();
            const auto comments =
                Rows(log, "SELECT Key_, c.Comment_ FROM History h JOIN CurrentRec r ON r.HistoryID = h.ID JOIN Comments c "
                          "ON c.ID = h.CommentID ORDER BY Key_");
            const std::vector<std::string> expected =
                kind == Kind::New       ? std::vector<std::string>{"DEL|before", "NEW|new", "OLD|before"}
                : kind == Kind::Changed ? std::vector<std::string>{"DEL|before", "OLD|after"}
                                        : std::vector<std::string>{"OLD|before"};
            EXPECT_EQ(comments, expected);
            ExpectUsableLog(log, what);
        }
}

// ---- a log written by a newer program ------------------------------------------------------------

TEST(VcsLogSchemaShared, ANewerProgramsLogKeepsWhatThisOneDoesNotKnowAndGetsWhatItLacks) {
    test::TempDir dir("vcs-newer");
    const std::string log = (dir / "VCSLOG.sqlite3").string();
    { TVCSMDB db(log, false, false); }
    test::Exec(log,
               "CREATE TABLE Future (X TEXT); INSERT INTO Future VALUES ('kept');"
               "ALTER TABLE History ADD COLUMN Future_ TEXT;"
               "CREATE INDEX History_Future ON History (User_, Date_);"
               // As an older log: without the indexes of the comment lookups, and with one of our
               // index names on other columns.
               "DROP INDEX Comments_IDX_0; DROP INDEX History_IDX_2; CREATE INDEX History_IDX_2 ON History (Time_);");
    {
        TVCSMDB db(log, false, false);
        db.CreateNewRecordRec(kFile, "A")->SetField("comment", "x");
        db.Save();
    }
    EXPECT_EQ(Rows(log, "SELECT X FROM Future"), std::vector<std::string>{"kept"});
    EXPECT_EQ(Rows(log, "SELECT name FROM pragma_index_info('History_Future')"),
              (std::vector<std::string>{"User_", "Date_"}));
    EXPECT_EQ(Rows(log, "SELECT Key_, Future_ FROM History"), std::vector<std::string>{"A|NULL"});
    EXPECT_EQ(Rows(log, "SELECT name FROM pragma_index_info('History_IDX_2')"), std::vector<std::string>{"Time_"})
        << "an index under one of our names stays; ours takes another";
    // Each save looks its comment up and counts its users through an index, whatever the log's size.
    for (auto* q : {"SELECT ID FROM Comments WHERE Comment_ = 'x'", "SELECT count(ID) FROM History WHERE CommentID = 1",
                    "SELECT count(ID) FROM ChangeHistory WHERE CommentID = 1",
                    "DELETE FROM ChangeHistory WHERE HistoryID = 1"}) {
        const auto plan = Rows(log, std::string("EXPLAIN QUERY PLAN ") + q);
        ASSERT_FALSE(plan.empty()) << q;
        EXPECT_NE(plan.back().find("USING"), std::string::npos) << q << ": " << plan.back();
    }
}

// ---- a user who may not write the folder ---------------------------------------------------------

TEST(VcsLogShared, AUserWhoCannotWriteTheFolderGetsAClearErrorAndNothingIsLeft) {
    test::TempDir dir("vcs-nobody");
    ::chmod(dir.Path().c_str(), 0755);
    const std::string out = test::AsNobody([&]() -> std::string {
        try {
            TVCSMDB db((dir / "VCSLOG.db").string(), false, false);
            return "opened";
        } catch (const Exception& e) {
            const std::string m = e.what();
            return m.find("Error while TVCSMDB.Create for") == 0 ? std::string() : m;
        }
    });
    EXPECT_EQ(out, "");
    EXPECT_TRUE(dir.Names().empty());
}

}  // namespace
}  // namespace quor
