// Three workstations (processes with objects of their own) save and delete articles in one folder
// at the same time, each opening the article file for writing around every save as the programs
// do; one of them is killed at a random moment. No save is refused or reported while another one
// runs, and a new process finds every acknowledged save once, no deleted article, each file in key
// order, and after the last clean close nothing beside the files but their backups.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "KfmConvertEnv.h"
#include "KfmFixture.h"
#include "articles/Kfm.ColorEntries.h"
#include "articles/Kfm.Entry.h"
#include "articles/Kfm.LabourHours.h"
#include "articles/Kfm.Registrations.h"
#include "base/Basics.h"
#include "masterdata/MemoryMappedFile.h"
#include "masterdata/ForkedKeyFiles.h"
#include "masterdata/StammFixtures.h"
#include "support/Sweep.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using namespace quor;

namespace {

constexpr int kStations = 3;
constexpr int kFixtureArticles = 30;  // numbers 10, 20, ..., 300

// What a station tells the parent, one fixed-size message per write (atomic on a pipe).
struct Note {
    char what;  // 'b': begins a change of `number`; 'i': sorted in; 'd': deleted; 'f': failure text follows
    int8_t station;
    int32_t number;
    char text[116];
};
static_assert(sizeof(Note) <= PIPE_BUF);

void Send(int fd, char what, int station, int32_t number, const std::string& text = {}) {
    Note n{};
    n.what = what;
    n.station = static_cast<int8_t>(station);
    n.number = number;
    std::strncpy(n.text, text.c_str(), sizeof n.text - 1);
    while (write(fd, &n, sizeof n) < 0 && errno == EINTR) {
    }
}

// The numbers a station may touch: its new ones interleave with the fixture's, and every third
// fixture article is its own to delete.
int32_t NewNumber(int station, int j) { return 10 * j + 3 + station * 3; }
bool OwnsFixture(int station, int32_t number) { return (number / 10) % kStations == station; }

std::shared_ptr<TKfmEntry> NewArticle(tFileKfm& f, int32_t number) {
    auto e = std::make_shared<TKfmEntry>(f.SubEntryHandlers());
    tStKfm r = test::KfmFixtureRecord(number);
    e->SetRecord(&r);
    for (int c = 1; c <= 2; ++c) e->AddColor()->SetColorKey("C" + std::to_string(c));
    e->AddLabourHour()->SetTimeIndex(number % 50 + 1);
    if (number % 4 == 1) e->SetInactive(true);  // an override in the customer file
    return e;
}

// One workstation: `ops` saves and deletions of its own articles, each under its own writing
// open; every finished one is told only after its close returned. Fatal-error reports and
// refusals are told as failures and the station goes on.
void Station(const std::string& dir, int station, int ops, uint32_t seed, int notes) {
    SetFatalErrorHandler([notes, station](const std::string& m, const std::string& d, const std::exception*) {
        Send(notes, 'f', station, 0, "report: " + m + " " + d);
    });
    MappedFileOpenTiming.RetryWait = std::chrono::milliseconds(5);
    InitializeKfmColorEntries();
    InitializeKfmEntries();
    InitializeKfmEntrySetArticles();
    std::mt19937 rng(seed);
    std::vector<int32_t> mine;  // its articles in the file
    for (int32_t n = 10; n <= 10 * kFixtureArticles; n += 10)
        if (OwnsFixture(station, n)) mine.push_back(n);
    int next = 0;
    tFileKfm f(dir);  // one object for the program's life, as a workstation keeps it
    for (int op = 0; op < ops; ++op) {
        const bool remove = !mine.empty() && rng() % 3 == 0;
        const size_t which = mine.empty() ? 0 : rng() % mine.size();
        const int32_t number = remove ? mine[which] : NewNumber(station, next++);
        Send(notes, 'b', station, number);
        try {
            f.OpenRW();
            if (remove) {
                if (f.FindEnt(test::KfmFixtureKey(number), false) == nullptr)
                    Send(notes, 'f', station, number, "its own article is missing");
                else
                    f.DeleteStammEntry(f.LastEnt());
            } else {
                f.SortInKfmEntry(*NewArticle(f, number));
            }
            f.Close();
        } catch (const std::exception& e) {
            Send(notes, 'f', station, number, std::string("refused: ") + e.what());
            try {
                f.Close();
            } catch (...) {
            }
            continue;
        }
        if (remove) {
            mine.erase(mine.begin() + static_cast<std::ptrdiff_t>(which));
        } else {
            mine.push_back(number);
        }
        Send(notes, remove ? 'd' : 'i', station, number);
    }
}

// What a new process finds, checked against the articles that must be there (`present`), must
// not be (`absent`), and may be or not (the one the killed station was changing). Empty when all
// holds; otherwise what does not.
std::string CheckInNewProcess(const std::string& dir, const std::set<int32_t>& present, const std::set<int32_t>& open) {
    int fds[2];
    if (pipe(fds) != 0) return "pipe";
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::string out;
        try {
            InitializeKfmColorEntries();
            InitializeKfmEntries();
            InitializeKfmEntrySetArticles();
            tFileKfm f(dir);
            f.Open();
            auto number = [](const std::string& key) { return std::atoi(key.c_str() + 4); };
            // The article file: every key once, in key order.
            std::map<int32_t, int> articles;
            std::string last;
            for (int32_t i = 1; i <= f.GetSize(); ++i) {
                tStKfm r;
                f.ReadEnt(i, r);
                const std::string key = r.Nummer.Str();
                if (!last.empty() && key <= last) out += "article " + key + " after " + last + "; ";
                last = key;
                ++articles[number(key)];
            }
            // Colours (two per article) and labour hours (one each), in key order.
            std::map<int32_t, int> colours, hours;
            auto walk = [&](tStammFile* s, std::map<int32_t, int>& count, auto keyOf, auto rec) {
                std::vector<uint8_t> prev;
                for (int32_t i = 1; i <= s->GetSize(); ++i) {
                    decltype(rec) r;
                    s->ReadEnt(i, &r);
                    std::vector<uint8_t> bytes(reinterpret_cast<uint8_t*>(&r), reinterpret_cast<uint8_t*>(&r) + sizeof r);
                    if (!prev.empty() && s->Gleich(prev.data(), bytes.data()) > 0)
                        out += s->StammName() + " out of order at " + std::to_string(i) + ": " +
                               s->GetPrimary(prev.data()).Str() + " before " + s->GetPrimary(bytes.data()).Str() + "; ";
                    prev = bytes;
                    ++count[number(keyOf(r))];
                }
            };
            walk(f.ColorEntryHandler->SubEntryFile(), colours,
                 [](const TKfmColorEntryRec& r) { return r.kfmKey.Str(); }, TKfmColorEntryRec{});
            walk(f.LabourHoursHandler->SubEntryFile(), hours,
                 [](const TKfmLabourHourRec& r) { return r.kfmKey.Str(); }, TKfmLabourHourRec{});
            std::map<int32_t, int> overrides;
            if (IKfmOverrideStore* store = f.OverrideStore())
                for (const std::string& key : store->Keys()) ++overrides[number(key)];
            // An article the killed station was changing may be there or not, but nothing of it twice.
            auto expect = [&](const char* what, const std::map<int32_t, int>& seen, int32_t n, int ifThere) {
                const auto it = seen.find(n);
                const int got = it == seen.end() ? 0 : it->second;
                const int want = present.count(n) != 0 ? ifThere : 0;
                if (open.count(n) != 0 ? got > ifThere : got != want)
                    out += std::string(what) + " of " + std::to_string(n) + ": " + std::to_string(got) + " instead of " +
                           std::to_string(want) + "; ";
            };
            std::set<int32_t> all(present.begin(), present.end());
            for (const auto& m : {articles, colours, hours, overrides})
                for (const auto& [n, c] : m) all.insert(n);
            for (int32_t n : all) {
                expect("article", articles, n, 1);
                expect("colours", colours, n, 2);
                // The fixture gives its articles two labour hours, a new article has one.
                expect("labour hours", hours, n, n % 10 == 0 ? 2 : 1);
                const bool overridden = n % 10 == 0 ? !test::KfmFixtureOverride(n).IsEmpty() : n % 4 == 1;
                expect("overrides", overrides, n, overridden ? 1 : 0);
            }
            f.Close();
        } catch (const std::exception& e) {
            out += std::string("open failed: ") + e.what();
        }
        (void)!write(fds[1], out.data(), out.size());
        _exit(0);
    }
    close(fds[1]);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR);)
        if (n > 0) text.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) text += "checking process ended with " + std::to_string(status);
    return text;
}

