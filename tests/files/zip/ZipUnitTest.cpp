// The zip wrapper and the folder-list zipping over our archive pack.

#include <gtest/gtest.h>

#include <fstream>

#include "base/Basics.h"
#include "files/ZipFolderLists.h"
#include "files/ZipUnit.h"
#include "platform/zip/ZipArchive.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using namespace quor;
using quor::test::TempDir;

namespace {

// Runs a shell command and returns its exit code, or -1 if it did not end normally, for example by
// a signal. Error output is merged into the normal output. The pipe is read to its end before
// pclose, because a child with a lot of output would otherwise block on the full pipe.
int Sh(const std::string& cmd, std::string* out = nullptr) {
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    std::string s;
    char buf[1024];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) s.append(buf, n);
    int rc = pclose(p);
    if (out) *out = s;
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Quotes a path for the shell, so blanks are harmless. The path itself must not contain a single
// quote.
std::string Q(const fs::path& p) { return "'" + p.string() + "'"; }

// Reads the stream from its start, whatever the current position, and leaves it at the end.
std::string Text(os::TStream& s) {
    std::string out(static_cast<std::size_t>(s.Size()), '\0');
    s.SetPosition(0);
    s.ReadBuffer(out.data(), static_cast<int64_t>(out.size()));
    return out;
}

// Keeps the order of the zipper's list, which the tests compare as well.
std::vector<std::string> ListNames(TQuorZipBase& zip) {
    std::vector<std::string> out;
    for (const auto& f : zip.GetFilesList()) out.push_back(f->FileName);
    return out;
}

// An installation-like tree zipped with the container password through CreateZipFromFileList.
struct Packed {
    TempDir dir;
    fs::path zip;
    // Three files and one folder are listed, so the archive has four entries. The flag true
    // together with an empty password at the end selects the container password. An EXPECT in a
    // constructor records a failure but does not stop the test that uses the fixture.
    Packed() {
        dir.Write("inst/konstant/PROGRAMM.DAT", std::string(106, 'p'));
        dir.Write("inst/stamm/a.txt", "alpha");
        dir.Write("inst/top.txt", "top");
        zip = dir / "pkg.zip";
        std::string error;
        std::string root = (dir / "inst").string();
        EXPECT_TRUE(CreateZipFromFileList(zip.string(), root,
                                          {root + "/konstant/PROGRAMM.DAT", root + "/stamm/a.txt", root + "/top.txt",
                                           root + "/stamm"},
                                          false, nullptr, error, true, nullptr, ""))
            << error;
    }
};

}  // namespace

TEST(ZipUnit, FolderListZipOpensWithContainerPasswordInToolsAndWrapper) {
    Packed p;
    std::string out;
    // Two independent tools test the archive, so an error that our packer and unpacker have in
    // common cannot hide.
    EXPECT_EQ(Sh("unzip -t -P merlkov " + Q(p.zip), &out), 0) << out;
    EXPECT_EQ(Sh("7z t -pmerlkov " + Q(p.zip), &out), 0) << out;
    TQuorAbbreviaUnZip unzip;
    unzip.SetFileName(p.zip.string());
    std::vector<std::string> names;
    std::string err;
    unzip.GetEntryNames(names, err);
    // The names come back in the order they were listed, with backslashes as separators. The
    // folder entry is recognisable by its trailing one.
    EXPECT_EQ(names, (std::vector<std::string>{"konstant\\PROGRAMM.DAT", "stamm\\a.txt", "top.txt", "stamm\\"}));
    EXPECT_TRUE(err.empty());
    EXPECT_EQ(unzip.FilesList()[0]->FilePath, "konstant\\");
    EXPECT_EQ(unzip.FilesList()[0]->OnlyFileName(), "PROGRAMM.DAT");
    EXPECT_NE(unzip.FilesList()[0]->FileAge, 0);

    // For the form that returns a stream, a missing password looks the same as a missing entry:
    // both give null.
    EXPECT_EQ(unzip.DoUnZipToStream("KONSTANT/PROGRAMM.DAT"), nullptr);  // no password yet
    unzip.SetUsePassword("merlkov");
    auto m = unzip.DoUnZipToStream("KONSTANT/PROGRAMM.DAT");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(Text(*m), std::string(106, 'p'));
    EXPECT_EQ(unzip.DoUnZipToStream("missing.txt"), nullptr);

    // Into a given stream a wrong password is reported as such, not as a missing entry.
    unzip.SetUsePassword("falsch");
    os::TMemoryStream into;
    // The name is looked up before the password matters, so an unknown entry answers false even
    // though the password is wrong.
    EXPECT_FALSE(unzip.DoUnZipToStream("nothere.txt", &into));
    try {
        unzip.DoUnZipToStream("top.txt", &into);
        ADD_FAILURE() << "no error";
    } catch (const EZipInvalidPassword&) {
    } catch (const EZipError& e) {
        EXPECT_NE(std::string(e.what()).find("CRC"), std::string::npos) << e.what();  // 1 in 256 passes the check byte
    }
}

