// What the chain and the block objects complete for data read from outside: block drawings and a
// reference's own entities are block objects, polygon info rebuilt after a chain, the records a
// chain must leave alone, and the release of the per-level lists.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "cad/CadLabels.h"
#include "cad/CompCad.h"
#include "cad/PolyInfo.h"
#include "cad/VecCad.h"
#include "tests/cad/CadFixtures.h"
#include "tests/cad/FatalGuard.h"
#include "tests/cad/FillFixtures.h"
#include "tests/cad/SplitFixtures.h"

namespace quor {
namespace {

tCadExtraEnt Ref(const std::string& block, double x, double y) {
    tCadExtraEnt e;
    e.SetKind(EX_BLOCKREF);
    e.blockref.blockbez.Set(block);
    e.blockref.blockins = {x, y};
    e.blockref.blockfakx = e.blockref.blockfaky = 1;
    return e;
}

// INNER holds a line; OUTER places INNER at (10, 0); the drawing places OUTER at (100, 0) and has a
// reference whose own entities place INNER at (0, 50).
std::vector<uint8_t> NestedBlocksStream() {
    tCompCad d("SRC");
    auto inner = std::make_unique<tCompCad>("INNER");
    tCadRealEnt l = cadtest::Line(0, 0, 1, 0);
    inner->AddEnt(l, tCadExtraEnt{});
    d.AddBlock("INNER", {0, 0}, std::move(inner));
    auto outer = std::make_unique<tCompCad>("OUTER");
    tCadRealEnt h = cadtest::Extended();
    outer->AddEnt(h, Ref("INNER", 10, 0));
    d.AddBlock("OUTER", {0, 0}, std::move(outer));
    h = cadtest::Extended();
    d.AddEnt(h, Ref("OUTER", 100, 0));
    tCadExtraEnt own = Ref("", 0, 0);
    own.blockref.xdataents = new tCadArray("XDATAENTS");
    tCadRealEnt hi = cadtest::Extended();
    own.blockref.xdataents->AddEnt(hi, Ref("INNER", 0, 50));
    h = cadtest::Extended();
    d.AddEnt(h, own);
    return cadtest::Save(d);
}

TEST(ChainData, DrawingsReadFromDataAreBlockObjects) {
    const auto bytes = NestedBlocksStream();
    tCadArray plain("PLAIN");
    ASSERT_GE(cadtest::Load(plain, bytes), 0);
    ASSERT_EQ(plain.BlockList().size(), 2u);
    for (const auto& b : plain.BlockList()) EXPECT_TRUE(b.drawing->IsBlockObject()) << b.name.Str();
    tCadRealEnt h;
    tCadExtraEnt e;
    plain.GetEntEx(2, h, e);
    ASSERT_NE(e.blockref.xdataents, nullptr);
    EXPECT_TRUE(e.blockref.xdataents->IsBlockObject());
    tCadArray clone(tCadArray::CloneTag{}, plain);
    for (const auto& b : clone.BlockList()) EXPECT_TRUE(b.drawing->IsBlockObject());

    // A block's drawing resolves the nested reference it holds, through the shared block list,
    // without reaching the fatal hook.
    cadtest::FatalRecorder fatal;
    tCadArray* outer = plain.BlockList()[1].drawing;
    tVecCAD v("T");
    tCadExtraEnt nested;
    outer->GetEntEx(1, h, nested);
    v.Split(nested, 0, 0, 0, outer);
    auto prims = cadtest::Drain(v);
    ASSERT_EQ(prims.size(), 1u);
    EXPECT_DOUBLE_EQ(prims[0].p0.X, 10);

    // The loader's callers read into a block object: both references expand to the placed line.
    tCompCad drawing("DRAWING");
    ASSERT_GE(cadtest::Load(drawing, bytes), 0);
    std::vector<tKoord> starts;
    for (int32_t i = 1; i <= drawing.GetSize(); ++i) {
        drawing.GetEntEx(i, h, e);
        v.Split(e, 0, 0, 0, &drawing);
        for (const auto& p : cadtest::Drain(v)) starts.push_back(p.p0);
        tCadExtraEnt rec;
        while (v.PopEnt(rec)) {
            v.Split(rec, 0, 0, 0, &drawing);
            for (const auto& p : cadtest::Drain(v)) starts.push_back(p.p0);
        }
    }
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_DOUBLE_EQ(starts[0].X, 110);
    EXPECT_DOUBLE_EQ(starts[1].Y, 50);
    EXPECT_TRUE(fatal.Reports().empty());
}

TEST(ChainData, PolygonInfoRebuiltWhenAsked) {
    for (bool rebuild : {false, true}) {
        cadtest::OwnedPolygon p(cadtest::Rect(0, 0, 10, 10), 0);
        InitPolyInfo(p.e, true);
        tUtilCompCad chain("CHAIN");
        chain.rebuildpolyinfo = rebuild;
        chain.AddMove(false, 100, 0);
        tCadRealEnt h = cadtest::Extended();
        chain.ApplyTransformChain(h, p.e);
        ASSERT_EQ(p.e.polygon.pinfo != nullptr, rebuild);
        if (rebuild) {
            EXPECT_EQ(PointInPolyInfo({105, 5}, p.e), 1);
            EXPECT_EQ(PointInPolyInfo({5, 5}, p.e), -1);
        }
    }
    tCadExtraEnt label;
    label.SetKind(EX_LABEL);
    label.label.labeltxt.Set("AB");
    label.label.labelpt = 10;
    for (bool info : {false, true}) {
        auto parts = CreateLabelEnts(label, 0, true, info, false, true);
        tCadRealEnt h;
        tCadExtraEnt box;
        parts->GetEntEx(1, h, box);
        ASSERT_EQ(box.typ, EX_POLYGON);
        EXPECT_EQ(box.polygon.pinfo != nullptr, info);
    }
}

// Texts and areas carry no dimension extent: a chain leaves every stored byte of theirs alone and
// the bytes where a dimension keeps its extent stay zero.
TEST(ChainData, TextsAndAreasKeepTheirBytes) {
    for (uint8_t kind : {EX_TEXT, EX_AREA}) {
        std::array<uint8_t, cCadExtraEntSize> image;
        image.fill(0x11);
        image[43] = kind;
        tCadExtraEnt e;
        DecodeCadExtraEnt(image.data(), e);
        const auto before = CadExtraEntImage(e);
        tCadRealEnt h;
        InitCadEnt(h, CAD_EXTENDED, e.pat, e.col);
        h.mark = e.mark;
        tUtilCompCad chain("CHAIN");
        chain.AddMove(false, 0, 0);
        chain.AddScale(true, true, 1, 1, 0, 0);
        chain.ApplyTransformChain(h, e);
        const auto after = CadExtraEntImage(e);
        EXPECT_EQ(before, after) << int(kind);
        for (std::size_t i = 345; i < 361; ++i) EXPECT_EQ(after[i], 0) << int(kind) << " byte " << i;
    }
}

TEST(ChainData, LevelListsAreReleased) {
    auto chain = std::make_unique<tUtilCompCad>("CHAIN");
    for (auto& level : chain->levels) {
        level = std::make_unique<tCadLevelLists>();
        tCadExtraEnt e;
        e.SetKind(EX_POLYGON);
        e.polygon.poly = new tPolyPointList{{0, 1, 2, 0}};
        level->extras.push_back(e);
        tCadBlockRec b;
        b.drawing = new tCompCad("LEVELBLOCK");
        level->blocks.push_back(b);
        level->ents.push_back(cadtest::Line(0, 0, 1, 1));
    }
    chain.reset();  // the sanitizer reports what is not freed
    SUCCEED();
}

}  // namespace
}  // namespace quor
