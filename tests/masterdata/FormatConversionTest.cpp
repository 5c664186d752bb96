// Downgrades, older-format copies, record-wise conversions and the progress a conversion
// reports through the installed provider.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "StammFixtures.h"
#include "masterdata/StammConvertStatus.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using namespace quor;

namespace {

using test::KeyRec;

// What the conversions told the progress provider, in order.
struct ProgressLog {
    // The entries of every window built on this log share one list, so their order also shows when
    // a window opened or closed in relation to the others.
    std::vector<std::string> events;
    int created = 0;
    int processed = 0;
};

// Turns each call of a conversion into a line of text, so that a test can compare the whole
// sequence at once. It holds the log by reference, so the log has to outlive the window.
class FakeStatus : public IStammConvertStatus {
public:
    explicit FakeStatus(ProgressLog& log) : log_(log) {}
    // The end of the window's life is logged as well. In an expected list "closed" therefore
    // proves that the conversion let go of its window, and its place there shows when.
    ~FakeStatus() override { log_.events.push_back("closed"); }
    void SetText2(const std::string& Text) override { log_.events.push_back("text " + Text); }
    void SetRange(int32_t Min, int32_t Max) override {
        log_.events.push_back("range " + std::to_string(Min) + ".." + std::to_string(Max));
    }
    void SetPosition(int32_t Position) override { log_.events.push_back("pos " + std::to_string(Position)); }
    void Show() override { log_.events.push_back("show"); }

private:
    ProgressLog& log_;
};

class FakeProvider : public IStammConvertStatusProvider {
public:
    explicit FakeProvider(ProgressLog& log) : log_(log) {}
    std::unique_ptr<IStammConvertStatus> CreateConvertStatus() override {
        ++log_.created;
        return std::make_unique<FakeStatus>(log_);
    }
    // Just counted, not logged among the events, so the expected event lists stay free of it and
    // the tests check the number separately.
    void ProcessMessages() override { ++log_.processed; }

private:
    ProgressLog& log_;
};

// Current "CUR.DAT" (12 bytes) and three older layouts, the newest older one last.
class VersionedFile : public test::KeyFile {
public:
    // Rows go from oldest to newest, each with its file, record size, record name and the highest
    // version that reads it; -1 leaves that part of the version open. So V2.DAT serves versions up
    // to 10.2 and V3.DAT those up to 12.0.3, whatever the build.
    explicit VersionedFile(const std::string& path) : KeyFile(path, "CUR.DAT") {
        AddOldFormat("V1.DAT", 4, "tV1", 5, -1, -1, -1);
        AddOldFormat("V2.DAT", 8, "tV2", 10, 2, -1, -1);
        AddOldFormat("V3.DAT", 10, "tV3", 12, 0, 3, -1);
    }
    // Notes the step as "old>new" before handing on to the base class, so steps lists the
    // conversions in the order in which they ran. The current layout appears there under the
    // record name CURRENT.
    void ConvertStart(const tStOldFormat& AltF, const tStOldFormat& NeuF, void*& info) override {
        steps.push_back(AltF.recname.Str() + ">" + NeuF.recname.Str());
        tStammFile::ConvertStart(AltF, NeuF, info);
    }
    // Keeps the index passed for each record and leaves the conversion itself to the base class.
    // Record-wise conversions have no file behind them and pass -1.
    void ConvertAltNeu(const tStOldFormat& AltF, const tStOldFormat& NeuF, const void* Alt, void* Neu, void*& Info,
                       int32_t indexInFile) override {
        indices.push_back(indexInFile);
        tStammFile::ConvertAltNeu(AltF, NeuF, Alt, Neu, Info, indexInFile);
    }
    std::vector<std::string> steps;
    std::vector<int32_t> indices;
};

// Runs each test once per back end: the parameter is true for the mapped views and false for the
// record-file objects. The log stands behind the installed provider for the length of a test.
class FormatConversionTest : public ::testing::TestWithParam<bool> {
protected:
    // Declared first, so the back end is chosen before any other member exists and before a test
    // builds its file objects. It is also put back last.
    test::ScopedBackEnd backEnd{GetParam()};
    void SetUp() override { SetStammConvertStatusProvider(std::make_shared<FakeProvider>(log)); }
    // The provider refers to log, a member of this fixture, so it must be taken out before the
    // fixture is destroyed.
    void TearDown() override { SetStammConvertStatusProvider(nullptr); }
    std::string Dir() const { return tmp.Path().string() + "/"; }
    // A file of records whose first four bytes are the keys 1..n, the rest 0x11.
    void WriteRecords(const std::string& name, int32_t rsize, int32_t n) {
        // For rsize 8 and n 2 this gives 16 bytes: key 1, four filler bytes, key 2, four filler
        // bytes. The filler differs from zero, so it can't be mistaken for fields that a
        // conversion filled with zeros.
        std::string bytes;
        for (int32_t k = 1; k <= n; ++k) {
            std::string rec(rsize, '\x11');
            std::memcpy(rec.data(), &k, std::min<int32_t>(4, rsize));
            bytes += rec;
        }
        tmp.Write(name, bytes);
    }
    std::set<std::string> Files() const { return test::FilesBesides(tmp.Path()); }
    test::TempDir tmp;
    ProgressLog log;
};

QUOR_BOTH_BACK_ENDS(FormatConversionTest);

TEST_P(FormatConversionTest, DowngradeWritesTheFormatThatTheAskedVersionReads) {
    // In "down to the middle row" version 10.1 is above V1's bound of 5 but within V2's 10.2, so
    // V2.DAT is the target. CUR.DAT is converted to V3.DAT and that to V2.DAT. Each source stays
    // behind with its record name as suffix, and only the last target keeps its plain name.
    struct Case {
        const char* name;
        std::vector<std::string> onDisk;
        tStFormatVersion asked;
        bool result;
        std::set<std::string> after;
        std::vector<std::string> steps;
    } cases[] = {
        {"newer than every bound", {"CUR.DAT"}, {13, 0, 0, 0}, false, {"CUR.DAT"}, {}},
        {"release above the bound", {"CUR.DAT"}, {12, 0, 4, 0}, false, {"CUR.DAT"}, {}},
        {"a negative build is no bound",
         {"CUR.DAT"},
         {12, 0, 3, 999},
         true,
         {"CUR.DAT.CURRENT", "V3.DAT"},
         {"CURRENT>tV3"}},
        {"down to the middle row",
         {"CUR.DAT"},
         {10, 1, 0, 0},
         true,
         {"CUR.DAT.CURRENT", "V3.DAT.tV3", "V2.DAT"},
         {"CURRENT>tV3", "tV3>tV2"}},
        {"from an older file down to the oldest",
         {"V3.DAT"},
         {4, 0, 0, 0},
         true,
         {"V3.DAT.tV3", "V2.DAT.tV2", "V1.DAT"},
         {"tV3>tV2", "tV2>tV1"}},
        {"already in the asked format", {"V2.DAT"}, {10, 1, 0, 0}, false, {"V2.DAT"}, {}},
        {"nothing on disk", {}, {1, 0, 0, 0}, false, {}, {}},
    };
    const std::map<std::string, int32_t> sizes{{"CUR.DAT", 12}, {"V1.DAT", 4}, {"V2.DAT", 8}, {"V3.DAT", 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Files() is compared with the complete expected set, so anything left by the previous
        // case would fail this one.
        for (auto& e : fs::directory_iterator(tmp.Path())) fs::remove(e.path());
        for (const auto& n : c.onDisk) WriteRecords(n, sizes.at(n), 3);
        // Assigned in place: the installed provider keeps its reference to this same object and
        // goes on counting from zero.
        log = {};
        {
            // The inner block ends the file object before the directory and the file sizes are
            // examined.
            VersionedFile f(Dir());
            EXPECT_EQ(f.DowngradeFormat(c.asked.hauptversion, c.asked.nebenversion, c.asked.Ausgabe,
                                        c.asked.Compilierung),
                      c.result);
            EXPECT_EQ(f.steps, c.steps);
        }
        EXPECT_EQ(Files(), c.after);
        EXPECT_EQ(log.created, c.result ? 1 : 0) << "one window for the whole downgrade";
        for (const auto& n : c.after) {
            // The renamed sources have no entry in sizes and are skipped; only files under their
            // plain names are measured.
            if (!sizes.count(n)) continue;
            const int32_t rs = sizes.at(n);
            EXPECT_EQ(fs::file_size(tmp / n), 3u * rs) << n;
            std::string bytes = tmp.Read(n);
            int32_t third;
            // The third record starts behind two whole ones, for V3.DAT at byte 20. Finding key 3
            // there shows that the records were laid out in the new size and not merely cut off at
            // the end.
            std::memcpy(&third, bytes.data() + 2 * rs, 4);
            EXPECT_EQ(third, rs >= 4 ? 3 : 0) << n << ": keys survive the conversion";
        }
    }
    // A file without any AddOldFormat row: there is nothing to go down to, so all three calls
    // answer false.
    class NoRows : public test::KeyFile {
    public:
        using KeyFile::KeyFile;
    };
    WriteRecords("KEYS.DAT", 12, 1);
    NoRows plain(Dir());
    EXPECT_FALSE(plain.DowngradeFormat(1, 0, 0, 0));
    EXPECT_FALSE(plain.CreatePrevStmfileFormat());
    EXPECT_FALSE(plain.IsDowngradeable());
}

TEST_P(FormatConversionTest, PreviousFormatCopiesStopBelowMajorVersionTen) {
    WriteRecords("CUR.DAT", 12, 2);
    // One record of 10 bytes, against two in CUR.DAT. The content of V2.DAT thus tells which of
    // the two files it was made from.
    tmp.Write("V3.DAT", std::string(10, '\x07'));  // an existing copy is left alone and used as source
    {
        VersionedFile f(Dir());
        EXPECT_TRUE(f.IsDowngradeable());
        EXPECT_TRUE(f.CreatePrevStmfileFormat());
        EXPECT_EQ(f.steps, (std::vector<std::string>{"tV3>tV2"}));
    }
    EXPECT_EQ(Files(), (std::set<std::string>{"CUR.DAT", "V3.DAT", "V2.DAT"}));
    EXPECT_EQ(tmp.Read("V3.DAT"), std::string(10, '\x07'));
    EXPECT_EQ(tmp.Read("V2.DAT"), std::string(8, '\x07'));
    // The count is 2 although steps holds a single conversion, so the number of windows can't be
    // derived from steps here.
    EXPECT_EQ(log.created, 2) << "one window per step";

    fs::remove(tmp / "V3.DAT");
    fs::remove(tmp / "V2.DAT");
    {
        VersionedFile f(Dir());
        // With both copies gone the chain starts at CUR.DAT again. It ends at V2.DAT, because V1's
        // bound of 5 lies below major version 10. The two records take 2 * 8 = 16 bytes there.
        EXPECT_TRUE(f.CreatePrevStmfileFormat());
        EXPECT_EQ(f.steps, (std::vector<std::string>{"CURRENT>tV3", "tV3>tV2"}));
    }
    EXPECT_EQ(fs::file_size(tmp / "V2.DAT"), 16u);

    // Without the current file nothing is written.
    fs::remove(tmp / "CUR.DAT");
    VersionedFile missing(Dir());
    EXPECT_FALSE(missing.CreatePrevStmfileFormat());

    // Rows below major version 10 (here: no version at all): true, nothing written.
    class Unversioned : public test::KeyFile {
    public:
        explicit Unversioned(const std::string& p) : KeyFile(p, "U.DAT") { AddOldFormat("U0.DAT", 4, "tU0"); }
    };
    WriteRecords("U.DAT", 12, 1);
    Unversioned u(Dir());
    EXPECT_FALSE(u.IsDowngradeable());
    EXPECT_TRUE(u.CreatePrevStmfileFormat());
    EXPECT_FALSE(fs::exists(tmp / "U0.DAT"));
}

TEST_P(FormatConversionTest, RecordWiseConversionsStepThroughEveryLayout) {
    VersionedFile f(Dir());
    KeyRec cur{42, 7, 9};
    std::vector<uint8_t> rec(reinterpret_cast<uint8_t*>(&cur), reinterpret_cast<uint8_t*>(&cur) + sizeof cur);
    // The vector is both input and output: it shrinks from 12 bytes over 10 and 8 to 4, which
    // leaves just the key. The upgrade further down starts from this shortened record.
    ASSERT_TRUE(f.DowngradeRecord("V1.DAT", rec, false));
    EXPECT_EQ(f.steps, (std::vector<std::string>{"CURRENT>tV3", "tV3>tV2", "tV2>tV1"}));
    ASSERT_EQ(rec.size(), 4u);
    int32_t key;
    std::memcpy(&key, rec.data(), 4);
    EXPECT_EQ(key, 42);

    f.steps.clear();
    // The downgrade has filled both lists too, so they are emptied to show the upgrade alone.
    f.indices.clear();
    ASSERT_TRUE(f.UpgradeRecord("V1.DAT", rec));
    EXPECT_EQ(f.steps, (std::vector<std::string>{"tV1>tV2", "tV2>tV3", "tV3>CURRENT"}));
    EXPECT_EQ(f.indices, (std::vector<int32_t>{-1, -1, -1}));
    ASSERT_EQ(rec.size(), sizeof(KeyRec));
    KeyRec back;
    std::memcpy(&back, rec.data(), sizeof back);
    EXPECT_EQ(back.key, 42);
    EXPECT_EQ(back.payload, 0) << "fields the old layout lacked come back as zeros";

    // Names that are no older format, and empty records, change nothing.
    const std::vector<uint8_t> keep = rec;
    // "v1.dat" differs from a known name only in case and is still refused: these two calls
    // compare names exactly, whereas HasConverted accepts "v3.dat" for V3.DAT.
    for (const char* name : {"CUR.DAT", "nope.dat", "v1.dat"}) {
        EXPECT_FALSE(f.UpgradeRecord(name, rec)) << name;
        EXPECT_FALSE(f.DowngradeRecord(name, rec)) << name;
        EXPECT_EQ(rec, keep) << name;
    }
    std::vector<uint8_t> none;
    EXPECT_FALSE(f.DowngradeRecord("V1.DAT", none));
    EXPECT_FALSE(f.UpgradeRecord("V1.DAT", none));
}

TEST_P(FormatConversionTest, UpgradeOnOpenReportsProgressOnTheMainThreadOnly) {
    WriteRecords("V2.DAT", 8, 3);
    {
        VersionedFile f(Dir());
        // Asking for the size opens the file, and that open runs the upgrade from V2.DAT over
        // V3.DAT to CUR.DAT. A single window serves both steps, and with three records the range
        // runs from 0 to 2.
        EXPECT_EQ(f.GetSize(), 3);
    }
    EXPECT_EQ(log.created, 1);
    EXPECT_EQ(log.events,
              (std::vector<std::string>{"text V2.DAT > V3.DAT", "range 0..2", "pos 0", "pos 1", "pos 2",
                                        "text V3.DAT > CUR.DAT", "range 0..2", "pos 0", "pos 1", "pos 2", "closed"}));
    EXPECT_EQ(log.processed, 2) << "events are handled after each step";

    // Another thread converts without a window.
    test::TempDir other;
    {
        std::ofstream(other / "V2.DAT", std::ios::binary) << std::string(16, '\x01');
    }
    log = {};
    VersionedFile g(other.Path().string() + "/");
    int32_t size = -1;
    std::thread([&] {
        size = g.GetSize();
        // Per-thread state of the file stays until it is cleared, so the thread drops its own
        // before it ends.
        g.ClearDictionary(CurrentThreadId());
    }).join();
    EXPECT_EQ(size, 2);
    EXPECT_EQ(log.created, 0);
    // Shows that the upgrade did run on the other thread, so the count of zero windows isn't due
    // to a conversion that never happened.
    EXPECT_TRUE(fs::exists(other / "CUR.DAT"));
}

TEST_P(FormatConversionTest, EmptySourceGivesAnEmptyTarget) {
    tmp.Write("V3.DAT", "");
    {
        VersionedFile f(Dir());
        EXPECT_EQ(f.GetSize(), 0);
        EXPECT_TRUE(f.HasConverted("v3.dat"));
    }
    EXPECT_EQ(fs::file_size(tmp / "CUR.DAT"), 0u);
    // Without records there is neither a range nor a position, but the window is still created,
    // given its text and closed.
    EXPECT_EQ(log.events, (std::vector<std::string>{"text V3.DAT > CUR.DAT", "closed"}));
}

TEST_P(FormatConversionTest, WindowShowsOnlyForTargetsAboveTenMebibytes) {
    constexpr int32_t kBig = 65536;  // 160 records make exactly 10 MiB
    if (!GetParam()) GTEST_SKIP() << "record-file objects hold records of at most 65535 bytes";
    class Big : public tStammFile {
    public:
        // Old records are one byte long, so SMALL.DAT holds as many records as bytes. 160 of them
        // become 10485760 bytes, exactly the limit and not shown; 161 exceed it.
        explicit Big(const std::string& p) : tStammFile(p, "BIG.DAT", kBig) { AddOldFormat("SMALL.DAT", 1, "tSmall"); }
    };
    for (int32_t n : {160, 161}) {
        SCOPED_TRACE(n);
        // The first round leaves its BIG.DAT behind, which has to go before the second one
        // converts again.
        fs::remove(tmp / "BIG.DAT");
        tmp.Write("SMALL.DAT", std::string(n, '\x05'));
        Big f(Dir());
        ProgressLog own;
        // Handed straight to DoConvertFormat instead of coming from the provider, hence the log of
        // its own. It is still alive when the events are checked, so the last entry is a position
        // and not "closed".
        FakeStatus status(own);
        ASSERT_TRUE(f.DoConvertFormat(f.OldFormatList()->at(0), f.GetCurrentFormat(), &status, false));
        const bool shown = std::find(own.events.begin(), own.events.end(), "show") != own.events.end();
        EXPECT_EQ(shown, n == 161);
        if (shown) {
            EXPECT_EQ(own.events[1], "show") << "shown before the first record";
        }
        EXPECT_EQ(own.events.back(), "pos " + std::to_string(n - 1));
        EXPECT_EQ(fs::file_size(tmp / "BIG.DAT"), static_cast<uintmax_t>(n) * kBig);
    }
}

// The upgrade of a file dies at one of its records (the program killed, the power lost). The file
// it left must not be taken for converted: the next open, in a new process, converts the older
// file again and shows every one of its records.
class KilledUpgrade : public test::KeyFile {
public:
    explicit KilledUpgrade(const std::string& path) : KeyFile(path, "CUR.DAT") {
        AddOldFormat("OLD.DAT", 8, "tOld");
        IgnoreBackup = true;
    }
    // The old record: key and value; the new one gets the value doubled as well.
    void ConvertAltNeu(const tStOldFormat&, const tStOldFormat&, const void* Alt, void* Neu, void*&,
                       int32_t indexInFile) override {
        // Indices in a file count from 1, so the default 0 of dieAt lets every record pass. _exit
        // runs no destructors, so the file object gets no chance to finish or tidy up.
        if (indexInFile == dieAt) _exit(kDied);
        const auto* old = static_cast<const int32_t*>(Alt);
        *static_cast<KeyRec*>(Neu) = KeyRec{old[0], old[1], 2 * old[1]};
    }
    static constexpr int kDied = 42;
    static inline int32_t dieAt = 0;
};

TEST_P(FormatConversionTest, UpgradeKilledAtARecordIsDoneAgainByTheNextOpen) {
    constexpr int32_t n = 1000;
    SetStammConvertStatusProvider(nullptr);
    // The upgrade dies before the first record is converted, in the middle, and with only the last
    // record outstanding.
    for (const int32_t dieAt : {1, n / 2, n}) {
        SCOPED_TRACE(dieAt);
        for (auto& e : fs::directory_iterator(tmp.Path())) fs::remove(e.path());
        // Keys in falling order, so the upgraded file has to be sorted as well.
        std::string old;
        for (int32_t k = n; k >= 1; --k) {
            const int32_t rec[2] = {k, 10 * k};
            old.append(reinterpret_cast<const char*>(rec), sizeof rec);
        }
        tmp.Write("OLD.DAT", old);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Set after the fork, so it changes the child's copy alone; the parent keeps 0 and its
            // own upgrade below runs to the end.
            KilledUpgrade::dieAt = dieAt;
            KilledUpgrade f(Dir());
            f.Open();
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), KilledUpgrade::kDied) << "the child died in the conversion";

        KilledUpgrade f(Dir());
        f.Open();
        ASSERT_EQ(f.GetSize(), n);
        int32_t wrong = 0;
        for (int32_t i = 1; i <= n; ++i) {
            KeyRec r{};
            f.ReadEnt(i, &r);
            // Key i was stored with the value 10 * i, and the conversion adds the doubled value:
            // key 3 must read 3, 30, 60 at position 3. Any other order or an unconverted record
            // counts as wrong.
            if (r.key != i || r.payload != 10 * i || r.pad != 20 * i) ++wrong;
        }
        EXPECT_EQ(wrong, 0) << "records missing, unconverted or out of order";
        for (int32_t key : {1, n / 2 + 1, n}) {
            KeyRec search{key, 0, 0};
            auto* found = static_cast<KeyRec*>(f.FindEnt(&search, false));
            ASSERT_NE(found, nullptr) << key;
            EXPECT_EQ(found->payload, 10 * key);
        }
        f.Close();
        // The exact set also rules out a leftover of the killed attempt. The old file is renamed,
        // and its bytes must be unchanged.
        EXPECT_EQ(Files(), (std::set<std::string>{"CUR.DAT", "OLD.DAT.tOld"}));
        EXPECT_EQ(tmp.Read("OLD.DAT.tOld"), old);
    }
}