TEST(ZipUnit, SizeCheckFindsEntriesInFoldersToo) {
    Packed p;
    TQuorAbbreviaUnZip unzip;
    unzip.SetFileName(p.zip.string());
    EXPECT_TRUE(unzip.DoesUncompressedSizeMatch("konstant/PROGRAMM.DAT", 106));
    EXPECT_FALSE(unzip.DoesUncompressedSizeMatch("KONSTANT/programm.dat", 105));  // was never compared before
    EXPECT_FALSE(unzip.DoesUncompressedSizeMatch("top.txt", 2));
    // False needs an entry that was found and has another size. An unknown entry counts as a
    // match, so true is no proof that the entry exists.
    EXPECT_TRUE(unzip.DoesUncompressedSizeMatch("not/there.txt", 1));

    int asked = 0;
    // The comma expression counts the call and then answers false. The count stays at 0 because
    // the container password opens the entry without anyone being asked.
    auto m = UnzipEntryToMemStream(p.zip.string(), "konstant\\PROGRAMM.DAT", nullptr, [&](bool) { return ++asked, false; });
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(asked, 0);
    os::TMemoryStream into;
    EXPECT_TRUE(UnzipEntryIntoStream(p.zip.string(), "stamm/a.txt", nullptr, &into, [&](bool) { return ++asked, false; }));
    EXPECT_EQ(Text(into), "alpha");
}

// The entry procedures take names: "*" and "?" in a name from a file or a user pick no other entry,
// while case, "\\" and a name without its folder still find the entry; a whole name comes first.
TEST(ZipUnit, EntryProceduresTakeNamesNotMasks) {
    TempDir dir;
    const fs::path file = dir / "pics.zbp";
    {
        // Built directly with the archive class, so that the name with a literal "?" is stored
        // exactly as written.
        zip::ZipArchive z;
        z.OpenFile(file);
        z.SetPassword(ZipContainerPassword());
        for (const auto& [name, bytes] : std::vector<std::pair<std::string, std::string>>{
                 {"00.Foil.1234.png", "1234"},
                 {"00.Foil.1?34.png", "literal"},
                 {"sub/deep.txt", "deep"},
                 {"sub/top.txt", "in sub"},
                 {"top.txt", "top"}})
            z.AddFromStream(name, std::make_shared<const std::string>(bytes));
        z.Save();
    }
    struct Case {
        const char* name;
        const char* found;  // "": none
    };
    // The order in the archive gives these cases their meaning. "00.Foil.1234.png" is stored
    // before "00.Foil.1?34.png", so a mask search would return "1234" instead of "literal".
    // "sub/top.txt" is stored before "top.txt", so a search that ignored folders from the start
    // would return "in sub" instead of "top".
    const Case cases[] = {{"*", ""},
                          {"*.*", ""},
                          {"00.Foil.12?4.png", ""},
                          {"00.Foil.*", ""},
                          {"00.Foil.1?34.png", "literal"},
                          {"00.FOIL.1234.PNG", "1234"},
                          {"sub\\deep.txt", "deep"},
                          {"deep.txt", "deep"},
                          {"top.txt", "top"},
                          {"SUB/top.txt", "in sub"},
                          {"sub/*", ""}};
    // Opened without denying access to others, because the same file is opened by name in the loop
    // while this stream is still in use.
    os::TFileStream zipStream(file.string(), os::fmOpenRead | os::fmShareDenyNone);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = UnzipEntryToMemStream(file.string(), c.name);
        // Null is turned into an empty string. This is unambiguous here because none of the stored
        // entries is empty.
        EXPECT_EQ(m ? Text(*m) : "", c.found);
        os::TMemoryStream into;
        UnzipEntryIntoStream(file.string(), c.name, nullptr, &into);
        EXPECT_EQ(Text(into), c.found);
        auto extracted = ExtractEntryToMemStream(c.name, nullptr, &zipStream);
        EXPECT_EQ(extracted ? Text(*extracted) : "", c.found);
    }
}

