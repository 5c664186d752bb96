// Round trips with the real tools: what we write, Info-ZIP, 7z, Python and libzip read; what they
// write (deflate, bzip2, LZMA, WavPack, zip64), we read with identical bytes.

#include <gtest/gtest.h>
#include <wavpack/wavpack.h>
#include <zip.h>

#include <fstream>
#include <map>

#include "platform/zip/ZipArchive.h"
#include "platform/zip/ZipTestSupport.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using namespace quor::test::zip;
using quor::test::TempDir;
using quor::zip::ZipArchive;

namespace {

const char* kPassword = "merlkov";

// The tree that the round trips pack: nested folders, an empty file, a file big enough to be cut
// into several parallel chunks, incompressible data, a large file whose chunks are partly stored
// and partly deflated (the last one stored), and a non-ASCII name.
std::map<std::string, std::string> SampleTree() {
    const std::size_t mib = 1024 * 1024;
    return {
        {"cad/gemischt.bin", Content(mib + mib / 2, 6, false) + Content(2 * mib, 7) + Content(mib + mib / 5, 8, false)},
        {"konstant/PROGRAMM.DAT", Content(106, 1)},
        {"stamm/farben/liste.txt", Content(5000, 2)},
        {"stamm/leer.dat", ""},
        {"cad/gross.bin", Content(3 * 1024 * 1024 + 123, 3)},
        {"cad/rauschen.bin", Content(70000, 4, false)},
        {"Größe äöü.txt", Content(300, 5)},
    };
}

void WriteTree(const TempDir& dir, const std::string& sub, const std::map<std::string, std::string>& tree) {
    for (auto& [name, content] : tree) dir.Write(fs::path(sub) / name, content);
}

std::map<std::string, std::string> ReadAll(ZipArchive& zip) {
    std::map<std::string, std::string> out;
    for (const auto& it : zip.Items()) {
        if (it.IsDirectory()) continue;
        std::string data;
        zip.ExtractItem(it, [&](const void* p, std::size_t n) { data.append(static_cast<const char*>(p), n); });
        out[it.StoredName] = data;
    }
    return out;
}

fs::path PackSample(const TempDir& dir, const std::string& password, unsigned threads = 0) {
    WriteTree(dir, "src", SampleTree());
    fs::create_directories(dir / "src/leerer_ordner");
    ZipArchive zip;
    zip.OpenFile(dir / "out.zip");
    zip.SetPassword(password);
    zip.SetThreads(threads);
    zip.SetBaseDirectory(dir / "src");
    zip.Store().Recurse = true;
    zip.AddFiles("*.*");
    zip.AddFiles("leerer_ordner");
    zip.Save();
    return dir / "out.zip";
}

}  // namespace

TEST(ZipTools, OurEncryptedArchivePassesInfoZipSevenZipPythonAndLibzip) {
    TempDir dir;
    fs::path zipPath = PackSample(dir, kPassword);
    std::string out;
    EXPECT_EQ(RunTool("unzip -t -P merlkov " + Quote(zipPath), &out), 0) << out;
    EXPECT_EQ(RunTool("7z t -pmerlkov " + Quote(zipPath), &out), 0) << out;
    EXPECT_EQ(RunTool("unzip -t -P wrong " + Quote(zipPath), &out) != 0, true) << out;

    // Python extracts every entry; the bytes must equal the sources.
    const std::string py =
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "for i in z.infolist():\n"
        "    if not i.is_dir(): sys.stdout.buffer.write(b'%s %d %d\\n' % (i.filename.encode(), len(z.read(i, pwd=b'merlkov')), i.flag_bits & 1))\n";
    dir.Write("check.py", py);
    ASSERT_EQ(RunTool("python3 " + Quote(dir / "check.py") + " " + Quote(zipPath), &out), 0) << out;
    for (auto& [name, content] : SampleTree())
        EXPECT_NE(out.find(name + " " + std::to_string(content.size()) + " 1\n"), std::string::npos) << name << "\n" << out;

    int err = 0;
    zip_t* z = zip_open(zipPath.c_str(), ZIP_RDONLY, &err);
    ASSERT_NE(z, nullptr);
    zip_set_default_password(z, kPassword);
    for (auto& [name, content] : SampleTree()) {
        zip_file_t* f = zip_fopen(z, name.c_str(), 0);
        ASSERT_NE(f, nullptr) << name << ": " << zip_strerror(z);
        std::string got(content.size() + 1, '\0');
        zip_int64_t n = zip_fread(f, got.data(), got.size());
        zip_fclose(f);
        got.resize(static_cast<std::size_t>(std::max<zip_int64_t>(n, 0)));
        EXPECT_EQ(got, content) << name;
    }
    EXPECT_GE(zip_name_locate(z, "leerer_ordner/", 0), 0);
    zip_close(z);
}

