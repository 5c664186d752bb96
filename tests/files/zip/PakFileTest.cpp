// Pak-file readers, the hash set and the upgrader starter.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "base/Basics.h"
#include "files/OpenArr.h"
#include "files/ZipUnit.h"
#include "files/hashset.h"
#include "files/stklst.io.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using namespace quor;
using quor::test::TempDir;

namespace {

// A zip with the container password holding the given entries.
void MakePak(const fs::path& file, const std::vector<std::pair<std::string, std::string>>& entries) {
    // The source stream of an entry is destroyed at the end of its loop pass, before DoZip runs,
    // so this helper depends on AddFileFromStream having taken the bytes by then.
    TQuorAbbreviaZip zip;
    zip.SetFileName(file.string());
    zip.SetPassword(ZipContainerPassword());
    for (auto& [name, data] : entries) {
        os::TMemoryStream s;
        s.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
        zip.AddFileFromStream(name, s);
    }
    zip.DoZip();
}

// Packs records one after another: a two-byte marker, a two-byte length, both low byte first, then
// the data. {1, "abc"} becomes 01 00 03 00 followed by the three letters. The length field holds
// at most 65535.
std::string Records(const std::vector<std::pair<int, std::string>>& recs) {
    std::string out;
    for (auto& [marker, data] : recs) {
        out.push_back(char(marker & 0xFF));
        out.push_back(char(marker >> 8));
        out.push_back(char(data.size() & 0xFF));
        out.push_back(char(data.size() >> 8));
        out += data;
    }
    return out;
}

// A record array as the pak loader fills it.
struct FakeArray {
    explicit FakeArray(int32_t size) : recSize(size) {}
    int32_t recSize;
    std::string name = "TESTARR";
    std::vector<std::string> recs;
    void Clear() { recs.clear(); }
    int32_t GetRecSize() const { return recSize; }
    std::string GetName() const { return name; }
    // Copies recSize bytes whatever the length of the record in the file, so the caller's buffer
    // must be at least that large. The result is the new count, which is also the record's number
    // counted from 1.
    int32_t AddEnt(const void* p) {
        recs.emplace_back(static_cast<const char*>(p), static_cast<std::size_t>(recSize));
        return static_cast<int32_t>(recs.size());
    }
};

// Captures fatal reports instead of raising.
struct FatalCapture {
    std::vector<std::string> messages;
    TFatalErrorHandler previous;
    // The handler captures this and returns without raising, so the reader under test continues
    // and answers false. Message and detail are joined with " | " when there is a detail, which
    // lets a test compare one string.
    FatalCapture() {
        previous = SetFatalErrorHandler([this](const std::string& m, const std::string& d, const std::exception*) {
            messages.push_back(d.empty() ? m : m + " | " + d);
        });
    }
    ~FatalCapture() { SetFatalErrorHandler(previous); }
};

}  // namespace

TEST(PakFileReader, ReadsRecordsOfAZipEntryAndKeepsTheFirstOutcome) {
    TempDir dir;
    fs::path pak = dir / "draw.pak";
    MakePak(pak, {{"cad/1.dwg", "AAAABBBBCCCCdd"}});
    // The entry has 14 bytes and the record size is 4, so GetEnt delivers three records. The last
    // two bytes do not fill a record: they are not delivered, and the reader is at its end
    // afterwards.
    tPakFileReader r(pak.string(), 4, "cad/1.dwg");
    EXPECT_FALSE(r.Close());  // never opened
    ASSERT_TRUE(r.Open());
    char buf[4];
    std::string got;
    while (r.GetEnt(buf)) got.append(buf, 4);
    EXPECT_EQ(got, "AAAABBBBCCCC");
    EXPECT_TRUE(r.Eof());
    EXPECT_TRUE(r.Open());  // the result of the first Open
    os::TMemoryStream copy;
    // Copies the whole entry, including the two bytes no record could hold, although the reader
    // already stands at the end.
    EXPECT_TRUE(r.FillIntoStream(&copy));
    EXPECT_EQ(copy.Size(), 14);
    EXPECT_TRUE(r.Eof());  // the entry stream's position is kept
    EXPECT_TRUE(r.Close());
}

