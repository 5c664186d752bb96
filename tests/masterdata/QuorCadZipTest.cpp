// Drawing containers: the index and its "Index.Xml", the two storages, the stream cache, the
// local container, the facade with its lock and the handler of a master file.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <sys/resource.h>
#include <unistd.h>

#include "files/ZipUnit.h"
#include "masterdata/QuorCadZip.Resource.Zip.h"
#include "masterdata/QuorCadZip.h"
#include "masterdata/StammFixtures.h"
#include "masterdata/StammXmlFixtures.h"
#include "masterdata/StreamText.h"

namespace quor {
namespace {

namespace fs = std::filesystem;

// Each test gets a folder of its own, named after the process id and the test, so tests running at
// the same time in different processes do not write into each other's containers. TearDown deletes
// it with all a test has written.
class QczTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("qcztest_" + std::to_string(getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A killed run leaves its folder behind, and a process id can come round again; without
        // this removal an old container could be found where a test expects none.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string Path(const std::string& name) const { return (dir / name).string(); }
    fs::path dir;
};

using test::Bytes;
using test::Text;

// Runs a shell command and returns what it prints. Errors are merged in, so a failed check can
// show them. The output is read to its end before pclose, which waits for the command. What rc
// receives is the wait status from pclose and not the bare exit code, so callers compare it only
// with 0.
std::string Shell(const std::string& cmd, int* rc = nullptr) {
    std::string out;
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int r = pclose(p);
    if (rc) *rc = r;
    return out;
}

// Keeps spaces and shell characters literal. The text must hold no single quote, since that would
// end the quoting.
std::string Quote(const std::string& s) { return "'" + s + "'"; }

// Builds an index entry that carries its number both in plain form and as the generated Mime text.
// A sub of -1 stands for no sub-index, while 0 is a real one and becomes part of the lookup key.
std::unique_ptr<TIndexXmlDbEntry> Entry(const std::string& nummer, const std::string& guid, int32_t sub = -1) {
    auto e = std::make_unique<TIndexXmlDbEntry>(nummer, guid, TIndexXmlDbEntry::GenerateMime(nummer));
    e->subIndex = sub;
    return e;
}

// ---- index ------------------------------------------------------------------------------------

TEST(QczIndex, LookupKeysOfEachShape) {
    // The key is the number followed by a suffix for each field in use, and what counts as unused
    // differs by field: a weather bar index of 0 adds nothing, but a sub-index of 0 gives "_SI0"
    // and an EnEV group of -3 gives "_ENEV-3". The material group is printed with six decimals, so
    // 1.5 becomes "1.500000", and 0.000004 is treated as zero. The last case sets its fields in
    // the reverse of their order in the key, which shows that the order is fixed.
    struct Case {
        std::function<void(TIndexXmlDbEntry&)> set;
        std::string key;
    } cases[] = {
        {[](auto& e) { e.subIndex = 2, e.system_EnEVGroup = 5; }, "ABC 123_SI2_ENEV5"},
        {[](auto& e) { e.system_MaterialGroup = 1.5f; }, "ABC 123_RMG1.500000"},
        {[](auto& e) { e.system_MaterialGroup = 0.000004f; }, "ABC 123"},
        {[](auto& e) { e.subIndex = 0; }, "ABC 123_SI0"},
        {[](auto& e) { e.system_EnEVGroup = -3; }, "ABC 123_ENEV-3"},
        {[](auto& e) { e.system_FasTVerbArt = 1, e.system_FasTVerbNr = 7; }, "ABC 123_FASTVERBART1_FASTVERBNR7"},
        {[](auto& e) { e.system_weatherBarIndex = 0; }, "ABC 123"},
        {[](auto& e) { e.system_weatherBarIndex = 4, e.system_VariableValueIndex = 2; },
         "ABC 123_VARVALUEIDX2_WEATHERBARIDX4"},
    };
    for (const auto& c : cases) {
        TIndexXmlDbEntry e("ABC 123", "G", "");
        c.set(e);
        EXPECT_EQ(e.GetLookupKey(), c.key);
    }
    // A sub-index does not make an entry a variant, nor does a material group within the tolerance
    // around zero; a system field that is set does.
    TIndexXmlDbEntry main("X", "G", "");
    main.system_MaterialGroup = 0.000004f;
    main.subIndex = 3;
    EXPECT_TRUE(main.isMainSystemVariant());
    main.system_GllVar = 1;
    EXPECT_FALSE(main.isMainSystemVariant());
}

TEST(QczIndex, ProbesAndEmptyNumbers) {
    TIndexXmlDb db;
    db.Add(Entry("A1", "G1", 0));
    db.Add(Entry("", "G0"));
    EXPECT_EQ(db.Get("A1", 0)->guidFileName, "G1");
    // The entry is stored under "A1_SI0", and a probe without a sub-index builds "A1". There is no
    // fallback from one to the other.
    EXPECT_EQ(db.Get("A1"), nullptr);
    EXPECT_EQ(db.Get(""), nullptr);  // an empty number finds nothing, even when stored
    db.Add(Entry("A1", "G2", 0));     // same key: replaced
    // Still two: the entry with the empty number counts, although no probe finds it, and G2 took
    // the place of G1.
    EXPECT_EQ(db.Count(), 2u);
    EXPECT_EQ(db.Get("A1", 0)->guidFileName, "G2");
    // Removal goes by the lookup key alone; the entry passed in has an empty GUID and still
    // removes the one that holds G2.
    EXPECT_TRUE(db.Remove(*Entry("A1", "", 0)));
    EXPECT_FALSE(db.HasEntryWithGuid("G2"));
}

TEST_F(QczTest, IndexXmlRoundTripAndWellFormed) {
    TIndexXmlDb db;
    // "&", a byte above 127 (OEM), a control byte, and a UTF-8 non-BMP character in numbers.
    const std::string nasty[] = {"A&B<\"1\">", "M\x81LLER", std::string("CTL\x01X\tY"), "EMO\xF0\x9F\x98\x80"};
    // Count is read before each Add, so the entries get G0 to G3, one GUID each.
    for (const auto& n : nasty) db.Add(Entry(n, "G" + std::to_string(db.Count())));
    auto e = Entry("VAR", "GV");
    e->system_MaterialGroup = 2.25f;
    e->system_EnEVGroup = -3;
    e->subIndex = 0;
    db.Add(std::move(e));
    db.SaveToXml(Path("Index.Xml"));

    std::ifstream in(Path("Index.Xml"), std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GE(raw.size(), 2u);
    EXPECT_EQ(raw.substr(0, 2), "\xFF\xFE");
    std::string ascii;
    // After the two bytes of the byte order mark the text is UTF-16 little endian, so the even
    // offsets hold the low bytes. Keeping only those gives plain text to search, which is enough
    // as the parts looked for are pure ASCII.
    for (std::size_t i = 2; i + 1 < raw.size(); i += 2) ascii += raw[i];
    EXPECT_EQ(ascii.rfind("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<INDEX_DB>\r\n", 0), 0u);
    EXPECT_NE(ascii.find("Nummer=\"A&amp;B&lt;&quot;1&quot;&gt;\""), std::string::npos);
    EXPECT_NE(ascii.find("&#128512;"), std::string::npos);  // the code point, not two surrogates
    EXPECT_NE(ascii.find("MaterialGroup=\"2.25\""), std::string::npos);
    EXPECT_NE(ascii.find("EnEV=\"-3\""), std::string::npos);
    EXPECT_NE(ascii.find("SubIndex=\"0\""), std::string::npos);
    // A field that is not set is written out as -1 and not left off, and the reader has to bring
    // the same -1 back.
    EXPECT_NE(ascii.find("WeatherBarIndex=\"-1\""), std::string::npos);

    int rc = 0;
    // A second parser checks the file, since the project's own reader might accept its writer's
    // mistakes. The number with the byte 1 matters here: XML 1.0 does not allow that character, so
    // the file would be rejected if it were written as it is.
    std::string out = Shell("xmllint --noout " + Quote(Path("Index.Xml")), &rc);
    EXPECT_EQ(rc, 0) << out;

    TIndexXmlDb back;
    back.LoadFromXml(Path("Index.Xml"));
    ASSERT_EQ(back.Count(), db.Count());
    // Each number has to come back byte for byte, including the OEM byte and the control byte, or
    // its lookup key would no longer match.
    for (const auto& n : nasty) ASSERT_NE(back.Get(n), nullptr) << n;
    auto* v = back.Get("VAR", 0);
    ASSERT_EQ(v, nullptr);  // sub-index and variant together: only the full probe finds it
    // With the short probe finding nothing, the entry is looked for by walking the dictionary,
    // which also shows the full key it was stored under.
    for (const auto& [k, en] : back.GetEntryDict()) {
        if (en->nummer != "VAR") continue;
        EXPECT_EQ(k, "VAR_SI0_RMG2.250000_ENEV-3");
        EXPECT_EQ(en->system_weatherBarIndex, -1);
    }
}

TEST(QczIndex, ReaderSkipsIncompleteEntriesAndIgnoresCase) {
    const std::string xml =
        "<?xml version=\"1.0\"?><index_db><ENTRY FILEGUID=\"G1\" mime=\"QTE=\" SubIndex=\"x\" EnEV=\"2\"/>"
        "<Entry FileGUID=\"G2\"/><other><Entry FileGUID=\"G3\" Mime=\"QjI=\" Nummer=\"ignored\"/></other></index_db>";
    auto m = Bytes(xml);
    TIndexXmlDb db;
    db.LoadFromXml(m);
    // Two of the three entries count: G2 has no Mime and is dropped, while G3 is taken although it
    // sits below another element.
    EXPECT_EQ(db.Count(), 2u);
    // The product is a float zero, and the 2 matches the entry's EnEV value. The entry is found
    // although its SubIndex is not a number.
    EXPECT_EQ(db.Get("A1", 2.0f * 0, 2, 0, 0)->guidFileName, "G1");
    // The number is taken from Mime; the differing Nummer attribute has no say.
    EXPECT_EQ(db.Get("B2")->guidFileName, "G3");
    // One whole entry, then a tag that breaks off: the reader has to throw, yet may not discard
    // the entry it has already added.
    auto bad = Bytes("<INDEX_DB><Entry FileGUID=\"G\" Mime=\"QQ==\"/><Entry");
    TIndexXmlDb partial;
    EXPECT_THROW(partial.LoadFromXml(bad), Exception);
    EXPECT_EQ(partial.Count(), 1u);  // what was read before the damage stays
}

// ---- cache and comparison ---------------------------------------------------------------------

TEST(QczCache, EvictsOldestAndMatchesEitherKey) {
    TZipFileCache cache;
    // One more entry than the cache holds, so adding K50 pushes out K0, the first one in.
    for (int i = 0; i < 51; ++i) {
        auto m = Bytes("d" + std::to_string(i));
        cache.AddEntry("K" + std::to_string(i), "G" + std::to_string(i), &m);
    }
    EXPECT_EQ(cache.Count(), 50u);
    EXPECT_EQ(cache.GetEntry("K0", ""), nullptr);
    EXPECT_NE(cache.GetEntry("", "G1"), nullptr);
    // The key alone is enough for a hit, even when the GUID given with it fits nothing.
    EXPECT_EQ(cache.GetEntry("K2", "nope")->fileGuid, "G2");
    // A null stream records that a drawing does not exist. The entry is then found but yields no
    // stream, which lets a caller tell "known to be absent" from "not cached".
    cache.AddEntry("", "ABSENT", nullptr);
    EXPECT_EQ(cache.GetEntry("", "ABSENT")->CloneStream(), nullptr);
    auto copy = cache.GetEntry("", "G5")->CloneStream();
    // The copy is handed over positioned at its end, so a caller that reads on from the current
    // position gets nothing until it seeks back.
    EXPECT_EQ(copy->Position(), copy->Size());
    EXPECT_EQ(Text(copy.get()), "d5");
    // An empty key or GUID must not count as a match: ABSENT was added with an empty key, and a
    // plain comparison would remove it here.
    EXPECT_FALSE(cache.RemoveEntry("", ""));
}

TEST(QczCompare, SizesAndBytes) {
    auto a = Bytes("abc"), b = Bytes("abc"), c = Bytes("abd"), d = Bytes("ab");
    EXPECT_TRUE(TStreamComparer::StreamsAreIdentical(a, b));
    EXPECT_FALSE(TStreamComparer::StreamsAreIdentical(a, c));
    // "ab" is the beginning of "abc", so comparing only the shared bytes would call the two
    // identical; the length has to count as well.
    EXPECT_FALSE(TStreamComparer::StreamsAreIdentical(a, d));
}

// ---- storages -----------------------------------------------------------------------------------

TEST_F(QczTest, ZipStorageSwitchesModesAndKeepsBoth) {
    TQuorCadZipStorage s(Path("a.QCZ"));
    EXPECT_EQ(s.GetEntryContents("A"), nullptr);  // no zip yet
    auto a = Bytes("alpha"), b = Bytes("beta"), empty = Bytes("");
    // Reads and writes alternate from here on without a Close between them. Each read has to see
    // the entry just added, and each later write has to keep those added before it.
    s.AddOrReplaceEntry("A", a);
    EXPECT_EQ(Text(s.GetEntryContents("A").get()), "alpha");
    s.AddOrReplaceEntry("B", b);
    s.AddOrReplaceEntry("E", empty);
    EXPECT_EQ(Text(s.GetEntryContents("B").get()), "beta");
    EXPECT_EQ(s.GetEntryContents("E"), nullptr);  // 0 bytes reads as missing
    EXPECT_GT(s.GetTimestamp("", "A"), 0);
    // A missing entry answers -1 here, whereas the temporary folder storage answers 0, so a caller
    // that handles both storages cannot test for just one of the two.
    EXPECT_EQ(s.GetTimestamp("", "missing"), -1);
    s.DeleteEntry("A");
    s.Close();
    EXPECT_FALSE(s.IsOpen());
    std::string list = Shell("unzip -l " + Quote(Path("a.QCZ")));
    // The listing ends each line with the entry name, so the space before and the line break after
    // make this a match on the whole name and not on a letter elsewhere.
    EXPECT_EQ(list.find(" A\n"), std::string::npos) << list;
    EXPECT_NE(list.find(" B\n"), std::string::npos) << list;
    // Entry names become paths when a container is unpacked, so a name that climbs out of the
    // folder or starts at the root is refused.
    EXPECT_THROW(s.AddOrReplaceEntry("../x", a), Exception);
    EXPECT_THROW(s.AddOrReplaceEntry("/abs", a), Exception);
}

TEST_F(QczTest, TmpDirStoragePacksOnceAndSkipsUnchanged) {
    auto a = Bytes("alpha"), a2 = Bytes("alpha2");
    {
        TQuorCadZipTmpDirStorage s(Path("t.QCZ"));
        EXPECT_EQ(s.GetEntryContents("A"), nullptr);
        // This storage has only been constructed, and asking it for a timestamp throws. The
        // storage above has already been read from, so it answers even for an unknown name.
        EXPECT_THROW(TQuorCadZipTmpDirStorage(Path("x.QCZ")).GetTimestamp("", "A"), Exception);
        s.AddOrReplaceEntry("A", a);
        s.AddOrReplaceEntry("B", a);
        EXPECT_EQ(s.GetTimestamp("", "nope"), 0);
        s.Close();
    }
    ASSERT_TRUE(fs::exists(Path("t.QCZ")));
    auto before = fs::last_write_time(Path("t.QCZ"));
    auto sizeBefore = fs::file_size(Path("t.QCZ"));
    {
        TQuorCadZipTmpDirStorage s(Path("t.QCZ"));
        s.AddOrReplaceEntry("A", a);  // same bytes: nothing recorded, the zip is not rewritten
        s.Close();
    }
    // An unchanged modification time shows that Close did not pack the container again; the size
    // is a second check that does not depend on the clock.
    EXPECT_EQ(fs::last_write_time(Path("t.QCZ")), before);
    EXPECT_EQ(fs::file_size(Path("t.QCZ")), sizeBefore);
    {
        TQuorCadZipTmpDirStorage s(Path("t.QCZ"));
        // A delete and an add of the same name fall into one session, and the later step has to
        // win: if the delete were applied last at packing, A would be lost. B is only deleted and
        // must be gone.
        s.DeleteEntry("A");
        s.AddOrReplaceEntry("A", a2);  // deleted then written again: packed with the new bytes
        s.DeleteEntry("B");
        EXPECT_THROW(s.AddOrReplaceEntry("../escape", a), Exception);
        s.Close();
    }
    EXPECT_FALSE(fs::exists(dir / "escape"));
    // The result is read through the other storage, so both have to agree on the format and the
    // password.
    TQuorCadZipStorage z(Path("t.QCZ"));
    EXPECT_EQ(Text(z.GetEntryContents("A").get()), "alpha2");
    EXPECT_EQ(z.GetEntryContents("B"), nullptr);
}

// An open unpacks many entries at once and a colleague's save is taken in the same way: every
// entry reads as packed; of a file name and a folder of that name ("a", "a/b") the first keeps it
// and the one below reads as nothing, as the zip storage has no folder either.
TEST_F(QczTest, TmpDirStorageUnpacksManyEntriesWhole) {
    auto content = [](int i, int version) { return "entry " + std::to_string(i) + " v" + std::to_string(version) + std::string(100 * i, 'x'); };
    {
        // The container is packed directly, with the container password but without an index,
        // since the storage works on entry names alone. Entry i carries 100 * i filler bytes, from
        // none up to 5900, so a short or mixed-up entry shows in the comparison.
        TQuorAbbreviaZip z;
        z.SetFileName(Path("m.QCZ"));
        z.SetPassword(ZipContainerPassword());
        for (int i = 0; i < 60; ++i) {
            auto d = Bytes(content(i, 1));
            z.AddFileFromStream("E" + std::to_string(i), d);
        }
        auto a = Bytes("file a"), ab = Bytes("file a/b");
        z.AddFileFromStream("a", a);
        z.AddFileFromStream("a/b", ab);
        z.DoZip();
    }
    TQuorCadZipTmpDirStorage s(Path("m.QCZ"));
    for (int i = 0; i < 60; ++i) ASSERT_EQ(Text(s.GetEntryContents("E" + std::to_string(i)).get()), content(i, 1)) << i;
    EXPECT_EQ(Text(s.GetEntryContents("a").get()), "file a");
    EXPECT_EQ(s.GetEntryContents("a/b"), nullptr);
    {
        // A second storage rewrites the even entries while the first is still open with its
        // unpacked copies, as another user's save would.
        TQuorCadZipStorage colleague(Path("m.QCZ"));
        for (int i = 0; i < 60; i += 2) {
            auto d = Bytes(content(i, 2));
            colleague.AddOrReplaceEntry("E" + std::to_string(i), d);
        }
        colleague.Close();
    }
    // Takes the colleague's container in: E2 must now read as version 2, while E3, which nobody
    // changed, stays at version 1.
    s.Rebase();
    for (int i = 0; i < 60; ++i)
        ASSERT_EQ(Text(s.GetEntryContents("E" + std::to_string(i)).get()), content(i, i % 2 ? 1 : 2)) << i;
    s.Close();
}

TEST_F(QczTest, TmpDirFoldersAreUniquePerContainerPath) {
    fs::create_directories(dir / "one");
    fs::create_directories(dir / "two");
    // Both containers have the same file name and differ only in their folder, so the name of the
    // temporary folder has to depend on the whole path.
    TQuorCadZipTmpDirStorage s1((dir / "one" / "K.QCZ").string()), s2((dir / "two" / "K.QCZ").string());
    EXPECT_NE(s1.TmpDirPrefix(), s2.TmpDirPrefix());
    auto a = Bytes("one"), b = Bytes("two");
    s1.AddOrReplaceEntry("X", a);
    s2.AddOrReplaceEntry("X", b);  // does not wipe s1's unpacked files
    EXPECT_NE(s1.TmpDir(), s2.TmpDir());
    // Read only after the second storage has written its own X; with a shared folder this would
    // give "two".
    EXPECT_EQ(Text(s1.GetEntryContents("X").get()), "one");
    s1.Close();
    s2.Close();
    EXPECT_EQ(Text(TQuorCadZipStorage((dir / "one" / "K.QCZ").string()).GetEntryContents("X").get()), "one");
}

// ---- local container --------------------------------------------------------------------------

TEST_F(QczTest, NewContainerWritesEncryptedZipThatToolsRead) {
    const std::string qcz = Path("KFM114.QCZ");
    {
        TQuorCadZipFileResource r(3, qcz, nullptr);
        EXPECT_TRUE(r.GetEntries("").empty());
        auto d = Bytes("drawing bytes");
        // The number mixes markup, an OEM byte, a control byte and a character outside the BMP. It
        // is kept in the index only; the drawing itself is stored under its GUID, which is a plain
        // file name.
        auto e = Entry("A&B \x81\x01 \xF0\x9F\x98\x80", "0123456789ABCDEF0123456789ABCDEF");
        r.AddEntry(std::move(e), &d);
        r.Close();
    }
    std::string list = Shell("unzip -l " + Quote(qcz));
    EXPECT_NE(list.find("Index.Xml"), std::string::npos) << list;
    EXPECT_NE(list.find("0123456789ABCDEF0123456789ABCDEF"), std::string::npos) << list;
    const std::string pw = Quote(ZipContainerPassword());
    int rc = 0;
    // With -o unzip overwrites without asking, and -P supplies the password, so the command never
    // stops to wait for input.
    std::string out = Shell("cd " + Quote(dir.string()) + " && unzip -o -P " + pw + " " + Quote(qcz), &rc);
    EXPECT_EQ(rc, 0) << out;
    std::ifstream d((dir / "0123456789ABCDEF0123456789ABCDEF").string());
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(d)), {}), "drawing bytes");
    out = Shell("xmllint --noout " + Quote((dir / "Index.Xml").string()), &rc);
    EXPECT_EQ(rc, 0) << out;
    // A wrong password does not open the entries.
    Shell("cd " + Quote(dir.string()) + " && rm -f Index.Xml && unzip -o -P wrong " + Quote(qcz), &rc);
    EXPECT_NE(rc, 0);

