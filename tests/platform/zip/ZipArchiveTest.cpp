// The pack's own behaviour: masks, adding, deleting, re-saving, item failures and progress.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>

#include "platform/zip/ZipArchive.h"
#include "platform/zip/ZipTestSupport.h"
#include "support/DiskFull.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using namespace quor::test::zip;
using quor::test::TempDir;
using quor::zip::MatchesMask;
using quor::zip::ProcessType;
using quor::zip::ZipArchive;
using quor::zip::ZipError;

namespace {

// The sink may get an entry in several pieces, so they are appended. A false answer becomes an
// exception, which keeps a missing entry apart from an empty one.
std::string Get(ZipArchive& zip, const std::string& name) {
    std::string data;
    if (!zip.ExtractToSink(name, [&](const void* p, std::size_t n) { data.append(static_cast<const char*>(p), n); }))
        throw std::runtime_error("missing " + name);
    return data;
}

// Keeps the order of Items(), so the comparisons below check the order of the entries as well as
// their names.
std::vector<std::string> Names(const ZipArchive& zip) {
    std::vector<std::string> out;
    for (auto& it : zip.Items()) out.push_back(it.StoredName);
    return out;
}

}  // namespace

// Case is ignored and a backslash counts as a slash. A mask without a folder part is held against
// the file part only: "r?n.*" sees "run.log", where the question mark takes the "u". "*.*" and
// "run.*" also match names without a dot, and an empty mask matches nothing.
TEST(ZipMask, MatchesLikeTheWindowsPack) {
    struct Case { const char* name; const char* mask; bool match; };
    const Case cases[] = {
        {"konstant/PROGRAMM.DAT", "*.*", true},
        {"noext", "*.*", true},
        {"konstant/PROGRAMM.DAT", "KONSTANT/programm.dat", true},
        {"konstant/PROGRAMM.DAT", "KONSTANT\\PROGRAMM.DAT", true},
        {"konstant/PROGRAMM.DAT", "programm.dat", true},      // no folder part: file part only
        {"konstant/PROGRAMM.DAT", "other/PROGRAMM.DAT", false},
        {"a/b/run.log", "*.log", true},
        {"a/b/run.log", "*.txt", false},
        {"a/b/run.log", "r?n.*", true},
        {"a/b/run", "run.*", true},
        {"a/b/", "a/b", true},
        {"x.txt", "", false},
    };
    for (const auto& c : cases) EXPECT_EQ(MatchesMask(c.name, c.mask), c.match) << c.name << " ~ " << c.mask;
}

TEST(ZipArchiveWrite, AddReplaceDeleteAndResaveKeepEncryptedEntries) {
    TempDir dir;
    dir.Write("src/a.txt", "alpha");
    dir.Write("src/sub/b.txt", Content(200000, 7));
    ZipArchive zip;
    // The archive does not exist yet; opening it under its future name is enough, and Save creates
    // it.
    zip.OpenFile(dir / "z.zip");
    zip.SetPassword("merlkov");
    // AddFiles looks names up below this folder and stores them relative to it, so src does not
    // appear in the entry names.
    zip.SetBaseDirectory(dir / "src");
    zip.AddFiles("a.txt");
    zip.AddFiles("sub/b.txt");
    zip.AddFromStream("mem/c.txt", std::make_shared<const std::string>("from memory"));
    zip.Save();
    EXPECT_EQ(Names(zip), (std::vector<std::string>{"a.txt", "sub/b.txt", "mem/c.txt"}));

    // Re-open, replace one entry, delete one: the untouched encrypted entry is copied as it is.
    ZipArchive again;
    again.OpenFile(dir / "z.zip");
    again.SetBaseDirectory(dir / "src");
    dir.Write("src/a.txt", "alpha v2");
    // The mask finds a.txt despite its case and replaces that entry. No second one is added, and
    // the spelling and first place of the old one stay.
    again.AddFiles("A.TXT");
    EXPECT_EQ(again.DeleteFiles("mem/*"), 1);
    again.Save();
    again.SetPassword("merlkov");
    EXPECT_EQ(Names(again), (std::vector<std::string>{"a.txt", "sub/b.txt"}));
    EXPECT_EQ(Get(again, "a.txt"), "alpha v2");
    EXPECT_EQ(Get(again, "sub/b.txt"), Content(200000, 7));
    EXPECT_TRUE(again.Items()[1].IsEncrypted());
    EXPECT_FALSE(again.Items()[0].IsEncrypted());
    std::string out;
    // An independent tool tests every entry, so the result does not rest on this library reading
    // back its own output.
    EXPECT_EQ(RunTool("unzip -t -P merlkov " + Quote(dir / "z.zip"), &out), 0) << out;
    EXPECT_FALSE(fs::exists(dir / "z.zip.tmp"));
}

