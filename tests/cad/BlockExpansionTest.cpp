// Expanding block references into placed entities, and walking several blocks as one.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/Basics.h"
#include "cad/CompCad.h"
#include "cad/VecCad.h"
#include "platform/os/Streams.h"
#include "tests/cad/CadFixtures.h"
#include "tests/cad/FatalGuard.h"

namespace quor {
namespace {

using namespace cadtest;

tCadRealEnt Marker(double x, double y) {
    tCadRealEnt h;
    InitCadEnt(h, CAD_MARKER, 3, 1);
    h.p0 = {x, y};
    return h;
}

struct Ref {
    std::string name;
    tKoord ins;
    double fx = 1, fy = 1, dreh = 0;
};

tCadExtraEnt RefRecord(const Ref& r) {
    tCadExtraEnt e;
    e.SetKind(EX_BLOCKREF);
    e.blockref.blockbez.Set(r.name);
    e.blockref.blockins = r.ins;
    e.blockref.blockfakx = r.fx;
    e.blockref.blockfaky = r.fy;
    e.blockref.blockdreh = r.dreh;
    return e;
}

void AddRef(tCadArray& a, const Ref& r) {
    tCadRealEnt h = Extended();
    a.AddEnt(h, RefRecord(r));
}

// A block drawing of the top array's list: a line from (x, 0), then references to others.
tCadArray& AddBlock(tCompCad& top, const std::string& name, tKoord insp, double x, std::vector<Ref> refs = {}) {
    auto d = top.GetNewBlockEnts(nullptr);
    tCadRealEnt l = Line(x, 0, x + 1, 0);
    d->AddEnt(l, tCadExtraEnt{});
    for (const auto& r : refs) AddRef(*d, r);
    tCadArray& out = *d;
    top.AddBlock(name, insp, std::move(d));
    return out;
}

std::unique_ptr<tCompCad> Expand(tCompCad& top, const Ref& r, bool report, tCadRealEnt h = Extended()) {
    return ExpandBlockReference(top, h, RefRecord(r), report);
}

TEST(CadBlockExpansion, ChainOfAReferenceTable) {
    struct Case {
        double fx, fy, dreh;
        std::vector<uint8_t> kinds;
    } cases[] = {
        {1, 1, 0, {CF_MOVE}},
        {-1, 1, 0, {CF_MIRROR, CF_SCALE, CF_MOVE}},
        {2, 3, 0, {CF_SCALE, CF_MOVE}},
        {1, 1, cPi / 2 + 0.001, {CF_QUARTER, CF_MOVE}},
        {1, 1, cPi / 2 + 0.01, {CF_ROTATE, CF_MOVE}},
        {2, 2, cPi, {CF_SCALE, CF_QUARTER, CF_QUARTER, CF_MOVE}},
    };
    for (const auto& k : cases) {
        tCompCad top("T");
        AddBlock(top, "B", {2, 1}, 0);
        auto r = Expand(top, {"B", {10, 5}, k.fx, k.fy, k.dreh}, false);
        ASSERT_TRUE(r);
        ASSERT_EQ(r->FuncCount(), static_cast<int16_t>(k.kinds.size())) << k.fx << " " << k.dreh;
        for (std::size_t i = 0; i < k.kinds.size(); ++i)
            EXPECT_EQ(r->Func(static_cast<int16_t>(i + 1)).kind, k.kinds[i]) << k.fx << " " << k.dreh << " " << i;
        const tCadFunc& move = r->Func(r->FuncCount());
        EXPECT_EQ(move.x, 8.0);
        EXPECT_EQ(move.y, 4.0);
        if (k.fx < 0) {
            EXPECT_EQ(r->Func(1).axis, 1);
        }
    }
}

TEST(CadBlockExpansion, ThreeLevelsPlaceAMarkerWhereHandComputationSays) {
    tCompCad top("T");
    // C: a marker at (1, 0). B: C turned a quarter clockwise and moved to (10, 0). A: B doubled and
    // moved to (100, 100). The reference to A has base point (1, 1) and lands it on (5, 5).
    tCadArray& c = AddBlock(top, "C", {0, 0}, 50);
    tCadRealEnt m = Marker(1, 0);
    c.AddSimpleEnt(m);
    AddBlock(top, "B", {0, 0}, 60, {{"C", {10, 0}, 1, 1, cPi / 2}});
    AddBlock(top, "A", {0, 0}, 70, {{"B", {100, 100}, 2, 2, 0}});
    top.BlockList().back().insp = {1, 1};
    auto r = Expand(top, {"A", {5, 5}}, true);
    ASSERT_TRUE(r);
    bool found = false;
    for (int32_t i = 1; i <= r->GetSize(); ++i) {
        tCadRealEnt h;
        r->GetEnt(i, h);
        if (h.typ != CAD_MARKER) continue;
        found = true;
        // (1, 0) -> (0, -1) -> (10, -1) -> (20, -2) -> (120, 98) -> (124, 102)
        EXPECT_NEAR(h.p0.X, 124, 1e-9);
        EXPECT_NEAR(h.p0.Y, 102, 1e-9);
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(r->GetSize(), 4);  // three lines and the marker
}

TEST(CadBlockExpansion, CopiesTakeTheReferencesLayerGroupMarkAndColour) {
    tCompCad top("T");
    tCadArray& b = AddBlock(top, "B", {0, 0}, 0);
    tCadRealEnt del = Line(5, 5, 6, 6);
    b.AddEnt(del, tCadExtraEnt{});
    b.GetEntForWrite(2)->typ = CAD_DELETED;
    ASSERT_EQ(b.GetEntPtr(2)->typ, CAD_DELETED);
    tCadRealEnt h = Extended();
    h.layer = 9;
    h.block = 33;
    h.mark = true;
    tCadExtraEnt e = RefRecord({"B", {0, 0}});
    e.blockref.blockcolvalid = true;
    e.blockref.blockcol = 4;
    auto r = ExpandBlockReference(top, h, e, true);
    ASSERT_EQ(r->GetSize(), 1);  // the deleted entity never arrives
    tCadRealEnt got;
    r->GetEnt(1, got);
    EXPECT_EQ(got.layer, 9);
    EXPECT_EQ(got.block, 33);
    EXPECT_TRUE(got.mark);
    EXPECT_EQ(got.col, 4);
}

TEST(CadBlockExpansion, OwnEntitiesIgnoreTheNameAndUseTheOrigin) {
    tCompCad top("T");
    AddBlock(top, "B", {7, 7}, 100);
    tCadRealEnt h = Extended();
    tCadExtraEnt e = RefRecord({"B", {3, 4}});
    e.blockref.xdataents = new tCadArray("X");
    tCadRealEnt l = Line(1, 1, 2, 2);
    e.blockref.xdataents->AddEnt(l, tCadExtraEnt{});
    auto r = ExpandBlockReference(top, h, e, false);
    FreeCadEntData(h, e);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->GetSize(), 1);
    tCadRealEnt got;
    r->GetEnt(1, got);
    EXPECT_EQ(got.p0.X, 4.0);
    EXPECT_EQ(got.p0.Y, 5.0);
}

TEST(CadBlockExpansion, BadReferencesAreSkippedWithoutTheFatalHook) {
    struct Case {
        const char* what;
        std::function<void(tCompCad&)> blocks;
        Ref ref;
        int32_t withReport;  // entities of the compound returned with report
    } cases[] = {
        {"missing block", [](tCompCad&) {}, {"NONE", {0, 0}}, 0},
        {"zero factor", [](tCompCad& t) { AddBlock(t, "B", {0, 0}, 0); }, {"B", {0, 0}, 0, 1}, 0},
        {"self", [](tCompCad& t) { AddBlock(t, "B", {0, 0}, 0, {{"B", {1, 1}}}); }, {"B", {0, 0}}, 1},
        {"cycle", [](tCompCad& t) {
             AddBlock(t, "A", {0, 0}, 0, {{"B", {1, 1}}});
             AddBlock(t, "B", {0, 0}, 5, {{"A", {1, 1}}});
         }, {"A", {0, 0}}, 2},
        {"missing sub-block", [](tCompCad& t) { AddBlock(t, "B", {0, 0}, 0, {{"GONE", {1, 1}}, {"GONE", {2, 2}}}); },
         {"B", {0, 0}}, 1},
    };
    for (const auto& k : cases) {
        FatalRecorder rec;
        tCompCad top("T");
        k.blocks(top);
        auto with = Expand(top, k.ref, true);
        ASSERT_TRUE(with) << k.what;
        EXPECT_EQ(with->GetSize(), k.withReport) << k.what;
        EXPECT_FALSE(Expand(top, k.ref, false)) << k.what;
        EXPECT_TRUE(rec.Reports().empty()) << k.what;
    }
}

TEST(CadBlockExpansion, ExtentAndStreamOfABlockObjectResolveReferences) {
    tCompCad top("T");
    AddBlock(top, "B", {0, 0}, 0);  // a line (0, 0)-(1, 0)
    AddRef(top, {"B", {10, 20}, 3, 3, 0});
    tCADRealHead x;
    top.GetExtent(x);
    EXPECT_NEAR(x.Min_X, 10, 1e-6);
    EXPECT_NEAR(x.Max_X, 13, 1e-6);
    EXPECT_NEAR(x.Min_Y, 20, 1e-6);

    os::TMemoryStream m;
    top.SaveToStream(m, true);
    m.SetPosition(0);
    tCompCad back("R");
    back.LoadFromStream(m);
    ASSERT_EQ(back.BlockList().size(), 1u);
    EXPECT_TRUE(back.BlockList()[0].drawing->IsBlockObject());
    tCadRealEnt h;
    tCadExtraEnt e;
    back.GetEntEx(1, h, e);
    auto r = back.SolveBlockEnts(h, e, false);
    ASSERT_TRUE(r);
    tCadRealEnt l;
    r->GetEnt(1, l);
    EXPECT_NEAR(l.p1.X, 13, 1e-9);
}

TEST(CadBlockExpansion, CopiesAndLayerExtractsKeepBlockObjects) {
    tCompCad top("T");
    top.name = "Fenster";
    top.id = 12;
    AddBlock(top, "B", {0, 0}, 0);
    tCadRealEnt a = Line(0, 0, 1, 1), b = Line(2, 2, 3, 3);
    b.layer = 5;
    top.AddEnt(a, tCadExtraEnt{});
    top.AddEnt(b, tCadExtraEnt{});
    tCompCad copy(tCadArray::CloneTag{}, top);
    EXPECT_EQ(copy.name, "Fenster");
    EXPECT_EQ(copy.id, 12);
    EXPECT_TRUE(copy.BlockList()[0].drawing->IsBlockObject());
    tLayerSet layers;
    layers.set(5);
    auto only5 = top.ExtractLayers(layers);
    ASSERT_EQ(only5->GetSize(), 1);
    EXPECT_EQ(only5->GetEntPtr(1)->layer, 5);
    EXPECT_TRUE(only5->TestOption(1));
    EXPECT_FALSE(only5->TestOption(2));

    tCompCad target("X");
    AddBlock(target, "B", {9, 9}, 50);
    AddBlock(top, "C", {0, 0}, 1);
    top.AddBlocksToTarget(target);
    ASSERT_EQ(target.BlockList().size(), 2u);
    EXPECT_EQ(target.BlockList()[0].insp.X, 9.0);  // kept
    EXPECT_EQ(target.BlockList()[1].name.Str(), "C");
}

// Copied blocks read the target's list: a nested reference still resolves after the source is
// freed (ASan reports a read of the freed list otherwise).
TEST(CadBlockExpansion, CopiedBlocksOutliveTheirSource) {
    tCompCad target("X");
    {
        auto source = std::make_unique<tCompCad>("S");
        AddBlock(*source, "INNER", {0, 0}, 5);  // a line (5, 0)-(6, 0)
        AddBlock(*source, "OUTER", {0, 0}, 0, {{"INNER", {100, 0}}});
        source->AddBlocksToTarget(target);
    }
    ASSERT_EQ(target.BlockList().size(), 2u);
    tKoord ins;
    tCadArray* outer = target.FindBlock("OUTER", ins);
    ASSERT_NE(outer, nullptr);
    EXPECT_EQ(&outer->BlockList(), &target.BlockList());
    outer->SetExtentValid(false);
    EXPECT_NEAR(outer->GetMaxX(), 106, 1e-9);  // measuring expands the nested reference
    tCadRealEnt h;
    tCadExtraEnt e;
    outer->GetEntEx(2, h, e);
    auto placed = outer->SolveBlockEnts(h, e, false);
    ASSERT_TRUE(placed);
    tCadRealEnt line;
    placed->GetEnt(1, line);
    EXPECT_NEAR(line.p0.X, 105, 1e-9);
}

tCadExtraEnt FirstExtra(tCadArray& a) {
    tCadRealEnt h;
    tCadExtraEnt e;
    a.GetEntEx(1, h, e);
    return e;
}

// Blocks nested 30 deep, each placing the next twice, would expand to 2^30 lines. Every road that
// expands them (a reference, the extent, a save with head, a splitter) stops at the budget with an
// error naming the block and the drawing, or leaves the reference out of the extent with a log line;
// never the fatal hook. The budget is small here; the real one is timed in the benchmark.
TEST(CadBlockExpansion, NestedDoublingStopsAtTheBudgetOnEveryRoad) {
    const std::string named = "Block \"B0\" der Zeichnung \"T\"";
    struct Case {
        const char* road;
        std::function<void(tCompCad&)> run;
        bool raises;
    } cases[] = {
        {"reference", [](tCompCad& t) { t.SolveBlockEnts(Extended(), FirstExtra(t), true); }, true},
        {"extent", [](tCompCad& t) { t.GetMinX(); }, false},
        {"save with head", [](tCompCad& t) {
             os::TMemoryStream m;
             t.SaveToStream(m, true);
         }, false},
        {"splitter", [](tCompCad& t) {
             tVecCAD split("S");
             tCadExtraEnt e = FirstExtra(t);
             split.Split(e, 0, 0, 0, &t);
         }, true},
    };
    for (const auto& k : cases) {
        FatalRecorder rec;
        tCompCad top("T");
        AddDoublingBlocks(top, 30);
        {
            tBlockExpansionBudget budget(5000);
            try {
                k.run(top);
                EXPECT_FALSE(k.raises) << k.road;
            } catch (const EBlockExpansionLimit& x) {
                EXPECT_TRUE(k.raises) << k.road;
                EXPECT_NE(x.Message().find(named), std::string::npos) << x.Message();
            }
            EXPECT_TRUE(tBlockExpansionBudget::Exhausted()) << k.road;
        }
        EXPECT_FALSE(tBlockExpansionBudget::Exhausted()) << k.road;
        EXPECT_TRUE(rec.Reports().empty()) << k.road;
    }
}

// What a road holds charged at most, in a budget of its own that nothing stops.
int64_t ChargeOf(const std::function<void()>& road) {
    tBlockExpansionBudget budget(int64_t{1} << 40);
    road();
    return tBlockExpansionBudget::Peak();
}

// The budget charges what the compound holds (header, extended record, points), once, however
// deep an entity lies, and the expanded references; nothing for the levels an entity passes.
TEST(CadBlockExpansion, BudgetChargesWhatIsPlacedOnceAtAnyDepth) {
    tCompCad top("T");
    AddFacades(top, 1, 2, 3, 5);  // four deep: facade, floor, window, casement
    const tCadExtraEnt ref = FirstExtra(top);
    std::unique_ptr<tCompCad> r;
    const int64_t charged = ChargeOf([&] { r = ExpandBlockReference(top, Extended(), ref, false); });
    ASSERT_TRUE(r);
    ASSERT_EQ(r->GetSize(), 2 * 3 * 12);
    int64_t held = (1 + 2 + 2 * 3 + 2 * 3 * 2) * cReferenceBytes;  // facade, floors, windows, casements
    for (int32_t i = 1; i <= r->GetSize(); ++i) {
        tCadRealEnt h;
        tCadExtraEnt e;
        r->GetEntEx(i, h, e);
        held += PlacedEntityBytes(h, e);
    }
    EXPECT_EQ(charged, held);
}

// What a placed entity holds, as the array keeps it: a four-point rectangle, a short text and a
// line of a site plan take far less than their full records (a rectangle 640 bytes, a text 488
// before), so a million of them fit in a few hundred megabytes.
TEST(CadBlockExpansion, PlacedEntitiesTakeWhatTheArrayKeeps) {
    tCadExtraEnt rect;
    rect.SetKind(EX_POLYGON);
    rect.polygon.startp = {1000, 2000};
    rect.polygon.poly = new tPolyPointList{{0, 1015, 2000, 0}, {0, 1015, 2990, 0}, {0, 1000, 2990, 0}, {0, 1000, 2000, 0}};
    tCadExtraEnt text;
    text.SetKind(EX_TEXT);
    text.text.txtp = {1001.5, 2000.5};
    text.text.txtstr.Set("412.37");
    text.text.txtf_h = 0.5f;
    text.text.txtf_b = 0.3f;
    tCadExtraEnt none;
    none.typ = EX_NONE;
    struct Case {
        const char* what;
        tCadRealEnt h;
        const tCadExtraEnt& e;
        int64_t most;
    } cases[] = {
        {"rectangle", Extended(), rect, 320},
        {"text", Extended(), text, 160},
        {"line", Line(0, 0, 990, 0), none, 56},
    };
    for (const Case& c : cases) {
        EXPECT_LE(PlacedEntityBytes(c.h, c.e), c.most) << c.what;
        // The array gives back the record it was given.
        tCadArray a("T");
        tCadRealEnt h = c.h;
        tCadExtraEnt e = c.e;
        CopyCadEntData(h, e, false);
        a.AddEnt(h, e);
        tCadRealEnt back;
        tCadExtraEnt got;
        a.GetEntEx(1, back, got);
        if (h.typ == CAD_EXTENDED) {
            tCadExtraEnt expect = e;
            expect.polygon.poly = got.polygon.poly = nullptr;
            EXPECT_EQ(std::memcmp(&expect, &got, sizeof got), 0) << c.what;
        }
    }
    delete rect.polygon.poly;
}

// The bound of a machine: what it can still give the process (the least of what is available
// and of the room under its limits), less a quarter, for what an operation holds a charged byte
// at. No share of the physical memory decides it while anything else is known.
TEST(CadBlockExpansion, TheBoundComesFromWhatTheMachineCanGive) {
    constexpr int64_t GB = int64_t{1} << 30, MB = int64_t{1} << 20;
    struct Case {
        const char* what;
        os::tMemoryFacts m;
        int64_t room;
    } cases[] = {
        {"8-GB PC, 4 GB available", {8 * GB, 4 * GB, -1, -1}, 4 * GB},
        {"4-GB PC, 1.6 GB available", {4 * GB, 1600 * MB, -1, -1}, 1600 * MB},
        {"32-GB machine, 28 GB available", {32 * GB, 28 * GB, -1, -1}, 28 * GB},
        {"address-space limit", {16 * GB, 12 * GB, 800 * MB, -1}, 800 * MB},
        {"control group", {16 * GB, 12 * GB, -1, 200 * MB}, 200 * MB},
        {"control group with more room than the machine", {4 * GB, 1 * GB, -1, 8 * GB}, 1 * GB},
        {"only the physical memory known", {8 * GB, -1, -1, -1}, 4 * GB},
        {"nothing known", {-1, -1, -1, -1}, 256 * MB},
        {"nothing left", {8 * GB, 0, -1, -1}, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BlockExpansionBytesFor(c.m), c.room / 4 * 3 / cHeldPerChargedByte) << c.what;
        // A road that holds one compound at a time holds about what it is charged.
        EXPECT_EQ(BlockExpansionBytesFor(c.m, tExpansionRoad::Measuring), c.room / 5 * cMeasuringRoomFifths)
            << c.what;
    }
    // Scopes without a budget of their own take the machine's bound for their road.
    tBlockExpansionBudget::SetMemoryFacts([] { return os::tMemoryFacts{8 * GB, 120 * MB, -1, -1}; });
    EXPECT_EQ(tBlockExpansionBudget::DefaultBytes(), 120 * MB / 4 * 3 / cHeldPerChargedByte);
    EXPECT_EQ(tBlockExpansionBudget::DefaultBytes(tExpansionRoad::Measuring), 120 * MB / 5 * cMeasuringRoomFifths);
    tBlockExpansionBudget::SetMemoryFacts({});
}

// Plans measured with an optimised build in memory groups (the charge of their largest reference,
// the room their process had at the start): measuring them and saving them with their head keep
// the drawing whole wherever that reference with what it holds fits the room with a fifth to
// spare, and only then. Unbounded, the site held 107 MB (whole down to a 115-MB group, killed in
// 110 MB), the paving site 241 MB (whole down to 260 MB, killed in 255 MB).
TEST(CadBlockExpansion, APlanWhoseLargestReferenceFitsTheRoomIsMeasuredWhole) {
    constexpr int64_t MB = int64_t{1} << 20;
    struct Case {
        const char* what;
        int64_t charged;
        os::tMemoryFacts m;
        bool whole;
    } cases[] = {
        {"2,000,000-line site through one reference, 200-MB group", 110 * MB, {-1, -1, -1, 195 * MB}, true},
        {"the site in a 150-MB group", 110 * MB, {-1, -1, -1, 145 * MB}, true},
        {"the site under a 400-MB address-space limit", 110 * MB, {-1, -1, 294 * MB, -1}, true},
        {"paving site of 1.2 million entities in one block, 650 MB free", 237 * MB, {-1, 650 * MB, -1, -1}, true},
        {"the paving site in a 400-MB group", 237 * MB, {-1, -1, -1, 384 * MB}, true},
        {"the paving site in a 200-MB group", 237 * MB, {-1, -1, -1, 184 * MB}, false},
        {"the site in a 100-MB group", 110 * MB, {-1, -1, -1, 95 * MB}, false},
    };
    for (const Case& c : cases) {
        const int64_t bound = BlockExpansionBytesFor(c.m, tExpansionRoad::Measuring);
        EXPECT_EQ(c.charged <= bound, c.whole) << c.what << ": bound " << (bound >> 20) << " MB";
    }
}

// One operation takes one bound, read when its first reference is expanded: a scope that expands
// nothing reads nothing, and a drawing whose figures move between its operations (the own heap,
// other programs) is measured and saved with its head cut at the same reference. References to
// blocks of 4, 8 .. 160 lines, 100 apart: a room for a little over half the largest cuts the
// larger ones.
TEST(CadBlockExpansion, OneBoundAnOperationAndAlikeForTheOperationsOfARun) {
    int reads = 0;
    int64_t room = 0;
    tBlockExpansionBudget::SetMemoryFacts([&] {
        ++reads;
        return os::tMemoryFacts{-1, room, -1, -1};
    });
    tCompCad top("T");
    for (int i = 0; i < 40; ++i) {
        auto d = top.GetNewBlockEnts(nullptr);
        for (int k = 0; k < 4 * (i + 1); ++k) {
            tCadRealEnt l = Line(0, 0, 1, 1);
            d->AddEnt(l, tCadExtraEnt{});
        }
        top.AddBlock("L" + std::to_string(i), {0, 0}, std::move(d));
    }
    top.SetExtentValid(false);
    for (int i = 0; i < 40; ++i) AddRef(top, {"L" + std::to_string(i), {100.0 * i, 0}});
    const int64_t largest = ChargeOf([&] { top.GetMaxX(); });
    room = largest * 11 / 20 * 5 / cMeasuringRoomFifths;
    {
        tCadArray plain("PLAIN");
        tCadRealEnt l = Line(0, 0, 1, 1);
        plain.AddEnt(l, tCadExtraEnt{});
        plain.SetExtentValid(false);
        plain.GetMaxX();
        EXPECT_EQ(reads, 0) << "a measure without references read the machine";
    }
    FatalRecorder fatal;
    const TInfoMessageHook before = SetInfoMessageHook([](const std::string&, uint8_t) {});
    top.SetExtentValid(false);
    const double extent = top.GetMaxX();
    EXPECT_EQ(reads, 1);
    // The figures fall by a twentieth; a second passes, so that they are read again.
    room -= room / 20;
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    top.SetExtentValid(false);
    os::TMemoryStream m;
    top.SaveToStream(m, true);
    EXPECT_EQ(reads, 2);
    SetInfoMessageHook(before);
    tBlockExpansionBudget::SetMemoryFacts({});
    EXPECT_LT(extent, 3901) << "the drawing was not cut";
    EXPECT_GT(extent, 1001);
    EXPECT_EQ(top.GetHead()->Max_X, extent) << "the save's head cut the drawing elsewhere";
}

// Blocks that place each other many times are cut before anything is placed, in the memory of
// the drawing itself: a refused expansion leaves the budget as it was.
TEST(CadBlockExpansion, BlocksThatCannotFitAreCutBeforeAnythingIsPlaced) {
    struct Case {
        const char* what;
        int depth;
        int leafLines;
    } cases[] = {{"30 deep, one line", 30, 1}, {"12 deep, a thousand lines", 12, 1000}};
    for (const Case& c : cases) {
        tCompCad top("T");
        AddDoublingBlocks(top, c.depth);
        if (c.leafLines > 1) {
            tKoord at;
            tCadArray* leaf = top.FindBlock("B" + std::to_string(c.depth - 1), at);
            for (int i = 1; i < c.leafLines; ++i) {
                tCadRealEnt l = Line(i, 0, i, 1);
                leaf->AddEnt(l, tCadExtraEnt{});
            }
        }
        tBlockExpansionBudget budget(int64_t{64} << 20);
        bool cut = false;
        try {
            ExpandBlockReference(top, Extended(), FirstExtra(top), false);
        } catch (const EBlockExpansionLimit& x) {
            cut = true;
            EXPECT_NE(x.Message().find("Block \"B0\" der Zeichnung \"T\""), std::string::npos) << x.Message();
        }
        EXPECT_TRUE(cut) << c.what;
        EXPECT_EQ(tBlockExpansionBudget::Charged(), 0) << c.what;
        EXPECT_TRUE(tBlockExpansionBudget::Exhausted()) << c.what;
    }
}

// An expansion that runs past the budget while it places gives back what it charged: the compound
// goes with it. (What rectangles place at least, known before, is less than what they hold.)
// Block "R" of Count rectangles in Top; a reference to it.
tCadExtraEnt RectangleBlock(tCompCad& Top, int Count) {
    auto d = Top.GetNewBlockEnts(nullptr);
    for (int i = 0; i < Count; ++i) {
        tCadRealEnt h = Extended();
        d->AddEnt(h, RectanglePolygon(i, 1, i + 0.5, 2 + i));
    }
    Top.AddBlock("R", {0, 0}, std::move(d));
    return RefRecord({"R", {1000, 1000}});
}

// What one expansion of Ref charges under a budget of its own.
int64_t OneExpansionCharge(tCompCad& Top, const tCadExtraEnt& Ref) {
    tBlockExpansionBudget budget(int64_t{1} << 40);
    ExpandBlockReference(Top, Extended(), Ref, false);
    return tBlockExpansionBudget::Charged();
}

TEST(CadBlockExpansion, AnExpansionCutWhilePlacingGivesItsBytesBack) {
    tCompCad top("T");
    const tCadExtraEnt ref = RectangleBlock(top, 100);
    const int64_t one = OneExpansionCharge(top, ref);
    tBlockExpansionBudget budget(one + one * 9 / 10);
    ASSERT_TRUE(ExpandBlockReference(top, Extended(), ref, false));
    EXPECT_THROW(ExpandBlockReference(top, Extended(), ref, false), EBlockExpansionLimit);
    EXPECT_EQ(tBlockExpansionBudget::Charged(), one);
    EXPECT_TRUE(tBlockExpansionBudget::Exhausted());
}

// A budget spent to below what placing a reference costs cuts at the reference's first charge,
// before any expansion runs: the cut still names the block being placed.
TEST(CadBlockExpansion, ACutAtAReferencesFirstChargeNamesItsBlock) {
    tCompCad top("T");
    const tCadExtraEnt ref = RectangleBlock(top, 1);
    const int64_t one = OneExpansionCharge(top, ref);
    tBlockExpansionBudget tight(one + cReferenceBytes / 2);
    ASSERT_TRUE(ExpandBlockReference(top, Extended(), ref, false));
    try {
        ExpandBlockReference(top, Extended(), ref, false);
        ADD_FAILURE() << "not cut";
    } catch (const EBlockExpansionLimit& x) {
        EXPECT_NE(x.Message().find("Block \"R\" der Zeichnung \"T\""), std::string::npos) << x.Message();
    }
}

// The extent of a drawing whose middle reference is cut: the user is told once, naming the drawing
// and the block; the entities and the references after it are measured.
TEST(CadBlockExpansion, ACutExtentTellsTheUserOnceAndMeasuresWhatFollows) {
    tCompCad top("Lageplan");
    AddBlock(top, "SMALL", {0, 0}, 0);
    AddDoublingBlocks(top, 30);  // places "B0" at x 0; its extent would reach x 2^29
    tCadRealEnt after = Line(-50, -7, -40, -7);
    top.AddEnt(after, tCadExtraEnt{});
    AddRef(top, {"SMALL", {500, 3}});
    std::vector<std::string> told;
    const TInfoMessageHook before = SetInfoMessageHook([&](const std::string& text, uint8_t) { told.push_back(text); });
    FatalRecorder fatal;
    top.SetExtentValid(false);
    tCADRealHead x;
    {
        SmallBlockBudget small(int64_t{1} << 20);
        top.GetExtent(x);
    }
    SetInfoMessageHook(before);
    EXPECT_EQ(x.Min_X, -50);
    EXPECT_EQ(x.Min_Y, -7);
    EXPECT_EQ(x.Max_X, 501);
    EXPECT_EQ(x.Max_Y, 3);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("\"Lageplan\""), std::string::npos) << told[0];
    EXPECT_NE(told[0].find("Block \"B0\""), std::string::npos) << told[0];
    EXPECT_TRUE(fatal.Reports().empty());
}

// A budget of exactly what a road holds at once lets the drawing through whole on every road that
// expands its blocks (a reference; the extent and a save with its head, which hold one reference at
// a time); one byte less stops it.
TEST(CadBlockExpansion, ABudgetOfWhatIsPlacedLetsTheDrawingThroughOnEveryRoad) {
    tCompCad top("T");
    const tFacadeDrawing d = AddFacades(top, 3, 2, 3, 5);
    const tCadExtraEnt ref = FirstExtra(top);
    // A save brings the counts of the stored records up to date, which the array then keeps.
    const std::vector<uint8_t> whole = [&] {
        tBlockExpansionBudget budget(int64_t{1} << 40);
        top.SetExtentValid(false);
        return Save(top, true);
    }();
    // What a record holds depends on its values: the facades further right hold a little more.
    const int64_t one = ChargeOf([&] { ExpandBlockReference(top, Extended(), ref, false); });
    const int64_t all = ChargeOf([&] {
        top.SetExtentValid(false);
        top.GetMaxX();
    });
    struct Road {
        const char* name;
        std::function<bool()> whole;  // true: the drawing came through whole
    } roads[] = {
        {"reference", [&] {
             auto r = top.SolveBlockEnts(Extended(), ref, false);
             return r && r->GetSize() == d.placed / 3;
         }},
        {"extent", [&] {
             top.SetExtentValid(false);
             return std::fabs(top.GetMaxX() - d.maxX) < 1e-6;
         }},
        {"save with head", [&] {
             top.SetExtentValid(false);
             return Save(top, true) == whole;
         }},
    };
    for (const Road& road : roads) {
        for (const int64_t spare : {int64_t{0}, int64_t{-1}}) {
            const int64_t bytes = (road.name == std::string("reference") ? one : all) + spare;
            FatalRecorder rec;
            bool through = false;
            {
                tBlockExpansionBudget budget(bytes);
                try {
                    through = road.whole();
                } catch (const EBlockExpansionLimit&) {
                }
            }
            EXPECT_EQ(through, spare == 0) << road.name << " " << spare;
            EXPECT_TRUE(rec.Reports().empty()) << road.name;
        }
    }
}

// A site plan of 100 pavers and one reference larger than the room on its own, in a room of three
// pavers: measuring it and the head of its save hold one reference at a time and are charged for
// it, so the pavers are measured whole; the large one is cut, the user told once, and the head
// covers what was measured. The saved file holds every entity; extent and head agree.
TEST(CadBlockExpansion, MeasuringAndTheSavesHeadAreChargedForTheOneReferenceTheyHold) {
    tCompCad top("Pflaster");
    auto block = [&](const std::string& name, int rectangles) {
        auto d = top.GetNewBlockEnts(nullptr);
        for (int i = 0; i < rectangles; ++i) {
            tCadRealEnt h = Extended();
            d->AddEnt(h, RectanglePolygon(99.0 * i / rectangles, 0, 99.0 * (i + 1) / rectangles, 99));
        }
        top.AddBlock(name, {0, 0}, std::move(d));
    };
    block("PAVER", 20);
    block("HUGE", 400);
    top.SetExtentValid(false);
    tCadRealEnt corner = Line(-10, -10, -5, -5);
    top.AddEnt(corner, tCadExtraEnt{});
    for (int r = 0; r < 10; ++r)
        for (int c = 0; c < 10; ++c) {
            AddRef(top, {"PAVER", {100.0 * c, 100.0 * r}});
            if (r == 4 && c == 4) AddRef(top, {"HUGE", {5000, 5000}});
        }
    const int64_t one = ChargeOf([&] { Expand(top, {"PAVER", {0, 0}}, false); });
    const int64_t huge = ChargeOf([&] { Expand(top, {"HUGE", {5000, 5000}}, false); });
    ASSERT_GT(huge, 10 * one);
    struct Road {
        const char* name;
        std::function<tCADRealHead()> run;
    } roads[] = {
        {"extent", [&] {
             top.SetExtentValid(false);
             tCADRealHead x;
             top.GetExtent(x);
             return x;
         }},
        {"save with head", [&] {
             top.SetExtentValid(false);
             const std::vector<uint8_t> bytes = Save(top, true);
             tCadIntHead head;
             DecodeCadIntHead(bytes.data(), head);
             tCADRealHead x;
             IntRectToExtent(x, head);
             tCompCad back("BACK");
             os::TMemoryStream m;
             m.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
             back.LoadFromStream(m);
             EXPECT_EQ(back.GetSize(), top.GetSize()) << "the file lost entities";
             EXPECT_EQ(back.BlockList().size(), 2u);
             return x;
         }},
    };
    for (const Road& road : roads) {
        // Unbounded, the road holds the largest reference at most.
        EXPECT_EQ(ChargeOf([&] { road.run(); }), huge) << road.name;
        std::vector<std::string> told;
        const TInfoMessageHook before = SetInfoMessageHook([&](const std::string& text, uint8_t) { told.push_back(text); });
        FatalRecorder fatal;
        tCADRealHead x;
        {
            SmallBlockBudget small(3 * one);
            x = road.run();
        }
        SetInfoMessageHook(before);
        EXPECT_EQ(x.Min_X, -10) << road.name;
        EXPECT_EQ(x.Min_Y, -10) << road.name;
        EXPECT_EQ(x.Max_X, 999) << road.name;
        EXPECT_EQ(x.Max_Y, 999) << road.name;
        ASSERT_EQ(told.size(), 1u) << road.name;
        EXPECT_NE(told[0].find("Die Zeichnung \"Pflaster\" wird nicht ganz gezeigt"), std::string::npos) << told[0];
        EXPECT_NE(told[0].find("Block \"HUGE\""), std::string::npos) << told[0];
        EXPECT_TRUE(fatal.Reports().empty()) << road.name;
        EXPECT_EQ(top.GetHead()->Max_Y, 999) << road.name << ": extent and head disagree";
    }
}


TEST(CadBlockExpansion, ListWalksEntitiesAcrossBlocksSkippingEmptyOnes) {
    tCompCad e1("E1"), full("F"), e2("E2");
    tCadRealEnt a = Line(0, 0, 1, 1), b = Line(-5, 2, 3, 9);
    full.AddEnt(a, tCadExtraEnt{});
    full.AddEnt(b, tCadExtraEnt{});
    tCompCadList list;
    list.blocks = {&e1, &full, &e2};
    EXPECT_EQ(list.Count(), 3);
    list.First();
    EXPECT_EQ(list.Current(), &e1);
    tCadRealEnt h;
    tCadExtraEnt e;
    ASSERT_TRUE(list.NextEnt(h, e));
    EXPECT_EQ(h.p1.X, 1.0);
    ASSERT_TRUE(list.NextEnt(h, e));
    EXPECT_EQ(h.p0.X, -5.0);
    EXPECT_FALSE(list.NextEnt(h, e));
    EXPECT_TRUE(list.Finished());
    EXPECT_FALSE(list.NextEnt(h, e));

    tCADRealHead x;
    list.CalcExtent(x);
    EXPECT_EQ(x.Anzahl, 2);
    EXPECT_EQ(x.Min_X, -5.0);
    EXPECT_EQ(x.Max_Y, 9.0);

    tCompCadList none;
    none.First();
    EXPECT_TRUE(none.Finished());
    EXPECT_FALSE(none.NextEnt(h, e));
}

}  // namespace
}  // namespace quor