    // A new object has no cached state, so number and drawing must both come from the file.
    TQuorCadZipFileResource again(3, qcz, nullptr);
    EXPECT_EQ(Text(again.GetEntryStream("A&B \x81\x01 \xF0\x9F\x98\x80").get()), "drawing bytes");
}

TEST_F(QczTest, SharedDrawingsAreCountedUpdatedAndRemovedWithTheLastKey) {
    const std::string qcz = Path("S.QCZ");
    int changes = 0;
    // The callback counts changes. The two adds, the update and the two successful removals below
    // make at least five.
    TQuorCadZipFileResource r(0, qcz, [&](void*) { ++changes; });
    auto d1 = Bytes("v1"), d2 = Bytes("v2");
    r.AddEntry(Entry("K1", "G"), &d1);
    // Adds a second key for a drawing that is already stored; no bytes are passed, and both keys
    // now lead to G.
    r.AddEntryRef(Entry("K2", "G"));
    EXPECT_EQ(r.GetDrawingRefCount("", "G"), 2);
    EXPECT_EQ(Text(r.GetEntryStream("K2").get()), "v1");
    EXPECT_FALSE(r.UpdateEntry("NOPE", -1, &d2));
    EXPECT_TRUE(r.UpdateEntry("K1", -1, &d2));  // replaces for every key of that drawing
    EXPECT_EQ(Text(r.GetEntryStream("K2").get()), "v2");
    // K1 goes from the index, but the drawing stays because K2 still refers to it.
    EXPECT_TRUE(r.RemoveEntry("K1"));
    EXPECT_EQ(Text(r.GetEntryStream("K2").get()), "v2");
    r.Close();
    EXPECT_NE(Shell("unzip -l " + Quote(qcz)).find(" G\n"), std::string::npos);
    // The object is used on after Close. This removes the last key, so the drawing goes too, and a
    // second attempt finds nothing and answers false.
    EXPECT_TRUE(r.RemoveEntry("K2"));
    EXPECT_FALSE(r.RemoveEntry("K2"));
    EXPECT_EQ(r.GetEntryStreamForGuid("", "G"), nullptr);
    r.Close();
    EXPECT_EQ(Shell("unzip -l " + Quote(qcz)).find(" G\n"), std::string::npos);
    EXPECT_GE(changes, 5);
}

TEST_F(QczTest, MissingDrawingIsCachedAsAbsent) {
    TQuorCadZipFileResource r(0, Path("M.QCZ"), nullptr);
    // The index names a drawing that was never stored: the GUID can still be asked for, but the
    // stream is null and no exception is thrown.
    r.AddEntryRef(Entry("K", "NODRAWING"));
    EXPECT_EQ(r.GetEntryStream("K"), nullptr);
    EXPECT_EQ(r.GetEntryFileGuid("K", -1), "NODRAWING");
    EXPECT_EQ(r.GetEntryFileGuid("", -1), "");
}

TEST_F(QczTest, DamagedIndexRefusesWritesAndLeavesTheZipUnchanged) {
    const std::string qcz = Path("D.QCZ");
    {
        TQuorAbbreviaZip z;
        z.SetFileName(qcz);
        z.SetPassword(ZipContainerPassword());
        // The first entry is whole and the second breaks off inside an attribute. Writing back an
        // index read from this would drop G2 for good, which is why changes have to be refused.
        auto idx = Bytes("<INDEX_DB><Entry FileGUID=\"G1\" Mime=\"SzE=\"/><Entry FileGUID=\"G2\" Mime=");
        z.AddFileFromStream("Index.Xml", idx);
        z.DoZip();
    }
    std::ifstream in0(qcz, std::ios::binary);
    std::string before((std::istreambuf_iterator<char>(in0)), {});
    {
        TQuorCadZipFileResource r(0, qcz, nullptr);
        // The first access reports the damage. Later reads return the one entry that was read, but
        // the damaged state stays, so each change goes on throwing.
        EXPECT_THROW(r.GetEntries(""), Exception);
        auto d = Bytes("x");
        EXPECT_THROW(r.AddEntry(Entry("NEW", "G9"), &d), EQczIndexDamaged);
        EXPECT_THROW(r.RemoveEntry("K1"), EQczIndexDamaged);
        EXPECT_EQ(r.GetEntries("").size(), 1u);  // reads go on with what was read
        r.Close();
    }
    std::ifstream in1(qcz, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in1)), {}), before);
}

