// Three programs doing mixed work on one numbered drawing archive while a fourth is killed again
// and again. QUOR_CADARCHIVE_SOAK_SECONDS sets how long they work (3 s unless set).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "ArchiveFixture.h"
#include "cadarchive/CadDos.h"

namespace quor::cadarchivetest {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Forks three workers that change one archive until a common deadline, while the parent starts and
// SIGKILLs a fourth program again and again. Each program opens the archive for itself through
// NewArchive and no memory is shared, so a worker hands its result to the parent in a text state
// file. Once the workers have been waited for and one more change has gone through, the parent
// lists the whole archive and compares it with what the workers noted. Last it counts index
// entries against the files on disk.
int SoakSeconds() {
    const char* v = std::getenv("QUOR_CADARCHIVE_SOAK_SECONDS");
    // atoi gives 0 for text that is no number, so "abc", "0" and "-5" end at the 3 s default just
    // as an unset variable does; "10" gives 10.
    const int s = v ? std::atoi(v) : 0;
    return s > 0 ? s : 3;
}

// Worker and Victim run in forked children on that process's copy of the fixture, so nothing they
// change in memory reaches the parent.
class ArchiveSoakTest : public ArchiveTest {
protected:
    // Answers "" on success, else the failed step and the path. The length is passed as 16 bits,
    // so content must stay below 65536 bytes; the callers here write only a drawing's short name.
    std::string Write(tCadDos& a, const std::string& path, const std::string& content) {
        std::unique_ptr<tFile> f;
        if (a.exRewrite(f, path) != cdOk || !f) return "create " + path;
        const bool ok = f->BlockWrite(content.data(), static_cast<uint16_t>(content.size()));
        f->Close();
        return ok ? "" : "write " + path;
    }
    static std::string Content(tCadDos& archive, const std::string& path) { return DrawingContent(archive, path); }
    // The drawings below folder, by path (folders are walked, not listed).
    static void Drawings(tCadDos& a, const std::string& folder, std::map<std::string, std::string>& out) {
        tExSearchRec s;
        // Subfolders are gathered first and entered after the loop, so this folder's search has
        // run to its end before the next one begins.
        std::vector<std::string> subs;
        for (int32_t r = a.exFindFirst(folder + "\\*", 511, s); r == cdOk; r = a.exFindNext(s)) {
            const std::string path = folder + "\\" + s.Name8;
            if (s.attr & 16)
                subs.push_back(path);
            else
                out[path] = Content(a, path);
        }
        for (const auto& sub : subs) Drawings(a, sub, out);
    }

    // One worker: creates, erases and renames its drawings, makes folders and deletes them as
    // trees, and looks its folders up; what it expects to be there goes to its state file.
    int Worker(int32_t p, Clock::time_point until, const std::string& stateFile) {
        auto a = NewArchive();
        // A fixed seed per worker (1, 7920 and 15839) repeats the same random draws in each run;
        // how far a worker gets and how the programs interleave still vary.
        std::mt19937 rng(static_cast<uint32_t>(p) * 7919u + 1u);
        const std::string home = "\\W" + std::to_string(p);
        // Changed only after the archive has reported success, so it holds exactly what the
        // archive owes this worker.
        std::map<std::string, std::string> mine;  // path -> content
        std::vector<std::string> folders{home};
        std::vector<std::string> errors;
        int32_t missed = 0, serial = 0, lookups = 0;
        while (Clock::now() < until) {
            // The roll picks the work: 35 in 100 create, 15 erase, 12 rename, 8 make a folder, 5
            // delete a tree, 25 look up. A branch whose condition fails passes the roll on: with
            // no drawings and fewer than six folders a 40 makes a folder, and with six folders a
            // 65 deletes a tree.
            const int32_t what = static_cast<int32_t>(rng() % 100);
            std::string name = "P";
            name += std::to_string(p);
            name += '-';
            // Goes up every round, whatever the work, so no name is used twice; the worker's
            // number in front keeps names apart in \SHARED. The final value also serves as the
            // count of operations.
            name += std::to_string(++serial);
            if (what < 35) {
                const std::string folder = rng() % 4 == 0 ? std::string("\\SHARED") : folders[rng() % folders.size()];
                const std::string path = folder + "\\" + name;
                if (auto e = Write(*a, path, name); !e.empty()) errors.push_back(e);
                else mine[path] = name;
            } else if (what < 50 && !mine.empty()) {
                auto it = std::next(mine.begin(), static_cast<long>(rng() % mine.size()));
                if (a->exErase(it->first) != cdOk) errors.push_back("erase " + it->first);
                else mine.erase(it);
            } else if (what < 62 && !mine.empty()) {
                auto it = std::next(mine.begin(), static_cast<long>(rng() % mine.size()));
                // exRename takes a bare name, while the map needs the full path: in round 9
                // \SHARED\P1-4 becomes \SHARED\P1-9R.
                const std::string to = it->first.substr(0, it->first.rfind('\\') + 1) + name + "R";
                if (a->exRename(it->first, name + "R") != cdOk) {
                    errors.push_back("rename " + it->first);
                } else {
                    // Copied before the erase, which destroys the entry it points to. The content
                    // stays the name the drawing was created with, so after a rename the two
                    // differ.
                    const std::string content = it->second;
                    mine.erase(it);
                    mine[to] = content;
                }
            } else if (what < 70 && folders.size() < 6) {
                const std::string folder = home + "\\F" + name;
                if (a->exMakeDir(folder) != cdOk) errors.push_back("make " + folder);
                else folders.push_back(folder);
            } else if (what < 75 && folders.size() > 1) {
                // Index 0 is the home folder and is never picked; with three folders this gives 1
                // or 2.
                const std::size_t i = 1 + rng() % (folders.size() - 1);
                const std::string folder = folders[i];
                if (a->DeleteTree(folder) != cdOk) {
                    errors.push_back("delete tree " + folder);
                } else {
                    folders.erase(folders.begin() + static_cast<long>(i));
                    // The closing backslash matters: without it, deleting \W0\FP0-1 would also
                    // drop the drawings noted below \W0\FP0-12.
                    std::erase_if(mine, [&](const auto& kv) { return kv.first.rfind(folder + "\\", 0) == 0; });
                }
            } else {
                // Nobody but this worker deletes folders below its home, and no program deletes
                // \SHARED, so each failed change of folder counts as a miss.
                for (const auto& f : folders) missed += a->exChangeDir(f) != cdOk;
                missed += a->exChangeDir("\\SHARED") != cdOk;
                lookups += static_cast<int32_t>(folders.size()) + 1;
            }
        }
        // Four counters come first, one per line, then tab-separated E and D lines; the test reads
        // them back in this order. Failures travel here, not in the exit code.
        std::ofstream out(stateFile);
        out << missed << "\n" << errors.size() << "\n" << serial << "\n" << lookups << "\n";
        for (const auto& e : errors) out << "E\t" << e << "\n";
        for (const auto& [path, content] : mine) out << "D\t" << path << "\t" << content << "\n";
        return 0;
    }

