#pragma once
// Several programs at once on the same files: each body runs in a process of its own, forked from
// the test, and answers what went wrong ("" when all went well).
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <functional>
#include <new>
#include <string>
#include <vector>

namespace quor::test {

// A T in memory that the forked programs share with the test (zeroed, never freed: a test makes
// a few).
template <class T>
T* SharedBlock() {
    void* p = ::mmap(nullptr, sizeof(T), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : new (p) T();
}

// A lock that the forked programs take in turn.
struct SharedMutex {
    pthread_mutex_t m;
    SharedMutex() {
        pthread_mutexattr_t a;
        pthread_mutexattr_init(&a);
        pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
        pthread_mutex_init(&m, &a);
        pthread_mutexattr_destroy(&a);
    }
    void lock() { pthread_mutex_lock(&m); }
    void unlock() { pthread_mutex_unlock(&m); }
};

// The end of a forked program: its answer to the test, then the exit without the test's cleanup.
[[noreturn]] inline void WriteAnswerAndExit(int fd, const std::string& out) {
    for (size_t at = 0; at < out.size();) {
        const ssize_t k = ::write(fd, out.data() + at, out.size() - at);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) break;
        at += static_cast<size_t>(k);
    }
    ::_exit(0);
}

// The bound of a forked program: far beyond what a body takes on a busy machine (a case takes well
// under 30 s on a quiet one), inside the least time-out of a test (three times 120 s).
inline constexpr std::chrono::seconds kForkedProgramBound{300};

// Runs every body at once, each in its own process; answers the bodies' complaints, each after
// its program's number. A program that has not ended within bound is killed and named, so that
// a hang fails the test instead of holding it; a program whose test is ended (its time-out) ends
// with it.
inline std::string RunPrograms(const std::vector<std::function<std::string()>>& bodies,
                               std::chrono::milliseconds bound = kForkedProgramBound) {
    struct Program {
        pid_t pid = -1;
        int fd = -1;
        std::string out;
    };
    std::vector<Program> programs(bodies.size());
    for (size_t i = 0; i < bodies.size(); ++i) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return "no pipe";
        const pid_t parent = ::getpid();
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(1);
            ::close(fds[0]);
            std::string out;
            try {
                out = bodies[i]();
            } catch (const std::exception& e) {
                out = std::string("exception: ") + e.what();
            } catch (...) {
                out = "unknown exception";
            }
            WriteAnswerAndExit(fds[1], out);
        }
        ::close(fds[1]);
        programs[i].pid = pid;
        programs[i].fd = fds[0];
        if (pid < 0) {
            ::close(fds[0]);
            programs[i].fd = -1;
            programs[i].out = "no fork";
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        std::vector<pollfd> open;
        for (const auto& p : programs)
            if (p.fd >= 0) open.push_back({p.fd, POLLIN, 0});
        if (open.empty() || std::chrono::steady_clock::now() >= deadline) break;
        if (::poll(open.data(), open.size(), 200) <= 0) continue;
        for (auto& p : programs) {
            if (p.fd < 0) continue;
            for (const auto& o : open) {
                if (o.fd != p.fd || !(o.revents & (POLLIN | POLLHUP | POLLERR))) continue;
                char buf[1024];
                const ssize_t k = ::read(p.fd, buf, sizeof buf);
                if (k > 0) {
                    p.out.append(buf, static_cast<size_t>(k));
                } else if (k == 0 || errno != EINTR) {
                    ::close(p.fd);
                    p.fd = -1;
                }
            }
        }
    }
    std::string all;
    for (size_t i = 0; i < programs.size(); ++i) {
        auto& p = programs[i];
        if (p.fd >= 0) {
            ::kill(p.pid, SIGKILL);
            ::close(p.fd);
            p.out += " (hung: killed after " + std::to_string(bound.count()) + " ms)";
        }
        int status = 0;
        if (p.pid > 0) {
            while (::waitpid(p.pid, &status, 0) < 0 && errno == EINTR) {
            }
            if (p.out.empty() && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) p.out = "died";
        }
        if (!p.out.empty()) all += "program " + std::to_string(i) + ": " + p.out + "\n";
    }
    return all;
}

}  // namespace quor::test
