#pragma once
// A workstation's view of a share: inside a forked program (a body of RunPrograms), the folder src
// is mounted at mnt through bindfs in a private mount namespace, with locks forwarded to the
// folder beneath as a share's server keeps them; two programs with a mount each are two
// workstations on one share. Answers "skip: why" where this machine cannot. Without
// `forwardLocks` the mount keeps its locks to itself, as a share that hides one workstation's
// locks from another; a `machine` name makes the program another machine (its own host name).
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace quor::test {

inline std::string OnOwnShareMount(const std::filesystem::path& src, const std::filesystem::path& mnt,
                                   const std::function<std::string()>& body, bool forwardLocks = true,
                                   const std::string& machine = {}) {
    constexpr long kFuse = 0x65735546;
    if (std::system("command -v bindfs >/dev/null 2>&1") != 0) return "skip: bindfs is not installed";
    if (::access("/dev/fuse", R_OK | W_OK) != 0) return "skip: no /dev/fuse";
    if (::unshare(CLONE_NEWNS) != 0) return "skip: no private mount namespace";
    ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
    if (!machine.empty() && (::unshare(CLONE_NEWUTS) != 0 || ::sethostname(machine.data(), machine.size()) != 0))
        return "skip: no host name of its own";
    std::filesystem::create_directories(mnt);
    const pid_t daemon = ::fork();
    if (daemon == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (forwardLocks)
            ::execlp("bindfs", "bindfs", "-f", "--multithreaded", "--enable-lock-forwarding", "-o", "allow_other",
                     src.c_str(), mnt.c_str(), static_cast<char*>(nullptr));
        else
            ::execlp("bindfs", "bindfs", "-f", "--multithreaded", "-o", "allow_other", src.c_str(), mnt.c_str(),
                     static_cast<char*>(nullptr));
        ::_exit(127);
    }
    struct statfs sf {};
    bool mounted = false;
    // Waits for the mount itself; the bound is one only a hang reaches (a busy machine may start
    // the daemon late).
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
         !mounted && std::chrono::steady_clock::now() < until;) {
        mounted = ::statfs(mnt.c_str(), &sf) == 0 && sf.f_type == kFuse;
        if (int status; !mounted && ::waitpid(daemon, &status, WNOHANG) == daemon) return "skip: bindfs did not mount";
        if (!mounted) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::string out = mounted ? body() : "bindfs did not mount in time";
    ::umount2(mnt.c_str(), MNT_DETACH);
    ::kill(daemon, SIGKILL);
    ::waitpid(daemon, nullptr, 0);
    return out;
}

}  // namespace quor::test
