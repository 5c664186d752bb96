// Hostile archives: each is refused with its own error and nothing lands outside the target folder.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <set>

#include "platform/zip/ZipArchive.h"
#include "platform/zip/ZipTestSupport.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using namespace quor::test::zip;
using quor::test::TempDir;
using quor::zip::ZipArchive;
using quor::zip::ZipError;
using Kind = ZipError::Kind;

namespace {

// Every file below root, relative, sorted.
std::vector<std::string> FilesBelow(const fs::path& root) {
    std::vector<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(root))
        out.push_back(fs::relative(e.path(), root).string());
    std::sort(out.begin(), out.end());
    return out;
}

struct HostileCase {
    const char* what;
    std::function<std::string()> archive;
    Kind kind;
    const char* messagePart;
};

}  // namespace

TEST(ZipHostile, EachHostileArchiveIsRefusedAndNothingIsWrittenOutside) {
    const std::string ok = "harmless";
    auto symlink = [] {
        RawEntry e = Stored("link", "/etc/passwd");
        e.madeBy = (3 << 8) | 30;
        e.external = 0120777u << 16;
        return BuildZip({e});
    };
    auto crcError = [] {
        RawEntry e = Stored("a.txt", "content");
        e.crc ^= 1;
        return BuildZip({e});
    };
    auto bomb = [] {
        std::string big(100000, 'x');
        RawEntry e;
        e.name = "bomb.txt";
        e.method = 8;
        e.data = RawDeflate(big);
        e.crc = Crc(big);
        e.size = 10;  // declares far less than it holds
        return BuildZip({e});
    };
    auto headersDisagree = [] {
        RawEntry e = Stored("good.txt", "data");
        e.localName = "../x.txt";
        return BuildZip({e});
    };
    auto overlap = [] {
        RawEntry a = Stored("a.txt", "first entry data");
        a.flags = 8;  // sizes in a descriptor, so only the central size counts
        a.compressedOverride = static_cast<std::int64_t>(a.data.size()) + 20;  // reaches into b
        return BuildZip({a, Stored("b.txt", "second entry data")});
    };
    auto truncated = [] {
        std::string z = BuildZip({Stored("a.txt", std::string(1000, 'a'))});
        return z.substr(0, 500);
    };
    auto sizeBeyond = [] {
        RawEntry e = Stored("a.txt", "abc");
        e.flags = 8;
        e.compressedOverride = 100000;
        return BuildZip({e});
    };
    auto wrongPassword = [] {
        std::string plain = "secret";
        RawEntry e;
        e.name = "s.txt";
        e.flags = 1;
        e.crc = Crc(plain);
        e.size = plain.size();
        e.data = Encrypted(plain, "other", e.crc);
        return BuildZip({e});
    };
    const std::vector<HostileCase> cases = {
        {"dot-dot name", [] { return BuildZip({Stored("../evil.txt", "x")}); }, Kind::Unsafe, "\"..\""},
        {"dot-dot deep", [] { return BuildZip({Stored("a/../../evil.txt", "x")}); }, Kind::Unsafe, "\"..\""},
        {"backslash climb", [] { return BuildZip({Stored("a\\..\\..\\evil.txt", "x")}); }, Kind::Unsafe, "\"..\""},
        {"absolute name", [] { return BuildZip({Stored("/tmp/evil.txt", "x")}); }, Kind::Unsafe, "absolute"},
        {"backslash absolute", [] { return BuildZip({Stored("\\evil.txt", "x")}); }, Kind::Unsafe, "absolute"},
        {"drive letter", [] { return BuildZip({Stored("C:\\evil.txt", "x")}); }, Kind::Unsafe, "drive letter"},
        {"symbolic link", symlink, Kind::Unsafe, "symbolic link"},
        {"headers disagree", headersDisagree, Kind::Format, "disagree"},
        {"overlapping entries", overlap, Kind::Format, "overlap"},
        {"truncated archive", truncated, Kind::Format, ""},
        {"size beyond archive", sizeBeyond, Kind::Format, "runs past"},
        {"CRC error", crcError, Kind::Checksum, "CRC error"},
        {"larger than declared", bomb, Kind::Size, "larger than its declared size"},
        {"wrong password", wrongPassword, Kind::Password, "Wrong password"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        dir.Write("arc.zip", c.archive());
        fs::create_directories(dir / "deep/out");
        bool thrown = false;
        try {
            ZipArchive zip;
            zip.OpenFile(dir / "arc.zip");
            zip.SetPassword("merlkov");
            zip.Extract(dir / "deep/out", "*.*");
        } catch (const ZipError& e) {
            thrown = true;
            EXPECT_EQ(e.GetKind(), c.kind) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.messagePart), std::string::npos) << e.what();
        }
        EXPECT_TRUE(thrown);
        EXPECT_EQ(FilesBelow(dir.Path()), (std::vector<std::string>{"arc.zip", "deep", "deep/out"}));
    }
}

