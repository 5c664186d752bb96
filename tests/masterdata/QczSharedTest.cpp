// Drawing containers as workstations use them: several programs writing one container, programs
// killed at each step of a change, a full disk, damaged containers, odd names, links and modes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "files/ZipUnit.h"
#include "masterdata/QuorCadZip.Resource.Zip.h"
#include "masterdata/QuorCadZip.h"
#include "platform/zip/ZipArchive.h"
#include "support/AsNobody.h"
#include "support/DiskFull.h"
#include "support/Sweep.h"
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
    // Each writer reports every change it made on this pipe; the reader reads the container once
    // for what came in since its last round, and ends when both writers have ended.
    int savedPipe[2];
    ASSERT_EQ(pipe(savedPipe), 0);
    auto writer = [&](const std::string& prefix) {
        return [&, prefix] {
            tQuorCadZipFile f(0, qcz, false, nullptr);
            for (int i = 0; i < 50; ++i) {
                const std::string key = prefix + std::to_string(i);
                auto d = Bytes(Drawing(key, 1));
                f.AddEntry(key, tQuorCadZipFile::GenerateFileGuid(), &d);
                if (i % 10 == 9) f.Close();  // a workstation closes its master file now and then
                (void)!::write(savedPipe[1], "s", 1);  // a reader that has ended wants no more
            }
            f.Close();
            return 0;
        };
    };
    // The reader opens the container again and again and reads every drawing it lists.
    const pid_t reader = fork();
    if (reader == 0) {
        close(savedPipe[1]);
        int bad = 0, rounds = 0;
        char c[128];
        try {
            for (;;) {
                tQuorCadZipFile f(0, qcz, false, nullptr);
                for (auto* e : f.GetEntries(""))
                    if (VersionRead(f, e->nummer) != 1) ++bad;
                ++rounds;
                ssize_t n;
                while ((n = read(savedPipe[0], c, sizeof c)) < 0 && errno == EINTR) {
                }
                if (n <= 0) break;
            }
        } catch (...) {
            bad += 1000;
        }
        _exit(bad > 0 ? std::min(bad, 200) : (rounds > 0 ? 0 : 201));
    }
    close(savedPipe[0]);
    pid_t a = fork();
    if (a == 0) _exit([&] { try { return writer("A")(); } catch (...) { return 99; } }());
    pid_t b = fork();
    if (b == 0) _exit([&] { try { return writer("B")(); } catch (...) { return 99; } }());
    close(savedPipe[1]);
    int sa = 0, sb = 0, sr = 0;
    waitpid(a, &sa, 0);
    waitpid(b, &sb, 0);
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
// save (which holds the container's lock) removes it at once, in both storages. The user's own
// files beside the container stay, however old and whatever they are called.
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
    const auto aged = fs::file_time_type::clock::now() - std::chrono::minutes(11);
    const std::vector<std::string> users = {"KFM.QCZ.2024q1", "KFM.QCZ.Zz9Yy8", "KFM.QCZ.a1B2c3", "KFM.QCZ.backup"};
    for (const auto& u : users) {
        WriteFile((tmp / u).string(), "PK");
        fs::last_write_time(tmp / u, aged);
    }
    for (int i = 7; i <= 8; ++i) {
        tQuorCadZipFile f(0, qcz, false, nullptr);
        f.SetUseTmpZipDir(i == 8);
        auto d = Bytes(Drawing(Name('K', i), 1));
        f.AddEntry(Name('K', i), Name('G', i), &d);
        f.Close();
        EXPECT_EQ(VersionRead(f, "K1"), 1);
        EXPECT_EQ(others(), users) << i;
    }
    for (const auto& u : users) EXPECT_EQ(ReadFile((tmp / u).string()), "PK") << u;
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

