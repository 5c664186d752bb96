// The drawing array: entities, extended slots, extents, blocks, copies and the object-store form.
#include <gtest/gtest.h>

#include "cad/CadArray.h"
#include "cad/CadGeometry.h"
#include "cad/CadObjectStore.h"
#include "cad/CadText.h"
#include "tests/cad/SplitFixtures.h"
#include "tests/cad/CadFixtures.h"
#include "tests/cad/FatalGuard.h"

namespace quor {
namespace {

using namespace cadtest;

// A new array has no valid extent. Asking for a bound computes one, which is all zeros while the
// array is empty, whereas Clear leaves an inverted extent that is already valid. The order of the
// checks matters, because GetMinX changes the state that Clear then replaces.
TEST(CadArray, ExtentFollowsAddsAndClears) {
    tCadArray a("T");
    EXPECT_FALSE(a.IsExtentValid());
    EXPECT_EQ(a.GetMinX(), 0);
    a.Clear();
    EXPECT_TRUE(a.IsExtentValid());
    // With the bounds inverted, the first entity sets both sides by plain comparison: the line
    // below turns Min_X from 1e308 into 1 and Max_Y from -1e308 into 4.
    EXPECT_EQ(a.GetHead()->Min_X, 1e308);
    EXPECT_EQ(a.GetHead()->Max_Y, -1e308);
    tCadRealEnt l = Line(1, 2, 3, 4);
    a.AddEnt(l, tCadExtraEnt{});
    const tCADRealHead* h = a.GetHead();
    EXPECT_EQ(h->Min_X, 1);
    EXPECT_EQ(h->Min_Y, 2);
    EXPECT_EQ(h->Max_X, 3);
    EXPECT_EQ(h->Max_Y, 4);
    EXPECT_EQ(h->Anzahl, 1);

    tCadRealEnt del = Line(100, 100, 200, 200);
    // An entity that arrives already deleted is stored and raises DeletedCount, but it neither
    // widens the extent nor counts in Anzahl, so Max_X stays 3 instead of becoming 200.
    del.typ = CAD_DELETED;
    a.AddEnt(del, tCadExtraEnt{});
    EXPECT_EQ(a.DeletedCount(), 1);
    EXPECT_EQ(a.GetHead()->Max_X, 3);
    tCADRealHead ext;
    a.GetExtent(ext);
    EXPECT_EQ(ext.Anzahl, 1);
}

TEST(CadArray, WideningAnEmptyValidExtentStartsFromNothing) {
    tCadArray a("T");
    EXPECT_EQ(a.GetMaxX(), 0);  // computes the all-zero extent of an empty array
    tCadRealEnt l = Line(5, 6, 7, 8);
    a.AddEnt(l, tCadExtraEnt{});
    EXPECT_EQ(a.GetMinX(), 5) << "the origin of the all-zero extent is no point of the drawing";
    tCADRealHead fresh;
    // A full recalculation must agree with the extent that AddEnt kept up step by step. Had the
    // add widened the zeros, the kept minimum would be 0 and the fresh one 5.
    a.CalcExtent(fresh, 1, {}, {}, false, -1);
    EXPECT_EQ(fresh, *a.GetHead());
}

TEST(CadArray, ExtentOfEveryKind) {
    tCadArray a("T");
    const double kPi = 3.14159265358979323846;
    struct Case {
        const char* name;
        tCadRealEnt h;
        double minX, minY, maxX, maxY;
    };
    std::vector<Case> cases;
    tCadRealEnt c;
    InitCadEnt(c, CAD_CIRCLE, 3, 1);
    c.p0 = {1, 1};
    // Centre (1, 1) and radius 2 give 1 - 2 = -1 and 1 + 2 = 3 on both axes.
    c.radius = 2;
    cases.push_back({"circle", c, -1, -1, 3, 3});
    tCadRealEnt arc;
    InitCadEnt(arc, CAD_ARC, 3, 1);
    arc.p1 = {1, 0};
    arc.winkel = kPi / 2;  // clockwise quarter to (0,-1)
    cases.push_back({"arc", arc, 0, -1, 1, 0});
    tCadRealEnt m;
    InitCadEnt(m, CAD_MARKER, 3, 1);
    m.p0 = {4, 5};
    cases.push_back({"marker", m, 4, 5, 4, 5});
    tCadRealEnt bar;
    InitCadEnt(bar, CAD_BAR, 3, 1);
    bar.p1 = {10, 2};  // length 10 along -winkel (0), thickness 2 below
    cases.push_back({"bar", bar, 0, -2, 10, 0});
    for (auto& k : cases) {
        tCADRealHead e;
        // ExtendHeadByEnt widens the head it is given, so each case needs a freshly initialised
        // one. Starting from zeros, the marker at (4, 5) would wrongly report a minimum of 0.
        InitExtent(e);
        ASSERT_TRUE(ExtendHeadByEnt(e, k.h)) << k.name;
        EXPECT_NEAR(e.Min_X, k.minX, 1e-9) << k.name;
        EXPECT_NEAR(e.Min_Y, k.minY, 1e-9) << k.name;
        EXPECT_NEAR(e.Max_X, k.maxX, 1e-9) << k.name;
        EXPECT_NEAR(e.Max_Y, k.maxY, 1e-9) << k.name;
    }
    // Simplification status counts without widening; elevations count not at all.
    for (uint8_t k : {EX_SIMPLIFICATION, EX_ELEVATION, EX_CROSSSECTION}) {
        tCadRealEnt h = Extended();
        tCadExtraEnt e;
        e.SetKind(k);
        a.AddEnt(h, e);
    }
    tCADRealHead e;
    a.CalcExtent(e, 1, {}, {}, false, -1);
    EXPECT_EQ(e.Anzahl, 1);
    // The one counted record has no geometry to widen with, so Min_X keeps the starting value of
    // the calculation, the largest finite double, and not the 1e308 that Clear leaves.
    EXPECT_EQ(e.Min_X, 1.7976931348623157e308);
    // Nothing counted: all zeros, not the empty extent.
    a.CalcExtent(e, 2, {}, {}, false, 3);
    EXPECT_EQ(e, tCADRealHead{});
}

// Multi-line and named texts are measured by what the splitter draws with text frames on: the
// box of a multi-line text, and both kinds' leader lines to the name point.
TEST(CadArray, TextBoxesAndLeaderLinesCountInTheExtent) {
    tcadtext paged(0, 10, false);
    paged.AddLine(u"ONE");
    tCadExtraEnt big;
    big.SetKind(EX_BIGTEXT);
    big.col = 2;
    big.text.txtp = {0, 100};
    big.text.bigsizex = 50;
    big.text.bigsizey = 30;
    big.text.bigpt = 10;
    big.text.bigabst = 1;
    big.text.txtcharset = 'N';
    big.text.bigtext = &paged;
    // The name point lies well outside the 50 wide box, so it shows whether the leader line was
    // measured: the right edge is 50 without the name flag and 200 with it.
    big.text.namedp = {200, 300};
    tKoord c1, c2, c3, ref;
    RectCorners(big.text.txtp, big.text.bigsizex, big.text.bigsizey, big.text.txtwinkel, c1, c2, c3, ref);
    // The vertical bounds are taken from RectCorners instead of being written as numbers, so the
    // expectation follows the direction in which the box extends from txtp.
    const double boxMinY = std::min({big.text.txtp.Y, c1.Y, c2.Y, c3.Y});

    tCadExtraEnt named = TextRecord("NAME", 'N', 0, 0, 2);
    named.typ = EX_NAMEDTEXT;
    named.text.namedp = {30, -10};

    struct Row {
        const char* name;
        tCadExtraEnt* e;
        bool nameFlag;
        double minX, minY, maxX, maxY;
    } rows[] = {
        {"box", &big, false, 0, boxMinY, 50, std::max({big.text.txtp.Y, c1.Y, c2.Y, c3.Y})},
        {"box with leader", &big, true, 0, boxMinY, 200, 300},
    };
    for (const Row& r : rows) {
        paged.SetNameFlag(r.nameFlag);
        tCadArray a("T");
        tCadRealEnt h = Extended();
        a.AddEnt(h, *r.e);
        EXPECT_NEAR(a.GetMinX(), r.minX, 1e-9) << r.name;
        EXPECT_NEAR(a.GetMinY(), r.minY, 1e-9) << r.name;
        EXPECT_NEAR(a.GetMaxX(), r.maxX, 1e-9) << r.name;
        EXPECT_NEAR(a.GetMaxY(), r.maxY, 1e-9) << r.name;
        tCadExtraEnt stored = a.ExtraAt(1);
        stored.text.bigtext = nullptr;  // the paged text belongs to the test
        // ExtraAt gave a copy, so the cleared pointer takes effect only once it is written back.
        // Without this step the array would still hold the address of the local paged text when it
        // is destroyed. Slots are numbered from 1.
        a.SetExtraAt(1, stored);
    }
    tCadArray a("T");
    tCadRealEnt h = Extended();
    a.AddEnt(h, named);
    EXPECT_NEAR(a.GetMaxX(), 30, 1e-9);
    EXPECT_NEAR(a.GetMinY(), -10, 1e-9);
}

TEST(CadArray, DeletingFreesAndKeepsOtherSlots) {
    tCadArray a("T");
    for (int i = 0; i < 3; ++i) {
        tCadRealEnt h = Extended();
        tCadExtraEnt e;
        e.SetKind(EX_POLYGON);
        // The shift makes the first point's X equal to i, which later tells which of the three
        // polygons a record came from.
        e.polygon.poly = Points(3, i);
        a.AddEnt(h, e);
    }
    a.DeleteEnt(3);  // owns the last slot
    EXPECT_EQ(a.ExtraCount(), 2);
    // Slot 1 is not the last one, so it is emptied to EX_NONE and kept. Removing it would shift
    // slot 2 and break the extraent number of the entity that still uses it. Entities do move up:
    // the former second one is now number 1 and still points to slot 2.
    a.DeleteEnt(1);
    EXPECT_EQ(a.ExtraCount(), 2);
    EXPECT_EQ(a.ExtraAt(1).typ, EX_NONE);
    EXPECT_EQ(a.GetEntPtr(1)->extraent, 2);
    tCadRealEnt h;
    tCadExtraEnt e;
    a.GetEntEx(1, h, e);
    ASSERT_NE(e.polygon.poly, nullptr);
    EXPECT_EQ((*e.polygon.poly)[0].X, 1);
    a.DeleteEnt(1);
    // After three adds and three deletes the array still reports itself unmodified, so Modified
    // does not reveal edits made through these calls.
    EXPECT_FALSE(a.Modified());
}

TEST(CadArray, PatternsAboveTenBecomeSolidOnAdd) {
    tCadArray a("T");
    tCadRealEnt l = Line(0, 0, 1, 1);
    l.pat = 12;
    a.AddEnt(l, tCadExtraEnt{});
    EXPECT_EQ(a.GetEntPtr(1)->pat, 3);
    // Setting 12 again gives the insert the same input, whatever AddEnt did to l. InsertEnt stores
    // the pattern as it is; only the add replaces it with 3.
    l.pat = 12;
    a.InsertEnt(1, l, tCadExtraEnt{});
    EXPECT_EQ(a.GetEntPtr(1)->pat, 12);
    tCadExtraEnt e;
    a.GetEntEx(1, l, e);
    EXPECT_EQ(e.typ, EX_NONE);
}

TEST(CadArray, ProgrammingErrorsGoToTheFatalHook) {
    FatalRecorder fatal;
    tCadArray a("T");
    tCadRealEnt h = Extended();
    EXPECT_TRUE(RaisesFatal([&] { a.AddSimpleEnt(h); }));
    EXPECT_TRUE(RaisesFatal([&] { a.GetNewBlockEnts(nullptr); }));
    tCadRealEnt l = Line(0, 0, 1, 1);
    // The array is still empty here because the calls before it added nothing, so position 3 lies
    // beyond its end.
    EXPECT_TRUE(RaisesFatal([&] { a.InsertEnt(3, l, tCadExtraEnt{}); }));
    ASSERT_EQ(fatal.Reports().size(), 3u);
    EXPECT_EQ(fatal.Reports()[0], "VECTEXT::CadArray.AddSimpleEnt unerwarteter Cadtyp: 7");
    EXPECT_EQ(fatal.Reports()[1], "GetNewBlockEnts:CadArray kein CompCad T");
}

TEST(CadArray, BlockReferenceInAPlainArrayIsLeftOutOfTheExtent) {
    FatalRecorder fatal;
    tCadArray a("T");
    tCadRealEnt l = Line(0, 0, 1, 1);
    a.AddEnt(l, tCadExtraEnt{});
    tCadRealEnt h = Extended();
    tCadExtraEnt e;
    e.SetKind(EX_BLOCKREF);
    e.blockref.blockins = {50, 50};
    a.AddEnt(h, e);
    // Forces a full measurement with the reference present. If its insertion point counted, the
    // right edge would be 50 instead of 1, and the reference must not reach the fatal hook either.
    a.UpdateExtent();
    EXPECT_EQ(a.GetMaxX(), 1);
    EXPECT_TRUE(fatal.Reports().empty());
}

TEST(CadArray, BlockNamesAndLists) {
    tCadArray a("T");
    EXPECT_EQ(a.MakeUniqueBlockName("*O", ""), "*O1");
    a.AddBlock("*O1", {0, 0}, std::make_unique<tCadArray>("b1"));
    a.AddBlock("*O7", {0, 0}, std::make_unique<tCadArray>("b7"));
    // The number follows the highest one in use, 7 + 1 = 8; the gap from 2 to 6 is not filled. A
    // base name that is still free, such as TUER below, comes back without separator or number.
    EXPECT_EQ(a.MakeUniqueBlockName("*O", ""), "*O8");
    EXPECT_EQ(a.MakeUniqueBlockName("TUER", "_"), "TUER");
    // Names are cut to 50 characters when stored, so the 60 character name is found under its
    // first 50. FindBlock also hands back the insertion point through its second argument.
    a.AddBlock(std::string(60, 'L'), {1, 2}, std::make_unique<tCadArray>("long"));
    tKoord ins;
    EXPECT_NE(a.FindBlock(std::string(50, 'L'), ins), nullptr);
    EXPECT_EQ(ins.Y, 2);
    EXPECT_EQ(a.BlockList().back().name.Str().size(), 50u);
    EXPECT_EQ(a.FindBlock("none", ins), nullptr);
}

TEST(CadArray, ClonesOwnTheirAttachments) {
    auto src = std::make_unique<tCadArray>("D");
    AddEveryExtendedKind(*src);
    src->AddBlock("B", {1, 1}, std::make_unique<tCadArray>("inner"));
    tCadArray clone(tCadArray::CloneTag{}, *src);
    EXPECT_EQ(clone.GetName(), "D, cloned");
    tCadArray twice(tCadArray::CloneTag{}, clone);
    EXPECT_EQ(twice.GetName(), "D, cloned, cloned");
    const auto before = Save(*src);
    src.reset();  // the clone shares nothing with its source (ASan would see it)
    // The source is gone by now, so an identical drawing is built anew for comparison. The saved
    // bytes match although the names "D, cloned" and "D" differ, so the name is not part of the
    // saved form.
    tCadArray reference("D");
    AddEveryExtendedKind(reference);
    reference.AddBlock("B", {1, 1}, std::make_unique<tCadArray>("inner"));
    EXPECT_EQ(Save(clone), Save(reference));
    EXPECT_EQ(Save(clone), before);

    tLayerSet layers;
    // The fixture puts its entities on layer 2, so extracting that layer yields all of them and
    // extracting layer 3 yields none.
    layers.set(2);
    auto part = clone.ExtractLayers(layers);
    EXPECT_EQ(part->GetName(), "CADARRAY");
    EXPECT_EQ(part->GetSize(), clone.GetSize());
    layers.reset();
    layers.set(3);
    EXPECT_TRUE(clone.ExtractLayers(layers)->IsEmpty());
    tCadArray appended("A");
    tCadRealEnt l = Line(0, 0, 1, 1);
    appended.AddEnt(l, tCadExtraEnt{});
    // Appending must bring along the textures as well as the entities, since polygon records refer
    // to a texture by name.
    appended.AddArray(clone);
    EXPECT_EQ(appended.GetSize(), clone.GetSize() + 1);
    EXPECT_TRUE(appended.Textures().ContainsTexture("holz"));
}

TEST(CadArray, ObjectStoreFormRoundTripsAndRecognisesOldStores) {
    tCadArray a("T");
    AddEveryExtendedKind(a);
    tMemoryObjectStore store;
    a.Write(store);
    ASSERT_EQ(store.Blocks().size(), 3u);
    EXPECT_EQ(store.Blocks()[1].RecSize, 384);
    // Writing leaves the store at its end, so it has to be rewound before the blocks can be read
    // from the first one.
    store.Rewind();
    tCadArray b("T");
    ASSERT_TRUE(b.Read(store));
    EXPECT_EQ(b.GetSize(), a.GetSize());
    EXPECT_EQ(b.Strings(), a.Strings());
    EXPECT_FALSE(b.Modified());
    for (int32_t i = 1; i <= b.GetSize(); ++i) {
        tCadRealEnt h;
        tCadExtraEnt e;
        b.GetEntEx(i, h, e);
        EXPECT_EQ(CadRealEntImage(h), CadRealEntImage(*a.GetEntPtr(i)));
        if (e.typ == EX_POLYGON) {
            // The store form holds only the fixed-size records. Attached objects such as the point
            // list are not restored, and the pointer must come back null instead of as a stale
            // address.
            EXPECT_EQ(e.polygon.poly, nullptr);
        }
    }

    // A store without an extended list: the strings block carries number 3.
    tMemoryObjectStore old;
    tCadRealEnt l = Line(0, 0, 1, 1);
    const auto limg = CadRealEntImage(l);
    std::vector<uint8_t> ents(limg.begin(), limg.end());
    old.AddBlock({1, 52, ents});
    std::vector<uint8_t> strs(256);
    // A string record is a length byte followed by the characters, padded to 256 bytes; here
    // length 1 and the character x.
    strs[0] = 1;
    strs[1] = 'x';
    old.AddBlock({3, 256, strs});
    tCadArray c("T");
    ASSERT_TRUE(c.Read(old));
    EXPECT_EQ(c.GetSize(), 1);
    EXPECT_EQ(c.Strings(), (tCadStrings{"x"}));

    // 334-byte records are moved to the current layout.
    tMemoryObjectStore v3;
    tCadRealEnt x = Extended();
    // Links the entity to the first extended record, which GetEntEx needs in order to find the
    // converted text.
    x.extraent = 1;
    const auto ximg = CadRealEntImage(x);
    std::vector<uint8_t> xe(ximg.begin(), ximg.end());
    v3.AddBlock({1, 52, xe});
    std::vector<uint8_t> o(334);
    // In this layout the kind sits at byte 3 and txtp.X starts at byte 4, so 7.5 coming back shows
    // that the fields were moved and not just copied in place.
    o[3] = EX_TEXT;
    PutLE<double>(&o[4], 7.5);  // txtp.X
    v3.AddBlock({2, 334, o});
    v3.AddBlock({3, 256, {}});
    tCadArray d("T");
    ASSERT_TRUE(d.Read(v3));
    tCadExtraEnt de;
    d.GetEntEx(1, x, de);
    EXPECT_EQ(de.text.txtp.X, 7.5);

    // An unknown record size is a failed read, not a fatal report.
    FatalRecorder fatal;
    tMemoryObjectStore bad;
    bad.AddBlock({1, 52, xe});
    bad.AddBlock({2, 100, std::vector<uint8_t>(100)});
    tCadArray f("T");
    EXPECT_FALSE(f.Read(bad));
    EXPECT_TRUE(fatal.Reports().empty());
}

}  // namespace
}  // namespace quor

