/*
 * Runs a child program with its output captured in a pipe and collects its exit status.
 * StartCaptured hands the pid and the pipe's read end to the caller, ReadCaptured drains the pipe,
 * and FinishCaptured closes it and reaps the child. Read to the end before finishing, since a
 * child that writes after the close gets SIGPIPE or EPIPE.
 */
#include "platform/os/Process.h"

#include "platform/os/PathResolve.h"
#include "platform/os/WinError.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

extern char** environ;

namespace quor::os {

bool StartCaptured(const std::string& program, const std::vector<std::string>& args, TCapturedProcess& proc) {
    proc = TCapturedProcess{};
    std::string path = ResolvePath(program);
    int fds[2];
    // Close-on-exec keeps both pipe ends out of the child; the dup2 copies on 1 and 2 lack the
    // flag and survive.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        SetLastErrorFromErrno(errno);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);

    std::vector<std::string> argvStore;
    argvStore.reserve(args.size() + 1);
    argvStore.push_back(path);
    for (const auto& a : args) argvStore.push_back(a);
    std::vector<char*> argv;
    // These pointers go into argvStore's strings, so it must not change until the spawn.
    for (auto& a : argvStore) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    // The parent's write end must close too, or ReadCaptured would never see the end of the
    // output.
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        SetLastErrorFromErrno(rc, path);
        return false;
    }
    proc.Pid = pid;
    proc.ReadFd = fds[0];
    return true;
}

long ReadCaptured(TCapturedProcess& proc, char* buffer, std::size_t size) {
    if (proc.ReadFd < 0) return 0;
    for (;;) {
        ssize_t n = ::read(proc.ReadFd, buffer, size);
        if (n < 0 && errno == EINTR) continue;
        return static_cast<long>(n);
    }
}

uint32_t FinishCaptured(TCapturedProcess& proc, int timeoutMs) {
    if (proc.ReadFd >= 0) {
        ::close(proc.ReadFd);
        proc.ReadFd = -1;
    }
    if (proc.Pid <= 0) return STILL_ACTIVE;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    for (;;) {
        pid_t r = ::waitpid(proc.Pid, &status, WNOHANG);
        if (r == proc.Pid) break;
        if (r < 0 && errno != EINTR) return STILL_ACTIVE;
        // Pid is kept on a timeout, so a later call can wait again.
        if (std::chrono::steady_clock::now() >= deadline) return STILL_ACTIVE;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    proc.Pid = -1;
    if (WIFEXITED(status)) return static_cast<uint32_t>(WEXITSTATUS(status));
    // Ended by SIGKILL (9), for example, gives 137.
    if (WIFSIGNALED(status)) return 128u + static_cast<uint32_t>(WTERMSIG(status));
    return STILL_ACTIVE;
}

void TerminateCurrentProcess(int exitCode) {
    // _exit doesn't flush stdio buffers.
    std::fflush(nullptr);
    ::_exit(exitCode);
}

}  // namespace quor::os
