// Packages as users bring them: made by other tools or by our own backup, with names that unpacking
// would merge, and damaged in every way the zip layer can tell apart. Each installs, or is refused
// with text 37 (or 57) and its cause, and leaves no folder behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "files/FBasics.h"
#include "files/quorver.h"
#include "migration/PavilexInstallation.h"
#include "migration/TranslationResources.h"
#include "platform/os/Resources.h"
#include "platform/zip/ZipArchive.h"
#include "platform/zip/ZipTestSupport.h"
#include "restore/PavilexPackage.h"
#include "restore/RestoreTools.h"
#include "support/DiskFull.h"
#include "support/TempDir.h"

namespace quor {
namespace {

namespace fs = std::filesystem;
using test::zip::BuildZip;
using test::zip::RawEntry;
using test::zip::Stored;

// Looks a text up in the language SetUp chose, so the expected texts are built inside the test
// bodies and not in tables at namespace scope, which would be filled before SetUp runs.
std::string T(int id) { return TTranslationResources::Find(id); }

// The shell's own lookup decides: command -v exits with 0 when it finds the tool.
bool Have(const char* tool) { return std::system((std::string("command -v ") + tool + " >/dev/null").c_str()) == 0; }

std::string Quote(const fs::path& p) { return test::zip::Quote(p); }

class PackageCauses : public ::testing::Test {
protected:
    void SetUp() override {
        // Static, because the resource is registered as a span over these bytes: they have to
        // outlive SetUp, and the same bytes serve every test of the fixture.
        static const std::string restore = "restore program";
        os::RegisterResource(RestoreResourceName, RestoreResourceType,
                             std::span(reinterpret_cast<const std::byte*>(restore.data()), restore.size()));
        TTranslationResources::SetLanguage(2);
    }
    void TearDown() override { TTranslationResources::SetLanguage(0); }

    // An installation with a folder that holds only excluded files.
    fs::path MakeSource() {
        const fs::path src = tmp_ / "src";
        tmp_.Write("src/RURADEVI.EXE", "start");
        // The install tests look for this file again by its size of 3000 bytes.
        tmp_.Write("src/STAMM/Kfm.dat", std::string(3000, 'k'));
        tmp_.Write("src/Mein Ordner/Grüße.txt", "hallo");
        // The log itself is not looked for after an install, just its folder: our own backup
        // leaves the file out, and the folder has to arrive all the same.
        tmp_.Write("src/Protokolle/Import 2024.LOG", "log");
        const auto image = MakeVersionFileImage(ProgrammArttoPrognr(static_cast<tProgrammArt>(3)));
        tmp_.Write("src/KONSTANT/PROGRAMM.DAT", std::string(image.begin(), image.end()));
        return src;
    }
    // Installs zip into a new folder below the test folder and answers the result.
    TInstallPackageResult Install(const fs::path& zip, const std::string& name) {
        // Two levels that do not exist yet, so the install has to make the parent as well. A
        // refusal is then checked on the parent: if "new-<name>" is gone, nothing of the run is
        // left. Each call needs a name of its own, or it would meet the folders of an earlier
        // install.
        target_ = tmp_ / ("new-" + name) / "Pavi";
        TPavilexPackage package(zip.string());
        return package.InstallPavilex(target_.string(), nullptr);
    }