TEST(ZipUnit, EntryProceduresAnswerNullOrFalseForBadInput) {
    TempDir dir;
    dir.Write("empty.zip", "");
    // Three bytes are one short of the four-byte signature a zip entry starts with.
    dir.Write("short.bin", "PK\x03");
    dir.Write("text.zip", "this is no zip at all");
    EXPECT_EQ(UnzipEntryToMemStream((dir / "empty.zip").string(), "a"), nullptr);
    EXPECT_EQ(UnzipEntryToMemStream((dir / "missing.zip").string(), "a"), nullptr);
    EXPECT_EQ(UnzipEntryToMemStream((dir / "text.zip").string(), "a"), nullptr);
    EXPECT_FALSE(IsZipFile((dir / "short.bin").string()));
    EXPECT_FALSE(UnzipWithPassword((dir / "text.zip").string(), (dir / "out").string()));
    os::TMemoryStream s;
    // With a valid target, a file that is no zip raises an error. Without a target the call on the
    // same file answers false.
    EXPECT_THROW(UnzipEntryIntoStream((dir / "text.zip").string(), "a", nullptr, &s), EZipError);
    EXPECT_FALSE(UnzipEntryIntoStream((dir / "text.zip").string(), "a", nullptr, nullptr));
    EXPECT_EQ(ExtractEntryToMemStream("a", nullptr, nullptr), nullptr);

    Packed p;
    os::TFileStream zs(p.zip.string(), os::fmOpenRead);
    // An odd starting position shows that IsZipStream looks at the archive from its beginning and
    // puts the position back afterwards. The extraction that follows must find its entry from
    // position 7 as well.
    zs.SetPosition(7);
    EXPECT_TRUE(IsZipStream(&zs));
    EXPECT_EQ(zs.Position(), 7);
    auto m = ExtractEntryToMemStream("top.txt", nullptr, &zs);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(Text(*m), "top");
}

TEST(ZipUnit, UnzipWithPasswordUnpacksFlatAndRefusesHostileNames) {
    Packed p;
    fs::path out = p.dir / "flat";
    // Unpacks flat: "konstant/PROGRAMM.DAT" lands directly in the target folder, and the folder
    // "konstant" is not created.
    ASSERT_TRUE(UnzipWithPassword(p.zip.string(), out.string()));
    EXPECT_EQ(p.dir.Read("flat/PROGRAMM.DAT"), std::string(106, 'p'));
    EXPECT_EQ(p.dir.Read("flat/a.txt"), "alpha");
    EXPECT_FALSE(fs::exists(out / "konstant"));

    std::vector<std::string> names;
    ASSERT_TRUE(UnzipWithPasswordEx(p.zip.string(), (p.dir / "tree").string(), nullptr, &names, "", true, nullptr));
    EXPECT_EQ(p.dir.Read("tree/konstant/PROGRAMM.DAT"), std::string(106, 'p'));
    // Four names for three files, because the folder entry is listed too.
    EXPECT_EQ(names.size(), 4u);

    // An archive with a climbing name fails as a whole and writes nothing outside.
    std::string cmd = "cd " + Q(p.dir.Path()) + " && python3 -c \"import zipfile; z=zipfile.ZipFile('evil.zip','w'); "
                      "z.writestr('../escape.txt','x'); z.close()\"";
    // This has to be an ASSERT: if the archive were not created, the unpacking below would fail
    // for that reason and the check would prove nothing.
    ASSERT_EQ(Sh(cmd), 0);
    EXPECT_FALSE(UnzipWithPassword((p.dir / "evil.zip").string(), (p.dir / "e").string()));
    // The target is the subfolder "e", so "../escape.txt" would end up right here, one level above
    // it.
    EXPECT_FALSE(fs::exists(p.dir / "escape.txt"));
}

TEST(ZipUnit, BufferedUnzipperReadsTheSameAsThePlainOne) {
    Packed p;
    // The buffered variant is driven by the same calls in the same order: file name, password,
    // then the entry. Its file list also shows all four entries.
    TQuorAbbreviaUnZipBuffered unzip;
    unzip.SetFileName(p.zip.string());
    unzip.SetUsePassword(ZipContainerPassword());
    auto m = unzip.DoUnZipToStream("stamm/a.txt");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(Text(*m), "alpha");
    EXPECT_EQ(unzip.FilesList().size(), 4u);
}

