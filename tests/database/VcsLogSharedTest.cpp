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
#include <fstream>
#include <functional>
#include <iostream>
#include <set>
#include <sstream>

#include "DbTestSupport.h"
#include "SqliteFaultVfs.h"
#include "VcsSupport.h"
#include "database/quordsadminSQLite.h"
#include "support/AsNobody.h"
#include "support/ShareMount.h"
#include "support/Sweep.h"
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

// Steps to run (from 1): every step in a full sweep (QUOR_FULL_SWEEPS=1, or QUOR_VCS_KILL_ALL=1,
// where QUOR_VCS_KILL_SHARD=i/n runs every n-th), else a fixed sample of `budget` steps that
// holds the first and the last.
std::vector<long> KillPoints(long total, size_t budget) {
    std::vector<long> points;
    const char* all = std::getenv("QUOR_VCS_KILL_ALL");
    const bool full = test::FullSweeps() || (all && std::string(all) == "1");
    long shard = 0, shards = 1;
    if (const char* s = std::getenv("QUOR_VCS_KILL_SHARD"); s && full) sscanf(s, "%ld/%ld", &shard, &shards);
    if (shards < 1) shards = 1;
    for (size_t k : test::SweepSteps(static_cast<size_t>(total), full ? static_cast<size_t>(total) : budget))
        if (static_cast<long>(k + 1) % shards == shard % shards) points.push_back(static_cast<long>(k + 1));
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
    const auto points = KillPoints(total, 8);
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
        std::vector<std::string> names;
        for (auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"VCSLOG.sqlite3"}) << "what the killed creator left is gone, step " << k;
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
    const auto points = KillPoints(total, 8);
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

// ---- other users of a shared log -------------------------------------------------------------

std::string ReadFile(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Opens the log as the logs do, reads the record "A" and tries to save one; answers "" when the
// record was read, the log is open read-only and the save was refused with `refusal`.
std::string ReadAndTrySave(const std::string& log, const std::string& refusal) {
    try {
        TVCSMDB db(log, false, false);
        if (!db.GetCurrentRecordRec(kFile, "A", false)) return "the record A was not read";
        if (!db.IsReadOnly()) return "not open read-only";
        db.CreateNewRecordRec(kFile, "B")->SetField("comment", "by nobody");
        try {
            db.Save();
            return "saved";
        } catch (const std::exception& e) {
            return std::string(e.what()).find(refusal) == std::string::npos ? std::string("save: ") + e.what() : "";
        }
    } catch (const std::exception& e) {
        return std::string("open: ") + e.what();
    }
}

// Another user made the log (new, or older: without the newer indexes, or in the older layout);
// a user who may only read it reads it, and neither that open nor a read-only open of the owner
// changes a byte of it.
TEST(VcsLogSharedByUsers, AUserWhoMayOnlyReadOpensNewAndOlderLogsAndNothingIsWritten) {
    const std::pair<const char*, const char*> cases[] = {
        {"new", ""},
        {"older indexes", "DROP INDEX Comments_IDX_0; DROP INDEX History_IDX_2; DROP INDEX ChangeHistory_IDX_1;"
                          "DROP INDEX File_UIDX_0;"},
        {"older layout", nullptr},
    };
    for (auto [what, change] : cases) {
        SCOPED_TRACE(what);
        test::TempDir dir("vcs-reader");
        ::chmod(dir.Path().c_str(), 0755);
        const std::string log = (dir / "VCSLOG.sqlite3").string();
        if (change) {
            {
                TVCSMDB db(log, false, false);
                db.CreateNewRecordRec(kFile, "A")->SetField("comment", "by the owner");
                db.Save();
            }
            test::Exec(log, change);
        } else {
            test::Exec(log, test::kOldLayout);
        }
        ::chmod(log.c_str(), 0644);
        const std::string before = ReadFile(log);
        EXPECT_EQ(test::AsNobody([&] { return ReadAndTrySave(log, "may only be read"); }), "");
        EXPECT_TRUE(ReadFile(log) == before) << "the log was changed";
        EXPECT_EQ(dir.Names(), std::vector<std::string>{"VCSLOG.sqlite3"});
        // The owner's read-only open leaves an older log as it is too.
        {
            TVCSMDB db(log, false, true);
            EXPECT_NE(db.GetCurrentRecordRec(kFile, "A", false), nullptr);
        }
        EXPECT_TRUE(ReadFile(log) == before) << "the log was changed";
        EXPECT_EQ(dir.Names(), std::vector<std::string>{"VCSLOG.sqlite3"});
    }
}

// A new log gets the mode SQLite gives a new database (0666 less the umask), and in a folder its
// group may write also the group's read and write bits, so every user the umask lets in, and every
// member of the folder's group, may use the shared log.
TEST(VcsLogSharedByUsers, ANewLogHasTheModeOfTheUmaskAndAnotherUserWritesIt) {
    for (mode_t mask : {mode_t(022), mode_t(002), mode_t(0)}) {
        SCOPED_TRACE(mask);
        test::TempDir dir("vcs-mode");
        ::chmod(dir.Path().c_str(), 0777);
        const std::string log = (dir / "VCSLOG.sqlite3").string();
        auto made = InChild([&](int fd) {
            ::umask(mask);
            TVCSMDB db(log, false, false);
            struct stat st {};
            ::stat(log.c_str(), &st);
            Report(fd, std::to_string(st.st_mode & 0777));
        });
        ASSERT_TRUE(made.Clean()) << made.Output;
        EXPECT_EQ(made.Output, std::to_string((0666 & ~mask) | 0660) + "\n");
        if (mask != 0) continue;
        const std::string out = test::AsNobody([&]() -> std::string {
            try {
                TVCSMDB db(log, false, false);
                if (db.IsReadOnly()) return "read-only";
                db.CreateNewRecordRec(kFile, "N")->SetField("comment", "by nobody");
                db.Save();
                return "";
            } catch (const std::exception& e) {
                return e.what();
            }
        });
        EXPECT_EQ(out, "");
        EXPECT_EQ(test::Shell(log, "PRAGMA integrity_check; SELECT Key_ FROM History;"), "ok\nN\n");
        ExpectUsableLog(log, "written by another user");
    }
}

TEST(VcsLogShared, AUserWhoCannotWriteTheFolderGetsAClearErrorAndNothingIsLeft) {
    test::TempDir dir("vcs-nobody");
    ::chmod(dir.Path().c_str(), 0755);
    const std::string out = test::AsNobody([&]() -> std::string {
        try {
            TVCSMDB db((dir / "VCSLOG.db").string(), false, false);
            return "opened";
        } catch (const Exception& e) {
            const std::string m = e.what();
            return m.find("Error while TVCSMDB.Create for") == 0 && m.find("\"" + dir.Path().string() + "\"") != std::string::npos
                       ? std::string()
                       : m;
        }
    });
    EXPECT_EQ(out, "");
    EXPECT_TRUE(dir.Names().empty());
}

// A user who may write the log but not its folder (where every change's journal is made) reads
// it, and a save is refused before anything is written, with an error that names the folder.
TEST(VcsLogSharedByUsers, AUserWhoMayWriteTheLogButNotItsFolderGetsAClearErrorBeforeAnyChange) {
    test::TempDir dir("vcs-folder");
    ::chmod(dir.Path().c_str(), 0755);
    const std::string log = (dir / "VCSLOG.sqlite3").string();
    {
        TVCSMDB db(log, false, false);
        db.CreateNewRecordRec(kFile, "A")->SetField("comment", "by the owner");
        db.Save();
    }
    ::chmod(log.c_str(), 0666);
    const std::string before = ReadFile(log);
    EXPECT_EQ(test::AsNobody([&] {
                  return ReadAndTrySave(log, "the folder \"" + dir.Path().string() + "\" may not be written");
              }),
              "");
    EXPECT_TRUE(ReadFile(log) == before) << "the log was changed";
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"VCSLOG.sqlite3"});
}