TEST(ZipArchiveWrite, MemoryArchiveSavesBackIntoItsBuffer) {
    auto bytes = std::make_shared<std::string>();
    ZipArchive zip;
    // The archive shares this buffer with the test, so after Save the new bytes are seen through
    // the same pointer.
    zip.OpenMemory(bytes, "mem.zip");
    zip.AddFromStream("x/y.txt", std::make_shared<const std::string>(Content(3 << 20, 1)));
    zip.Save();
    // A zip file with entries starts with the signature of the first local header.
    ASSERT_EQ(bytes->substr(0, 4), std::string("PK\x03\x04", 4));
    ZipArchive back;
    back.OpenSource(quor::zip::MemorySource(bytes), "copy");
    EXPECT_EQ(Get(back, "x/y.txt"), Content(3 << 20, 1));
    EXPECT_THROW(back.AddFromStream("z", nullptr), ZipError);
}

TEST(ZipArchiveWrite, UnreadableFilesAreReportedAndLeftOut) {
    TempDir dir;
    dir.Write("src/ok.txt", "fine");
    dir.Write("src/gone.txt", "soon gone");
    dir.Write("src/big.bin", Content(5 << 20, 3));
    ZipArchive zip;
    zip.OpenFile(dir / "z.zip");
    zip.SetBaseDirectory(dir / "src");
    std::vector<std::string> failed;
    // A handler that returns normally lets the work go on without the failed item. Only the file
    // name is recorded, so the test does not depend on the form of path reported.
    zip.OnItemFailure = [&](const std::string& item, ProcessType type, const std::string&) {
        EXPECT_EQ(type, ProcessType::Add);
        failed.push_back(fs::path(item).filename().string());
    };
    zip.AddFiles("missing.txt");
    zip.AddFiles("ok.txt");
    zip.AddFiles("gone.txt");
    zip.AddFiles("big.bin");
    // The file was there when it was queued, so its loss can only show up during Save.
    fs::remove(dir / "src/gone.txt");
    // 5 MiB were queued and 3 MiB are left, so reading starts well and fails part way. What was
    // already written of this entry must not remain in the archive, which the unzip test below
    // confirms.
    fs::resize_file(dir / "src/big.bin", 3 << 20);  // shrinks while queued: a late chunk fails
    zip.Save();
    EXPECT_EQ(failed, (std::vector<std::string>{"missing.txt", "gone.txt", "big.bin"}));
    EXPECT_EQ(Names(zip), (std::vector<std::string>{"ok.txt"}));
    std::string out;
    EXPECT_EQ(RunTool("unzip -t " + Quote(dir / "z.zip"), &out), 0) << out;
}

TEST(ZipArchiveWrite, FailureHandlerThatThrowsAbortsAndKeepsTheOldArchive) {
    TempDir dir;
    dir.Write("old.zip", BuildZip({Stored("keep.txt", "old")}));
    dir.Write("src/x.txt", "x");
    ZipArchive zip;
    zip.OpenFile(dir / "old.zip");
    zip.SetBaseDirectory(dir / "src");
    // The exception thrown here has to come out of Save and end the whole run, unlike a handler
    // that returns.
    zip.OnItemFailure = [](const std::string& item, ProcessType, const std::string&) {
        throw std::runtime_error("Error adding file: " + item);
    };
    zip.AddFiles("x.txt");
    // Removed after queuing, so the failure falls inside Save, when writing a new archive may
    // already have begun.
    fs::remove(dir / "src/x.txt");
    EXPECT_THROW(zip.Save(), std::runtime_error);
    EXPECT_EQ(dir.Read("old.zip"), BuildZip({Stored("keep.txt", "old")}));
    // Just old.zip and src may be left; a forgotten temporary file would make it three.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 2);
}

TEST(ZipArchiveWrite, ProgressRisesToHundredAndSpanningIsRefused) {
    TempDir dir;
    // The names f0 to f19 have no dot, so the mask "*.*" below must take such names too.
    for (int i = 0; i < 20; ++i) dir.Write("src/f" + std::to_string(i), Content(50000, i));
    ZipArchive zip;
    zip.OpenFile(dir / "p.zip");
    zip.SetBaseDirectory(dir / "src");
    zip.AddFiles("*.*");
    std::vector<int> seen;
    zip.OnProgress = [&](int p) { seen.push_back(p); };
    zip.SetSpanningThreshold(1000);
    // The refused Save must keep the queued files: the second Save adds nothing new and still has
    // to write all 20 entries.
    EXPECT_THROW(zip.Save(), ZipError);
    zip.SetSpanningThreshold(0);
    zip.Save();
    ASSERT_FALSE(seen.empty());
    // Equal neighbours pass, so a value may be reported twice but must never fall. The list is not
    // cleared between the two saves.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(seen.back(), 100);
    EXPECT_EQ(zip.Items().size(), 20u);
}

