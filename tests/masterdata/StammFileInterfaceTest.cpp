// The interface object of a record file, long directories, the key statistics and the
// cache-driven choice of the local copy.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "StammFixtures.h"
#include "files/FBasics.h"
#include "files/PATHES.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using namespace quor;

namespace {

using test::KeyFile;
using test::KeyRec;
using test::R;

// Adds fixed version data and a file type to KeyFile, so that the test can tell through the
// interface pointer that the overrides are reached.
class VcsKeyFile : public KeyFile {
public:
    using KeyFile::KeyFile;
    // The record is ignored: each one answers local revision 3. The whole structure is reset
    // first, so nothing the caller left in it survives.
    bool GetVCSRec(const void*, tVCSRec& VCS) override {
        VCS = tVCSRec{};
        VCS.revisionlocal = 3;
        return true;
    }
    tStammFileTypeEnum GetStammFileType() override { return sft_Kfm; }
};

// The parameter chooses the back end. As a member, the selection is in place before the test body
// opens its first file and lasts until the body has ended.
class StammFileInterfaceTest : public ::testing::TestWithParam<bool> {
protected:
    test::ScopedBackEnd backEnd{GetParam()};
};
QUOR_BOTH_BACK_ENDS(StammFileInterfaceTest);

TEST_P(StammFileInterfaceTest, LogsSeeTheFileThroughItsInterfaceWithoutOwningIt) {
    test::TempDir tmp;
    auto f = std::make_unique<VcsKeyFile>(tmp.Path().string(), "ABC.DAT");
    f->AddOldFormat("ABC_OLD.DAT", 4, "tAbcOld");
    f->AddOldFormat("ABC_MID.DAT", 8, "current");

    void* obj = nullptr;
    ASSERT_EQ(f->QueryInterface(IStammFile::IID, obj), S_OK);
    auto* intf = static_cast<IStammFile*>(obj);
    EXPECT_EQ(intf, static_cast<IStammFile*>(f.get()));
    // Both counters answer -1: the object is not reference counted, and its lifetime belongs to
    // the unique_ptr alone.
    EXPECT_EQ(f->_AddRef(), -1);
    EXPECT_EQ(f->_Release(), -1);
    void* none = nullptr;
    EXPECT_EQ(f->QueryInterface("{00000000-0000-0000-0000-000000000001}"_guid, none), E_NOINTERFACE);

    KeyRec r = R(77);
    EXPECT_EQ(intf->GetVCSName(), "ABC.DAT");
    EXPECT_EQ(intf->GetItemName(), "ABC.DAT");
    EXPECT_EQ(intf->GetRSize(), static_cast<int32_t>(sizeof(KeyRec)));
    EXPECT_EQ(intf->GetPrimary(&r).Str(), "77");
    EXPECT_EQ(intf->GetPrimaryAlias(&r), "77");
    // Base64 of the key text, not of the binary key: the two characters "77" become "Nzc" and one
    // padding sign.
    EXPECT_EQ(intf->GetPrimaryMime(&r), "Nzc=");
    EXPECT_EQ(intf->GetHersteller(&r).Str(), "77");
    tVCSRec vcs;
    EXPECT_TRUE(intf->GetVCSRec(&r, vcs));
    // Copied to a local first because EXPECT_EQ takes its arguments by reference, and a reference
    // cannot bind to a packed field.
    const int32_t local = vcs.revisionlocal;  // packed field
    EXPECT_EQ(local, 3);
    EXPECT_EQ(intf->GetStammFileType(), sft_Kfm);
    EXPECT_TRUE(intf->SupportsVCS());
    std::vector<std::string> ext;
    intf->FillOldFormatExtensionsIntoList(ext);
    EXPECT_EQ(ext, std::vector<std::string>{".tAbcOld"}) << "a layout named current in any case is skipped";

    // A shared reference does not own the file: dropping it leaves the object alive.
    {
        std::shared_ptr<IStammFile> shared = f->AsInterface<IStammFile>();
        ASSERT_NE(shared, nullptr);
    }
    // Goes through the object after the shared reference is gone; had that reference owned the
    // object, f would dangle here.
    EXPECT_EQ(f->GetVCSName(), "ABC.DAT");
}

TEST_P(StammFileInterfaceTest, DirectoryLongerThan255BytesIsCutInMyPathButFilesStayInIt) {
    test::TempDir tmp;
    // Three folder levels of 100 bytes each, with two-byte characters across the cut.
    fs::path deep = tmp.Path();
    for (int i = 0; i < 3; ++i) {
        // 40 one-byte letters and 30 two-byte ones make 100 bytes, which is well below the usual
        // limit for a single name. Only the path as a whole exceeds 255 bytes.
        std::string part(40, 'd');
        for (int k = 0; k < 30; ++k) part += "\xC3\xA4";
        deep /= part;
    }
    fs::create_directories(deep);
    const std::string dir = deep.string() + "/";
    ASSERT_GT(dir.size(), 300u);

    class Versioned : public KeyFile {
    public:
        explicit Versioned(const std::string& p) : KeyFile(p, "NEW.DAT") { AddOldFormat("OLD.DAT", 4, "tOld"); }
    };
    // Two records of the old 4-byte layout, keys 2 and 1 in little-endian order. The length is
    // passed explicitly because the literal contains zero bytes. Key 1 is expected as record 1
    // afterwards, so the upgrade also has to sort.
    std::ofstream(deep / "OLD.DAT", std::ios::binary) << std::string("\x02\0\0\0\x01\0\0\0", 8);
    {
        Versioned f(dir);
        // GetMyPath keeps only the first 255 bytes, while MyPathText keeps the full folder. File
        // names have to be built from the full text, or they would point into a folder that does
        // not exist.
        EXPECT_EQ(f.GetMyPath().View(), std::string_view(dir).substr(0, 255));
        EXPECT_EQ(f.MyPathText(), dir);
        EXPECT_EQ(f.GetSize(), 2) << "the upgrade on open finds the old file in the long folder";
        KeyRec first;
        f.ReadEnt(1, &first);
        EXPECT_EQ(first.key, 1);
        // An empty argument keeps the folder, and the long form of it must survive as well.
        f.ReInit("");
        EXPECT_EQ(f.GetFileName(), dir + "NEW.DAT");
        f.OpenRW();
        KeyRec r = R(3);
        f.AddEnt(&r);
        f.Close();
        EXPECT_TRUE(f.Saved);
    }
    EXPECT_TRUE(fs::exists(deep / "OLD.DAT.tOld"));
    // Two converted records and the one added after OpenRW.
    EXPECT_EQ(fs::file_size(deep / "NEW.DAT"), 3 * sizeof(KeyRec));
    EXPECT_TRUE(fs::exists(deep / "NEW.$0")) << "the backup lies beside the file";

    KeyFile g(dir, "X.DAT");
    EXPECT_TRUE(g.CreateIfNotExists());
    EXPECT_TRUE(fs::exists(deep / "X.DAT"));
    g.SetExt("BAK");
    EXPECT_EQ(g.GetFileName(), dir + "X.BAK");
}

TEST_P(StammFileInterfaceTest, KeyStatisticsCountEqualKeys) {
    test::TempDir tmp;
    test::ScopedDataHome home((tmp / "xdg").string());
    // Asked for only after the data home has been redirected, so that the path lies below the
    // temporary folder; the relative read further down depends on that.
    const std::string csv = JoinPath(GetPathLocTmp(), "DebugCountGroupbyPrimary_KEYS.DAT.csv");
    class Resetting : public KeyFile {
    public:
        using KeyFile::KeyFile;
        // Counts the calls. The test expects 5, one for each record added, not one for each
        // distinct key.
        void ResetEntReferences(void*) override { ++resets; }
        int resets = 0;
    };
    Resetting f((tmp / "data").string());
    fs::create_directories(tmp / "data");
    f.CreateFile();
    for (int k : {3, 1, 3, 2, 3}) {
        KeyRec r = R(k);
        f.AddEnt(&r);
    }
    f.DebugCountGroupbyPrimary();
    // Each line is count;key. The keys went in as 3, 1, 3, 2, 3, so key 3 gives "3;3", and the
    // lines come in key order although the records were added unsorted.
    EXPECT_EQ(tmp.Read(fs::relative(csv, tmp.Path())), "1;1\n1;2\n3;3\n");
    EXPECT_EQ(f.resets, 5);
    EXPECT_FALSE(f.IsOpen()) << "closed afterwards";

    class NoNativeIO : public KeyFile {
    public:
        using KeyFile::KeyFile;
        bool SupportsNativeIO() override { return false; }
    };
    // Removed so that a file found afterwards could only come from the second run, which must
    // write none without native IO.
    fs::remove(csv);
    NoNativeIO n((tmp / "data").string());
    n.DebugCountGroupbyPrimary();
    EXPECT_FALSE(fs::exists(csv));
}

// Answers from a fixed table instead of the file system.
class TableCache : public ILocalStammFileCache {
public:
    // The lookup key is the directory directly followed by the name, so the directory needs its
    // trailing separator. On a miss Entry stays untouched; the question is counted either way.
    bool FindEntry(const std::string& Directory, const std::string& FileName, TLocalStammFileCacheEntry& Entry) override {
        ++asked;
        auto it = entries.find(Directory + FileName);
        if (it == entries.end()) return false;
        Entry = it->second;
        return true;
    }
    void Put(const std::string& dir, const std::string& name, int32_t time, int64_t size) {
        entries[dir + name] = {name, dir, time, size};
    }
    std::map<std::string, TLocalStammFileCacheEntry> entries;
    int asked = 0;
};

TEST_P(StammFileInterfaceTest, SetLocalWithACacheDecidesFromTheCacheEntries) {
    test::TempDir tmp;
    test::ScopedDataHome home((tmp / "xdg").string());
    const std::string loc = AddBackslash(GetPathLocTmp());
    const std::string net = (tmp / "net").string() + "/";
    fs::create_directories(loc);
    fs::create_directories(net);
    // Both files really are 12 bytes long and differ only in their letter. A decision made from
    // the disk would see equal sizes, and the first byte shows later whether a copy took place.
    tmp.Write(fs::relative(net + "KEYS.DAT", tmp.Path()), std::string(12, 'N'));
    tmp.Write(fs::relative(loc + "KEYS.DAT", tmp.Path()), std::string(12, 'L'));

    struct Case {
        // One row: what the cache claims about the two files, then what SetLocal must return and
        // leave behind.
        const char* name;
        bool netKnown;
        int64_t localSize;  // -1: the cache knows no local copy
        bool result;
        char localAfter;  // first byte of the local copy afterwards
        bool usesLocal;
    } cases[] = {
        {"network file unknown to the cache", false, 12, false, 'L', false},
        {"cache says the copy matches: no copy made", true, 12, true, 'L', true},
        {"cache says the sizes differ: copied", true, 10, true, 'N', true},
        {"cache knows no local copy: copied", true, -1, true, 'N', true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Written anew for each case, because a case that copies leaves the network's bytes in the
        // local file.
        tmp.Write(fs::relative(loc + "KEYS.DAT", tmp.Path()), std::string(12, 'L'));
        TableCache cache;
        if (c.netKnown) cache.Put(net, "KEYS.DAT", 1000, 12);
        if (c.localSize >= 0) cache.Put(loc, "KEYS.DAT", 1001, c.localSize);  // one 2-second step apart
        KeyFile f(net);
        EXPECT_EQ(f.SetLocal(&cache), c.result);
        EXPECT_GE(cache.asked, 3);
        EXPECT_EQ(f.IsLocal, c.usesLocal);
        // The name has to follow the decision: the local folder when the copy is used, otherwise
        // the network folder.
        EXPECT_EQ(f.GetFileName(), (c.usesLocal ? loc : net) + "KEYS.DAT");
        EXPECT_EQ(tmp.Read(fs::relative(loc + "KEYS.DAT", tmp.Path()))[0], c.localAfter);
    }
}

}  // namespace
