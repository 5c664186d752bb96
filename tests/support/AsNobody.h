#pragma once
// Runs a piece of a test as an unprivileged user, as users of the programs are.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/ForkedPrograms.h"

namespace quor::test {

// Threads of this process (a child forked from a process with more may find a lock taken forever).
inline int ThreadsOfThisProcess() {
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir) return -1;
    int n = 0;
    while (const dirent* e = ::readdir(dir)) n += e->d_name[0] != '.';
    ::closedir(dir);
    return n;
}

// Whether every other thread of this process sleeps in a wait (a futex, a poll, a read, a sleep):
// none is then inside the allocator or holds a lock of the C library that a forked child needs.
inline bool OtherThreadsAsleep() {
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir) return true;
    const std::string self = std::to_string(::gettid());
    bool asleep = true;
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.' || self == e->d_name) continue;
        std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/syscall");
        std::string first;
        if (!(in >> first)) continue;  // ended meanwhile
        char* end = nullptr;
        const long nr = std::strtol(first.c_str(), &end, 10);
        const bool waits = *end == '\0' && (nr == SYS_futex || nr == SYS_read || nr == SYS_ppoll || nr == SYS_pselect6 ||
                                            nr == SYS_epoll_pwait || nr == SYS_clock_nanosleep || nr == SYS_nanosleep
#ifdef SYS_poll
                                            || nr == SYS_poll || nr == SYS_epoll_wait || nr == SYS_select
#endif
                                            );
        if (!waits) {
            asleep = false;
            break;
        }
    }
    ::closedir(dir);
    return asleep;
}

// Runs body in a forked child as uid/gid and the supplementary groups (a team's group, say);
// answers what it wrote ("" when all went well).
// A child that has not ended within bound is killed and the answer says so, so that the test
// fails at once with that text instead of at the test time-out. The answer's pipe is closed on
// exec: a program the body starts and leaves running does not keep the answer open.
inline std::string AsUser(uid_t uid, gid_t gid, const std::vector<gid_t>& groups,
                          const std::function<std::string()>& body,
                          std::chrono::milliseconds bound = kForkedProgramBound) {
    // Forked only once the test's other threads (a pool's workers, say) sleep, for a while at most;
    // the bound below catches a child that hangs all the same (not a verdict).
    for (const auto quiet = std::chrono::steady_clock::now() + std::chrono::seconds(5);
         !OtherThreadsAsleep() && std::chrono::steady_clock::now() < quiet;)
        ::usleep(1000);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return "no pipe";
    const int threads = ThreadsOfThisProcess();
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return "no fork";
    }
    if (pid == 0) {
        ::close(fds[0]);
        std::string out;
        if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0 ||
            ::geteuid() == 0)
            out = "could not drop to " + std::to_string(uid);
        else
            try {
                out = body();
            } catch (const std::exception& e) {  // never back into the test program as 65534
                out = std::string("exception: ") + e.what();
            } catch (...) {
                out = "unknown exception";
            }
        WriteAnswerAndExit(fds[1], out);
    }
    ::close(fds[1]);
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + bound;
    auto left = [&] {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        return static_cast<int>(std::clamp<long long>(ms, 0, 1000));
    };
    std::string out;
    bool hung = true;
    char buf[1024];
    for (pollfd p{fds[0], POLLIN, 0}; Clock::now() < deadline;) {
        const int ready = ::poll(&p, 1, left());
        if (ready <= 0) continue;  // the deadline is checked again; EINTR too
        const ssize_t k = ::read(fds[0], buf, sizeof buf);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) {
            hung = false;
            break;
        }
        out.append(buf, static_cast<size_t>(k));
    }
    ::close(fds[0]);
    // The pipe ends with the child; its exit is waited for within the same bound.
    int status = 0;
    pid_t reaped = 0;
    while (!hung && (reaped = ::waitpid(pid, &status, WNOHANG)) == 0) {
        if (Clock::now() >= deadline) hung = true;
        else ::usleep(5000);
    }
    if (hung) {
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return "hung: the child as " + std::to_string(uid) + " did not end within " + std::to_string(bound.count()) +
               " ms and was killed (the test program had " + std::to_string(threads) +
               " threads when it forked)" + (out.empty() ? "" : "; it wrote: " + out);
    }
    if (reaped != pid || !WIFEXITED(status)) out += " (child died)";
    return out;
}

// Runs body in a forked child as uid/gid 65534 (see AsUser).
inline std::string AsNobody(const std::function<std::string()>& body,
                            std::chrono::milliseconds bound = kForkedProgramBound) {
    return AsUser(65534, 65534, {}, body, bound);
}

// A team sharing a folder the usual way: a group of its own, each member with a private primary
// group (as uid:uid) and the team's group beside it.
inline constexpr gid_t kTeamGroup = 65530;
inline std::string AsTeamMember(uid_t uid, const std::function<std::string()>& body) {
    return AsUser(uid, uid, {kTeamGroup}, body);
}

// A folder of the team's in parent (made passable for others): owned by the member who made it
// and the team's group, writable by the group, without the set-group bit. Answers its path.
inline std::string MakeTeamFolder(const std::string& parent, uid_t owner = 65533) {
    ::chmod(parent.c_str(), 0711);
    const std::string folder = parent + "/team";
    ::mkdir(folder.c_str(), 0775);
    if (::chown(folder.c_str(), owner, kTeamGroup) != 0 || ::chmod(folder.c_str(), 0775) != 0) return {};
    return folder;
}

}  // namespace quor::test
