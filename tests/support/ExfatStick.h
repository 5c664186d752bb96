#pragma once
// An exFAT stick for a test: an image of the chosen cluster size on a loop device, mounted in a
// private mount namespace of a forked program (the kernel's driver, else the FUSE driver). Needs
// root; answers "skip: why" where this machine cannot.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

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
            for (char c; ::read(ask_[0], &c, 1) == 1;) {
                ::sync();
                const int fd = ::open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC);
                const char answer = fd >= 0 && ::write(fd, "2", 1) == 1 ? '1' : '0';
                if (fd >= 0) ::close(fd);
                if (::write(done_[1], &answer, 1) != 1) break;
            }
        });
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

// In a process of its own with a private mount namespace: an exFAT image of sizeMb in dir with the
// given cluster ("32K", "1M"), on a loop device, mounted at dir/stick-<cluster> for every user;
// then body. With renumbering the stick must also number files anew once the kernel lets them go
// (else the answer is a skip).
inline std::string OnExfatStick(const std::filesystem::path& dir, const std::string& cluster, int sizeMb,
                                const std::function<std::string(const std::filesystem::path& mnt, const CacheDropper&)>& body,
                                bool renumbering = true) {
    namespace fs = std::filesystem;
    return RunPrograms({[&]() -> std::string {
        if (std::system(Sh("command -v mkfs.exfat").c_str()) != 0) return "skip: mkfs.exfat (exfatprogs) is not installed";
        const fs::path image = dir / ("stick-" + cluster + ".img"), mnt = dir / ("stick-" + cluster);
        fs::create_directories(mnt);
        std::ofstream(image).close();
        fs::resize_file(image, std::uintmax_t(sizeMb) << 20);
        if (std::system(Sh("mkfs.exfat -c " + cluster + " '" + image.string() + "'").c_str()) != 0)
            return "skip: mkfs.exfat failed";
        if (::unshare(CLONE_NEWNS) != 0) return "skip: no private mount namespace";
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
        std::string loop;
        if (FILE* p = ::popen(("PATH=/usr/sbin:/sbin:$PATH losetup -f --show '" + image.string() + "' 2>/dev/null").c_str(), "r")) {
            char buf[128] = {};
            if (std::fgets(buf, sizeof buf, p)) loop = buf;
            ::pclose(p);
        }
        while (!loop.empty() && loop.back() == '\n') loop.pop_back();
        if (loop.empty()) return "skip: no loop device";
        struct Detach {
            std::string loop;
            ~Detach() { (void)std::system(Sh("losetup -d " + loop).c_str()); }
        } detach{loop};
        pid_t daemon = -1;
        if (::mount(loop.c_str(), mnt.c_str(), "exfat", 0, "umask=0") != 0) {
            if (std::system(Sh("command -v mount.exfat-fuse").c_str()) != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0)
                return "skip: no exFAT driver (neither the kernel's nor exfat-fuse)";
            daemon = ::fork();
            if (daemon == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                const int null = ::open("/dev/null", O_WRONLY);
                ::dup2(null, 1);
                ::dup2(null, 2);
                ::execl("/usr/sbin/mount.exfat-fuse", "mount.exfat-fuse", "-d", "-o", "allow_other", loop.c_str(),
                        mnt.c_str(), static_cast<char*>(nullptr));
                ::_exit(127);
            }
            struct statfs sf{};
            bool mounted = false;
            for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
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
        }
        std::string out;
        {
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
        }
        ::umount2(mnt.c_str(), MNT_DETACH);
        if (daemon > 0) {
            ::kill(daemon, SIGKILL);
            ::waitpid(daemon, nullptr, 0);
        }
        return out;
    }});
}

}  // namespace quor::test