namespace quor {
namespace {

std::string UnzipTest(const std::string& zip) {
    std::string out;
    FILE* p = popen(("unzip -t -P '" + ZipContainerPassword() + "' '" + zip + "' 2>&1").c_str(), "r");
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    return pclose(p) == 0 ? std::string() : out;
}

std::vector<std::string> TmpFolders(const std::string& prefix) {
    std::vector<std::string> out;
    const fs::path root = TQuorCadZipTmpDirStorage::TmpRoot();
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().compare(0, prefix.size(), prefix) == 0)
            out.push_back(it->path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// "<stem>_<hash>_", the start of every temporary folder of the container of that name.
std::string TmpFolderPrefix(const std::string& container) { return TQuorCadZipTmpDirStorage(container).TmpDirPrefix(); }

// ---- one name on disk ---------------------------------------------------------------------------

// A container named with "\" (as Windows names come) is one file for the lock, the saves and the
// readers: save after save keeps every drawing, and nothing lands beside it.
TEST_F(QczSharedTest, ABackslashNameIsOneContainer) {
    fs::create_directories(tmp / "sub");
    const std::string windowsName = (tmp / "sub").string() + "\\KFM.QCZ";
    const std::string onDisk = (tmp / "sub" / "KFM.QCZ").string();
    for (bool tmpDir : {false, true}) {
        SCOPED_TRACE(tmpDir ? "temporary folder" : "zip");
        fs::remove(onDisk);
        {
            tQuorCadZipFile f(0, windowsName, false, nullptr);
            f.SetUseTmpZipDir(tmpDir);
            for (int i = 1; i <= 3; ++i) {
                auto d = Bytes(Drawing(Name('K', i), 1));
                f.AddEntry(Name('K', i), Name('G', i), &d);  // each its own save
            }
            EXPECT_EQ(VersionRead(f, "K1"), 1);
            f.Close();
        }
        EXPECT_EQ(tmp.Names(), std::vector<std::string>{"sub"});
        std::vector<std::string> inSub;
        for (const auto& e : fs::directory_iterator(tmp / "sub")) inSub.push_back(e.path().filename().string());
        EXPECT_EQ(inSub, std::vector<std::string>{"KFM.QCZ"});
        for (const std::string& name : {windowsName, onDisk}) {
            tQuorCadZipFile f(0, name, false, nullptr);
            EXPECT_EQ(f.GetEntries("").size(), 3u);
            for (int i = 1; i <= 3; ++i) EXPECT_EQ(VersionRead(f, Name('K', i)), 1) << name;
        }
        EXPECT_EQ(UnzipTest(onDisk), "");
    }
}

// ---- a failed read costs nothing ---------------------------------------------------------------

// A read error on another drawing while a change is saved refuses the save: the container stays
// byte for byte as it was, every drawing with its key. The zip storage drops the change; the
// temporary folder keeps it for the next Close.
TEST_F(QczSharedTest, AReadErrorDuringAnotherChangeRefusesIt) {
    for (bool tmpDir : {false, true}) {
        SCOPED_TRACE(tmpDir ? "temporary folder" : "zip");
        fs::remove(qcz);
        MakeFive();
        std::uint64_t at = 0;
        {
            zip::ZipArchive a;
            a.OpenFile(qcz);
            at = a.Items()[static_cast<std::size_t>(a.FindExact("G2"))].LocalHeaderOffset;
        }
        const std::string before = ReadFile(qcz);
        {
            tQuorCadZipFile f(0, qcz, false, nullptr);
            f.SetUseTmpZipDir(tmpDir);
            EXPECT_EQ(f.GetEntries("").size(), 5u);
            zip::SetReadFaultForTests([&](const std::string&, std::uint64_t offset) { return offset == at; });
            auto d = Bytes(Drawing("K6", 1));
            if (tmpDir) {
                // Kept in the private folder: the pack at Close meets the error and keeps the change.
                f.AddEntry("K6", "G6", &d);
                EXPECT_THROW(f.Close(), Exception);
            } else {
                EXPECT_THROW(f.AddEntry("K6", "G6", &d), Exception);
            }
            zip::SetReadFaultForTests(nullptr);
            EXPECT_EQ(ReadFile(qcz), before);
            EXPECT_EQ(VersionRead(f, "K2"), 1);
            EXPECT_EQ(VersionRead(f, "K6"), tmpDir ? 1 : 0);
            f.Close();
        }
        tQuorCadZipFile g(0, qcz, false, nullptr);
        for (int i = 1; i <= 5; ++i) EXPECT_EQ(VersionRead(g, Name('K', i)), 1) << i;
        EXPECT_EQ(VersionRead(g, "K6"), tmpDir ? 1 : 0);
    }
}

// ---- odd names ----------------------------------------------------------------------------------

// A drawing name in another spelling of a name, or the index's own name, is refused with a clear
// error before anything is locked or written: no other drawing is overwritten and the file stays.
TEST_F(QczSharedTest, OddDrawingNamesAreRefused) {
    const std::vector<std::string> odd = {"G1/", "G1\\", "./G1", "a//b", "./G9", "Index.Xml", "INDEX.XML",
                                          "../G1", "/G1", "a/./b", "G1:x"};
    for (bool tmpDir : {false, true}) {
        SCOPED_TRACE(tmpDir ? "temporary folder" : "zip");
        fs::remove(qcz);
        MakeFive();
        const std::string before = ReadFile(qcz);
        tQuorCadZipFile f(0, qcz, false, nullptr);
        f.SetUseTmpZipDir(tmpDir);
        for (const auto& name : odd) {
            SCOPED_TRACE(name);
            auto d = Bytes(Drawing("KX", 1));
            try {
                f.AddEntry("KX", name, &d);
                ADD_FAILURE() << "accepted";
            } catch (const Exception& e) {
                EXPECT_NE(e.Message().find(name), std::string::npos) << e.Message();
            }
            EXPECT_THROW(f.AddEntryRef("KY", -1, name), Exception);
        }
        EXPECT_EQ(ReadFile(qcz), before);
        for (int i = 1; i <= 5; ++i) EXPECT_EQ(VersionRead(f, Name('K', i)), 1) << i;
        EXPECT_TRUE(f.GetEntryFileGuid("KX", -1).empty());
        auto d = Bytes(Drawing("KZ", 1));
        f.AddEntry("KZ", "a/b", &d);  // a name with a folder in its one spelling is a name
        f.Close();
        EXPECT_EQ(VersionRead(f, "KZ"), 1);
    }
}

// Keys that another program's index gives odd names never reach the drawing of the plain name:
// removing them keeps it, updating them is refused.
TEST_F(QczSharedTest, OddNamesFromAnIndexLeaveOtherDrawingsAlone) {
    for (bool tmpDir : {false, true}) {
        SCOPED_TRACE(tmpDir ? "temporary folder" : "zip");
        fs::remove(qcz);
        {
            TQuorAbbreviaZip z;
            z.SetFileName(qcz);
            z.SetPassword(ZipContainerPassword());
            std::string index = "<INDEX_DB><Entry FileGUID=\"G1\" Mime=\"" + TIndexXmlDbEntry::GenerateMime("K1") + "\"/>";
            int n = 0;
            for (const char* g : {"./G1", "G1/", "Index.Xml"})
                index += std::string("<Entry FileGUID=\"") + g + "\" Mime=\"" +
                         TIndexXmlDbEntry::GenerateMime(Name('X', ++n)) + "\"/>";
            index += "</INDEX_DB>";
            auto i = Bytes(index);
            z.AddFileFromStream("Index.Xml", i);
            auto d = Bytes(Drawing("K1", 1));
            z.AddFileFromStream("G1", d);
            z.DoZip();
        }
        tQuorCadZipFile f(0, qcz, false, nullptr);
        f.SetUseTmpZipDir(tmpDir);
        auto d = Bytes(Drawing("K1", 2));
        for (int n = 1; n <= 3; ++n) {
            EXPECT_EQ(f.GetEntryStream(Name('X', n)), nullptr) << n;
            EXPECT_THROW(f.UpdateEntry(Name('X', n), -1, &d), Exception) << n;
            EXPECT_TRUE(f.RemoveEntry(Name('X', n))) << n;
        }
        f.Close();
        tQuorCadZipFile g(0, qcz, false, nullptr);
        EXPECT_EQ(VersionRead(g, "K1"), 1);
        EXPECT_EQ(g.GetEntries("").size(), 1u);
    }
}

// A first change that is refused, or changes nothing, leaves no container behind: the master file
// does not then report one.
TEST_F(QczSharedTest, RefusedFirstChangesLeaveNoContainer) {
    struct Case {
        const char* name;
        std::function<void(tQuorCadZipFile&)> change;
    };
    const std::vector<Case> cases = {
        {"add with a climbing name",
         [](tQuorCadZipFile& f) {
             auto d = Bytes(Drawing("K1", 1));
             EXPECT_THROW(f.AddEntry("K1", "../G1", &d), Exception);
         }},
        {"remove of an unknown key", [](tQuorCadZipFile& f) { EXPECT_FALSE(f.RemoveEntry("K1")); }},
        {"update of an unknown key",
         [](tQuorCadZipFile& f) {
             auto d = Bytes(Drawing("K1", 1));
             EXPECT_FALSE(f.UpdateEntry("K1", -1, &d));
         }},
        {"failing update",
         [](tQuorCadZipFile& f) {
             EXPECT_THROW(f.Update([&] {
                 auto d = Bytes(Drawing("K1", 1));
                 f.AddEntry("K1", "G1", &d);
                 throw Exception("given up");
             }),
                          Exception);
         }},
    };
    for (bool tmpDir : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (tmpDir ? ", temporary folder" : ", zip"));
            TQCZFileHandler h(0);
            h.SetQCZName((tmp / "KFM.DAT").string());
            auto* f = h.GetQuorCadZipFile(true);
            ASSERT_NE(f, nullptr);
            f->SetUseTmpZipDir(tmpDir);
            c.change(*f);
            h.Close();
            EXPECT_EQ(tmp.Names(), std::vector<std::string>{}) << c.name;
            h.ResetQczExistsCacheValue();
            EXPECT_FALSE(h.GetQczExists());
        }
    }
}

// ---- handlers -----------------------------------------------------------------------------------

// A change method that reopens, closes or reads the container runs once the change is saved: no
// key is lost and nothing freed is used.
TEST_F(QczSharedTest, AChangeHandlerThatReopensTheContainer) {
    struct Handler {
        const char* name;
        std::function<void(tQuorCadZipFile&)> run;
    };
    const std::vector<Handler> handlers = {
        {"reopen", [](tQuorCadZipFile& f) { f.Open(); }},
        {"reopen by name", [&](tQuorCadZipFile& f) { f.Open(qcz); }},
        {"close", [](tQuorCadZipFile& f) { f.Close(); }},
        {"read", [](tQuorCadZipFile& f) { (void)f.GetEntries(""); }},
    };
    for (const Handler& handler : handlers) {
        SCOPED_TRACE(handler.name);
        fs::remove(qcz);
        MakeFive();
        tQuorCadZipFile* self = nullptr;
        int calls = 0;
        tQuorCadZipFile f(0, qcz, false, [&](void*) {
            ++calls;
            handler.run(*self);
        });
        self = &f;
        EXPECT_EQ(f.GetEntries("").size(), 5u);
        auto d6 = Bytes(Drawing("K6", 1));
        f.AddEntry("K6", "G6", &d6);
        auto d2 = Bytes(Drawing("K2", 2));
        EXPECT_TRUE(f.UpdateEntry("K2", -1, &d2));
        EXPECT_TRUE(f.RemoveEntry("K3"));
        f.Update([&] {
            auto d7 = Bytes(Drawing("K7", 1));
            f.AddEntry("K7", "G7", &d7);
            f.AddEntryRef("K8", -1, "G7");
        });
        EXPECT_EQ(calls, 4);
        f.Close();
        tQuorCadZipFile g(0, qcz, false, nullptr);
        EXPECT_EQ(g.GetEntries("").size(), 7u);
        EXPECT_EQ(VersionRead(g, "K2"), 2);
        EXPECT_EQ(VersionRead(g, "K3"), 0);
        for (const char* k : {"K1", "K4", "K5", "K6", "K7"}) EXPECT_EQ(VersionRead(g, k), 1) << k;
    }
}

// ---- several programs -----------------------------------------------------------------------------

// A program that keeps unpacked copies (temporary-folder storage) and its container open holds no
// lock between its changes: another workstation's change goes through at once without seeing the
// first one's unsaved change, and the first one's reads, next change and close build on it.
TEST_F(QczSharedTest, TwoWorkstationsWithTemporaryFolderStorage) {
    MakeFive();
    test::TwoProcesses p;
    const int rc = p.Run(
        [&](test::TwoProcesses& turn) {
            tQuorCadZipFile f(0, qcz, false, nullptr);
            f.SetUseTmpZipDir(true);
            auto d = Bytes(Drawing("K6", 1));
            f.AddEntry("K6", "G6", &d);
            if (!turn.Step()) return 1;  // the other changes while this one stays open
            if (VersionRead(f, "K7") != 1) return 2;  // its save is seen
            if (VersionRead(f, "K1") != 2) return 3;
            if (VersionRead(f, "K6") != 1) return 5;  // with the own change still there
            auto d8 = Bytes(Drawing("K8", 1));
            f.AddEntry("K8", "G8", &d8);
            if (f.GetEntries("").size() != 8u) return 4;
            f.Close();
            return 0;
        },
        [&](test::TwoProcesses& turn) {
            ASSERT_TRUE(turn.Wait());
            // Waiting for the lock would take ten minutes; far more than any load makes of a save.
            SetQczWriteLockTimeout(600000);
            for (bool tmpDir : {true, false}) {
                tQuorCadZipFile g(0, qcz, false, nullptr);
                g.SetUseTmpZipDir(tmpDir);
                const auto start = std::chrono::steady_clock::now();
                if (tmpDir) {
                    auto d = Bytes(Drawing("K7", 1));
                    g.AddEntry("K7", "G7", &d);
                } else {
                    auto d = Bytes(Drawing("K1", 2));
                    EXPECT_TRUE(g.UpdateEntry("K1", -1, &d));
                }
                EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(5)) << "waited for the lock";
                EXPECT_EQ(VersionRead(g, "K6"), 0);  // not saved before the first one closes
            }
            turn.Step();
        });
    EXPECT_EQ(rc, 0);
    tQuorCadZipFile f(0, qcz, false, nullptr);
    EXPECT_EQ(f.GetEntries("").size(), 8u);
    EXPECT_EQ(VersionRead(f, "K1"), 2);
    for (const char* k : {"K2", "K6", "K7", "K8"}) EXPECT_EQ(VersionRead(f, k), 1) << k;
    EXPECT_EQ(UnzipTest(qcz), "");
}

