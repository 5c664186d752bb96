#pragma once
// An exFAT stick for a test: an image of the chosen cluster size on a loop device, mounted in a
// private mount namespace of a forked program (the kernel's driver, else the FUSE driver). Needs
// root; answers "skip: why" where this machine cannot.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/sysmacros.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "support/ForkedPrograms.h"

namespace quor::test {

inline constexpr long kFuseMagic = 0x65735546;

inline std::string Sh(const std::string& command) {
    return "PATH=/usr/sbin:/sbin:/usr/bin:/bin " + command + " >/dev/null 2>&1";
}

// Drops the kernel's cached folders and files on request, as a short memory shortage does; a
// process of root's answers, so that a second user's run can ask for it too. exFAT and FAT give a
// file a new number when it is read in again.
class CacheDropper {
public:
    CacheDropper() {
        if (::pipe(ask_) != 0 || ::pipe(done_) != 0) return;
        helper_ = std::thread([this] {
            // Started: from here on the thread makes system calls only, so a program forked
            // beside it never inherits a lock (the allocator's) the thread held mid-start.
            if (const char started = 's'; ::write(done_[1], &started, 1) != 1) return;
            for (char c; ::read(ask_[0], &c, 1) == 1;) {
                ::sync();
                const int fd = ::open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC);
                const char answer = fd >= 0 && ::write(fd, "2", 1) == 1 ? '1' : '0';
                if (fd >= 0) ::close(fd);
                if (::write(done_[1], &answer, 1) != 1) break;
            }
        });
        char started = 0;
        (void)::read(done_[0], &started, 1);
    }
    ~CacheDropper() {
        ::close(ask_[1]);
        if (helper_.joinable()) helper_.join();
        for (int fd : {ask_[0], done_[0], done_[1]}) ::close(fd);
    }
    bool Drop() const {
        char c = 'd', answer = 0;
        return ::write(ask_[1], &c, 1) == 1 && ::read(done_[0], &answer, 1) == 1 && answer == '1';
    }

private:
    int ask_[2] = {-1, -1}, done_[2] = {-1, -1};
    std::thread helper_;
};