TEST_F(QczTest, SwitchingToTmpDirStorageKeepsContents) {
    const std::string qcz = Path("W.QCZ");
    TQuorCadZipFileResource r(0, qcz, nullptr);
    auto d = Bytes("zip");
    r.AddEntry(Entry("Z", "GZ"), &d);
    // Switched without a Close in between, so the drawing just added has to be carried over to the
    // other storage, and likewise on the way back.
    r.SetUseTmpZipDir(true);
    auto t = Bytes("tmp");
    r.AddEntry(Entry("T", "GT"), &t);
    EXPECT_EQ(Text(r.GetEntryStream("Z").get()), "zip");
    r.SetUseTmpZipDir(false);
    EXPECT_EQ(Text(r.GetEntryStream("T").get()), "tmp");
    EXPECT_EQ(r.GetEntries("").size(), 2u);
}

// ---- facade and handler -------------------------------------------------------------------------

TEST_F(QczTest, HandlerBindsAMasterFileToItsContainer) {
    TQCZFileHandler h(7);
    h.SetQCZName(Path("KFM114.DAT"));
    EXPECT_EQ(h.QCZName(), Path("KFM114.QCZ"));
    h.SetQCZStammName("NOEXT");
    EXPECT_EQ(h.QCZStammName(), "NOEXT.QCZ");
    // With false nothing is created, and as no container lies on disk the answer is null. The
    // handler has to cope with that: the next two calls answer false.
    EXPECT_EQ(h.GetQuorCadZipFile(false), nullptr);
    EXPECT_FALSE(h.DoesSupplierSupportQcz("ABC"));
    EXPECT_FALSE(h.CloseContainer());
    auto* f = h.GetQuorCadZipFile(true);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->GetEntries("").empty());
    EXPECT_EQ(f->GetFileGuidTimestamp("", ""), -1);
    EXPECT_EQ(f->GetFileGuidRefCount("", ""), 0);
    EXPECT_EQ(f->GetStammFileType(), 7);
    f->AddEntry("", 0, "G", nullptr);  // an empty number adds nothing
    EXPECT_TRUE(f->GetEntries("").empty());
    const std::string guid = tQuorCadZipFile::GenerateFileGuid();
    EXPECT_EQ(guid.size(), 32u);
    EXPECT_EQ(guid.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    auto d = Bytes("x");
    f->AddEntry("NR", guid, &d);
    EXPECT_TRUE(h.Changed());
    EXPECT_FALSE(h.GetQczExists());  // cached until reset
    EXPECT_TRUE(h.CloseContainer());
    // The answer was cached as false before the close wrote the container, so it has to be dropped
    // before the file can be seen.
    h.ResetQczExistsCacheValue();
    EXPECT_TRUE(h.GetQczExists());
    EXPECT_EQ(h.GetQuorCadZipFile(false)->GetFileGuidEntry("", guid)->nummer, "NR");
    h.ReInit(Path("OTHER.DAT"));  // no container there: the object goes
    EXPECT_EQ(h.GetQuorCadZipFile(false), nullptr);
}

