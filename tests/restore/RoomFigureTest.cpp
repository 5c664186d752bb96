// The room a full disk names, on the file systems users install onto: an ext4 disk of 4-KiB
// blocks and exFAT sticks of 32-KiB, 128-KiB and 1-MiB clusters. Freeing exactly the figure shown
// (in whole blocks) installs the package with its launcher icon; one block less is refused with a
// figure that then installs; a disk too full for the target's folders names the room too, and a
// refused run leaves nothing.
#include <charconv>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "files/FBasics.h"
#include "files/ZipUnit.h"
#include "files/quorver.h"
#include "migration/TranslationResources.h"
#include "platform/zip/ZipArchive.h"
#include "platform/zip/ZipTestSupport.h"
#include "restore/PavilexPackage.h"
#include "restore/QuorResourceFileMainZbp.h"
#include "support/ExfatStick.h"
#include "support/ForkedPrograms.h"
#include "support/Sweep.h"
#include "support/TempDir.h"

namespace quor::room_figure {
namespace {

namespace fs = std::filesystem;
using test::zip::BuildZip;
using test::zip::RawEntry;
using test::zip::Stored;

std::string T(int id) { return TTranslationResources::Find(id); }

// An icon of n×n pixels (32 bits), as Windows writes one.
std::string Icon(int n) {
    std::string d;
    auto u16 = [&](int v) { d += char(v & 0xFF), d += char((v >> 8) & 0xFF); };
    auto u32 = [&](uint32_t v) { u16(int(v & 0xFFFF)), u16(int(v >> 16)); };
    const uint32_t mask = uint32_t((n + 31) / 32 * 4 * n), pixels = uint32_t(n * n * 4);
    u16(0), u16(1), u16(1);
    d += char(n), d += char(n), d += '\0', d += '\0';
    u16(1), u16(32), u32(40 + pixels + mask), u32(22);
    u32(40), u32(uint32_t(n)), u32(uint32_t(2 * n)), u16(1), u16(32), u32(0), u32(pixels + mask), u32(0), u32(0), u32(0), u32(0);
    for (int i = 0; i < n * n; ++i) d += std::string("\x20\x40\xc0\xff", 4);
    d += std::string(mask, '\0');
    return d;
}

// The small entries of a package as the backup makes one: program number, picture archive with
// the launcher's icon, a few small files.
std::vector<RawEntry> SmallEntries(const std::string& icon) {
    const auto image = MakeVersionFileImage(ProgrammArttoPrognr(static_cast<tProgrammArt>(3)));
    auto pictures = std::make_shared<std::string>();
    {
        zip::ZipArchive z;
        z.OpenMemory(pictures, "main.zbp");
        z.SetPassword(ZipContainerPassword());
        z.AddFromStream("00.applogo.ico", std::make_shared<const std::string>(icon));
        z.Save();
    }
    return {Stored("RURADEVI.EXE", "start"), Stored("KONSTANT/PROGRAMM.DAT", std::string(image.begin(), image.end())),
            Stored("KONSTANT/main.zbp", *pictures), Stored("STAMM/Gruppe/r.dat", std::string(5000, 'r')),
            Stored("Mein Ordner/Grüße.txt", "hallo")};
}

// The small entries and one large incompressible file of bigBytes.
std::string Package(std::uint64_t bigBytes, const std::string& icon) {
    std::string big(bigBytes, '\0');
    std::mt19937_64 random(bigBytes);
    for (size_t i = 0; i + 8 <= big.size(); i += 8) {
        const std::uint64_t v = random();
        std::memcpy(&big[i], &v, 8);
    }
    auto entries = SmallEntries(icon);
    entries.push_back(Stored("STAMM/Kfm.dat", big));
    return BuildZip(entries);
}

// Parses a figure as FormatFileSizeText writes it ("3.05 MB") into bytes, rounded up to unit.
std::uint64_t Figure(const std::string& text, std::uint64_t unit) {
    long double value = 0;
    const char* end = std::from_chars(text.data(), text.data() + text.size(), value).ptr;
    const std::string name = end ? std::string(end) : "";
    int shift = 0;
    for (const auto& [n, s] : std::vector<std::pair<std::string, int>>{{" KB", 10}, {" MB", 20}, {" GB", 30}})
        if (name == n) shift = s;
    const auto bytes = static_cast<std::uint64_t>(std::ceil(value * (1ull << shift)));
    return (bytes + unit - 1) / unit * unit;
}

// Whether a named figure (in whole units) is at least what the run took and at most one unit per
// file and folder more (16) as the figure's two decimals show that.
bool FigureFits(std::uint64_t named, std::uint64_t taken, std::uint64_t unit) {
    if (named < taken) return false;
    return !taken || named <= Figure(FormatFileSizeTextUp(static_cast<int64_t>(taken + 16 * unit)), unit);
}

// An ext4 disk of sizeMb (4-KiB blocks, no blocks kept for root) at dir/ext4, mounted in a private
// mount namespace of a forked program; then body. "skip: why" where this machine cannot.
std::string OnExt4Disk(const fs::path& dir, int sizeMb, const std::function<std::string(const fs::path&)>& body) {
    return test::RunPrograms(
        {[&]() -> std::string {
            if (std::system(test::Sh("command -v mkfs.ext4").c_str()) != 0) return "skip: mkfs.ext4 is not installed";
            const fs::path image = dir / "ext4.img", mnt = dir / "ext4";
            fs::create_directories(mnt);
            test::MakeImageFile(image, sizeMb);
            if (std::system(test::Sh("mkfs.ext4 -F -q -b 4096 -m 0 '" + image.string() + "'").c_str()) != 0)
                return "skip: mkfs.ext4 failed";
            if (::unshare(CLONE_NEWNS) != 0) return "skip: no private mount namespace";
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
            const std::string loop = test::AttachLoop(image);
            if (loop.empty()) return "skip: no loop device";
            struct Detach {
                std::string loop;
                ~Detach() { test::DetachWhenUnused(loop); }
            } detach{loop};
            if (::mount(loop.c_str(), mnt.c_str(), "ext4", 0, nullptr) != 0) return "skip: ext4 cannot be mounted here";
            std::string out = body(mnt);
            ::umount2(mnt.c_str(), MNT_DETACH);
            return out;
        }},
        std::chrono::minutes(10));
}

// What the disk at mnt has free once its own writes are on it (never a sync of every disk: another
// program's hung FUSE disk would hold it).
std::uint64_t FreeBytes(const fs::path& mnt) {
    if (const int fd = ::open(mnt.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
        ::syncfs(fd);
        ::close(fd);
    }
    struct statvfs vfs{};
    ::statvfs(mnt.c_str(), &vfs);
    return std::uint64_t(vfs.f_bavail) * vfs.f_frsize;
}

// Leaves exactly free bytes free on the disk at mnt by growing or shrinking a filler file (its
// blocks taken for real, also where a longer file would be sparse); false when it cannot.
bool Leave(const fs::path& mnt, std::uint64_t free) {
    const fs::path filler = mnt / "filler.bin";
    const int fd = ::open(filler.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    // ext4 keeps a longer file sparse; exFAT allocates it (and may not take fallocate).
    struct statfs sf{};
    const bool sparse = ::fstatfs(fd, &sf) == 0 && sf.f_type == 0xEF53;
    bool done = false;
    for (int round = 0; round < 20 && !done; ++round) {
        const std::uint64_t now = FreeBytes(mnt);
        const std::uint64_t size = fs::file_size(filler);
        if (now == free) done = true;
        else if (now > free && (!sparse || ::posix_fallocate(fd, off_t(size), off_t(now - free)) != 0))
            (void)::ftruncate(fd, off_t(size + now - free));
        else if (now < free && (free - now > size || ::ftruncate(fd, off_t(size - (free - now))) != 0)) break;
    }
    ::close(fd);
    return done;
}

// One package onto the disk at mnt through target (its missing parents included): with start
// bytes free it is refused and names a figure; with a unit less than that it is refused again and
// names a figure that then installs; exactly the first figure installs too, the launcher with its
// icon, and every refused run leaves nothing. Answers the problems; taken receives what the run
// with exactly the first figure took, named that figure.
std::string Walk(const fs::path& mnt, const fs::path& zip, const fs::path& target, std::uint64_t unit, std::uint64_t start,
                 const std::string& icon, std::uint64_t& taken, std::uint64_t& named) {
    const fs::path top = mnt / *target.begin();
    std::string problems;
    // One run with exactly free bytes free: "" when it installed (the launcher with its icon),
    // else its error; a refused run must leave nothing.
    auto run = [&](std::uint64_t free, bool withIcon = true) -> std::string {
        const std::string when = "with " + std::to_string(free / unit) + " units free: ";
        if (!Leave(mnt, free)) return problems += when + "the disk cannot be filled exactly; ", "not filled";
        std::error_code ec;
        {
            TPavilexPackage installer(zip.string());
            const auto r = installer.InstallPavilex((mnt / target).string(), nullptr);
            if (!r.Successful) {
                if (fs::exists(top, ec)) problems += when + "the refused run left " + top.filename().string() + "; ";
                return r.Error.empty() ? "refused" : r.Error;
            }
            if (const std::string shortcut = installer.CreateShortcuts(); !shortcut.empty()) problems += when + shortcut + "; ";
        }
        std::ifstream in(mnt / target / "RURADEVI.ICO", std::ios::binary);
        if (withIcon && std::string(std::istreambuf_iterator<char>(in), {}) != icon) problems += when + "no launcher icon; ";
        in.close();
        taken = free - FreeBytes(mnt);
        fs::remove_all(top, ec);
        return "";
    };
    // The figure a refused run names, in whole units.
    auto figure = [&](const std::string& error, std::uint64_t free) -> std::uint64_t {
        const auto at = error.find(T(59));
        if (at == std::string::npos) return problems += "with " + std::to_string(free / unit) + " units free: refused with: " + error + "; ", 0;
        const std::string text = error.substr(at + T(59).size());
        const std::uint64_t bytes = Figure(text, unit);
        if (bytes <= free) problems += "with " + std::to_string(free / unit) + " units free: refused with the room named free: " + error + "; ";
        return bytes;
    };
    const std::string first = run(start);
    if (first.empty()) return problems + "installed with " + std::to_string(start / unit) + " units free; ";
    if ((named = figure(first, start)) == 0) return problems;
    // A unit less than named: refused with a figure that then installs. (It may install, short of
    // the icon's room: a figure of two decimals that never reads low reads up to a hundredth of its
    // unit high, and that rounded up to whole units can be one unit more than the run takes.)
    const std::string less = run(named - unit, false);
    if (!less.empty())
        if (const std::uint64_t again = figure(less, named - unit); again != 0)
            if (const std::string e = run(again); !e.empty()) problems += "the figure named again did not install: " + e + "; ";
    if (const std::string e = run(named); !e.empty()) problems += "exactly the named room did not install: " + e + "; ";
    return problems;
}

class RoomFigure : public ::testing::Test {
protected:
    void SetUp() override {
        TTranslationResources::SetLanguage(2);
        setenv("XDG_DESKTOP_DIR", (tmp_ / "Desktop").c_str(), 1);
        setenv("XDG_DATA_HOME", (tmp_ / "data").c_str(), 1);
    }
    void TearDown() override {
        unsetenv("XDG_DESKTOP_DIR");
        unsetenv("XDG_DATA_HOME");
        TTranslationResources::SetLanguage(0);
    }
    test::TempDir tmp_;
};

// Packages walked on one disk (one stick's life).
constexpr size_t kPackagesPerDisk = 5;

struct Disk {
    const char* name;  // "ext4" or the exFAT cluster ("32K")
    std::uint64_t unit;
    int sizeMb;
};

std::string OnDisk(const fs::path& dir, const Disk& d, const std::function<std::string(const fs::path&)>& body) {
    if (std::string(d.name) == "ext4") return OnExt4Disk(dir, d.sizeMb, body);
    return test::OnExfatStick(dir, d.name, d.sizeMb, [&](const fs::path& mnt, const test::CacheDropper&) { return body(mnt); }, false);
}

// Packages of about 3 MB a block apart (every one of 40 in a full sweep), onto a disk with the
// target's folders missing: a disk too full for those folders names the room; so does one with a
// unit less than named; exactly the named room installs, the launcher with its icon.
TEST_F(RoomFigure, ExactlyTheNamedRoomInstallsWithTheLauncherIcon) {
    const std::string icon = Icon(48);
    const Disk disks[] = {{"ext4", 4096, 16}, {"32K", 32 << 10, 16}, {"128K", 128 << 10, 24}, {"1M", 1 << 20, 48}};
    const std::vector<size_t> sizes = test::FullSweeps() ? test::SweepSteps(40, 40) : std::vector<size_t>{0, 17, 39};
    for (const Disk& d : disks) {
        SCOPED_TRACE(d.name);
        std::vector<fs::path> zips;
        for (size_t k : sizes) {
            const fs::path zip = tmp_ / ("pkg/p" + std::to_string(k) + ".zip");
            if (!fs::exists(zip)) tmp_.Write(fs::path("pkg") / zip.filename(), Package(3000000 + k * 4096 + k % 7 * 311, icon));
            zips.push_back(zip);
        }
        // The launcher's icon as it is read out of the package for the figure.
        EXPECT_EQ(PackagedInstallationIconBytes(zips[0].string()), icon.size());
        // A stick of its own for every few packages: a stick's set-up bounds how long it may live.
        for (size_t from = 0; from < zips.size(); from += kPackagesPerDisk) {
            const std::string out = OnDisk(tmp_.Path(), d, [&](const fs::path& mnt) {
                std::string problems;
                for (size_t i = from; i < std::min(zips.size(), from + kPackagesPerDisk); ++i) {
                    const std::string which = zips[i].filename().string() + ": ";
                    // Two units free: too few for the target's new folders.
                    const fs::path target = i % 2 ? fs::path("Kunden/Neu/2024/Pavi") : fs::path("neu/Pavi");
                    std::uint64_t taken = 0, named = 0;
                    if (const std::string p = Walk(mnt, zips[i], target, d.unit, 2 * d.unit, icon, taken, named); !p.empty())
                        problems += which + p;
                    // At most one unit per file and folder above what the run took (6 files, 3 start
                    // files, the icon; 6 folders and the target's parents).
                    std::printf("[ %s ] %s named %llu, taken %llu\n", d.name, zips[i].filename().c_str(),
                                (unsigned long long)named, (unsigned long long)taken);
                    std::fflush(stdout);
                    if (!FigureFits(named, taken, d.unit))
                        problems += which + std::to_string(named) + " named, " + std::to_string(taken) + " taken; ";
                }
                return problems;
            });
            if (out.find("skip: ") != std::string::npos) GTEST_SKIP() << out;
            EXPECT_EQ(out, "");
        }
    }
}

// A package of about a gigabyte (a full sweep only): written by Python's zipfile as it streams.
TEST_F(RoomFigure, AGigabytePackageNamesRoomThatInstalls) {
    if (!test::FullSweeps()) GTEST_SKIP() << "a full sweep only (QUOR_FULL_SWEEPS=1)";
    const std::string icon = Icon(48);
    for (const auto& e : SmallEntries(icon)) tmp_.Write(fs::path("small") / e.name, e.data);
    const fs::path zip = tmp_ / "pkg/big.zip";
    fs::create_directories(zip.parent_path());
    const std::string script =
        "import os,sys,zipfile\n"
        "src,out,n=sys.argv[1],sys.argv[2],int(sys.argv[3])\n"
        "z=zipfile.ZipFile(out,'w',zipfile.ZIP_STORED)\n"
        "for d,_,fs in os.walk(src):\n"
        " for f in fs:\n"
        "  p=os.path.join(d,f); z.write(p,os.path.relpath(p,src))\n"
        "with z.open('STAMM/Kfm.dat','w',force_zip64=True) as w:\n"
        " while n>0:\n"
        "  k=min(n,1<<22); w.write(os.urandom(k)); n-=k\n"
        "z.close()\n";
    const fs::path py = tmp_.Write("pack.py", script);
    ASSERT_EQ(std::system(("python3 '" + py.string() + "' '" + (tmp_ / "small").string() + "' '" + zip.string() + "' " +
                           std::to_string((std::uint64_t(1) << 30) - 123457)).c_str()),
              0);
    const Disk disks[] = {{"ext4", 4096, 1200}, {"32K", 32 << 10, 1200}, {"1M", 1 << 20, 1200}};
    for (const Disk& d : disks) {
        SCOPED_TRACE(d.name);
        const std::string out = OnDisk(tmp_.Path(), d, [&](const fs::path& mnt) {
            std::uint64_t taken = 0, named = 0;
            std::string problems = Walk(mnt, zip, "Kunden/Neu/2024/Pavi", d.unit, 2 * d.unit, icon, taken, named);
            std::printf("[ %s ] 1 GB package: named %llu, taken %llu\n", d.name, (unsigned long long)named, (unsigned long long)taken);
            std::fflush(stdout);
            if (!FigureFits(named, taken, d.unit))
                problems += std::to_string(named) + " named, " + std::to_string(taken) + " taken; ";
            return problems;
        });
        if (out.find("skip: ") != std::string::npos) GTEST_SKIP() << out;
        EXPECT_EQ(out, "");
    }
}

}  // namespace
}  // namespace quor::room_figure
