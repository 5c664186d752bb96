// The restore on the media users have, run as a second user: a share that shows every folder as
// another user's and keeps no birth time, a share whose clock differs from this computer's, and a
// small disk that fills up. The installation goes in whole, and a refused run leaves nothing of
// what it made.
#include <charconv>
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

#include <atomic>
#include <chrono>
#include <cstdio>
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
#include "platform/zip/ZipArchive.h"
#include "platform/zip/ZipTestSupport.h"
#include "restore/PavilexPackage.h"
#include "restore/RestoreTools.h"
#include "support/AsNobody.h"
#include "support/ExfatStick.h"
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
        for (const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
             !mounted && std::chrono::steady_clock::now() < until;) {
            mounted = ::statfs(mnt.c_str(), &sf) == 0 && sf.f_type == test::kFuseMagic;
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
    double value = 0;
    const char* end = std::from_chars(text.data(), text.data() + text.size(), value).ptr;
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

// ---- exFAT sticks ------------------------------------------------------------------------------

using test::CacheDropper;
using test::OnExfatStick;

// What a package unpacks to, checked byte for byte below target; "" when whole.
std::string Whole(const fs::path& target, const std::vector<RawEntry>& entries) {
    std::string problems;
    for (const auto& e : entries) {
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
    return problems;
}

// A stick of the size users buy today (exFAT): a damaged package, with the kernel's caches dropped
// while its last, large entry is written, leaves nothing of what it unpacked; a good one of more
// folders than the run keeps open, with the caches dropped once its folders are made, installs
// whole, byte for byte. As root and as a second user.
TEST_F(RestoreOnSharedMedia, AnExfatStickThatNumbersFilesAnewTakesTheWholeInstallationOrNothing) {
    std::vector<RawEntry> good = {Stored("RURADEVI.EXE", "start")};
    for (int i = 0; i < 300; ++i) good.push_back(Stored("STAMM/d" + std::to_string(i) + "/f.dat", "record " + std::to_string(i)));
    std::vector<RawEntry> damaged = {Stored("RURADEVI.EXE", "start")};
    for (int i = 0; i < 40; ++i) damaged.push_back(Stored("d/f" + std::to_string(i) + ".dat", std::string(100 + i, 'x')));
    std::string big(3 << 20, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 2654435761u >> 13);
    damaged.push_back(Stored("d/Zuletzt.dat", big));
    damaged.back().crc ^= 1;
    std::uint64_t lastData = 30 + damaged.back().name.size();  // where the last entry's data starts
    for (size_t i = 0; i + 1 < damaged.size(); ++i) lastData += 30 + damaged[i].name.size() + damaged[i].data.size();
    OpenTree tree;
    const fs::path goodZip = tree.tmp.Write("pkg/good300.zip", BuildZip(good));
    const fs::path damagedZip = tree.tmp.Write("pkg/damaged-last.zip", BuildZip(damaged));
    for (const auto& f : {goodZip, damagedZip}) ::chmod(f.c_str(), 0644);
    const std::uint64_t damagedSize = fs::file_size(damagedZip);

    const std::string out = OnExfatStick(tree.tmp.Path(), "32K", 64, [&](const fs::path& mnt, const CacheDropper& dropper) {
        auto run = [&](const std::string& who) -> std::string {
            std::string problems;
            std::atomic<int> drops{0};
            zip::SetExtractHookForTests([&](const std::string& step) {
                if (step == "folders made" && dropper.Drop()) ++drops;
            });
            {
                TPavilexPackage installer(goodZip.string());
                const auto r = installer.InstallPavilex((mnt / who / "Pavi").string(), nullptr);
                if (!r.Successful) problems += "not installed: " + r.Error + "; ";
                else problems += Whole(mnt / who / "Pavi", good);
            }
            std::atomic<bool> asked{false}, unpacking{false}, heldUp{false};
            // Only the unpack's reads: the package's directory at its end is read before.
            zip::SetExtractHookForTests([&](const std::string& step) {
                if (step == "folders made") unpacking = true;
            });
            // Once the small files are written, half way through the last entry (in the run's own
            // folder beside the target).
            auto smallFilesWritten = [&] {
                fs::path unpacked;
                std::error_code ec;
                for (const auto& e : fs::directory_iterator(mnt / who / "neu", ec))
                    if (IsStagingFolderName(e.path().filename().string())) unpacked = e.path() / "Pavi/d";
                if (unpacked.empty()) return false;
                for (int i = 0; i < 40; ++i)
                    if (std::error_code ec; fs::file_size(unpacked / ("f" + std::to_string(i) + ".dat"), ec) != 100u + i)
                        return false;
                return true;
            };
            zip::SetReadFaultForTests([&](const std::string& path, std::uint64_t offset) {
                if (path != damagedZip.string() || !unpacking || offset < lastData + big.size() / 2 ||
                    offset >= damagedSize - 4096 || asked.exchange(true))
                    return false;
                for (const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
                     !smallFilesWritten() && std::chrono::steady_clock::now() < until;)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                // The other workers read the one package while this read is held.
                if (!smallFilesWritten()) heldUp = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));  // and closed
                if (dropper.Drop()) ++drops;
                return false;
            });
            {
                TPavilexPackage installer(damagedZip.string());
                const auto r = installer.InstallPavilex((mnt / who / "neu/Pavi").string(), nullptr);
                if (r.Successful) problems += "damaged package installed; ";
                else if (r.Error.rfind(T(37) + "\r\n" + T(104), 0) != 0) problems += "refused with: " + r.Error + "; ";
            }
            zip::SetReadFaultForTests(nullptr);
            zip::SetExtractHookForTests(nullptr);
            if (!asked) problems += "no read of the last entry was held; ";
            if (heldUp) problems += "the small files were not written while a read of the last entry was held; ";
            if (drops != 2) problems += "the caches were dropped " + std::to_string(drops) + " times; ";
            if (std::error_code ec; fs::exists(fs::symlink_status(mnt / who / "neu", ec))) {
                size_t left = 0;
                for (fs::recursive_directory_iterator it(mnt / who / "neu", ec), end; !ec && it != end; it.increment(ec)) ++left;
                problems += "neu left with " + std::to_string(left) + " names; ";
            }
            return problems;
        };
        std::string problems;
        if (const std::string p = run("root"); !p.empty()) problems += "as root: " + p;
        if (const std::string p = test::AsNobody([&] { return run("nobody"); }); !p.empty()) problems += "as 65534: " + p;
        return problems;
    });
    if (out.find("skip: ") != std::string::npos) GTEST_SKIP() << out;
    EXPECT_EQ(out, "");
}

