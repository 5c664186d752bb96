/*
 * Tests tObjectFCB, which treats a file as a row of fixed-size records numbered from 1. Each test
 * writes a file from generated records, works on it through one or two objects, and compares
 * return values, the object's state and finally the bytes on disk. The buffer tests look into the
 * object's page list, while the random test checks the same machinery from outside against a
 * vector. Contents are compared on disk after Close. Errors are returned as false with a code in
 * FCB().error, and raise only once SetShowErrors and the fatal exception mode are both on.
 */
#include "files/FCB.h"
#include "base/Basics.h"
#include "files/FBasics.h"
#include "files/FakeNetClock.h"
#include "platform/os/WinError.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>

namespace quor {
namespace {

namespace fs = std::filesystem;
using quor::test::TempDir;

// Byte i is (value * 31 + i) modulo 256, so Rec(10, 1) holds 31 to 40. Neighbouring values give
// different records, and a shift by some bytes is noticed too. Values 256 apart give equal
// records, so a test must not rely on telling those apart.
std::string Rec(int32_t size, int value) {
    std::string r(static_cast<size_t>(size), '\0');
    for (int32_t i = 0; i < size; ++i) r[static_cast<size_t>(i)] = static_cast<char>((value * 31 + i) & 0xFF);
    return r;
}

std::string FileOf(const std::vector<std::string>& recs) {
    std::string s;
    for (auto& r : recs) s += r;
    return s;
}

TEST(FCB, EmptyAndPartialFiles) {
    TempDir t;
    std::string f = t.Write("empty.dat", "").string();
    tObjectFCB a(f, true, 10);
    EXPECT_EQ(a.GetSize(), 0);
    char buf[10];
    EXPECT_FALSE(a.ReadEnt(1, buf));
    // -1 is the object's own code for a record number outside the file, as opposed to the system's
    // codes such as 2 for a missing file.
    EXPECT_EQ(a.FCB().error, -1);
    tObjectFCB b(t.Write("part.dat", std::string(25, 'x')).string(), true, 10);
    // 25 bytes hold two whole records of 10; the 5 left over are not counted.
    EXPECT_EQ(b.GetSize(), 2);
    tObjectFCB c((t / "none.dat").string(), true, 10);
    // A missing file gives -1, so it differs from an empty one, which gives 0.
    EXPECT_EQ(c.GetSize(), -1);
    EXPECT_EQ(c.FCB().error, 2);
    c.SetShowErrors(true);
    SetFatalExceptionMode(true);
    try {
        // The same call returned -1 quietly before. With errors shown it raises, and the message
        // names the file, the method and the code.
        c.GetSize();
        FAIL();
    } catch (const TFatalException& e) {
        EXPECT_NE(e.Message().find("Fehler beim Zugriff auf \"" + (t / "none.dat").string() +
                                   "\". (GetSize, Error Code = 2)"),
                  std::string::npos);
    }
}

TEST(FCB, CaseInsensitiveNameAndReadOnlyRefusals) {
    TempDir t;
    fs::create_directories(t / "TMP");
    t.Write("TMP/NET40.DAT", Rec(367, 1) + Rec(367, 2));
    tObjectFCB r("", false, 367);
    // The object starts without a name and receives one here. The path differs from the disk in
    // case, in both the folder and the file.
    r.ReAssign((t / "tmp/NET40.dat").string());
    EXPECT_TRUE(r.Exists());
    // After this the object still opens and reads, but writing, deleting and adding are refused.
    EXPECT_TRUE(r.SetRO(true));
    EXPECT_TRUE(r.OpenNet(false));
    EXPECT_EQ(r.GetSize(), 2);
    std::string buf(367, '\0');
    EXPECT_TRUE(r.ReadEnt(2, buf.data()));
    EXPECT_EQ(buf, Rec(367, 2));
    EXPECT_FALSE(r.WriteEnt(1, buf.data()));
    EXPECT_FALSE(r.DeleteFCB());
    r.SetShowErrors(true);
    SetFatalExceptionMode(true);
    EXPECT_THROW(r.AddEnt(buf.data()), TFatalException);
    EXPECT_TRUE(r.Close());
}

TEST(FCB, RecordSizeLimits) {
    // Both sizes lie just outside what 16 bits can hold as a nonzero number, and the constructor
    // refuses them before any file is opened.
    EXPECT_THROW(tObjectFCB("x", true, 0), ERangeError);
    EXPECT_THROW(tObjectFCB("x", true, 65536), ERangeError);
}

struct BufferCase {
    int32_t rsize;
    int32_t trysize;  // 0: UseBigBuffer after the open
    int32_t bufsize, pageSize, pages;
};

TEST(FCB, BufferAndPageSizing) {
    // Where there are pages, a page holds as many whole records as fit into 20000 bytes, but at
    // least one: 20000 / 65 gives 307. The number of pages is the buffer size divided by that,
    // 1000 / 307 = 3. For 10-byte records a page would need 2000 records, more than the buffer's
    // 1000, so there are no pages.
    const BufferCase cases[] = {
        {100, 0, 320, 200, 1}, {50, 0, 1000, 400, 2}, {65, 0, 1000, 307, 3}, {10, 0, 1000, 2000, 0},
        {100, 1, 1, 0, 0},     {21000, 3, 3, 1, 3},  // pages of one record for large records
        {5000, 0, 6, 4, 1},
    };
    TempDir t;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rsize);
        // Five records are enough for reading record 5 and writing record 3 below, which checks
        // that each sizing also works.
        std::string f = t.Write("b.dat", std::string(static_cast<size_t>(c.rsize) * 5, 'x')).string();
        tObjectFCB o(f, false, c.rsize);
        if (c.trysize > 0) {
            EXPECT_TRUE(o.SetTrySize(c.trysize));
        }
        EXPECT_TRUE(o.Open());
        if (c.trysize == 0) {
            EXPECT_TRUE(o.UseBigBuffer());
        }
        EXPECT_EQ(o.FCB().Buf.bufsize, c.bufsize);
        EXPECT_EQ(o.FCB().Page.max_pages, c.pages);
        // Without pages the page size has no meaning and is not checked.
        if (c.pages > 0) {
            EXPECT_EQ(o.FCB().Page.PageSize, c.pageSize);
        }
        std::string buf(static_cast<size_t>(c.rsize), '\0');
        EXPECT_TRUE(o.ReadEnt(5, buf.data()));
        EXPECT_TRUE(o.WriteEnt(3, buf.data()));
    }
    tObjectFCB o(t.Write("s.dat", std::string(5000, 'x')).string(), false, 5000);
    // A size of 0 is refused, and the setting stays usable at one record.
    EXPECT_FALSE(o.SetTrySize(0));
    EXPECT_EQ(o.FCB().Buf.trysize, 1);
    o.Open();
    EXPECT_TRUE(o.UseSmallBuffer());
    EXPECT_EQ(o.FCB().Buf.bufsize, 1);
}

