// The drawing reader: routing of every source kind, the file layout (header, block definitions,
// string table), filters, splitting, truncated and damaged drawings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>

#include "ArchiveFixture.h"
#include "cad/CadArray.h"
#include "cad/CompCad.h"
#include "cadarchive/ReadCad.h"
#include "base/Basics.h"
#include "files/ZipUnit.h"
#include "tests/cad/CadFixtures.h"

namespace quor::cadarchivetest {
namespace {

// A drawing file assembled record by record.
struct DrawingBytes {
    // The bytes of the file so far. As the sole data member of an aggregate it also lets
    // DrawingBytes{bytes} wrap a finished string, which the tests do whenever they just need a
    // stream over it.
    std::string b;
    // Appends the 26-byte header. The count is whatever the test claims, not what gets appended
    // afterwards, so a header may promise more or fewer entities than follow. The default marker
    // gives the layout with 52-byte entities; HeaderSizeAndVersion passes others to reach the
    // version check and the old layout.
    DrawingBytes& Head(int32_t count, int32_t marker = -5) {
        tCadIntHead head;
        head.MaxX = head.MaxY = 100000;
        head.Count = count;
        head.Marker = marker;
        uint8_t raw[26];
        EncodeCadIntHead(head, raw);
        b.append(reinterpret_cast<const char*>(raw), sizeof raw);
        return *this;
    }
    // Appends the 52-byte image of one entity. The truncation test computes its cuts from this
    // size, so a changed record size has to be followed there.
    DrawingBytes& Ent(const tCadRealEnt& h) {
        const auto img = CadRealEntImage(h);
        b.append(reinterpret_cast<const char*>(img.data()), img.size());
        return *this;
    }
    // A line from (x, 0) to (x + 1, 1). The differing start points tell the lines of one drawing
    // apart.
    DrawingBytes& Line(double x) { return Ent(cadtest::Line(x, 0, x + 1, 1)); }
    // Section marks share the entity record: the kind goes into typ, and the count matters for the
    // string table, where it says how many strings follow.
    DrawingBytes& Section(uint8_t kind, int32_t count = 0) {
        tCadRealEnt h;
        h.typ = kind;
        h.anzstrings = count;
        return Ent(h);
    }
    // Appends the table's mark and n records of 256 bytes each. A record starts with its length,
    // here 2, then the characters, and stays zero up to its full size: the first one reads "S0".
    // The single digit limits n to 10.
    DrawingBytes& Strings(int n) {
        Section(CAD_STRINGS, n);
        for (int i = 0; i < n; ++i) {
            std::string s(256, '\0');
            s[0] = 2;
            s[1] = 'S';
            s[2] = static_cast<char>('0' + i);
            b += s;
        }
        return *this;
    }
    // Opens a block definition: the mark, directly followed by the block record with name and
    // insertion point. The caller appends the members and has to close the block with
    // Section(CAD_BLOCKEND).
    DrawingBytes& BlockStart(const std::string& name) {
        Section(CAD_BLOCKSTART);
        tCadBlockRec r;
        r.name.Set(name);
        r.insp = {1, 1};
        uint8_t raw[cCadBlockRecSize];
        EncodeCadBlockRec(r, raw);
        b.append(reinterpret_cast<const char*>(raw), sizeof raw);
        return *this;
    }
    // Gives a new stream over the bytes. Callers hand it on with release() to OpenStream(...,
    // true), which makes the reader its owner.
    std::unique_ptr<os::TMemoryStream> Stream() const { return cadtest::Bytes(b); }
};

// Built from the iterator pair, so zero bytes inside a saved drawing are kept and the length stays
// exact.
std::string ToString(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// Kinds handed out, "typ" or "7/extyp".
std::vector<std::string> Drain(tReadCAD& r) {
    // Reads until GetNext gives false, so the result also shows when a reader stops too early or
    // hands out too much. A block definition's start appears as "253", an elevation as "7/15". A
    // reader that never opened gives an empty list.
    std::vector<std::string> out;
    tCadRealEnt h;
    tCadExtraEnt e;
    while (r.GetNext(h, e)) out.push_back(h.typ == CAD_EXTENDED ? "7/" + std::to_string(e.typ) : std::to_string(h.typ));
    return out;
}

const std::vector<std::string> kThreeLines{"0", "0", "0"};

// A reference to block name at the point at, turned by turn.
std::pair<tCadRealEnt, tCadExtraEnt> BlockRef(const char* name, tKoord at, double turn = 0) {
    // Both factors are 1, so without a turn a member is just moved: one starting at x = 1 in a
    // block placed at x = 10 comes out at x = 11.
    tCadRealEnt h = cadtest::Extended();
    tCadExtraEnt e;
    e.SetKind(EX_BLOCKREF);
    e.blockref.blockbez.Set(name);
    e.blockref.blockins = at;
    e.blockref.blockfakx = e.blockref.blockfaky = 1;
    e.blockref.blockdreh = turn;
    return {h, e};
}

// Block "B" of two lines from (0, 0) and (1, 0), and one reference to it.
void AddBlockAndReference(tCadArray& drawing, tKoord at, double turn = 0) {
    // The block is filled first and then moved into the drawing, so it can't be touched here after
    // AddBlock. Its base is (0, 0), which makes a member's final place the reference's point plus
    // its own coordinates.
    auto block = std::make_unique<tCompCad>("B");
    for (int i = 0; i < 2; ++i) {
        tCadRealEnt bl = cadtest::Line(i, 0, i + 1, 1);
        block->AddEnt(bl, tCadExtraEnt{});
    }
    drawing.AddBlock("B", {0, 0}, std::move(block));
    auto [h, e] = BlockRef("B", at, turn);
    drawing.AddEnt(h, e);
}

// Fixture for the reader tests. It collects the process-wide warnings in fWarnings, so a test can
// demand an exact list or none at all, and it offers helpers for plain files and
// password-protected containers.
class ReadCadTest : public ArchiveTest {
protected:
    void SetUp() override {
        ArchiveTest::SetUp();
        // The sink is process-wide and captures this fixture, so it must be taken out in TearDown
        // before the object goes away.
        SetReadCadMessageSink([this](const std::string& t) { fWarnings.push_back(t); });
    }
    void TearDown() override {
        SetReadCadMessageSink(nullptr);
        // The provider is process-wide too, and the one installed by EverySourceKindIsRouted
        // refers to that test's locals. Clearing it here also gives NamesThatDoNotOpen its state
        // without a provider, whatever the order of the tests.
        SetArticleStreamProvider(nullptr);
        ArchiveTest::TearDown();
    }
    std::string WriteFile(const std::string& name, const std::string& bytes) {
        return fTemp.Write(name, bytes).string();
    }
    // Writes a container with a single entry. It uses the password from ZipContainerPassword() for
    // .pak and .QCZ alike, and DoZip comes last because it writes out what was added before.
    void Zip(const std::string& file, const std::string& entry, const std::string& bytes) {
        TQuorAbbreviaZip zip;
        zip.SetFileName(file);
        zip.SetPassword(ZipContainerPassword());
        os::TMemoryStream s;
        s.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
        zip.AddFileFromStream(entry, s);
        zip.DoZip();
    }
    std::vector<std::string> fWarnings;
};

// Opens the same three lines through every kind of source. Each case must open, report the right
// kind and give the same entities, so a wrong route shows up even where the content would be
// readable.
TEST_F(ReadCadTest, EverySourceKindIsRouted) {
    const std::string drawing = DrawingBytes().Head(3).Line(1).Line(2).Line(3).b;
    const std::string file = WriteFile("plain.cad", drawing);
    // Stored in upper case and opened below as "CAD;door1", so the lookup has to ignore case.
    const std::string data = Drawing("\\DOOR1", drawing);
    ASSERT_FALSE(data.empty());
    const std::string pak = (fTemp.Path() / "lib.pak").string();
    const std::string qcz = (fTemp.Path() / "Lib.QCZ").string();
    Zip(pak, "cad/door1.cad", drawing);
    // The extension is in upper case on purpose: a name with this container must still be routed
    // to skZip and not to skPak. The names below also use a backslash where the entry was stored
    // with a slash.
    Zip(qcz, "sub/door1.cad", drawing);
    tCadArray array("SOURCE");
    for (int i = 0; i < 3; ++i) {
        tCadRealEnt l = cadtest::Line(i, 0, i + 1, 0);
        array.AddEnt(l, tCadExtraEnt{});
    }
    // Knows a single key and gives nullptr for the others. Each call builds a new stream, since
    // the reader takes over what it receives.
    SetArticleStreamProvider([&](const std::string& key) -> std::unique_ptr<os::TStream> {
        return key == "4711" ? DrawingBytes{drawing}.Stream() : nullptr;
    });

    // The opener is kept as a function so that one loop can check all ways of opening. Two cases
    // are less plain: a blank container name makes OpenPakEntry treat the entry as an ordinary
    // file, and the array starts 0 and -3 count as a start at the first entity.
    struct Case {
        const char* what;
        std::function<bool(tReadCAD&)> open;
        tReadCAD::SourceKind kind;
    } cases[] = {
        {"file", [&](tReadCAD& r) { return r.OpenFile(file); }, tReadCAD::skFile},
        {"archive path", [&](tReadCAD& r) { return r.OpenFile("CAD;door1"); }, tReadCAD::skFile},
        {"pak entry in a name", [&](tReadCAD& r) { return r.OpenFile(pak + ";cad\\door1.cad"); }, tReadCAD::skPak},
        {"container entry in a name", [&](tReadCAD& r) { return r.OpenFile(qcz + ";sub\\door1.cad"); }, tReadCAD::skZip},
        {"pak entry", [&](tReadCAD& r) { return r.OpenPakEntry(pak, "cad/door1.cad"); }, tReadCAD::skPak},
        {"pak entry without archive", [&](tReadCAD& r) { return r.OpenPakEntry(" ", file); }, tReadCAD::skFile},
        {"container entry", [&](tReadCAD& r) { return r.OpenZipEntry(qcz, "sub/door1.cad"); }, tReadCAD::skZip},
        {"owned stream", [&](tReadCAD& r) { return r.OpenStream(DrawingBytes{drawing}.Stream().release(), true); },
         tReadCAD::skStream},
        {"article key", [&](tReadCAD& r) { return r.OpenByKey("4711"); }, tReadCAD::skStream},
        {"shared array", [&](tReadCAD& r) { return r.OpenDrawingArray(&array, 0, true); }, tReadCAD::skArray},
        {"copied array", [&](tReadCAD& r) { return r.OpenDrawingArray(&array, -3, false); }, tReadCAD::skArray},
    };
    for (const auto& c : cases) {
        // A new reader per case, so that no state of the previous source can hide a failure.
        tReadCAD r;
        ASSERT_TRUE(c.open(r)) << c.what;
        EXPECT_EQ(r.Source(), c.kind) << c.what;
        EXPECT_EQ(Drain(r), kThreeLines) << c.what;
    }
    // This stream lives on the stack, so the reader must not free it. The inner scope ends the
    // reader before the size is checked, which covers its destructor as well.
    os::TMemoryStream borrowed;
    borrowed.WriteBuffer(drawing.data(), static_cast<int64_t>(drawing.size()));
    {
        tReadCAD r;
        ASSERT_TRUE(r.OpenStream(&borrowed, false));
        EXPECT_EQ(Drain(r), kThreeLines);
    }
    EXPECT_EQ(borrowed.Size(), static_cast<int64_t>(drawing.size()));  // a borrowed stream stays
    tReadCAD r;
    // The start counts from 1: with three entities, a start of 3 leaves exactly one.
    ASSERT_TRUE(r.OpenDrawingArray(&array, 3, true));
    EXPECT_EQ(Drain(r).size(), 1u);  // from the third entity on
    EXPECT_TRUE(fWarnings.empty());
}

// A drawing's name in a container is a name, never a mask: "*" and "?" are plain characters and
// an empty name opens nothing.
TEST_F(ReadCadTest, ContainerEntriesAreFoundByTheirExactName) {
    const std::string three = DrawingBytes().Head(3).Line(1).Line(2).Line(3).b;
    // The two entries differ in length so that a mix-up is visible. Taken as a mask, "G?" would
    // also match "G1", which is added first and would give one line instead of three.
    const std::string one = DrawingBytes().Head(1).Line(1).b;
    const std::string qcz = (fTemp.Path() / "Odd.QCZ").string();
    {
        TQuorAbbreviaZip zip;
        zip.SetFileName(qcz);
        zip.SetPassword(ZipContainerPassword());
        for (const auto& [name, bytes] : {std::pair<std::string, std::string>{"G1", one}, {"G?", three}}) {
            // The stream ends with each pass, before DoZip runs, so its bytes have to be taken
            // over when the entry is added.
            os::TMemoryStream s;
            s.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
            zip.AddFileFromStream(name, s);
        }
        zip.DoZip();
    }
    // The number is the count of lines expected; -1 stands for a name that must not open.
    const std::vector<std::pair<std::string, int>> cases = {
        {"G?", 3}, {"G1", 1}, {"G*", -1}, {"*", -1}, {"??", -1}, {"*.*", -1}, {"", -1}};
    for (const auto& [name, lines] : cases) {
        SCOPED_TRACE(name);
        tReadCAD r;
        EXPECT_EQ(r.OpenZipEntry(qcz, name), lines > 0);
        if (lines > 0) {
            EXPECT_EQ(Drain(r).size(), static_cast<std::size_t>(lines));
        }
        // The same name once more through the "container;entry" form, which must be as exact. For
        // the empty name this is a path ending in ";".
        tReadCAD byName;
        EXPECT_EQ(byName.OpenFile(qcz + ";" + name), lines > 0);
    }
}

// A failed open still leaves the kind it was routed to and the source name, and GetNext then gives
// false. An archive path that can't be resolved keeps an empty source name, while a missing plain
// file keeps the name that was asked for.
TEST_F(ReadCadTest, NamesThatDoNotOpen) {
    struct Case {
        std::string name;
        tReadCAD::SourceKind kind;
        std::string sourceName;
    } cases[] = {
        {"x;y;z", tReadCAD::skPak, "x;y;z"},  // the first ";" splits
        {"missing.qcz;entry", tReadCAD::skZip, "missing.qcz;entry"},
        {"CAD;NOSUCH", tReadCAD::skFile, ""},
        {"nofile.cad", tReadCAD::skFile, "nofile.cad"},
        {"", tReadCAD::skFile, ""},
    };
    for (const auto& c : cases) {
        tReadCAD r;
        EXPECT_FALSE(r.OpenFile(c.name)) << c.name;
        EXPECT_EQ(r.Source(), c.kind) << c.name;
        EXPECT_EQ(r.SourceName(), c.sourceName) << c.name;
        tCadRealEnt h;
        tCadExtraEnt e;
        EXPECT_FALSE(r.GetNext(h, e));
    }
    // Open failures reach the fatal-error hook only when the caller asks for it.
    std::vector<std::string> fatal;
    // The handler refers to the local list, so the previous one is kept and put back before the
    // list goes out of scope.
    auto previous = SetFatalErrorHandler(
        [&](const std::string& msg, const std::string&, const std::exception*) { fatal.push_back(msg); });
    {
        // This reader fails without a report. The two messages expected below therefore both come
        // from the second one, one for the file and one for the stream.
        tReadCAD quiet;
        quiet.OpenFile("nofile.cad");
        tReadCAD reporting;
        reporting.SetReportOpenErrors(true);
        reporting.OpenFile("nofile.cad");
        // Five bytes are less than the 26-byte header, so the open itself fails.
        reporting.OpenStream(cadtest::Bytes("short").release(), true);
    }
    SetFatalErrorHandler(previous);
    // The texts are compared in full, so a change to the wording in the reader has to be made here
    // too.
    EXPECT_EQ(fatal, (std::vector<std::string>{"ReadCAD: Kann Datei \"nofile.cad\" nicht öffnen.",
                                               "ReadCAD: Kann Stream nicht öffnen."}));
    tReadCAD r;
    EXPECT_FALSE(r.OpenByKey("4711")) << "no stream provider installed";
    // An array that is null and one without entities both refuse to open, unlike a file with a
    // count of 0, which opens and gives nothing.
    EXPECT_FALSE(r.OpenDrawingArray(nullptr, 1, true));
    tCadArray empty("EMPTY");
    EXPECT_FALSE(r.OpenDrawingArray(&empty, 1, true));
}

// The header decides whether a drawing opens: 25 bytes are one too few, 26 are enough even with no
// entity behind them. In the last case the header counts one entity, yet the 52 zero bytes behind
// it give two old records of 26 bytes, because reading goes on to the end of the data.
TEST_F(ReadCadTest, HeaderSizeAndVersion) {
    struct Case {
        std::string bytes;
        bool opens;
        std::size_t entities;
    } cases[] = {
        {std::string(25, '\0'), false, 0},
        {DrawingBytes().Head(0).b, true, 0},
        {DrawingBytes().Head(0, -256).b, false, 0},  // a version beyond the version byte
        {DrawingBytes().Head(1, 1).b + std::string(2 * 26, '\0'), true, 2},  // version 0: old 26-byte entities
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        tReadCAD r;
        EXPECT_EQ(r.OpenStream(DrawingBytes{cases[i].bytes}.Stream().release(), true), cases[i].opens) << i;
        EXPECT_EQ(Drain(r).size(), cases[i].entities) << i;
    }
    EXPECT_TRUE(fWarnings.empty());
}

TEST_F(ReadCadTest, StringTableAndBlockDefinitionsAreKept) {
    // Five entities and a string table of three strings, which does not count.
    const std::string strings =
        DrawingBytes().Head(5).Line(1).Line(2).Line(3).Line(4).Line(5).Strings(3).b;
    tReadCAD r;
    // The same reader is opened again and again in this test, so what it kept from one drawing
    // must not show up in the next.
    ASSERT_TRUE(r.OpenStream(DrawingBytes{strings}.Stream().release(), true));
    EXPECT_EQ(Drain(r).size(), 5u);
    EXPECT_EQ(r.Strings(), (std::vector<std::string>{"S0", "S1", "S2"}));

    // One block definition counts as one entity: its header, then the three that follow.
    auto withBlock = [](const std::string& name) {
        return DrawingBytes().Head(4).BlockStart(name).Line(7).Line(8).Section(CAD_BLOCKEND).Line(1).Line(2).Line(3).b;
    };
    ASSERT_TRUE(r.OpenStream(DrawingBytes{withBlock("DOOR")}.Stream().release(), true));
    EXPECT_EQ(Drain(r), (std::vector<std::string>{"253", "0", "0", "0"}));
    ASSERT_EQ(r.BlockDefinitions().BlockList().size(), 1u);
    EXPECT_EQ(r.BlockDefinitions().BlockList()[0].drawing->GetSize(), 2);

    // An anonymous block is dropped unless anonymous blocks are kept.
    for (bool keep : {false, true}) {
        // The ninth option keeps anonymous blocks, those whose name starts with "*". Either way
        // four entities come out, since the start mark is handed out even if the definition is
        // dropped. A list size of 0 also shows that "DOOR" from the previous drawing is gone.
        r.SetOptions(false, false, false, false, false, false, false, false, keep, false, false);
        ASSERT_TRUE(r.OpenStream(DrawingBytes{withBlock("*O7")}.Stream().release(), true));
        EXPECT_EQ(Drain(r).size(), 4u);
        EXPECT_EQ(r.BlockDefinitions().BlockList().size(), keep ? 1u : 0u) << keep;
    }
    EXPECT_TRUE(fWarnings.empty());
}

// The header promises four entities, and the cuts leave fewer. 26 + 52 * 2 + 20 = 150 bytes hold
// two whole entities and 20 bytes of a third, which is not handed out; 182 bytes end exactly after
// the third; 26 bytes are the header alone. Opening succeeds each time, and the warning comes
// while reading.
TEST_F(ReadCadTest, TruncatedDrawingGivesWhatWasReadAndOneWarning) {
    const std::string full = DrawingBytes().Head(4).Line(1).Line(2).Line(3).Line(4).b;
    struct Case {
        std::size_t cut;
        std::size_t entities;
    } cases[] = {{26 + 52 * 2 + 20, 2}, {26 + 52 * 3, 3}, {26, 0}};
    for (const auto& c : cases) {
        // Cleared for each cut, so that "one warning" is checked for each drawing and not for the
        // sum.
        fWarnings.clear();
        const std::string file = WriteFile("cut.cad", full.substr(0, c.cut));
        tReadCAD r;
        ASSERT_TRUE(r.OpenFile(file));
        EXPECT_EQ(Drain(r).size(), c.entities) << c.cut;
        ASSERT_EQ(fWarnings.size(), 1u) << c.cut;
        EXPECT_NE(fWarnings[0].find("Unerwartetes Dateiende"), std::string::npos);
        EXPECT_NE(fWarnings[0].find("cut.cad"), std::string::npos);
        tCadRealEnt h;
        tCadExtraEnt e;
        EXPECT_FALSE(r.GetNext(h, e));
    }
    // A damaged record (a point count the rest of the drawing cannot hold) is no truncation.
    fWarnings.clear();
    tCadArray poly("P");
    tCadRealEnt ph = cadtest::Extended();
    tCadExtraEnt pe;
    pe.SetKind(EX_POLYGON);
    pe.polygon.poly = cadtest::Points(3, 0);
    poly.AddEnt(ph, pe);
    std::string damaged = ToString(cadtest::Save(poly));
    // Counted from the end of the file: back over the 75 bytes of the three points and the 384
    // bytes before them, then 44 + 16 forward, which is 399 bytes before the end. A change to the
    // saved layout moves this position.
    const auto pos = damaged.size() - 3 * 25 - 384 + 44 + 16;  // anzp of the polygon part
    // Overwrites the last byte of the four-byte count, the highest in little-endian order: 3
    // becomes 0x7F000003, far more points than the file could hold. The reader has to notice this
    // before it trusts the count.
    damaged[pos + 3] = 0x7f;
    tReadCAD broken;
    ASSERT_TRUE(broken.OpenStream(cadtest::Bytes(damaged).release(), true));
    EXPECT_TRUE(Drain(broken).empty());
    EXPECT_EQ(fWarnings, (std::vector<std::string>{"Ungültige Zeichnung!"}));

    // Without show messages there is no warning; a per-reader sink wins over the process one.
    fWarnings.clear();
    std::vector<std::string> own;
    tReadCAD quiet;
    quiet.ShowMessages = false;
    // 100 bytes are the header, one entity and 22 bytes of the next, so this would normally give a
    // warning.
    ASSERT_TRUE(quiet.OpenStream(DrawingBytes{full.substr(0, 100)}.Stream().release(), true));
    Drain(quiet);
    tReadCAD loud;
    // The reader's own sink receives the message instead of the process-wide one, so fWarnings has
    // to stay empty for both readers.
    loud.MessageSink = [&](const std::string& t) { own.push_back(t); };
    ASSERT_TRUE(loud.OpenStream(DrawingBytes{full.substr(0, 100)}.Stream().release(), true));
    Drain(loud);
    EXPECT_TRUE(fWarnings.empty());
    EXPECT_EQ(own.size(), 1u);
}

// A reader that stopped at the header's count would lose the end of the drawing. Six items come
// out while the header counts fewer, so reading has to go on to the end of the data, and without a
// warning.
TEST_F(ReadCadTest, StreamsOfTheDrawingModelAreReadToTheEnd) {
    // Block definitions and elevation entities are written without being counted in the header.
    tCadArray drawing("MODEL");
    auto block = std::make_unique<tCompCad>("B");
    tCadRealEnt bl = cadtest::Line(0, 0, 1, 1);
    block->AddEnt(bl, tCadExtraEnt{});
    drawing.AddBlock("B", {0, 0}, std::move(block));
    for (int i = 0; i < 3; ++i) {
        tCadRealEnt l = cadtest::Line(i, 0, i + 1, 1);
        drawing.AddEnt(l, tCadExtraEnt{});
    }
    for (int i = 0; i < 2; ++i) {
        tCadRealEnt h = cadtest::Extended();
        tCadExtraEnt e;
        e.SetKind(EX_ELEVATION);
        e.Elevation.fName.Set("E");
        drawing.AddEnt(h, e);
    }
    const std::string bytes = ToString(cadtest::Save(drawing));
    tReadCAD r;
    // The tenth option hands elevations out as they are, which gives the two "7/15" at the end.
    r.SetOptions(false, false, false, false, false, false, false, false, false, true, false);
    ASSERT_TRUE(r.OpenStream(DrawingBytes{bytes}.Stream().release(), true));
    EXPECT_LT(r.Extent().Anzahl, 6);
    EXPECT_EQ(Drain(r), (std::vector<std::string>{"253", "0", "0", "0", "7/15", "7/15"}));
    EXPECT_TRUE(fWarnings.empty());
}

// By default a reference is replaced by the members of its block, moved to the insertion point:
// the lines at 0 and 1 come out at 10 and 11. The definition's start also comes out of the stream,
// hence the check for lines in the loop.
TEST_F(ReadCadTest, BlockReferencesAreExpanded) {
    tCadArray drawing("MODEL");
    AddBlockAndReference(drawing, {10, 10});
    const std::string bytes = ToString(cadtest::Save(drawing));

    tReadCAD r;
    ASSERT_TRUE(r.OpenStream(DrawingBytes{bytes}.Stream().release(), true));
    std::vector<double> xs;
    tCadRealEnt out;
    tCadExtraEnt ex;
    while (r.GetNext(out, ex))
        if (out.typ == CAD_LINE) xs.push_back(out.p0.X);
    EXPECT_EQ(xs, (std::vector<double>{10, 11}));  // placed at the insertion point

    // Handed out whole with the block-reference option; from a drawing array too.
    r.SetOptions(false, false, false, false, false, false, true, false, false, false, false);
    ASSERT_TRUE(r.OpenStream(DrawingBytes{bytes}.Stream().release(), true));
    EXPECT_EQ(Drain(r), (std::vector<std::string>{"253", "7/10"}));
    tReadCAD fromArray;
    ASSERT_TRUE(fromArray.OpenDrawingArray(&drawing, 1, true));
    // This reader has default options and expands the reference. Read from an array there is no
    // "253", since the definitions are not part of its entities.
    EXPECT_EQ(Drain(fromArray), (std::vector<std::string>{"0", "0"}));
}

// Turns of block references come from files: huge or invalid ones must not reach the fatal hook.
TEST_F(ReadCadTest, BlockReferenceTurnsFromFiles) {
    std::vector<std::string> fatal;
    auto previous = SetFatalErrorHandler(
        [&](const std::string& msg, const std::string&, const std::exception*) { fatal.push_back(msg); });
    struct Case {
        double turn;
        std::size_t lines;
    } cases[] = {{401 * std::numbers::pi / 2, 2}, {1e300, 2}, {std::nan(""), 0}, {-1e15, 2}};
    for (const auto& c : cases) {
        tCadArray drawing("MODEL");
        AddBlockAndReference(drawing, {0, 0}, c.turn);
        tReadCAD r;
        ASSERT_TRUE(r.OpenStream(cadtest::Bytes(ToString(cadtest::Save(drawing))).release(), true));
        const auto kinds = Drain(r);
        // Counts the lines alone, because the definition's start is in the list as well.
        EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "0"), static_cast<std::ptrdiff_t>(c.lines)) << c.turn;
    }
    SetFatalErrorHandler(previous);
    EXPECT_TRUE(fatal.empty());
}

// Block "B" holds a line, a reference to "C" and another line. The members of "C" must come out in
// the place of their reference, not before or after the rest of "B".
TEST_F(ReadCadTest, NestedBlockReferencesKeepTheirOrder) {
    tCadArray drawing("MODEL");
    auto inner = std::make_unique<tCompCad>("C");
    tCadRealEnt l = cadtest::Line(1, 0, 2, 0);
    inner->AddEnt(l, tCadExtraEnt{});
    drawing.AddBlock("C", {0, 0}, std::move(inner));
    auto outer = std::make_unique<tCompCad>("B");
    tCadRealEnt first = cadtest::Line(0, 0, 1, 0);
    outer->AddEnt(first, tCadExtraEnt{});
    auto [ch, ce] = BlockRef("C", {10, 0});
    outer->AddEnt(ch, ce);
    tCadRealEnt last = cadtest::Line(3, 0, 4, 0);
    outer->AddEnt(last, tCadExtraEnt{});
    drawing.AddBlock("B", {0, 0}, std::move(outer));
    auto [bh, be] = BlockRef("B", {100, 0});
    drawing.AddEnt(bh, be);

    tReadCAD r;
    ASSERT_TRUE(r.OpenStream(cadtest::Bytes(ToString(cadtest::Save(drawing))).release(), true));
    std::vector<double> xs;
    tCadRealEnt out;
    tCadExtraEnt ex;
    while (r.GetNext(out, ex))
        if (out.typ == CAD_LINE) xs.push_back(out.p0.X);
    // The offsets add up over the levels: 100 + 0, then 100 + 10 + 1 = 111 from "C", then 100 + 3.
    // The result is not sorted by size, so a wrong order can't pass by chance.
    EXPECT_EQ(xs, (std::vector<double>{100, 111, 103}));
    EXPECT_TRUE(fWarnings.empty());
}

// A reference's members are handed out one a call from its compound, in order, each the reader's
// until the next call; a reader closed or reopened halfway through a reference frees the rest.
TEST_F(ReadCadTest, AReferenceIsHandedOutMemberByMember) {
    tCadArray drawing("MODEL");
    auto block = std::make_unique<tCompCad>("R");
    for (int i = 0; i < 5; ++i) {
        tCadRealEnt h = cadtest::Extended();
        block->AddEnt(h, cadtest::RectanglePolygon(i, 0, i + 0.5, 1));
    }
    drawing.AddBlock("R", {0, 0}, std::move(block));
    for (const double x : {100.0, 200.0}) {
        // Two references to one block, so that the step from an exhausted reference to the next is
        // covered and the definition is shown to survive its first use.
        auto [h, e] = BlockRef("R", {x, 0});
        drawing.AddEnt(h, e);
    }
    const std::string bytes = ToString(cadtest::Save(drawing));
    tReadCAD r;
    auto open = [&] {
        // The first option hands polygons out whole; the members then arrive as polygon records
        // with their points.
        r.SetOptions(true, false, false, false, false, false, false, false, false, false, false);
        return r.OpenStream(cadtest::Bytes(bytes).release(), true);
    };
    ASSERT_TRUE(open());
    std::vector<double> xs;
    tCadRealEnt out;
    tCadExtraEnt ex;
    while (r.GetNext(out, ex)) {
        if (out.typ == CAD_BLOCKSTART) continue;  // the definition's start comes out as read
        ASSERT_EQ(out.typ, CAD_EXTENDED);
        ASSERT_EQ(ex.typ, EX_POLYGON);
        // The points have to be there at every call, since the previous member may be freed by
        // now.
        ASSERT_NE(ex.polygon.poly, nullptr);
        xs.push_back(ex.polygon.startp.X);
    }
    EXPECT_EQ(xs, (std::vector<double>{100, 101, 102, 103, 104, 200, 201, 202, 203, 204}));
    // Left after 1, 3 and 7 members: closed, reopened, closed by the reader's end.
    for (const int taken : {1, 3, 7}) {
        ASSERT_TRUE(open());
        // The first call gives the definition's start, so three calls stop within the first
        // reference and seven within the second. After one call the reader is closed by hand,
        // after three the next open has to clean up, and after seven the reader's destructor does.
        for (int i = 0; i < taken; ++i) ASSERT_TRUE(r.GetNext(out, ex));
        if (taken == 1) r.Close();
    }
    EXPECT_TRUE(fWarnings.empty());
}

// The multi-line text comes out line by line: three equal lines give three times the strokes of one.
TEST_F(ReadCadTest, MultiLineTextHandsOutEveryLine) {
    auto strokes = [](int lines) {
        tCadArray drawing("TEXT");
        tCadRealEnt h = cadtest::Extended();
        tCadExtraEnt e;
        e.SetKind(EX_BIGTEXT);
        e.text.txtp = {0, 100};
        e.text.bigpt = 12;
        e.text.bigsizex = 80;
        e.text.bigsizey = 40;
        e.text.bigabst = 1;
        e.text.txtcharset = 'N';
        e.text.bigtext = new tcadtext(0, 12, false);
        std::string text = "ABC";
        for (int i = 1; i < lines; ++i) text += "\r\nABC";
        e.text.bigtext->SetText(text);
        drawing.AddEnt(h, e);
        tReadCAD r;
        // EXPECT instead of ASSERT, because the ASSERT macros return without a value and this
        // lambda returns a count.
        EXPECT_TRUE(r.OpenStream(cadtest::Bytes(ToString(cadtest::Save(drawing))).release(), true));
        std::size_t n = 0;
        tCadRealEnt out;
        tCadExtraEnt ex;
        while (r.GetNext(out, ex)) n += out.typ == CAD_LINE203 || out.typ == CAD_BAR ? 1 : 0;
        return n;
    };
    const std::size_t one = strokes(1);
    // Without this check a text that gives no strokes would pass the comparison below as 0 = 3 *
    // 0.
    ASSERT_GT(one, 0u);
    EXPECT_EQ(strokes(3), 3 * one);
}

TEST_F(ReadCadTest, FiltersDropEntities) {
    // Saves a drawing with one entity of the given kind, so the number read back is simply 0 for
    // dropped and 1 for kept.
    auto make = [](uint8_t kind, const std::function<void(tCadExtraEnt&)>& fill) {
        tCadArray drawing("F");
        tCadRealEnt h = cadtest::Extended();
        tCadExtraEnt e;
        e.SetKind(kind);
        fill(e);
        drawing.AddEnt(h, e);
        return ToString(cadtest::Save(drawing));
    };
    // A null set leaves the reader at its defaults. These hide labels, as the first case shows,
    // but let a storey label through.
    struct Case {
        const char* what;
        std::string bytes;
        std::function<void(tReadCAD&)> set;
        std::size_t entities;
    } cases[] = {
        {"label hidden", make(EX_LABEL, [](tCadExtraEnt& e) { e.label.labeltxt.Set("L"); }), nullptr, 0},
        {"storey label kept",
         make(EX_LABEL, [](tCadExtraEnt& e) { e.label.labelart = TLabelInfo::label_Geschoss; }), nullptr, 1},
        {"label shown", make(EX_LABEL, [](tCadExtraEnt& e) { e.label.labeltxt.Set("L"); }),
         [](tReadCAD& r) { r.HideLabels = false; }, 1},
        {"blank text", make(EX_TEXT, [](tCadExtraEnt& e) { e.text.txtstr.Set("   "); }),
         [](tReadCAD& r) { r.SetOptions(false, false, false, false, true, false, false, false, false, false, false); },
         0},
        {"text whole", make(EX_TEXT, [](tCadExtraEnt& e) { e.text.txtstr.Set("T"); }),
         [](tReadCAD& r) { r.SetOptions(false, false, false, false, true, false, false, false, false, false, false); },
         1},
        {"film without points", make(EX_FILM, [](tCadExtraEnt&) {}),
         [](tReadCAD& r) { r.SetOptions(false, false, false, false, false, false, false, true, false, false, false); },
         0},
        {"named text masked", make(EX_NAMEDTEXT, [](tCadExtraEnt& e) { e.text.NameAnzeigen = 2; e.text.txtstr.Set("N"); }),
         [](tReadCAD& r) {
             r.SetOptions(false, false, false, false, true, false, false, false, false, false, false);
             // The mask is compared bit by bit: 2 & 1 is 0, so this text is dropped, while 3 & 1
             // in the next case is 1 and the text is kept.
             r.DisplayMask = 1;
         },
         0},
        {"named text shown", make(EX_NAMEDTEXT, [](tCadExtraEnt& e) { e.text.NameAnzeigen = 3; e.text.txtstr.Set("N"); }),
         [](tReadCAD& r) {
             r.SetOptions(false, false, false, false, true, false, false, false, false, false, false);
             r.DisplayMask = 1;
         },
         1},
        {"anonymous reference", make(EX_BLOCKREF, [](tCadExtraEnt& e) { e.blockref.blockbez.Set("*O1"); }),
         [](tReadCAD& r) { r.SetOptions(false, false, false, false, false, false, true, false, false, false, false); },
         0},
    };
    for (const auto& c : cases) {
        tReadCAD r;
        // Calling an empty std::function would throw, so cases without a setter are skipped here.
        if (c.set) c.set(r);
        ASSERT_TRUE(r.OpenStream(cadtest::Bytes(c.bytes).release(), true)) << c.what;
        EXPECT_EQ(Drain(r).size(), c.entities) << c.what;
    }
}

// A fill distance of 0 in the file must not reach the caller: for this fill type the reader
// replaces it with 1.0. The four points stay as they were.
TEST_F(ReadCadTest, PolygonsHandedOutWholeGetTheirFillDistance) {
    tCadArray drawing("P");
    tCadRealEnt h = cadtest::Extended();
    tCadExtraEnt e;
    e.SetKind(EX_POLYGON);
    e.polygon.poly = cadtest::Points(4, 0);
    e.polygon.filltype = 36;
    e.polygon.filldist = 0;
    drawing.AddEnt(h, e);
    tReadCAD r;
    r.SetOptions(true, true, false, false, false, false, false, false, false, false, false);
    ASSERT_TRUE(r.OpenStream(cadtest::Bytes(ToString(cadtest::Save(drawing))).release(), true));
    tCadRealEnt out;
    tCadExtraEnt ex;
    ASSERT_TRUE(r.GetNext(out, ex));
    EXPECT_EQ(ex.typ, EX_POLYGON);
    EXPECT_EQ(ex.polygon.filldist, 1.0);
    EXPECT_NE(ex.polygon.pinfo, nullptr);  // fill polygons get their polygon info
    ASSERT_NE(ex.polygon.poly, nullptr);
    EXPECT_EQ(ex.polygon.poly->size(), 4u);
    // The polygon is the drawing's one entity, so a second call shows that no fill lines or edges
    // follow it.
    EXPECT_FALSE(r.GetNext(out, ex));
}

}  // namespace
}  // namespace quor::cadarchivetest