// Sets the uncompressed size of entry `name` in the local header and the central directory.
void DeclareSize(const std::string& zipPath, const std::string& name, uint32_t size) {
    std::string z = test::ReadAll(zipPath);
    // ZIP stores its numbers with the low byte first, so 0x80000000 is written as 00 00 00 80.
    auto put32 = [&](std::size_t at) { for (int i = 0; i < 4; ++i) z[at + i] = static_cast<char>(size >> (8 * i)); };
    // The casts to uint8_t keep a byte above 127 from being extended as a negative number.
    auto u16 = [&](std::size_t at) { return static_cast<std::size_t>(static_cast<uint8_t>(z[at]) | static_cast<uint8_t>(z[at + 1]) << 8); };
    int patched = 0;
    // The bound keeps p + 46 inside the string, as compare throws for a start beyond the end. A
    // local header holds the size at 22, the name length at 26 and the name at 30; a central
    // record holds them at 24, 28 and 46. Comparing the length too keeps out longer names that
    // merely begin with this one.
    for (std::size_t p = 0; p + 46 < z.size(); ++p) {
        if (z.compare(p, 4, "PK\x03\x04") == 0 && z.compare(p + 30, name.size(), name) == 0 && u16(p + 26) == name.size()) {
            put32(p + 22);
            ++patched;
        } else if (z.compare(p, 4, "PK\x01\x02") == 0 && z.compare(p + 46, name.size(), name) == 0 &&
                   u16(p + 28) == name.size()) {
            put32(p + 24);
            ++patched;
        }
    }
    // One local header and one central record must have been changed. On a mismatch the assertion
    // leaves this function before the file is written, though the calling test runs on.
    ASSERT_EQ(patched, 2);
    test::WriteAll(zipPath, z);
}