TEST(PakFileReader, FailuresAnswerFalseAndReportWithFatalBreak) {
    TempDir dir;
    fs::path pak = dir / "draw.pak";
    MakePak(pak, {{"a.dwg", "x"}});
    dir.Write("tiny.pak", "PK\x03");
    FatalCapture fatal;
    {
        tPakFileReader tiny((dir / "tiny.pak").string(), 4, "a.dwg");  // no upgrader is started
        EXPECT_FALSE(tiny.Open());
    }
    tPakFileReader missing(pak.string(), 4, "b.dwg");
    missing.SetFatalBreak(true);
    EXPECT_FALSE(missing.Open());
    EXPECT_TRUE(missing.Eof());
    // One message in total also proves that the tiny archive above reported nothing: without
    // SetFatalBreak its failure is visible in the return value alone.
    ASSERT_EQ(fatal.messages.size(), 1u);
    EXPECT_EQ(fatal.messages[0], "Could not extract entry \"b.dwg\" archive \"" + pak.string() + "\" .");

    os::TMemoryStream s;
    s.LoadFromFile(pak.string());
    // A reader on a stream has no file name to quote, so its report says "archive Stream" instead
    // of a path.
    tPakFileReader fromStream(&s, 1, "c.dwg");
    fromStream.SetFatalBreak(true);
    EXPECT_FALSE(fromStream.Open());
    EXPECT_EQ(fatal.messages.back(), "Could not extract entry \"c.dwg\" from archive Stream.");
    os::TMemoryStream out;
    out.WriteBuffer("old", 3);
    // The target is emptied even though nothing can be copied. A caller therefore never mistakes
    // the old three bytes for the entry's content.
    EXPECT_FALSE(fromStream.FillIntoStream(&out));
    EXPECT_EQ(out.Size(), 0);
}

TEST(PakFileReader, LegacyArchiveGoesToTheUpgraderWhichIsNotAvailableHere) {
    TempDir dir;
    // Redirects the per-user data folder into the test folder, so the reader's temporary files end
    // up where the check below can see them. It has to be set before the reader is used, and it
    // holds for the whole process until unsetenv.
    setenv("XDG_DATA_HOME", dir.Path().c_str(), 1);
    dir.Write("old.pak", "LEGACY ARCHIVE DATA");
    {
        // The inner block ends the reader's life before the folder is checked. No capturing
        // handler is installed in this test, so the report arrives as a TFatalException.
        tPakFileReader r((dir / "old.pak").string(), 4, "a.dwg");
        try {
            r.Open();
            ADD_FAILURE() << "no report";
        } catch (const TFatalException& e) {
            EXPECT_NE(e.Message().find("Error while calling NIVEX.PX.ProjectUpgrader.exe: "), std::string::npos) << e.Message();
            EXPECT_NE(e.Message().find("not available"), std::string::npos) << e.Message();
        }
    }
    // The reader's temporary folder is gone again.
    EXPECT_TRUE(fs::is_empty(dir / "NIVEX"));
    unsetenv("XDG_DATA_HOME");
}

TEST(UpgraderProcessStarter, PassesEachArgumentAsItIsWithoutAShell) {
    TempDir dir;
    // The script prints each argument in brackets on its own line. An argument split at a blank,
    // or changed by shell quoting, would give different lines.
    fs::path tool = dir.Write("upgrader", "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done\nexit 0\n");
    ::chmod(tool.c_str(), 0755);
    tUpgraderProcessStarter s;
    s.SetExePath(tool.string());
    // Quotes, a blank and a semicolon are the characters a shell would act on. The expected output
    // also fixes the argument order: archive, the word EXTRACT, target folder, entry.
    ASSERT_TRUE(s.ExtractFragment("my \"arc\".pak", "/t mp/", "a; rm -rf x"));
    EXPECT_EQ(s.ConsoleOutput(),
              (std::vector<std::string>{"[my \"arc\".pak]", "[EXTRACT]", "[/t mp/]", "[a; rm -rf x]"}));
    EXPECT_NE(tUpgraderProcessStarter().ExePath().find("NIVEX.PX.ProjectUpgrader.exe"), std::string::npos);
}