    // The program that gets killed: the same kinds of work in its own folder and the shared one.
    [[noreturn]] void Victim(int32_t life) {
        // Results are ignored because a killed program can report nothing. The parent judges its
        // drawings by name alone, so each is written with its own name as content, and the life
        // number keeps names of different lives apart.
        auto a = NewArchive();
        std::mt19937 rng(static_cast<uint32_t>(life));
        for (int32_t i = 0;; ++i) {
            std::string name = "K";
            name += std::to_string(life);
            name += '-';
            name += std::to_string(i);
            switch (rng() % 5) {
                case 0: Write(*a, "\\SHARED\\" + name, name); break;
                case 1: Write(*a, "\\K\\" + name, name); break;
                case 2:
                    if (a->exMakeDir("\\K\\S" + name) == cdOk) {
                        Write(*a, "\\K\\S" + name + "\\" + name, name);
                        Write(*a, "\\K\\S" + name + "\\" + name + "B", name + "B");
                    }
                    break;
                case 3: {
                    tExSearchRec s;
                    if (a->exFindFirst("\\K\\*", 511, s) == cdOk) {
                        const std::string path = "\\K\\" + s.Name8;
                        (s.attr & 16) ? a->DeleteTree(path) : a->exErase(path);
                    }
                    a->exFindClose(s);
                    break;
                }
                default: {
                    tExSearchRec s;
                    if (a->exFindFirst("\\K\\*", 32, s) == cdOk && (s.attr & 16) == 0)
                        a->exRename("\\K\\" + s.Name8, s.Name8 + "X");
                    a->exFindClose(s);
                }
            }
        }
    }
};

TEST_F(ArchiveSoakTest, ThreeWorkersAndAKilledFourthLoseNothing) {
    for (const char* f : {"\\W0", "\\W1", "\\W2", "\\SHARED", "\\K"}) ASSERT_EQ(fArchive->exMakeDir(f), cdOk);
    // Fixed before the forks, so all workers stop at the same moment.
    const auto until = Clock::now() + std::chrono::seconds(SoakSeconds());
    std::vector<pid_t> workers;
    for (int32_t p = 0; p < 3; ++p) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int r = 99;
            try {
                r = Worker(p, until, fBase + "/../state" + std::to_string(p));
            } catch (...) {
            }
            // _exit ends the child here; a return would carry it on into the rest of the test and
            // the fixture's teardown. 99 marks a worker ended by an exception.
            _exit(r);
        }
        workers.push_back(pid);
    }
    std::mt19937 rng(11);
    int32_t kills = 0;
    // However slowly a busy machine forks: the soak ends only after a few kills.
    while (Clock::now() < until || kills < 4) {
        const pid_t victim = fork();
        ASSERT_GE(victim, 0);
        if (victim == 0) {
            try {
                Victim(kills);
            } catch (...) {
            }
            _exit(98);
        }
        // Gives each victim between 30 and 229 ms to live.
        std::this_thread::sleep_for(std::chrono::milliseconds(30 + rng() % 200));
        ::kill(victim, SIGKILL);
        int status = 0;
        // Waiting for the end here means two victims never run at once.
        waitpid(victim, &status, 0);
        ++kills;
    }
    for (const pid_t pid : workers) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    // The next writer settles what the last killed program left in flux.
    auto a = NewArchive();
    ASSERT_EQ(a->exMakeDir("\\FINAL"), cdOk);

    std::map<std::string, std::string> listed;
    Drawings(*a, "", listed);
    std::map<std::string, std::string> expected;
    int32_t totalOps = 0, totalLookups = 0;
    for (int32_t p = 0; p < 3; ++p) {
        std::ifstream in(fBase + "/../state" + std::to_string(p));
        // The -1 stays when the state file cannot be opened, so a missing file fails both checks
        // below instead of passing as zero.
        int32_t missed = -1, errors = -1, ops = 0, lookups = 0;
        in >> missed >> errors >> ops >> lookups;
        totalOps += ops;
        totalLookups += lookups;
        EXPECT_EQ(missed, 0) << "worker " << p << ": lookups of existing folders that failed";
        EXPECT_EQ(errors, 0) << "worker " << p;
        std::string line;
        // The first line read is the empty rest after the fourth number; its kind is neither D nor
        // E, so it is passed over. On an E line, path holds the error text.
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string kind, path, content;
            std::getline(fields, kind, '\t');
            std::getline(fields, path, '\t');
            std::getline(fields, content, '\t');
            if (kind == "D") expected[path] = content;
            if (kind == "E") ADD_FAILURE() << "worker " << p << ": " << path;
        }
    }
    int32_t victims = 0;
    for (const auto& [path, content] : listed) {
        // The second test also catches victims' drawings in \SHARED, such as \SHARED\K2-5. No
        // worker path contains \K, as their names begin with P, W, F or SHARED.
        if (path.rfind("\\K\\", 0) == 0 || path.find("\\K") != std::string::npos) {
            // A killed program's drawing: its own name, or less of it when it was killed writing.
            const std::string name = path.substr(path.rfind('\\') + 1);
            const std::string stem = name.size() > 1 && name.back() == 'X' ? name.substr(0, name.size() - 1) : name;
            // Compares only as many characters as the content has: for K3-7X the contents K3-7,
            // K3- and an empty one pass, K3-8 fails. Renamed twice, K3-7XX keeps the stem K3-7X,
            // which still begins with K3-7.
            EXPECT_EQ(stem.compare(0, content.size(), content), 0) << path << ": " << content;
            ++victims;
            continue;
        }
        const auto it = expected.find(path);
        if (it == expected.end())
            ADD_FAILURE() << path << " is listed but was erased or never made";
        else
            EXPECT_EQ(content, it->second) << path;
    }
    for (const auto& [path, content] : expected) EXPECT_EQ(listed.count(path), 1u) << path << " is lost";
    EXPECT_GT(kills, 3);
    std::cout << "soak: " << SoakSeconds() << " s, " << kills << " kills, " << totalOps << " operations and "
              << totalLookups << " lookups by the workers, " << expected.size()
              << " drawings kept by the workers, " << victims << " by the killed programs\n";

    // On disk: every data file listed by one entry, every folder index by one folder.
    std::multiset<int32_t> numbers, dirs;
    std::set<int32_t> indexes;
    for (const std::string& dir : {fBase, fBase + "/INHALT"})
        for (const auto& f : fs::directory_iterator(dir)) {
            const std::string name = f.path().filename().string();
            EXPECT_NE(name.back(), '~') << name;
            if (name.rfind("INH", 0) != 0) continue;
            // INH0012.DAT gives 12. Index 0 is left out, so no folder entry is demanded for it.
            if (const int32_t n = std::atoi(name.c_str() + 3); n > 0) indexes.insert(n);
            for (const tDirEnt& e : ReadIndex(f.path().string())) (e.IsDir() ? dirs : numbers).insert(e.number);
        }
    int32_t files = 0;
    for (const auto& f : fs::directory_iterator(fBase + "/DATEIEN")) {
        const int32_t n = std::atoi(f.path().filename().c_str());
        ++files;
        EXPECT_EQ(numbers.count(n), 1u) << "data file " << n;
    }
    // Each data file has one entry by now, so equal totals mean that no entry lacks its file: 5
    // files against 6 entries would fail.
    EXPECT_EQ(static_cast<std::size_t>(files), numbers.size());
    for (const int32_t n : indexes) EXPECT_EQ(dirs.count(n), 1u) << "index " << n;
}

}  // namespace
}  // namespace quor::cadarchivetest