// Changes one by one through the temporary folder rewrite the zip once, at close: none of them
// before, and a close without changes not at all. An outermost Update packs at its end.
TEST_F(QczSharedTest, TemporaryFolderRewritesTheZipOnceByClose) {
    MakeFive();
    int saves = 0;
    zip::SetSaveHookForTests([&](const std::string& step) { saves += step == "replaced"; });
    {
        tQuorCadZipFile f(0, qcz, false, nullptr);
        f.SetUseTmpZipDir(true);
        for (int i = 0; i < 100; ++i) {
            auto d = Bytes(Drawing(Name('N', i), 1));
            f.AddEntry(Name('N', i), Name('H', i), &d);
        }
        auto d2 = Bytes(Drawing("K2", 2));
        EXPECT_TRUE(f.UpdateEntry("K2", -1, &d2));
        EXPECT_TRUE(f.RemoveEntry("K3"));
        EXPECT_EQ(saves, 0);
        EXPECT_EQ(VersionRead(f, "N99"), 1);  // the own changes read back before the pack
        f.Close();
        EXPECT_EQ(saves, 1);
        f.Close();
        (void)f.GetEntries("");
        f.Close();
        EXPECT_EQ(saves, 1);
        f.Update([&] {
            auto d = Bytes(Drawing("K4", 2));
            f.UpdateEntry("K4", -1, &d);
            f.AddEntryRef("KR", -1, "G4");
        });
        EXPECT_EQ(saves, 2);
        f.Close();
        EXPECT_EQ(saves, 2);
    }
    zip::SetSaveHookForTests(nullptr);
    tQuorCadZipFile g(0, qcz, false, nullptr);
    EXPECT_EQ(g.GetEntries("").size(), 105u);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(VersionRead(g, Name('N', i)), 1) << i;
    EXPECT_EQ(VersionRead(g, "K2"), 2);
    EXPECT_EQ(VersionRead(g, "K3"), 0);
    EXPECT_EQ(g.GetEntryFileGuid("KR", -1), "G4");
    EXPECT_EQ(UnzipTest(qcz), "");
}

