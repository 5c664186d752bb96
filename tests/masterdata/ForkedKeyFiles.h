#pragma once
// Key files worked on by forked processes: a shuffled file, sorts held or ended at a step of
// their write phase, and readers in processes of their own that send back what they read.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "masterdata/st_base.h"
#include "masterdata/st_base.sortcopy.h"
#include "StammFixtures.h"

namespace quor::test {

// The exit status with which a child tells that it ended itself where it was told to.
constexpr int kKilled = 42;

// n distinct keys (3, 6, 9, ...) in a shuffled order, each with a payload of its own.
inline std::vector<KeyRec> Shuffled(int32_t n = 3000, unsigned seed = 7) {
    std::vector<KeyRec> r;
    for (int32_t k = 1; k <= n; ++k) r.push_back(R(k * 3, k ^ 0x5A5A));
    std::shuffle(r.begin(), r.end(), std::mt19937(seed));
    return r;
}

// Empty when both hold the same records in the same order; otherwise where they part.
inline std::string Diff(const std::vector<KeyRec>& seen, const std::vector<KeyRec>& expected) {
    if (seen.size() != expected.size())
        return std::to_string(seen.size()) + " records instead of " + std::to_string(expected.size());
    for (std::size_t i = 0; i < seen.size(); ++i)
        if (seen[i].key != expected[i].key || seen[i].payload != expected[i].payload)
            return "record " + std::to_string(i) + " has key " + std::to_string(seen[i].key) + " instead of " +
                   std::to_string(expected[i].key);
    return {};
}

// A child's exit status, 128 + the signal that ended it, or -1.
inline int WaitFor(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

// Forks a process that runs body and ends with its answer (99 when body threw), after `seconds`
// at the latest; its pid (-1 when the fork failed).
inline pid_t Forked(const std::function<int()>& body, unsigned seconds = 120) {
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(seconds);
        int rc = 99;
        try {
            rc = body();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "child: %s\n", e.what());
        } catch (...) {
        }
        _exit(rc);
    }
    return pid;
}

// Runs body in a forked process (ended after 120 s at the latest); its exit status as WaitFor
// tells it, 99 when body threw.
inline int InChild(const std::function<int()>& body) {
    const pid_t pid = Forked(body);
    return pid < 0 ? -1 : WaitFor(pid);
}

// A new key file in dir holding recs, in that order.
inline void WriteKeyFile(const std::string& dir, const std::vector<KeyRec>& recs, const std::string& name = "KEYS.DAT",
                         bool ignoreBackup = true) {
    KeyFile f(dir, name);
    f.IgnoreBackup = ignoreBackup;
    f.CreateFile();
    for (KeyRec r : recs) f.AddEnt(&r);
    f.Close();
}

// Forks a process that sorts the key file in dir and, when its write phase reaches step with at
// least `at` records done, writes to `reached` and waits there to be killed; prepare sets the
// open up first.
inline pid_t SortHeldAt(const std::string& dir, TSortWriteStep step, int64_t at, int reached,
                        const std::function<void(KeyFile&)>& prepare = {}) {
    const pid_t pid = fork();
    if (pid == 0) {
        SortWriteStepHook = [=](TSortWriteStep s, int64_t done) {
            if (s == step && done >= at) {
                (void)!write(reached, "h", 1);
                for (;;) pause();  // killed here
            }
        };
        try {
            KeyFile f(dir);
            if (prepare) prepare(f);
            f.Sort();
        } catch (...) {
        }
        _exit(0);
    }
    return pid;
}

// A process that opens the file and sends every record it reads through a pipe. With a start
// pipe it waits until the parent closes that pipe's other end, so that several start at once
// although the parent forks them one after another (a fork from several threads at once could
// leave a child waiting on an allocator lock another thread held).
struct ReaderProcess {
    pid_t pid = -1;
    int out = -1;
};

inline ReaderProcess StartReaderProcess(const std::string& dir, const int* start = nullptr) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        if (start != nullptr) {
            close(start[1]);  // the parent's close alone ends the wait
            const int startFd = start[0];
            char c;
            while (read(startFd, &c, 1) < 0 && errno == EINTR) {
            }
        }
        int rc = 0;
        try {
            KeyFile f(dir);
            f.Open();
            for (int32_t i = 1; i <= f.GetSize(); ++i) {
                KeyRec r;
                f.ReadEnt(i, &r);
                if (write(fds[1], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) rc = 2;
            }
        } catch (...) {
            rc = 3;
        }
        _exit(rc);
    }
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return {};
    }
    return {pid, fds[0]};
}

// Everything the reader sent, or nothing when it failed.
inline std::vector<KeyRec> CollectReader(ReaderProcess p) {
    if (p.pid < 0) return {};
    std::vector<KeyRec> out;
    KeyRec r;
    std::size_t got = 0;
    for (;;) {
        const ssize_t n = read(p.out, reinterpret_cast<char*>(&r) + got, sizeof r - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
        if (got == sizeof r) {
            out.push_back(r);
            got = 0;
        }
    }
    close(p.out);
    if (WaitFor(p.pid) != 0) return {};
    return out;
}

// The records that a new process reads from the file, in file order; empty when it failed.
inline std::vector<KeyRec> ReadInNewProcess(const std::string& dir) { return CollectReader(StartReaderProcess(dir)); }

}  // namespace quor::test
