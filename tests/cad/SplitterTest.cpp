// The entity splitter: what each extended kind becomes, the protocol of primitives and stack, the
// polygon outline walk with bridges, arrow heads, block references and multi-line texts.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "cad/CAD.Routines.h"
#include "cad/CadText.h"
#include "cad/CadGeometry.h"
#include "cad/CompCad.h"
#include "cad/VecCad.h"
#include "tests/cad/FatalGuard.h"
#include "tests/cad/FillFixtures.h"
#include "tests/cad/SplitFixtures.h"

namespace quor {
namespace {

using cadtest::Drain;
using cadtest::PopAll;

struct PolyCase {
    const char* name;
    std::vector<tPolyPoint> points;  // after start point (0, 0)
    bool bridgeLines;
    bool outer, inner;
    // expected lines as x0 y0 x1 y1, and arcs as centre and start
    std::vector<std::array<double, 4>> lines;
    int arcs;
};

TEST(Splitter, PolygonOutlineWalk) {
    // Nothing closes an outline by itself: the square gets its fourth side because its list ends
    // at (0, 0), while "repeat" stops at (4, 0) and yields one line.
    const std::vector<PolyCase> cases{
        {"square", {{0, 10, 0, 0}, {0, 10, 10, 0}, {0, 0, 10, 0}, {0, 0, 0, 0}}, false, true, true,
         {{0, 0, 10, 0}, {10, 0, 10, 10}, {10, 10, 0, 10}, {0, 10, 0, 0}}, 0},
        // the segment before a bridge point is doubled; nothing is drawn to or from the bridge
        {"bridge hidden", {{0, 5, 0, 0}, {5, 20, 0, 0}, {0, 0, 10, 0}}, false, true, true, {{0, 0, 10, 0}}, 0},
        {"bridge drawn", {{0, 5, 0, 0}, {5, 20, 0, 0}, {0, 0, 10, 0}}, true, true, true,
         {{0, 0, 5, 0}, {5, 0, 20, 0}, {20, 0, 0, 10}}, 0},
        // an arc point turns the pen about its centre
        {"arc", {{0, 10, 0, 0}, {3, 10, 5, cPi}, {0, 0, 0, 0}}, false, true, true, {{0, 0, 10, 0}, {10, 10, 0, 0}}, 1},
        // zero-length segments draw nothing
        {"repeat", {{0, 0, 0, 0}, {0, 4, 0, 0}}, false, true, true, {{0, 0, 4, 0}}, 0},
        // a bridge run (out to (10, 5), in along (15, 5), back to (10, 0)): only the contour parts
        // the options ask for; a line does not switch drawing on by itself
        {"inner only", {{0, 10, 0, 0}, {5, 10, 5, 0}, {0, 15, 5, 0}, {5, 10, 0, 0}, {0, 0, 0, 0}}, true, false, true,
         {{10, 5, 15, 5}}, 0},
        {"outer only", {{0, 10, 0, 0}, {5, 10, 5, 0}, {0, 15, 5, 0}, {5, 10, 0, 0}, {0, 0, 0, 0}}, true, true, false,
         {{0, 0, 10, 0}, {10, 0, 0, 0}}, 0},
    };
    for (const auto& c : cases) {
        tVecCAD v("T");
        // The arguments are, in order: text as strokes, text centred, bridge lines, arrow heads as
        // single entities, outer contour, inner contour.
        v.SetOptions(false, false, c.bridgeLines, false, c.outer, c.inner);
        // The record takes a pointer to a mutable list, so each const case is copied; the copy
        // lives until the primitives are drained.
        tPolyPointList pts = c.points;
        tCadExtraEnt e;
        e.SetKind(EX_POLYOUTLINE);
        e.pat = 3;
        e.col = 2;
        e.polygon.poly = &pts;
        // The three numbers are ms, block and layer, which are stamped on the primitives. The last
        // argument is the drawing searched for block names, null here because an outline refers to
        // none.
        v.Split(e, 0, 9, 4, nullptr);
        const auto prims = Drain(v);
        std::vector<std::array<double, 4>> lines;
        int arcs = 0;
        for (const auto& p : prims) {
            EXPECT_EQ(p.block, 9) << c.name;
            EXPECT_EQ(p.layer, 4) << c.name;
            if (p.typ == CAD_ARC) ++arcs;
            if (p.typ == CAD_LINE) lines.push_back({p.p0.X, p.p0.Y, p.p1.X, p.p1.Y});
        }
        EXPECT_EQ(arcs, c.arcs) << c.name;
        // This has to be an ASSERT, since the loop below indexes the expected lines by the actual
        // count.
        ASSERT_EQ(lines.size(), c.lines.size()) << c.name;
        for (std::size_t i = 0; i < lines.size(); ++i)
            for (int k = 0; k < 4; ++k) EXPECT_NEAR(lines[i][k], c.lines[i][k], 1e-9) << c.name << " line " << i;
    }
}

TEST(Splitter, OptionsForceBridgeLinesWhenAContourIsOff) {
    struct Row {
        // The wanted value equals bridge || !outer || !inner: switching either contour off turns
        // bridge lines on, and the caller's own choice counts only while both are drawn.
        bool bridge, outer, inner, want;
    };
    for (const Row& r : std::vector<Row>{{false, true, true, false}, {false, false, true, true},
                                         {false, true, false, true}, {true, true, true, true}}) {
        tVecCAD v("T");
        v.SetOptions(true, false, r.bridge, false, r.outer, r.inner);
        EXPECT_EQ(v.BridgeLines, r.want);
    }
}

TEST(Splitter, ArrowHeadLinesAndEntity) {
    tVecCAD v("T");
    v.AddArrowHead(CAD_LINE, 3, 0, 0, 0, 10, 1, false);
    ASSERT_EQ(v.PrimitiveCount(), 3);
    std::vector<tCadRealEnt> p;
    // Records in the buffer are numbered from 1, so the three lines sit at 1 to 3: two legs from
    // the tip, then the line joining their ends.
    for (int32_t i = 1; i <= 3; ++i) p.push_back(GetRealEntRecord(*v.EntBuf, i));
    for (int i = 0; i < 2; ++i) {
        // The length 10 is measured along the axis, so each leg is 10 / cos 7.5 degrees = 10.0863
        // long. The first leg lies at -7.5 degrees, the second at +7.5.
        EXPECT_NEAR(std::hypot(p[i].p1.X, p[i].p1.Y), 10.08628961, 1e-9);
        EXPECT_NEAR(std::atan2(p[i].p1.Y, p[i].p1.X), (i == 0 ? -1 : 1) * 7.5 * cPi / 180, 1e-12);
    }
    EXPECT_NEAR(p[2].p0.X, p[0].p1.X, 1e-12);
    EXPECT_NEAR(p[2].p1.Y, p[1].p1.Y, 1e-12);

    tVecCAD a("T");
    a.SetOptions(false, false, false, true, true, true);
    // With arrow heads kept as entities the requested line kind is not used: one CAD_ARROW comes
    // out, carrying angle 0.5 and size 3.
    a.AddArrowHead(CAD_LINE201, 5, 1, 2, 0.5, 3, 4, true);
    ASSERT_EQ(a.PrimitiveCount(), 1);
    const tCadRealEnt h = GetRealEntRecord(*a.EntBuf, 1);
    EXPECT_EQ(h.typ, CAD_ARROW);
    EXPECT_EQ(h.winkel, 0.5);
    EXPECT_EQ(h.groesse, 3);
    EXPECT_FALSE(h.mark);
}

TEST(Splitter, KindsWithoutPrimitivesFinishAtOnceAndStampMs) {
    tVecCAD v("T");
    // One splitter serves all four kinds in turn, and 40 stands for a kind it does not know. Each
    // must be finished straight after Split, before anything asks for a primitive.
    for (uint8_t k : {EX_NONE, EX_SIMPLIFICATION, EX_ELEVATION, uint8_t(40)}) {
        tCadExtraEnt e;
        e.SetKind(k);
        v.Split(e, 0, 1, 1, nullptr);
        EXPECT_TRUE(v.IsFinished()) << int(k);
        tCadRealEnt h;
        EXPECT_FALSE(v.NextPrimitive(h));
    }
    // an area: four frame lines of pattern 6, each carrying ms
    tCadExtraEnt area;
    area.SetKind(EX_AREA);
    area.col = 7;
    area.area.ber_b = 10;
    area.area.ber_h = 5;
    v.Split(area, 300, 2, 3, nullptr);
    const auto prims = Drain(v);
    ASSERT_EQ(prims.size(), 4u);
    for (const auto& p : prims) {
        EXPECT_EQ(p.pat, 6);
        EXPECT_EQ(p.col, 7);
        EXPECT_EQ(p.ms, 300);
    }
    tCadRealEnt h;
    EXPECT_FALSE(v.NextPrimitive(h));
    // Asking again after the last primitive stays false, and the buffer is empty once everything
    // has been handed out.
    EXPECT_EQ(v.EntBuf->GetSize(), 0);
    // The value 300 fits ms, but 40000 exceeds a signed 16-bit number and is refused rather than
    // wrapped.
    EXPECT_THROW(v.Split(area, 40000, 0, 0, nullptr), ERangeError);
}

TEST(Splitter, TextRecordPathFramesAndCentring) {
    tCadExtraEnt t = cadtest::TextRecord("AB", 'N', 10, 2, 3);
    struct Row {
        bool frames, centred;
        int lines, records;
        TTextPosition ori;
    };
    // With text frames on, the text becomes three lines and leaves no record; otherwise no
    // primitive is made and the text waits on the stack as a record.
    for (const Row& r : std::vector<Row>{{false, false, 0, 1, TTextPosition::_left},
                                         {false, true, 0, 1, TTextPosition::_center},
                                         {true, false, 3, 0, TTextPosition::_left}}) {
        tVecCAD v("T");
        v.SetOptions(false, r.centred, false, false, true, true);
        v.TextFrames = r.frames;
        v.TextToStrokes(TTextPosition::_left, 10, 2, 3, 2, 0, TTextPositionV::_bottom, u"AB", 'N', 0, 3, 1, false);
        EXPECT_EQ(static_cast<int>(Drain(v).size()), r.lines);
        const auto recs = PopAll(v);
        ASSERT_EQ(static_cast<int>(recs.size()), r.records);
        if (!recs.empty()) {
            EXPECT_EQ(recs[0].text.txtori, r.ori);
            EXPECT_EQ(recs[0].text.txtstr.Str(), "AB");
            // centred: anchored half the width (2 cells of 2) along the baseline
            EXPECT_DOUBLE_EQ(recs[0].text.txtp.X, r.centred ? 12 : 10);
        }
    }
    // a text entity split with TextCentred on comes back left-anchored
    tVecCAD v("T");
    v.SetOptions(false, true, false, false, true, true);
    v.Split(t, 0, 0, 0, nullptr);
    const auto recs = PopAll(v);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].text.txtori, TTextPosition::_left);
    // Centring applies to texts given straight to TextToStrokes, not to a text entity, and the
    // option must still be on after the entity was split.
    EXPECT_TRUE(v.TextCentred);
}