TEST(FCB, PagesAreKeptInMostRecentlyUsedOrder) {
    TempDir t;
    std::vector<std::string> recs;
    // Records of 50 bytes give pages of 400 and room for two of them. The pages start at records
    // 1, 401, 801 and 1201, and the last one holds just 100 records.
    for (int i = 1; i <= 1300; ++i) recs.push_back(Rec(50, i));
    std::string f = t.Write("p.dat", FileOf(recs)).string();
    tObjectFCB o(f, true, 50);
    ASSERT_TRUE(o.Open());
    ASSERT_TRUE(o.UseBigBuffer());
    std::string buf(50, '\0');
    // Lists the first record of each loaded page, the most recently used one in front.
    auto firsts = [&] {
        std::vector<int32_t> v;
        for (auto& e : o.FCB().Pageptr) v.push_back(e.first);
        return v;
    };
    o.ReadEnt(1, buf.data());
    o.ReadEnt(401, buf.data());
    EXPECT_EQ(buf, recs[400]);
    EXPECT_EQ(firsts(), (std::vector<int32_t>{401, 1}));
    o.ReadEnt(2, buf.data());  // a hit moves page 1 to the front
    EXPECT_EQ(firsts(), (std::vector<int32_t>{1, 401}));
    o.ReadEnt(1201, buf.data());  // a third page evicts the least recently used one
    EXPECT_EQ(firsts(), (std::vector<int32_t>{1201, 1}));
    EXPECT_EQ(buf, recs[1200]);
    // Reading a full page here would run past the end of the file, so the short read has to count
    // as success.
    o.ReadEnt(1300, buf.data());  // the last page is short
    EXPECT_EQ(buf, recs[1299]);
}

