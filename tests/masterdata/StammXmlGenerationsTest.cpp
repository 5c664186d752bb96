// The backup copies of an XML master file (.BK1, .BK2) and a master file whose folder and name are
// spelt in other cases: a write that fails keeps every copy as it was, and a write lands in the
// file that was read, making nothing new beside it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "StammXmlFixtures.h"
#include "base/Basics.h"
#include "files/SharedFileChange.h"
#include "support/TempDir.h"

namespace quor::test {
namespace {
namespace stammxml_generations {

namespace fs = std::filesystem;

std::string Bytes(const fs::path& f) {
    std::ifstream in(f, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}
void Put(const fs::path& f, const std::string& b) { std::ofstream(f, std::ios::binary) << b; }
std::map<std::string, std::string> Files(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file()) out[e.path().filename().string()] = Bytes(e.path());
    return out;
}
std::string Doc(const std::string& key) { return "<Root><Entry Key=\"" + key + "\"/></Root>"; }

class StammXmlGenerations : public ::testing::Test {
protected:
    void SetUp() override { EnableFatalExceptionMode(); }
    TempDir dir{"stammxml-generations"};

    // One save with backups: open for writing, add, close.
    static void Save(const std::string& path) {
        auto f = TStammXmlBaseFile::Make<TestXmlFile>(path);
        f->SetIgnoreBackup(false);
        f->OpenRw();
        f->AddEnt(E("new"));
        f->Close();
    }
};

TEST_F(StammXmlGenerations, AFailedWriteKeepsBothBackupCopies) {
    const struct {
        const char* name;
        std::function<void(const fs::path& file)> fail;
    } cases[] = {
        {"read-only file",
         [](const fs::path& file) {
             ::chmod(file.c_str(), 0444);
             for (int i = 0; i < 3; ++i) EXPECT_ANY_THROW(Save(file.string()));
             ::chmod(file.c_str(), 0644);
         }},
        {"killed once written",
         [](const fs::path& file) {
             const pid_t pid = ::fork();
             if (pid == 0) {
                 SharedFileWrittenHookForTests = [](const std::string&) { ::raise(SIGKILL); };
                 try {
                     Save(file.string());
                 } catch (...) {
                 }
                 ::_exit(3);
             }
             int status = 0;
             ::waitpid(pid, &status, 0);
             EXPECT_TRUE(WIFSIGNALED(status));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir / c.name;
        fs::create_directories(folder);
        Put(folder / "f.xml", Doc("a"));
        Put(folder / "f.BK1", Doc("b"));
        Put(folder / "f.BK2", Doc("c"));
        const auto before = Files(folder);
        c.fail(folder / "f.xml");
        auto after = Files(folder);
        // A killed writer's temporary and writer lock stay until the next writer clears them.
        std::erase_if(after, [](const auto& f) {
            return f.first[0] == '.' && (f.first.ends_with(".tmp") || f.first.ends_with(".writer"));
        });
        EXPECT_EQ(after, before);
    }
}

TEST_F(StammXmlGenerations, WritesLandInTheFileTheReadResolved) {
    const struct {
        const char* folder;
        const char* file;
        const char* spelt;
    } cases[] = {
        {"STAMM", "CUSTCOLS.XML", "stamm/custcols.xml"},
        {"stamm", "custcols.xml", "STAMM/CUSTCOLS.XML"},
        {"Stamm", "CustCols.Xml", "sTAMM/cUSTcOLS.xML"},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spelt);
        const fs::path base = dir / "case" / std::to_string(index++);
        fs::create_directories(base / c.folder);
        const fs::path file = base / c.folder / c.file;
        Put(file, Doc("a"));
        Put(base / c.folder / (fs::path(c.file).stem().string() + ".BK1"), Doc("b"));
        // A generation of its own time: a file with its newest generation's time and size counts
        // as unchanged and is not copied again.
        fs::last_write_time(base / c.folder / (fs::path(c.file).stem().string() + ".BK1"),
                            fs::last_write_time(file) - std::chrono::minutes(10));
        Save((base / c.spelt).string());
        const auto after = Files(base / c.folder);
        EXPECT_EQ(after.size(), 3u) << "nothing new beside the file";
        auto f = TStammXmlBaseFile::Make<TestXmlFile>(file.string());
        EXPECT_EQ(f->GetSize(), 2);
        f->Close();
        EXPECT_EQ(Bytes(base / c.folder / (fs::path(c.file).stem().string() + ".BK1")), Doc("a"));
        std::size_t folders = 0;
        for (const auto& e : fs::directory_iterator(base)) folders += e.is_directory();
        EXPECT_EQ(folders, 1u);
    }
}

}  // namespace stammxml_generations
}  // namespace
}  // namespace quor::test