TEST(ZipHostile, ExistingSymbolicLinkInTargetIsNotFollowed) {
    TempDir dir;
    fs::create_directories(dir / "out");
    fs::create_directories(dir / "outside");
    fs::create_directory_symlink(dir / "outside", dir / "out/link");
    fs::create_symlink(dir / "outside/file.txt", dir / "out/file.txt");
    for (const char* name : {"link/x.txt", "file.txt"}) {
        SCOPED_TRACE(name);
        dir.Write("arc.zip", BuildZip({Stored(name, "payload")}));
        ZipArchive zip;
        zip.OpenFile(dir / "arc.zip");
        try {
            zip.Extract(dir / "out", "*.*");
            ADD_FAILURE() << "no error";
        } catch (const ZipError& e) {
            EXPECT_EQ(e.GetKind(), Kind::Unsafe) << e.what();
        }
        EXPECT_TRUE(fs::is_empty(dir / "outside"));
    }
}

TEST(ZipHostile, WrongPasswordOnToolArchiveIsReportedAsPassword) {
    TempDir dir;
    dir.Write("src/a.txt", Content(2000, 9));
    std::string out;
    ASSERT_EQ(RunTool("cd " + Quote(dir / "src") + " && zip -q -P merlkov ../a.zip a.txt", &out), 0) << out;
    ZipArchive zip;
    zip.OpenFile(dir / "a.zip");
    zip.SetPassword("falsch");
    try {
        zip.ExtractToSink("a.txt", [](const void*, std::size_t) {});
        ADD_FAILURE() << "no error";
    } catch (const quor::zip::ZipInvalidPassword&) {
    } catch (const ZipError& e) {
        // one wrong password in 256 passes the check byte; then the CRC says so
        EXPECT_EQ(e.GetKind(), Kind::Checksum) << e.what();
    }
}

