// The numbered drawing archive on archives built by code: name resolution, sorted indexes, free
// numbers, the depth limit, searches and tree deletion.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "ArchiveFixture.h"
#include "cadarchive/CadDos.h"
#include "base/Basics.h"
#include "files/FBasics.h"
#include "platform/os/Drives.h"
#include "platform/os/FolderNameCache.h"
#include "platform/os/PathResolve.h"

namespace quor::cadarchivetest {
namespace {

namespace fs = std::filesystem;

// Drawing returns the path of the data file it wrote, and the rows compare against that path
// instead of a fixed number, so the test does not depend on which number the archive picks.
TEST_F(ArchiveTest, ArchiveNamesResolveToTheirDataFiles) {
    ASSERT_EQ(fArchive->exMakeDirSub("\\DIR\\SUB"), cdOk);
    const std::string file = Drawing("\\DIR\\SUB\\NAME");
    // An empty path here would let the first three rows pass on a failed lookup, because a name
    // that cannot be resolved also gives "".
    ASSERT_FALSE(file.empty());
    // The number row takes its expected path from GetPathCad. No file 1234 is created, so a number
    // must resolve without a look at the disk, and its digits stay as typed: 1234.CAD, not
    // 001234.CAD.
    const std::string cad = GetPathCad();
    struct Case {
        std::string name, expected;
    } cases[] = {
        {"CAD;DIR\\SUB\\NAME", file},
        {"cad ;dir/sub/name", file},            // prefix trimmed, any case, "/" as separator
        {"CAD;\\DIR\\SUB\\..\\SUB\\NAME", file},  // ".." inside the path
        {"CAD;1234", cad + "DATEIEN/1234.CAD"},  // a number needs no index
        {"CAD;DIR\\SUB\\MISSING", ""},
        {"CAD;NODIR\\NAME", ""},
        {"CAD;", ""},
        {"plain.cad", "plain.cad"},
    };
    // Three outcomes are told apart: a path for a name that resolves, "" for an archive name that
    // leads nowhere, and the unchanged input for a name without the archive prefix.
    for (const auto& c : cases) EXPECT_EQ(ResolveArchivePath(c.name), c.expected) << c.name;
}

TEST_F(ArchiveTest, FoldersOnDiskAreFoundWithoutRegardToCase) {
    ASSERT_EQ(fArchive->exMakeDir("\\DIR"), cdOk);
    const std::string file = Drawing("\\DIR\\NAME", "abc");
    // The first archive object goes before the folders are renamed, so the lookup below starts
    // from a new object that has to find the renamed folders itself.
    fArchive.reset();
    // An archive copied from Windows may spell its folders in any case.
    fs::rename(fBase + "/INHALT", fBase + "/inhalt");
    fs::rename(fBase + "/DATEIEN", fBase + "/Dateien");
    std::string dosName;
    tCadDos archive(fBase, "", false, 2, "CAD", false);
    // The path has no leading backslash, so it is taken relative to the current folder, which for
    // a new object is the root.
    ASSERT_EQ(archive.GetDosName("DIR\\NAME", dosName), cdOk);
    int32_t size = 0;
    EXPECT_TRUE(GetFileSizePlain(dosName, size, false));
    EXPECT_EQ(size, 3);
}

// The index order is folders first, then drawings, each group sorted by name. MID becomes BETA,
// giving ALPHA, BETA, ZED; of the drawings A, B, C, D the first becomes ZZ and C is erased, giving
// B, D, ZZ. Names are stored in upper case and "d.cad" loses its extension.
TEST_F(ArchiveTest, CreateRenameAndEraseKeepTheIndexSorted) {
    for (const char* d : {"\\ZED", "\\ALPHA", "\\MID"}) ASSERT_EQ(fArchive->exMakeDir(d), cdOk) << d;
    for (const char* n : {"b", "A", "d.cad", "c"}) Drawing(std::string("\\") + n);
    ASSERT_EQ(fArchive->exRename("\\A", "zz"), cdOk);
    ASSERT_EQ(fArchive->exRename("\\MID", "BETA"), cdOk);
    ASSERT_EQ(fArchive->exErase("\\C"), cdOk);
    const auto entries = ReadIndex(IndexPath(0));
    EXPECT_EQ(Names(entries), (std::vector<std::string>{"ALPHA", "BETA", "ZED", "B", "D", "ZZ"}));
    for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries[i].IsDir(), i < 3) << i;

    struct Case {
        const char* what;
        int32_t result;
    } cases[] = {
        {"drawing B again", 0}, {"folder ALPHA again", 0}, {"folder named like drawing B", 0},
        {"rename B to ZZ", 0},  {"rename missing", 0},     {"erase a folder as drawing", 0},
    };
    // The results are filled in by position, so the three lists (texts, calls and expected codes)
    // must stay in the same order when a case is added.
    std::unique_ptr<tFile> f;
    // Without its extension and in upper case "b.QCD" is B again, so the call must report the
    // existing drawing.
    cases[0].result = fArchive->exRewrite(f, "\\b.QCD");
    cases[1].result = fArchive->exMakeDir("\\alpha");
    // Folders and drawings of one folder share their names: a folder B is refused because a
    // drawing B exists.
    cases[2].result = fArchive->exMakeDir("\\B");
    cases[3].result = fArchive->exRename("\\B", "zz");
    cases[4].result = fArchive->exRename("\\NONE", "X");
    // The name exists but belongs to a folder, so for exErase there is no such drawing:
    // cdNotFound, and the folder stays.
    cases[5].result = fArchive->exErase("\\ALPHA");
    const int32_t expected[] = {cdExists, cdExists, cdExists, cdExists, cdNotFound, cdNotFound};
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].result, expected[i]) << cases[i].what;
    EXPECT_EQ(Names(ReadIndex(IndexPath(0))).size(), 6u);  // refused operations changed nothing
}