// Insertions, deletions, writes and reads against a plain in-memory model, over record sizes
// and buffer sizes that put the shifting and paging through their boundaries.
TEST(FCB, RandomOperationsMatchAnInMemoryModel) {
    struct Setup {
        int32_t rsize;
        int32_t trysize;  // 0: UseBigBuffer
    };
    TempDir t;
    // The fixed seed repeats the same sequence in every run, so a failure can be reproduced from
    // the operation number.
    std::mt19937 rng(12345);
    int value = 0;
    // The setups cover paging with small records, a buffer of 3 records, one of a single record,
    // records larger than 20000 bytes, and a record size that does not divide the page evenly.
    for (Setup s : {Setup{50, 0}, Setup{7, 3}, Setup{64, 1}, Setup{21000, 3}, Setup{333, 0}}) {
        SCOPED_TRACE(s.rsize);
        std::vector<std::string> model;
        for (int i = 0; i < (s.rsize > 10000 ? 4 : 900); ++i) model.push_back(Rec(s.rsize, ++value));
        std::string f = t.Write("m.dat", FileOf(model)).string();
        tObjectFCB o(f, false, s.rsize);
        // The wished size has to be set before the open, while UseBigBuffer works on the open
        // file.
        if (s.trysize > 0) o.SetTrySize(s.trysize);
        ASSERT_TRUE(o.OpenNet(false));
        if (s.trysize == 0) o.UseBigBuffer();
        std::string buf(static_cast<size_t>(s.rsize), '\0');
        const int ops = s.rsize > 10000 ? 60 : 400;
        for (int i = 0; i < ops; ++i) {
            int n = static_cast<int>(model.size());
            int op = static_cast<int>(rng() % 5);
            // Record numbers run from 1 to n. With an empty model r is 1, the one place where an
            // insertion is still possible.
            int r = n > 0 ? static_cast<int>(rng() % static_cast<unsigned>(n)) + 1 : 1;
            if (op == 0) {
                std::string rec = Rec(s.rsize, ++value);
                ASSERT_TRUE(o.InsertEnt(r, rec.data()));
                model.insert(model.begin() + (r - 1), rec);
            } else if (op == 1 && n > 0) {
                ASSERT_TRUE(o.DeleteEnt(r));
                model.erase(model.begin() + (r - 1));
            } else if (op == 2 && n > 0) {
                std::string rec = Rec(s.rsize, ++value);
                ASSERT_TRUE(o.WriteEnt(r, rec.data()));
                model[static_cast<size_t>(r - 1)] = rec;
            } else if (op == 3) {
                std::string rec = Rec(s.rsize, ++value);
                ASSERT_TRUE(o.AddEnt(rec.data()));
                // Takes the reads, and also deletions and writes drawn while the model is empty,
                // which then do nothing.
                model.push_back(rec);
            } else if (n > 0) {
                ASSERT_TRUE(o.ReadEnt(r, buf.data()));
                ASSERT_EQ(buf, model[static_cast<size_t>(r - 1)]) << "record " << r << " op " << i;
            }
            // Checked after each operation, so a wrong count is noticed where it arises and not at
            // the end.
            ASSERT_EQ(o.GetSize(), static_cast<int32_t>(model.size()));
        }
        // Reads everything back through the buffer first and compares the disk after Close. A
        // stale page would show in the first check, a wrong write in the second.
        for (size_t i = 0; i < model.size(); ++i) {
            ASSERT_TRUE(o.ReadEnt(static_cast<int32_t>(i + 1), buf.data()));
            ASSERT_EQ(buf, model[i]);
        }
        ASSERT_TRUE(o.Close());
        EXPECT_EQ(t.Read("m.dat"), FileOf(model));
    }
}