TEST(ZipArchiveRead, ExtractHonoursMasksFlatModeAndFolderCase) {
    TempDir dir;
    dir.Write("a.zip", BuildZip({Stored("KONSTANT/PROGRAMM.DAT", "p"), Stored("stamm/x.log", "l"), Stored("stamm/y.txt", "y")}));
    // The folder exists in lower case while the entry says KONSTANT. On a case-sensitive file
    // system a plain create would make a second folder beside it.
    fs::create_directories(dir / "out/konstant");
    ZipArchive zip;
    zip.OpenFile(dir / "a.zip");
    // The first mask selects and the second takes out again, so x.log is left out although "*.*"
    // matches it.
    zip.Extract(dir / "out", "*.*", "*.log");
    EXPECT_EQ(dir.Read("out/konstant/PROGRAMM.DAT"), "p");  // lands in the existing folder of another case
    EXPECT_FALSE(fs::exists(dir / "out/KONSTANT"));
    EXPECT_FALSE(fs::exists(dir / "out/stamm/x.log"));
    // Without the folder part "stamm/y.txt" lands directly in flat. Two entries with the same file
    // name would then share one target.
    zip.Extraction().RestorePath = false;
    zip.Extract(dir / "flat", "*.*");
    EXPECT_EQ(dir.Read("flat/y.txt"), "y");
    EXPECT_EQ(dir.Read("flat/PROGRAMM.DAT"), "p");
}

TEST(ZipArchiveRead, ParallelExtractKeepsArchiveOrderForSameFilesFailuresAndProgress) {
    TempDir dir;
    std::vector<quor::test::zip::RawEntry> entries = {Stored("Data.txt", "one")};
    for (int i = 0; i < 24; ++i) entries.push_back(Stored("f/" + std::to_string(i), Content(20000 + i, i)));
    auto badCrc = Stored("crc.txt", "payload");
    // Flipping one bit of the stored checksum leaves the data readable but makes the check at its
    // end fail.
    badCrc.crc ^= 1;
    entries.push_back(Stored("data.TXT", "two"));  // the same file on a case-blind system: the later one wins
    entries.push_back(Stored("bad/../x", "escape"));
    entries.push_back(badCrc);
    // Data.txt is already a file by then, so no folder of that name can be made for this entry.
    entries.push_back(Stored("Data.txt/inner", "under a file"));
    entries.push_back(Stored("z.txt", "last"));
    dir.Write("p.zip", BuildZip(entries));

    ZipArchive zip;
    zip.OpenFile(dir / "p.zip");
    zip.SetThreads(8);
    std::vector<std::string> failed;
    std::vector<int> progress;
    // Both handlers fill plain vectors without a lock, so Extract must not call them from several
    // threads at once.
    zip.OnItemFailure = [&](const std::string& item, ProcessType type, const std::string&) {
        EXPECT_EQ(type, ProcessType::Extract);
        failed.push_back(item);
    };
    zip.OnProgress = [&](int p) { progress.push_back(p); };
    zip.Extract(dir / "out", "*.*");
    // Eight threads can finish in any order, yet failures must be reported in archive order.
    EXPECT_EQ(failed, (std::vector<std::string>{"bad/../x", "crc.txt", "Data.txt/inner"}));
    // The later entry supplies the content and the first one the spelling, so one file Data.txt
    // holds "two".
    EXPECT_EQ(dir.Read("out/Data.txt"), "two");
    EXPECT_FALSE(fs::exists(dir / "out/data.TXT"));
    EXPECT_FALSE(fs::exists(dir / "out/crc.txt"));  // a file that fails its check does not stay
    EXPECT_FALSE(fs::exists(dir / "x"));
    EXPECT_EQ(dir.Read("out/z.txt"), "last");
    for (int i = 0; i < 24; ++i) EXPECT_EQ(dir.Read("out/f/" + std::to_string(i)), Content(20000 + i, i)) << i;
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), 100);

    // Without a handler the first failure in archive order is raised.
    ZipArchive strict;
    strict.OpenFile(dir / "p.zip");
    strict.SetThreads(8);
    try {
        strict.Extract(dir / "strict", "*.*");
        ADD_FAILURE() << "no error";
    } catch (const ZipError& e) {
        // The entry with ".." comes before the one with the bad checksum, so its Unsafe error must
        // win even if a thread meets the checksum failure sooner.
        EXPECT_EQ(e.GetKind(), ZipError::Kind::Unsafe) << e.what();
    }
    // Entries ahead of the failing one are still completed, here including the second write to the
    // same file.
    EXPECT_EQ(dir.Read("strict/Data.txt"), "two");
}

