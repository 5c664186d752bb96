// The numbered drawing archive when a step fails half way, when an index lists a number another
// index lists too, and when two programs write the same archive at once.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "ArchiveFixture.h"
#include "cadarchive/CadDos.h"
#include "files/FBasics.h"

namespace quor::cadarchivetest {
namespace {

namespace fs = std::filesystem;

class ArchiveWritersTest : public ArchiveTest {
protected:
    int32_t Number(const std::string& path, int32_t attributes = 511) {
        tExSearchRec s;
        EXPECT_EQ(fArchive->exFindFirst(path, attributes, s), cdOk) << path;
        fArchive->exFindClose(s);
        return s.fil_nr;
    }
    static std::string Content(tCadDos& archive, const std::string& path) { return DrawingContent(archive, path); }
    // Every stored entry of every index file: drawings by number, with their index's file name.
    std::multimap<int32_t, std::string> DrawingEntries() const {
        std::multimap<int32_t, std::string> all;
        for (const std::string& folder : {fBase, fBase + "/INHALT"})
            for (const auto& f : fs::directory_iterator(folder)) {
                const std::string name = f.path().filename().string();
                if (!f.is_regular_file() || !(name.rfind("INH", 0) == 0 || name.rfind("S", 0) == 0)) continue;
                for (const tDirEnt& e : ReadIndex(f.path().string()))
                    if (!e.IsDir()) all.emplace(e.number, f.path().filename().string() + ":" + e.DecodedName());
            }
        return all;
    }
    std::vector<std::string> Listed(tCadDos& archive, const std::string& folder) {
        std::vector<std::string> names;
        tExSearchRec s;
        for (int32_t r = archive.exFindFirst(folder + "\\*", 32, s); r == cdOk; r = archive.exFindNext(s))
            if ((s.attr & 16) == 0) names.push_back(s.Name8);
        return names;
    }
    static void MakeReadOnly(const std::string& file, bool on) {
        fs::permissions(file, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        on ? fs::perm_options::remove : fs::perm_options::add);
    }
};

// B1's data file cannot be erased: the tree stays as far as it got, and every entry still listed
// keeps its data file, so that no number listed is handed out again. TWICE (in a subfolder,
// erased first) and D2 list the same data file, which stays with D2.
TEST_F(ArchiveWritersTest, DeleteTreeFailingHalfWayLeavesEveryListedDrawingItsFile) {
    ASSERT_EQ(fArchive->exMakeDirSub("\\T\\SUB"), cdOk);
    for (const char* name : {"A", "B1", "C", "D2"}) Drawing(std::string("\\T\\") + name, name);
    Drawing("\\T\\SUB\\S", "S");
    const std::string keep = Drawing("\\KEEP", "KEEP");
    tDirEnt twice;
    twice.name = "TWICE";
    twice.number = Number("\\T\\D2");
    AppendRaw(IndexPath(Number("\\T\\SUB", 16)), twice);
    const std::string readOnly = fArchive->FilePath(*fArchive->Drive('C'), Number("\\T\\B1"));
    MakeReadOnly(readOnly, true);

    EXPECT_EQ(fArchive->DeleteTree("\\T"), cdIOError);
    EXPECT_EQ(Listed(*fArchive, "\\T"), (std::vector<std::string>{"B1", "C", "D2"}));
    EXPECT_EQ(fArchive->exChangeDir("\\T\\SUB"), cdPathNotFound);  // done before the failure
    // A second archive object (another workstation) takes free numbers only.
    auto other = NewArchive();
    std::unique_ptr<tFile> f;
    for (const char* name : {"\\NEW1", "\\NEW2", "\\NEW3"}) {
        ASSERT_EQ(other->exRewrite(f, name), cdOk);
        f->BlockWrite(name, 5);
        f->Close();
    }
    const auto entries = DrawingEntries();
    for (const auto& [number, entry] : entries)
        EXPECT_EQ(entries.count(number), 1u) << entry << " shares data file " << number;
    for (const char* name : {"B1", "C", "D2"}) EXPECT_EQ(Content(*other, std::string("\\T\\") + name), name);
    EXPECT_EQ(Content(*other, "\\KEEP"), "KEEP");

    MakeReadOnly(readOnly, false);
    EXPECT_EQ(fArchive->DeleteTree("\\T"), cdOk);
    EXPECT_FALSE(FilePresent(readOnly));
    EXPECT_TRUE(FilePresent(keep));
}

// Special folder -n keeps its index in the base folder as Sn.DAT.
TEST_F(ArchiveWritersTest, SpecialFolderIndexesLieInTheBaseFolder) {
    tDirEnt offer;
    offer.name = "OFFER1";
    offer.number = 77;
    AppendRaw(fBase + "/S1.DAT", offer);
    std::ofstream(fBase + "/DATEIEN/000077.CAD") << "offer";
    auto archive = NewArchive(3);
    EXPECT_EQ(Listed(*archive, "\\ANGEBOT"), (std::vector<std::string>{"OFFER1"}));
    EXPECT_EQ(Content(*archive, "\\ANGEBOT\\OFFER1"), "offer");

    std::unique_ptr<tFile> f;
    ASSERT_EQ(archive->exRewrite(f, "\\RECHNUNG\\R1"), cdOk);
    f->Close();
    EXPECT_EQ(Names(ReadIndex(fBase + "/S5.DAT")), (std::vector<std::string>{"R1"}));
    EXPECT_FALSE(fs::exists(fBase + "/INHALT/S5.DAT"));
    EXPECT_EQ(archive->exErase("\\RECHNUNG\\R1"), cdOk);
    EXPECT_TRUE(ReadIndex(fBase + "/S5.DAT").empty());
}

// An index of any number the layout can name may list a drawing as well: DeleteTree refuses the
// tree, and exErase takes the entry but leaves the data file to the alias.
TEST_F(ArchiveWritersTest, AliasesInIndexesOfLargeNumbersKeepTheDrawing) {
    const struct {
        const char* index;  // below the base folder
        int32_t folder;     // the folder number the root lists for it
    } rows[] = {
        {"INHALT/INH1000000000.DAT", 1000000000},
        {"INHALT/INH2147483647.DAT", 2147483647},
        {"S12.DAT", -12},
    };
    int32_t i = 0;
    for (const auto& row : rows) {
        const std::string k = "\\K" + std::to_string(++i);
        ASSERT_EQ(fArchive->exMakeDir(k), cdOk);
        const std::string data = Drawing(k + "\\A");
        tDirEnt alias;
        alias.name = "ALIAS";
        alias.number = Number(k + "\\A");
        AppendRaw(fBase + "/" + row.index, alias);
        if (row.folder > 0) {
            tDirEnt big;
            big.name = "BIG" + std::to_string(i);
            big.attr = 2;
            big.number = row.folder;
            AppendRaw(IndexPath(0), big);
        }
        EXPECT_EQ(fArchive->DeleteTree(k), cdBadIndexEntry) << row.index;
        EXPECT_TRUE(FilePresent(data)) << row.index;
        EXPECT_EQ(fArchive->exErase(k + "\\A"), cdOk) << row.index;
        EXPECT_TRUE(FilePresent(data)) << row.index;
        fs::remove(fBase + "/" + row.index);
    }
}

// exErase looks other entries up in listings it keeps between erases: entries written since
// through any archive object of this process, and index files added behind its back, count.
TEST_F(ArchiveWritersTest, EraseSeesEntriesWrittenAfterItsListingsWereRead) {
    ASSERT_EQ(fArchive->exMakeDir("\\K"), cdOk);
    ASSERT_EQ(fArchive->exMakeDir("\\T"), cdOk);
    Drawing("\\K\\FIRST");
    Drawing("\\K\\SECOND");
    // A damaged entry lists number 3, whose data file is missing: the next new drawing takes 3.
    tDirEnt stale;
    stale.name = "STALE";
    stale.number = 3;
    AppendRaw(IndexPath(Number("\\K", 16)), stale);
    tDirEnt alias;
    alias.name = "ALIAS";
    alias.number = 1;
    AppendRaw(IndexPath(Number("\\T", 16)), alias);
    ASSERT_EQ(fArchive->exErase("\\T\\ALIAS"), cdOk);  // the listings are read here
    auto other = NewArchive();
    std::unique_ptr<tFile> f;
    ASSERT_EQ(other->exRewrite(f, "\\T\\NEW"), cdOk);
    f->BlockWrite("new", 3);
    f->Close();
    ASSERT_EQ(Number("\\T\\NEW"), 3);
    EXPECT_EQ(fArchive->exErase("\\K\\STALE"), cdOk);
    EXPECT_EQ(Content(*fArchive, "\\T\\NEW"), "new");

    // An index file that appears later with an alias of NEW.
    alias.number = 3;
    AppendRaw(IndexPath(4321), alias);
    EXPECT_EQ(fArchive->exErase("\\T\\NEW"), cdOk);
    EXPECT_TRUE(FilePresent(fArchive->FilePath(*fArchive->Drive('C'), 3)));
}

// Two workstations (processes) create drawings at the same moment, each in a folder of its own
// and both in one folder: every drawing is listed, every data file has exactly one entry and
// holds what its creator wrote.
std::string DrawingName(int32_t process, int32_t i) {
    std::string name = "W";
    name += std::to_string(process);
    name += '-';
    name += std::to_string(i);
    return name;
}

TEST_F(ArchiveWritersTest, TwoProcessesCreatingDrawingsAtOnceLoseNone) {
    constexpr int32_t kEach = 150;
    const struct {
        const char* name;
        const char* folders[2];
    } rows[] = {{"own folders", {"\\P1", "\\P2"}}, {"one folder", {"\\BOTH", "\\BOTH"}}};
    for (const auto& row : rows) {
        for (const char* folder : row.folders) fArchive->exMakeDir(folder);
        int start[2];
        ASSERT_EQ(pipe(start), 0);
        std::vector<pid_t> children;
        for (int32_t p = 0; p < 2; ++p) {
            const pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                ::close(start[1]);
                char c;
                if (::read(start[0], &c, 1) != 0) _exit(3);  // runs when the parent lets go
                auto archive = NewArchive();
                for (int32_t i = 0; i < kEach; ++i) {
                    const std::string name = DrawingName(p, i);
                    std::unique_ptr<tFile> f;
                    if (archive->exRewrite(f, std::string(row.folders[p]) + "\\" + name) != cdOk || !f) _exit(1);
                    if (!f->BlockWrite(name.data(), static_cast<uint16_t>(name.size()))) _exit(2);
                    f->Close();
                }
                archive.reset();
                _exit(0);
            }
            children.push_back(pid);
        }
        ::close(start[0]);
        ::close(start[1]);
        for (const pid_t pid : children) {
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << row.name << ": " << status;
        }
        auto archive = NewArchive();
        int32_t lost = 0, wrong = 0;
        for (int32_t p = 0; p < 2; ++p)
            for (int32_t i = 0; i < kEach; ++i) {
                const std::string name = DrawingName(p, i);
                std::string path = row.folders[p];
                path += "\\" + name;
                const std::string content = Content(*archive, path);
                lost += content == "<no drawing>";
                wrong += content != "<no drawing>" && content != name;
            }
        EXPECT_EQ(lost, 0) << row.name;
        EXPECT_EQ(wrong, 0) << row.name;
        const auto entries = DrawingEntries();
        int32_t shared = 0;
        for (auto it = entries.begin(); it != entries.end(); it = entries.upper_bound(it->first))
            shared += entries.count(it->first) > 1;
        EXPECT_EQ(shared, 0) << row.name;
        for (const char* folder : row.folders) fArchive->DeleteTree(folder);
    }
}

}  // namespace
}  // namespace quor::cadarchivetest