// Many small files on an exFAT stick of 32-KiB and of 128-KiB clusters (the default from 32 GB
// on): the figure for the space needed counts whole clusters, so it names at least what the
// files take there and more than the stick had free; the refused run leaves nothing.
TEST_F(RestoreOnSharedMedia, AFullExfatStickNamesWhatTheFilesTakeInWholeClusters) {
    std::vector<RawEntry> entries = {Stored("RURADEVI.EXE", "start")};
    for (int i = 0; i < 240; ++i)
        entries.push_back(Stored("STAMM/G" + std::to_string(i / 60) + "/r" + std::to_string(i) + ".dat", std::string(120, 'r')));
    OpenTree tree;
    const fs::path zip = tree.tmp.Write("pkg/small-files.zip", BuildZip(entries));
    ::chmod(zip.c_str(), 0644);
    struct Case {
        const char* cluster;
        std::uint64_t bytes;
        int stickMb;
    };
    for (const Case& c : {Case{"32K", 32 << 10, 6}, Case{"128K", 128 << 10, 24}}) {
        SCOPED_TRACE(std::string("clusters of ") + c.cluster);
        const std::string out = OnExfatStick(tree.tmp.Path(), c.cluster, c.stickMb, [&](const fs::path& mnt, const CacheDropper&) {
            struct statvfs vfs{};
            ::statvfs(mnt.c_str(), &vfs);
            const double free = double(vfs.f_bavail) * double(vfs.f_frsize);
            return test::AsNobody([&]() -> std::string {
                TPavilexPackage installer(zip.string());
                const auto r = installer.InstallPavilex((mnt / "neu/Pavi").string(), nullptr);
                const std::string start = T(37) + "\r\n" + T(59);
                if (r.Successful || r.Error.rfind(start, 0) != 0) return "not refused for space: " + r.Error;
                const std::string named = r.Error.substr(start.size());
                std::string problems;
                if (ParseSize(named) < double(240 * c.bytes)) problems += named + " named, the files take " + std::to_string(240 * c.bytes) + " bytes; ";
                if (ParseSize(named) < free) problems += named + " named, " + std::to_string(free) + " bytes were free; ";
                if (std::error_code ec; fs::exists(mnt / "neu", ec)) problems += "neu left; ";
                return problems;
            });
        });
        if (out.find("skip: ") != std::string::npos) GTEST_SKIP() << out;
        EXPECT_EQ(out, "");
    }
}