TEST(FCB, InsertAndDeleteAtTheEdges) {
    TempDir t;
    std::vector<std::string> recs = {Rec(10, 1), Rec(10, 2), Rec(10, 3)};
    std::string f = t.Write("e.dat", FileOf(recs)).string();
    tObjectFCB o(f, false, 10);
    std::string r0 = Rec(10, 0), r4 = Rec(10, 4);
    EXPECT_TRUE(o.InsertEnt(1, r0.data()));
    EXPECT_TRUE(o.InsertEnt(5, r4.data()));  // count + 1 appends
    // The file has 5 records by now, so 7 would leave a gap at 6.
    EXPECT_FALSE(o.InsertEnt(7, r4.data()));  // count + 2
    EXPECT_EQ(o.FCB().error, -1);
    EXPECT_TRUE(o.Close());
    EXPECT_EQ(t.Read("e.dat"), r0 + FileOf(recs) + r4);
    // The object was closed just before, so this call also shows that an operation can open the
    // file again by itself.
    EXPECT_TRUE(o.DeleteEnt(5));  // the last: only truncates
    EXPECT_TRUE(o.Close());
    EXPECT_EQ(t.Read("e.dat"), r0 + FileOf(recs));
    // Numbering starts at 1, so 0 is refused like a number beyond the end.
    EXPECT_FALSE(o.DeleteEnt(0));
}

TEST(FCB, WriteThroughDoesNotPutBackStaleNeighbours) {
    TempDir t;
    std::string f = t.Write("w.dat", FileOf({Rec(50, 1), Rec(50, 2), Rec(50, 3)})).string();
    tObjectFCB a(f, false, 50), b(f, false, 50);
    ASSERT_TRUE(a.Open());
    ASSERT_TRUE(a.UseBigBuffer());
    std::string buf(50, '\0');
    ASSERT_TRUE(a.ReadEnt(1, buf.data()));  // the page with records 1 to 3 is in a's buffer
    std::string r2 = Rec(50, 20), r1 = Rec(50, 10);
    // From here on a's page holds an outdated record 2. When a writes record 1, just that record
    // may go to disk; writing the whole page would undo b's change.
    ASSERT_TRUE(b.WriteEnt(2, r2.data()));
    ASSERT_TRUE(a.WriteEnt(1, r1.data()));
    ASSERT_TRUE(a.Close());
    ASSERT_TRUE(b.Close());
    EXPECT_EQ(t.Read("w.dat"), FileOf({r1, r2, Rec(50, 3)}));
}

TEST(FCB, DeleteKeepsTheExclusiveOpen) {
    TempDir t;
    std::string f = t.Write("x.dat", Rec(10, 1) + Rec(10, 2)).string();
    tObjectFCB o(f, false, 10);
    ASSERT_TRUE(o.OpenNet(false));
    ASSERT_TRUE(o.DeleteEnt(1));
    // This open allows all sharing, so it can only fail because the object still holds the file
    // exclusively after the deletion.
    EXPECT_EQ(os::CreateFile(f, os::GENERIC_READ, os::FILE_SHARE_READ | os::FILE_SHARE_WRITE, os::OPEN_EXISTING),
              os::INVALID_HANDLE_VALUE);
    EXPECT_EQ(os::GetLastError(), os::ERROR_SHARING_VIOLATION);
}