// On Linux the value is in kilobytes. It is a high-water mark that does not fall again, so the
// difference between two calls shows growth above the earlier peak.
long PeakRssKb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// A drawing is unpacked into memory only within the framework's limit: an entry that declares
// 2 GiB, or one above a lowered limit, is refused before anything is unpacked.
TEST_F(QczTest, DrawingAboveTheMemoryLimitIsRefused) {
    struct Case {
        const char* name;
        int64_t limit;
        std::size_t bytes;
        // The first case holds 100 real bytes under the normal limit, and only its headers claim 2
        // GiB. The second is honest: 2 MiB of data against a limit of 1 MiB.
        bool declare2GiB;
    } cases[] = {{"DECLARED", MaxZipEntryInMemory(), 100, true}, {"LOWERED", 1 << 20, 2 << 20, false}};
    const int64_t saved = MaxZipEntryInMemory();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string master = Path(std::string(c.name) + ".DAT");
        const std::string guid = tQuorCadZipFile::GenerateFileGuid();
        {
            TQCZFileHandler h(0);
            h.SetQCZName(master);
            auto d = Bytes(std::string(c.bytes, 'x'));
            h.GetQuorCadZipFile(true)->AddEntry("K", guid, &d);
            h.CloseContainer();
        }
        if (c.declare2GiB) DeclareSize(Path(std::string(c.name) + ".QCZ"), guid, 0x80000000u);
        // Lowered only now, after the container was written, so that the limit bears on the read
        // alone.
        SetMaxZipEntryInMemory(c.limit);
        const long before = PeakRssKb();
        // A new handler starts with an empty cache; the one that wrote the drawing could have
        // answered without unpacking.
        TQCZFileHandler h(0);
        h.SetQCZName(master);
        try {
            h.GetQuorCadZipFile(false)->GetEntryStream("K");
            ADD_FAILURE() << "not refused";
        } catch (const EZipError& e) {
            EXPECT_NE(std::string(e.what()).find("too large"), std::string::npos) << e.what();
        }
        // 64 MiB leaves room for ordinary use and is still far below the 2 GiB a buffer of the
        // declared size would take.
        EXPECT_LT(PeakRssKb() - before, 64 * 1024);
        // The limit applies to the whole process, so the next case and later tests need the old
        // value back.
        SetMaxZipEntryInMemory(saved);
    }
}