// Another program's save between the first one's changes and its close: the close takes that save
// under its changes key by key. The other's keys stay, a drawing that lost its last key here goes,
// and one that the other program gave a key meanwhile stays.
TEST_F(QczSharedTest, TemporaryFolderMergesItsChangesOverAnothersSave) {
    MakeFive();
    tQuorCadZipFile f(0, qcz, false, nullptr);
    f.SetUseTmpZipDir(true);
    auto d6 = Bytes(Drawing("K6", 1)), d2 = Bytes(Drawing("K2", 2)), d5 = Bytes(Drawing("K5", 2));
    f.AddEntry("K6", "G6", &d6);
    EXPECT_TRUE(f.UpdateEntry("K2", -1, &d2));
    EXPECT_TRUE(f.RemoveEntry("K3"));  // G3 gets a key elsewhere meanwhile
    EXPECT_TRUE(f.RemoveEntry("K1"));  // G1 keeps none
    EXPECT_TRUE(f.UpdateEntry("K5", -1, &d5));  // replaced elsewhere too: the later save wins
    const int status = InChild([&] {
        tQuorCadZipFile b(0, qcz, false, nullptr);
        auto d7 = Bytes(Drawing("K7", 1)), d5b = Bytes(Drawing("K5", 3));
        b.Update([&] {
            b.AddEntry("K7", "G7", &d7);
            b.RemoveEntry("K4");
            b.AddEntryRef("KS", -1, "G3");
            b.RemoveEntry("K5");
            b.AddEntry("K5", -1, "G5B", &d5b);
        });
        return 0;
    });
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    f.Close();
    tQuorCadZipFile g(0, qcz, false, nullptr);
    const std::map<std::string, int> want = {{"K1", 0}, {"K2", 2}, {"K3", 0}, {"K4", 0},
                                             {"K5", 2}, {"K6", 1}, {"K7", 1}};
    for (const auto& [key, v] : want) EXPECT_EQ(VersionRead(g, key), v) << key;
    EXPECT_EQ(Text(g.GetEntryStream("KS").get()), Drawing("K3", 1));
    EXPECT_EQ(g.GetEntries("").size(), 5u);
    zip::ZipArchive a;
    a.OpenFile(qcz);
    for (const char* gone : {"G1", "G4", "G5B"}) EXPECT_LT(a.FindExact(gone), 0) << gone;
    for (const char* kept : {"G2", "G3", "G5", "G6", "G7"}) EXPECT_GE(a.FindExact(kept), 0) << kept;
}