TEST(Splitter, MultiLineTextHandsOutEveryLine) {
    tcadtext paged(0, 10, false);
    paged.AddLine(u"ONE");
    // The trailing carriage return must not reach the record; the line comes back as plain TWO.
    paged.AddLine(u"TWO\r");
    paged.AddLine(u"SIX");
    tCadExtraEnt e;
    e.SetKind(EX_BIGTEXT);
    e.text.txtp = {0, 100};
    e.text.bigsizex = 50;
    e.text.bigsizey = 30;
    e.text.bigpt = 10;
    e.text.bigabst = 1;
    e.text.txtcharset = 'N';
    e.text.bigtext = &paged;

    tVecCAD v("T");
    v.Split(e, 0, 0, 0, nullptr);
    const auto recs = PopAll(v);
    ASSERT_EQ(recs.size(), 3u);
    // Lines are pushed from top to bottom and popped from the end, so the last line comes first
    // and ONE, the last popped, has the greatest Y.
    EXPECT_EQ(recs[0].text.txtstr.Str(), "SIX");
    EXPECT_EQ(recs[1].text.txtstr.Str(), "TWO");
    EXPECT_EQ(recs[2].text.txtstr.Str(), "ONE");
    EXPECT_GT(recs[2].text.txtp.Y, recs[1].text.txtp.Y);
    for (const auto& r : recs) {
        EXPECT_EQ(r.typ, EX_TEXT);
        // A popped line carries its characters in txtstr and no longer points at the paged text,
        // so it can be split again as an ordinary text.
        EXPECT_EQ(r.text.bigtext, nullptr);
    }

    // Each popped line split again as strokes: the lines still on the stack survive.
    v.SetOptions(true, false, false, false, true, true);
    v.Split(e, 0, 0, 0, nullptr);
    std::vector<std::string> drawn;
    tCadExtraEnt line;
    while (v.PopEnt(line)) {
        drawn.push_back(line.text.txtstr.Str());
        v.Split(line, 0, 0, 0, nullptr);
        EXPECT_GT(Drain(v).size(), 0u) << line.text.txtstr.Str();
    }
    EXPECT_EQ(drawn, (std::vector<std::string>{"SIX", "TWO", "ONE"}));

    // With text frames the box comes out instead of the lines.
    tVecCAD f("T");
    f.TextFrames = true;
    e.col = 250;
    EXPECT_THROW(f.Split(e, 0, 0, 0, nullptr), ERangeError);  // colour + 16 exceeds a byte
    // The frame is drawn in the text's colour plus 16, so 2 gives the 18 checked below, while 250
    // would need 266.
    e.col = 2;
    f.Split(e, 0, 0, 0, nullptr);
    const auto box = Drain(f);
    ASSERT_EQ(box.size(), 4u);
    EXPECT_EQ(box[0].col, 18);
    EXPECT_EQ(f.StackCount(), 0);

    // A named box: a leader from the nearer top corner (the far one on a tie) and the top side.
    tKoord c1, c2, c3, ref;
    RectCorners(e.text.txtp, e.text.bigsizex, e.text.bigsizey, e.text.txtwinkel, c1, c2, c3, ref);
    // The record holds a pointer to paged, so setting the flag here changes what the next Split of
    // e sees.
    paged.SetNameFlag(true);
    for (const tKoord& named : {tKoord{(c2.X + c3.X) / 2, c2.Y + 40}, tKoord{c3.X - 5, c3.Y + 1}}) {
        e.text.namedp = named;
        v.Split(e, 0, 0, 0, nullptr);
        const auto lines = Drain(v);
        // The text lines are no part of this check; popping them leaves the stack empty for the
        // second round.
        PopAll(v);
        ASSERT_EQ(lines.size(), 2u);
        const tKoord& from = named.X < c3.X ? c3 : c2;
        EXPECT_DOUBLE_EQ(lines[0].p0.X, from.X);
        EXPECT_DOUBLE_EQ(lines[0].p1.Y, named.Y);
        EXPECT_DOUBLE_EQ(lines[1].p0.X, c2.X);
        EXPECT_DOUBLE_EQ(lines[1].p1.X, c3.X);
    }
}