TEST_F(QczTest, ReadersWriterAndStorageSwitchUnderTheLock) {
    TQCZFileHandler h(0);
    h.SetQCZName(Path("C.DAT"));
    auto* f = h.GetQuorCadZipFile(true);
    for (int i = 0; i < 20; ++i) {
        auto d = Bytes("d" + std::to_string(i));
        f->AddEntry("K" + std::to_string(i), "G" + std::to_string(i), &d);
    }
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int n = 0; n < 200; ++n) {
                // Each reader starts one key further on, so different keys are read at the same
                // time: reader 3 in round 18 takes (18 + 3) % 20 = 1.
                int i = (n + t) % 20;
                auto s = f->GetEntryStream("K" + std::to_string(i));
                std::string got = Text(s.get());
                // A read may fall before or after the update, so K7 may give "d7" or "w7".
                // Anything else is a torn read, a wrong drawing or a lost one.
                if (got != "d" + std::to_string(i) && got != "w" + std::to_string(i)) ++bad;
            }
        });
    }
    threads.emplace_back([&] {
        for (int n = 0; n < 100; ++n) {
            // A hundred rounds over twenty keys write each one five times with the same text, so
            // two contents per key are all a reader may see.
            auto d = Bytes("w" + std::to_string(n % 20));
            f->UpdateEntry("K" + std::to_string(n % 20), -1, &d);
        }
    });
    threads.emplace_back([&] {
        for (int n = 0; n < 20 && !stop; ++n) {
            // Even rounds switch to the temporary folder, odd ones back to the zip, so the
            // contents move while others read and write; round 19 ends on the zip.
            f->SetUseTmpZipDir(n % 2 == 0);
            (void)f->GetFileSize("");
            (void)f->DoesSupplierSupportQcz("ABC");
        }
    });
    for (auto& th : threads) th.join();
    EXPECT_EQ(bad.load(), 0);
    f->Close();
    // Updates replace drawings and add no keys, so the twenty entries from the start must all
    // still be there.
    EXPECT_EQ(f->GetEntries("").size(), 20u);
}