class WorkstationsSaveTogether : public ::testing::TestWithParam<bool> {
protected:
    test::ScopedBackEnd backEnd{GetParam()};
    test::ConvertEnv env;
};

QUOR_BOTH_BACK_ENDS(WorkstationsSaveTogether);

TEST_P(WorkstationsSaveTogether, NoSaveIsRefusedAndEveryAcknowledgedOneIsThereOnce) {
    InitializeKfmColorEntries();
    InitializeKfmEntries();
    InitializeKfmEntrySetArticles();
    const int rounds = test::SweepCount(24, 3);
    const int ops = test::SweepCount(30, 12);
    std::mt19937 rng(94u + (GetParam() ? 1u : 0u));
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        test::TempDir tmp("kfm-stations");
        const std::string dir = tmp.Path().string() + "/";
        {
            tFileKfm f(dir);
            test::BuildKfmFixture(f, 0);
            f.OpenRW();
            for (int32_t n = 10; n <= 10 * kFixtureArticles; n += 10) {
                auto e = std::make_shared<TKfmEntry>(f.SubEntryHandlers());
                tStKfm r = test::KfmFixtureRecord(n);
                e->SetRecord(&r);
                for (int c = 1; c <= 2; ++c) e->AddColor()->SetColorKey("C" + std::to_string(c));
                for (int h = 1; h <= 2; ++h) e->AddLabourHour()->SetTimeIndex(h);
                const TKfmOverride o = test::KfmFixtureOverride(n);
                if (!o.IsEmpty()) e->SetInactive(true);
                f.AddKfmEntry(*e);
            }
            f.Close();
        }
        int notes[2];
        ASSERT_EQ(pipe(notes), 0);
        int go[2];
        ASSERT_EQ(pipe(go), 0);
        const int victim = static_cast<int>(rng() % kStations);
        const int killAfter = static_cast<int>(rng() % static_cast<unsigned>(ops / 2));  // its finished changes
        const auto killDelay = std::chrono::microseconds(rng() % 30000);
        pid_t pids[kStations];
        for (int s = 0; s < kStations; ++s) {
            const uint32_t seed = static_cast<uint32_t>(rng());
            pids[s] = fork();
            if (pids[s] == 0) {
                alarm(120);  // a station that hangs ends, and the test fails
                close(notes[0]);
                close(go[1]);
                char c;
                while (read(go[0], &c, 1) < 0 && errno == EINTR) {  // all start together
                }
                int rc = 0;
                try {
                    Station(dir, s, ops, seed, notes[1]);
                } catch (...) {
                    rc = 3;
                }
                _exit(rc);
            }
        }
        close(notes[1]);
        close(go[0]);
        close(go[1]);
        // The notes in the order they came; the victim is killed a while after its killAfter-th change.
        std::set<int32_t> present, open;
        for (int32_t n = 10; n <= 10 * kFixtureArticles; n += 10) present.insert(n);
        int32_t begun[kStations] = {};
        int victimDone = 0;
        bool killed = false;
        std::vector<std::string> failures;
        Note n;
        for (;;) {
            const ssize_t got = read(notes[0], &n, sizeof n);
            if (got < 0 && errno == EINTR) continue;
            if (got != static_cast<ssize_t>(sizeof n)) break;
            if (n.what == 'b') begun[n.station] = n.number;
            if (n.what == 'i' || n.what == 'd') {
                begun[n.station] = 0;
                if (n.what == 'i')
                    present.insert(n.number);
                else
                    present.erase(n.number);
                if (n.station == victim && ++victimDone > killAfter && !killed) {
                    std::this_thread::sleep_for(killDelay);
                    kill(pids[victim], SIGKILL);
                    killed = true;
                }
            }
            if (n.what == 'f') failures.push_back("station " + std::to_string(n.station) + ": " + n.text);
        }
        close(notes[0]);
        for (int s = 0; s < kStations; ++s) {
            int status = 0;
            while (waitpid(pids[s], &status, 0) < 0 && errno == EINTR) {
            }
            if (s != victim) {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "station " << s;
            }
        }
        // The victim's unfinished change may have happened or not.
        if (begun[victim] != 0) open.insert(begun[victim]);
        for (int s = 0; s < kStations; ++s)
            if (s != victim) {
                EXPECT_EQ(begun[s], 0) << "station " << s << " did not finish";
            }
        EXPECT_EQ(failures, std::vector<std::string>{});
        EXPECT_EQ(CheckInNewProcess(dir, present, open), "");
        // After a clean writer's open and close only the files and their backups are left.
        const int rc = test::InChild([&] {
            tFileKfm f(dir);
            f.IgnoreBackup = true;
            f.OpenRW();
            f.Close();
            return 0;
        });
        EXPECT_EQ(rc, 0);
        for (const std::string& name : test::FilesBesides(tmp.Path())) {
            const bool backup = name.size() > 3 && name[name.size() - 2] == '$' && name[name.size() - 3] == '.';
            const bool file = name.size() > 4 && (name.ends_with(".DAT") || name == "CustKfm.xml");
            // The temporary that a killed atomic save left (the customer file, a delete record) goes
            // by the age rule of atomic saves; the customer file's writer lock, by its next save.
            const bool young = (name.starts_with(".") && name.ends_with(".tmp")) ||
                               (name.starts_with(".CustKfm.xml.") && name.ends_with(".writer"));
            EXPECT_TRUE(backup || file || young) << name;
        }
        if (HasFailure()) break;
    }
}

}  // namespace
