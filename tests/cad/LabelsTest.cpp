// Labels as frame and text lines, arrows as polygons, area frames and block-reference tests.
#include <gtest/gtest.h>

#include <cmath>

#include "cad/CAD.Routines.h"
#include "cad/CadLabels.h"
#include "cad/CadText.h"
#include "cad/TextFrames.h"

namespace quor {
namespace {

// Builds labels, multi-line texts, arrows, areas and block references in memory and checks the
// simpler entities, corner points and extents derived from them. Label supplies a 72 point label
// at (10, 20) for several tests. MakeTextLineEnt is used both as a subject and as a ruler: the
// corners it returns give the text box against which frames and extents are compared. Lists the
// functions allocate are released by the tests.
tCadExtraEnt Label(const std::string& text, TLabelInfo art = TLabelInfo::label_GrundProf) {
    tCadExtraEnt e;
    e.SetKind(EX_LABEL);
    e.col = 6;
    e.label.labeltxt.Set(text);
    e.label.labelpt = 72;
    e.label.labelp = {10, 20};
    e.label.labelart = art;
    return e;
}

TEST(CadLabels, TwoLineLabelBecomesFrameAndTwoTexts) {
    tCadExtraEnt src = Label("ab\rcd");
    auto ents = CreateLabelEnts(src, 4, true, false, false, false);
    // One frame polygon comes first, followed by one text per line; the carriage return in the
    // label separates the lines.
    ASSERT_EQ(ents->GetSize(), 3);
    float h, w;
    PointSizeToTextSize(72, h, w);
    tCadRealEnt hd;
    tCadExtraEnt e;
    ents->GetEntEx(1, hd, e);
    EXPECT_EQ(e.typ, EX_POLYGON);
    EXPECT_EQ(e.col, 19);
    EXPECT_EQ(hd.layer, 4);
    EXPECT_EQ(hd.col, 6);
    std::vector<tKoord> anchors;
    for (int32_t i = 2; i <= 3; ++i) {
        ents->GetEntEx(i, hd, e);
        EXPECT_EQ(e.typ, EX_TEXT);
        EXPECT_TRUE(e.text.txtspiegeln);
        EXPECT_EQ(e.text.txtcharset, 'P');
        EXPECT_EQ(e.text.txtf_h, h);
        anchors.push_back(e.text.txtp);
    }
    EXPECT_EQ(ents->GetEntPtr(2)->typ, CAD_EXTENDED);
    // Bottom alignment: the last line keeps the anchor, the first sits 1.2 heights higher.
    EXPECT_NEAR(anchors[1].Y, 20, 1e-9);
    // The text height h is a float, so the result is compared with a wider tolerance than the
    // unscaled anchor above.
    EXPECT_NEAR(anchors[0].Y, 20 + 1.2 * h, 1e-5);
    tCadExtraEnt line;
    tKoord A, B, C, D;
    MakeTextLineEnt(src, line, A, B, C, D, 1, false, false);
    EXPECT_EQ(line.text.txtstr.Str(), "ab");
    MakeTextLineEnt(src, line, A, B, C, D, 2, false, false);
    EXPECT_EQ(line.text.txtstr.Str(), "cd");
    MakeTextLineEnt(src, line, A, B, C, D, 1, true, false);  // from the bottom: positions reversed
    EXPECT_NEAR(line.text.txtp.Y, 20, 1e-9);
    EXPECT_NEAR(A.Y, 20 - h / 5, 1e-5);  // the frame margin is a fifth of the height
}

TEST(CadLabels, FrameShapesFollowTheLabelKind) {
    auto frame = [](const tCadExtraEnt& src) {
        tCadExtraEnt p;
        BuildLabelPoly(src, p);
        std::vector<tKoord> pts{p.polygon.startp};
        for (const auto& q : *p.polygon.poly) pts.push_back({q.X, q.Y});
        // BuildLabelPoly leaves the point list to its caller, so it is freed once the points are
        // copied.
        delete p.polygon.poly;
        return pts;
    };
    tKoord A, B, C, D;
    tCadExtraEnt tmp;
    // Measured without a frame, the text box gives W and H; A is its lower left corner and C its
    // upper right.
    MakeTextLineEnt(Label("12"), tmp, A, B, C, D, 0, false, true);
    const double W = C.X - A.X, H = C.Y - A.Y;

    auto circle = frame(Label("12", TLabelInfo::label_GlNummer));
    ASSERT_EQ(circle.size(), 25u);  // 24 points and the start again
    const tKoord centre{A.X + W / 2, A.Y + H / 2};
    // The circle passes through the corners of the text box, so its radius is half the diagonal.
    // Point 5 is just a sample.
    EXPECT_NEAR(std::hypot(circle[5].X - centre.X, circle[5].Y - centre.Y), std::hypot(W, H) / 2, 1e-9);
    EXPECT_EQ(circle.front().X, circle.back().X);

    // A third character makes the shape longer than a circle, which shows as two more points.
    auto stadium = frame(Label("12a", TLabelInfo::label_GlNummer));
    EXPECT_EQ(stadium.size(), 27u);

    auto hexagon = frame(Label("12", TLabelInfo::label_FlNummer));
    // Six corners and the repeated start make 7 points.
    ASSERT_EQ(hexagon.size(), 7u);
    EXPECT_NEAR(hexagon[2].X - hexagon[1].X, W / 2, 1e-9);  // pointed ends half the width beyond
    EXPECT_NEAR(hexagon[0].X - hexagon[5].X, W / 2, 1e-9);

    auto plan = frame(Label("12", TLabelInfo::label_CrossSectionPlan));
    EXPECT_EQ(plan.size(), 25u);

    auto box = frame(Label("12"));
    ASSERT_EQ(box.size(), 5u);
    // The plain box stands off from the text by a twentieth of the point size, 72 / 20 = 3.6 on
    // each side checked.
    EXPECT_NEAR(box[0].X, A.X - 72.0 / 20, 1e-9);
    EXPECT_NEAR(box[2].Y, C.Y + 72.0 / 20, 1e-9);
}

TEST(CadLabels, MultiLineAndNamedTexts) {
    tCadExtraEnt big;
    big.SetKind(EX_BIGTEXT);
    big.text.txtcharset = 'N';
    big.text.bigpt = 72;
    big.text.bigabst = 1;
    big.text.bigsizex = 1;
    big.text.bigsizey = 1;
    big.text.bigtext = new tcadtext(0, 12, false);
    big.text.bigtext->SetText("first\r\nsecond");
    EXPECT_EQ(LabelLineCount(big), 2);
    tCadExtraEnt line;
    tKoord A, B, C, D;
    MakeTextLineEnt(big, line, A, B, C, D, 2, false, false);
    EXPECT_EQ(line.typ, EX_TEXT);
    EXPECT_EQ(line.text.txtstr.Str(), "second");
    EXPECT_EQ(line.text.bigtext, nullptr);
    MakeTextLineEnt(big, line, A, B, C, D, 2, false, true);
    ASSERT_NE(line.text.bigtext, nullptr);
    // With the last flag set, the line receives a text object of its own holding just that line.
    // It must differ from the source's object, because both are deleted separately in this test.
    EXPECT_NE(line.text.bigtext, big.text.bigtext);
    EXPECT_EQ(line.text.bigtext->LineCount(), 1);
    delete line.text.bigtext;
    auto ents = CreateLabelEnts(big, 0, false, false, false, true);
    EXPECT_EQ(ents->GetSize(), 2);
    delete big.text.bigtext;

    tCadExtraEnt named;
    named.SetKind(EX_NAMEDTEXT);
    named.text.txtstr.Set("x\ry\rz");
    named.text.txtf_h = 10;
    named.text.txtf_b = 5;
    EXPECT_EQ(LabelLineCount(named), 3);
    MakeTextLineEnt(named, line, A, B, C, D, 9, false, false);
    EXPECT_EQ(line.text.txtstr.Str(), "z");  // past the end: the last line
}

TEST(CadLabels, ArrowBecomesAFilledTriangle) {
    tCadRealEnt arrow;
    InitCadEnt(arrow, CAD_ARROW, 1, 5);
    arrow.p0 = {2, 3};
    arrow.winkel = 0;
    arrow.groesse = 10;
    tCadRealEnt h;
    tCadExtraEnt e;
    PfeilToPoly(arrow, h, e);
    EXPECT_EQ(h.typ, CAD_EXTENDED);
    EXPECT_EQ(h.pat, 3);
    EXPECT_EQ(h.col, 5);
    ASSERT_EQ(e.polygon.poly->size(), 3u);
    // At angle 0 the tip stays at p0 (2, 3) and the base lies one size further on, at X = 2 + 10 =
    // 12. Its corners are about 0.13165 * 10 above and below the axis, and the tip is the third
    // point.
    EXPECT_NEAR((*e.polygon.poly)[0].X, 12, 1e-8);
    EXPECT_NEAR((*e.polygon.poly)[0].Y, 3 - 1.3165, 1e-4);
    EXPECT_NEAR((*e.polygon.poly)[1].Y, 3 + 1.3165, 1e-4);
    EXPECT_EQ((*e.polygon.poly)[2].X, 2.0);
    // The triangle's point list belongs to the converted entity and is released with it.
    FreeCadEntData(h, e);
}

TEST(CadLabels, AreaFrameLeavesOutIgnoredMargins) {
    tCadExtraEnt a;
    a.SetKind(EX_AREA);
    a.area.berp = {10, 10};
    a.area.ber_b = 100;
    a.area.ber_h = 50;
    tKoord P0, P1, P2, P3;
    // The number sits between the second and third corner in the argument list, so the corners are
    // not four neighbouring arguments.
    GetAreaFrameCorners(a, P0, P1, 0, P2, P3);
    EXPECT_EQ(P0.X, 10.0);
    EXPECT_EQ(P1.X, 110.0);
    EXPECT_EQ(P2.Y, 60.0);
    EXPECT_EQ(P3.X, 10.0);
    a.area.BerTLIgnore = {10, 20};
    a.area.BerBRIgnore = {30, 0};
    GetAreaFrameCorners(a, P0, P1, 1, P2, P3);
    // The ignored margins move the sides inwards: 10 + 10 = 20 on the left and 110 - 30 = 80 on
    // the right. The extra argument 1 does not change these X values.
    EXPECT_DOUBLE_EQ(P0.X, 20);
    EXPECT_DOUBLE_EQ(P0.Y, 19);
    EXPECT_DOUBLE_EQ(P1.X, 80);
    EXPECT_DOUBLE_EQ(P2.Y, 19 + 40 + 2);
}

TEST(CadLabels, ExtentsOfTextsLabelsAndAreasCoverTheirFrames) {
    auto measure = [](const tCadExtraEnt& e) {
        tCADRealHead x;
        // The extent has to be reset first, since measuring works on the box it is given.
        InitExtent(x);
        EXPECT_TRUE(MeasureTextLabelAreaExtent(x, e));
        return x;
    };
    tCadExtraEnt text;
    text.SetKind(EX_TEXT);
    text.text.txtstr.Set("abcd");
    text.text.txtcharset = 'N';
    text.text.txtf_h = 10;
    text.text.txtf_b = 3;
    text.text.txtp = {5, 5};
    text.text.txtori = TTextPosition::_right;
    tCADRealHead x = measure(text);
    // Four characters of width 3 make 12, and right alignment puts them before the anchor: 5 - 12
    // = -7.
    EXPECT_DOUBLE_EQ(x.Min_X, -7);
    EXPECT_DOUBLE_EQ(x.Max_X, 5);
    EXPECT_DOUBLE_EQ(x.Max_Y, 15);

    tCadExtraEnt area;
    area.SetKind(EX_AREA);
    area.area.berp = {1, 2};
    area.area.ber_b = 4;
    area.area.ber_h = 6;
    x = measure(area);
    EXPECT_EQ(x.Max_X, 5.0);
    EXPECT_EQ(x.Max_Y, 8.0);

    x = measure(Label("12", TLabelInfo::label_FlNummer));
    tKoord A, B, C, D;
    tCadExtraEnt t;
    MakeTextLineEnt(Label("12"), t, A, B, C, D, 0, false, true);
    EXPECT_NEAR(x.Max_X, C.X + (C.X - A.X) / 2, 1e-9);  // the pointed end of the frame

    tCadExtraEnt poly;
    poly.SetKind(EX_POLYGON);
    tCADRealHead none;
    // A polygon is not measured by this function, which reports that by returning false.
    EXPECT_FALSE(MeasureTextLabelAreaExtent(none, poly));
}

TEST(CadLabels, BlockReferenceTests) {
    // An empty name counts as a star reference but not as an anonymous one. The anonymous form
    // needs *O at the start, so *X is only a star name. Other entity kinds are neither, even
    // without a name.
    struct Case {
        uint8_t kind;
        const char* name;
        bool star, anonymous;
    } cases[] = {{EX_BLOCKREF, "", true, false}, {EX_BLOCKREF, "*O12", true, true}, {EX_BLOCKREF, "*X", true, false},
                 {EX_BLOCKREF, "TUER", false, false}, {EX_TEXT, "", false, false}};
    for (const auto& k : cases) {
        tCadExtraEnt e;
        e.SetKind(k.kind);
        if (k.kind == EX_BLOCKREF) e.blockref.blockbez.Set(k.name);
        EXPECT_EQ(IsStarBlockRef(e), k.star) << k.name;
        EXPECT_EQ(IsAnonymousBlockRef(e), k.anonymous) << k.name;
        EXPECT_FALSE(IsFlaggedBlockRef(e));
    }
    EXPECT_TRUE(IsAnonymousBlockName("*O"));
    EXPECT_FALSE(IsAnonymousBlockName("O*"));
    tCadExtraEnt f;
    f.SetKind(EX_BLOCKREF);
    tXDataList list;
    f.blockref.xdata = &list;
    // The list is empty, so the pointer being set is enough to count as flagged.
    EXPECT_TRUE(IsFlaggedBlockRef(f));
}

}  // namespace
}  // namespace quor
