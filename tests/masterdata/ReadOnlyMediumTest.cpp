// A record file on a read-only medium (a read-only mount, as a write-protected stick or a CD; a
// share exported read-only, through bindfs -o ro): every open for writing, on either back end, is
// answered at once with a text that names the file and says that the medium is read-only; no wait
// for a sharing conflict that is not there. Reading goes on.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "ForkedKeyFiles.h"
#include "StammFixtures.h"
#include "base/Basics.h"
#include "platform/os/WinError.h"
#include "files/FakeNetClock.h"
#include "support/ExfatStick.h"
#include "support/ForkedPrograms.h"
#include "support/TempDir.h"

namespace quor {
namespace readonlymedium {

namespace fs = std::filesystem;

// Body in a process of its own with a private mount namespace, on a folder of the medium (two
// records in KEYS.DAT, written before the medium turned read-only; on the mount also RO.DAT of
// mode 0444); "skip: why" where this machine cannot.
using TBody = std::function<std::string(const std::string& dir)>;

std::string OnReadOnlyMount(const fs::path& tmp, const TBody& body) {
    return test::RunPrograms({[&]() -> std::string {
        if (::unshare(CLONE_NEWNS) != 0) return "skip: no private mount namespace";
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
        const fs::path mnt = tmp / "ro-mount";
        fs::create_directories(mnt);
        if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=4m") != 0) return "skip: no tmpfs";
        test::WriteKeyFile(mnt.string() + "/", {test::R(1), test::R(2)});
        test::WriteKeyFile(mnt.string() + "/", {test::R(1)}, "RO.DAT");
        ::chmod((mnt / "RO.DAT").c_str(), 0444);
        if (::mount(nullptr, mnt.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            return "skip: cannot remount read-only";
        std::string out = body(mnt.string());
        ::umount2(mnt.c_str(), MNT_DETACH);
        return out;
    }});
}

std::string OnReadOnlyShare(const fs::path& tmp, const TBody& body) {
    return test::RunPrograms({[&]() -> std::string {
        if (std::system("command -v bindfs >/dev/null 2>&1") != 0) return "skip: bindfs is not installed";
        if (::access("/dev/fuse", R_OK | W_OK) != 0) return "skip: no /dev/fuse";
        if (::unshare(CLONE_NEWNS) != 0) return "skip: no private mount namespace";
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
        const fs::path src = tmp / "exported", mnt = tmp / "ro-share";
        fs::create_directories(src);
        fs::create_directories(mnt);
        test::WriteKeyFile(src.string() + "/", {test::R(1), test::R(2)});
        const pid_t daemon = ::fork();
        if (daemon == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::execlp("bindfs", "bindfs", "-f", "-o", "ro,allow_other", src.c_str(), mnt.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        struct statfs sf{};
        bool mounted = false;
        for (const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);  // a hang
             !mounted && std::chrono::steady_clock::now() < until;) {
            mounted = ::statfs(mnt.c_str(), &sf) == 0 && sf.f_type == test::kFuseMagic;
            if (int status; !mounted && ::waitpid(daemon, &status, WNOHANG) == daemon) return "skip: bindfs did not mount";
            if (!mounted) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::string out = mounted ? body(mnt.string()) : "bindfs did not mount in time";
        ::umount2(mnt.c_str(), MNT_DETACH);
        ::kill(daemon, SIGKILL);
        ::waitpid(daemon, nullptr, 0);
        return out;
    }});
}

struct OpenCase {
    const char* what;
    std::function<void(test::KeyFile&)> open;
};

const OpenCase kWritingOpens[] = {
    {"OpenRW", [](test::KeyFile& f) { f.OpenRW(); }},
    {"NetOpen", [](test::KeyFile& f) { f.NetOpen(false, false); }},
    {"NetOpen overwriting", [](test::KeyFile& f) { f.NetOpen(false, true); }},
    {"CreateFile", [](test::KeyFile& f) { f.CreateFile(); }},
};

// Every writable open on both back ends, in dir: what went wrong ("" when each was refused at
// once naming the file and the read-only medium, TryOpenRW answered false and left the file
// readable, and the records read).
std::string WritableOpensRefused(const std::string& dir) {
    std::string bad;
    const std::string file = dir + "/KEYS.DAT";
    auto clock = std::make_shared<FakeNetClock>();
    tNetDialogTriggeringTaskConfig::SetClock(clock);
    InitializeNetDialogTriggeringTask();
    int waits = 0;
    OpenConflictWaitHook = [&] { ++waits; };
    SetFatalErrorHandler([](const std::string& m, const std::string& d, const std::exception*) {
        throw TFatalException(d.empty() ? m : m + " " + d);
    });
    for (const bool mapped : {true, false}) {
        test::ScopedBackEnd backEnd(mapped);
        const std::string side = mapped ? "mapped: " : "record-file objects: ";
        auto readsBoth = [&](test::KeyFile& f, const std::string& what) {
            test::KeyRec r{};
            try {
                if (f.GetSize() != 2) bad += side + what + ": " + std::to_string(f.GetSize()) + " records\n";
                f.ReadEnt(2, &r);
            } catch (const std::exception& e) {
                bad += side + what + ": read failed: " + e.what() + "\n";
            }
            if (r.key != 2) bad += side + what + ": read record 2 as " + std::to_string(r.key) + "\n";
        };
        for (const OpenCase& c : kWritingOpens) {
            test::KeyFile f(dir + "/");
            std::string text = "no error";
            try {
                c.open(f);
            } catch (const std::exception& e) {
                text = e.what();
            }
            if (text.find(file) == std::string::npos || text.find("is read-only") == std::string::npos ||
                text.find("Timeout") != std::string::npos)
                bad += side + c.what + ": " + text + "\n";
            f.Close();
            f.Open();
            readsBoth(f, std::string(c.what) + ", then Open");
        }
        test::KeyFile f(dir + "/");
        if (!f.TryOpen()) bad += side + "TryOpen failed\n";
        f.Close();
        bool rw = true;
        try {
            rw = f.TryOpenRW();
        } catch (const std::exception& e) {
            bad += side + "TryOpenRW: " + e.what() + "\n";
        }
        if (rw) bad += side + "TryOpenRW answered true\n";
        readsBoth(f, "TryOpenRW");
    }
    if (waits != 0) bad += std::to_string(waits) + " waits as for another open\n";
    if (clock->sleeps != 0) bad += std::to_string(clock->sleeps) + " retries of the network-tolerant open\n";
    OpenConflictWaitHook = nullptr;
    tNetDialogTriggeringTaskConfig::SetClock(nullptr);
    return bad;
}

class ReadOnlyMediumTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount";
    }
    void Expect(const std::string& out) {
        if (out.find("skip: ") != std::string::npos) GTEST_SKIP() << out;
        EXPECT_EQ(out, "");
    }
    test::TempDir tmp{"read-only-medium"};
};

TEST_F(ReadOnlyMediumTest, AReadOnlyMountRefusesEveryWritableOpenAtOnce) {
    Expect(OnReadOnlyMount(tmp.Path(), WritableOpensRefused));
}

TEST_F(ReadOnlyMediumTest, AShareExportedReadOnlyRefusesEveryWritableOpenAtOnce) {
    Expect(OnReadOnlyShare(tmp.Path(), WritableOpensRefused));
}

// A file whose own mode is read-only on a read-only medium (as on a CD) is refused as the
// medium's, not as this user's missing right.
TEST_F(ReadOnlyMediumTest, AReadOnlyFileOnAReadOnlyMediumIsToldAsTheMediums) {
    Expect(OnReadOnlyMount(tmp.Path(), [](const std::string& dir) -> std::string {
        const os::FileHandle h = os::CreateFile(dir + "/RO.DAT", os::GENERIC_READ | os::GENERIC_WRITE, 0, os::OPEN_EXISTING);
        if (h != os::INVALID_HANDLE_VALUE) return "opened for writing";
        if (os::GetLastError() != os::ERROR_WRITE_PROTECT) return "code " + std::to_string(os::GetLastError());
        return {};
    }));
}

}  // namespace readonlymedium
}  // namespace quor
