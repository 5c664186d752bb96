// Exact names, empty files, damaged entries kept apart and saves that fail or go through links.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "platform/zip/ZipArchive.h"
#include "platform/zip/ZipTestSupport.h"
#include "support/DiskFull.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using namespace quor::test::zip;
using quor::test::TempDir;
using quor::zip::ZipArchive;
using quor::zip::ZipError;

namespace {

std::shared_ptr<const std::string> Data(const std::string& s) { return std::make_shared<const std::string>(s); }

std::string Read(const ZipArchive& zip, const std::string& name) {
    std::string out;
    zip.ExtractItem(zip.Items()[static_cast<std::size_t>(zip.FindExact(name))],
                    [&](const void* p, std::size_t n) { out.append(static_cast<const char*>(p), n); });
    return out;
}

std::vector<std::string> Names(const ZipArchive& zip) {
    std::vector<std::string> out;
    for (auto& it : zip.Items()) out.push_back(it.StoredName);
    return out;
}

}  // namespace

TEST(ZipExact, ExactNamesReplaceAndDeleteOnlyTheirOwnEntry) {
    struct Case {
        bool exact;
        std::vector<std::string> namesAfterAdd;
    };
    // Without exact names "AB" takes the place of "ab", as the Windows pack does.
    for (const Case& c : {Case{false, {"a*", "AB", "X"}}, Case{true, {"a*", "ab", "X", "AB"}}}) {
        ZipArchive zip;
        zip.OpenMemory(std::make_shared<std::string>(), "m.zip");
        zip.Store().ExactNames = c.exact;
        for (const char* n : {"a*", "ab", "X"}) zip.AddFromStream(n, Data(n));
        zip.AddFromStream("AB", Data("upper"));
        EXPECT_EQ(Names(zip), c.namesAfterAdd);
        EXPECT_EQ(zip.DeleteExact("a*"), 1);
        EXPECT_EQ(zip.DeleteExact("x"), 0);
        EXPECT_EQ(zip.FindExact("x"), -1);
        EXPECT_GE(zip.FindExact("X"), 0);
        zip.Save();
        EXPECT_EQ(Read(zip, "AB"), "upper");
        if (c.exact) {
            EXPECT_EQ(Read(zip, "ab"), "ab");
        }
    }
}

TEST(ZipExact, EmptyFileOpensAsANewArchive) {
    TempDir dir;
    dir.Write("e.zip", "");
    ZipArchive zip;
    zip.OpenFile(dir / "e.zip");
    EXPECT_TRUE(zip.Items().empty());
    zip.AddFromStream("a", Data("alpha"));
    zip.Save();
    ZipArchive again;
    again.OpenFile(dir / "e.zip");
    EXPECT_EQ(Read(again, "a"), "alpha");
}

// A failed save leaves the file as it was and the archive readable with its pending change; the
// next save writes it.
TEST(ZipExact, FailedSaveKeepsFileAndArchive) {
    TempDir dir;
    ZipArchive zip;
    zip.OpenFile(dir / "z.zip");
    zip.AddFromStream("a", Data(std::string(5000, 'a')));
    zip.Save();
    const std::string before = dir.Read("z.zip");
    zip.AddFromStream("b", Data(std::string(50000, 'b')));
    {
        quor::test::DiskFullAfter full(100);
        EXPECT_THROW(zip.Save(), ZipError);
    }
    EXPECT_EQ(dir.Read("z.zip"), before);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"z.zip"});
    EXPECT_EQ(Read(zip, "a"), std::string(5000, 'a'));
    zip.Save();
    ZipArchive again;
    again.OpenFile(dir / "z.zip");
    EXPECT_EQ(Read(again, "b"), std::string(50000, 'b'));
}

// With damaged entries kept, an entry whose local header disagrees or is missing fails alone;
// a save carries what it can and leaves out what has no data.
TEST(ZipExact, DamagedEntriesFailAloneAndSavesGoOn) {
    TempDir dir;
    RawEntry bad = Stored("bad", "bbbb");
    bad.localName = "BAD";  // the local header spells it otherwise
    RawEntry lost = Stored("lost", "llll");
    lost.offsetOverride = 2;  // no local header there
    dir.Write("d.zip", BuildZip({Stored("good", "gggg"), bad, lost, Stored("tail", "tttt")}));
    {
        ZipArchive strict;
        EXPECT_THROW(strict.OpenFile(dir / "d.zip"), ZipError);
    }
    ZipArchive zip;
    zip.SetKeepDamagedEntries(true);
    zip.OpenFile(dir / "d.zip");
    EXPECT_EQ(Read(zip, "good"), "gggg");
    EXPECT_EQ(Read(zip, "tail"), "tttt");
    EXPECT_THROW(Read(zip, "bad"), ZipError);
    EXPECT_THROW(Read(zip, "lost"), ZipError);
    zip.AddFromStream("new", Data("nnnn"));
    zip.Save();
    EXPECT_EQ(Names(zip), (std::vector<std::string>{"good", "bad", "tail", "new"}));
    EXPECT_EQ(Read(zip, "bad"), "bbbb");  // carried with a header that agrees again
}