TEST(Splitter, BlockReferenceGivesSimpleMembersAndStacksTheRest) {
    tCompCad source("MAIN");
    auto block = std::make_unique<tCadArray>("BLOCK");
    tCadRealEnt l = cadtest::Line(0, 0, 1, 0);
    block->AddEnt(l, tCadExtraEnt{});
    {
        cadtest::OwnedPolygon poly(cadtest::Rect(0, 0, 2, 2), 0);
        tCadExtraEnt pe = poly.e;
        // The block gets its own copy of the points, because the fixture goes out of scope before
        // the block is used.
        pe.polygon.poly = new tPolyPointList(*poly.points);
        tCadRealEnt h = cadtest::Extended();
        block->AddEnt(h, pe);
    }
    tCadExtraEnt txt = cadtest::TextRecord("T", 'N', 0, 0, 1);
    tCadRealEnt th = cadtest::Extended();
    block->AddEnt(th, txt);
    // The reference finds the block by the name given here, B1, and not by the name BLOCK of the
    // drawing inside it.
    source.AddBlock("B1", {0, 0}, std::move(block));

    tCadExtraEnt ref;
    ref.SetKind(EX_BLOCKREF);
    ref.blockref.blockbez.Set("B1");
    ref.blockref.blockfakx = ref.blockref.blockfaky = 1;
    // With both factors 1 the block is only moved: its line from (0, 0) to (1, 0) becomes (10, 20)
    // to (11, 20).
    ref.blockref.blockins = {10, 20};
    tVecCAD v("T");
    v.Split(ref, 0, 5, 6, &source);
    const auto prims = Drain(v);
    ASSERT_EQ(prims.size(), 1u);
    EXPECT_EQ(prims[0].typ, CAD_LINE);
    EXPECT_DOUBLE_EQ(prims[0].p0.X, 10);
    EXPECT_DOUBLE_EQ(prims[0].p1.Y, 20);
    EXPECT_EQ(prims[0].block, 5);
    EXPECT_EQ(prims[0].layer, 6);
    tCadExtraEnt rec;
    // The text was added after the polygon, so it is popped before it.
    ASSERT_TRUE(v.PopEnt(rec));
    EXPECT_EQ(rec.typ, EX_TEXT);
    ASSERT_TRUE(v.PopEnt(rec));
    ASSERT_EQ(rec.typ, EX_POLYGON);
    // the popped polygon can be split again: its point list stays valid
    v.Split(rec, 0, 0, 0, nullptr);
    EXPECT_EQ(Drain(v).size(), 4u);
    EXPECT_FALSE(v.PopEnt(rec));

    cadtest::FatalRecorder fatal;
    // The same reference without a source drawing has nowhere to look up B1 and ends in a fatal
    // report.
    EXPECT_TRUE(cadtest::RaisesFatal([&] { v.Split(ref, 0, 0, 0, nullptr); }));
}