namespace quor {
namespace {

using namespace cadtest;

TEST(CadArray, ExtendedEntitiesAreMeasuredByTheInstalledMeasure) {
    tCadArray a("T");
    tCadRealEnt h = Extended();
    h.mark = true;
    tCadExtraEnt e;
    e.SetKind(EX_POLYGON);
    e.polygon.startp = {1, 0};
    // An arc point: centre (0,0), swept -pi (counter-clockwise) from (1,0) through (0,1) to (-1,0).
    e.polygon.poly = new tPolyPointList{{3, 0, 0, -3.14159265358979323846}};
    a.AddEnt(h, e);
    // Both end points have Y = 0, so a maximum of 1 can only come from following the sweep through
    // (0, 1).
    EXPECT_NEAR(a.GetMaxY(), 1, 1e-9);
    EXPECT_NEAR(a.GetMinX(), -1, 1e-9);
    EXPECT_NEAR(a.GetMinY(), 0, 1e-9);

    int calls = 0;
    // The measure is a global hook shared by all arrays. It is kept here and put back below,
    // because the replacement refers to the local counter, which is gone once the test ends.
    const tExtendedExtentMeasure installed = ExtendedExtentMeasure;
    ExtendedExtentMeasure = [&](const tCadArray&, tCADRealHead& ext, const tCadRealEnt&, const tCadExtraEnt&) {
        ++calls;
        ext.Min_X = ext.Min_Y = -7;
        ext.Max_X = ext.Max_Y = 7;
        return true;
    };
    // Without this, GetMaxX would answer from the extent already computed for the arc, and the
    // replaced measure would never be called.
    a.SetExtentValid(false);
    EXPECT_EQ(a.GetMaxX(), 7);
    EXPECT_EQ(calls, 1);
    ExtendedExtentMeasure = installed;

    tCadExtraEnt copy;
    const tCadRealEnt* p = a.GetEntPtrEx(1, copy);
    EXPECT_TRUE(copy.mark) << "the pair carries the header's mark";
    EXPECT_EQ(copy.polygon.poly, a.ExtraAt(p->extraent).polygon.poly) << "a copy shares the array's objects";
}

}  // namespace
}  // namespace quor