TEST(PakFileMultiReader, FindsEntriesWithoutRegardToCaseOrSeparator) {
    TempDir dir;
    fs::path pak = dir / "p.zip";
    MakePak(pak, {{"konstant/PROGRAMM.DAT", "prog"}, {"a.txt", "A"}});
    tPakFileMultiReader m(pak.string());
    EXPECT_TRUE(m.EntryExists("KONSTANT\\programm.dat"));
    EXPECT_FALSE(m.EntryExists("konstant\\other.dat"));
    os::TMemoryStream s;
    ASSERT_TRUE(m.FillIntoStream("a.txt", &s));
    // The filled stream comes back rewound, so a caller can read it straight away.
    EXPECT_EQ(s.Position(), 0);
    EXPECT_EQ(s.Size(), 1);
    tPakFileReader r(&m, 1, "konstant/PROGRAMM.DAT");  // borrows the multi-reader's unzipper
    ASSERT_TRUE(r.Open());
    EXPECT_EQ(r.ArchiveFileName(), "Multireader for:p.zip");
    r.Close();
    // Closing the borrowing reader must leave the unzipper in place, because the multi-reader
    // still owns it and needs it for later lookups.
    EXPECT_NE(m.Unzipper(), nullptr);

    try {
        // The cast picks the stream constructor, since a bare nullptr would not say which overload
        // is meant.
        tPakFileMultiReader bad(static_cast<os::TStream*>(nullptr));
        ADD_FAILURE();
    } catch (const EArgumentNilException& e) {
        EXPECT_EQ(e.Message(), "tPakFileMultiReader.Create: anArchiveStream must be valid.");
    }
    // A null target is a caller's mistake and raises, while an archive that cannot be opened, as
    // below, just answers false.
    EXPECT_THROW(m.FillIntoStream("a.txt", nullptr), EArgumentNilException);
    dir.Write("tiny", "PK");
    tPakFileMultiReader tiny((dir / "tiny").string());
    EXPECT_FALSE(tiny.EntryExists("a.txt"));
    EXPECT_FALSE(tiny.FillIntoStream("a.txt", &s));
}

TEST(PakFileMultiReader, FillIntoVramChecksRecordSizes) {
    TempDir dir;
    fs::path pak = dir / "v.zip";
    const std::string r40(40, 'r');
    MakePak(pak, {{"recs", Records({{1, r40}, {1, r40}})},
                  {"badmarker", Records({{2, r40}})},
                  {"small", Records({{1, "abc"}, {1, "d"}})}});
    tPakFileMultiReader m(pak.string());

    // The array's records are 48 bytes and the file's 40. With false as the last argument the
    // difference is an error that names both sizes. With true the record is accepted, and the 8
    // missing bytes are zero.
    FakeArray a48{48};
    try {
        m.FillIntoVram("recs", &a48, false);
        ADD_FAILURE();
    } catch (const EInvalidOperation& e) {
        EXPECT_EQ(std::string(e.what()), "Wrong RecSize.(TESTARR 48 / file: 40)");
    }
    ASSERT_TRUE(m.FillIntoVram("recs", &a48, true));
    ASSERT_EQ(a48.recs.size(), 2u);
    EXPECT_EQ(a48.recs[0], r40 + std::string(8, '\0'));

    FakeArray a40{40};
    // True means that the entry was found, not that records were loaded: the record with marker 2
    // adds nothing, yet the call succeeds. A missing entry answers false.
    EXPECT_TRUE(m.FillIntoVram("badmarker", &a40, false));
    EXPECT_TRUE(a40.recs.empty());
    EXPECT_FALSE(m.FillIntoVram("missing", &a40, false));
    EXPECT_THROW(m.FillIntoVram("recs", static_cast<FakeArray*>(nullptr), false), EArgumentNilException);

    // Shorter records keep the bytes the previous one left; a very wide array reads nothing past the buffer.
    FakeArray wide{20000};
    ASSERT_TRUE(m.FillIntoVram("small", &wide, true));
    ASSERT_EQ(wide.recs.size(), 2u);
    // "abc" is read first, then "d" overwrites just the first byte of the same buffer, which
    // leaves "dbc".
    EXPECT_EQ(wide.recs[1].substr(0, 3), "dbc");
}