// Lets the kernel detach the loop device once the last user has let it go.
inline void DetachWhenUnused(const std::string& loop) {
    const int fd = ::open(loop.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::ioctl(fd, LOOP_CLR_FD, 0);
    ::close(fd);
}

// A loop device held open from its attachment on: while held it cannot be released, so it is
// never another stick's (loop devices are handed out again at once, by number); let go, the kernel
// detaches it once its last user has let it go too.
class HeldLoop {
public:
    explicit HeldLoop(const std::string& loop) : fd_(loop.empty() ? -1 : ::open(loop.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~HeldLoop() { LetGo(); }
    HeldLoop(const HeldLoop&) = delete;
    HeldLoop& operator=(const HeldLoop&) = delete;
    // Detached when unused: at once without other users, else once the last one closes it.
    void WhenUnused() const {
        if (fd_ >= 0) (void)::ioctl(fd_, LOOP_CLR_FD, 0);
    }
    void LetGo() {
        WhenUnused();
        if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    }

private:
    int fd_;
};

// An empty image file of sizeMb at image, its folder made.
inline void MakeImageFile(const std::filesystem::path& image, int sizeMb) {
    std::filesystem::create_directories(image.parent_path());
    std::ofstream(image).close();
    std::filesystem::resize_file(image, std::uintmax_t(sizeMb) << 20);
}

// The name of the FUSE connection of what is mounted at mnt (its device number); "" without one.
inline std::string FuseConnection(const std::filesystem::path& mnt) {
    struct stat st{};
    if (::stat(mnt.c_str(), &st) != 0) return {};
    return std::to_string((static_cast<unsigned long>(major(st.st_dev)) << 20) | minor(st.st_dev));
}

// A free loop device, now backed by image; "" when none can be had.
inline std::string AttachLoop(const std::filesystem::path& image) {
    std::string loop;
    if (FILE* p = ::popen(("PATH=/usr/sbin:/sbin:$PATH losetup -f --show '" + image.string() + "' 2>/dev/null").c_str(), "r")) {
        char buf[128] = {};
        if (std::fgets(buf, sizeof buf, p)) loop = buf;
        ::pclose(p);
    }
    while (!loop.empty() && loop.back() == '\n') loop.pop_back();
    return loop;
}

// What a stick set-up leaves to be ended however its program ends: a process outside the stick's
// mount namespace that waits for that program's end (its pipe closes, also when the program is
// killed) and then aborts the stick's FUSE connection before it kills the daemon. Without the
// abort the daemon, ended with its namespace, sends FUSE DESTROY to itself while that namespace
// goes away and stays in D state for ever, its loop device attached. The loop device itself is
// released by the kernel once nothing holds it (autoclear).
// A connection is named after its loop device, and loop devices and process ids are handed out
// again as soon as they are free: the guardian takes hold of the connection's abort file, the
// daemon and the loop device while the program tells it of each (the program waits for that), so
// that its end reaches this stick's own and never another stick's mounted since.
class StickGuardian {
public:
    StickGuardian() {
        int fds[2], back[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        if (::pipe2(back, O_CLOEXEC) != 0) {
            ::close(fds[0]);
            ::close(fds[1]);
            return;
        }
        const pid_t program = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[1]);
            ::close(back[0]);
            Guard(fds[0], back[1], program);
        }
        ::close(fds[0]);
        ::close(back[1]);
        if (pid_ < 0) {
            ::close(fds[1]);
            ::close(back[0]);
        } else {
            tell_ = fds[1];
            taken_ = back[0];
        }
    }
    ~StickGuardian() { End(); }
    StickGuardian(const StickGuardian&) = delete;
    StickGuardian& operator=(const StickGuardian&) = delete;

    void Daemon(pid_t pid) { Tell("daemon " + std::to_string(pid)); }
    void Loop(const std::string& loop) { Tell("loop " + loop); }
    // The mounted stick's FUSE connection.
    void Mounted(const std::filesystem::path& mnt) {
        if (const std::string connection = FuseConnection(mnt); !connection.empty()) Tell("connection " + connection);
    }
    // Ends everything now and waits for it.
    void End() {
        if (tell_ >= 0) Tell("end");
        if (tell_ >= 0) ::close(std::exchange(tell_, -1));
        if (taken_ >= 0) ::close(std::exchange(taken_, -1));
        if (pid_ > 0) {
            while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
            }
            pid_ = -1;
        }
    }

private:
    // Tells a line and waits until the guardian has taken hold of what it names (or has ended).
    void Tell(const std::string& line) {
        const std::string text = line + "\n";
        if (tell_ < 0 || ::write(tell_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return;
        char c;
        while (::read(taken_, &c, 1) < 0 && errno == EINTR) {
        }
    }
    // Takes hold of what the program tells until it says "end", its pipe closes or the program
    // has ended (killed, its pipe may still be open in a child of its own); then ends those.
    [[noreturn]] static void Guard(int from, int taken, pid_t program) {
        const int ended = static_cast<int>(::syscall(SYS_pidfd_open, program, 0));
        int abort = -1, daemon = -1;
        HeldLoop* loop = nullptr;
        std::string said;
        for (bool end = false; !end;) {
            pollfd watch[2] = {{from, POLLIN, 0}, {ended, POLLIN, 0}};
            if (::poll(watch, ended >= 0 ? 2 : 1, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (!watch[0].revents) break;  // the program has ended
            char buf[256];
            const ssize_t k = ::read(from, buf, sizeof buf);
            if (k < 0 && errno == EINTR) continue;
            if (k <= 0) break;
            said.append(buf, static_cast<size_t>(k));
            for (size_t nl; !end && (nl = said.find('\n')) != std::string::npos;) {
                const std::string line = said.substr(0, nl);
                said.erase(0, nl + 1);
                if (line == "end") end = true;
                if (line.rfind("daemon ", 0) == 0 && daemon < 0)
                    daemon = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(std::atol(line.c_str() + 7)), 0));
                if (line.rfind("loop ", 0) == 0 && !loop) loop = new HeldLoop(line.substr(5));
                // The control file system in a namespace of the guardian's own, where the host has none.
                if (line.rfind("connection ", 0) == 0 && abort < 0 && ::unshare(CLONE_NEWNS) == 0) {
                    ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
                    ::mount("fusectl", "/sys/fs/fuse/connections", "fusectl", 0, nullptr);
                    abort = ::open(("/sys/fs/fuse/connections/" + line.substr(11) + "/abort").c_str(), O_WRONLY | O_CLOEXEC);
                }
                const char c = 't';
                if (::write(taken, &c, 1) != 1) {
                }
            }
        }
        // A connection that has ended meanwhile is no more behind its abort file: the write
        // then reaches nothing.
        if (abort >= 0 && ::write(abort, "1", 1) != 1) {
        }
        if (daemon >= 0) ::syscall(SYS_pidfd_send_signal, daemon, SIGKILL, nullptr, 0);
        if (loop) loop->LetGo();
        ::_exit(0);
    }

    pid_t pid_ = -1;
    int tell_ = -1, taken_ = -1;
};

// In a process of its own with a private mount namespace: an exFAT image of sizeMb in dir with the
// given cluster ("32K", "1M"), on a loop device, mounted at dir/stick-<cluster> for every user;
// then body. With renumbering the stick must also number files anew once the kernel lets them go
// (else the answer is a skip). However the program ends (body throws, or it is killed at bound),
// the daemon and the loop device end with it. `owned` mounts it as a desktop mounts a stick for
// its user ("uid=…,gid=…,umask=022": the owner's, others may read); empty: every user's.
inline std::string OnExfatStick(const std::filesystem::path& dir, const std::string& cluster, int sizeMb,
                                const std::function<std::string(const std::filesystem::path& mnt, const CacheDropper&)>& body,
                                bool renumbering = true, std::chrono::milliseconds bound = kForkedProgramBound,
                                const std::string& owned = {}) {
    namespace fs = std::filesystem;
    return RunPrograms({[&]() -> std::string {
        if (std::system(Sh("command -v mkfs.exfat").c_str()) != 0) return "skip: mkfs.exfat (exfatprogs) is not installed";
        const fs::path image = dir / ("stick-" + cluster + ".img"), mnt = dir / ("stick-" + cluster);
        fs::create_directories(mnt);
        MakeImageFile(image, sizeMb);
        if (std::system(Sh("mkfs.exfat -c " + cluster + " '" + image.string() + "'").c_str()) != 0)
            return "skip: mkfs.exfat failed";
        StickGuardian guardian;  // outside the namespace made next
        if (::unshare(CLONE_NEWNS) != 0) return "skip: no private mount namespace";
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
        const std::string loop = AttachLoop(image);
        if (loop.empty()) return "skip: no loop device";
        HeldLoop held(loop);
        guardian.Loop(loop);
        pid_t daemon = -1;
        if (::mount(loop.c_str(), mnt.c_str(), "exfat", 0, owned.empty() ? "umask=0" : owned.c_str()) != 0) {
            if (std::system(Sh("command -v mount.exfat-fuse").c_str()) != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0)
                return "skip: no exFAT driver (neither the kernel's nor exfat-fuse)";
            daemon = ::fork();
            if (daemon == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                const int null = ::open("/dev/null", O_WRONLY);
                ::dup2(null, 1);
                ::dup2(null, 2);
                const std::string options = owned.empty() ? "allow_other" : "allow_other," + owned;
                ::execl("/usr/sbin/mount.exfat-fuse", "mount.exfat-fuse", "-d", "-o", options.c_str(), loop.c_str(),
                        mnt.c_str(), static_cast<char*>(nullptr));
                ::_exit(127);
            }
            guardian.Daemon(daemon);
            struct statfs sf{};
            bool mounted = false;
            for (const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);  // a hang
                 !mounted && std::chrono::steady_clock::now() < until;) {
                mounted = ::statfs(mnt.c_str(), &sf) == 0 && sf.f_type == kFuseMagic;
                if (int status; !mounted && ::waitpid(daemon, &status, WNOHANG) == daemon) return "skip: exfat-fuse did not mount";
                if (!mounted) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            if (!mounted) {
                ::kill(daemon, SIGKILL);
                ::waitpid(daemon, nullptr, 0);
                return "exfat-fuse did not mount in time";
            }
            guardian.Mounted(mnt);
        }
        held.WhenUnused();
        std::string out;
        try {
            const CacheDropper dropper;
            if (renumbering) {
                // exFAT numbers files anew once they are let go: else this is no such stick.
                fs::create_directory(mnt / "probe");
                struct stat before{}, after{};
                ::stat((mnt / "probe").c_str(), &before);
                const bool dropped = dropper.Drop();
                ::stat((mnt / "probe").c_str(), &after);
                fs::remove(mnt / "probe");
                if (!dropped) out = "skip: the caches cannot be dropped here";
                else if (before.st_ino == after.st_ino) out = "skip: this exFAT driver keeps a file's number";
            }
            if (out.empty()) out = body(mnt, dropper);
        } catch (const std::exception& e) {
            out = std::string("exception: ") + e.what();
        }
        ::umount2(mnt.c_str(), MNT_DETACH);
        if (daemon > 0) {
            ::kill(daemon, SIGKILL);
            ::waitpid(daemon, nullptr, 0);
        }
        guardian.End();
        return out;
    }}, bound);
}

}  // namespace quor::test