namespace {

// Opens a folder as the extraction into a held folder takes it.
int HoldFolder(const fs::path& dir) { return ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

}  // namespace

// Into a held new folder, every name the archive fills must be new: whatever another program put
// at such a name (a hard link, a pipe, a link, a folder) is refused and nothing is written through
// it or waited on.
TEST(ZipHostile, ExtractionIntoAHeldFolderMakesOnlyNewNames) {
    const std::string arc = BuildZip({Stored("a.txt", "payload a"), Stored("sub/b.txt", "payload b")});
    struct Row {
        const char* what;
        std::function<void(const fs::path& out, const fs::path& user)> put;
    };
    const Row rows[] = {
        {"hard link at a file", [](const fs::path& o, const fs::path& u) { fs::create_hard_link(u / "mine.txt", o / "a.txt"); }},
        {"hard link in a folder",
         [](const fs::path& o, const fs::path& u) {
             fs::create_directory(o / "sub");
             fs::create_hard_link(u / "mine.txt", o / "sub/b.txt");
         }},
        {"pipe at a file", [](const fs::path& o, const fs::path&) { ASSERT_EQ(::mkfifo((o / "a.txt").c_str(), 0666), 0); }},
        {"link at a file", [](const fs::path& o, const fs::path& u) { fs::create_symlink(u / "mine.txt", o / "a.txt"); }},
        {"link at a folder", [](const fs::path& o, const fs::path& u) { fs::create_directory_symlink(u, o / "sub"); }},
        {"folder at a folder", [](const fs::path& o, const fs::path&) { fs::create_directory(o / "sub"); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        dir.Write("arc.zip", arc);
        dir.Write("user/mine.txt", "the user's");
        fs::create_directories(dir / "out");
        row.put(dir / "out", dir / "user");
        const int out = HoldFolder(dir / "out");
        ASSERT_GE(out, 0);
        ZipArchive zip;
        zip.OpenFile(dir / "arc.zip");
        try {
            zip.ExtractInto(out, (dir / "out").string(), "*.*");
            ADD_FAILURE() << "no error";
        } catch (const ZipError& e) {
            EXPECT_EQ(e.GetKind(), Kind::Unsafe) << e.what();
            EXPECT_EQ(e.SystemError(), EEXIST) << e.what();
        }
        ::close(out);
        EXPECT_EQ(dir.Read("user/mine.txt"), "the user's");
        EXPECT_EQ(FilesBelow(dir / "user"), std::vector<std::string>{"mine.txt"});
    }
}

// A folder made by the extraction and swapped for a link to the user's folder (or moved away)
// before the files are written: the files go into the folder made, never through the link.
TEST(ZipHostile, ExtractionIntoAHeldFolderWritesIntoTheFoldersItMadeWhateverIsSwapped) {
    TempDir dir;
    std::vector<RawEntry> entries = {Stored("top.txt", "t")};
    for (int i = 0; i < 300; ++i) entries.push_back(Stored("a/b" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".txt", "x"));
    dir.Write("arc.zip", BuildZip(entries));
    dir.Write("user/keep.txt", "the user's");
    fs::create_directories(dir / "out");
    quor::zip::SetExtractHookForTests([&](const std::string& step) {
        if (step != "folders made") return;
        fs::rename(dir / "out/a/b1", dir / "b1.moved");
        fs::create_directory_symlink(dir / "user", dir / "out/a/b1");
        fs::rename(dir / "out/a", dir / "a.moved");
        fs::create_directory_symlink(dir / "user", dir / "out/a");
    });
    const int out = HoldFolder(dir / "out");
    std::set<std::string> made;
    ZipArchive zip;
    zip.OpenFile(dir / "arc.zip");
    zip.SetThreads(3);
    zip.ExtractInto(out, (dir / "out").string(), "*.*", {}, [&](const quor::zip::MadeEntry& m) { made.insert(m.Path); });
    quor::zip::SetExtractHookForTests(nullptr);
    ::close(out);
    EXPECT_EQ(FilesBelow(dir / "user"), std::vector<std::string>{"keep.txt"});
    EXPECT_EQ(FilesBelow(dir / "b1.moved").size(), 100u);
    EXPECT_EQ(FilesBelow(dir / "a.moved/b0").size(), 100u);
    // Every folder and file made was reported: 1 + 300 files, a, b0, b1, b2.
    EXPECT_EQ(made.size(), 305u);

    // Beyond the folders kept open, a folder is opened again through its holder for each file,
    // and one swapped meanwhile is refused.
    std::vector<RawEntry> many;
    for (int i = 0; i < 300; ++i) many.push_back(Stored("d" + std::to_string(i) + "/f.txt", "x"));
    dir.Write("many.zip", BuildZip(many));
    fs::create_directories(dir / "out2");
    quor::zip::SetExtractHookForTests([&](const std::string& step) {
        if (step != "folders made") return;
        fs::rename(dir / "out2/d299", dir / "d299.moved");
        fs::create_directory_symlink(dir / "user", dir / "out2/d299");
    });
    const int out2 = HoldFolder(dir / "out2");
    ZipArchive zip2;
    zip2.OpenFile(dir / "many.zip");
    try {
        zip2.ExtractInto(out2, (dir / "out2").string(), "*.*");
        ADD_FAILURE() << "no error";
    } catch (const ZipError& e) {
        EXPECT_EQ(e.GetKind(), Kind::Unsafe) << e.what();
        EXPECT_EQ(e.Entry(), "d299/f.txt");
    }
    quor::zip::SetExtractHookForTests(nullptr);
    ::close(out2);
    EXPECT_EQ(FilesBelow(dir / "user"), std::vector<std::string>{"keep.txt"});
    EXPECT_TRUE(fs::exists(dir / "out2/d0/f.txt"));
}

// Beyond the folders kept open, a folder opened again that the file system numbered anew (exFAT,
// FAT and FUSE do once the kernel lets it go) is still the run's own while it holds exactly what
// the run made in it; a folder put in its place that holds anything else is refused.
TEST(ZipHostile, AFolderOpenedAgainIsKnownByWhatTheRunMadeInItNotByItsNumber) {
    struct Row {
        const char* what;
        bool foreign;  // the folder put in its place holds another program's file
    };
    for (const Row& row : {Row{"numbered anew", false}, Row{"exchanged for a folder with a file", true}}) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        std::vector<RawEntry> many;
        for (int i = 0; i < 300; ++i) many.push_back(Stored("d" + std::to_string(i) + "/f.txt", "x" + std::to_string(i)));
        many.push_back(Stored("d299/sub/g.txt", "deeper"));
        dir.Write("many.zip", BuildZip(many));
        fs::create_directories(dir / "out");
        quor::zip::SetExtractHookForTests([&](const std::string& step) {
            if (step != "folders made") return;
            fs::rename(dir / "out/d299", dir / "was");
            fs::create_directory(dir / "out/d299");
            fs::rename(dir / "was/sub", dir / "out/d299/sub");
            if (row.foreign) dir.Write("out/d299/fremd.txt", "another program's");
            fs::remove(dir / "was");
        });
        const int out = HoldFolder(dir / "out");
        ZipArchive zip;
        zip.OpenFile(dir / "many.zip");
        zip.SetThreads(2);
        try {
            zip.ExtractInto(out, (dir / "out").string(), "*.*");
            EXPECT_FALSE(row.foreign) << "no error";
            EXPECT_EQ(dir.Read("out/d299/f.txt"), "x299");
            EXPECT_EQ(dir.Read("out/d299/sub/g.txt"), "deeper");
        } catch (const ZipError& e) {
            EXPECT_TRUE(row.foreign) << e.what();
            EXPECT_EQ(e.GetKind(), Kind::Unsafe) << e.what();
            EXPECT_FALSE(fs::exists(dir / "out/d299/f.txt"));
        }
        quor::zip::SetExtractHookForTests(nullptr);
        ::close(out);
    }
}

// The extraction over an existing folder writes a file of its own in place of what has another
// name and refuses a pipe at once; the other name keeps its content.
TEST(ZipHostile, ExtractionOverAFolderNeverWritesIntoAnotherNamesFileOrWaitsOnAPipe) {
    TempDir dir;
    dir.Write("arc.zip", BuildZip({Stored("a.txt", "payload")}));
    dir.Write("user/mine.txt", "the user's");
    fs::create_directories(dir / "out");
    fs::create_hard_link(dir / "user/mine.txt", dir / "out/a.txt");
    ZipArchive zip;
    zip.OpenFile(dir / "arc.zip");
    zip.Extract(dir / "out", "*.*");
    EXPECT_EQ(dir.Read("out/a.txt"), "payload");
    EXPECT_EQ(dir.Read("user/mine.txt"), "the user's");
    fs::remove(dir / "out/a.txt");
    ASSERT_EQ(::mkfifo((dir / "out/a.txt").c_str(), 0666), 0);
    try {
        zip.Extract(dir / "out", "*.*");
        ADD_FAILURE() << "no error";
    } catch (const ZipError& e) {
        EXPECT_EQ(e.GetKind(), Kind::Unsafe) << e.what();
    }
    EXPECT_TRUE(fs::is_fifo(dir / "out/a.txt"));
}