TEST(ZipExact, SaveGoesThroughALinkKeepsTheModeAndRefusesReadOnly) {
    TempDir dir;
    {
        ZipArchive zip;
        zip.OpenFile(dir / "real.zip");
        zip.AddFromStream("a", Data("alpha"));
        zip.Save();
    }
    fs::create_symlink(dir / "real.zip", dir / "link.zip");
    ::chmod((dir / "real.zip").c_str(), 0604);
    ZipArchive zip;
    zip.OpenFile(dir / "link.zip");
    zip.AddFromStream("b", Data("beta"));
    zip.Save();
    EXPECT_TRUE(fs::is_symlink(dir / "link.zip"));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "real.zip").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0604u);
    ZipArchive real;
    real.OpenFile(dir / "real.zip");
    EXPECT_EQ(Read(real, "b"), "beta");
    ::chmod((dir / "real.zip").c_str(), 0444);
    const std::string before = dir.Read("real.zip");
    zip.AddFromStream("c", Data("gamma"));
    EXPECT_THROW(zip.Save(), ZipError);
    EXPECT_EQ(dir.Read("real.zip"), before);
}

namespace {
std::string UnzipTest(const fs::path& zip) {
    std::string out;
    FILE* p = popen(("unzip -t '" + zip.string() + "' 2>&1").c_str(), "r");
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int rc = pclose(p);
    return rc == 0 ? std::string() : out;
}
}  // namespace

// A name that holds a "\" is a file of that name (the file layer cannot address it): a new archive
// and an existing one each take two saves in a row, and each save keeps what the one before wrote.
TEST(ZipExact, ABackslashNameTakesSaveAfterSave) {
    TempDir dir;
    const fs::path file = dir / "sub\\KFM.QCZ";
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "new archive" : "existing archive");
        ZipArchive zip;
        zip.OpenFile(file);
        const std::string a = "a" + std::to_string(round), b = "b" + std::to_string(round);
        zip.AddFromStream(a, Data(std::string(3000, 'a')));
        zip.Save();
        zip.AddFromStream(b, Data(std::string(3000, 'b')));
        zip.Save();
        EXPECT_EQ(Read(zip, a), std::string(3000, 'a'));
        ZipArchive again;
        again.OpenFile(file);
        EXPECT_EQ(Read(again, a), std::string(3000, 'a'));
        EXPECT_EQ(Read(again, b), std::string(3000, 'b'));
        EXPECT_EQ(again.Items().size(), round == 0 ? 2u : 4u);
        EXPECT_EQ(dir.Names(), std::vector<std::string>{"sub\\KFM.QCZ"});  // no stray file
        EXPECT_EQ(UnzipTest(file), "");
    }
}

// A save removes only what killed saves of the pack left, in the pack's own form; the user's own
// files beside the archive stay, however old and whatever they are called.
TEST(ZipExact, SavesKeepTheUsersFilesBesideTheArchive) {
    TempDir dir;
    const auto aged = fs::file_time_type::clock::now() - std::chrono::minutes(11);
    for (const std::string zipName : {"DATA.ZIP", "x\\KFM.QCZ"}) {
        SCOPED_TRACE(zipName);
        const std::vector<std::string> users = {zipName + ".backup", zipName + ".2024q1", zipName + ".a1B2c3",
                                                zipName + ".XXXXXX", "." + zipName + ".zipsave.1.abcdefg"};
        for (const auto& u : users) fs::last_write_time(dir.Write(u, "mine"), aged);
        const std::string oldLeftover = "." + zipName + ".zipsave.77.k3j9x0";
        const std::string youngLeftover = "." + zipName + ".zipsave.78.q1w2e3";
        fs::last_write_time(dir.Write(oldLeftover, "PK"), aged);
        dir.Write(youngLeftover, "PK");
        for (int i = 0; i < 2; ++i) {
            ZipArchive zip;
            zip.OpenFile(dir / zipName);
            zip.AddFromStream("e" + std::to_string(i), Data("x"));
            zip.Save();
        }
        for (const auto& u : users) EXPECT_EQ(dir.Read(u), "mine") << u;
        EXPECT_TRUE(fs::exists(dir / youngLeftover));  // may be a live save's
        // The pack's own leftovers arise only where it saves beside the file itself.
        EXPECT_EQ(fs::exists(dir / oldLeftover), zipName.find('\\') == std::string::npos);
    }
}

// A read that fails (an I/O error) is no damage: even with damaged entries kept apart the archive
// does not open, so no save can leave the entry out, and the file stays as it was.
TEST(ZipExact, AReadErrorIsNoDamage) {
    TempDir dir;
    const fs::path file = dir / "r.zip";
    {
        ZipArchive zip;
        zip.OpenFile(file);
        for (const char* n : {"a", "b", "c"}) zip.AddFromStream(n, Data(std::string(2000, n[0])));
        zip.Save();
    }
    std::uint64_t at = 0;
    {
        ZipArchive zip;
        zip.OpenFile(file);
        at = zip.Items()[static_cast<std::size_t>(zip.FindExact("b"))].LocalHeaderOffset;
    }
    const std::string before = dir.Read("r.zip");
    quor::zip::SetReadFaultForTests([&](const std::string&, std::uint64_t offset) { return offset == at; });
    ZipArchive zip;
    zip.SetKeepDamagedEntries(true);
    try {
        zip.OpenFile(file);
        ADD_FAILURE() << "opened with a failed read";
    } catch (const ZipError& e) {
        EXPECT_EQ(e.GetKind(), ZipError::Kind::Io) << e.what();
        EXPECT_EQ(e.SystemError(), EIO);
    }
    quor::zip::SetReadFaultForTests(nullptr);
    EXPECT_EQ(dir.Read("r.zip"), before);
    zip.OpenFile(file);
    EXPECT_EQ(zip.Items().size(), 3u);
    EXPECT_TRUE(zip.Items()[1].Damage.empty());
}