TEST(Splitter, LabelAndNamedText) {
    tCadExtraEnt label;
    label.SetKind(EX_LABEL);
    label.col = 3;
    label.label.labelp = {0, 0};
    label.label.labeltxt.Set("AB");
    label.label.labelpt = 10;
    label.label.kasten = true;
    tVecCAD v("T");
    v.SetOptions(true, false, false, false, true, true);
    v.Split(label, 0, 1, 2, nullptr);
    const auto prims = Drain(v);
    int lines = 0, strokes = 0;
    for (const auto& p : prims) {
        lines += p.typ == CAD_LINE;
        strokes += p.typ == CAD_LINE203;
    }
    EXPECT_GE(lines, 4);  // the frame polygon
    EXPECT_GT(strokes, 0);

    tCadExtraEnt named = cadtest::TextRecord("NAME", 'N', 0, 0, 2);
    // Changing typ alone keeps the text fields that TextRecord has filled; namedp then gives the
    // far end of the leader.
    named.typ = EX_NAMEDTEXT;
    named.text.namedp = {30, -10};
    tVecCAD n("T");
    n.Split(named, 0, 0, 0, nullptr);
    const auto np = Drain(n);
    ASSERT_EQ(np.size(), 2u);  // texts come back as records: only the leader and the base line
    EXPECT_DOUBLE_EQ(np[0].p1.X, 30);
    EXPECT_DOUBLE_EQ(np[0].p1.Y, -10);
    // The name itself is still on the stack, waiting to be popped as a record.
    EXPECT_EQ(n.StackCount(), 1);
}

}  // namespace
}  // namespace quor
