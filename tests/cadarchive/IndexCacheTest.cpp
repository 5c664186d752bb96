// The archive index cache: shared between archive objects of one root, stale when the archive's
// change counter or an index file's time or size changes, trusted under FASTMODE, and safe for
// threads resolving at once.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "ArchiveFixture.h"
#include "cadarchive/CadDos.IndexArr.h"
#include "platform/os/Files.h"

namespace quor::cadarchivetest {
namespace {

class IndexCacheTest : public ArchiveTest {
protected:
    void SetUp() override {
        ArchiveTest::SetUp();
        ASSERT_EQ(fArchive->exMakeDirSub("\\DIR\\SUB"), cdOk);
        fFile = Drawing("\\DIR\\SUB\\NAME");
        tExSearchRec s;
        ASSERT_EQ(fArchive->exFindFirst("\\DIR", 16, s), cdOk);
        fDirIndex = IndexPath(s.fil_nr);
    }
    // Index files read by a lookup of path through a fresh archive object.
    int64_t ReadsOf(const std::string& path, int32_t expected = cdOk, bool fast = false) {
        auto archive = NewArchive();
        archive->FASTMODE = fast;
        const int64_t before = TIndexArr::IndexReads();
        EXPECT_EQ(archive->exChangeDir(path), expected) << path;
        archive->FASTMODE = false;
        return TIndexArr::IndexReads() - before;
    }
    // Sets a file's time explicitly (the cache compares the packed file time).
    static void SetTime(const std::string& file, time_t t) { ASSERT_TRUE(os::SetFileModified(file, t)); }

    std::string fFile, fDirIndex;
};

TEST_F(IndexCacheTest, ArchiveObjectsOfOneRootShareTheCache) {
    auto a = NewArchive();
    auto b = NewArchive();
    ASSERT_EQ(a->Drive('C')->indexes, b->Drive('C')->indexes);
    ASSERT_EQ(a->exChangeDir("\\DIR\\SUB"), cdOk);
    EXPECT_EQ(ReadsOf("\\DIR\\SUB"), 0);
    EXPECT_EQ(ReadsOf("\\dir\\sub"), 0);
    EXPECT_TRUE(b->IsCurDirCached());
    // A name missing among fresh cached subfolders is not found without reading again.
    EXPECT_EQ(ReadsOf("\\DIR\\OTHER", cdPathNotFound), 0);
}

TEST_F(IndexCacheTest, ChangedIndexFilesAreReadAgain) {
    ASSERT_EQ(ReadsOf("\\DIR\\SUB") >= 0, true);
    SetTime(fDirIndex, 1700000000);
    ASSERT_EQ(ReadsOf("\\DIR\\SUB") >= 0, true);  // the cache holds the new time now
    ASSERT_EQ(ReadsOf("\\DIR\\SUB"), 0);

    // New time, same size.
    SetTime(fDirIndex, 1700000100);
    EXPECT_EQ(ReadsOf("\\DIR\\SUB"), 1);
    // New size, same time: another folder appended behind the archive's back, without the
    // change counter raised.
    const auto appendQuietly = [](const std::string& file, const tDirEnt& e) {
        uint8_t raw[cDirEntSize];
        EncodeDirEnt(e, raw);
        std::ofstream(file, std::ios::binary | std::ios::app).write(reinterpret_cast<const char*>(raw), cDirEntSize);
    };
    tDirEnt extra;
    extra.name = "ZZZ";
    extra.attr = 2;
    extra.number = 77;
    appendQuietly(fDirIndex, extra);
    std::ofstream(IndexPath(77)).flush();
    SetTime(fDirIndex, 1700000100);
    EXPECT_EQ(ReadsOf("\\DIR\\ZZZ"), 1);

    // Under FASTMODE the change goes unnoticed until the folder changes through the archive.
    extra.name = "FAST";
    extra.number = 78;
    appendQuietly(fDirIndex, extra);
    std::ofstream(IndexPath(78)).flush();
    EXPECT_EQ(ReadsOf("\\DIR\\FAST", cdPathNotFound, true), 0);
    EXPECT_EQ(ReadsOf("\\DIR\\FAST", cdOk, false), 1);

    // Another program's write raises the change counter: every level is read again, whatever
    // the times and sizes say.
    EXPECT_EQ(ReadsOf("\\DIR\\SUB"), 0);
    OtherProgramWrote();
    EXPECT_EQ(ReadsOf("\\DIR\\SUB"), 2);
    EXPECT_EQ(ReadsOf("\\DIR\\SUB"), 0);
}

TEST_F(IndexCacheTest, ChangesThroughTheArchiveDropTheCachedFolder) {
    auto other = NewArchive();
    ASSERT_EQ(other->exChangeDir("\\DIR\\SUB"), cdOk);
    other->FASTMODE = true;
    ASSERT_EQ(fArchive->exRename("\\DIR\\SUB", "MOVED"), cdOk);
    EXPECT_EQ(other->exChangeDir("\\DIR\\SUB"), cdPathNotFound);
    EXPECT_EQ(other->exChangeDir("\\DIR\\MOVED"), cdOk);
    ASSERT_EQ(fArchive->exMakeDir("\\DIR\\NEW"), cdOk);
    EXPECT_EQ(other->exChangeDir("\\DIR\\NEW"), cdOk);
    other->FASTMODE = false;
    std::string full;
    ASSERT_EQ(other->exExpandPath("\\DIR\\MOVED\\..\\NEW", full), cdOk);
    EXPECT_EQ(full, "C:\\DIR\\NEW");
}

TEST_F(IndexCacheTest, FourThreadsResolveAtOnce) {
    for (int i = 0; i < 8; ++i) {
        ASSERT_EQ(fArchive->exMakeDir("\\DIR\\SUB\\D" + std::to_string(i)), cdOk);
        Drawing("\\DIR\\SUB\\D" + std::to_string(i) + "\\N" + std::to_string(i));
    }
    std::vector<std::string> expected;
    for (int i = 0; i < 8; ++i)
        expected.push_back(ResolveArchivePath("CAD;DIR\\SUB\\D" + std::to_string(i) + "\\N" + std::to_string(i)));
    for (const auto& e : expected) ASSERT_FALSE(e.empty());
    TIndexArr::ForgetAll();
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 50; ++round) {
                const int i = (round + t) % 8;
                if (ResolveArchivePath("CAD;DIR\\SUB\\D" + std::to_string(i) + "\\N" + std::to_string(i)) !=
                    expected[static_cast<std::size_t>(i)])
                    ++wrong;
                if (round % 10 == t) TIndexArr::ForgetAll();
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace quor::cadarchivetest