// Both kinds of master file own a container beside them: created on request, written at their
// close, found again at their next open.
TEST_F(QczTest, MasterFilesOwnTheContainerBesideThem) {
    auto d = Bytes("drawing");
    {
        test::KeyFile f(dir.string() + "/");
        f.CreateFile();
        auto* c = f.GetQuorCadZipFile(true);
        ASSERT_NE(c, nullptr);
        c->AddEntry("K1", "G1", &d);
        // A change to the container marks its master file as changed as well.
        EXPECT_TRUE(f.GetChanged());
        f.Close();
    }
    EXPECT_TRUE(fs::exists(dir / "KEYS.QCZ"));
    {
        // A new object, so the drawing has to come from the container on disk.
        test::KeyFile f(dir.string() + "/");
        f.Open();
        EXPECT_TRUE(f.QCZExists());
        ASSERT_NE(f.GetQuorCadZipFile(false), nullptr);
        EXPECT_EQ(Text(f.GetQuorCadZipFile(false)->GetEntryStream("K1").get()), "drawing");
        f.Close();
    }
    {
        auto x = TStammXmlBaseFile::Make<test::TestXmlFile>(Path("f.xml"));
        x->OpenRw();
        auto* c = x->GetQuorCadZipFile(true);
        ASSERT_NE(c, nullptr);
        c->AddEntry("X1", "GX", &d);
        x->Close();
    }
    EXPECT_TRUE(fs::exists(dir / "f.QCZ"));
    auto x = TStammXmlBaseFile::Make<test::TestXmlFile>(Path("f.xml"));
    x->Open();
    ASSERT_NE(x->GetQuorCadZipFile(false), nullptr);
    EXPECT_EQ(x->GetQuorCadZipFile(false)->GetEntryFileGuid("X1", -1), "GX");
}

}  // namespace
}  // namespace quor