// A named pipe in the log's place is refused at once, never read.
TEST(VcsLogShared, ANamedPipeInTheLogsPlaceIsRefusedAtOnce) {
    test::TempDir dir("vcs-fifo");
    const std::string log = (dir / "VCSLOG.sqlite3").string();
    ASSERT_EQ(::mkfifo(log.c_str(), 0666), 0);
    auto run = InChild([&](int fd) {
        ::alarm(60);  // a hang ends the child, not the test
        try {
            TVCSMDB db(log, false, false);
            Report(fd, "opened");
        } catch (const std::exception& e) {
            Report(fd, e.what());
        }
    });
    EXPECT_TRUE(run.Clean()) << run.Output;
    EXPECT_NE(run.Output.find("is not a regular file"), std::string::npos) << run.Output;
}

// ---- leftovers of a killed creator -------------------------------------------------------------

// What a creator killed after each of its steps leaves is removed by the next open, however
// young; what a live creator holds stays.
TEST(VcsLogKilled, AfterEachStepOfCreatingTheNextOpenRemovesWhatTheCreatorLeft) {
    for (const char* step : {"temporary", "built", "linked", "placed"}) {
        SCOPED_TRACE(step);
        test::TempDir dir("vcs-leftover");
        const std::string log = (dir / "VCSLOG.sqlite3").string();
        auto run = InChild([&](int) {
            TVCSMDB::CreationStepHook = [step](const std::string& s) {
                if (s == step) ::raise(SIGKILL);
            };
            TVCSMDB db(log, false, false);
        });
        ASSERT_TRUE(run.Killed()) << run.Output;
        {
            TVCSMDB db(log, false, false);
            db.CreateNewRecordRec(kFile, "A")->SetField("comment", std::string("after a kill at ") + step);
            db.Save();
        }
        EXPECT_EQ(dir.Names(), std::vector<std::string>{"VCSLOG.sqlite3"});
        ExpectUsableLog(log, step);
        EXPECT_EQ(test::Shell(log, "PRAGMA integrity_check; SELECT Key_ FROM History;"), "ok\nA\n");
    }
}

