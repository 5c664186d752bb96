#pragma once
// Kill sweeps of a conversion that master data does on open. A fixture of old files is copied
// into a fresh folder per round; a program opens it and is ended by SIGKILL at a step of the
// conversion (every step with QUOR_FULL_SWEEPS=1, else a sample), or at a random moment; then
// the next program opens the folder. What it then holds (every file's bytes, hidden ones too,
// and what the scenario reads out: records, colours, overrides, settings) must equal what an
// unkilled conversion leaves.
//
// The conversions and their records. A record file's conversion (tStammFile::DoConvertFormatIn)
// holds the writer lock of its old file (".<old file>.writer", files/WriterLock) from before it
// reads a record until its record is gone; only that lock's holder settles a record left
// behind. The record (hidden ".<old file>.convert" beside the old file, made exclusively with its
// group and mode, checksummed) holds the old and new file names, the old file's size, whether
// and under which suffix the old file is set aside, and the files besides the target the step
// makes new. The sweeps over all of them: tests/suppliers/ConversionKillTableTest.cpp.
//
// | conversion                          | steps                                                   |
// |-------------------------------------|---------------------------------------------------------|
// | every record file (tStammFile)      | lock; record; records into <new>.CNV; sort; flush;      |
// |                                     | before-switch; new files placed; <new> named; old set   |
// |                                     | aside (its .qcz copied to the new name, set aside);     |
// |                                     | record removed; lock released                           |
// | articles KFM.DAT (1143) -> KFM50    | plain record steps                                      |
// | (1193) -> KFM60 (1307)              |                                                         |
// | articles KFM60 (1307) -> KFM80 (707)| before-switch: the unpacked colours and references as   |
// |                                     | the pending list KFMSUBRW.PND (after the switch they go |
// |                                     | into KFMC112/KFMAUREF, the list then removed)           |
// | articles KFM80 -> KFM90 (732)       | plain record steps                                      |
// | articles KFM90 (732) -> KFM110      | before-switch: default residual length into the global  |
// |                                     | settings, overrides into CustKfm.xml (made anew)        |
// | articles KFM110 -> KFM113 -> KFM114 | plain record steps; the base-body / placeholder         |
// |                                     | sub-files made before the records                       |
// | article sub-files: colours          | plain record steps of their own files, each with its    |
// | KFMCOLS.DAT -> KFMC112.DAT, labour  | own record and lock, when the article file opens them   |
// | hours KFMLH.DAT -> KFMLH110.DAT     |                                                         |
// | user file USER.DAT -> today's       | plain record steps                                      |
// | price variants KFMPSx -> PS42x ->   | plain record steps                                      |
// | PS72x                               |                                                         |
// | price variants PS72_Px -> P80_Px    | colours collected (prices from the old article records, |
// |                                     | read from KFM60.DAT.tStKfm71 when this program did not  |
// |                                     | convert the articles), written whole as P112PxC.CNV     |
// |                                     | before the switch, placed as P112PxC.DAT just before    |
// |                                     | P80_Px.DAT                                              |
// | suppliers HERST30 -> 50 -> 60 -> 80 | plain record steps                                      |
// | suppliers HERST80.DAT ->            | the XML built in memory, placed whole without replacing |
// | supplier.xml                        | (a stand-in the next open settles); HERST80.DAT set     |
// |                                     | aside                                                   |
//
// The record present and the new file absent: the step begins again from the old file (its
// temporary files go); present with the new file: the old file is set aside and the record goes.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "masterdata/st_base.h"
#include "support/Sweep.h"