TEST_F(NetClockTest, OpenNetRetriesASharingViolationAndFailsWithoutRaising) {
    TempDir t;
    std::string f = t.Write("net40.dat", Rec(367, 1)).string();
    tObjectFCB writer(f, false, 367);
    ASSERT_TRUE(writer.OpenNet(false));
    tObjectFCB reader(f, true, 367);
    // The writer never lets go here, so the reader tries until its time is up, over 30 seconds on
    // the fake clock. It then returns false with code 32, a sharing violation, and a record count
    // of -1.
    EXPECT_FALSE(reader.OpenNet(false));
    EXPECT_EQ(reader.FCB().error, 32);
    EXPECT_EQ(reader.FCB().lanz, -1);
    EXPECT_GT(clock->now, 30.0);
    // Freed while the reader retries: the open succeeds.
    clock->now = 0;
    // The hook runs while the reader waits and closes the writer once 2 seconds have passed, so a
    // later attempt gets through.
    clock->onSleep = [&] {
        if (clock->now > 2) writer.Close();
    };
    EXPECT_TRUE(reader.OpenNet(false));
    EXPECT_EQ(reader.GetSize(), 1);
    reader.SetShowErrors(true);
    SetFatalExceptionMode(true);
    EXPECT_THROW(reader.OpenNet(false), TFatalException);  // already open
}

TEST(FCB, BackupTakesTheLowestFreeDigitThenTheOldest) {
    TempDir t;
    fs::create_directories(t / "a.b/tmp");
    std::string f = t.Write("a.b/tmp/NET40.dat", Rec(10, 1)).string();
    tObjectFCB o(f, true, 10);
    std::string base = (t / "a.b/tmp/NET40").string();
    // Digits 0 to 4 are taken, so the first backup has to go to 5.
    for (int d = 0; d < 5; ++d) t.Write("a.b/tmp/NET40.$$" + std::to_string(d), "old");
    EXPECT_TRUE(o.Backup());
    EXPECT_EQ(t.Read("a.b/tmp/NET40.$$5"), Rec(10, 1));
    for (int d = 6; d < 10; ++d) t.Write("a.b/tmp/NET40.$$" + std::to_string(d), "old");
    // With all ten digits in use, the age decides. The times rise with the digit, which makes 0
    // the oldest until 7 is set back further; choosing simply the lowest digit would therefore
    // fail.
    for (int d = 0; d < 10; ++d) os::SetFileModified(base + ".$$" + std::to_string(d), 1000000000 + 100 * d);
    os::SetFileModified(base + ".$$7", 900000000);
    EXPECT_TRUE(o.Backup());
    EXPECT_EQ(t.Read("a.b/tmp/NET40.$$7"), Rec(10, 1));
    // Nothing lands outside the file's folder although the path has a dot earlier on.
    EXPECT_FALSE(fs::exists(t / "a.$$0"));
}

TEST(FCB, CopyToAndDelete) {
    TempDir t;
    std::string f = t.Write("c.dat", Rec(10, 1) + Rec(10, 2) + "xyz").string();
    tObjectFCB o(f, false, 10);
    // The copy takes the file byte for byte, so the 3 bytes after the last whole record are kept
    // although GetSize does not count them.
    EXPECT_TRUE(o.CopyTo((t / "copy.dat").string()));
    EXPECT_EQ(t.Read("copy.dat"), t.Read("c.dat"));
    EXPECT_TRUE(o.DeleteFCB());
    EXPECT_FALSE(o.Exists());
    tObjectFCB n((t / "NEW.DAT").string(), false, 10);
    // The new file can be used at once: the record is added without a separate open.
    EXPECT_TRUE(n.CreateNew());
    std::string r = Rec(10, 9);
    EXPECT_TRUE(n.AddEnt(r.data()));
    EXPECT_EQ(n.GetSize(), 1);
}

}  // namespace
}  // namespace quor