TEST(ZipUnit, ZipperStoresRelativeNamesAndKeepsAnEarlierPassword) {
    TempDir dir;
    dir.Write("inst/konstant/PROGRAMM.DAT", "p");
    dir.Write("other/x.txt", "x");
    TQuorAbbreviaZip zip;
    // Adding files before a file name is set has no effect and raises nothing, so SetFileName has
    // to come first.
    zip.AddFiles((dir / "inst").string(), {(dir / "inst/konstant/PROGRAMM.DAT").string()});
    EXPECT_TRUE(ListNames(zip).empty());  // no file name yet: ignored

    zip.SetFileName((dir / "z.zip").string());
    zip.SetPassword("merlkov");
    // An empty password does not clear the one set before. IsEncrypted answers false at this point
    // all the same, so it does not tell whether a password is waiting to be used.
    zip.SetPassword("");
    EXPECT_FALSE(zip.IsEncrypted());
    int changes = 0;
    zip.OnProgressChanged = [&](TObject* Sender) {
        EXPECT_EQ(Sender, &zip);
        ++changes;
    };
    zip.AddFiles((dir / "inst").string(), {(dir / "inst/konstant/PROGRAMM.DAT").string(), (dir / "other/x.txt").string()});
    // A file under the root is stored relative to it. A file outside the root keeps its full path
    // without the leading slash: "/tmp/x.txt" would become "tmp/x.txt".
    EXPECT_EQ(ListNames(zip), (std::vector<std::string>{"konstant/PROGRAMM.DAT", (dir / "other/x.txt").string().substr(1)}));
    EXPECT_EQ(zip.GetFilesList()[0]->FileAge, 0);  // not yet written
    zip.DoZip();
    EXPECT_EQ(zip.ProgressMax(), 100);
    EXPECT_EQ(zip.Progress(), 100);
    EXPECT_GT(changes, 0);
    std::string out;
    EXPECT_EQ(Sh("unzip -t -P merlkov " + Q(dir / "z.zip"), &out), 0) << out;  // still encrypted

    // RemoveFile is given the path on disk and still finds the entry stored under its relative
    // name. The second DoZip then writes the archive with the one remaining file.
    zip.RemoveFile((dir / "inst/").string() + "konstant/PROGRAMM.DAT");
    zip.DoZip();
    EXPECT_EQ(ListNames(zip).size(), 1u);
}

TEST(ZipUnit, AddFileErrorRaisesOnlyWhenAsked) {
    TempDir dir;
    TQuorAbbreviaZip zip;
    zip.SetFileName((dir / "z.zip").string());
    try {
        // Raising is the default, and the message names the file that could not be added.
        zip.AddFile((dir / "missing.txt").string());
        ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Error adding file: " + (dir / "missing.txt").string());
    }
    // From here a file that cannot be added no longer raises, and its failure is kept in
    // AddFailures. A caller who turns raising off has to look there to notice it.
    zip.SetRaiseAddFileError(false);
    zip.AddFile((dir / "missing.txt").string());
    EXPECT_EQ(zip.AddFailures().size(), 1u);
}

TEST(ZipUnit, MemoryArchivesOfZipperAndStreamsRoundTrip) {
    os::TMemoryStream empty;
    TQuorAbbreviaZip zip;
    // An empty stream is accepted as the start of a new archive, which gets its name from the
    // second argument and not from a file on disk.
    zip.LoadFromStream(empty, "mem.zip");
    os::TMemoryStream content;
    content.WriteBuffer("drawing", 7);
    zip.SetPassword(ZipContainerPassword());
    zip.AddFileFromStream("cad/1.dwg", content);
    zip.DoZip();

    // Declared before the zipper, so it is destroyed after it. The zipper works on this stream and
    // must not outlive it.
    os::TMemoryStream target;
    TQuorAbbreviaZip onStream;
    onStream.SetFileStream(&target);
    // The content stream was written and already used for the first archive, with no rewind here.
    // The full word "drawing" comes out, so AddFileFromStream takes a stream from its beginning.
    onStream.AddFileFromStream("a.txt", content);
    onStream.DoZip();
    EXPECT_TRUE(IsZipStream(&target));
    auto m = ExtractEntryToMemStream("a.txt", nullptr, &target);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(Text(*m), "drawing");
}