namespace quor::test::convertkill {

namespace fs = std::filesystem;

// Runs body in a program of its own and answers what it answered; "(child died)" is added when
// the program did not end by itself.
using Runner = std::function<std::string(const std::function<std::string()>&)>;

inline std::string InOwnProcess(const std::function<std::string()>& body) {
    int fds[2];
    if (::pipe(fds) != 0) return "no pipe";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        std::string out;
        try {
            out = body();
        } catch (const std::exception& e) {
            out = std::string("exception: ") + e.what();
        } catch (...) {
            out = "unknown exception";
        }
        for (std::size_t done = 0; done < out.size();) {
            const ssize_t n = ::write(fds[1], out.data() + done, out.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status)) out += " (child died)";
    return out;
}

// The kill points of the running program: every conversion step, and whatever a scenario adds
// (Tick from a settings writer, say).
inline int64_t& Ticks() {
    static int64_t ticks = 0;
    return ticks;
}
inline int64_t& KillAt() {
    static int64_t at = -1;
    return at;
}
inline void Tick() {
    if (++Ticks() == KillAt()) ::kill(::getpid(), SIGKILL);
}
inline void CountSteps(int64_t killAt) {
    Ticks() = 0;
    KillAt() = killAt;
    ConvertStepHook = [](TConvertStep, int64_t) { Tick(); };
}

// Every file of the folder with its bytes' hash and size, by name: the user's files and the
// conversion's own hidden ones. Backup generations ("NAME.$0") follow the history of writes (an
// open after a finished conversion sorts nothing), and other mechanisms' hidden files (a save's
// lock or temporary name a killed program left) are theirs to clear.
inline bool Compared(const std::string& n) {
    if (n.size() > 2 && n[n.size() - 2] == '$' && std::isdigit(static_cast<unsigned char>(n.back()))) return false;
    return n[0] != '.' || n.find(".convert") != std::string::npos;
}
inline std::string FolderState(const fs::path& dir) {
    std::vector<std::string> lines;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (!Compared(e.path().filename().string())) continue;
        if (!e.is_regular_file()) {
            lines.push_back(e.path().filename().string() + " (not a file)");
            continue;
        }
        std::ifstream in(e.path(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        uint64_t h = 1469598103934665603ull;
        for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
        std::ostringstream line;
        line << e.path().filename().string() << " " << bytes.size() << " " << std::hex << h;
        lines.push_back(line.str());
    }
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

struct Scenario {
    // Copies the old files into an empty folder (in the program that is to own them).
    std::function<void(const fs::path& fixture, const fs::path& dir)> Lay;
    // The open that converts.
    std::function<void(const fs::path& dir)> Open;
    // What the converted folder holds, as text (FolderState and what the scenario reads out).
    std::function<std::string(const fs::path& dir)> State;
};

// Where two states first differ, for the failure message.
inline std::string FirstDifference(const std::string& want, const std::string& got) {
    std::istringstream a(want), b(got);
    std::string x, y;
    for (int line = 1;; ++line) {
        const bool ma = static_cast<bool>(std::getline(a, x)), mb = static_cast<bool>(std::getline(b, y));
        if (!ma && !mb) return "";
        if (x != y || ma != mb) return "line " + std::to_string(line) + ": want \"" + (ma ? x : "<end>") + "\", got \"" + (mb ? y : "<end>") + "\"";
    }
}

struct SweepResult {
    std::string Failures;  // empty when every round ended with the unkilled conversion's state
    int64_t Steps = 0;
    int Killed = 0;
};

// The sweep: `first` runs the killed program, `next` the program that opens next.
inline SweepResult Sweep(const Scenario& s, const fs::path& fixture, const fs::path& work, std::size_t budget,
                         int randomKills, const Runner& first = InOwnProcess, const Runner& next = InOwnProcess) {
    SweepResult result;
    const fs::path ref = work / "ref", run = work / "run";
    auto fresh = [&](const fs::path& dir) {
        return first([&] {
            std::error_code ec;
            fs::remove_all(dir, ec);
            fs::create_directory(dir);
            ::chmod(dir.c_str(), 02775);  // a team's folder stays the team's
            s.Lay(fixture, dir);
            return std::string();
        });
    };
    if (auto e = fresh(ref); !e.empty()) return {"laying the fixture: " + e};
    const auto start = std::chrono::steady_clock::now();
    const std::string count = first([&] {
        CountSteps(-1);
        s.Open(ref);
        return std::to_string(Ticks());
    });
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    try {
        result.Steps = std::stoll(count);
    } catch (...) {
        return {"the unkilled conversion: " + count};
    }
    auto state = [&](const fs::path& dir) {
        return next([&] {
            s.Open(dir);
            return s.State(dir);
        });
    };
    const std::string want = state(ref);
    auto round = [&](const std::string& what, const std::function<std::string()>& kill) {
        if (auto e = fresh(run); !e.empty()) {
            result.Failures += what + ": laying the fixture: " + e + "\n";
            return;
        }
        const std::string killed = kill();
        if (killed.find("(child died)") == std::string::npos) {
            // A random moment after the end: nothing to settle, still compared.
            if (!killed.empty() && killed != "done") result.Failures += what + ": " + killed + "\n";
        } else {
            ++result.Killed;
        }
        const std::string got = state(run);
        if (got != want) result.Failures += what + ": " + FirstDifference(want, got) + "\n";
    };
    for (std::size_t k : SweepSteps(static_cast<std::size_t>(result.Steps), budget)) {
        round("kill at step " + std::to_string(k + 1) + " of " + std::to_string(result.Steps), [&] {
            return first([&] {
                CountSteps(static_cast<int64_t>(k) + 1);
                s.Open(run);
                return std::string("done");
            });
        });
    }
    std::mt19937 rng(148);
    for (int r = 0; r < randomKills; ++r) {
        const auto wait = std::chrono::microseconds(rng() % (span.count() + 1));
        round("random kill " + std::to_string(r), [&] {
            // The killer: a program of its own that forks the opener and kills it after `wait`.
            return first([&] {
                const pid_t pid = ::fork();
                if (pid == 0) {
                    try {
                        CountSteps(-1);
                        s.Open(run);
                    } catch (...) {
                    }
                    ::_exit(0);
                }
                std::this_thread::sleep_for(wait);
                ::kill(pid, SIGKILL);
                int status = 0;
                while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
                return WIFSIGNALED(status) ? std::string("killed (child died)") : std::string("done");
            });
        });
    }
    return result;
}

}  // namespace quor::test::convertkill
