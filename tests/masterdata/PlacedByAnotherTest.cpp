// A record file whose placement by a stand-in was killed (no no-replace rename: exFAT through FUSE,
// or a disk made to behave so), read by a second user who may not complete it (the owner's stick,
// others allowed to read; a folder of the owner's on a disk): the reader is told another program
// is placing the file, on both back ends, never handed the empty stand-in as a file of no records.
// The owner's next open completes it, and then the reader reads it whole.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "ForkedKeyFiles.h"
#include "StammFixtures.h"
#include "base/Basics.h"
#include "platform/os/AtomicFile.h"
#include "platform/os/Files.h"
#include "support/AsNobody.h"
#include "support/ExfatStick.h"
#include "support/TempDir.h"

namespace quor {
namespace placedbyanother {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kOwner = 65533;
constexpr uid_t kReader = 65534;

// What one user's program reads of KEYS.DAT in dir through a back end: "<n> records", or the
// error it was told.
std::string ReadAs(uid_t uid, const std::string& dir, bool mapped) {
    return test::AsUser(uid, uid, {}, [&]() -> std::string {
        test::ScopedBackEnd backEnd(mapped);
        // Fatal reports of the record-file objects are raised, as the programs show them.
        SetFatalErrorHandler([](const std::string& m, const std::string& d, const std::exception*) {
            throw TFatalException(d.empty() ? m : m + " " + d);
        });
        test::KeyFile f(dir + "/");
        try {
            f.Open();
            std::string keys;
            for (int32_t i = 1; i <= f.GetSize(); ++i) {
                test::KeyRec r{};
                f.ReadEnt(i, &r);
                keys += " " + std::to_string(r.key);
            }
            f.Close();
            return std::to_string(f.GetSize()) + " records:" + keys;
        } catch (const std::exception& e) {
            return std::string("error: ") + e.what();
        }
    });
}

// As the owner (umask given): a key file of three records written beside KEYS.DAT and placed
// under that name by a program killed between the stand-in and the rename.
std::string PlaceKilledAsOwner(const std::string& dir, mode_t umask, bool noPlacingRename) {
    return test::AsUser(kOwner, kOwner, {}, [&]() -> std::string {
        ::umask(umask);
        test::WriteKeyFile(dir + "/", {test::R(1), test::R(2), test::R(3)}, "NEW.DAT");
        const pid_t pid = ::fork();
        if (pid == 0) {
            os::SetNoPlacingRenameForTests(noPlacingRename);
            os::SetFileSwitchStepHookForTests([](std::string_view s, size_t) {
                if (s == "place over stand-in") ::raise(SIGKILL);
                return true;
            });
            os::MoveFile(dir + "/NEW.DAT", dir + "/KEYS.DAT", false);
            ::_exit(3);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL) return "the placement was not killed at its stand-in";
        struct stat st {};
        if (::stat((dir + "/KEYS.DAT").c_str(), &st) != 0 || st.st_size != 0) return "no empty stand-in under the name";
        return "";
    });
}

// The killed placement read by the second user, then by the owner, then by the second user again.
std::string ReadersOfAKilledPlacement(const std::string& dir, mode_t umask, bool noPlacingRename) {
    const std::string file = dir + "/KEYS.DAT";
    std::string out;
    for (const bool mapped : {true, false}) {
        const std::string backEnd = mapped ? "mapped" : "record-file objects";
        for (const auto& name : {"KEYS.DAT", "NEW.DAT", ".KEYS.DAT.placing"}) fs::remove(fs::path(dir) / name);
        if (const std::string placed = PlaceKilledAsOwner(dir, umask, noPlacingRename); !placed.empty())
            return backEnd + ": " + placed;
        const std::string reader = ReadAs(kReader, dir, mapped);
        if (reader.find("error: ") != 0 || reader.find(file) == std::string::npos ||
            reader.find("Another program is placing") == std::string::npos)
            out += backEnd + ", second user before the owner: " + reader + "\n";
        const std::string owner = ReadAs(kOwner, dir, mapped);
        if (owner != "3 records: 1 2 3") out += backEnd + ", owner: " + owner + "\n";
        // The placed file as its owner's umask left it: readable by others, or refused for its rights.
        const std::string after = ReadAs(kReader, dir, mapped);
        if (umask & 004 ? after.find("may not read") == std::string::npos : after != "3 records: 1 2 3")
            out += backEnd + ", second user after the owner: " + after + "\n";
        if (fs::exists(fs::path(dir) / ".KEYS.DAT.placing") || fs::exists(fs::path(dir) / "NEW.DAT"))
            out += backEnd + ": the owner's open left the placement's files\n";
    }
    return out;
}

TEST(PlacedByAnother, OnAStickMountedForItsOwnerTheSecondUserIsToldAndTheOwnerCompletesIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a stick and two users";
    test::TempDir temp{"placed-by-another-stick"};
    ::chmod(temp.Path().c_str(), 0711);
    const std::string out = test::OnExfatStick(
        temp.Path(), "32K", 16,
        [&](const fs::path& mnt, const test::CacheDropper&) {
            struct stat st {};
            if (::stat(mnt.c_str(), &st) != 0 || st.st_uid != kOwner || (st.st_mode & 0777) != 0755)
                return std::string("the stick is not mounted for its owner");
            return ReadersOfAKilledPlacement(mnt.string(), 022, false);
        },
        false, test::kForkedProgramBound,
        "uid=" + std::to_string(kOwner) + ",gid=" + std::to_string(kOwner) + ",umask=022");
    if (out.find("skip: ") != std::string::npos) GTEST_SKIP() << out;
    EXPECT_EQ(out, "");
}

// A folder of the owner's on a disk, others allowed in: the second user may read the placement's
// record (umask 022) or not even that (077).
TEST(PlacedByAnother, InAnOwnersFolderOnADiskTheSecondUserIsToldAndTheOwnerCompletesIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for two users";
    test::TempDir temp{"placed-by-another-disk"};
    ::chmod(temp.Path().c_str(), 0711);
    for (const mode_t umask : {mode_t{022}, mode_t{077}}) {
        SCOPED_TRACE("umask " + std::to_string(umask));
        const fs::path dir = temp.Path() / ("owner" + std::to_string(umask));
        fs::create_directory(dir);
        ASSERT_EQ(::chown(dir.c_str(), kOwner, kOwner), 0);
        ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
        EXPECT_EQ(ReadersOfAKilledPlacement(dir.string(), umask, true), "");
    }
}

}  // namespace
}  // namespace placedbyanother
}  // namespace quor
