// Exact names, empty files, damaged entries kept apart and saves that fail or go through links.

#include <gtest/gtest.h>
#include <sys/stat.h>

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