    test::TempDir tmp_;
    // The target of the latest Install call, overwritten by the next one; the checks after an
    // install read it.
    fs::path target_;
};

TEST_F(PackageCauses, PackagesOfOtherToolsAndOurOwnBackupInstallAndPassTheCheck) {
    const fs::path src = MakeSource();
    struct Case {
        const char* what;
        std::function<fs::path()> make;  // answers the package zip; empty when its tool is missing
    };
    // Answers a function that packs when its row is run, not when the table is built. The three
    // parameters are captured by value because they are gone by then; src and the fixture outlive
    // the table and are captured by reference.
    auto tool = [&](const char* name, const std::string& command, const char* zipName) {
        return [&, name, command, zipName]() -> fs::path {
            if (!Have(name)) return {};
            const fs::path zip = tmp_ / zipName;
            // Packing from inside src makes the entry names relative to the installation, such as
            // STAMM/Kfm.dat. The zip lies beside src, not in it, so the tool does not pack its own
            // output.
            EXPECT_EQ(std::system(("cd " + Quote(src) + " && " + command + " " + Quote(zip) + " . >/dev/null").c_str()), 0);
            return zip;
        };
    };
    // With -D zip writes no entries for folders, so in that row the folders have to come from the
    // paths of the files in them.
    const Case cases[] = {
        {"zip -r", tool("zip", "zip -q -r", "r.zip")},
        {"zip -r -D", tool("zip", "zip -q -r -D", "d.zip")},
        {"7z a -tzip", tool("7z", "7z a -tzip", "7z.zip")},
        {"our own backup",
         [&]() -> fs::path {
             TPavilexInstallation inst(src.string());
             EXPECT_TRUE(inst.Compress((tmp_ / "work").string(), nullptr).Successful);
             fs::create_directories(tmp_ / "pkg");
             EXPECT_TRUE(inst.CopyTo((tmp_ / "pkg").string()).Successful);
             // The backup names its zip after the program, so the 3 here has to be the one
             // MakeSource puts into PROGRAMM.DAT.
             return tmp_ / "pkg" / (ProgrammArtToName(static_cast<tProgrammArt>(3)) + " Restore.zip");
         }},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path zip = c.make();
        if (zip.empty()) {
            GTEST_LOG_(WARNING) << c.what << ": tool missing, row skipped";
            continue;
        }
        const auto r = Install(zip, std::to_string(++n));
        // Ends the whole test, not just the row: the checks below need an installed target.
        ASSERT_TRUE(r.Successful) << r.Error;
        EXPECT_TRUE(CheckIntegrity(target_.string(), zip.string())->Successful);
        EXPECT_TRUE(fs::is_directory(target_ / "Protokolle"));
        EXPECT_TRUE(fs::is_regular_file(target_ / "Mein Ordner/Grüße.txt"));
        EXPECT_EQ(fs::file_size(target_ / "STAMM/Kfm.dat"), 3000u);
        // The source has no objekte folder: the install adds this empty file itself.
        EXPECT_EQ(fs::file_size(target_ / "objekte/OBJ.DAT"), 0u);
    }
}

TEST_F(PackageCauses, NamesThatUnpackIntoOneFileAreRefusedBeforeUnpackingWithThePairNamed) {
    // Names that differ in case alone are told in their cleaned form: STAMM//A.DAT, STAMM/./A.DAT
    // and STAMM\A.DAT all appear as STAMM/A.DAT.
    const std::string caseRefusal = T(57) + "\r\n" + T(100) + "\r\n";
    // Names that are equal once cleaned are told as they stand in the zip, since the cleaned form
    // would show the same name twice.
    const std::string sameFile = T(57) + "\r\n" + T(109) + "\r\n";
    struct Case {
        const char* first;
        const char* second;
        std::string error;
    };
    // In the fourth row the files differ (a.dat and b.dat) and the clash lies in their folders, so
    // the folder pair Stamm / STAMM is named. Within a pair the entry that comes first in the zip
    // is named first.
    const Case cases[] = {
        {"STAMM//A.DAT", "STAMM/a.dat", caseRefusal + "STAMM/A.DAT / STAMM/a.dat"},
        {"STAMM/./A.DAT", "STAMM/a.dat", caseRefusal + "STAMM/A.DAT / STAMM/a.dat"},
        {"STAMM\\A.DAT", "STAMM/a.dat", caseRefusal + "STAMM/A.DAT / STAMM/a.dat"},
        {"./Stamm/a.dat", "STAMM/b.dat", caseRefusal + "Stamm / STAMM"},
        {"STAMM//a.dat", "STAMM/a.dat", sameFile + "STAMM//a.dat / STAMM/a.dat"},
        {"STAMM/a.dat", "STAMM\\a.dat", sameFile + "STAMM/a.dat / STAMM\\a.dat"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        const fs::path zip = tmp_ / ("pair" + std::to_string(++n) + ".zip");
        tmp_.Write(zip.filename(), BuildZip({Stored("RURADEVI.EXE", "s"), Stored(c.first, "upper"), Stored(c.second, "lower")}));
        const auto r = Install(zip, "pair" + std::to_string(n));
        EXPECT_FALSE(r.Successful);
        EXPECT_EQ(r.Error, c.error);
        EXPECT_FALSE(fs::exists(target_.parent_path()));
    }
}

// Stored without compression, so the unpacked size of 60000 bytes is also what the zip carries.
std::string FullDiskPackage() { return BuildZip({Stored("STAMM/a.dat", std::string(60000, 'a'))}); }
// The file's units, the folders' and the start files'; on ext4 a file of more blocks than its inode
// holds extents takes a block for them too.
std::string FullDiskFigure(const std::filesystem::path& dir, std::uint64_t unit) {
    struct statfs sfs{};
    const bool ext4 = ::statfs(dir.c_str(), &sfs) == 0 && sfs.f_type == 0xEF53;
    // Rounded up to whole blocks. With a unit of 4096 that is 64095 / 4096 = 15 blocks or 61440
    // bytes; six folders add 24576, and on ext4 the 15 blocks exceed 4 and add one more unit:
    // 90112 bytes in all.
    const std::uint64_t blocks = (60000 + unit - 1) / unit;
    return FormatFileSizeTextUp(int64_t(blocks * unit + 6 * unit + (ext4 && blocks > 4 ? unit : 0)));
}

TEST_F(PackageCauses, EachUnpackFailureShowsText37AndItsCause) {
    // Longer than the 255 bytes Linux file systems commonly allow for one name.
    const std::string longName(300, 'n');
    struct statvfs vfs{};
    ASSERT_EQ(::statvfs(tmp_.Path().c_str(), &vfs), 0);
    const std::uint64_t unit = vfs.f_frsize;
    // The data stays intact and one bit of the recorded CRC is flipped, so the checksum is all
    // that fails.
    auto crc = [] {
        RawEntry e = Stored("STAMM/a.dat", "content");
        e.crc ^= 1;
        return BuildZip({e});
    };
    // The CRC fits the real 5000 bytes and the data inflates properly; just the declared size of
    // 10 is wrong, so the refusal has to come from the size and not from the checksum.
    auto sizeLies = [] {
        const std::string big(5000, 'x');
        RawEntry e;
        e.name = "STAMM/big.dat";
        e.method = 8;
        e.data = test::zip::RawDeflate(big);
        e.crc = test::zip::Crc(big);
        e.size = 10;
        return BuildZip({e});
    };
    auto method = [] {
        RawEntry e = Stored("STAMM/imploded.dat", "data");
        e.method = 6;
        return BuildZip({e});
    };
    // Flag bit 0 marks the entry as encrypted. The CRC is set before the data because Encrypted
    // takes it as an argument.
    auto password = [] {
        const std::string plain = "secret";
        RawEntry e;
        e.name = "STAMM/secret.dat";
        e.flags = 1;
        e.crc = test::zip::Crc(plain);
        e.size = plain.size();
        e.data = test::zip::Encrypted(plain, "not the container password", e.crc);
        return BuildZip({e});
    };
    struct Case {
        const char* what;
        std::function<std::string()> archive;
        int cause;
        std::string named;
        // Below zero means the row runs without a disk limit.
        int64_t diskBudget = -1;
    };
    // The two rows for text 108 are mirror images: a file STAMM stands where STAMM/a.dat needs a
    // folder, then a folder STAMM stands where the file must go. Both times the later entry is the
    // one named.
    const Case cases[] = {
        {"wrong password", password, 103, "STAMM/secret.dat"},
        {"bad CRC", crc, 104, "STAMM/a.dat"},
        {"size that lies", sizeLies, 105, "STAMM/big.dat"},
        {"unknown method", method, 106, "STAMM/imploded.dat"},
        {"name too long", [&] { return BuildZip({Stored("STAMM/" + longName, "x")}); }, 107, "STAMM/" + longName},
        {"file where a folder must go", [] { return BuildZip({Stored("STAMM", "f"), Stored("STAMM/a.dat", "a")}); },
         108, "STAMM/a.dat"},
        {"folder where a file must go", [] { return BuildZip({Stored("STAMM/", ""), Stored("STAMM", "f")}); }, 108,
         "STAMM"},
        // What the run takes on the disk of the test folder, in whole blocks: the entry, its
        // folder, the target, its new parent and the run's own folder beside it, and the start
        // folders objekte and tmp.
        {"full disk", FullDiskPackage, 59,
         FullDiskFigure(tmp_.Path(), unit), 1000},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path zip = tmp_ / ("cause" + std::to_string(++n) + ".zip");
        tmp_.Write(zip.filename(), c.archive());
        TInstallPackageResult r;
        {
            // Lives for the install alone: the zip is written before it exists, and it is
            // destroyed before the checks and before the next row writes its zip.
            std::optional<test::DiskFullAfter> full;
            if (c.diskBudget >= 0) full.emplace(c.diskBudget);
            r = Install(zip, "cause" + std::to_string(n));
        }
        EXPECT_FALSE(r.Successful);
        // The error has to begin with these two texts; the entry or figure may follow anywhere
        // after them, so it is searched for separately.
        const std::string start = T(37) + "\r\n" + T(c.cause);
        EXPECT_EQ(r.Error.substr(0, start.size()), start) << r.Error;
        EXPECT_NE(r.Error.find(c.named), std::string::npos) << r.Error;
        EXPECT_FALSE(fs::exists(target_.parent_path()));
    }
}

// The room a full disk names is what the run takes, however much another program writes to the
// same disk meanwhile.
TEST_F(PackageCauses, AFullDiskNamesTheSameRoomWhileAnotherProgramWritesThere) {
    struct statvfs vfs{};
    ASSERT_EQ(::statvfs(tmp_.Path().c_str(), &vfs), 0);
    const fs::path zip = tmp_.Write("full.zip", FullDiskPackage());
    int n = 0;
    // Each call sets up the full disk anew and takes a fresh target, so no run depends on what the
    // one before did.
    auto refusal = [&] {
        test::DiskFullAfter full(1000);
        return Install(zip, "full" + std::to_string(++n)).Error;
    };
    const std::string expected = T(37) + "\r\n" + T(59) + FullDiskFigure(tmp_.Path(), vfs.f_frsize);
    // Run once while the disk is quiet, so that a different figure further down can be put down to
    // the writer.
    EXPECT_EQ(refusal(), expected);

    // The other program: writes its file in pieces of 64 KiB and starts it anew at 8 MiB.
    const std::string other = (tmp_ / "other.dat").string();
    const std::string piece(64 << 10, 'o');
    // Opened before the fork, so that a failure is reported by this process and the child needs
    // nothing but the descriptor and the piece already built.
    const int fd = ::open(other.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const pid_t writer = ::fork();
    if (writer == 0) {
        for (off_t size = 0;; size += static_cast<off_t>(piece.size())) {
            // Reached after 128 pieces. Truncating does not move the file offset, so without the
            // seek the next write would land at 8 MiB and leave a hole before it.
            if (size >= (8 << 20)) {
                (void)!::ftruncate(fd, 0);
                ::lseek(fd, 0, SEEK_SET);
                size = 0;
            }
            // _exit ends the child without running the exit handlers or the test framework's code
            // it inherited from the parent.
            if (::write(fd, piece.data(), piece.size()) < 0) ::_exit(1);
        }
    }
    ::close(fd);
    ASSERT_GT(writer, 0);
    while (fs::file_size(other) == 0) std::this_thread::yield();
    // The runs start once the writer's file has bytes in it. EXPECT rather than ASSERT: a failed
    // run must still reach the kill and the wait below, or the endless writer would outlive the
    // test.
    for (int run = 0; run < 10; ++run) EXPECT_EQ(refusal(), expected) << "run " << run;
    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
}

TEST_F(PackageCauses, PackageInAFolderWithABackslashInItsNameIsFound) {
    const fs::path src = MakeSource();
    TPavilexInstallation inst(src.string());
    ASSERT_TRUE(inst.Compress((tmp_ / "work").string(), nullptr).Successful);
    fs::create_directories(tmp_ / "pkg");
    ASSERT_TRUE(inst.CopyTo((tmp_ / "pkg").string()).Successful);
    // The user's stick folder carries a backslash in its name.
    const fs::path stick = tmp_ / "Stick\\Backup 2024";
    // The backup is made in a plainly named folder and renamed afterwards, so the backslash
    // concerns just the reading side. In this path it is an ordinary character of the name,
    // whereas inside a zip an entry's backslash counts as a separator.
    fs::rename(tmp_ / "pkg", stick);
    const std::string name = ProgrammArtToName(static_cast<tProgrammArt>(3));
    const fs::path zip = stick / (name + " Restore.zip");
    // Shows that the file is there under its real path, so a failure below lies in the lookup and
    // not in the preparation.
    ASSERT_TRUE(fs::is_regular_file(zip));
    EXPECT_TRUE(PackagePresent(zip.string()));
    EXPECT_EQ(ReadProgramNameFromZip(zip.string()), name);
    const auto r = Install(zip, "backslash");
    EXPECT_TRUE(r.Successful) << r.Error;
    EXPECT_TRUE(fs::is_regular_file(target_ / "STAMM/Kfm.dat"));
}

}  // namespace
}  // namespace quor
