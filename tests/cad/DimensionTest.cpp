// Dimension entities through the splitter: tolerance texts, the sides that the skip flags and the
// exchange of sides suppress, terminators, degenerate angle dimensions, the diameter with two
// arrows, and the golden picture of a sheet of dimensions.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/TextRoutines.h"
#include "cad/CadArray.h"
#include "cad/VecCad.h"
#include "tests/cad/SplitFixtures.h"
#include "tests/cad/TinyRaster.h"

namespace quor {
namespace {

using cadtest::Drain;
using cadtest::PopAll;

// A linear dimension measuring (0, 0)-(100, 0) with its line at y = 20, text at (50, 25).
tCadExtraEnt Linear(TBemassArt art, uint8_t modus = 5, const std::string& text = "100") {
    tCadExtraEnt e;
    e.SetKind(EX_DIMLINEAR);
    e.col = 1;
    e.pat = 3;
    auto& d = e.dimension;
    d.lin1 = {0, 0};
    d.lin2 = {100, 0};
    d.lin1b = {0, 20};
    d.lin2b = {100, 20};
    d.bemp = {50, 25};
    d.bemwinkel = cPi / 2;  // the dimension line runs along +X
    d.bemastr.Set(text);
    d.modus = modus;
    d.bemart = art;
    d.bemcharset = 'N';
    d.bemf_h = d.bemf_b = 2;
    d.abstand = 100;
    d.info.tol_faktor = 0.5;
    d.info.f_pfeil_linie = 1;
    d.info.f_pfeil_linie_au = 2;
    d.info.f_radius = 0.25;
    d.info.f_schraegelinie = 2;
    return e;
}

std::vector<tCadRealEnt> SplitEnt(tCadExtraEnt& e, bool arrowEntities = true, bool strokes = true) {
    tVecCAD v("T");
    v.SetOptions(strokes, false, false, arrowEntities, true, true);
    v.Split(e, 0, 0, 0, nullptr);
    auto out = Drain(v);
    PopAll(v);
    return out;
}

bool Near(const tKoord& a, const tKoord& b) { return std::hypot(a.X - b.X, a.Y - b.Y) < 1e-6; }

TEST(Dimension, ToleranceTextsBesideTheMainText) {
    struct Text {
        std::string text;
        double dx, dy;
    };
    struct Case {
        const char* name;
        std::string bemastr;
        std::vector<Text> want;
    };
    // The text angle is 0 (dimension line along -X), so offsets are plain X and Y; the main text
    // "10" is 2 cells of width 2, the tolerances are half as large.
    const std::vector<Case> cases{
        {"plain", "10", {{"10", 0, 0}}},
        {"equal parts", "10\x01" "0.1\x01" "0.1", {{"10", 0, 0}, {"\xC2\xB1" "0.1", 4, 0}}},
        {"different parts", "10\x01" "0.2\x01" "0.1", {{"10", 0, 0}, {"+0.2", 4, 1}, {"-0.1", 4, 0}}},
        {"empty upper part", "10\x01\x01" "0.1", {{"10", 0, 0}}},
    };
    for (const auto& c : cases) {
        tCadExtraEnt e = Linear(bm_Ohne, 5, c.bemastr);
        e.dimension.bemwinkel = -cPi / 2;
        tVecCAD v("T");
        v.Split(e, 0, 0, 0, nullptr);
        auto recs = PopAll(v);
        std::reverse(recs.begin(), recs.end());
        ASSERT_EQ(recs.size(), c.want.size()) << c.name;
        for (std::size_t i = 0; i < recs.size(); ++i) {
            EXPECT_EQ(recs[i].text.txtstr.Str(), c.want[i].text) << c.name;
            // modus 5 leaves the anchor exactly at the text point
            EXPECT_NEAR(recs[i].text.txtp.X, 50 + c.want[i].dx, 1e-12) << c.name << " " << i;
            EXPECT_NEAR(recs[i].text.txtp.Y, 25 + c.want[i].dy, 1e-12) << c.name << " " << i;
            EXPECT_FLOAT_EQ(recs[i].text.txtf_h, i == 0 ? 2.0f : 1.0f) << c.name;
        }
    }
}

TEST(Dimension, SkipFlagsAndExchangedSides) {
    struct Case {
        bool swap, notP1, notP3;
        // extension line from lin1 / lin2, arrow at lin1b / lin2b, dimension line half at the
        // lin1b / lin2b side
        bool ext1, ext2, arrow1, arrow2, half1, half2;
    };
    const std::vector<Case> cases{
        {false, false, false, true, true, true, true, true, true},
        {false, true, false, false, true, false, true, false, true},
        {false, false, true, true, false, true, false, true, false},
        {true, true, false, true, false, true, false, false, true},
        {true, false, true, false, true, false, true, true, false},
    };
    for (const auto& c : cases) {
        tCadExtraEnt e = Linear(bm_Pfeile);
        e.dimension.swap56 = c.swap;
        e.dimension.info.not_p1 = c.notP1;
        e.dimension.info.not_p3 = c.notP3;
        bool ext1 = false, ext2 = false, arrow1 = false, arrow2 = false, half1 = false, half2 = false;
        for (const auto& p : SplitEnt(e)) {
            if (p.typ == CAD_ARROW) {
                arrow1 |= Near(p.p0, {0, 20});
                arrow2 |= Near(p.p0, {100, 20});
            } else if (p.typ == CAD_LINE201) {
                ext1 |= Near(p.p0, {0, 0});
                ext2 |= Near(p.p0, {100, 0});
                if (std::fabs(p.p0.Y - 20) < 1e-9 && std::fabs(p.p1.Y - 20) < 1e-9) {
                    (p.p0.X < 50 ? half1 : half2) = true;
                }
            }
        }
        const std::string row = std::to_string(c.swap) + std::to_string(c.notP1) + std::to_string(c.notP3);
        EXPECT_EQ(ext1, c.ext1) << row;
        EXPECT_EQ(ext2, c.ext2) << row;
        EXPECT_EQ(arrow1, c.arrow1) << row;
        EXPECT_EQ(arrow2, c.arrow2) << row;
        EXPECT_EQ(half1, c.half1) << row;
        EXPECT_EQ(half2, c.half2) << row;
    }
}

TEST(Dimension, TerminatorKinds) {
    struct Case {
        TBemassArt art;
        int arrows, circles, lines201;
    };
    // two extension lines and two dimension line halves, plus the terminators
    for (const Case& c : std::vector<Case>{{bm_Ohne, 0, 0, 4}, {bm_Kreise, 0, 2, 4}, {bm_Linien, 0, 0, 6},
                                           {bm_Pfeile, 2, 0, 4}}) {
        tCadExtraEnt e = Linear(c.art);
        int arrows = 0, circles = 0, lines = 0;
        for (const auto& p : SplitEnt(e)) {
            arrows += p.typ == CAD_ARROW;
            lines += p.typ == CAD_LINE201;
            if (p.typ == CAD_CIRCLE) {
                ++circles;
                EXPECT_DOUBLE_EQ(p.radius, 0.5);
            }
        }
        EXPECT_EQ(arrows, c.arrows) << int(c.art);
        EXPECT_EQ(circles, c.circles) << int(c.art);
        EXPECT_EQ(lines, c.lines201) << int(c.art);
    }
}

tCadExtraEnt Angle(const tKoord& bemp, double h) {
    tCadExtraEnt e;
    e.SetKind(EX_DIMANGLE);
    auto& d = e.dimension;
    d.lin1 = {0, 0};
    d.lin1b = {30, 0};
    d.lin2 = {0, 30};
    d.bemp = bemp;
    d.bemwin1 = 0;
    d.bemwin2 = cPi / 2;
    d.bemwinkel = cPi / 2;
    d.bemart = bm_Pfeile;
    d.bemcharset = 'N';
    d.bemf_h = d.bemf_b = static_cast<float>(h);
    d.bemastr.Set("90");
    d.info.tol_faktor = 0.5;
    return e;
}

TEST(Dimension, AngleAndDiameter) {
    tCadExtraEnt vertex = Angle({0, 0}, 2);
    EXPECT_TRUE(SplitEnt(vertex).empty());
    tCadExtraEnt tight = Angle({1, 1}, 2);  // arc radius below the size unit
    EXPECT_TRUE(SplitEnt(tight).empty());
    tCadExtraEnt fine = Angle({14, 14}, 2);
    const auto prims = SplitEnt(fine);
    int arcs = 0, arrows = 0;
    for (const auto& p : prims) {
        arcs += p.typ == CAD_ARC;
        arrows += p.typ == CAD_ARROW;
        if (p.typ == CAD_ARC) {
            EXPECT_TRUE(Near(p.p0, {0, 0}));
        }
    }
    EXPECT_GE(arcs, 1);
    EXPECT_EQ(arrows, 2);

    tCadExtraEnt dia;
    dia.SetKind(EX_DIMDIAMETER);
    auto& d = dia.dimension;
    d.bemp = {10, 10};
    d.bemradius = 5;
    d.bemwinkel = 0;
    d.lin1 = {15, 10};
    d.flagge = 0x80;
    d.bemart = bm_Pfeile;
    d.bemf_h = d.bemf_b = 1;
    d.bemcharset = 'N';
    d.bemastr.Set("10");
    std::vector<tCadRealEnt> heads;
    tCadRealEnt line{};
    for (const auto& p : SplitEnt(dia)) {
        if (p.typ == CAD_ARROW) heads.push_back(p);
        if (p.typ == CAD_LINE201) line = p;
    }
    ASSERT_EQ(heads.size(), 2u);
    EXPECT_TRUE(Near(heads[0].p0, {15, 10}));
    EXPECT_DOUBLE_EQ(heads[0].winkel, cPi);
    EXPECT_DOUBLE_EQ(heads[0].groesse, 1);
    EXPECT_TRUE(Near(heads[1].p0, {5, 10}));
    EXPECT_DOUBLE_EQ(heads[1].groesse, -1);
    // the dimension line runs across the circle, a size unit inside each arrow tip
    EXPECT_TRUE(Near(line.p0, {6, 10}));
    EXPECT_TRUE(Near(line.p1, {14, 10}));
}

// A drawing measures a dimension by what it draws: extension lines reach half a size unit past the
// dimension line, and the text counts with its frame.
TEST(Dimension, DrawingExtentCoversLinesAndTextFrame) {
    tCadArray a("EXTENT");
    tCadRealEnt h = cadtest::Extended();
    tCadExtraEnt e = Linear(bm_Ohne);
    e.dimension.bemwinkel = -cPi / 2;  // text angle 0
    a.AddEnt(h, e);
    EXPECT_DOUBLE_EQ(a.GetMinX(), -2);  // the dimension line runs a size unit past each end
    EXPECT_DOUBLE_EQ(a.GetMinY(), 0);
    EXPECT_DOUBLE_EQ(a.GetMaxX(), 102);
    EXPECT_DOUBLE_EQ(a.GetMaxY(), 27);  // text "100" at (50, 25), 2 high

    tCadArray b("EXTENT");
    h = cadtest::Extended();
    tCadExtraEnt arc = Angle({14, 14}, 2);
    b.AddEnt(h, arc);
    // the legs end half a size unit past the arc through the text point
    EXPECT_NEAR(b.GetMaxX(), std::hypot(14, 14) + 1, 1e-5);
    EXPECT_NEAR(b.GetMaxY(), std::hypot(14, 14) + 1, 1e-5);
}

// Linear dimensions in every text mode and terminator, a radius, a diameter and two angle
// dimensions, drawn as strokes.
TEST(Dimension, SheetMatchesItsPicture) {
    cadtest::TinyRaster g(780, 630, 3);
    auto draw = [&](tCadExtraEnt& e, bool npo = false) {
        tVecCAD v("T");
        v.SetOptions(true, false, false, false, true, true);
        v.NullPunktOben = npo;
        v.Split(e, 0, 0, 0, nullptr);
        for (const auto& p : Drain(v)) g.Primitive(p);
    };
    double y = 170;
    for (uint8_t modus : {0, 1, 2, 10}) {
        double x = 5;
        for (TBemassArt art : {bm_Kreise, bm_Pfeile, bm_Linien, bm_Ohne}) {
            tCadExtraEnt e = Linear(art, modus, modus == 1 ? "60\x01" "0.2\x01" "0.1" : "60");
            auto& d = e.dimension;
            d.lin1 = {x, y};
            d.lin2 = {x + 50, y};
            d.lin1b = {x, y + 12};
            d.lin2b = {x + 50, y + 12};
            d.bemp = {x + 25, y + 13};
            d.abstand = 50;
            d.mass_breite = 6;
            d.info.mass_pfeil_au = modus != 1;
            draw(e);
            x += 62;
        }
        y -= 35;
    }
    tCadExtraEnt r;
    r.SetKind(EX_DIMRADIUS);
    r.dimension.bemp = {40, 30};
    r.dimension.bemradius = 15;
    r.dimension.bemwinkel = 0.6;
    r.dimension.lin1 = {40 + 15 * std::cos(0.6), 30 + 15 * std::sin(0.6)};
    r.dimension.bemart = bm_Pfeile;
    r.dimension.bemf_h = r.dimension.bemf_b = 3;
    r.dimension.bemcharset = 'S';
    r.dimension.bemastr.Set("R15");
    r.dimension.mass_breite = 10;
    r.dimension.info.tol_faktor = 0.5;
    draw(r);
    tCadExtraEnt dm = r;
    dm.typ = EX_DIMDIAMETER;
    dm.dimension.bemp = {110, 30};
    dm.dimension.lin1 = {125, 30};
    dm.dimension.bemwinkel = 0;
    dm.dimension.flagge = 0x80;
    dm.dimension.bemastr.Set("\xE2\x8C\x80" "30");  // the diameter sign
    draw(dm);
    tCadExtraEnt a = Angle({170, 25}, 3);
    auto shift = [](tKoord& k, double dx) { k.X += dx; };
    shift(a.dimension.lin1, 150);
    shift(a.dimension.lin1b, 150);
    shift(a.dimension.lin2, 150);
    a.dimension.bemp = {150 + 20, 20};
    draw(a);
    tCadExtraEnt b = a;
    for (tKoord* k : {&b.dimension.lin1, &b.dimension.lin1b, &b.dimension.lin2, &b.dimension.bemp}) shift(*k, 60);
    b.dimension.flagge = 1;
    b.dimension.bemart = bm_Kreise;
    b.dimension.info.f_radius = 0.3;
    draw(b, true);
    cadtest::ExpectGolden(g, "dimension_sheet.png");
}

}  // namespace
}  // namespace quor
