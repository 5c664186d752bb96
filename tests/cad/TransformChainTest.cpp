// The transformation chain: building steps, the per-kind rules and the cached extent.
#include <gtest/gtest.h>

#include <cmath>

#include "cad/UtilCompCad.h"
#include "tests/cad/CadFixtures.h"
#include "tests/cad/FatalGuard.h"

namespace quor {
namespace {

using namespace cadtest;

// Serves entities whose data sits wholly in the header, such as plain lines: ApplyTransformChain
// takes a header and an extra part together, and EX_NONE marks the extra part as empty.
tCadExtraEnt None() {
    tCadExtraEnt e;
    e.SetKind(EX_NONE);
    return e;
}

// A half turn is stored as two clockwise quarter turns about the same centre. The comparisons on
// the points are exact on purpose: with cos and sin of pi, (20, 0) turned about (10, 0) would come
// out with a Y of about 1e-15 instead of 0.
TEST(CadChain, HalfTurnBecomesTwoExactQuarterTurns) {
    tUtilCompCad c("C");
    c.AddRotate(false, 0.05, cPi, 10, 0);
    ASSERT_EQ(c.FuncCount(), 2);
    for (int16_t i = 1; i <= 2; ++i) {
        EXPECT_EQ(c.Func(i).kind, CF_QUARTER);
        EXPECT_EQ(c.Func(i).ccw, 0);
    }
    tCadRealEnt h = Line(20, 0, 10, 0);
    tCadExtraEnt e = None();
    c.ApplyTransformChain(h, e);
    EXPECT_EQ(h.p0.X, 0.0);
    EXPECT_EQ(h.p0.Y, 0.0);
    EXPECT_EQ(h.p1.X, 10.0);
    EXPECT_EQ(h.p1.Y, 0.0);
}

// A rotation close enough to a multiple of pi/2 is stored as quarter turns, otherwise as one
// CF_ROTATE step. With the tolerance argument 0.05, a deviation of 0.001 rad still counts as a
// quarter turn and 0.002 does not. Positive angles turn clockwise, so -pi/2 gives one step with
// ccw 1, while 3*pi/2 gives three clockwise steps rather than one the other way.
TEST(CadChain, RotateToleranceDecidesBetweenQuarterTurnAndRotateStep) {
    struct Case {
        double angle;
        int16_t count;
        uint8_t kind, ccw;
    } cases[] = {
        {-cPi / 2 - 0.001, 1, CF_QUARTER, 1},
        {-cPi / 2 - 0.002, 1, CF_ROTATE, 0},
        {cPi / 2 + 0.01, 1, CF_ROTATE, 0},
        {3 * cPi / 2, 3, CF_QUARTER, 0},
        {0.0004, 0, 0, 0},
    };
    for (const auto& k : cases) {
        tUtilCompCad c("C");
        // This move must be gone afterwards: false as the first argument of the next call starts
        // the chain anew. The count is therefore 1 and not 2 for a single step, and 0 for the
        // angle 0.0004, where the old chain is cleared although nothing new is stored.
        c.AddMove(false, 1, 1);
        c.AddRotate(false, 0.05, k.angle, 0, 0);
        ASSERT_EQ(c.FuncCount(), k.count) << k.angle;
        // An empty chain has no first step to look at, so the row with count 0 ends here.
        if (k.count) {
            EXPECT_EQ(c.Func(1).kind, k.kind) << k.angle;
            EXPECT_EQ(c.Func(1).ccw, k.ccw) << k.angle;
        }
    }
    // 0.3 is far from any quarter turn, so the step holds the cosine and sine worked out once when
    // it is added.
    tUtilCompCad r("C");
    r.AddRotate(false, 0.05, 0.3, 1, 2);
    EXPECT_DOUBLE_EQ(r.Func(1).cosa, std::cos(0.3));
    EXPECT_DOUBLE_EQ(r.Func(1).sina, std::sin(0.3));
}

// Scale steps hold positive factors only; each negative factor is split off as a mirror about the
// same centre, placed before the scale. For (-2, 1) about (5, 5) that is a mirror with axis 1,
// which flips X, followed by a scale by (2, 1).
TEST(CadChain, NegativeScaleFactorsBecomeMirrors) {
    tUtilCompCad c("C");
    c.AddScale(false, false, -2, 1, 5, 5);
    ASSERT_EQ(c.FuncCount(), 2);
    EXPECT_EQ(c.Func(1).kind, CF_MIRROR);
    EXPECT_EQ(c.Func(1).axis, 1);
    EXPECT_EQ(c.Func(1).x, 5.0);
    EXPECT_EQ(c.Func(1).y, 5.0);
    EXPECT_EQ(c.Func(2).kind, CF_SCALE);
    EXPECT_EQ(c.Func(2).fx, 2.0);
    EXPECT_EQ(c.Func(2).fy, 1.0);

    c.AddScale(false, false, -1, -1, 0, 0);
    // Two negative factors give two mirrors, axis 1 before axis 0, and the scale step is stored
    // even though its factors are both 1, which makes three steps.
    ASSERT_EQ(c.FuncCount(), 3);
    EXPECT_EQ(c.Func(2).kind, CF_MIRROR);
    EXPECT_EQ(c.Func(2).axis, 0);
    // Point (3, 4) through both mirrors and a unit scale: the half turn about the origin.
    tCadRealEnt h = Line(3, 4, 0, 0);
    tCadExtraEnt e = None();
    c.ApplyTransformChain(h, e);
    EXPECT_DOUBLE_EQ(h.p0.X, -3);
    EXPECT_DOUBLE_EQ(h.p0.Y, -4);
}

// One factor has to stand for two where a value cannot be scaled separately in X and Y. In these
// rows the smaller is taken as soon as one factor is below 1, so (0.5, 2) gives 0.5, and otherwise
// the larger, so (2, 3) gives 3. The sign is dropped: (-2, 2) gives 2.
TEST(CadChain, ChooseScaleFactorTable) {
    struct Case {
        double fx, fy, want;
    } cases[] = {{0.5, 2, 0.5}, {2, 3, 3}, {-2, 2, 2}, {3, 2, 3}, {0.5, 0.25, 0.25}, {1, 1, 1}};
    for (const auto& k : cases) EXPECT_EQ(ChooseScaleFactor(k.fx, k.fy), k.want) << k.fx << " " << k.fy;
}

// Text along an axis takes the two factors separately, (2, 3) at the angles 0 and pi/2. At 0.5 rad
// width and height both grow by 3, the value ChooseScaleFactor gives for 2 and 3, because unequal
// scaling of slanted text would shear it.
TEST(CadChain, TextScalingFollowsTheTextAngle) {
    struct Case {
        double angle;
        bool keep;
        float b, h;
    } cases[] = {{0, false, 2, 3}, {cPi / 2, false, 2, 3}, {0.5, false, 3, 3}, {0.5, true, 1, 1}, {0, true, 1, 1}};
    for (const auto& k : cases) {
        tUtilCompCad c("C");
        // The second argument keeps the text size: both text factors stay 1.
        c.AddScale(false, k.keep, 2, 3, 0, 0);
        tCadRealEnt h = Extended();
        tCadExtraEnt e;
        e.SetKind(EX_TEXT);
        e.text.txtf_b = 1;
        e.text.txtf_h = 1;
        e.text.txtwinkel = k.angle;
        e.text.txtp = {1, 1};
        c.ApplyTransformChain(h, e);
        EXPECT_FLOAT_EQ(e.text.txtf_b, k.b) << k.angle << k.keep;
        EXPECT_FLOAT_EQ(e.text.txtf_h, k.h) << k.angle << k.keep;
        // The insertion point is scaled in every row, also where the text size is kept.
        EXPECT_EQ(e.text.txtp.X, 2.0);
        EXPECT_EQ(e.text.txtp.Y, 3.0);
    }
}

// Angle fields do not all count in the same direction, so one counter-clockwise quarter turn
// raises some and lowers others. The text angle counts clockwise and goes from 0 to -pi/2, stored
// as 3*pi/2; the fill angle and the arrow's angle count counter-clockwise and become pi/2.
TEST(CadChain, QuarterTurnTurnsClockwiseAndCounterClockwiseFields) {
    tUtilCompCad c("C");
    c.AddQuarterTurn(false, true, 0, 0);
    tCadRealEnt h = Extended();
    tCadExtraEnt text;
    text.SetKind(EX_TEXT);
    c.ApplyTransformChain(h, text);
    EXPECT_DOUBLE_EQ(text.text.txtwinkel, 3 * cPi / 2);

    tCadExtraEnt poly;
    poly.SetKind(EX_POLYGON);
    poly.polygon.TextureReference = new TCADTextureReference("t", {0, 0}, 10, 0);
    c.ApplyTransformChain(h, poly);
    EXPECT_DOUBLE_EQ(poly.polygon.fillwin, cPi / 2);
    // This angle is held in degrees, so the quarter turn adds 90 to the 10 given above, not pi/2.
    EXPECT_NEAR(poly.polygon.TextureReference->fAngleDeg, 100, 1e-9);
    // Releases the polygon's heap data, including the texture reference created above, so it has
    // to follow the last look at that pointer.
    FreeCadEntData(h, poly);

    tCadRealEnt arrow;
    InitCadEnt(arrow, CAD_ARROW, 3, 1);
    arrow.p0 = {1, 0};
    c.ApplyTransformChain(arrow, text);
    EXPECT_DOUBLE_EQ(arrow.winkel, cPi / 2);
    EXPECT_DOUBLE_EQ(arrow.p0.X, 0);
    EXPECT_DOUBLE_EQ(arrow.p0.Y, 1);
}

// A mirrored reference is expressed by negating its angle and one of its own factors: flipping
// after a turn by 0.5 equals turning by -0.5 after a flip. Axis 0 flips Y, so faky becomes -3 and
// the insertion point (4, 5) becomes (4, -5); axis 1 flips X and changes fakx instead. The angle
// is wrapped to 2*pi - 0.5 in both cases.
TEST(CadChain, MirroringABlockReference) {
    struct Case {
        uint8_t axis;
        double fakx, faky, dreh;
    } cases[] = {{0, 2, -3, 2 * cPi - 0.5}, {1, -2, 3, 2 * cPi - 0.5}};
    for (const auto& k : cases) {
        tUtilCompCad c("C");
        c.AddMirror(false, k.axis, 0, 0, 0);
        tCadRealEnt h = Extended();
        tCadExtraEnt e;
        e.SetKind(EX_BLOCKREF);
        e.blockref.blockins = {4, 5};
        e.blockref.blockfakx = 2;
        e.blockref.blockfaky = 3;
        e.blockref.blockdreh = 0.5;
        // A value other than 0, so that the reset of the stored minimum by the mirror can be seen
        // below.
        e.blockref.blockminx = 9;
        c.ApplyTransformChain(h, e);
        EXPECT_EQ(e.blockref.blockfakx, k.fakx);
        EXPECT_EQ(e.blockref.blockfaky, k.faky);
        EXPECT_DOUBLE_EQ(e.blockref.blockdreh, k.dreh);
        EXPECT_EQ(e.blockref.blockins.X, k.axis ? -4.0 : 4.0);
        EXPECT_EQ(e.blockref.blockins.Y, k.axis ? 5.0 : -5.0);
        EXPECT_EQ(e.blockref.blockminx, 0.0f);
    }
}

// The header's scale code follows an equal scale: code for 2, scaled by 2, decodes to 4. Factors 2
// and 3 have no single value to multiply by, so the code is dropped to 0 unless keepms is set.
TEST(CadChain, ScaleKeepsOrDropsTheScaleCode) {
    tUtilCompCad c("C");
    tCadRealEnt h = Line(0, 0, 1, 1);
    h.ms = EncodeScaleFactor(2);
    tCadExtraEnt e = None();
    c.AddScale(false, false, 2, 2, 0, 0);
    c.ApplyTransformChain(h, e);
    EXPECT_NEAR(DecodeScaleFactor(h.ms / 100.0), 4, 1e-9);
    c.AddScale(false, false, 2, 3, 0, 0);
    // The run with keepms comes first because the run without it leaves the code at 0, after which
    // there would be nothing left to keep.
    c.keepms = true;
    c.ApplyTransformChain(h, e);
    EXPECT_NE(h.ms, 0);
    c.keepms = false;
    c.ApplyTransformChain(h, e);
    EXPECT_EQ(h.ms, 0);
}

// Scaled by (2, 1), a circular arc becomes part of an ellipse, which an arc entity cannot hold.
// The result is a new circular arc with the centre and angle chosen so that both scaled ends are
// still met.
TEST(CadChain, UnequalScaleRefitsAnArcThroughItsScaledEnds) {
    tUtilCompCad c("C");
    c.AddScale(false, false, 2, 1, 0, 0);
    tCadRealEnt arc;
    InitCadEnt(arc, CAD_ARC, 3, 1);
    arc.p0 = {0, 0};
    arc.p1 = {0, 1};  // start at the top, a quarter clockwise to (1, 0)
    arc.winkel = cPi / 2;
    tCadExtraEnt e = None();
    c.ApplyTransformChain(arc, e);
    // Scaled ends (0, 1) and (2, 0); the centre lies on their bisector, equally far from both.
    tKoord end;
    // An arc stores only its centre, start and clockwise angle, so the end has to be worked out by
    // turning the start about the new centre.
    RotateKoordAbout(arc.p0, arc.p1, end, arc.winkel);
    EXPECT_NEAR(arc.p1.X, 0, 1e-12);
    EXPECT_NEAR(arc.p1.Y, 1, 1e-12);
    EXPECT_NEAR(end.X, 2, 1e-9);
    EXPECT_NEAR(end.Y, 0, 1e-9);
    EXPECT_GT(arc.winkel, 0);
}

// Moves and scales carry the cached extent along with the entities instead of having it computed
// again. The box (0, 0) to (10, 5) is doubled to (20, 10) and then moved by (1, 1), giving (1, 1)
// to (21, 11), in chain order.
TEST(CadChain, ExtentStaysValidUnderMovesAndScalesOnly) {
    tUtilCompCad c("C");
    tCadRealEnt l = Line(0, 0, 10, 5);
    c.AddEnt(l, tCadExtraEnt{});
    tCADRealHead x;
    // Fills the cache; without a valid extent beforehand the later checks would say nothing about
    // keeping it.
    c.GetExtent(x);
    ASSERT_TRUE(c.IsExtentValid());
    c.AddScale(false, false, 2, 2, 0, 0);
    c.AddMove(true, 1, 1);
    c.ApplyToEnts();
    EXPECT_TRUE(c.IsExtentValid());
    EXPECT_EQ(c.GetHead()->Min_X, 1.0);
    EXPECT_EQ(c.GetHead()->Max_X, 21.0);
    EXPECT_EQ(c.GetHead()->Max_Y, 11.0);
    tCadRealEnt got;
    c.GetEnt(1, got);
    EXPECT_EQ(got.p1.X, 21.0);

    // Replaces the scale and move, which would otherwise be applied a second time. After a turn by
    // 0.3 the box of the turned box is in general larger than the box of the turned entities, so
    // the cache is given up.
    c.AddRotate(false, 0.05, 0.3, 0, 0);
    c.ApplyToEnts();
    EXPECT_FALSE(c.IsExtentValid());
}

// The chain holds at most cMaxCadFuncs steps. One more raises a fatal report and leaves the count
// where it was.
TEST(CadChain, TooManyStepsAreFatalAndNotStored) {
    tUtilCompCad c("C");
    for (int i = 0; i < cMaxCadFuncs; ++i) c.AddMove(true, 1, 0);
    FatalRecorder rec;
    EXPECT_TRUE(RaisesFatal([&] { c.AddMove(true, 1, 0); }));
    ASSERT_EQ(rec.Reports().size(), 1u);
    EXPECT_EQ(rec.Reports()[0], "VECTEXT::tUtilCompCad:zuviele Cad-Funcs >200");
    EXPECT_EQ(c.FuncCount(), cMaxCadFuncs);

    tCadFuncs buf{};
    // Says that one slot of the target is already taken, so appending the full chain would need 1
    // + 200 places, one more than the buffer has.
    int16_t n = 1;
    EXPECT_TRUE(RaisesFatal([&] { c.GetFuncs(n, buf); }));
    EXPECT_EQ(rec.Reports()[1], "tUtilCompCad.GetFuncs:zuviele Zielfunktionen 1+200");
}

// GetFuncs writes behind the n steps already in the buffer and raises n, so calls on several
// objects join their chains in call order. The order matters: the origin moved and then turned
// lands on (2, -1), but turned and then moved it would land on (1, 2).
TEST(CadChain, GetFuncsAppendsAndSetFuncsReplaces) {
    tUtilCompCad a("A"), b("B");
    a.AddMove(false, 1, 2);
    b.AddQuarterTurn(false, false, 0, 0);
    tCadFuncs buf{};
    int16_t n = 0;
    a.GetFuncs(n, buf);
    b.GetFuncs(n, buf);
    ASSERT_EQ(n, 2);
    tUtilCompCad c("C");
    c.SetFuncs(n, buf);
    tCadRealEnt h = Line(0, 0, 0, 0);
    tCadExtraEnt e = None();
    c.ApplyTransformChain(h, e);
    EXPECT_EQ(h.p0.X, 2.0);  // moved to (1, 2), then a clockwise quarter turn
    EXPECT_EQ(h.p0.Y, -1.0);
}

// The numbers that say where an entity is and how it is turned.
std::vector<double> Shape(const tCadRealEnt& h, const tCadExtraEnt& e) {
    // Adding 4*pi before the remainder brings header angles from -4*pi upwards into the range from
    // 0 to 2*pi, so that equal directions compare equal.
    std::vector<double> v{h.p0.X, h.p0.Y, h.p1.X, h.p1.Y, std::fmod(h.winkel + 4 * cPi, 2 * cPi)};
    auto add = [&v](const tKoord& k) { v.insert(v.end(), {k.X, k.Y}); };
    auto angle = [&v](double w) {
        w = std::fmod(std::fmod(w, 2 * cPi) + 2 * cPi, 2 * cPi);
        // Rounding can leave an angle a hair below zero: -1e-12 wraps to almost 2*pi and would
        // differ from 0 by about 6.28. Values this close to a full turn therefore count as 0.
        if (w > 2 * cPi - 1e-9) w = 0;
        v.push_back(w);
    };
    if (h.typ != CAD_EXTENDED) return v;
    switch (e.typ) {
        case EX_TEXT: case EX_NAMEDTEXT: case EX_BIGTEXT:
            add(e.text.txtp);
            add(e.text.namedp);
            angle(e.text.txtwinkel);
            v.insert(v.end(), {e.text.txtf_b, e.text.txtf_h, e.text.bigsizex, e.text.bigsizey,
                               double(e.text.txtori)});
            break;
        case EX_POLYGON: case EX_POLYOUTLINE:
            add(e.polygon.startp);
            // The point list is dereferenced without a check, so polygons passed in here need one.
            for (const auto& p : *e.polygon.poly) v.insert(v.end(), {p.X, p.Y, p.W});
            angle(e.polygon.fillwin);
            v.push_back(e.polygon.filltype);
            // Converted from degrees first, since the wrap works in radians.
            if (e.polygon.TextureReference) angle(e.polygon.TextureReference->fAngleDeg * cPi / 180);
            break;
        case EX_LABEL:
            add(e.label.labelp);
            add(e.label.labelline.l.p0);
            add(e.label.labelline.l.p1);
            angle(e.label.labelwin);
            v.push_back(double(e.label.labelorih));
            break;
        case EX_AREA:
            add(e.area.berp);
            angle(e.area.berwinkel);
            v.insert(v.end(), {e.area.ber_b, e.area.ber_h});
            break;
        case EX_BLOCKREF:
            add(e.blockref.blockins);
            angle(e.blockref.blockdreh);
            v.insert(v.end(), {e.blockref.blockfakx, e.blockref.blockfaky});
            break;
        case EX_FILM:
            add(e.film.fstart);
            for (const auto& p : *e.film.finfo) v.insert(v.end(), {p.X, p.Y});
            angle(e.film.folie_winkel);
            break;
        case EX_DIMLINEAR: case EX_DIMRADIUS: case EX_DIMANGLE: case EX_DIMDIAMETER:
            for (const tKoord* k : {&e.dimension.lin1, &e.dimension.lin2, &e.dimension.lin1b, &e.dimension.bemp})
                add(*k);
            if (e.typ != EX_DIMANGLE) add(e.dimension.lin2b);
            angle(e.dimension.bemwinkel);
            v.push_back(e.dimension.bemlage);
            break;
        default: break;
    }
    return v;
}

// Compares entity by entity, with indexes from 1. The values are matched by position, so the size
// check must stand before the loop over them. A failed ASSERT leaves only this helper, not the
// calling test.
void ExpectSameShapes(tUtilCompCad& a, const tUtilCompCad& before, const char* what) {
    ASSERT_EQ(a.GetSize(), before.GetSize());
    for (int32_t i = 1; i <= a.GetSize(); ++i) {
        tCadRealEnt h0, h1;
        tCadExtraEnt e0, e1;
        before.GetEntEx(i, h0, e0);
        a.GetEntEx(i, h1, e1);
        const auto s0 = Shape(h0, e0), s1 = Shape(h1, e1);
        ASSERT_EQ(s0.size(), s1.size());
        for (std::size_t j = 0; j < s0.size(); ++j)
            EXPECT_NEAR(s1[j], s0[j], 1e-6) << what << ": entity " << i << " (kind " << int(h0.typ) << "/"
                                            << int(e0.typ) << ") value " << j;
    }
}

// One entity of every header kind and every extended kind, turned and sized so that the rules
// show.
void Fixture(tUtilCompCad& c) {
    AddEveryExtendedKind(c);
    for (int32_t i = 1; i <= c.GetSize(); ++i) {
        tCadRealEnt h;
        tCadExtraEnt e;
        c.GetEntEx(i, h, e);
        switch (e.typ) {
            case EX_TEXT: case EX_NAMEDTEXT: case EX_BIGTEXT:
                // Angles other than 0 matter here: a mirror turns 0 into 0, so a wrong sign would
                // go unnoticed.
                e.text.txtwinkel = 0.7;
                e.text.txtf_b = 1.5f;
                break;
            case EX_POLYGON: e.polygon.fillwin = 0.4; break;
            case EX_LABEL: e.label.labelwin = 1.1; break;
            case EX_AREA: e.area.berwinkel = 0.2; break;
            case EX_BLOCKREF: e.blockref.blockdreh = 0.9; break;
            case EX_FILM: e.film.folie_winkel = 0.3; break;
            case EX_DIMLINEAR: case EX_DIMRADIUS: case EX_DIMANGLE: case EX_DIMDIAMETER:
                e.dimension.lin1 = {1, 1};
                e.dimension.lin2 = {5, 3};
                e.dimension.lin1b = {4, 6};
                e.dimension.bemwinkel = 0.6;
                if (e.typ == EX_DIMANGLE) {  // legs at 0 and pi/2 from the vertex
                    e.dimension.lin1b = {4, 1};
                    e.dimension.lin2 = {1, 4};
                    e.dimension.bemwinkel = cPi / 2;
                }
                break;
            default: break;
        }
        // The changes above were made to local copies and reach the container only through this
        // call.
        c.PutEntEx(i, h, e);
    }
    for (uint8_t kind : {CAD_LINE, CAD_ARC, CAD_CIRCLE, CAD_MARKER, CAD_ARROW, CAD_LINE201, CAD_BAR, CAD_LINE203}) {
        tCadRealEnt h;
        InitCadEnt(h, kind, 3, 1);
        h.p0 = {3, -2};
        h.p1 = {7, 1};
        h.winkel = 0.8;
        if (kind == CAD_CIRCLE) h.radius = 2;
        c.AddSimpleEnt(h);
    }
}

// Each chain holds a step and its inverse about the same centre, the second added with true so
// that it is appended rather than replacing the first. Rules that treat a field inconsistently
// then show up as a difference from the untouched copy.
TEST(CadChain, MirrorTwiceAndRotateBackAreIdentityForEveryKind) {
    struct Case {
        const char* what;
        std::function<void(tUtilCompCad&)> build;
    } cases[] = {
        {"mirror axis 0", [](tUtilCompCad& c) { c.AddMirror(false, 0, 3, 4, 0); c.AddMirror(true, 0, 3, 4, 0); }},
        {"mirror axis 1", [](tUtilCompCad& c) { c.AddMirror(false, 1, -2, 1, 0); c.AddMirror(true, 1, -2, 1, 0); }},
        {"rotate", [](tUtilCompCad& c) { c.AddRotate(false, 0.05, 0.3, 1, 2); c.AddRotate(true, 0.05, -0.3, 1, 2); }},
        {"quarter", [](tUtilCompCad& c) { c.AddQuarterTurn(false, false, 1, 2); c.AddQuarterTurn(true, true, 1, 2); }},
        {"move", [](tUtilCompCad& c) { c.AddMove(false, 3, 4); c.AddMove(true, -3, -4); }},
    };
    for (const auto& k : cases) {
        tUtilCompCad before("B"), c("C");
        // Built twice rather than copied, because ApplyToEnts changes the entities in place and
        // the comparison needs the original values.
        Fixture(before);
        Fixture(c);
        // Text angles are compared as stored, so no adjustment for upright text may come between
        // the step and its inverse.
        c.uprighttexts = false;
        k.build(c);
        c.ApplyToEnts();
        ExpectSameShapes(c, before, k.what);
    }
}

// An equal scale by 2 moves the start and corner points and doubles the fill distance from 3 to 6,
// but leaves the arc's angle at pi/2 and its centre, the origin, where it is.
TEST(CadChain, PolygonScalingKeepsArcsOnTheirScaledEnds) {
    tUtilCompCad c("C");
    c.AddScale(false, false, 2, 2, 0, 0);
    tCadRealEnt h = Extended();
    tCadExtraEnt e;
    e.SetKind(EX_POLYGON);
    e.polygon.startp = {1, 0};
    e.polygon.filldist = 3;
    e.polygon.poly = new tPolyPointList{{3, 0, 0, cPi / 2}, {0, 5, 5, 0}};  // arc about the origin to (0, -1)
    c.ApplyTransformChain(h, e);
    EXPECT_EQ(e.polygon.startp.X, 2.0);
    EXPECT_NEAR((*e.polygon.poly)[0].W, cPi / 2, 1e-12);
    EXPECT_NEAR((*e.polygon.poly)[0].X, 0, 1e-12);
    EXPECT_EQ((*e.polygon.poly)[1].X, 10.0);
    EXPECT_EQ(e.polygon.filldist, 6.0);
    FreeCadEntData(h, e);
}

}  // namespace
}  // namespace quor
