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
            if (writer) EXPECT_EQ(Rows(old, "SELECT x FROM Other"), std::vector<std::string>{"B"});
            fs::remove_all(folder);
        }
    }
}

}  // namespace
}  // namespace quor::vcssetaside