// Hundreds of small entries on several threads: the workers take tasks while the caller is still
// handing them out, and every file is written once with its own content.
TEST(ZipArchiveRead, ParallelExtractOfHundredsOfSmallEntriesWritesEachFileOnce) {
    TempDir dir;
    constexpr int kEntries = 400;
    // Spreads 400 files over 20 folders, so threads often need the same folder and must cope when
    // another has just made it. Entry 47 goes to "d7/47.txt".
    auto name = [](int i) { return "d" + std::to_string(i % 20) + "/" + std::to_string(i) + ".txt"; };
    std::vector<quor::test::zip::RawEntry> entries;
    for (int i = 0; i < kEntries; ++i) entries.push_back(Stored(name(i), "entry " + std::to_string(i)));
    dir.Write("many.zip", BuildZip(entries));
    for (unsigned threads : {3u, 8u}) {
        ZipArchive zip;
        zip.OpenFile(dir / "many.zip");
        zip.SetThreads(threads);
        std::vector<std::string> failed;
        zip.OnItemFailure = [&](const std::string& item, ProcessType, const std::string&) { failed.push_back(item); };
        const std::string out = "out" + std::to_string(threads);
        zip.Extract(dir / out, "*.*");
        EXPECT_EQ(failed, std::vector<std::string>{}) << threads;
        int files = 0, wrong = 0;
        // The count catches files too many or too few, while the loop below catches content that
        // went to the wrong name. Only the first wrong file is named, to keep a failure readable.
        for (const auto& e : fs::recursive_directory_iterator(dir / out)) files += e.is_regular_file();
        for (int i = 0; i < kEntries; ++i)
            if (dir.Read(out + "/" + name(i)) != "entry " + std::to_string(i) && wrong++ == 0) ADD_FAILURE() << name(i);
        EXPECT_EQ(files, kEntries) << threads;
        EXPECT_EQ(wrong, 0) << threads;
    }
}

TEST(ZipArchiveFolderCheck, ImpliedFoldersExclusionsCaseAndDamage) {
    TempDir t;
    t.Write("tree/a.txt", "a");
    t.Write("tree/Sub/Deep/b.txt", "b");
    t.Write("tree/Ωμέγα/c.txt", "c");
    t.Write("tree/skip/x.txt", "x");
    t.Write("tree/run.LOG", "log");
    // No folder entries at all; names differ in case from the disk; the log and "skip" are only in
    // the archive or only on disk, and excluded on both sides.
    auto bad = Stored("SUB/deep/B.TXT", "b");
    // Length and checksum field still fit "b", so nothing but reading the data can tell the
    // difference. The first comparison therefore accepts the entry.
    bad.data = "B";  // wrong byte, right CRC of "b"
    // The Greek name differs from the disk in case too, so the comparison has to fold letters
    // beyond ASCII.
    const std::string bytes = BuildZip({Stored("A.TXT", "a"), bad, Stored("ΩΜΈΓΑ/C.txt", "c"),
                                        Stored("other.log", "l"), Stored("skip/y.txt", "y"), Stored("gone.txt", "g")});
    t.Write("pkg.zip", bytes);
    ZipArchive zip;
    zip.OpenFile(t / "pkg.zip");
    quor::zip::FolderCheckOptions options;
    // Called with relative paths from both sides. The folder "skip" needs its own test, because
    // the prefix "skip/" does not match the folder name alone.
    options.Excluded = [](const std::string& rel, bool) {
        return rel.ends_with(".LOG") || rel.ends_with(".log") || rel == "skip" || rel.rfind("skip/", 0) == 0;
    };
    auto r = zip.CompareWithFolder(t / "tree", options);
    EXPECT_EQ(r.MissingFromArchive, std::vector<std::string>{});
    EXPECT_EQ(r.MissingFromFolder, std::vector<std::string>{"gone.txt"});
    EXPECT_FALSE(r.Matches());

    options.VerifyData = true;
    r = zip.CompareWithFolder(t / "tree", options);
    // Damaged uses the name as stored in the archive. The same file also counts as missing from
    // the archive, there in its spelling on disk, since no good copy of it exists.
    EXPECT_EQ(r.Damaged, std::vector<std::string>{"SUB/deep/B.TXT"});
    EXPECT_EQ(r.MissingFromArchive, std::vector<std::string>{"Sub/Deep/b.txt"});  // folders still implied

    // A folder that holds only excluded files is implied all the same; names with "//", "/./" and
    // "\\" compare as they are unpacked.
    TempDir u;
    u.Write("tree/Protokolle/Import 2024.LOG", "log");
    u.Write("tree/STAMM/a.dat", "a");
    u.Write("tree/KONSTANT/x.bin", "x");
    u.Write("tree/Mein Ordner/y.txt", "y");
    // The log file is excluded, but its folder is not. The entry must still imply Protokolle, or
    // that folder would be reported as missing from the archive.
    u.Write("pkg.zip", BuildZip({Stored("Protokolle/Import 2024.LOG", "log"), Stored("STAMM//a.dat", "a"),
                                 Stored("./KONSTANT/./x.bin", "x"), Stored("Mein Ordner\\y.txt", "y")}));
    ZipArchive plain;
    plain.OpenFile(u / "pkg.zip");
    r = plain.CompareWithFolder(u / "tree", options);
    EXPECT_EQ(r.MissingFromArchive, std::vector<std::string>{});
    EXPECT_EQ(r.MissingFromFolder, std::vector<std::string>{});

    // Without the exclusions both sides report what only they hold: files first, then folders.
    r = zip.CompareWithFolder(t / "tree");
    EXPECT_EQ(r.MissingFromArchive, (std::vector<std::string>{"run.LOG", "skip/x.txt"}));
    EXPECT_EQ(r.MissingFromFolder, (std::vector<std::string>{"other.log", "skip/y.txt", "gone.txt"}));
}

