// The restore on the media users have, run as a second user: a share that shows every folder as
// another user's and keeps no birth time, a share whose clock differs from this computer's, and a
// small disk that fills up. The installation goes in whole, and a refused run leaves nothing of
// what it made.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "files/FBasics.h"
#include "migration/TranslationResources.h"
#include "platform/zip/NewFolder.h"
#include "platform/zip/ZipTestSupport.h"
#include "restore/PavilexPackage.h"
#include "support/AsNobody.h"
#include "support/ForkedPrograms.h"
#include "support/TempDir.h"

namespace quor::shared_media {
namespace {

namespace fs = std::filesystem;
using test::zip::BuildZip;
using test::zip::RawEntry;
using test::zip::Stored;

std::string T(int id) { return TTranslationResources::Find(id); }

// A package with folders a few levels deep; damaged, its last entry fails its checksum once the
// rest is unpacked.
std::vector<RawEntry> Entries() {
    std::vector<RawEntry> entries = {Stored("RURADEVI.EXE", "start"), Stored("KONSTANT/", "")};
    for (int i = 0; i < 12; ++i)
        entries.push_back(Stored("STAMM/Gruppe" + std::to_string(i % 3) + "/Teil" + std::to_string(i) + "/Kfm.dat",
                                 "record " + std::to_string(i)));
    entries.push_back(Stored("CAD/Profile/Tiefe/Ebene/Schnitt.dxf", "0\nSECTION\n"));
    return entries;
}
std::string GoodPackage() { return BuildZip(Entries()); }
std::string DamagedPackage() {
    auto entries = Entries();
    entries.push_back(Stored("STAMM/Zuletzt.dat", "last"));
    entries.back().crc ^= 1;
    return BuildZip(entries);
}

// As the second user: installs the good package below root and checks every entry; then the
// damaged one into a deeper new folder, which must leave nothing. "" when both held.
std::string InstallWholeAndRefuseLeavingNothing(const fs::path& root, const fs::path& good, const fs::path& damaged) {
    std::string problems;
    const fs::path target = root / "neu/Pavi";
    {
        TPavilexPackage installer(good.string());
        const auto r = installer.InstallPavilex(target.string(), nullptr);
        if (!r.Successful) return "not installed: " + r.Error;
    }
    for (const auto& e : Entries()) {
        const fs::path at = target / e.name;
        std::error_code ec;
        if (e.name.back() == '/') {
            if (!fs::is_directory(at, ec)) problems += "missing folder " + e.name + "; ";
            continue;
        }
        std::ifstream in(at, std::ios::binary);
        if (std::string(std::istreambuf_iterator<char>(in), {}) != e.data) problems += "wrong " + e.name + "; ";
    }
    for (const char* start : {"objekte/OBJ.DAT", "objekte/EXOBJ.DAT", "tmp/NET40.DAT"})
        if (std::error_code ec; !fs::is_regular_file(target / start, ec)) problems += std::string("no ") + start + "; ";
    {
        TPavilexPackage installer(damaged.string());
        const auto r = installer.InstallPavilex((root / "neu2/Teil/Pavi").string(), nullptr);
        if (r.Successful) problems += "damaged package installed; ";
        else if (r.Error.rfind(T(37) + "\r\n" + T(104), 0) != 0) problems += "refused with: " + r.Error + "; ";
        if (std::error_code ec; fs::exists(fs::symlink_status(root / "neu2", ec))) problems += "neu2 left; ";
    }
    return problems;
}

// A folder everyone may write in, the package files readable by all.
struct OpenTree {
    test::TempDir tmp;
    fs::path good, damaged;
    OpenTree() {
        good = tmp.Write("pkg/good.zip", GoodPackage());
        damaged = tmp.Write("pkg/damaged.zip", DamagedPackage());
        fs::create_directories(tmp / "share");
        ::chmod(tmp.Path().c_str(), 0755);
        ::chmod((tmp / "pkg").c_str(), 0755);
        ::chmod((tmp / "share").c_str(), 0777);
        for (const auto& f : {good, damaged}) ::chmod(f.c_str(), 0644);
    }
};

constexpr long kFuseMagic = 0x65735546;

// In a process of its own with a private mount namespace: src shown at mnt through bindfs as
// root's, every folder and file open to all (a share mounted without uid=, squashed NFS, a FAT
// disk mounted for another user); then body as uid 65534. "skip: why" where this machine cannot.
std::string OnShareShowingRootAsOwner(const fs::path& src, const fs::path& mnt, const std::function<std::string()>& body) {
    return test::RunPrograms({[&]() -> std::string {
        if (std::system("command -v bindfs >/dev/null 2>&1") != 0) return "skip: bindfs is not installed";
        if (::access("/dev/fuse", R_OK | W_OK) != 0) return "skip: no /dev/fuse";
        if (::unshare(CLONE_NEWNS) != 0) return "skip: no private mount namespace";
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
        fs::create_directories(mnt);
        const pid_t daemon = ::fork();
        if (daemon == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::execlp("bindfs", "bindfs", "-f", "-u", "root", "-g", "root", "--perms=a+rwX", "-o", "allow_other",
                     src.c_str(), mnt.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        struct statfs sf{};
        bool mounted = false;
        for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
             !mounted && std::chrono::steady_clock::now() < until;) {
            mounted = ::statfs(mnt.c_str(), &sf) == 0 && sf.f_type == kFuseMagic;
            if (int status; !mounted && ::waitpid(daemon, &status, WNOHANG) == daemon) return "skip: bindfs did not mount";
            if (!mounted) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::string out = mounted ? test::AsNobody(body) : "bindfs did not mount in time";
        ::umount2(mnt.c_str(), MNT_DETACH);
        ::kill(daemon, SIGKILL);
        ::waitpid(daemon, nullptr, 0);
        return out;
    }});
}

class RestoreOnSharedMedia : public ::testing::Test {
protected:
    void SetUp() override { TTranslationResources::SetLanguage(2); }
    void TearDown() override { TTranslationResources::SetLanguage(0); }
};

TEST_F(RestoreOnSharedMedia, AShareShowingEveryFolderAsAnotherUsersTakesTheWholeInstallation) {
    OpenTree tree;
    const fs::path mnt = tree.tmp / "mnt";
    const std::string out = OnShareShowingRootAsOwner(tree.tmp / "share", mnt, [&] {
        // The share shows what this user makes as root's, and keeps no birth time.
        fs::create_directory(mnt / "probe");
        struct stat st{};
        ::stat((mnt / "probe").c_str(), &st);
        const int probe = ::open((mnt / "probe").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const bool born = zip::BirthTime(probe).has_value();
        ::close(probe);
        fs::remove(mnt / "probe");
        if (st.st_uid != 0 || born) return std::string("the share does not show another owner without birth time");
        return InstallWholeAndRefuseLeavingNothing(mnt, tree.good, tree.damaged);
    });
    if (out.find("skip: ") != std::string::npos) GTEST_SKIP() << out;
    EXPECT_EQ(out, "");
    // Through the share, the files are the second user's own.
    struct stat st{};
    ASSERT_EQ(::stat((tree.tmp / "share/neu/Pavi/STAMM").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
}

// A share whose clock is behind or ahead of this computer's stamps the folders made with its
// own time: neither refuses a folder the run made nor keeps one of a refused run.
TEST_F(RestoreOnSharedMedia, AShareWhoseClockDiffersTakesTheWholeInstallation) {
    for (const long skew : {-3600L, -30L, 30L, 3600L}) {
        SCOPED_TRACE("this computer's clock ahead of the share's by " + std::to_string(skew) + " s");
        OpenTree tree;
        EXPECT_EQ(test::AsNobody([&] {
                      zip::SetFileClockSkewForTests(skew);
                      return InstallWholeAndRefuseLeavingNothing(tree.tmp / "share", tree.good, tree.damaged);
                  }),
                  "");
    }
}

// Parses a size as FormatFileSizeText writes it ("351.56 KB").
double ParseSize(const std::string& text) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    const std::string unit = end ? std::string(end) : "";
    for (const auto& [name, shift] : std::vector<std::pair<std::string, int>>{{" KB", 10}, {" MB", 20}, {" GB", 30}})
        if (unit == name) return value * double(1ull << shift);
    return value;
}

// Many small files on a small disk: the figure for the space needed counts what each file and
// folder takes there, at least what the disk had free, and the refused run leaves nothing.
TEST_F(RestoreOnSharedMedia, AFullDiskNamesAtLeastTheSpaceItLacked) {
    std::vector<RawEntry> entries = {Stored("RURADEVI.EXE", "start")};
    for (int i = 0; i < 1500; ++i)
        entries.push_back(Stored("STAMM/G" + std::to_string(i / 100) + "/r" + std::to_string(i) + ".dat", std::string(120, 'r')));
    OpenTree tree;
    const fs::path zip = tree.tmp.Write("pkg/many.zip", BuildZip(entries));
    ::chmod(zip.c_str(), 0644);
    const fs::path small = tree.tmp / "small";
    fs::create_directories(small);
    const std::string out = test::RunPrograms({[&]() -> std::string {
        if (::unshare(CLONE_NEWNS) != 0) return "skip: no private mount namespace";
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
        if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=2m,mode=0777") != 0) return "skip: no tmpfs";
        struct statvfs vfs{};
        ::statvfs(small.c_str(), &vfs);
        const double free = double(vfs.f_bavail) * double(vfs.f_frsize);
        return test::AsNobody([&]() -> std::string {
            TPavilexPackage installer(zip.string());
            const auto r = installer.InstallPavilex((small / "neu/Pavi").string(), nullptr);
            const std::string start = T(37) + "\r\n" + T(59);
            if (r.Successful || r.Error.rfind(start, 0) != 0) return "not refused for space: " + r.Error;
            const double named = ParseSize(r.Error.substr(start.size()));
            std::string problems;
            if (named < free) problems += r.Error.substr(start.size()) + " named, " + std::to_string(free) + " bytes were free; ";
            if (std::error_code ec; fs::exists(small / "neu", ec)) problems += "neu left; ";
            return problems;
        });
    }});
    if (out.find("skip: ") != std::string::npos) GTEST_SKIP() << out;
    EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace quor::shared_media