// An update that first packs the temporary folder's pending changes replaces the file it locked:
// until the update's own save, another program must still find the container locked (a save of
// its own there would be lost under the update's).
TEST_F(QczSharedTest, AnUpdateThatPacksFirstKeepsTheContainerLocked) {
    MakeFive();
    tQuorCadZipFile f(0, qcz, false, nullptr);
    f.SetUseTmpZipDir(true);
    auto d2 = Bytes(Drawing("K2", 2));
    ASSERT_TRUE(f.UpdateEntry("K2", -1, &d2));  // pending in the private folder
    int other = -1;
    f.Update([&] {
        auto d6 = Bytes(Drawing("K6", 1));
        f.AddEntry("K6", "G6", &d6);
        other = InChild([&] {
            SetQczWriteLockTimeout(0);
            tQuorCadZipFile b(0, qcz, false, nullptr);
            auto d7 = Bytes(Drawing("K7", 1));
            try {
                b.AddEntry("K7", "G7", &d7);
            } catch (const EQczBusy&) {
                return 1;
            }
            return 0;
        });
    });
    ASSERT_TRUE(WIFEXITED(other)) << other;
    EXPECT_EQ(WEXITSTATUS(other), 1) << "another program saved during the update";
    f.Close();
    tQuorCadZipFile g(0, qcz, false, nullptr);
    EXPECT_EQ(VersionRead(g, "K2"), 2);
    EXPECT_EQ(VersionRead(g, "K6"), 1);
    if (WEXITSTATUS(other) == 0) {
        EXPECT_EQ(VersionRead(g, "K7"), 1) << "an acknowledged change was lost";
    }
    EXPECT_EQ(UnzipTest(qcz), "");
}