TEST(PakFileMultiReader, FillIntoVramFillsAnOpenRecordArray) {
    TempDir dir;
    fs::path pak = dir / "v.zip";
    MakePak(pak, {{"recs", Records({{1, std::string(40, 'a')}, {1, std::string(40, 'b')}})}});
    tPakFileMultiReader m(pak.string());
    tOpenArray arr(48, "ARR");
    EXPECT_THROW(m.FillIntoVram("recs", &arr, false), EInvalidOperation);
    ASSERT_TRUE(m.FillIntoVram("recs", &arr, true));
    // Two records, not more: the call that raised before this one added nothing to the array.
    ASSERT_EQ(arr.GetSize(), 2);
    char rec[48];
    // Records are numbered from 1, so 2 fetches the second one, the 'b' record, padded with 8 zero
    // bytes.
    arr.GetEnt(2, rec);
    EXPECT_EQ(std::string(rec, 48), std::string(40, 'b') + std::string(8, '\0'));
}

TEST(HashSet, AddRefusesDuplicatesAddOnceDoesNot) {
    THashSet<std::string> s;
    s.Add("A");
    EXPECT_THROW(s.Add("A"), EListError);
    // AddOnce accepts a key that is already there and changes nothing, so after adding "A" twice
    // and "B" once the count is 2.
    s.AddOnce("A");
    s.AddOnce("B");
    EXPECT_EQ(s.Count(), 2u);
    EXPECT_TRUE(s.Contains("B"));
    s.Remove("B");
    EXPECT_FALSE(s.Contains("B"));
    EXPECT_EQ(s.Keys(), std::vector<std::string>{"A"});
    s.Clear();
    EXPECT_TRUE(s.Empty());
}

// An entry's name is a name, never a mask: "*" and "?" are plain characters, in each reader and
// for each kind of source.
TEST(PakFileReader, StarAndQuestionMarkAreNoPatterns) {
    TempDir dir;
    fs::path pak = dir / "p.pak";
    MakePak(pak, {{"cad/10.dwg", "ten"}, {"cad/1?.dwg", "query"}, {"x.dwg", "x"}});
    auto read = [](tPakFileReader& r) {
        if (!r.Open()) return std::string("<none>");
        os::TMemoryStream s;
        r.FillIntoStream(&s);
        std::string out(static_cast<std::size_t>(s.Size()), '\0');
        s.SetPosition(0);
        if (!out.empty()) s.ReadBuffer(out.data(), static_cast<int64_t>(out.size()));
        return out;
    };
    tPakFileMultiReader multi(pak.string());
    // One stream serves the readers of all cases in turn, so a reader must cope with whatever
    // position the previous one left behind.
    os::TMemoryStream archive;
    archive.LoadFromFile(pak.string());
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"cad/1?.dwg", "query"}, {"cad/1*.dwg", "<none>"}, {"*", "<none>"}, {"*.dwg", "<none>"},
        {"cad/??.dwg", "<none>"}, {"x.dwg", "x"}};
    for (const auto& [name, want] : cases) {
        SCOPED_TRACE(name);
        tPakFileReader fromFile(pak.string(), 1, name);
        EXPECT_EQ(read(fromFile), want);
        tPakFileReader fromStream(&archive, 1, name);
        EXPECT_EQ(read(fromStream), want);
        tPakFileReader fromMulti(&multi, 1, name);
        EXPECT_EQ(read(fromMulti), want);
        os::TMemoryStream s;
        EXPECT_EQ(multi.FillIntoStream(name, &s), want != "<none>");
    }
}