TEST(ZipTools, PlainArchiveUnpacksWithUnzipAndThreadCountDoesNotChangeContent) {
    TempDir dir;
    fs::path one = PackSample(dir, "", 1);
    std::string out;
    ASSERT_EQ(RunTool("unzip -q " + Quote(one) + " -d " + Quote(dir / "x"), &out), 0) << out;
    for (auto& [name, content] : SampleTree()) EXPECT_EQ(dir.Read(fs::path("x") / name), content) << name;
    EXPECT_TRUE(fs::is_directory(dir / "x/leerer_ordner"));

    ZipArchive a;
    a.OpenFile(one);
    auto single = ReadAll(a);
    fs::rename(one, dir / "one.zip");
    ZipArchive b;
    b.OpenFile(PackSample(dir, "", 8));
    EXPECT_EQ(ReadAll(b), single);
}

// One archive per tool and method; each case is a test of its own so that the slow methods
// (bzip2, LZMA under the sanitizers) stay well inside a test's time bound.
struct ToolCase {
    const char* name;
    const char* command;  // run in the source folder; writes ../a.zip
};

class ZipToolMethods : public ::testing::TestWithParam<ToolCase> {};

TEST_P(ZipToolMethods, ReadsArchivesOfInfoZipAndSevenZipInEveryMethod) {
    TempDir dir;
    WriteTree(dir, "src", SampleTree());
    std::string out;
    ASSERT_EQ(RunTool("cd " + Quote(dir / "src") + " && " + GetParam().command, &out), 0) << out;
    ZipArchive zip;
    zip.OpenFile(dir / "a.zip");
    zip.SetPassword(kPassword);
    auto got = ReadAll(zip);
    for (auto& [name, content] : SampleTree()) {
        ASSERT_TRUE(got.count(name)) << name;
        EXPECT_EQ(got[name], content) << name;
    }
    zip.Extract(dir / "x", "*.*");
    EXPECT_EQ(dir.Read("x/cad/gross.bin"), SampleTree()["cad/gross.bin"]);
}

INSTANTIATE_TEST_SUITE_P(
    ZipTools, ZipToolMethods,
    ::testing::Values(ToolCase{"zip", "zip -q -r -P merlkov ../a.zip ."},
                      ToolCase{"deflate", "7z a -tzip -pmerlkov -mem=ZipCrypto -mm=Deflate ../a.zip ."},
                      ToolCase{"bzip2", "7z a -tzip -pmerlkov -mem=ZipCrypto -mm=BZip2 ../a.zip ."},
                      ToolCase{"lzma", "7z a -tzip -pmerlkov -mem=ZipCrypto -mm=LZMA ../a.zip ."},
                      ToolCase{"lzma_eos", "7z a -tzip -pmerlkov -mem=ZipCrypto -mm=LZMA:eos ../a.zip ."}),
    [](const ::testing::TestParamInfo<ToolCase>& info) { return std::string(info.param.name); });

TEST(ZipTools, ReadsZip64RecordsWrittenByPython) {
    TempDir dir;
    const std::string py =
        "import sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
        "    for i in range(3):\n"
        "        with z.open('f%d.txt' % i, 'w', force_zip64=True) as f: f.write(b'line %d\\n' % i * 1000)\n";
    dir.Write("make.py", py);
    std::string out;
    ASSERT_EQ(RunTool("python3 " + Quote(dir / "make.py") + " " + Quote(dir / "z64.zip"), &out), 0) << out;
    ZipArchive zip;
    zip.OpenFile(dir / "z64.zip");
    auto got = ReadAll(zip);
    ASSERT_EQ(got.size(), 3u);
    std::string expect;
    for (int k = 0; k < 1000; ++k) expect += "line 2\n";
    EXPECT_EQ(got["f2.txt"], expect);
}