// Two and three workstations on one container, through either storage, killed at random and started
// again: every change acknowledged to its program (its own call with the zip storage, Close with
// the temporary folder) is there at the end, no program waits for the lock for ever (the bound
// fails it), and at most the last killed save's temporary file stays beside the container.
TEST_F(QczSharedTest, WorkstationsWithKillsKeepEveryAcknowledgedChange) {
    struct Case {
        const char* name;
        std::vector<bool> tmpDir;
    };
    const std::vector<Case> cases = {
        {"two, temporary folder", {true, true}},
        {"two, zip", {false, false}},
        {"three, both storages", {true, false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(tmp.Path());
        fs::create_directories(tmp.Path());
        MakeFive();
        const std::string ledger = (tmp / "acknowledged").string();
        int stopPipe[2];
        ASSERT_EQ(pipe(stopPipe), 0);
        auto start = [&](bool tmpDir, int incarnation) {
            const pid_t pid = fork();
            if (pid != 0) return pid;
            close(stopPipe[1]);
            fcntl(stopPipe[0], F_SETFL, O_NONBLOCK);
            SetQczWriteLockTimeout(120000);  // a lock never let go fails it; a busy holder does not
            std::mt19937 rng(static_cast<unsigned>(incarnation));
            const int out = ::open(ledger.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
            int rc = 0;
            try {
                tQuorCadZipFile f(0, qcz, false, nullptr);
                f.SetUseTmpZipDir(tmpDir);
                std::vector<std::string> unsaved;
                auto acknowledge = [&] {
                    std::string lines;
                    for (const auto& k : unsaved) lines += k + "\n";
                    if (!lines.empty() && ::write(out, lines.data(), lines.size()) != static_cast<ssize_t>(lines.size()))
                        rc = 4;
                    unsaved.clear();
                };
                char ch;
                // One change at least: a started program's first use removes a killed one's copies.
                for (int n = 0; n == 0 || read(stopPipe[0], &ch, 1) < 0; ++n) {
                    const std::string key = "W" + std::to_string(incarnation) + "_" + std::to_string(n);
                    auto d = Bytes(Drawing(key, 1));
                    f.AddEntry(key, tQuorCadZipFile::GenerateFileGuid(), &d);
                    unsaved.push_back(key);
                    if (!tmpDir) acknowledge();
                    else if (rng() % 6 == 0) {
                        f.Close();
                        acknowledge();
                    }
                }
                f.Close();
                acknowledge();
            } catch (const std::exception& e) {
                fprintf(stderr, "writer %d: %s\n", incarnation, e.what());
                rc = 2;
            }
            _exit(rc);
        };
        std::vector<pid_t> pids;
        for (std::size_t i = 0; i < c.tmpDir.size(); ++i) pids.push_back(start(c.tmpDir[i], static_cast<int>(i)));
        const int kills = test::SweepCount(40, 8);
        std::mt19937 rng(11);
        for (int k = 0; k < kills; ++k) {
            std::this_thread::sleep_for(std::chrono::milliseconds(30 + rng() % 120));
            const std::size_t victim = rng() % pids.size();
            kill(pids[victim], SIGKILL);
            int status = 0;
            waitpid(pids[victim], &status, 0);
            EXPECT_TRUE(WIFSIGNALED(status)) << "writer " << victim << " ended by itself: " << status;
            pids[victim] = start(c.tmpDir[victim], 100 + k);
        }
        // Writers left alone acknowledge a change (on a busy machine the kills may have left none).
        for (const auto hang = std::chrono::steady_clock::now() + std::chrono::minutes(4);
             ReadFile(ledger).empty() && std::chrono::steady_clock::now() < hang;)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        close(stopPipe[1]);
        for (std::size_t i = 0; i < pids.size(); ++i) {
            int status = 0;
            waitpid(pids[i], &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer " << i << ": " << status;
        }
        close(stopPipe[0]);
        std::istringstream acked(ReadFile(ledger));
        tQuorCadZipFile f(0, qcz, false, nullptr);
        int count = 0, missing = 0;
        for (std::string key; std::getline(acked, key); ++count) missing += VersionRead(f, key) != 1;
        EXPECT_EQ(missing, 0) << "of " << count;
        EXPECT_GT(count, 0);
        for (int i = 1; i <= 5; ++i) EXPECT_EQ(VersionRead(f, Name('K', i)), 1) << i;
        int leftovers = 0;
        for (const auto& n : tmp.Names()) leftovers += n.size() > 4 && n.compare(n.size() - 4, 4, ".tmp") == 0;
        EXPECT_LE(leftovers, 1);
        EXPECT_EQ(TmpFolders(TmpFolderPrefix(qcz)), std::vector<std::string>{});
        EXPECT_EQ(UnzipTest(qcz), "");
    }
}

// Programs forked from one that has already named a drawing name theirs anew: two writers started
// that way never give their drawings the same name.
TEST_F(QczSharedTest, ForkedProgramsNameTheirDrawingsApart) {
    std::vector<std::string> seen = {tQuorCadZipFile::GenerateFileGuid()};
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    for (int child = 0; child < 2; ++child) {
        const int status = InChild([&] {
            const std::string g = tQuorCadZipFile::GenerateFileGuid();
            return ::write(fds[1], g.data(), g.size()) == 32 ? 0 : 1;
        });
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        char buf[32];
        ASSERT_EQ(::read(fds[0], buf, sizeof buf), 32);
        seen.emplace_back(buf, sizeof buf);
    }
    seen.push_back(tQuorCadZipFile::GenerateFileGuid());
    close(fds[0]);
    close(fds[1]);
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end());
}

// A program that has just saved lists what another program's later save left: no key whose drawing
// is gone.
TEST_F(QczSharedTest, AfterItsOwnSaveAProgramSeesAnothersRemove) {
    MakeFive();
    for (bool tmpDir : {false, true}) {
        SCOPED_TRACE(tmpDir ? "temporary folder" : "zip");
        tQuorCadZipFile a(0, qcz, false, nullptr);
        a.SetUseTmpZipDir(tmpDir);
        const std::string key = tmpDir ? "K7" : "K6";
        auto d = Bytes(Drawing(key, 1));
        a.AddEntry(key, Name('G', tmpDir ? 7 : 6), &d);
        const std::string removed = tmpDir ? "K3" : "K2";
        const int status = InChild([&] {
            tQuorCadZipFile b(0, qcz, false, nullptr);
            return b.RemoveEntry(removed) ? 0 : 1;
        });
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        for (auto* e : a.GetEntries("")) EXPECT_NE(e->nummer, removed);
        EXPECT_TRUE(a.GetEntryFileGuid(removed, -1).empty());
        EXPECT_EQ(VersionRead(a, key), 1);
        a.Close();
    }
}

// ---- killed programs with temporary-folder storage -----------------------------------------------

// The unpacked copies of a killed program go with the next use of the container; folders of live
// programs (their lock held), folders not of the mechanism's form, and another machine's folder
// until it has been left alone for days, stay.
TEST_F(QczSharedTest, AKilledTemporaryFolderProgramsCopiesGo) {
    MakeFive();
    const std::string prefix = TmpFolderPrefix(qcz);
    for (int kill = 0; kill < 2; ++kill) {
        const int status = InChild([&] {
            tQuorCadZipFile f(0, qcz, false, nullptr);
            f.SetUseTmpZipDir(true);
            auto d = Bytes(Drawing("K6", 1));
            f.AddEntry("K6", "G6", &d);
            (void)VersionRead(f, "K1");
            raise(SIGKILL);
            return 1;
        });
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        // The second killed program removed the first one's copies as it began.
        ASSERT_EQ(TmpFolders(prefix).size(), 1u) << kill;
    }
    const fs::path root = TQuorCadZipTmpDirStorage::TmpRoot();
    const std::string machine = TQuorCadZipTmpDirStorage::MachineName();
    // A live program's folder (its lock held here), one of this machine left without a lock file
    // (a program killed while making or removing it: it goes), another machine's left one (fresh,
    // and one untouched for eight days), and names not of the form.
    const std::string live = prefix + machine + "-00000000000000a1", noLock = prefix + machine + "-00000000000000a2";
    const std::string otherFresh = prefix + "ws2-00000000000000b1", otherOld = prefix + "ws2-00000000000000b2";
    const std::string notOurs = prefix + "backup", alsoNotOurs = prefix + machine + "-12";
    for (const auto& n : {live, noLock, otherFresh, otherOld, notOurs, alsoNotOurs}) fs::create_directories(root / n / "x");
    for (const auto& n : {live, otherFresh, otherOld}) WriteFile((root / n / ":lock").string(), "");
    const int held = ::open((root / live / ":lock").c_str(), O_RDWR | O_CLOEXEC);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    ASSERT_EQ(::fcntl(held, F_OFD_SETLK, &fl), 0);
    const auto eightDaysAgo = fs::file_time_type::clock::now() - std::chrono::hours(24 * 8);
    for (const auto& p : {root / otherOld, root / otherOld / ":lock"}) fs::last_write_time(p, eightDaysAgo);
    {
        tQuorCadZipFile f(0, qcz, false, nullptr);
        f.SetUseTmpZipDir(true);
        EXPECT_EQ(VersionRead(f, "K1"), 1);
        EXPECT_EQ(VersionRead(f, "K6"), 0);  // never acknowledged: the killed programs did not close
        std::vector<std::string> want = {alsoNotOurs, notOurs, live, otherFresh}, own;
        for (const auto& n : TmpFolders(prefix))
            if (std::find(want.begin(), want.end(), n) == want.end()) own.push_back(n);
        ASSERT_EQ(own.size(), 1u);  // this program's own, and nothing else went or stayed
        EXPECT_EQ(own[0].compare(0, prefix.size() + machine.size() + 1, prefix + machine + "-"), 0) << own[0];
        want.push_back(own[0]);
        std::sort(want.begin(), want.end());
        EXPECT_EQ(TmpFolders(prefix), want);
    }
    ::close(held);
    for (const auto& n : {live, noLock, otherFresh, notOurs, alsoNotOurs}) fs::remove_all(root / n);
    EXPECT_EQ(TmpFolders(prefix), std::vector<std::string>{});
}

}  // namespace
}  // namespace quor

namespace quor {
namespace {

// Several writer programs (zip and temporary-folder storage, one through a link, one with the name
// in another case) and a reader, with writers killed at random and started again: a shared counter
// stays exact (one key per increment, in the same change), no key loses its drawing, every read is
// whole, the counter never goes back, and no killed program's unpacked copies or temporary files
// stay (but the last killed save's).
TEST_F(QczSharedTest, SeveralWritersAReaderAndRandomKills) {
    MakeFive();
    {
        tQuorCadZipFile f(0, qcz, false, nullptr);
        auto c = Bytes("0");
        f.AddEntry("COUNTER", "GCOUNTER", &c);
    }
    fs::create_symlink(qcz, tmp / "LINK.QCZ");
    struct Writer {
        std::string name;
        bool tmpDir;
    };
    const std::vector<Writer> writers = {{qcz, false},
                                         {qcz, true},
                                         {(tmp / "LINK.QCZ").string(), false},
                                         {(tmp / "kfm.qcz").string(), true}};
    int stopPipe[2];
    ASSERT_EQ(pipe(stopPipe), 0);
    auto stopped = [&] {
        char c;
        return read(stopPipe[0], &c, 1) == 0;
    };
    // The writers report each change on this pipe; the reader reads a round per batch of them
    // instead of spinning.
    int changedPipe[2];
    ASSERT_EQ(pipe(changedPipe), 0);
    fcntl(changedPipe[1], F_SETFL, O_NONBLOCK);
    auto startWriter = [&](const Writer& w, int seed) {
        const pid_t pid = fork();
        if (pid != 0) return pid;
        close(stopPipe[1]);
        fcntl(stopPipe[0], F_SETFL, O_NONBLOCK);
        SetQczWriteLockTimeout(120000);  // only a lock never let go reaches it
        std::mt19937 rng(static_cast<unsigned>(seed));
        int rc = 0;
        try {
            tQuorCadZipFile f(0, w.name, false, nullptr);
            f.SetUseTmpZipDir(w.tmpDir);
            std::string pendingTemp;
            while (!stopped()) {
                const int op = static_cast<int>(rng() % 4);
                if (op <= 1) {  // increment, with its key
                    f.Update([&] {
                        auto s = f.GetEntryStream("COUNTER");
                        const int c = s ? std::stoi(Text(s.get())) : -1000000;
                        auto next = Bytes(std::to_string(c + 1));
                        f.UpdateEntry("COUNTER", -1, &next);
                        const std::string guid = tQuorCadZipFile::GenerateFileGuid();
                        auto d = Bytes(Drawing("W" + guid, 1));
                        f.AddEntry("W" + guid, guid, &d);
                    });
                } else if (op == 2) {  // replace a drawing
                    const std::string key = Name('K', 1 + static_cast<int>(rng() % 5));
                    auto e = Bytes(Drawing(key, 1 + static_cast<int>(rng() % 3)));
                    f.UpdateEntry(key, -1, &e);
                } else if (pendingTemp.empty()) {  // add a key, removed again later
                    pendingTemp = "T" + tQuorCadZipFile::GenerateFileGuid();
                    auto d = Bytes(Drawing(pendingTemp, 1));
                    f.AddEntry(pendingTemp, pendingTemp.substr(1), &d);
                } else {
                    if (!f.RemoveEntry(pendingTemp)) rc = 3;
                    pendingTemp.clear();
                }
                if (rng() % 8 == 0) f.Close();
                (void)!::write(changedPipe[1], "c", 1);  // a full pipe: the reader has a round to go
            }
            f.Close();
        } catch (const std::exception& e) {
            fprintf(stderr, "writer %s: %s\n", w.name.c_str(), e.what());
            rc = 2;
        }
        _exit(rc);
    };
    const pid_t reader = fork();
    if (reader == 0) {
        close(stopPipe[1]);
        fcntl(stopPipe[0], F_SETFL, O_NONBLOCK);
        close(changedPipe[1]);
        fcntl(changedPipe[0], F_SETFL, O_NONBLOCK);
        // Waits for changes or the end; false at the end.
        auto changed = [&] {
            pollfd fds[2] = {{changedPipe[0], POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
            while (poll(fds, 2, -1) < 0 && errno == EINTR) {
            }
            char buf[256];
            while (read(changedPipe[0], buf, sizeof buf) > 0) {
            }
            return !stopped();
        };
        int bad = 0, rounds = 0, last = 0;
        try {
            while (changed()) {
                tQuorCadZipFile f(0, qcz, false, nullptr);
                auto s = f.GetEntryStream("COUNTER");
                const int c = s ? std::stoi(Text(s.get())) : -1;
                if (c < last) ++bad;
                last = c;
                for (auto* e : f.GetEntries("")) {
                    if (e->nummer == "COUNTER") continue;
                    // Reads follow other programs' saves: a "T" key listed may be gone by now.
                    const int v = VersionRead(f, e->nummer);
                    if (v < 0 || (v == 0 && e->nummer[0] != 'T')) ++bad;
                }
                ++rounds;
            }
        } catch (const std::exception& e) {
            fprintf(stderr, "reader: %s\n", e.what());
            bad += 1000;
        }
        _exit(bad > 0 ? std::min(bad, 200) : (rounds > 0 ? 0 : 201));
    }
    close(changedPipe[0]);
    std::vector<pid_t> pids;
    for (std::size_t i = 0; i < writers.size(); ++i) pids.push_back(startWriter(writers[i], static_cast<int>(i)));
    const int seconds = test::SweepCount(40, 3);
    const int kills = test::SweepCount(45, 4);
    std::mt19937 rng(7);
    int killed = 0;
    for (int k = 0; k < kills; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(seconds * 1000 / kills));
        const std::size_t victim = rng() % pids.size();
        kill(pids[victim], SIGKILL);
        int status = 0;
        waitpid(pids[victim], &status, 0);
        if (WIFSIGNALED(status)) ++killed;
        else
            ADD_FAILURE() << "writer " << victim << " ended by itself: " << status;
        pids[victim] = startWriter(writers[victim], 100 + k);
    }
    close(stopPipe[1]);
    close(changedPipe[1]);
    for (std::size_t i = 0; i < pids.size(); ++i) {
        int status = 0;
        waitpid(pids[i], &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer " << i << ": " << status;
    }
    int sr = 0;
    waitpid(reader, &sr, 0);
    close(stopPipe[0]);
    EXPECT_TRUE(WIFEXITED(sr) && WEXITSTATUS(sr) == 0) << "reader: " << WEXITSTATUS(sr);
    EXPECT_EQ(killed, kills);

    tQuorCadZipFile f(0, qcz, false, nullptr);
    auto s = f.GetEntryStream("COUNTER");
    ASSERT_NE(s, nullptr);
    int increments = 0, temps = 0;
    for (auto* e : f.GetEntries("")) {
        if (e->nummer == "COUNTER") continue;
        increments += e->nummer[0] == 'W';
        temps += e->nummer[0] == 'T';
        EXPECT_GT(VersionRead(f, e->nummer), 0) << e->nummer;
    }
    EXPECT_EQ(std::stoi(Text(s.get())), increments);
    EXPECT_GT(increments, 0);
    for (int i = 1; i <= 5; ++i) EXPECT_GT(VersionRead(f, Name('K', i)), 0) << i;
    for (const auto& w : writers) {
        if (!w.tmpDir) continue;
        EXPECT_EQ(TmpFolders(TmpFolderPrefix(w.name)), std::vector<std::string>{}) << w.name;
    }
    int leftovers = 0;  // killed saves' temporary files: the next save removes them
    for (const auto& n : tmp.Names()) leftovers += n.size() > 4 && n.compare(n.size() - 4, 4, ".tmp") == 0;
    EXPECT_LE(leftovers, 1);
    EXPECT_EQ(UnzipTest(qcz), "");
}

}  // namespace
}  // namespace quor
