// Hostile archives: each is refused with its own error and nothing lands outside the target folder.

#include <gtest/gtest.h>

#include <functional>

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
