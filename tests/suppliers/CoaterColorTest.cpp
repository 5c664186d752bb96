/*
 * Exercises sets of colour selections and the global lookups that resolve them. A selection has
 * its own ID, refers to a colour by GUID and carries a list of extras. TCoaterColorAccess finds a
 * selection by ID in whichever living set holds it, and takes colour records from the files a
 * CoaterFilesScope puts in place. Found and missing records stay cached until the cache is
 * cleared, so a test that changes the files must clear it to see the change.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "SupplierTestFakes.h"
#include "articles/SurfaceValue.h"
#include "support/TempDir.h"

using namespace quor;
using namespace quor::test;

namespace {

// The constructor runs anew for each test, so the resources are initialised before any set is
// made.
struct CoaterColors : ::testing::Test {
    CoaterColors() { TCoaterColorAccess::InitializeResources(); }
};

tStOberflaechenFarbe ColorRecord(const TGUID& g, const std::string& name, const TGUID& group, tOberTyp typ) {
    tStOberflaechenFarbe r{};
    r.GUID = g;
    r.Bezeichnung.Assign(name);
    r.FGrpGUID = group;
    r.Typ = typ;
    r.RGB = 0x123456;
    return r;
}

// Rewinds before reading and again afterwards, so the caller can load from the same stream
// straight away.
std::string StreamBytes(os::TMemoryStream& s) {
    std::string bytes(static_cast<std::size_t>(s.Size()), '\0');
    s.SetPosition(0);
    s.Read(bytes.data(), static_cast<int32_t>(bytes.size()));
    s.SetPosition(0);
    return bytes;
}

}  // namespace

TEST_F(CoaterColors, Utf16XmlRoundTripKeepsIdsColoursAndExtras) {
    TCoaterColorSelections set;
    TCoaterColor& a = set.AddNewColor();
    a.SetColor(G(1));
    // The value is a GUID kept as text; it is read back below with AsGuidValue. The larger key
    // goes in first, so the round trip doesn't rest on sorted input.
    a.Extras().Add(G(0x20), G(7).ToString());
    // Contains characters that XML must escape, so a writer that put them out raw would fail both
    // the lint and the reload.
    a.Extras().Add(G(0x10), "Wert & <mehr>");
    TCoaterColor& b = set.AddNewColor();
    b.SetColor(G(2));

    os::TMemoryStream stream;
    set.SaveToStream(stream);
    const std::string bytes = StreamBytes(stream);
    ASSERT_GE(bytes.size(), 2u);
    // FF FE is the byte order mark of little-endian UTF-16.
    EXPECT_EQ(static_cast<uint8_t>(bytes[0]), 0xFF);
    EXPECT_EQ(static_cast<uint8_t>(bytes[1]), 0xFE);
    TempDir tmp;
    const auto path = tmp.Write("colors.xml", bytes);
    // An outside parser judges the file, so a writer and reader that share the same mistake can't
    // pass. The test needs xmllint to be installed.
    EXPECT_EQ(std::system(("xmllint --noout '" + path.string() + "' 2>/dev/null").c_str()), 0);
    // Skips the two bytes of the mark and halves the rest: 102 bytes give 50 code units.
    const std::string text = Utf16ToUtf8(std::u16string(reinterpret_cast<const char16_t*>(bytes.data() + 2),
                                                        (bytes.size() - 2) / 2));
    EXPECT_NE(text.find("<CoaterColors>"), std::string::npos) << text;
    // First and last hit coincide when the text occurs once; b has no extras and must write no
    // list.
    EXPECT_EQ(text.find("<Extras"), text.rfind("<Extras")) << "only the selection with extras has the list";

    TCoaterColorSelections loaded;
    loaded.LoadFromStream(stream);
    ASSERT_EQ(loaded.Count(), 2);
    EXPECT_EQ(loaded[0].ID(), a.ID());
    EXPECT_EQ(loaded[0].Color(), G(1));
    EXPECT_TRUE(loaded[0].Extras().Equal(&a.Extras()));
    EXPECT_EQ(loaded[0].Extras().GetById(G(0x10))->StrValue(), "Wert & <mehr>");
    EXPECT_EQ(loaded[0].Extras().GetById(G(0x20))->AsGuidValue(), G(7));
    EXPECT_EQ(loaded[1].Extras().Count(), 0);

    // Selections already in the set win over read ones with the same ID.
    TCoaterColorSelections keep;
    // The load above has read the stream to its end.
    stream.SetPosition(0);
    keep.LoadFromStream(stream);
    // Changed only in memory, so after reading the same bytes again G(9) shows that the present
    // selection was kept, and the count of 2 that none was doubled.
    keep[0].SetColor(G(9));
    platform::xml::Document doc;
    doc.LoadBytes(bytes);
    keep.LoadFromXMLNode(doc.AsNode(), false);
    EXPECT_EQ(keep.Count(), 2);
    EXPECT_EQ(keep[0].Color(), G(9));
}

TEST_F(CoaterColors, ComparisonsResolveSelectionsAndCompareExtrasInAnyOrder) {
    TCoaterColorSelections set;
    // The references stay in use while more colours are added, so the set must not move its
    // selections when it grows.
    TCoaterColor& a = set.AddNewColor();
    a.SetColor(G(1));
    a.Extras().Add(G(0x10), "x");
    a.Extras().Add(G(0x20), "y");
    TCoaterColor& b = set.AddNewColor();
    b.SetColor(G(1));
    b.Extras().Add(G(0x20), "y");
    b.Extras().Add(G(0x10), "x");
    TCoaterColor& c = set.AddNewColor();
    c.SetColor(G(2));
    c.Extras().Add(G(0x10), "x");
    c.Extras().Add(G(0x20), "y");

    // a and b hold the same extras in opposite order.
    EXPECT_EQ(TCoaterColorAccess::CompareColor(a.ID(), b.ID()), 0);
    EXPECT_NE(TCoaterColorAccess::CompareColor(a.ID(), c.ID()), 0);
    EXPECT_EQ(TCoaterColorAccess::CompareLaminationColor(a.ID(), c.ID()), 0);  // colours are not compared
    // The new text sorts after the one it replaces, so b now comes after a.
    b.Extras()[0].SetStrValue("z");
    EXPECT_GT(TCoaterColorAccess::CompareColor(b.ID(), a.ID()), 0);
    // An ID that no selection has stands for the colour itself.
    EXPECT_EQ(TCoaterColorAccess::CompareColor(G(1), G(1)), 0);
    EXPECT_LT(TCoaterColorAccess::CompareColor(G(1), G(2)), 0);
    // The extras of a don't count against the bare colour it refers to.
    EXPECT_EQ(TCoaterColorAccess::CompareColor(a.ID(), G(1)), 0);
    // Through the article layer's surface values, once the services are registered.
    EXPECT_TRUE(a.Extras().Equal(&c.Extras()));
    TCoaterColorExtras none;
    // A null list stands for an empty one: unequal to a list with entries, equal to one without.
    EXPECT_FALSE(a.Extras().Equal(nullptr));
    EXPECT_TRUE(none.Equal(nullptr));
}

TEST_F(CoaterColors, FirstLookupReturnsACopyAndMissingRecordsAreCachedToo) {
    PagedCoaterColorFiles files;
    const TGUID group = G(0x600), coater = G(0x700);
    files.Colors.insert_or_assign(G(0x501), ColorRecord(G(0x501), "Tiefschwarz", group, ot_Pulverbeschichtet));
    files.Colors.insert_or_assign(G(0x502), ColorRecord(G(0x502), "Eloxal natur", group, ot_anodisiert));
    tStOberflaechenFarbgruppe g{};
    g.GUID = group;
    g.BeschichterGUID = coater;
    files.Groups.insert_or_assign(group, g);
    tStOberflaechenBeschichter k{};
    k.GUID = coater;
    k.Kurzname.Assign("Beschichter A");
    files.Coaters.insert_or_assign(coater, k);
    CoaterFilesScope scope(&files);

    const tStOberflaechenFarbe* first = TCoaterColorAccess::CoaterColorFromID(G(0x501));
    const tStOberflaechenFarbe* second = TCoaterColorAccess::CoaterColorFromID(G(0x502));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->Bezeichnung.Str(), "Tiefschwarz");  // not overwritten by the second search
    EXPECT_TRUE(TCoaterColorAccess::IsCoaterColorAnodisiert(G(0x502)));
    EXPECT_FALSE(TCoaterColorAccess::IsCoaterColorAnodisiert(G(0x501)));
    // Goes from the colour to its group by FGrpGUID and on to the coater by BeschichterGUID.
    const auto* herst = TCoaterColorAccess::CoaterColorHerstFromColorID(G(0x501));
    ASSERT_TRUE(herst);
    EXPECT_EQ(herst->Kurzname.Str(), "Beschichter A");

    // A selection resolves to its colour's record.
    TCoaterColorSelections set;
    TCoaterColor& sel = set.AddNewColor();
    sel.SetColor(G(0x502));
    // The same pointer, not just equal content: both IDs end at one cached record.
    EXPECT_EQ(TCoaterColorAccess::CoaterColorFromID(sel.ID()), second);

    // The first miss costs one search and is remembered. The record added afterwards is therefore
    // not seen, and the count rises by one for two lookups.
    const int before = files.ColorSearches;
    EXPECT_EQ(TCoaterColorAccess::CoaterColorFromID(G(0x5FF)), nullptr);
    files.Colors.insert_or_assign(G(0x5FF), ColorRecord(G(0x5FF), "neu", group, ot_Lackiert));
    EXPECT_EQ(TCoaterColorAccess::CoaterColorFromID(G(0x5FF)), nullptr);
    EXPECT_EQ(files.ColorSearches, before + 1);
    TCoaterColorAccess::ClearBeschichterFarbeCache();
    ASSERT_TRUE(TCoaterColorAccess::CoaterColorFromID(G(0x5FF)));
}

TEST_F(CoaterColors, SetsStoreCopyAndLeaveTheRegistryWhenDestroyed) {
    // Held by pointer so that the set can be destroyed in mid-test.
    auto set = std::make_unique<TCoaterColorSelections>();
    TCoaterColorExtras extras;
    extras.Add(G(0x10), "a");
    const TGUID id = set->StoreColor(G(1), extras);
    EXPECT_EQ(set->StoreColor(G(1), extras), id);
    EXPECT_NE(set->StoreColor(G(2), extras), id);
    // Both selections have these extras, with colours G(1) and G(2); the one stored first is
    // answered.
    EXPECT_EQ(set->GetColorByExtras(extras), id);
    ASSERT_TRUE(TCoaterColorAccess::LaminationColorFromID("ABC", id));

    TCoaterColorSelections target;
    t1Oberfl value{};
    value.art = oa_Lamination;
    value.Setid(id);
    // No source set is named, so the selection has to be found by its ID among the living sets.
    // The copy gets an ID of its own in target.
    const t1Oberfl copied = target.CopyColor(value, nullptr);
    ASSERT_EQ(target.Count(), 1);
    EXPECT_EQ(copied.id(), target[0].ID());
    EXPECT_NE(copied.id(), id);
    EXPECT_EQ(target.CopyColor(value, set.get()).id(), copied.id());  // stored once
    // A RAL colour refers to no selection and comes back equal to what went in.
    const t1Oberfl ral = MakeSurfaceColor(oa_RAL, "9016");
    EXPECT_EQ(CompareSurfaceColour(target.CopyColor(ral, nullptr), ral), 0);

    auto flat = TCoaterColorAccess::CreateFlattenedCoaterColorSelection();
    TCoaterColor* found = nullptr;
    EXPECT_TRUE(flat->TryGetValue(id, found));

    // The map gives out plain pointers to colours, so it is released before the set.
    flat.reset();
    set.reset();
    // The copy in target lives on under another ID and must not answer for this one.
    EXPECT_EQ(TCoaterColorAccess::LaminationColorFromID("ABC", id), nullptr);
    EXPECT_EQ(TCoaterColorAccess::LaminationColorCopyFromID(id), nullptr);

    TCoaterColorExtras comma;
    // Two extras share one key, so the comma text has to keep duplicates.
    comma.Add(G(0), G(3).ToString());
    comma.Add(G(0), G(4).ToString());
    TCoaterColorExtras back;
    back.ReadFromCommaString(comma.SaveToCommaString());
    EXPECT_TRUE(back.Equal(&comma));
}

TEST_F(CoaterColors, EightThreadsResolveIdsWhileSetsComeAndGo) {
    PagedCoaterColorFiles files;
    for (uint32_t i = 0; i < 16; ++i)
        files.Colors.insert_or_assign(G(0x900 + i), ColorRecord(G(0x900 + i), "C" + std::to_string(i), G(1), ot_Pulverbeschichtet));
    CoaterFilesScope scope(&files);
    TCoaterColorSelections shared;
    std::vector<TGUID> ids;
    for (uint32_t i = 0; i < 64; ++i) {
        TCoaterColor& c = shared.AddNewColor();
        // Colour and extra repeat every 16 and every 4 selections, so entries 16 apart are equal:
        // 5 and 21 both have colour 0x905 and extra "1". The comparison in the threads relies on
        // this.
        c.SetColor(G(0x900 + i % 16));
        c.Extras().Add(G(0x10), std::to_string(i % 4));
        ids.push_back(c.ID());
    }
    // The threads only count their failures; the one assertion follows after they have ended.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 200; ++round) {
                // Each thread starts 7 entries after the one before, thread 3 at 21, and its 200
                // rounds pass over all 64 entries.
                const std::size_t i = static_cast<std::size_t>((t * 7 + round) % 64);
                const auto* rec = TCoaterColorAccess::CoaterColorFromID(ids[i]);
                if (!rec || rec->Bezeichnung.Str() != "C" + std::to_string(i % 16)) ++wrong;
                if (TCoaterColorAccess::CompareColor(ids[i], ids[(i + 16) % 64]) != 0) ++wrong;
                auto copy = TCoaterColorAccess::LaminationColorCopyFromID(ids[i]);
                if (!copy || copy->ID() != ids[i]) ++wrong;
                TCoaterColorSelections own;  // registers and unregisters while others search
                own.StoreColor(G(0x900), copy->Extras());
            }
        });
    // The threads use the locals of this test by reference, so they must end before the count is
    // read and the sets go.
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}