TEST_F(ArchiveTest, ErasedDrawingLosesItsDataFile) {
    const std::string file = Drawing("\\GONE");
    ASSERT_TRUE(FilePresent(file));
    ASSERT_EQ(fArchive->exErase("\\GONE"), cdOk);
    EXPECT_FALSE(FilePresent(file));
    EXPECT_TRUE(ReadIndex(IndexPath(0)).empty());
}

// The limit is 36 characters: 37 are refused for drawings and folders alike, and exactly 36 are
// accepted. Names that end up empty get error codes of their own, one for drawings and one for
// folders.
TEST_F(ArchiveTest, NamesBeyondTheIndexFieldAreRefused) {
    const std::string longName(37, 'N');
    std::unique_ptr<tFile> f;
    EXPECT_EQ(fArchive->exRewrite(f, "\\" + longName), cdNameTooLong);
    EXPECT_EQ(fArchive->exMakeDir("\\" + longName), cdNameTooLong);
    EXPECT_EQ(fArchive->exRewrite(f, "\\" + std::string(36, 'N')), cdOk);
    f.reset();
    // Once the extension is taken off nothing is left of ".CAD", and the folder name below
    // consists of blanks alone; both count as empty.
    EXPECT_EQ(fArchive->exRewrite(f, "\\.CAD"), cdEmptyDrawingName);
    EXPECT_EQ(fArchive->exMakeDir("\\  "), cdEmptyDirName);
}

TEST_F(ArchiveTest, FreeNumberSearchFindsTheFirstGap) {
    struct Case {
        std::vector<int> existing;
        int32_t expected;
    } cases[] = {{{}, 1}, {{1, 2, 3, 5}, 4}, {{1, 2, 3, 4, 6, 7}, 5}, {{}, 251}};
    // The fourth case is filled here: with 1 to 250 present there is no gap, so the search has to
    // run past the end and answer 251.
    for (int i = 1; i <= 250; ++i) cases[3].existing.push_back(i);
    tLfwRec& drive = *fArchive->Drive('C');
    for (const auto& c : cases) {
        // The data folder is emptied for each case, since files left from the one before would
        // fill the gaps this one expects.
        fs::remove_all(fBase + "/DATEIEN");
        fs::create_directories(fBase + "/DATEIEN");
        for (int n : c.existing) std::ofstream(fArchive->FilePath(drive, n)).put('x');
        // -1 forgets the last number handed out. Without it the next case would first try the
        // successor of the previous answer instead of searching for the lowest gap.
        drive.highfil_nr = -1;
        EXPECT_EQ(fArchive->GetFreeNumber(drive, false), c.expected) << c.existing.size();
    }
    // The last number handed out is tried first; when its successor is taken, the search runs.
    EXPECT_EQ(fArchive->GetFreeNumber(drive, false), 252);
    // GetFreeNumber hands out a number without creating its file, so 251 and 252 are still free on
    // disk. With 253 taken, the successor of 252 fails and the search returns to the first gap
    // after 250, which is 251.
    std::ofstream(fArchive->FilePath(drive, 253)).put('x');
    EXPECT_EQ(fArchive->GetFreeNumber(drive, false), 251);
    // With true the answer is 1 although data file 1 exists, so this count is separate from the
    // numbers of the data files.
    EXPECT_EQ(fArchive->GetFreeNumber(drive, true), 1);
}

// The data folder's names are read once and kept: a data file spelled in another case still
// takes its number, and creates and erases keep the kept names right.
TEST_F(ArchiveTest, KeptDataFolderNamesSeeOtherCasesAndFollowCreatesAndErases) {
    // Numbers 1 and 3 are taken by files whose extensions are spelled differently from the
    // archive's own .CAD. The new drawings must go round them, to 2 and then 4; a comparison by
    // exact name would have handed out 1.
    std::ofstream(fBase + "/DATEIEN/000001.cad").put('x');
    std::ofstream(fBase + "/DATEIEN/000003.Cad").put('x');
    const std::string second = Drawing("\\B");
    EXPECT_EQ(fs::path(second).filename(), "000002.CAD");
    const std::string fourth = Drawing("\\D");
    EXPECT_EQ(fs::path(fourth).filename(), "000004.CAD");
    ASSERT_EQ(fArchive->exErase("\\B"), cdOk);
    EXPECT_FALSE(FilePresent(second));
    // A second archive object on the same folder shares the names: number 2 is free again.
    auto other = NewArchive();
    // The new object has not worked on any path yet, so InitDrive supplies the drive record that
    // GetFreeNumber needs.
    tLfwRec* drive = nullptr;
    ASSERT_EQ(other->InitDrive('C', drive, false), cdOk);
    EXPECT_EQ(other->GetFreeNumber(*drive, false), 2);
    // The first object handed out 4 last, so it tries 5 before it searches, and the free number 2
    // stays unused. The second object got 2 because it had no last number to go on from.
    EXPECT_EQ(fs::path(Drawing("\\E")).filename(), "000005.CAD");
}

