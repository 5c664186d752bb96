// Drawing containers as workstations use them: several programs writing one container, programs
// killed at each step of a change, a full disk, damaged containers, odd names, links and modes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "files/ZipUnit.h"
#include "masterdata/QuorCadZip.Resource.Zip.h"
#include "masterdata/QuorCadZip.h"
#include "platform/zip/ZipArchive.h"
#include "support/AsNobody.h"
#include "support/DiskFull.h"
#include "support/TempDir.h"
#include "TwoProcesses.h"
#include "StreamText.h"

namespace quor {
namespace {

namespace fs = std::filesystem;

// A drawing of about 2 KiB that names its key and version, so that a read shows whether it is whole.
std::string Drawing(const std::string& key, int version) {
    std::string s = "drawing " + key + " v" + std::to_string(version) + "\n";
    for (int i = 0; s.size() < 2048; ++i) s += "LINE " + std::to_string(i * 37 % 1009) + " " + key + "\n";
    return s;
}

using test::Bytes;
using test::Text;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// The version of key's drawing as read (0: none), or -1 when the read is not a whole drawing of it.
int VersionRead(tQuorCadZipFile& f, const std::string& key) {
    auto s = f.GetEntryStream(key);
    if (!s) return 0;
    const std::string got = Text(s.get());
    for (int v = 1; v <= 3; ++v)
        if (got == Drawing(key, v)) return v;
    return -1;
}

// "K" or "G" with a number (appended: the literal-plus-temporary form warns falsely at -O2).
std::string Name(char c, int i) {
    std::string s(1, c);
    s += std::to_string(i);
    return s;
}

// Runs body in a forked child that ends with body's answer; answers the wait status.
int InChild(const std::function<int()>& body) {
    const pid_t pid = fork();
    if (pid == 0) {
        int rc = 99;
        try {
            rc = body();
        } catch (...) {
        }
        _exit(rc);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

class QczSharedTest : public ::testing::Test {
protected:
    void TearDown() override {
        zip::SetSaveHookForTests(nullptr);
        SetQczWriteLockTimeout(30000);
    }
    // A container with K1..K5, drawings G1..G5 in version 1.
    void MakeFive() {
        tQuorCadZipFile f(0, qcz, false, nullptr);
        f.Update([&] {  // one save
            for (int i = 1; i <= 5; ++i) {
                auto d = Bytes(Drawing(Name('K', i), 1));
                f.AddEntry(Name('K', i), Name('G', i), &d);
            }
        });
        f.Close();
    }
    test::TempDir tmp{"qczshared"};
    std::string qcz = (tmp / "KFM.QCZ").string();
};

// ---- several programs ---------------------------------------------------------------------------

TEST_F(QczSharedTest, TwoWritersAndAReaderLoseNothing) {
    int stopPipe[2];
    ASSERT_EQ(pipe(stopPipe), 0);
    auto writer = [&](const std::string& prefix) {
        return [&, prefix] {
            tQuorCadZipFile f(0, qcz, false, nullptr);
            for (int i = 0; i < 50; ++i) {
                const std::string key = prefix + std::to_string(i);
                auto d = Bytes(Drawing(key, 1));
                f.AddEntry(key, tQuorCadZipFile::GenerateFileGuid(), &d);
                if (i % 10 == 9) f.Close();  // a workstation closes its master file now and then
            }
            f.Close();
            return 0;
        };
    };
    // The reader opens the container again and again and reads every drawing it lists.
    const pid_t reader = fork();
    if (reader == 0) {
        close(stopPipe[1]);
        fcntl(stopPipe[0], F_SETFL, O_NONBLOCK);
        int bad = 0, rounds = 0;
        char c;
        try {
            while (read(stopPipe[0], &c, 1) < 0 && errno == EAGAIN) {
                tQuorCadZipFile f(0, qcz, false, nullptr);
                for (auto* e : f.GetEntries(""))
                    if (VersionRead(f, e->nummer) != 1) ++bad;
                ++rounds;
            }
        } catch (...) {
            bad += 1000;
        }
        _exit(bad > 0 ? std::min(bad, 200) : (rounds > 0 ? 0 : 201));
    }
    close(stopPipe[0]);
    pid_t a = fork();
    if (a == 0) _exit([&] { try { return writer("A")(); } catch (...) { return 99; } }());
    pid_t b = fork();
    if (b == 0) _exit([&] { try { return writer("B")(); } catch (...) { return 99; } }());
    int sa = 0, sb = 0, sr = 0;
    waitpid(a, &sa, 0);
    waitpid(b, &sb, 0);
    close(stopPipe[1]);
    waitpid(reader, &sr, 0);
    EXPECT_TRUE(WIFEXITED(sa) && WEXITSTATUS(sa) == 0) << sa;
    EXPECT_TRUE(WIFEXITED(sb) && WEXITSTATUS(sb) == 0) << sb;
    EXPECT_TRUE(WIFEXITED(sr) && WEXITSTATUS(sr) == 0) << "reader: " << WEXITSTATUS(sr);

    tQuorCadZipFile f(0, qcz, false, nullptr);
    EXPECT_EQ(f.GetEntries("").size(), 100u);
    int whole = 0;
    for (const char* p : {"A", "B"})
        for (int i = 0; i < 50; ++i) whole += VersionRead(f, p + std::to_string(i)) == 1;
    EXPECT_EQ(whole, 100);
}

// A writer holding the lock: readers go on with the last saved container, another writer waits
// and then gives up with an error that names the container, and gets through once it is free.
TEST_F(QczSharedTest, AWriterWaitsBoundedForTheLock) {
    MakeFive();
    test::TwoProcesses p;
    const int rc = p.Run(
        [&](test::TwoProcesses& turn) {
            tQuorCadZipFile f(0, qcz, false, nullptr);
            f.Update([&] {
                auto d = Bytes(Drawing("K9", 1));
                f.AddEntry("K9", "G9", &d);
                turn.Step();  // the parent tries while the lock is held
            });
            turn.Done();
            return 0;
        },
        [&](test::TwoProcesses& turn) {
            ASSERT_TRUE(turn.Wait());
            SetQczWriteLockTimeout(300);
            tQuorCadZipFile g(0, qcz, false, nullptr);
            EXPECT_EQ(VersionRead(g, "K1"), 1);
            EXPECT_EQ(VersionRead(g, "K9"), 0);  // not saved yet
            auto d = Bytes(Drawing("K8", 1));
            try {
                g.AddEntry("K8", "G8", &d);
                ADD_FAILURE() << "a second writer got through";
            } catch (const EQczBusy& e) {
                EXPECT_NE(e.Message().find(qcz), std::string::npos) << e.Message();
            }
            EXPECT_EQ(VersionRead(g, "K1"), 1);  // reads go on after the refusal
            turn.Step();
            SetQczWriteLockTimeout(10000);
            g.AddEntry("K8", "G8", &d);
            g.Close();
        });
    EXPECT_EQ(rc, 0);
    tQuorCadZipFile f(0, qcz, false, nullptr);
    EXPECT_EQ(f.GetEntries("").size(), 7u);
    EXPECT_EQ(VersionRead(f, "K8"), 1);
    EXPECT_EQ(VersionRead(f, "K9"), 1);
}

// ---- killed programs ----------------------------------------------------------------------------

// A change killed after each of its steps: the next program finds every other drawing, and the
// changed one old or new with its key; the lock went with the killed program.
TEST_F(QczSharedTest, KilledAfterEachStepOfAddReplaceAndRemove) {
    struct Op {
        const char* name;
        std::function<void(tQuorCadZipFile&)> run;
        std::string key;
        std::vector<int> allowed;  // versions the key may have afterwards (0: gone)
    };
    const std::vector<Op> ops = {
        {"add", [](tQuorCadZipFile& f) { auto d = Bytes(Drawing("K6", 1)); f.AddEntry("K6", "G6", &d); }, "K6", {0, 1}},
        {"replace",
         [](tQuorCadZipFile& f) {
             auto d = Bytes(Drawing("K3", 2));
             f.Update([&] {
                 const std::string guid = f.GetEntryFileGuid("K3", -1);
                 f.RemoveEntry("K3", -1);
                 f.AddEntry("K3", -1, guid, &d);
             });
         },
         "K3", {1, 2}},
        {"update", [](tQuorCadZipFile& f) { auto d = Bytes(Drawing("K2", 3)); f.UpdateEntry("K2", -1, &d); }, "K2", {1, 3}},
        {"remove", [](tQuorCadZipFile& f) { f.RemoveEntry("K4", -1); }, "K4", {0, 1}},
    };
    for (const Op& op : ops) {
        for (const std::string step : {"changed", "written", "replaced"}) {
            SCOPED_TRACE(std::string(op.name) + " killed after " + step);
            fs::remove_all(tmp.Path());
            fs::create_directories(tmp.Path());
            MakeFive();
            const int status = InChild([&] {
                zip::SetSaveHookForTests([&](const std::string& s) {
                    if (s == step) raise(SIGKILL);
                });
                tQuorCadZipFile f(0, qcz, false, [&](void*) {
                    if (step == "changed") raise(SIGKILL);
                });
                (void)f.GetEntries("");
                op.run(f);
                return 1;  // the step was never reached
            });
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
            SetQczWriteLockTimeout(2000);
            tQuorCadZipFile f(0, qcz, false, nullptr);
            for (int i = 1; i <= 6; ++i) {
                const std::string key = Name('K', i);
                const int v = VersionRead(f, key);
                const bool hasKey = !f.GetEntryFileGuid(key, -1).empty();
                if (key == op.key) {
                    EXPECT_NE(std::find(op.allowed.begin(), op.allowed.end(), v), op.allowed.end()) << key << " " << v;
                    EXPECT_EQ(hasKey, v != 0) << key;  // a key always with its drawing
                } else if (i <= 5) {
                    EXPECT_EQ(v, 1) << key;
                }
            }
            auto d = Bytes(Drawing("K7", 1));
            f.AddEntry("K7", "G7", &d);  // the killed program's lock is gone
            f.Close();
            EXPECT_EQ(VersionRead(f, "K1"), 1);
            EXPECT_EQ(VersionRead(f, "K7"), 1);
        }
    }
}

// A save killed before its new file took the container's place leaves a temporary file; the next
// save removes it once it is provably a dead writer's (unlocked and ten minutes old), and removes
// the leftovers of earlier versions' saves ("NAME.QCZ.XXXXXX") by the same rule.
TEST_F(QczSharedTest, LeftoversOfKilledSavesAreRemoved) {
    MakeFive();
    const int status = InChild([&] {
        zip::SetSaveHookForTests([](const std::string& s) {
            if (s == "written") raise(SIGKILL);
        });
        tQuorCadZipFile f(0, qcz, false, nullptr);
        auto d = Bytes(Drawing("K6", 1));
        f.AddEntry("K6", "G6", &d);
        return 1;
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    auto others = [&] {
        std::vector<std::string> names;
        for (const auto& n : tmp.Names())
            if (n != "KFM.QCZ") names.push_back(n);
        return names;
    };
    ASSERT_EQ(others().size(), 1u);  // the killed save's temporary file
    const std::string killed = (tmp / others()[0]).string();
    const std::string oldLegacy = (tmp / "KFM.QCZ.a1B2c3").string(), youngLegacy = (tmp / "KFM.QCZ.Zz9Yy8").string();
    WriteFile(oldLegacy, "PK");
    WriteFile(youngLegacy, "PK");
    const auto aged = fs::file_time_type::clock::now() - std::chrono::minutes(11);
    fs::last_write_time(killed, aged);
    fs::last_write_time(oldLegacy, aged);
    {
        tQuorCadZipFile f(0, qcz, false, nullptr);
        auto d = Bytes(Drawing("K7", 1));
        f.AddEntry("K7", "G7", &d);
        f.Close();
        EXPECT_EQ(VersionRead(f, "K1"), 1);
    }
    EXPECT_EQ(others(), std::vector<std::string>{"KFM.QCZ.Zz9Yy8"});  // a young one may be a live writer's
}

// ---- names, the index, pending changes, empty containers ---------------------------------------

TEST_F(QczSharedTest, DeletesAndReplacesAreExactInBothStorages) {
    for (bool tmpDir : {false, true}) {
        SCOPED_TRACE(tmpDir ? "temporary folder" : "zip");
        fs::remove(qcz);
        const std::vector<std::pair<std::string, std::string>> keys = {
            {"A", "*"}, {"B", "G?1"}, {"C", "GX1"}, {"D", "gx1"}, {"E", "G01"}, {"F", "*.*"}};
        {
            tQuorCadZipFile f(0, qcz, false, nullptr);
            f.SetUseTmpZipDir(tmpDir);
            for (const auto& [k, g] : keys) {
                auto d = Bytes(Drawing(k, 1));
                f.AddEntry(k, g, &d);
            }
            f.Close();
            f.RemoveEntry("A", -1);  // GUID "*"
            f.RemoveEntry("B", -1);  // GUID "G?1"
            f.Close();
        }
        tQuorCadZipFile f(0, qcz, false, nullptr);
        EXPECT_EQ(VersionRead(f, "A"), 0);
        EXPECT_EQ(VersionRead(f, "B"), 0);
        for (const char* k : {"C", "D", "E", "F"}) EXPECT_EQ(VersionRead(f, k), 1) << k;  // GX1 and gx1 both
    }
}

// Whatever keeps the index from being read refuses changes, and the container stays as it was.
TEST_F(QczSharedTest, AnIndexThatCannotBeReadRefusesChanges) {
    auto build = [&](const std::string& index, const std::string& password) {
        fs::remove(qcz);
        TQuorAbbreviaZip z;
        z.SetFileName(qcz);
        z.SetPassword(password);
        auto i = Bytes(index);
        z.AddFileFromStream("Index.Xml", i);
        auto d = Bytes(Drawing("K1", 1));
        z.AddFileFromStream("G1", d);
        z.DoZip();
    };
    std::string index = "<INDEX_DB>";
    for (int i = 1; i <= 6; ++i)
        index += "<Entry FileGUID=\"G1\" Mime=\"" + TIndexXmlDbEntry::GenerateMime(Name('K', i)) + "\"/>";
    index += "</INDEX_DB>";
    struct Case {
        const char* name;
        std::function<void()> make;
    };
    const std::vector<Case> cases = {
        {"CRC error",
         [&] {
             build(index, ZipContainerPassword());
             zip::ZipArchive a;
             a.OpenFile(qcz);
             const auto& item = a.Items()[static_cast<std::size_t>(a.FindExact("Index.Xml"))];
             std::string z = ReadFile(qcz);
             z[item.DataOffset + item.CompressedSize - 3] ^= 0x55;
             WriteFile(qcz, z);
         }},
        {"empty entry", [&] { build("", ZipContainerPassword()); }},
        {"other password", [&] { build(index, "another"); }},
        {"over the size limit", [&] { build(index, ZipContainerPassword()); SetMaxZipEntryInMemory(64); }},
    };
    const int64_t limit = MaxZipEntryInMemory();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        const std::string before = ReadFile(qcz);
        {
            tQuorCadZipFile f(0, qcz, false, nullptr);
            try {
                (void)f.GetEntries("");
            } catch (const Exception&) {
            }
            auto d = Bytes(Drawing("NEW", 1));
            EXPECT_THROW(f.AddEntry("NEW", "G9", &d), EQczIndexDamaged);
            EXPECT_THROW(f.AddEntryRef("NEW", -1, "G1"), EQczIndexDamaged);
            f.Close();
        }
        SetMaxZipEntryInMemory(limit);
        EXPECT_EQ(ReadFile(qcz), before);
    }
}

// A change of the index alone while the container is closed is saved, not forgotten.
TEST_F(QczSharedTest, IndexChangesWhileClosedAreSaved) {
    struct Case {
        const char* name;
        std::function<void(tQuorCadZipFile&)> change;
        std::map<std::string, int> expected;
    };
    const std::vector<Case> cases = {
        {"reference added", [](tQuorCadZipFile& f) { f.AddEntryRef("K2", -1, "G1"); }, {{"K1", 1}, {"K2", 1}}},
        {"shared key removed", [](tQuorCadZipFile& f) { f.RemoveEntry("KS", -1); }, {{"K1", 1}, {"KS", 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(qcz);
        {
            tQuorCadZipFile f(0, qcz, false, nullptr);
            auto d = Bytes(Drawing("K1", 1));
            f.AddEntry("K1", "G1", &d);
            f.AddEntryRef("KS", -1, "G1");
            f.Close();
        }
        {
            TQCZFileHandler h(0);
            h.SetQCZName((tmp / "KFM.DAT").string());
            auto* f = h.GetQuorCadZipFile(false);
            ASSERT_NE(f, nullptr);
            (void)f->GetEntries("");
            h.Close();
            c.change(*f);
            h.Close();  // the master file's close
        }
        tQuorCadZipFile f(0, qcz, false, nullptr);
        for (const auto& [key, v] : c.expected) {
            const auto s = f.GetEntryStream(key);
            EXPECT_EQ(s ? (Text(s.get()) == Drawing("K1", 1) ? 1 : -1) : 0, v) << key;
        }
    }
}

TEST_F(QczSharedTest, AnEmptyContainerTakesTheFirstDrawing) {
    WriteFile(qcz, "");
    TQCZFileHandler h(0);
    h.SetQCZName((tmp / "KFM.DAT").string());
    auto* f = h.GetQuorCadZipFile(false);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->GetEntries("").empty());
    auto d = Bytes(Drawing("K1", 1));
    f->AddEntry("K1", "G1", &d);
    h.Close();
    tQuorCadZipFile g(0, qcz, false, nullptr);
    EXPECT_EQ(VersionRead(g, "K1"), 1);
    zip::ZipArchive a;
    a.OpenFile(qcz);
    EXPECT_GE(a.FindExact("Index.Xml"), 0);
}

// ---- the file itself: links, modes, a read-only container ----------------------------------------

TEST_F(QczSharedTest, SavesThroughALinkKeepingTheModeAndRefuseReadOnly) {
    fs::create_directories(tmp / "shared");
    const std::string shared = (tmp / "shared" / "REAL.QCZ").string();
    {
        tQuorCadZipFile f(0, shared, false, nullptr);
        auto d = Bytes(Drawing("K1", 1));
        f.AddEntry("K1", "G1", &d);
    }
    fs::create_symlink(shared, qcz);
    ::chmod(shared.c_str(), 0640);
    {
        tQuorCadZipFile f(0, qcz, false, nullptr);
        auto d = Bytes(Drawing("K2", 1));
        f.AddEntry("K2", "G2", &d);
        f.Close();
    }
    EXPECT_TRUE(fs::is_symlink(qcz));
    struct stat st {};
    ASSERT_EQ(::stat(shared.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    {
        tQuorCadZipFile f(0, shared, false, nullptr);
        EXPECT_EQ(VersionRead(f, "K1"), 1);
        EXPECT_EQ(VersionRead(f, "K2"), 1);
    }
    ::chmod(shared.c_str(), 0444);
    const std::string before = ReadFile(shared);
    {
        tQuorCadZipFile f(0, qcz, false, nullptr);
        auto d = Bytes(Drawing("K3", 1));
        EXPECT_THROW(f.AddEntry("K3", "G3", &d), Exception);
        EXPECT_EQ(VersionRead(f, "K2"), 1);
    }
    EXPECT_EQ(ReadFile(shared), before);
}

// ---- failed saves and damage ----------------------------------------------------------------------

// A save that fails drops its change and tells the caller; the saved container stays as it was and
// can still be read, and the next change gets through.
TEST_F(QczSharedTest, AFailedSaveKeepsTheSavedContainerReadable) {
    MakeFive();
    const std::string before = ReadFile(qcz);
    {
        tQuorCadZipFile f(0, qcz, false, nullptr);
        auto d = Bytes(Drawing("K6", 1));
        {
            test::DiskFullAfter full(512);
            EXPECT_THROW(f.AddEntry("K6", "G6", &d), Exception);
        }
        EXPECT_EQ(VersionRead(f, "K1"), 1);
        EXPECT_EQ(VersionRead(f, "K6"), 0);
        EXPECT_EQ(ReadFile(qcz), before);
        f.AddEntry("K6", "G6", &d);
        f.Close();
        EXPECT_EQ(VersionRead(f, "K6"), 1);
    }
    // As a user whose folder became read-only: the save cannot even begin.
    const fs::path folder = tmp / "user";
    fs::create_directories(folder);
    fs::permissions(tmp.Path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    const std::string own = (folder / "OWN.QCZ").string();
    const std::string err = test::AsNobody([&]() -> std::string {
        try {
            {
                tQuorCadZipFile f(0, own, false, nullptr);
                auto d = Bytes(Drawing("K1", 1));
                f.AddEntry("K1", "G1", &d);
                f.Close();
            }
            ::chmod(folder.c_str(), 0555);
            tQuorCadZipFile f(0, own, false, nullptr);
            auto d = Bytes(Drawing("K2", 1));
            bool refused = false;
            try {
                f.AddEntry("K2", "G2", &d);
            } catch (const Exception&) {
                refused = true;
            }
            std::string out;
            if (!refused) out += "the save went through; ";
            if (VersionRead(f, "K1") != 1) out += "K1 unreadable after the failed save; ";
            if (VersionRead(f, "K2") != 0) out += "K2 there; ";
            ::chmod(folder.c_str(), 0755);
            return out;
        } catch (const std::exception& e) {
            ::chmod(folder.c_str(), 0755);
            return e.what();
        }
    });
    EXPECT_EQ(err, "");
}

// The temporary-folder storage keeps a drawing's last good content when its rewrite fails.
TEST_F(QczSharedTest, TmpDirStorageKeepsTheLastGoodDrawingAfterAFailedRewrite) {
    {
        TQuorCadZipFileResource r(0, qcz, nullptr);
        r.SetUseTmpZipDir(true);
        auto d1 = Bytes(Drawing("K1", 1));
        r.AddEntry(std::make_unique<TIndexXmlDbEntry>("K1", "G1", TIndexXmlDbEntry::GenerateMime("K1")), &d1);
        std::string big = Drawing("K1", 2);
        while (big.size() < 200000) big += big;
        auto d2 = Bytes(big);
        {
            test::DiskFullAfter full(1000);
            EXPECT_THROW(r.UpdateEntry("K1", -1, &d2), Exception);
        }
        r.Close();
    }
    tQuorCadZipFile f(0, qcz, false, nullptr);
    EXPECT_EQ(VersionRead(f, "K1"), 1);
}

// One drawing whose local header is damaged costs only itself: the index and the other drawings
// read, and changes go on.
TEST_F(QczSharedTest, ADamagedDrawingCostsOnlyItself) {
    MakeFive();
    {
        zip::ZipArchive a;
        a.OpenFile(qcz);
        const auto& item = a.Items()[static_cast<std::size_t>(a.FindExact("G2"))];
        std::string z = ReadFile(qcz);
        z[item.LocalHeaderOffset + 14] ^= 0x5A;  // the local header's CRC
        WriteFile(qcz, z);
    }
    tQuorCadZipFile f(0, qcz, false, nullptr);
    EXPECT_EQ(f.GetEntries("").size(), 5u);
    EXPECT_THROW(f.GetEntryStream("K2"), Exception);
    for (const char* k : {"K1", "K3", "K4", "K5"}) EXPECT_EQ(VersionRead(f, k), 1) << k;
    auto d = Bytes(Drawing("K6", 1));
    f.AddEntry("K6", "G6", &d);
    f.Close();
    tQuorCadZipFile g(0, qcz, false, nullptr);
    for (const char* k : {"K1", "K3", "K4", "K5", "K6"}) EXPECT_EQ(VersionRead(g, k), 1) << k;
}

}  // namespace
}  // namespace quor

namespace quor {
namespace {

// A container whose name is spelled in another case on disk (names come from Windows) is the
// same container: a change keeps its drawings and makes no second file.
TEST_F(QczSharedTest, AContainerSpelledInAnotherCaseIsTheSameContainer) {
    MakeFive();
    fs::rename(qcz, tmp / "kfm.qcz");
    {
        tQuorCadZipFile f(0, qcz, false, nullptr);
        auto d = Bytes(Drawing("K6", 1));
        f.AddEntry("K6", "G6", &d);
        f.Close();
    }
    EXPECT_EQ(tmp.Names(), std::vector<std::string>{"kfm.qcz"});
    tQuorCadZipFile f(0, qcz, false, nullptr);
    for (const char* k : {"K1", "K5", "K6"}) EXPECT_EQ(VersionRead(f, k), 1) << k;
}

}  // namespace
}  // namespace quor
