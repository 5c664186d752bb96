/*
 * Checks a file of fixed-size records reached through a memory mapping. The tests seed a file in a
 * temporary directory, drive one or more TMappedFile objects over it, and compare record contents,
 * counts, error texts and the length on disk. The fixture shortens the process-wide open timing,
 * so opens expected to time out do so quickly. Tests on sharing, locking and size limits use a
 * forked child or a second thread, where the order of open, signal, close and wait decides what is
 * being tested.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "files/FBasics.h"
#include "masterdata/MemoryMappedFile.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using namespace quor;

namespace {

// Must stay 100 bytes, the record size most tests here pass to TMappedFile: the calls take a bare
// pointer, so the compiler would not notice a mismatch.
struct Rec {
    char bytes[100];
};

// Zeroing first gives all 100 bytes a defined value, and the text then ends in NUL: 7 becomes
// "00000007" followed by zeros.
Rec Make(int v) {
    Rec r;
    std::memset(r.bytes, 0, sizeof r.bytes);
    std::snprintf(r.bytes, sizeof r.bytes, "%08d", v);
    return r;
}

// Reads decimal digits from the record's start and stops at the first other character, so
// "00000007" gives 7. The record needs a terminator inside it, because no length is passed.
int ValueOf(const void* p) { return std::atoi(static_cast<const char*>(p)); }

// True while the thread of this process sleeps in a system call (state S in its stat line).
bool ThreadSleeps(pid_t Tid) {
    // If the thread has already ended, the file cannot be read, the line stays empty, and the
    // answer is false.
    std::ifstream in("/proc/self/task/" + std::to_string(Tid) + "/stat");
    std::string line;
    std::getline(in, line);
    // Searched from the right because the thread name in the parentheses may itself contain spaces
    // or a closing one. In "12 (a b) S 1" the bracket is at 7 and the state letter at 9.
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
}

class MappedFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The timing is one global shared by all instances, so it is kept here and put back in
        // TearDown; otherwise the short values would leak into later tests.
        saved = MappedFileOpenTiming;
        MappedFileOpenTiming.RetryWait = std::chrono::milliseconds(5);
        MappedFileOpenTiming.Timeout = std::chrono::milliseconds(60);
    }
    // Also undoes the one-hour values set by MissingFileFailsAtOnce, and runs even when an
    // assertion has ended the test early.
    void TearDown() override { MappedFileOpenTiming = saved; }
    std::string Path(const char* n) const { return (tmp / n).string(); }
    // The temporary stream is destroyed at the end of the statement, so the bytes are written and
    // the file closed before a test opens it. An existing file is truncated.
    void WriteFile(const char* n, const std::string& bytes) { std::ofstream(tmp / n, std::ios::binary) << bytes; }
    test::TempDir tmp;
    TMappedFileOpenTiming saved;
};

TEST_F(MappedFileTest, EmptyFileGrowsByWholeMappingStepsButDiskLengthFollowsTheRecords) {
    WriteFile("a.dat", "");
    TMappedFile f(Path("a.dat"), false, 100);
    f.Open();
    EXPECT_TRUE(f.IsOpen());
    EXPECT_EQ(f.NumberOfRecords(), 0u);
    Rec r = Make(1);
    f.AppendRecordData(&r);
    // One 100-byte record already claims a whole growth step of room, while the length on disk is
    // checked separately as 1 * 100.
    EXPECT_EQ(f.Capacity(), TMappedFile::GrowStep);
    // While open, the file on disk holds exactly the records in use: no zero-filled tail.
    EXPECT_EQ(fs::file_size(tmp / "a.dat"), 100u);
    f.Close();
    EXPECT_EQ(fs::file_size(tmp / "a.dat"), 100u);
}

TEST_F(MappedFileTest, PartialTrailingRecordIsNotCountedAndAppendFollowsTheWholeOnes) {
    // 250 bytes are two whole records and a cut one of 50 bytes.
    WriteFile("p.dat", std::string(250, 'x'));
    TMappedFile f(Path("p.dat"), false, 100);
    f.Open();
    EXPECT_EQ(f.NumberOfRecords(), 2u);
    Rec r = Make(7);
    f.AppendRecordData(&r);
    EXPECT_EQ(f.NumberOfRecords(), 3u);
    // 3 * 100: an append placed behind the cut record would have given 350.
    EXPECT_EQ(f.FileSize(), 300);
    EXPECT_EQ(fs::file_size(tmp / "p.dat"), 300u) << "the record takes the cut one's place: no tail behind it";
    Rec back;
    // Record numbers start at 0, so 2 is the third record, the one just appended.
    f.ReadRecordData(2, &back);
    EXPECT_EQ(ValueOf(&back), 7);
}

TEST_F(MappedFileTest, OutOfRangeAccessAndWriteProtectionRaise) {
    WriteFile("r.dat", std::string(200, 'a'));
    TMappedFile f(Path("r.dat"), true, 100);
    f.Open();
    Rec r;
    try {
        // 200 bytes hold records 0 and 1, which makes 2 the first number out of range.
        f.ReadRecordData(2, &r);
        FAIL();
    } catch (const EMappedFileException& e) {
        EXPECT_EQ(e.Message(), "Cannot access entry no 2 in file " + Path("r.dat") + ": File only has 2 entries.");
    }
    // Each refused call is wrapped in a closure so that one loop can compare the exact texts. The
    // file stays open throughout: the ReAssign case is refused for that reason, not for the write
    // protection.
    struct Case {
        std::function<void()> op;
        std::string text;
    } cases[] = {
        {[&] { f.WriteRecordData(0, &r); }, "Cannot write: file is write protected."},
        {[&] { f.AppendRecordData(&r); }, "Cannot append data to file: file is write protected."},
        {[&] { f.InsertRecordData(0, &r); }, "Cannot insert data into file: file is write protected."},
        {[&] { f.DeleteRecordData(0); }, "Cannot write: file is write protected."},
        {[&] { f.SortContents([](const void*, const void*, void*) { return false; }, nullptr); },
         "Cannot sort: file is write protected."},
        {[&] { f.CreateFile(); }, "Cannot create new file: file is write protected."},
        {[&] { f.ReAssign("x"); }, "File \"" + Path("r.dat") + "\" is not closed."},
    };
    for (auto& c : cases) {
        try {
            c.op();
            // ADD_FAILURE instead of FAIL, so that one call which wrongly succeeds does not keep
            // the remaining cases from running.
            ADD_FAILURE() << c.text;
        } catch (const EMappedFileException& e) {
            EXPECT_EQ(e.Message(), c.text);
        }
    }
    // A record size of 0 is refused by the constructor, before any file is touched.
    EXPECT_THROW(TMappedFile("z", true, 0), EMappedFileException);
}

TEST_F(MappedFileTest, InvalidInsertOrDeleteNumberLeavesTheFileAlone) {
    WriteFile("i.dat", "");
    TMappedFile f(Path("i.dat"), false, 100);
    f.Open();
    Rec r = Make(1);
    f.AppendRecordData(&r);
    // With one record, inserting at 1 would still be the append position, so 2 is the first
    // invalid number; for deletion it is already 1.
    EXPECT_THROW(f.InsertRecordData(2, &r), EMappedFileException);
    EXPECT_THROW(f.DeleteRecordData(1), EMappedFileException);
    EXPECT_EQ(f.NumberOfRecords(), 1u);
    EXPECT_EQ(fs::file_size(tmp / "i.dat"), 100u);
}

TEST_F(MappedFileTest, ShiftingAcrossManyViewsKeepsOrder) {
    // 1500-byte records: a view of 1 MiB holds about 700, so shifts cross view borders, and
    // records straddle view ends.
    constexpr uint32_t rs = 1500;
    // Both policies must give the same result. WriteFile empties the file again at the start of
    // each round.
    for (auto policy : {TMappedFileViewPolicy::MovingViews, TMappedFileViewPolicy::WholeFile}) {
        WriteFile("s.dat", "");
        TMappedFile f(Path("s.dat"), false, rs);
        f.SetViewPolicy(policy);
        f.Open();
        std::vector<uint8_t> buf(rs);
        std::vector<int> model;
        // Appended first, then inserted and deleted across the file: every shift is a long one,
        // and the cost of the test stays with the shifts, not with building the file.
        for (int i = 0; i < 1850; ++i) {
            // Only the start of the buffer is rewritten; the terminator that snprintf adds keeps
            // ValueOf from reading what an earlier number left behind.
            std::snprintf(reinterpret_cast<char*>(buf.data()), rs, "%d", i);
            f.AppendRecordData(buf.data());
            model.push_back(i);
        }
        for (int i = 1850; i < 2000; ++i) {
            std::snprintf(reinterpret_cast<char*>(buf.data()), rs, "%d", i);
            // Scattered but repeatable positions. The modulus is size + 1 so that the append
            // position can occur too. For i = 1850 it gives 1336, which moves 514 records up by
            // one.
            uint32_t at = static_cast<uint32_t>((i * 7919) % (model.size() + 1));
            f.InsertRecordData(at, buf.data());
            model.insert(model.begin() + at, i);
        }
        for (int i = 0; i < 150; ++i) {
            // Here the modulus is the plain size, since a deletion needs an existing record. The
            // first round deletes record 0 and moves the other 1999 down.
            uint32_t at = static_cast<uint32_t>((i * 104729) % model.size());
            f.DeleteRecordData(at);
            model.erase(model.begin() + at);
        }
        // Asserted, because the loop below indexes the file by the model's size.
        ASSERT_EQ(f.NumberOfRecords(), model.size());
        for (uint32_t i = 0; i < model.size(); ++i) ASSERT_EQ(ValueOf(f.GetRecordPageData(i)), model[i]) << i;
        f.Close();
        // 2000 records less 150 are 1850, so 2,775,000 bytes.
        EXPECT_EQ(fs::file_size(tmp / "s.dat"), model.size() * rs);
    }
}

TEST_F(MappedFileTest, SortAndWholeFileViewInOneMapping) {
    WriteFile("q.dat", "");
    TMappedFile f(Path("q.dat"), false, 100);
    // Chosen before Open, like the view policy in the test above.
    f.SetCacheWholeFile(true);
    f.Open();
    EXPECT_THROW(f.SortContents([](const void*, const void*, void*) { return false; }, nullptr),
                 EMappedFileException);  // empty: reads the middle record 0
    for (int i = 0; i < 30000; ++i) {
        // 7919 and 30011 share no factor, so the 30000 values are all different and far from
        // sorted: 0, 7919, 15838, 23757, 1665 and so on.
        Rec r = Make((i * 7919) % 30011);
        f.AppendRecordData(&r);
    }
    f.SortContents([](const void* a, const void* b, void*) { return ValueOf(a) < ValueOf(b); }, nullptr);
    // Taken after the sort: reading all 3,000,000 bytes afterwards must not map a further view.
    // The loop also holds two record pointers at once, which both have to stay valid for the
    // comparison.
    uint64_t views = f.ViewsMapped();
    for (uint32_t i = 1; i < f.NumberOfRecords(); ++i)
        ASSERT_LE(ValueOf(f.GetRecordPageData(i - 1)), ValueOf(f.GetRecordPageData(i)));
    EXPECT_EQ(f.ViewsMapped(), views);
    // The lock mode cannot be changed while the file is open, and the refused call must leave the
    // former mode in force.
    EXPECT_THROW(f.SetFileLockMode(tEnumFileLockMode::FileLock), EMappedFileException);
    EXPECT_EQ(f.FileLockMode(), tEnumFileLockMode::FileShareFlag);
}

TEST_F(MappedFileTest, MissingFileFailsAtOnce) {
    TMappedFile f(Path("missing.dat"), true, 10);
    auto start = std::chrono::steady_clock::now();
    // A single retry would wait an hour; far more than any load makes of an open.
    MappedFileOpenTiming.RetryWait = std::chrono::hours(1);
    MappedFileOpenTiming.Timeout = std::chrono::hours(1);
    try {
        f.Open();
        FAIL();
    } catch (const EFileTimeOutError& e) {
        // The error type is the time-out one although no waiting took place; the text tells the
        // missing file apart from a real timeout.
        EXPECT_EQ(e.Message(), "Error opening file " + Path("missing.dat") + ": The file does not exist.");
        EXPECT_EQ(e.FailingPathes().size(), 2u);
    }
    // Five minutes lies far above the time a loaded machine needs and far below the hour a single
    // retry would take.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(5)) << "retried";
}

// A writer shares reading only, so every other open waits and times out with error 32.
TEST_F(MappedFileTest, ShareConflictsBetweenInstancesOfOneProcess) {
    WriteFile("w.dat", std::string(100, 'a'));
    // Handed to the second instance through its callback; the message expected below does not
    // mention these entries.
    std::vector<tMMFInfoRec> others{{4711, Path("w.dat"), true}, {4712, Path("other"), true}};
    struct Case {
        bool firstRO, secondRO, conflict;
    } cases[] = {{false, true, true}, {true, false, true}, {false, false, true}, {true, true, false}};
    // Only two readers get along. A writer conflicts whether it comes first or second.
    for (auto c : cases) {
        // Declared inside the loop because the conflict rounds end with b still open: its
        // destructor has to release the file before the next round opens a.
        TMappedFile a(Path("w.dat"), c.firstRO, 100), b(Path("w.dat"), c.secondRO, 100);
        b.SetFillMMFInstancesEvent([&](std::vector<tMMFInfoRec>& l) { l = others; });
        a.Open();
        if (!c.conflict) {
            EXPECT_NO_THROW(b.Open());
            continue;
        }
        try {
            b.Open();
            ADD_FAILURE();
        } catch (const EMappedFileException& e) {
            EXPECT_EQ(e.Message(), "Timeout reached while opening file \"" + Path("w.dat") + "\"(32).");
        }
        a.Close();
        // The same object must be usable again after its timeout, once the holder has closed.
        EXPECT_NO_THROW(b.Open());
    }
}

TEST_F(MappedFileTest, ShareConflictWithAnotherProcess) {
    WriteFile("x.dat", std::string(300, 'a'));
    // Both pipes are made before the fork so that parent and child share them; index 0 is the
    // reading end, 1 the writing end.
    int toChild[2], toParent[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(toParent), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int ok = 1;
        try {
            TMappedFile w(Path("x.dat"), false, 100);
            w.Open();
            // Sent only after Open, so the parent's attempt is sure to meet a held file. The child
            // then blocks in read and keeps holding it until the parent answers.
            char c = 'o';
            if (write(toParent[1], &c, 1) != 1) ok = 0;
            if (read(toChild[0], &c, 1) != 1) ok = 0;
            w.Close();
        } catch (...) {
            ok = 0;
        }
        // _exit keeps the child from returning into the test runner and from running the exit
        // handlers it shares with the parent.
        _exit(ok ? 0 : 1);
    }
    char c;
    ASSERT_EQ(read(toParent[0], &c, 1), 1);
    TMappedFile r(Path("x.dat"), true, 100);
    try {
        r.Open();
        ADD_FAILURE();
    } catch (const EMappedFileException& e) {
        EXPECT_EQ(e.Message(), "Timeout reached while opening file \"" + Path("x.dat") + "\"(32).");
    }
    c = 'q';
    ASSERT_EQ(write(toChild[1], &c, 1), 1);
    int status = 0;
    // Waiting for the child's end guarantees that its Close is done before the reader tries again.
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NO_THROW(r.Open());
    EXPECT_EQ(r.NumberOfRecords(), 3u);
    for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) close(fd);
}

// A writer that dies without closing leaves no zero-filled records behind its last one.
TEST_F(MappedFileTest, CrashedWriterLeavesOnlyItsRecords) {
    WriteFile("c.dat", "");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        try {
            TMappedFile w(Path("c.dat"), false, 100);
            w.Open();
            for (int i = 0; i < 5; ++i) {
                Rec r = Make(i);
                w.AppendRecordData(&r);
            }
            // Values 0 to 4 were appended; without the first, records 0 to 3 hold 1 to 4, which is
            // 400 bytes.
            w.DeleteRecordData(0);
        } catch (...) {
            _exit(1);
        }
        _exit(0);  // no Close
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(fs::file_size(tmp / "c.dat"), 400u);
    TMappedFile r(Path("c.dat"), true, 100);
    r.Open();
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(ValueOf(r.GetRecordPageData(i)), static_cast<int>(i) + 1);
}

TEST_F(MappedFileTest, CreateFileEmptiesAndDeletingTheOnlyRecordLeavesZeroBytes) {
    WriteFile("e.dat", std::string(500, 'z'));
    TMappedFile f(Path("e.dat"), false, 100);
    // Serves as the open as well: the 500 old bytes are dropped and records can be inserted
    // without a call to Open.
    f.CreateFile();
    EXPECT_EQ(f.NumberOfRecords(), 0u);
    Rec r = Make(3);
    f.InsertRecordData(0, &r);
    f.DeleteRecordData(0);
    f.Close();
    EXPECT_EQ(fs::file_size(tmp / "e.dat"), 0u);
}

}  // namespace

namespace {

// With the byte-range lock mode readers and writers share the file; a second writer waits in
// its open until the first one has closed.
TEST_F(MappedFileTest, LockModeLetsReadersInAndQueuesWriters) {
    WriteFile("l.dat", std::string(100, 'a'));
    TMappedFile first(Path("l.dat"), false, 100), reader(Path("l.dat"), true, 100), second(Path("l.dat"), false, 100);
    // Set on each instance before its Open, since an open file refuses the change.
    for (auto* m : {&first, &reader, &second}) m->SetFileLockMode(tEnumFileLockMode::FileLock);
    first.Open();
    EXPECT_NO_THROW(reader.Open()) << "readers are not kept out";
    std::atomic<bool> opened{false};
    // 0 means the thread has not started yet; no thread has this kernel id.
    std::atomic<pid_t> tid{0};
    uint32_t seen = 0;
    std::thread t([&] {
        // ThreadSleeps looks under /proc by kernel thread id, which std::thread does not provide.
        // It is published just before the open so that the main thread starts watching there.
        tid = static_cast<pid_t>(syscall(SYS_gettid));
        second.Open();
        opened = true;
        seen = second.NumberOfRecords();
        second.Close();
    });
    // The writer has reached its open and sleeps in the kernel there (or has opened at once).
    while (tid == 0) std::this_thread::yield();
    while (!opened && !ThreadSleeps(tid)) std::this_thread::yield();
    // The waiting loop also ends when the open has returned, so a lock that fails to block shows
    // up here and not as a hang.
    EXPECT_FALSE(opened) << "the second writer waits for the lock";
    Rec r = Make(2);
    first.AppendRecordData(&r);
    first.Close();
    // seen is a plain variable: the join is what makes the thread's write visible here.
    t.join();
    EXPECT_TRUE(opened);
    // One record from the start and one appended while the writer waited; a count of 1 would mean
    // the length was read before the lock was held.
    EXPECT_EQ(seen, 2u) << "it opened only after the first writer's append and close";
}

// An append that the file-size limit stops part way (a full disk alike) fails naming the file and
// leaves the file its whole records: neither the cut record nor the mapping's room. The writer goes
// on, and the next writer sees what it wrote.
TEST_F(MappedFileTest, AnAppendStoppedPartWayFailsAndLeavesTheFileItsRecords) {
    constexpr uint32_t kRecs = 10485;  // 1,048,500 bytes: the next record passes 1 MiB
    {
        std::string bytes;
        // Each record carries its own number, so a lost or shifted record is noticed. The length
        // is given explicitly because the bytes contain zeros.
        for (uint32_t i = 0; i < kRecs; ++i) bytes.append(Make(static_cast<int>(i)).bytes, sizeof(Rec));
        WriteFile("m.dat", bytes);
    }
    const std::string path = Path("m.dat");
    pid_t pid = fork();  // the size limit applies to the whole process
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int rc = 0;
        try {
            // By default this signal ends the process; ignored, the write that passes the limit
            // reports an error instead.
            std::signal(SIGXFSZ, SIG_IGN);
            // 1,048,576 bytes leave 76 behind the 10485 records, so a 100-byte append can be
            // written only in part.
            const rlimit limit{1 << 20, 1 << 20};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(10);
            TMappedFile a(path, false, 100);
            a.SetFileLockMode(tEnumFileLockMode::FileLock);
            a.Open();
            Rec r = Make(-1);
            try {
                a.AppendRecordData(&r);
                _exit(11);
            } catch (const EMappedFileException& e) {
                if (std::string(e.what()).find(path) == std::string::npos) _exit(12);
            }
            // The length must be back at 1,048,500, without the 76 bytes that still fitted.
            if (a.NumberOfRecords() != kRecs || fs::file_size(path) != uint64_t{kRecs} * 100) _exit(13);
            r = Make(7);
            // Overwriting and deleting need no growth, so both must still work at the limit and
            // after the failed append.
            a.WriteRecordData(0, &r);
            a.DeleteRecordData(kRecs - 1);
            a.Close();
            // Opened only after a has closed, as a second writer would otherwise wait for the
            // lock.
            TMappedFile b(path, false, 100);
            b.SetFileLockMode(tEnumFileLockMode::FileLock);
            b.Open();
            // 10484 records remain; the last has number 10483 and must still hold that value,
            // while record 0 shows the overwrite.
            if (b.NumberOfRecords() != kRecs - 1 || ValueOf(b.GetRecordPageData(0)) != 7 ||
                ValueOf(b.GetRecordPageData(kRecs - 2)) != static_cast<int>(kRecs) - 2)
                rc = 14;
            b.Close();
        } catch (...) {
            rc = 15;
        }
        _exit(rc);
    }
    int status = 0;
    // Without the retry, an interrupted wait would leave status at 0, which reads as a child that
    // ended successfully.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "10 limit, 11 no failure, 12 error names no file, 13 length moved, 14 changes not seen, 15 error";
}

}  // namespace