// The data folder is shared by every workstation's program. A second process writes behind the
// kept listing, after the listing was read from a settled folder.
class SharedDataFolderTest : public ArchiveTest {
protected:
    // The settle time is a setting of the whole process. It is shortened to 20 ms so that the
    // tests can wait for a settled folder without sleeping for seconds.
    void SetUp() override {
        ArchiveTest::SetUp();
        os::TFolderNameCache::SetSettleTime(std::chrono::milliseconds(20));
    }
    // Puts the settle time back to 3000 ms; otherwise later tests in the same process would run
    // with the short one.
    void TearDown() override {
        os::TFolderNameCache::SetSettleTime(std::chrono::milliseconds(3000));
        ArchiveTest::TearDown();
    }
    std::string Data(const std::string& name) const { return fBase + "/DATEIEN/" + name; }
    // Lets the folder settle and has the listing read from it: a missing name is looked up.
    void ListingReadFromSettledFolder() const {
        // 40 ms is twice the settle time set in SetUp, so the last change to the folder is old
        // enough when the listing is read. Raise both together.
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        const int64_t reads = os::TFolderNameCache::ListingReads();
        EXPECT_FALSE(FilePresent(Data("999999.CAD")));
        // No read when the kept listing already came from the settled folder (a slow machine).
        EXPECT_LE(os::TFolderNameCache::ListingReads(), reads + 1);
    }
    // Runs work in a forked child and waits for it, so its change is on disk when the call
    // returns. The child has its own copy of the memory, therefore the listing kept in this
    // process learns nothing of the change. The outcome of work comes back as the exit code, 0 for
    // success.
    static void InSecondProcess(const std::function<bool()>& work) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        // _exit ends the child without running the exit handlers and destructors it inherited,
        // which would otherwise clean up files the parent still uses.
        if (pid == 0) _exit(work() ? 0 : 1);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
};

// Drawing A takes 1, so 2 is tried next. The kept listing does not show 2, but the child has just
// created it in lower case. The archive must notice this and go on to 3.
TEST_F(SharedDataFolderTest, NameCreatedBehindTheListingInAnotherCaseIsTaken) {
    EXPECT_EQ(fs::path(Drawing("\\A")).filename(), "000001.CAD");
    ListingReadFromSettledFolder();
    // The temporary stream is destroyed when the lambda returns, which writes and closes the file.
    // This has to happen before _exit, which flushes no streams.
    InSecondProcess([&] { return std::ofstream(Data("000002.cad")).put('x').good(); });
    EXPECT_EQ(fs::path(Drawing("\\B")).filename(), "000003.CAD");
    // On a file system that tells case apart, 000002.CAD could be created beside 000002.cad, and
    // one number would then have two files.
    EXPECT_FALSE(fs::exists(Data("000002.CAD")));
}

TEST_F(SharedDataFolderTest, CreateAfterASecondProcessErasedACaseVariantIsFound) {
    // The lower-case file holds number 1, so drawing A gets 2. The listing read afterwards
    // contains the old spelling, which the child then removes from the disk.
    std::ofstream(Data("000001.cad")).put('x');
    EXPECT_EQ(fs::path(Drawing("\\A")).filename(), "000002.CAD");
    ListingReadFromSettledFolder();
    InSecondProcess([&] { return ::unlink(Data("000001.cad").c_str()) == 0; });
    // A second archive object starts its number search from the beginning and finds 1 free.
    auto other = NewArchive();
    std::unique_ptr<tFile> f;
    ASSERT_EQ(other->exRewrite(f, "\\NEW"), cdOk);
    f->Close();
    EXPECT_EQ(fs::path(f->FileName()).filename(), "000001.CAD");
    EXPECT_TRUE(fs::exists(Data("000001.CAD")));
    // Opening by name shows that the lookup finds the new 000001.CAD and does not go by the erased
    // spelling 000001.cad.
    ASSERT_EQ(other->exReset(f, "\\NEW", true), cdOk);
    f->Close();
    tLfwRec* drive = nullptr;
    ASSERT_EQ(other->InitDrive('C', drive, false), cdOk);
    // With the last number forgotten the search starts at the beginning. The answer 3 shows that
    // 1, just created by this object, and 2, held by drawing A, both count as taken.
    drive->highfil_nr = -1;
    EXPECT_EQ(other->GetFreeNumber(*drive, false), 3);
}

// Fourteen folders below the root are the deepest path allowed. The fifteenth is refused both when
// it is created and when it is entered, with cdPathNotFound in both cases.
TEST_F(ArchiveTest, PathsStopAtTheDepthOfTheFolderStack) {
    std::string path;
    for (int level = 1; level <= 14; ++level) path += "\\L" + std::to_string(level);
    ASSERT_EQ(fArchive->exMakeDirSub(path), cdOk);
    EXPECT_EQ(fArchive->exChangeDir(path), cdOk);
    EXPECT_EQ(fArchive->exMakeDir(path + "\\L15"), cdPathNotFound);
    EXPECT_EQ(fArchive->exChangeDir(path + "\\L15"), cdPathNotFound);

    ASSERT_EQ(fArchive->exChangeDir("\\L1\\L2"), cdOk);
    std::string cur;
    fArchive->GetCurDir(cur);
    EXPECT_EQ(cur, "C:\\L1\\L2");
    EXPECT_EQ(fArchive->exChangeDir("..."), cdOk);  // two levels up: the root
    fArchive->GetCurDir(cur);
    EXPECT_EQ(cur, "C:\\");
    // The root has no parent, so ".." from there is an error and does not silently stay in the
    // root.
    EXPECT_EQ(fArchive->exChangeDir(".."), cdPathNotFound);
    EXPECT_EQ(fArchive->exChangeDir("L1/./L2"), cdOk);  // relative, "/" and "."
    EXPECT_EQ(fArchive->exChangeDir("Q:\\L1"), cdOk);   // every drive letter lies on the base path
}

