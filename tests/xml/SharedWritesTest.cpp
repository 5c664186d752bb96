// Saves of files that keep backup generations, and writes by a name spelt in another case: a save
// that fails (read-only file or folder, a full disk, a kill) leaves the file and every generation
// as they were; a successful one turns them once; a write lands in the file its read resolved,
// making nothing new beside it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "files/FBasics.h"
#include "files/PATHES.h"
#include "files/SharedFileChange.h"
#include "support/AsNobody.h"
#include "support/ForkedPrograms.h"
#include "support/TempDir.h"
#include "xml/SettingsFixture.h"
#include "xml/quorxmlneu.h"
#include "xml/yqxml.h"

namespace quor {
namespace {
namespace shared_writes {

namespace fs = std::filesystem;

std::string ReadBytes(const fs::path& f) {
    std::ifstream in(f, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}
void WriteBytes(const fs::path& f, const std::string& bytes) { std::ofstream(f, std::ios::binary) << bytes; }

std::string Doc(int n) { return "<?xml version=\"1.0\"?><YQGLB><SSO ssotimeout=\"" + std::to_string(n) + "\"/></YQGLB>\n"; }

// Every file of a folder (hidden ones too) with its bytes.
std::map<std::string, std::string> Files(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file()) out[e.path().filename().string()] = ReadBytes(e.path());
    return out;
}

// The roads that save a whole file keeping generations ".bak", ".bk1", ".bk2".
struct Road {
    const char* name;
    std::function<bool(const std::string& file)> save;
};
const std::vector<Road>& Roads() {
    static const std::vector<Road> roads = {
        {"settings write",
         [](const std::string& f) {
             ResetSettingsCache();
             return SetGlobalDefaultResidualLength(77.0f, f);
         }},
        {"settings change",
         [](const std::string& f) {
             return ChangeSettingsFile(f, "YQGLB", [](TQuorXMLNode& root) {
                 root.GetElementByTagNameorCreate("SSO")->SetIntAttribute("ssotimeout", 99);
             });
         }},
        {"document save",
         [](const std::string& f) {
             auto x = TQuorXMLNeu::CreateNew("", "YQGLB", "UTF-16", true);
             x->DocumentNode()->AddChild("SSO")->SetIntAttribute("ssotimeout", 99);
             x->SetSaveToFileWithTmpAndBackup(true);
             return x->SaveToFile(f, true, false);
         }},
    };
    return roads;
}

// The file and three distinct generations, each of its own time (a file with the time and size of
// its newest generation counts as unchanged and is not copied again).
void Generations(const fs::path& dir, const std::string& name = "YQGLB.XML") {
    fs::create_directories(dir);
    const auto now = fs::file_time_type::clock::now();
    int age = 0;
    const std::pair<std::string, int> files[] = {{name, 1}, {name + ".bak", 2}, {name + ".bk1", 3}, {name + ".bk2", 4}};
    for (const auto& [file, n] : files) {
        WriteBytes(dir / file, Doc(n));
        fs::last_write_time(dir / file, now - std::chrono::minutes(10 * age++));
    }
}

class SharedWritesTest : public test::SettingsFileTest {};

TEST_F(SharedWritesTest, ASuccessfulSaveTurnsTheGenerationsOnce) {
    for (const Road& road : Roads()) {
        SCOPED_TRACE(road.name);
        const fs::path dir = tmp / "ok" / road.name;
        Generations(dir);
        ASSERT_TRUE(road.save((dir / "YQGLB.XML").string()));
        EXPECT_NE(ReadBytes(dir / "YQGLB.XML"), Doc(1));
        EXPECT_EQ(ReadBytes(dir / "YQGLB.XML.bak"), Doc(1));
        EXPECT_EQ(ReadBytes(dir / "YQGLB.XML.bk1"), Doc(2));
        EXPECT_EQ(ReadBytes(dir / "YQGLB.XML.bk2"), Doc(3));
        EXPECT_EQ(Files(dir).size(), 4u) << "nothing else beside the file";
    }
}

// What a failure leaves: the file and every generation as they were, nothing new beside them.
TEST_F(SharedWritesTest, AFailedSaveKeepsEveryGeneration) {
    ::chmod(tmp.Path().c_str(), 0755);
    struct Failure {
        const char* name;
        // Runs the save in its failing setting; answers what went wrong beside the save itself.
        std::function<std::string(const Road&, const fs::path& dir)> run;
        bool leavesTemporary = false;
    };
    const std::vector<Failure> failures = {
        {"read-only file",
         [](const Road& road, const fs::path& dir) -> std::string {
             ::chmod((dir / "YQGLB.XML").c_str(), 0444);
             std::string out;
             for (int i = 0; i < 3; ++i)
                 if (road.save((dir / "YQGLB.XML").string())) out += "written; ";
             ::chmod((dir / "YQGLB.XML").c_str(), 0644);
             return out;
         }},
        {"read-only folder",
         [](const Road& road, const fs::path& dir) -> std::string {
             for (const auto& e : fs::directory_iterator(dir)) ::chown(e.path().c_str(), 65534, 65534);
             ::chown(dir.c_str(), 65534, 65534);
             ::chmod(dir.c_str(), 0555);
             const std::string out = test::AsNobody([&]() -> std::string {
                 std::string o;
                 for (int i = 0; i < 3; ++i)
                     if (road.save((dir / "YQGLB.XML").string())) o += "written; ";
                 return o;
             });
             ::chmod(dir.c_str(), 0755);
             return out;
         }},
        {"killed once written",
         [](const Road& road, const fs::path& dir) -> std::string {
             const pid_t pid = ::fork();
             if (pid == 0) {
                 SharedFileWrittenHookForTests = [](const std::string&) { ::raise(SIGKILL); };
                 road.save((dir / "YQGLB.XML").string());
                 ::_exit(3);
             }
             int status = 0;
             ::waitpid(pid, &status, 0);
             return WIFSIGNALED(status) ? "" : "the save ended without being killed";
         },
         true},
    };
    for (const Failure& failure : failures) {
        for (const Road& road : Roads()) {
            SCOPED_TRACE(std::string(failure.name) + ", " + road.name);
            const fs::path dir = tmp / "fail" / failure.name / road.name;
            Generations(dir);
            const auto before = Files(dir);
            EXPECT_EQ(failure.run(road, dir), "");
            auto after = Files(dir);
            if (failure.leavesTemporary) {
                // A killed writer's temporary file and writer lock stay for the next writer to
                // clear; they are nobody's data.
                std::erase_if(after, [](const auto& f) {
                    return f.first[0] == '.' && (f.first.ends_with(".tmp") || f.first.ends_with(".writer"));
                });
            }
            EXPECT_EQ(after, before);
        }
    }
}

// A small tmpfs of its own, filled to the last byte, in a private mount namespace.
TEST_F(SharedWritesTest, ASaveOnAFullDiskKeepsEveryGeneration) {
    const fs::path mnt = tmp / "disk";
    const std::string out = test::RunPrograms({[&]() -> std::string {
        if (::unshare(CLONE_NEWNS) != 0) return "skip";
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
        fs::create_directories(mnt);
        if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=1m") != 0) return "skip";
        std::string problems;
        for (const Road& road : Roads()) {
            const fs::path dir = mnt / road.name;
            Generations(dir);
            const auto before = Files(dir);
            const int fd = ::open((mnt / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            const std::string block(4096, 'f');
            while (::write(fd, block.data(), block.size()) > 0) {}
            while (::write(fd, block.data(), 1) > 0) {}
            ::close(fd);
            if (road.save((dir / "YQGLB.XML").string())) problems += std::string(road.name) + ": written; ";
            if (Files(dir) != before) problems += std::string(road.name) + ": file or generations changed; ";
            fs::remove(mnt / "filler");
        }
        return problems;
    }});
    if (out == "program 0: skip\n") GTEST_SKIP() << "no private mount namespace for a tmpfs here";
    EXPECT_EQ(out, "");
}

// An installation copied from Windows: folder and file in other cases than the program spells
// them. Every write lands in the file that was read, its generations turn under their own names,
// and nothing new appears beside them.
TEST_F(SharedWritesTest, WritesLandInTheFileTheReadResolved) {
    const struct {
        const char* folder;
        const char* file;
        const char* spelt;
    } cases[] = {
        {"PREF", "YQGLB.XML", "pref/yqglb.xml"},
        {"pref", "yqglb.xml", "PREF/YQGLB.XML"},
        {"Pref", "Yqglb.Xml", "Pref/YQGLB.xml"},
        {"PREF", "Yqglb.Xml", "pref/YQGLB.XML"},
    };
    for (const auto& c : cases) {
        for (const Road& road : Roads()) {
            SCOPED_TRACE(std::string(c.folder) + "/" + c.file + " spelt " + c.spelt + ", " + road.name);
            fs::remove_all(tmp / "case" / road.name);
            const fs::path dir = tmp / "case" / road.name / c.folder;
            Generations(dir, c.file);
            const std::string before = ReadBytes(dir / c.file);
            ASSERT_TRUE(road.save((tmp / "case" / road.name / c.spelt).string()));
            const auto after = Files(dir);
            EXPECT_EQ(after.size(), 4u) << "nothing new beside the file";
            EXPECT_NE(ReadBytes(dir / c.file), before);
            EXPECT_EQ(ReadBytes(dir / (std::string(c.file) + ".bak")), before);
            std::set<std::string> folders;
            for (const auto& e : fs::directory_iterator(tmp / "case" / road.name)) folders.insert(e.path().filename());
            EXPECT_EQ(folders, std::set<std::string>{c.folder});
        }
    }
    // The default settings file of an installation whose folder and file are spelt otherwise.
    fs::remove_all(tmp / "pref");
    Generations(tmp / "PREF", "Yqglb.Xml");
    ResetSettingsCache();
    ASSERT_TRUE(SetGlobalDefaultResidualLength(123.0f));
    EXPECT_FLOAT_EQ(GetGlobalSettings()->ausdrucke.DefaultResidualLength, 123.0f);
    EXPECT_NE(ReadBytes(tmp / "PREF" / "Yqglb.Xml").find("DefaultResidualLength=\"123"), std::string::npos);
    EXPECT_EQ(Files(tmp / "PREF").size(), 4u);
    EXPECT_FALSE(fs::exists(tmp / "pref"));
}

}  // namespace shared_writes
}  // namespace
}  // namespace quor