TEST(ZipFolderLists, PasswordChoicesExclusionsAndFailures) {
    TempDir dir;
    dir.Write("x/run.log", "log");
    dir.Write("x/keep.txt", "keep");
    std::string x = (dir / "x").string();
    std::string error;
    // Written in capitals while the file is "run.log", so the exclusion has to ignore case to take
    // effect.
    std::vector<std::string> exclusions{".LOG"};
    struct Case { const char* what; bool usePassword; std::string password; const char* testCmd; };
    // The flag and the password work together: true with an empty password means the container
    // password, true with a text means that text, and false means no encryption.
    const Case cases[] = {
        {"container password", true, "", "unzip -t -P merlkov "},
        {"own password", true, "geheim", "unzip -t -P geheim "},
        {"no password", false, "", "unzip -t "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::path zip = dir / "z.zip";
        // Roots and file lists are matched by position: the first list has no root, the second
        // belongs to the folder x. The same zip name is used in each pass, so a call also has to
        // replace the previous archive.
        ASSERT_TRUE(CreateZipFromFileLists(zip.string(), {"", x}, {{x + "/run.log", x + "/keep.txt"}, {x + "/run.log"}},
                                           false, nullptr, error, c.usePassword, &exclusions, c.password))
            << error;
        std::string out;
        EXPECT_EQ(Sh(c.testCmd + Q(zip), &out), 0) << out;
        EXPECT_EQ(out.find("bad password"), std::string::npos);
        // .LOG leaves run.log out of the list without root, not the one under the root.
        EXPECT_NE(out.find("keep.txt"), std::string::npos);
        EXPECT_EQ(Sh("unzip -Z1 " + Q(zip), &out), 0);
        // The first list gives "keep.txt", stored without its folder, and the second gives
        // "run.log". The entries keep the order of the lists.
        EXPECT_EQ(out, "keep.txt\nrun.log\n");
    }
    // unzip ignores a given password for entries that are not encrypted, so success with a wrong
    // one shows that nothing was encrypted.
    EXPECT_EQ(Sh("unzip -t -P wrong " + Q(dir / "z.zip")) == 0, true);  // the last case has no password
}

TEST(ZipFolderLists, ExistingZipIsReplacedAndMissingFilesFailTheCall) {
    TempDir dir;
    dir.Write("r/a.txt", "a");
    dir.Write("r/b.txt", "b");
    std::string r = (dir / "r").string();
    fs::path zip = dir / "z.zip";
    std::string error;
    ASSERT_TRUE(CreateZipFromFileList(zip.string(), r, {r + "/a.txt"}, false, nullptr, error, true, nullptr, ""));
    // Uses the same zip name with another file. Just "b.txt" may be listed afterwards: the call
    // starts anew and does not add to the existing archive.
    ASSERT_TRUE(CreateZipFromFileList(zip.string(), r, {r + "/b.txt"}, false, nullptr, error, true, nullptr, ""));
    std::string out;
    Sh("unzip -Z1 " + Q(zip), &out);
    EXPECT_EQ(out, "b.txt\n");

    // One missing file fails the whole call even though "b.txt" could be packed. The zip from the
    // previous call is gone afterwards, so a caller cannot count on the old archive after a
    // failure.
    EXPECT_FALSE(CreateZipFromFileList(zip.string(), r, {r + "/b.txt", r + "/gone.txt"}, false, nullptr, error, true,
                                       nullptr, ""));
    EXPECT_NE(error.find("gone.txt"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(zip));

    // A root folder that does not exist is created; with nothing listed the zip is still written.
    ASSERT_TRUE(CreateZipFromFileList(zip.string(), (dir / "new").string(), {}, false, nullptr, error, false, nullptr, ""));
    EXPECT_TRUE(fs::is_directory(dir / "new"));
    // An archive without entries consists of the 22-byte end record alone. It has no entry
    // signature at its start, so the size is accepted as an alternative to IsZipFile.
    EXPECT_TRUE(IsZipFile(zip.string()) || fs::file_size(zip) == 22);

    // ShowError hands the failure to the fatal-error hook.
    std::string msg, detail;
    // The handler writes to local variables by reference, so the previous one has to be back in
    // place before they go out of scope. Since it returns instead of raising, the call can still
    // answer false.
    auto previous = SetFatalErrorHandler([&](const std::string& m, const std::string& d, const std::exception*) {
        msg = m;
        detail = d;
    });
    EXPECT_FALSE(CreateZipFromFileList(zip.string(), r, {r + "/gone.txt"}, true, nullptr, error, true, nullptr, ""));
    SetFatalErrorHandler(previous);
    EXPECT_EQ(msg, "Fehler beim Erstellen von \"" + zip.string() + "\". (ZIP)");
    // The hook's detail and the error parameter carry the same text, so the reason is not lost
    // when both are used.
    EXPECT_EQ(detail, error);
}

TEST(ZipFolderLists, ContainerPasswordIsASetting) {
    TempDir dir;
    dir.Write("r/a.txt", "a");
    std::string r = (dir / "r").string(), error;
    SetZipContainerPassword("anders");
    bool ok = CreateZipFromFileList((dir / "z.zip").string(), r, {r + "/a.txt"}, false, nullptr, error, true, nullptr, "");
    // The setting holds for the whole process, so it is put back before the first ASSERT. A
    // failing ASSERT leaves the function at once, and later tests would otherwise run with the
    // changed password.
    SetZipContainerPassword("merlkov");
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(Sh("unzip -t -P anders " + Q(dir / "z.zip")), 0);
    EXPECT_EQ(ZipContainerPassword(), "merlkov");
}

TEST(ZipFolderLists, SelfPackedFileLayout) {
    TempDir dir;
    fs::path exe = dir.Write("stub.exe", std::string(1000, 'E'));
    fs::path zip = dir.Write("p.zip", std::string(500, 'Z'));
    struct Case { std::string name; std::string stored; };
    // The name field has 12 bytes. "AVeryLongProgramName.exe" is therefore cut to "AVeryLongPro",
    // while the shorter names are stored whole.
    const Case cases[] = {{"Setup.exe", "Setup.exe"}, {"ABC", "ABC"}, {"AVeryLongProgramName.exe", "AVeryLongPro"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path out = dir / "out.exe";
        ASSERT_TRUE(CreateSelfPackedExe(exe.string(), zip.string(), out.string(), c.name, 7));
        std::string b = dir.Read("out.exe");
        // The output is the 1000-byte program, the 500-byte zip and an 87-byte trailer, in this
        // order. The trailer thus begins at offset 1500, and the offsets below count from the
        // start of the file.
        ASSERT_EQ(b.size(), 1587u);
        EXPECT_EQ(b.substr(1000, 500), std::string(500, 'Z'));
        EXPECT_EQ(b.substr(1500, 4), std::string("\x90\x2C\xC4\x28", 4));
        // The size of the program in front, low byte first: E8 03 is 0x03E8, or 1000. This is also
        // the offset at which the zip begins.
        EXPECT_EQ(b.substr(1516, 4), std::string("\xE8\x03\0\0", 4));
        // One byte gives the length of the stored name, after cutting: 9 for "Setup.exe", 12 for
        // the long one.
        EXPECT_EQ(static_cast<unsigned char>(b[1520]), c.stored.size());
        EXPECT_EQ(b.substr(1521, c.stored.size()), c.stored);
        // The rest of the 12 bytes is filled with zeros, 9 of them for "ABC". The fields behind
        // the name therefore keep their offsets whatever the name.
        EXPECT_EQ(b.substr(1521 + c.stored.size(), 12 - c.stored.size()), std::string(12 - c.stored.size(), '\0'));
        // The last argument of the call, 7, as a four-byte number with the low byte first.
        EXPECT_EQ(b.substr(1533, 4), std::string("\x07\0\0\0", 4));
        EXPECT_EQ(b.substr(1537, 4), std::string("\x40\xE2\x01\0", 4));
        EXPECT_EQ(b.substr(1541), std::string(46, '\0'));
    }
    // The count is taken from the zip; a zip that does not open counts 0.
    ASSERT_TRUE(CreateSelfPackedExeFromZip(exe.string(), zip.string(), (dir / "o2.exe").string(), "x"));
    EXPECT_EQ(dir.Read("o2.exe").substr(1533, 4), std::string(4, '\0'));
    EXPECT_FALSE(CreateSelfPackedExe((dir / "missing.exe").string(), zip.string(), (dir / "o3.exe").string(), "x", 0));
}