TEST_F(ArchiveTest, SearchPatternsSelectEntries) {
    for (const char* n : {"ABX", "XAB", "AXC", "ABC", "AC"}) Drawing(std::string("\\") + n);
    ASSERT_EQ(fArchive->exMakeDir("\\ABDIR"), cdOk);
    // A leading star finds AB at any place in the name, so "*AB" selects ABDIR, ABC and ABX as
    // well as XAB. A question mark stands for exactly one character, which is why "A?C" leaves out
    // AC. Attribute 16 selects folders, and 511 lets folders and drawings through.
    struct Case {
        std::string pattern;
        int32_t attributes;
        std::vector<std::string> expected;
    } cases[] = {
        {"\\AB*", 511, {"ABDIR", "ABC", "ABX"}},
        {"\\*AB", 511, {"ABDIR", "ABC", "ABX", "XAB"}},
        {"\\A?C", 511, {"ABC", "AXC"}},
        {"\\abc", 511, {"ABC"}},
        {"\\*.*", 16, {"SCHRIFTFELDER", "ABDIR"}},
        {"\\*", 511, {"SCHRIFTFELDER", "ABDIR", "ABC", "ABX", "AC", "AXC", "XAB"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> found;
        tExSearchRec s;
        // exFindNext continues from the state kept in s, so the same record must be passed on. The
        // comparison includes the order: special folder, then folders, then drawings.
        for (int32_t r = fArchive->exFindFirst(c.pattern, c.attributes, s); r == cdOk; r = fArchive->exFindNext(s))
            found.push_back(s.Name8);
        EXPECT_EQ(found, c.expected) << c.pattern;
    }
    tExSearchRec s;
    ASSERT_EQ(fArchive->exFindFirst("\\ABC", 511, s), cdOk);
    // No content was given to Drawing, and its default content is four bytes long.
    EXPECT_EQ(s.size, 4);  // the data file's size
    EXPECT_EQ(s.attr, 32);
    // A folder that does not exist is reported as such and not as a search without matches.
    EXPECT_EQ(fArchive->exFindFirst("\\NODIR\\*", 511, s), cdPathNotFound);
}

TEST_F(ArchiveTest, RootOfKindThreeListsItsSpecialFoldersFirst) {
    Drawing("\\AAA");
    // The same base folder is opened again as kind 3. The kind decides which special folders the
    // root shows: these five here, SCHRIFTFELDER for the archive of the fixture.
    auto archive = NewArchive(3);
    std::vector<std::string> found;
    tExSearchRec s;
    for (int32_t r = archive->exFindFirst("\\*", 511, s); r == cdOk; r = archive->exFindNext(s))
        found.push_back(s.Name8);
    EXPECT_EQ(found, (std::vector<std::string>{"ANGEBOT", "BESTÄTIGUNG", "LIEFERSCHEIN", "LVZ", "RECHNUNG", "AAA"}));
    // A special folder holds drawings in an index of its own; it cannot be renamed.
    std::unique_ptr<tFile> f;
    ASSERT_EQ(archive->exRewrite(f, "\\RECHNUNG\\R1"), cdOk);
    // Releases the new drawing's file before the index and the lookup are checked.
    f.reset();
    EXPECT_TRUE(FilePresent(fBase + "/S5.DAT"));
    std::string dosName;
    EXPECT_EQ(archive->GetDosName("\\rechnung\\r1", dosName), cdOk);
    EXPECT_EQ(archive->exRename("\\LVZ", "OTHER"), cdSpecialRename);
}

TEST_F(ArchiveTest, DeleteTreeRemovesFoldersAndDrawings) {
    ASSERT_EQ(fArchive->exMakeDirSub("\\T\\A\\B"), cdOk);
    const std::string f1 = Drawing("\\T\\A\\B\\D1");
    const std::string f2 = Drawing("\\T\\D2");
    Drawing("\\KEEP");
    // A number listed twice inside the tree holds nothing back.
    tExSearchRec s;
    // The number is copied out before s is used for the next search, which overwrites it with the
    // number of folder A. A folder's number also names its index file.
    ASSERT_EQ(fArchive->exFindFirst("\\T\\D2", 511, s), cdOk);
    tDirEnt twice;
    twice.name = "TWICE";
    twice.number = s.fil_nr;
    ASSERT_EQ(fArchive->exFindFirst("\\T\\A", 16, s), cdOk);
    fArchive->exFindClose(s);
    // AppendRaw puts the entry into the index file directly, so \T\A now lists the data file of
    // \T\D2. Both entries lie inside the tree, hence no outside entry needs the file and the
    // deletion must go through.
    AppendRaw(IndexPath(s.fil_nr), twice);
    ASSERT_EQ(fArchive->DeleteTree("\\T"), cdOk);
    EXPECT_FALSE(FilePresent(f1));
    EXPECT_FALSE(FilePresent(f2));
    EXPECT_EQ(Names(ReadIndex(IndexPath(0))), (std::vector<std::string>{"KEEP"}));
    EXPECT_EQ(fArchive->exChangeDir("\\T"), cdPathNotFound);
}

// Two kinds of loop are built: X contains Y, which contains X again, and R contains the root,
// whose number is 0. A walk that merely followed the numbers would go round without end in the
// first and reach the whole archive in the second.
TEST_F(ArchiveTest, DeleteTreeEndsOnAnIndexThatListsAnAncestor) {
    ASSERT_EQ(fArchive->exMakeDirSub("\\X\\Y"), cdOk);
    const std::string keep = Drawing("\\KEEP");
    tExSearchRec s;
    ASSERT_EQ(fArchive->exFindFirst("\\X\\Y", 16, s), cdOk);
    const int32_t y = s.fil_nr;
    ASSERT_EQ(fArchive->exFindFirst("\\X", 16, s), cdOk);
    const int32_t x = s.fil_nr;
    // Damaged indexes: Y lists X again, and a second tree lists the root.
    tDirEnt back;
    back.name = "BACK";
    back.attr = 2;
    back.number = x;
    AppendRaw(IndexPath(y), back);
    ASSERT_EQ(fArchive->exMakeDir("\\R"), cdOk);
    ASSERT_EQ(fArchive->exFindFirst("\\R", 16, s), cdOk);
    // The copy keeps attr 2, which marks a folder; name and number are replaced.
    tDirEnt root = back;
    root.name = "ROOT";
    root.number = 0;
    AppendRaw(IndexPath(s.fil_nr), root);

    EXPECT_NE(fArchive->DeleteTree("\\X"), cdOk);
    EXPECT_NE(fArchive->DeleteTree("\\R"), cdOk);
    EXPECT_TRUE(FilePresent(keep));
    EXPECT_EQ(fArchive->exChangeDir("\\X\\Y\\BACK\\Y"), cdOk);  // nothing of the cycle was deleted
    // A refused deletion must not leave the copy mode switched on.
    EXPECT_FALSE(fArchive->COPYMODE);
}

// Hostile index entries (indexes come from other installations): DeleteTree walks the tree by
// numbers, checks all of it first and refuses what could lead out of it or what an index outside
// lists as well; nothing is deleted, and nothing recurses without end. A parent whose index cannot
// be written leaves the tree as it was too.
TEST_F(ArchiveTest, DeleteTreeRefusesHostileIndexEntriesAndDeletesNothing) {
    // Gives the number stored for a path, whether folder or drawing. The hostile entries use it to
    // point at things that really exist.
    const auto number = [&](const std::string& path) {
        tExSearchRec s;
        EXPECT_EQ(fArchive->exFindFirst(path, 511, s), cdOk) << path;
        fArchive->exFindClose(s);
        return s.fil_nr;
    };
    // A colon in a stored name stands for a dot, so "::" is read as "..". Rows expect
    // cdBadIndexEntry unless they name another code, as the last one does.
    struct Row {
        const char* name;
        std::string stored;  // as it stands in the index
        uint8_t attr;
        // "T", "K", "A" (K's drawing), "INNER" (K's folder), "root", "fresh", "deep", or "none" (no
        // entry: T's parent cannot be written instead)
        std::string number;
        int32_t expected = cdBadIndexEntry;
    } rows[] = {
        {"empty", "", 2, "fresh"},
        {"blank", " ", 2, "fresh"},
        {"dot", ":", 2, "T"},
        {"dot dot", "::", 2, "fresh"},
        {"dots", ":::", 2, "fresh"},
        {"up to the sibling", "..\\K", 2, "K"},
        {"up with stored dots", "::\\K", 2, "K"},
        {"slash", "../K", 2, "K"},
        {"sibling under another name", "ALIAS", 2, "K"},
        {"itself", "BACK", 2, "T"},
        {"the root", "ROOT", 2, "root"},
        {"drawing up to the sibling", "..\\K\\A", 0, "A"},
        {"drawing named dot dot", "::", 0, "A"},
        {"chain deeper than the stack", "DEEP", 2, "deep"},
        {"folder of another branch", "ALIAS", 2, "INNER"},
        {"drawing of another folder", "ALIAS", 0, "A"},
        {"parent cannot be written", "", 0, "none", cdIOError},
    };
    int32_t i = 0;
    for (const Row& row : rows) {
        ++i;
        // Refused trees stay in the archive, so every row works in a T and a K of its own; a
        // shared pair would carry the damaged entries of earlier rows.
        const std::string t = "\\T" + std::to_string(i), k = "\\K" + std::to_string(i);
        ASSERT_EQ(fArchive->exMakeDirSub(t + "\\SUB"), cdOk);
        ASSERT_EQ(fArchive->exMakeDirSub(k + "\\INNER"), cdOk);
        // The drawings lie inside the tree, in the sibling, below the sibling and in the root, so
        // a deletion that goes astray in any of these places shows up.
        const std::vector<std::string> files{Drawing(t + "\\SUB\\D"), Drawing(t + "\\E"), Drawing(k + "\\A"),
                                             Drawing(k + "\\INNER\\D"), Drawing("\\KEEP" + std::to_string(i))};
        tDirEnt hostile;
        hostile.name = row.stored;
        hostile.attr = row.attr;
        const std::string n = row.number;
        // The fallback number lies far above those in use and leaves 100 for each row. The deep
        // chain is row 14 and starts at 9000 + 1400 = 10400; its 16 indexes end at 10415, short of
        // the next row's 10500.
        hostile.number = n == "T"       ? number(t)
                         : n == "K"     ? number(k)
                         : n == "A"     ? number(k + "\\A")
                         : n == "INNER" ? number(k + "\\INNER")
                         : n == "root"  ? 0
                                        : 9000 + 100 * i;
        if (n == "deep") {
            // 16 folders, each listing the next: the walk must stop at the stack's depth.
            for (int32_t d = 0; d < 16; ++d) {
                tDirEnt next;
                next.name = std::string("L") + std::to_string(d);
                next.attr = 2;
                next.number = hostile.number + d + 1;
                // Opening for append creates an empty index and keeps an existing one. The last of
                // the 16 gets no entry, so the chain ends there and does not point at a missing
                // index.
                std::ofstream(IndexPath(hostile.number + d), std::ios::binary | std::ios::app);
                if (d < 15) AppendRaw(IndexPath(hostile.number + d), next);
            }
        } else if (n == "fresh") {
            // The entry needs an index that exists; otherwise the refusal could come from the
            // missing file and not from the bad name under test.
            std::ofstream(IndexPath(hostile.number), std::ios::binary | std::ios::app);
        }
        const std::string parentIndex = IndexPath(0);
        // This row has no hostile entry. The tree itself is sound, but the root index that lists
        // it is read-only, so the deletion must fail before it touches a drawing.
        if (n == "none")
            fs::permissions(parentIndex, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                            fs::perm_options::remove);
        else
            AppendRaw(IndexPath(number(t)), hostile);
        const std::vector<tDirEnt> parentBefore = ReadIndex(parentIndex);

        EXPECT_EQ(fArchive->DeleteTree(t), row.expected) << row.name;
        // The right to write comes back at once, because the next row creates its folders in this
        // same root index.
        fs::permissions(parentIndex, fs::perms::owner_write, fs::perm_options::add);
        for (const std::string& f : files) EXPECT_TRUE(FilePresent(f)) << row.name << ": " << f;
        EXPECT_EQ(Names(ReadIndex(parentIndex)), Names(parentBefore)) << row.name;
        EXPECT_EQ(fArchive->exChangeDir(k + "\\INNER"), cdOk) << row.name;
        std::unique_ptr<tFile> a;
        EXPECT_EQ(fArchive->exReset(a, k + "\\A", true), cdOk) << row.name;
        if (a) a->Close();
        EXPECT_EQ(fArchive->exChangeDir(t + "\\SUB"), cdOk) << row.name;
        // Leaves the tree again, so that the next row starts from the root.
        EXPECT_EQ(fArchive->exChangeDir("\\"), cdOk);
    }
}

// A data file stays with the entry that still lists its number: erasing an alias takes only the
// alias; erasing the last entry takes the file.
TEST_F(ArchiveTest, ErasingADrawingKeepsADataFileAnotherEntryLists) {
    ASSERT_EQ(fArchive->exMakeDir("\\T"), cdOk);
    ASSERT_EQ(fArchive->exMakeDir("\\K"), cdOk);
    const std::string data = Drawing("\\K\\A");
    tExSearchRec s;
    ASSERT_EQ(fArchive->exFindFirst("\\K\\A", 511, s), cdOk);
    tDirEnt alias;
    alias.name = "ALIAS";
    // Taken now, because the search for \T below reuses s; from then on s.fil_nr is the number of
    // T's index.
    alias.number = s.fil_nr;
    ASSERT_EQ(fArchive->exFindFirst("\\T", 16, s), cdOk);
    fArchive->exFindClose(s);
    AppendRaw(IndexPath(s.fil_nr), alias);
    alias.name = "ALIAS2";
    AppendRaw(IndexPath(s.fil_nr), alias);

    // Three entries list the file at this point: ALIAS, ALIAS2 and \K\A. The erases take them away
    // one by one, and the file may go only with the third.
    EXPECT_EQ(fArchive->exErase("\\T\\ALIAS"), cdOk);  // ALIAS2 of the same index lists it
    EXPECT_TRUE(FilePresent(data));
    EXPECT_EQ(fArchive->exErase("\\T\\ALIAS2"), cdOk);  // K's index lists it
    EXPECT_TRUE(ReadIndex(IndexPath(s.fil_nr)).empty());
    EXPECT_TRUE(FilePresent(data));
    std::unique_ptr<tFile> f;
    ASSERT_EQ(fArchive->exReset(f, "\\K\\A", true), cdOk);
    f->Close();
    EXPECT_EQ(fArchive->exErase("\\K\\A"), cdOk);
    EXPECT_FALSE(FilePresent(data));
}

// exErase takes "", "." and ".." for no drawing name, whatever a damaged index holds under them
// (here entries that point at a drawing of another folder).
TEST_F(ArchiveTest, EraseRefusesPathsThatNameNoDrawing) {
    ASSERT_EQ(fArchive->exMakeDir("\\E"), cdOk);
    ASSERT_EQ(fArchive->exMakeDir("\\K"), cdOk);
    const std::string other = Drawing("\\K\\A");
    const std::string own = Drawing("\\E\\OWN");
    tExSearchRec s;
    ASSERT_EQ(fArchive->exFindFirst("\\K\\A", 511, s), cdOk);
    const int32_t a = s.fil_nr;
    ASSERT_EQ(fArchive->exFindFirst("\\E", 16, s), cdOk);
    const int32_t e = s.fil_nr;
    fArchive->exFindClose(s);
    // Each row pairs a stored name with the path that would match it once colons are read as dots
    // and blanks are trimmed. The damaged entries pile up in the index from row to row.
    const struct {
        const char* stored;
        const char* path;
    } rows[] = {{"", "\\E\\"}, {" ", "\\E\\ "}, {":", "\\E\\."}, {"::", "\\E\\.."}, {" :: ", "\\E\\ .. "}};
    for (const auto& row : rows) {
        tDirEnt hostile;
        hostile.name = row.stored;
        hostile.number = a;
        AppendRaw(IndexPath(e), hostile);
        EXPECT_EQ(fArchive->exErase(row.path), cdNotFound) << row.path;
        EXPECT_TRUE(FilePresent(other)) << row.path;
        EXPECT_TRUE(FilePresent(own)) << row.path;
    }
    // A proper name is still erased, together with its file, although five damaged entries stand
    // in the same index.
    EXPECT_EQ(fArchive->exErase("\\E\\OWN"), cdOk);
    EXPECT_FALSE(FilePresent(own));
}

TEST_F(ArchiveTest, RemovingAFolderNeedsItEmpty) {
    ASSERT_EQ(fArchive->exMakeDir("\\F"), cdOk);
    Drawing("\\F\\D");
    EXPECT_EQ(fArchive->exRemoveDir("\\F"), cdDirNotEmpty);
    // The folder is made current first, so that exErase works on a relative name and exRemoveDir
    // has to remove the folder the archive stands in.
    ASSERT_EQ(fArchive->exChangeDir("\\F"), cdOk);
    ASSERT_EQ(fArchive->exErase("D"), cdOk);
    EXPECT_EQ(fArchive->exRemoveDir("\\F"), cdOk);
    std::string cur;
    fArchive->GetCurDir(cur);
    EXPECT_EQ(cur, "C:\\");  // the current folder went back to the parent
    EXPECT_EQ(fArchive->exRemoveDir("\\"), cdPathNotFound);
}

TEST_F(ArchiveTest, FlagsAndFileListAndReopen) {
    ASSERT_EQ(fArchive->exMakeDir("\\D"), cdOk);
    Drawing("\\D\\ONE", "12345");
    Drawing("\\D\\TWO");
    EXPECT_EQ(fArchive->exGetFileList("\\D"), (std::vector<std::string>{"\\D\\ONE", "\\D\\TWO"}));
    ASSERT_EQ(fArchive->exSetCadFlags("\\D\\ONE", 7), cdOk);
    std::unique_ptr<tFile> f;
    uint8_t attributes = 0;
    // The drawing is opened again after the flags were set, to show that its content is untouched:
    // the flags belong to the index entry, not to the data file.
    ASSERT_EQ(fArchive->exResetFlags(f, "\\D\\ONE", attributes, true), cdOk);
    char buf[5];
    EXPECT_TRUE(f->BlockReadFull(buf, 5));
    EXPECT_EQ(std::string(buf, 5), "12345");
    f.reset();
    // ONE sorts before TWO, so entry 0 is the one whose flags were set.
    EXPECT_EQ(ReadIndex(IndexPath(fArchive->GetFilNr("\\D", 16)))[0].flags, 7);
    EXPECT_EQ(fArchive->exReset(f, "\\D", true), cdNotFound);
    EXPECT_EQ(fArchive->exSetCadFlags("\\SCHRIFTFELDER", 1), cdSpecialFlags);
}

// In the flat layout the first argument is the root index file itself, not a folder. Data files
// and folder indexes are created beside it, without DATEIEN and INHALT, and the extension QTXT is
// cut to three characters in 000001.QTX.
TEST_F(ArchiveTest, FlatLayoutKeepsEverythingBesideTheRootIndex) {
    const std::string root = fBase + "/flat/ROOT.DAT";
    std::filesystem::create_directories(fBase + "/flat");
    // The empty root index has to exist before the archive is opened.
    std::ofstream(root).flush();
    tCadDos flat(root, "", true, 2, "QTXT", false);
    ASSERT_EQ(flat.exMakeDir("\\F"), cdOk);
    std::unique_ptr<tFile> f;
    ASSERT_EQ(flat.exRewrite(f, "\\F\\NOTE.txt"), cdOk);
    EXPECT_EQ(f->FileName(), fBase + "/flat/000001.QTX");
    f.reset();
    EXPECT_TRUE(FilePresent(fBase + "/flat/INH0001.DAT"));
    EXPECT_EQ(Names(ReadIndex(root)), (std::vector<std::string>{"F"}));  // no special folders
}

TEST_F(ArchiveTest, KindsWithoutUpperCaseKeepTheSpelling) {
    // Both kinds work on the same base folder, so the kind is made part of the name to keep the
    // two drawings apart. Kind 2 stores MIXED2, kind 5 keeps Mixed5.
    for (uint8_t kind : {2, 5}) {
        auto archive = NewArchive(kind);
        const std::string name = "Mixed" + std::to_string(kind);
        std::unique_ptr<tFile> f;
        ASSERT_EQ(archive->exRewrite(f, "\\" + name), cdOk);
        f.reset();
        tExSearchRec s;
        ASSERT_EQ(archive->exFindFirst("\\" + name, 511, s), cdOk);  // found in any case
        EXPECT_EQ(s.Name8, kind == 5 ? name : os::FoldCase(name));
    }
}

TEST_F(ArchiveTest, ArchiveNameHookClearsOldVersions) {
    fs::create_directories(fBase + "/Archive");
    for (const char* n : {"DOOR.1.ARC", "DOOR.2.ARC", "OTHER.ARC"}) {
        std::ofstream(fBase + "/Archive/" + n).put('x');
        // The files start out read-only. The test recognises those the archive has dealt with by
        // their being writable again.
        fs::permissions(fBase + "/Archive/" + n, fs::perms::owner_write, fs::perm_options::remove);
    }
    // The hook is global and affects every archive in the process, so it is set just around the
    // creation of DOOR and taken out right after.
    SetArchiveNameHook([](const std::string&, const std::string& name) { return name.empty() ? "" : "sub/" + name; });
    Drawing("\\DOOR");
    SetArchiveNameHook(nullptr);
    auto writable = [&](const char* n) {
        return (fs::status(fBase + "/Archive/" + n).permissions() & fs::perms::owner_write) != fs::perms::none;
    };
    EXPECT_TRUE(writable("DOOR.1.ARC"));
    EXPECT_TRUE(writable("DOOR.2.ARC"));
    // OTHER.ARC does not belong to DOOR and must stay read-only.
    EXPECT_FALSE(writable("OTHER.ARC"));
}

TEST_F(ArchiveTest, SpecialFoldersHideOnRemovableDrives) {
    Drawing("\\AAA");
    for (bool removable : {false, true}) {
        // The provider holds the loop variable by reference, so it may be asked only during this
        // pass. The next pass replaces it, and after the loop it is taken out before anything else
        // asks for drives.
        os::SetDriveListProvider([&] {
            return std::vector<os::TDrive>{{"/", os::DriveClass::Fixed, "ext4"},
                                           {fTemp.Path().string(),
                                            removable ? os::DriveClass::Removable : os::DriveClass::Fixed, "vfat"}};
        });
        // The class of a drive is kept once found, so it must be forgotten whenever the provider
        // changes; otherwise the second pass would still see a fixed drive.
        ResetDriveClassCache();
        for (bool hide : {false, true}) {
            tCadDos archive(fBase, "", false, 2, "CAD", hide);
            // Two entries are the drawing AAA and the special folder. One entry is left only when
            // hiding is asked for and the drive is removable; either condition alone changes
            // nothing.
            EXPECT_EQ(archive.exGetFileList("\\").size(), hide && removable ? 1u : 2u) << removable << hide;
        }
    }
    os::SetDriveListProvider({});
    ResetDriveClassCache();
}

TEST_F(ArchiveTest, ModesLeftOnAreReportedAtTheEnd) {
    std::vector<std::string> details;
    // The handler is replaced for the test and put back before the check. The archive lives in a
    // block of its own, because the reports come when it is destroyed, COPYMODE before FASTMODE.
    auto previous = SetFatalErrorHandler(
        [&](const std::string&, const std::string& detail, const std::exception*) { details.push_back(detail); });
    {
        auto archive = NewArchive();
        archive->SetCopyMode(true);
        archive->FASTMODE = true;
    }
    SetFatalErrorHandler(previous);
    EXPECT_EQ(details, (std::vector<std::string>{"COPYMODE wurde nicht wieder deaktiviert.",
                                                 "FASTMODE wurde nicht wieder deaktiviert."}));
}

TEST_F(ArchiveTest, SubfolderTestsAndArchiveMarks) {
    ASSERT_EQ(fArchive->exMakeDirSub("\\A\\B"), cdOk);
    ASSERT_EQ(fArchive->exMakeDir("\\AB"), cdOk);
    auto other = NewArchive();
    struct Case {
        const char *path, *sub;
        bool expected;
    } cases[] = {{"\\A", "\\A\\B", true}, {"\\A\\B", "\\A", false}, {"\\", "\\AB", true},
                 {"\\A", "\\A", true},       {"\\A", "\\NONE", false},
                 {"\\A", "\\AB", false}};  // a sibling that shares the name's start is no subfolder
    // The second path is looked up in the archive passed as the third argument. A folder counts as
    // lying within itself, and a path that does not exist gives false.
    for (const auto& c : cases) EXPECT_EQ(fArchive->exIsSubDir(c.path, c.sub, *other), c.expected) << c.path << c.sub;
    auto kind3 = NewArchive(3);
    EXPECT_FALSE(fArchive->exIsSubDir("\\A", "\\A\\B", *kind3));  // archives of other kinds

    EXPECT_FALSE(fArchive->IsKeltramArchive());
    tDirEnt mark;
    mark.name = "Keltram 2";
    mark.attr = 4;
    mark.number = 900;
    // An entry with attr 4 in the root index is enough to mark the archive; nothing is created for
    // its number 900. The question then goes to a new object, which reads the index with the mark
    // in it.
    AppendRaw(IndexPath(0), mark);
    EXPECT_TRUE(NewArchive()->IsKeltramArchive());
}

TEST_F(ArchiveTest, MissingRootIsAnInvalidDrive) {
    // Only the root index file is removed. Without it no path can be resolved, so even the root
    // itself is reported as an invalid drive and not as an empty folder.
    fs::remove(IndexPath(0));
    auto archive = NewArchive();
    tExSearchRec s;
    EXPECT_EQ(archive->exFindFirst("\\*", 511, s), cdInvalidDrive);
    EXPECT_EQ(archive->exChangeDir("\\"), cdInvalidDrive);
}

}  // namespace
}  // namespace quor::cadarchivetest