// On a disk, and on a share that keeps byte-range locks to each workstation's mount (the creator
// and the other program each on a mount of their own, as two workstations).
TEST(VcsLogShared, ALiveCreatorsFileStaysWhileAnotherProcessOpensTheLog) {
    for (const bool share : {false, true})
        for (const char* step : {"temporary", "built"}) {
            SCOPED_TRACE(std::string(step) + (share ? " on a share keeping locks local" : " on a disk"));
            test::TempDir dir("vcs-livecreator");
            const fs::path folder = share ? dir / "share" : dir.Path();
            fs::create_directories(folder);
            // Runs body with the log's path as this workstation sees it.
            auto onWorkstation = [&](int ws, const std::function<std::string(const std::string&)>& body) {
                if (!share) return body((folder / "VCSLOG.sqlite3").string());
                const fs::path mnt = dir / ("ws" + std::to_string(ws));
                return test::OnOwnShareMount(folder, mnt, [&] { return body((mnt / "VCSLOG.sqlite3").string()); }, false,
                                             "workstation" + std::to_string(ws));
            };
            int paused[2], go[2];
            ASSERT_EQ(::pipe(paused), 0);
            ASSERT_EQ(::pipe(go), 0);
            const Child c = StartChild([&](int fd) {
                TVCSMDB::CreationStepHook = [&](const std::string& s) {
                    if (s != step) return;
                    (void)!::write(paused[1], "p", 1);
                    char b;
                    (void)!::read(go[0], &b, 1);
                };
                Report(fd, onWorkstation(0, [](const std::string& log) {
                           TVCSMDB db(log, false, false);
                           return std::string("opened");
                       }));
            });
            ::close(paused[1]);  // a child that ends early ends the read below
            ::close(go[0]);
            char b;
            if (::read(paused[0], &b, 1) != 1) {  // the child ended before its step: a skip or a failure
                (void)!::write(go[1], "g", 1);
                const ChildRun r = Finish(c);
                for (int fd : {paused[0], go[1]}) ::close(fd);
                if (r.Output.find("skip: ") != std::string::npos) GTEST_SKIP() << r.Output;
                FAIL() << r.Output;
            }
            auto creating = [&] {
                std::vector<std::string> names;
                for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
                return std::count_if(names.begin(), names.end(), [](const std::string& n) {
                    return n.size() > 9 && n.compare(n.size() - 9, 9, ".creating") == 0;
                });
            };
            EXPECT_EQ(creating(), 1);
            const ChildRun other = InChild([&](int fd) {
                Report(fd, onWorkstation(1, [](const std::string& log) {
                           TVCSMDB db(log, false, false);  // creates and places its own log
                           return std::string("opened");
                       }));
            });
            EXPECT_TRUE(other.Clean()) << other.Output;
            EXPECT_EQ(creating(), 1) << "the live creator's file stays";
            (void)!::write(go[1], "g", 1);
            const ChildRun r = Finish(c);
            for (int fd : {paused[0], go[1]}) ::close(fd);
            EXPECT_TRUE(r.Clean()) << r.Output;
            EXPECT_EQ(r.Output, "opened\n");
            std::vector<std::string> names;
            for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
            EXPECT_EQ(names, std::vector<std::string>{"VCSLOG.sqlite3"});
            ExpectUsableLog((folder / "VCSLOG.sqlite3").string(), step);
        }
}

// Only files of exactly the creators' name form are removed, never through a link.
TEST(VcsLogShared, AnOpenRemovesOnlyFilesOfTheCreatorsNameForm) {
    test::TempDir dir("vcs-nameform");
    const std::string victim = (dir / "victim").string();
    dir.Write("victim", "keep");
    const std::vector<std::pair<std::string, bool>> files = {
        {".VCSLOG.sqlite3.AbC123.creating", true},        // an earlier program's form
        {".VCSLOG.sqlite3.4711-AbC123.creating", true},
        {".VCSLOG.sqlite3.4711-AbC123.creating-journal", true},
        {".VCSLOG.sqlite3.4712-XyZ789.creating-journal", true},  // without its file
        {".VCSLOG.sqlite3.AbC1234.creating", false},
        {".VCSLOG.sqlite3.x1-AbC123.creating", false},
        {".VCSLOG.sqlite3.AbC123.creating.txt", false},
        {"VCSLOG.sqlite3.AbC123.creating", false},
        {".VCSCHANGE.sqlite3.AbC123.creating", false},
        {"VCSLOG.sqlite3.backup", false},
    };
    for (auto& [n, gone] : files) dir.Write(n, "left");
    ASSERT_EQ(::symlink(victim.c_str(), (dir / ".VCSLOG.sqlite3.4713-Link12.creating").c_str()), 0);
    { TVCSMDB db((dir / "VCSLOG.sqlite3").string(), false, false); }
    const auto names = dir.Names();
    for (auto& [n, gone] : files)
        EXPECT_EQ(std::count(names.begin(), names.end(), n), gone ? 0 : 1) << n;
    EXPECT_EQ(std::count(names.begin(), names.end(), ".VCSLOG.sqlite3.4713-Link12.creating"), 1) << "a link stays";
    EXPECT_EQ(dir.Read("victim"), "keep");
}

}  // namespace
}  // namespace quor