// The room a refused run names counts what the run itself makes: the target and its missing
// parents, made before the unpack, and the start folders made after it. On exFAT sticks of 32-KiB,
// 128-KiB and 1-MiB clusters a stick with exactly the named room takes the installation, and one
// cluster less is refused with a figure that then fits.
TEST_F(RestoreOnSharedMedia, AnExfatStickWithExactlyTheNamedRoomTakesTheInstallation) {
    const std::vector<RawEntry> entries = {Stored("RURADEVI.EXE", "start"), Stored("STAMM/Kfm.dat", std::string(40000, 'k')),
                                           Stored("STAMM/Gruppe/r.dat", "r"), Stored("CAD/", "")};
    OpenTree tree;
    const fs::path zip = tree.tmp.Write("pkg/room.zip", BuildZip(entries));
    struct Case {
        const char* cluster;
        std::uint64_t bytes;
        int stickMb;
    };
    for (const Case& c : {Case{"32K", 32 << 10, 8}, Case{"128K", 128 << 10, 16}, Case{"1M", 1 << 20, 48}}) {
        SCOPED_TRACE(std::string("clusters of ") + c.cluster);
        const std::string out = OnExfatStick(tree.tmp.Path(), c.cluster, c.stickMb, [&](const fs::path& mnt, const CacheDropper&) {
            const fs::path filler = mnt / "filler.bin";
            std::ofstream(filler).close();
            // Leaves exactly free bytes free on the stick.
            auto leave = [&](std::uint64_t free) {
                struct statvfs vfs{};
                ::statvfs(mnt.c_str(), &vfs);
                const std::uint64_t now = std::uint64_t(vfs.f_bavail) * vfs.f_frsize;
                fs::resize_file(filler, fs::file_size(filler) + now - free);
                ::statvfs(mnt.c_str(), &vfs);
                return std::uint64_t(vfs.f_bavail) * vfs.f_frsize == free;
            };
            // The figure a refused run names, in whole clusters; 0 when it was not refused for room.
            std::string problems;
            auto refused = [&](const std::string& when) -> std::uint64_t {
                TPavilexPackage installer(zip.string());
                const auto r = installer.InstallPavilex((mnt / "neu/Pavi").string(), nullptr);
                const auto at = r.Error.find(T(59));
                if (r.Successful || at == std::string::npos) {
                    problems += when + ": not refused for room: " + (r.Successful ? "installed" : r.Error) + "; ";
                    return 0;
                }
                if (std::error_code ec; fs::exists(mnt / "neu", ec)) problems += when + ": neu left; ";
                return std::uint64_t(ParseSize(r.Error.substr(at + T(59).size())) / double(c.bytes) + 0.5) * c.bytes;
            };
            auto installs = [&](const std::string& when) {
                TPavilexPackage installer(zip.string());
                const auto r = installer.InstallPavilex((mnt / "neu/Pavi").string(), nullptr);
                if (!r.Successful) problems += when + ": " + r.Error + "; ";
                else problems += Whole(mnt / "neu/Pavi", entries);
                std::error_code ec;
                fs::remove_all(mnt / "neu", ec);
            };
            if (!leave(2 * c.bytes)) return std::string("the stick cannot be filled exactly");
            const std::uint64_t named = refused("nearly full");
            if (named == 0) return problems;
            if (!leave(named)) return std::string("the stick cannot be filled exactly");
            installs("the named room");
            if (!leave(named - c.bytes)) return std::string("the stick cannot be filled exactly");
            const std::uint64_t again = refused("one cluster less");
            if (again != 0 && leave(again)) installs("the room named again");
            return problems;
        }, false);
        if (out.find("skip: ") != std::string::npos) GTEST_SKIP() << out;
        EXPECT_EQ(out, "");
    }
}

}  // namespace
}  // namespace quor::shared_media