// A second process opens the older file while a first one upgrades it: it waits for the upgrade
// and then reads the upgraded file (it used to fail on the first one's temporary target).
class PausedUpgrade : public KilledUpgrade {
public:
    using KilledUpgrade::KilledUpgrade;
    void ConvertAltNeu(const tStOldFormat& a, const tStOldFormat& b, const void* Alt, void* Neu, void*& info,
                       int32_t indexInFile) override {
        // Does nothing while halfway is -1, so only a process that sets the pipes stops here. It
        // reports its arrival, then blocks in read until the parent writes to go, with the upgrade
        // half done all that time.
        if (indexInFile == pauseAt && halfway >= 0) {
            char c;
            (void)!write(halfway, "h", 1);
            (void)!read(go, &c, 1);
        }
        KilledUpgrade::ConvertAltNeu(a, b, Alt, Neu, info, indexInFile);
    }
    static inline int32_t pauseAt = 0;
    static inline int halfway = -1, go = -1;
};

TEST_P(FormatConversionTest, ASecondOpenDuringAnUpgradeWaitsAndReadsTheUpgradedFile) {
    constexpr int32_t n = 1000;
    SetStammConvertStatusProvider(nullptr);
    std::string old;
    for (int32_t k = n; k >= 1; --k) {
        const int32_t rec[2] = {k, 10 * k};
        old.append(reinterpret_cast<const char*>(rec), sizeof rec);
    }
    tmp.Write("OLD.DAT", old);
    int halfway[2], go[2];
    ASSERT_EQ(pipe(halfway), 0);
    ASSERT_EQ(pipe(go), 0);
    const pid_t first = fork();
    ASSERT_GE(first, 0);
    if (first == 0) {
        PausedUpgrade::pauseAt = n / 2;
        PausedUpgrade::halfway = halfway[1];
        PausedUpgrade::go = go[0];
        try {
            PausedUpgrade f(Dir());
            f.Open();
            f.Close();
        } catch (...) {
            _exit(3);
        }
        _exit(0);
    }
    char c;
    // Returns once the first process stands at record 500, so the second one is started in the
    // middle of the upgrade.
    ASSERT_EQ(read(halfway[0], &c, 1), 1);
    int result[2];
    ASSERT_EQ(pipe(result), 0);
    const pid_t second = fork();
    ASSERT_GE(second, 0);
    if (second == 0) {
        int32_t wrong = -1;
        try {
            // The plain base class has no pause, so this process can be held up only by the
            // upgrade of the first one.
            KilledUpgrade f(Dir());
            f.Open();
            // A wrong size adds 1000000, far above the 1000 records that could be counted as
            // wrong, so the result tells the two kinds of failure apart.
            wrong = f.GetSize() == n ? 0 : 1000000;
            for (int32_t i = 1; i <= f.GetSize(); ++i) {
                KeyRec r{};
                f.ReadEnt(i, &r);
                if (r.key != i || r.payload != 10 * i || r.pad != 20 * i) ++wrong;
            }
            f.Close();
        } catch (...) {
        }
        (void)!write(result[1], &wrong, sizeof wrong);
        _exit(0);
    }
    // Nothing signals that the second process has reached its wait, so it gets some time for that
    // before the first one is let go.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the second open is under way
    (void)!write(go[1], "g", 1);
    int status = 0;
    ASSERT_EQ(waitpid(first, &status, 0), first);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Differs from the -1 that the child sends after a failed open, so a result that never arrived
    // can be recognised.
    int32_t wrong = -2;
    EXPECT_EQ(read(result[0], &wrong, sizeof wrong), static_cast<ssize_t>(sizeof wrong));
    ASSERT_EQ(waitpid(second, &status, 0), second);
    EXPECT_EQ(wrong, 0) << "-1: the second open failed; otherwise records missing or unconverted";
    for (int fd : {halfway[0], halfway[1], go[0], go[1], result[0], result[1]}) close(fd);
    EXPECT_EQ(Files(), (std::set<std::string>{"CUR.DAT", "OLD.DAT.tOld"}));
}

}  // namespace