TEST(ZipNames, NormalNameIsTheNameAsUnpacked) {
    const std::pair<const char*, const char*> cases[] = {
        {"a/b", "a/b"},   {"a//b", "a/b"},     {"a/./b", "a/b"}, {"a\\b", "a/b"},
        {"./a/b/", "a/b"}, {"a\\.\\b\\", "a/b"}, {"", ""},       {"a/../b", "a/../b"},  // ".." is refused, not folded
    };
    // Backslashes become slashes, then "." parts, empty parts and the last slash go: "a\.\b\"
    // turns into "a/./b/" and then "a/b".
    for (const auto& [stored, normal] : cases) EXPECT_EQ(quor::zip::NormalName(stored), normal) << stored;
}

TEST(ZipArchiveRead, ExtractionErrorsNameTheEntryAndKeepTheSystemError) {
    using Kind = ZipError::Kind;
    // Longer than the 255 bytes that common Linux file systems allow for one name.
    const std::string longName(300, 'n');
    struct Case {
        const char* what;
        std::vector<RawEntry> entries;
        Kind kind;
        int systemError;
        std::string entry;
        // Bytes that may be written before the disk counts as full; negative means no limit, which
        // the cases without a value rely on.
        std::int64_t diskBudget = -1;
    };
    // A system error is expected only where a system call failed. The two clashes between file and
    // folder are found without one and carry 0.
    const std::vector<Case> cases = {
        {"name too long", {Stored("d/" + longName, "x")}, Kind::Io, ENAMETOOLONG, "d/" + longName},
        {"file where a folder must go", {Stored("d", "f"), Stored("d/x", "x")}, Kind::NotAFolder, 0, "d/x"},
        {"folder where a file must go", {Stored("d/", ""), Stored("d", "f")}, Kind::NotAFolder, 0, "d"},
        {"full disk", {Stored("big", std::string(60000, 'b'))}, Kind::Io, ENOSPC, "big", 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        dir.Write("a.zip", BuildZip(c.entries));
        ZipArchive zip;
        zip.OpenFile(dir / "a.zip");
        try {
            // Created only when the case sets a budget. It lives in the try block, so it is gone
            // before the catch block runs and cannot disturb the checks there.
            std::optional<quor::test::DiskFullAfter> full;
            if (c.diskBudget >= 0) full.emplace(c.diskBudget);
            // No failure handler is set, so the first failing entry ends the call with an
            // exception. For "full disk", 60000 bytes meet a budget of 1000.
            zip.Extract(dir / "out", "*.*");
            ADD_FAILURE() << "no error";
        } catch (const ZipError& e) {
            EXPECT_EQ(e.GetKind(), c.kind) << e.what();
            EXPECT_EQ(e.SystemError(), c.systemError) << e.what();
            EXPECT_EQ(e.Entry(), c.entry);
        }
    }
}