TEST(ZipTools, ManyEntriesGetZip64EndRecordsThatToolsAccept) {
    TempDir dir;
    ZipArchive zip;
    zip.OpenFile(dir / "many.zip");
    const int count = 65536 + 10;
    for (int i = 0; i < count; ++i)
        zip.AddFromStream("d" + std::to_string(i % 16) + "/" + std::to_string(i), std::make_shared<const std::string>(std::to_string(i)));
    zip.Save();
    ZipArchive back;
    back.OpenFile(dir / "many.zip");
    ASSERT_EQ(back.Items().size(), static_cast<std::size_t>(count));
    std::string data;
    back.ExtractItem(back.Items().back(), [&](const void* p, std::size_t n) { data.append(static_cast<const char*>(p), n); });
    EXPECT_EQ(data, std::to_string(count - 1));
    std::string out;
    EXPECT_EQ(RunTool("python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); assert len(z.infolist())==" +
                      std::to_string(count) + "; assert z.testzip() is None\" " + Quote(dir / "many.zip"), &out), 0) << out;
    EXPECT_EQ(RunTool("7z t " + Quote(dir / "many.zip"), &out), 0) << out.substr(out.size() > 2000 ? out.size() - 2000 : 0);
}

namespace {

std::string WavFile(std::size_t frames) {
    std::string pcm;
    for (std::size_t i = 0; i < frames; ++i) {
        for (int ch = 0; ch < 2; ++ch) {
            auto v = static_cast<std::int16_t>((i * (ch ? 37 : 11)) % 20000 - 10000);
            pcm.push_back(char(v & 0xFF));
            pcm.push_back(char((v >> 8) & 0xFF));
        }
    }
    std::string h;
    auto u16 = [&](std::uint32_t v) { h.push_back(char(v & 0xFF)); h.push_back(char(v >> 8)); };
    auto u32 = [&](std::uint32_t v) { u16(v & 0xFFFF); u16(v >> 16); };
    h += "RIFF"; u32(static_cast<std::uint32_t>(36 + pcm.size())); h += "WAVEfmt "; u32(16);
    u16(1); u16(2); u32(44100); u32(44100 * 4); u16(4); u16(16);
    h += "data"; u32(static_cast<std::uint32_t>(pcm.size()));
    return h + pcm;
}

std::string WavPackOf(const std::string& wav, std::size_t frames) {
    std::string out;
    auto blockOut = [](void* id, void* data, int32_t n) -> int {
        static_cast<std::string*>(id)->append(static_cast<const char*>(data), static_cast<std::size_t>(n));
        return 1;
    };
    WavpackContext* wpc = WavpackOpenFileOutput(blockOut, &out, nullptr);
    WavpackConfig cfg{};
    cfg.bytes_per_sample = 2;
    cfg.bits_per_sample = 16;
    cfg.channel_mask = 3;
    cfg.num_channels = 2;
    cfg.sample_rate = 44100;
    WavpackSetConfiguration64(wpc, &cfg, static_cast<int64_t>(frames), nullptr);
    WavpackAddWrapper(wpc, const_cast<char*>(wav.data()), 44);
    WavpackPackInit(wpc);
    std::vector<int32_t> samples(frames * 2);
    for (std::size_t i = 0; i < frames * 2; ++i)
        samples[i] = static_cast<std::int16_t>(static_cast<unsigned char>(wav[44 + 2 * i]) | (static_cast<unsigned char>(wav[45 + 2 * i]) << 8));
    WavpackPackSamples(wpc, samples.data(), static_cast<uint32_t>(frames));
    WavpackFlushSamples(wpc);
    WavpackCloseFile(wpc);
    return out;
}

}  // namespace

TEST(ZipTools, ReadsWavPackEntryAsTheOriginalWaveFile) {
    TempDir dir;
    const std::size_t frames = 30000;
    std::string wav = WavFile(frames);
    RawEntry e;
    e.name = "sound/klang.wav";
    e.method = 97;
    e.data = WavPackOf(wav, frames);
    e.crc = Crc(wav);
    e.size = wav.size();
    ASSERT_LT(e.data.size(), wav.size());
    dir.Write("wv.zip", BuildZip({e, Stored("readme.txt", "hello")}));
    ZipArchive zip;
    zip.OpenFile(dir / "wv.zip");
    auto got = ReadAll(zip);
    EXPECT_EQ(got["sound/klang.wav"], wav);
    EXPECT_EQ(got["readme.txt"], "hello");
}
