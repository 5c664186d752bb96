// Dimension entities of the splitter: linear, radius and diameter, and angle dimensions with
// their terminators, extension lines and texts.
#include <cmath>
#include <utility>

#include "base/TextRoutines.h"
#include "cad/CAD.Routines.h"
#include "cad/CadGeometry.h"
#include "cad/TextFrames.h"
#include "cad/VecCad.h"

namespace quor {

namespace {

// Breaks dimension entities into lines, arcs, circles, arrowheads and text, which go out through
// the splitter's Add methods and TextToStrokes. Each of the three Split methods works out the ends
// from ex.dimension, draws the terminators, extension lines and dimension line or arc around them,
// and passes a text anchor to AddDimensionText. OrientTextAngle has to run before the anchor is
// moved, because it may change the angle and the signs of the text size. Text angles count in the
// opposite sense to MoveAlong, hence the -ta in those calls. NullPunktOben selects the side to
// which text is lifted off its line.
tKoord Add(const tKoord& p, const tKoord& v, double f = 1) { return {p.X + f * v.X, p.Y + f * v.Y}; }
tKoord Mid(const tKoord& a, const tKoord& b) { return {(a.X + b.X) / 2, (a.Y + b.Y) / 2}; }
tKoord Polar(const tKoord& p, double a, double d) { return {p.X + d * std::cos(a), p.Y + d * std::sin(a)}; }
bool Same(const tKoord& a, const tKoord& b) { return std::fabs(a.X - b.X) < 1e-5 && std::fabs(a.Y - b.Y) < 1e-5; }

// Tries the turn itself, one full turn more and one less, and keeps the smallest magnitude, so the
// result lies within half a turn only for inputs of up to one and a half turns. 350 degrees
// becomes -10, while 170 stays 170.
double SmallestTurn(double x) {
    double best = x;
    for (double c : {x + 2 * cPi, x - 2 * cPi})
        if (std::fabs(c) < std::fabs(best)) best = c;
    return best;
}

}  // namespace

// Steps u in direction a and v at a right angle to it. With u = 3 and v = 1, a = 0 moves P by (3,
// 1), and a = pi/2 moves it by (-1, 3).
void tVecCAD::MoveAlong(tKoord& P, double a, double u, double v) {
    const double c = std::cos(a), s = std::sin(a);
    P.X += u * c - v * s;
    P.Y += u * s + v * c;
}

// Draws the main text from its lower left corner P and puts the tolerances directly behind it. P
// comes in by value, so the caller's anchor stays where it was; SplitLinearDimension goes on using
// it for the part texts.
void tVecCAD::AddDimensionText(const tCadExtraEnt& ex, tKoord P, double ta, float th, float tw) {
    const auto& d = ex.dimension;
    std::string upper, lower, main;
    SplitTextParts(GetEntDisplayText(ex), upper, lower, main);
    const uint8_t c = d.SonderColText != 0 ? d.SonderColText : ex.col;
    const std::u16string m = Utf8ToUtf16(main);
    const double mw = GetVecTextWidth(m, d.bemstyle, d.bemcharset, true) * tw;
    auto text = [&](const tKoord& at, double h, double w, const std::u16string& s) {
        TextToStrokes(TTextPosition::_left, at.X, at.Y, h, w, ta, TTextPositionV::_bottom, s, d.bemcharset,
                      d.bemstyle, ex.pat, c, ex.mark);
    };
    text(P, th, tw, m);
    // An empty upper part ends the method, so a lower part on its own is not drawn.
    if (upper.empty()) return;
    const double th2 = th * d.info.tol_faktor, tw2 = tw * d.info.tol_faktor;
    tKoord Q = P;
    MoveAlong(Q, -ta, mw, 0);
    if (upper == lower) {
        text(Q, th2, tw2, u"\u00B1" + Utf8ToUtf16(upper));
        return;
    }
    // Unequal tolerances are stacked. Raising the upper one by th - th2 lines up its top with the
    // main text: with th = 4 and a factor of 0.5 it is 2 high and starts 2 above the baseline,
    // while the lower one stands on the baseline.
    tKoord Up = P;
    MoveAlong(Up, -ta, mw, th - th2);
    text(Up, th2, tw2, u"+" + Utf8ToUtf16(upper));
    text(Q, th2, tw2, u"-" + Utf8ToUtf16(lower));
}

void tVecCAD::SplitLinearDimension(tCadExtraEnt& ex) {
    const auto& d = ex.dimension;
    const auto& in = d.info;
    const uint8_t pat = ex.pat, col = ex.col;
    const bool mark = ex.mark;
    const bool npo = NullPunktOben;
    auto line = [&](const tKoord& a, const tKoord& b) {
        AddPrimitive(CAD_LINE201, pat, a.X, a.Y, b.X, b.Y, col, mark, 0);
    };
    tKoord A = d.lin1b, B = d.lin2b;
    bool skip1 = in.not_p1, skip3 = in.not_p3;
    if (d.swap56) {
        std::swap(A, B);
        std::swap(skip1, skip3);
    }
    const double h = std::fabs(d.bemf_h);
    const bool arrows = d.bemart == bm_Pfeile;
    // Room that one terminator needs along the dimension line: the head plus a piece of line
    // behind it, or nothing without terminators. It only serves the test whether text and ends fit
    // between A and B.
    const double ext = d.bemart == bm_Ohne ? 0 : (1 + in.f_pfeil_linie) * h;
    const double g = 0.05 * h;

    // Extension lines.
    tKoord E1 = d.lin1b, E2 = d.lin2b;
    ExtendSegment(d.lin1, E1, h / 2);
    ExtendSegment(d.lin2, E2, h / 2);
    tKoord S1 = d.lin1, S2 = d.lin2;
    const double gap = d.AbstandBezugskante;
    if (std::fabs(gap) >= 1e-5) {
        // Moves the start of an extension line towards the dimension line by the gap: with a
        // length of 10 and a gap of 2 it moves a fifth of the way. A line no longer than the gap
        // keeps its start, because moving it would carry it past its target.
        auto pull = [gap](tKoord& S, const tKoord& to) {
            const double len = KoordDistance(S, to);
            if (len > gap && len > 0) S = {S.X + (to.X - S.X) * gap / len, S.Y + (to.Y - S.Y) * gap / len};
        };
        pull(S1, d.lin1b);
        pull(S2, d.lin2b);
    }
    if (!skip3) line(S2, E2);
    if (!skip1) line(S1, E1);

    // Dimension line.
    const double w = d.bemwinkel;
    // The angle enters with sine and cosine exchanged, so it counts from the Y axis; the
    // arrowheads therefore get pi/2 minus a1 or a2.
    const tKoord e{std::sin(w), std::cos(w)};
    double a1 = w, a2 = w + cPi;
    tKoord P1, P2, P3, P4, v;
    // Default layout with the line pieces outside: they leave A along e and B against e. With
    // arrowheads a piece begins h away from the end, behind the head. Mode 1 replaces these points
    // when everything fits inside.
    if (arrows) {
        P1 = Add(A, e, h);
        P2 = Add(A, e, h * in.f_pfeil_linie_au);
        P3 = Add(B, e, -h);
        P4 = Add(B, e, -h * in.f_pfeil_linie_au);
        v = {h * e.X, h * e.Y};
    } else {
        P1 = A;
        P2 = Add(A, e, h);
        P3 = B;
        P4 = Add(B, e, -h);
        v = {h * e.X / 4, h * e.Y / 4};
    }
    float tw = static_cast<float>(d.bemf_b), th = static_cast<float>(d.bemf_h);
    double ta = cPi / 2 + w + d.bemtextverdrehung;
    OrientTextAngle(tw, th, ta, npo, Verdreh);
    double f = 1;
    const std::string display = GetEntDisplayText(ex);
    // Half the text width, negative on purpose: moving by tx takes the anchor from the text's
    // centre to its left edge, and adding tx to a distance shortens it.
    double tx = -GetDimTextWidth(display, d.bemstyle, d.bemcharset, in.tol_faktor) * std::fabs(d.bemf_b) / 2;
    if (d.modus != 1) {
        // Outside mode 1, v is as long as the whole text, so the piece beyond A or B is long
        // enough to carry the text.
        v = {2 * std::fabs(tx) * e.X, 2 * std::fabs(tx) * e.Y};
        if (d.modus == 0) P2 = Add(A, v);
        if (d.modus == 2) P4 = Add(B, v, -1);
    }
    const std::string isParts = GetEntTextIsParts(ex);
    tKoord T = d.bemp;
    bool through = false;
    auto moveT = [&](double u, double vv) { MoveAlong(T, -ta, u, vv); };
    const double up = npo ? -1 : 1;
    switch (d.modus) {
        case 1: {
            // Checks whether the text and both ends fit between the extension lines. With h = 2,
            // f_pfeil_linie = 1 and a text width of 10, ext is 4 and g is 0.1, so a distance above
            // 18.2 turns the heads inwards.
            if ((g + ext) * 2 + d.mass_breite < d.abstand) {
                a1 = w + cPi;
                a2 = w;
                // A text position so close to an end that the text would run into the terminator
                // is given up for the middle of the line.
                if (ext + g - tx > KoordDistance(A, d.bemp) || ext + g - tx > KoordDistance(B, d.bemp)) T = Mid(A, B);
                const double t = std::atan2(B.Y - A.Y, B.X - A.X);
                P1 = arrows ? Polar(A, t, h) : A;
                // Stops the piece just short of the text. With the text centre 10 from A and a
                // text width of 4, tx is -2 and the piece ends at 7.9.
                P2 = Polar(A, t, KoordDistance(T, A) + 1.05 * tx);
                P3 = arrows ? Polar(B, t + cPi, h) : B;
                P4 = Polar(B, t + cPi, KoordDistance(T, B) + 1.05 * tx);
            } else {
                T = Mid(A, B);
                if (arrows) {
                    P2 = Add(A, v, 1.5);
                    P4 = Add(B, v, -1.5);
                } else {
                    // The extension lines are already drawn at this point, so setting both flags
                    // only drops the two pieces of the dimension line.
                    skip1 = skip3 = true;
                }
            }
            if (in.mass_linie_durch) {
                // If the text is no wider than the line, the pieces are joined into one continuous
                // line. Otherwise the plain line is drawn here, and f = 4 lifts the text by a full
                // h instead of a quarter.
                if (d.abstand + 0.01 > d.mass_breite) {
                    through = true;
                    if (!arrows) {
                        // Collapsing the pieces onto the ends makes the joining line from P2 to P4
                        // run exactly from A to B.
                        P1 = P2 = A;
                        P3 = P4 = B;
                    }
                } else {
                    line(d.lin1b, d.lin2b);
                    f = 4;
                }
            }
            if (in.mass_linie_durch || !isParts.empty())
                moveT(tx, up * h * f / 4);
            else
                moveT(tx, -up * h / 2);
            break;
        }
        case 0:
            if (in.mass_pfeil_au) P2 = Add(Add(A, v, 1.5), e, d.mass_breite);
            T = Mid(P1, P2);
            if (in.mass_linie_durch) line(d.lin1b, d.lin2b);
            moveT(tx, up * h / 4);
            break;
        case 2:
            if (in.mass_pfeil_au) P4 = Add(Add(B, v, -1.5), e, -d.mass_breite);
            T = Mid(P3, P4);
            if (in.mass_linie_durch) line(d.lin1b, d.lin2b);
            moveT(tx, up * h / 4);
            break;
        // In these modes the text starts at bemp itself, as no moveT call shifts it.
        case 10: case 11: case 12: case 13: through = in.mass_linie_durch; break;
        default: break;
    }

    // Terminators.
    switch (d.bemart) {
        case bm_Pfeile:
            if (!in.not_p1) AddArrowHead(CAD_LINE201, pat, A.X, A.Y, cPi / 2 - a1, h, col, mark);
            if (!in.not_p3) AddArrowHead(CAD_LINE201, pat, B.X, B.Y, cPi / 2 - a2, h, col, mark);
            break;
        case bm_Linien: {
            const double b = npo ? -(w + 3 * cPi / 4) : w + 3 * cPi / 4;
            // The stroke runs from -q to +q around the end, so s is half its length: h = 2 and a
            // factor of 1.5 give s = 1.5 and a stroke of 3.
            const double s = in.f_schraegelinie * h / 2;
            const tKoord q{s * std::sin(b), s * std::cos(b)};
            line(Add(A, q, -1), Add(A, q));
            line(Add(B, q, -1), Add(B, q));
            break;
        }
        case bm_Kreise:
            AddCircle(A, col, h * in.f_radius, pat, mark);
            AddCircle(B, col, h * in.f_radius, pat, mark);
            break;
        default: break;
    }
    if (through) {
        line(P1, P2);
        line(P3, P4);
        line(P2, P4);
    } else {
        if (!skip1) line(P1, P2);
        if (!skip3) line(P3, P4);
    }
    AddDimensionText(ex, T, ta, th, tw);

    // Centres a part text under or over the main text. T stands at the main text's left edge, so
    // -tx leads back to the centre and half the part's width leads left again: widths 10 and 4
    // give a step of 5 - 2 = 3. The call changes both T and tx, so the order of the calls matters.
    auto partText = [&](const std::string& part, double lift) {
        const std::u16string p = Utf8ToUtf16(part);
        tx = -tx - GetVecTextWidth(p, d.bemstyle, d.bemcharset, true) * tw / 2;
        moveT(tx, lift);
        TextToStrokes(TTextPosition::_left, T.X, T.Y, th, tw, ta, TTextPositionV::_bottom, p, d.bemcharset,
                      d.bemstyle, pat, col, mark);
    };
    if (!isParts.empty()) partText(isParts, npo ? h - h * f / 4 : -h * f / 2 - h);
    const std::string miParts = GetEntTextMiParts(ex);
    if (!miParts.empty()) {
        const double lift = in.mass_linie_durch ? (npo ? h + h * f / 2 : -h * f / 2 - h) : (npo ? h + h / 4 : -h - h / 4);
        partText(miParts, lift);
    }
}

void tVecCAD::SplitRadiusDimension(tCadExtraEnt& ex) {
    const auto& d = ex.dimension;
    const uint8_t pat = ex.pat, col = ex.col;
    const bool mark = ex.mark;
    const bool dia = ex.typ == EX_DIMDIAMETER;
    const bool both = (d.flagge & 0x80) != 0;
    // With the flag set, the line runs inwards from the circle, otherwise outwards.
    const double s = both ? -1 : 1;
    const double h = std::fabs(d.bemf_h);
    const tKoord cd{std::cos(d.bemwinkel), std::sin(d.bemwinkel)};
    const tKoord C = d.bemp;
    const bool arrows = d.bemart == bm_Pfeile;
    double r = d.bemradius;
    // With arrowheads the line starts behind the head; without them h is added after A is fixed,
    // so B comes out the same. For radius 20, h = 2 and a text width of 8, running outwards, A
    // lies at 22 or 20 and B at 31.
    if (arrows) r += h * s;
    tKoord A = dia && both ? Add(C, cd, -r) : Add(C, cd, r);
    if (!arrows) r += h * s;
    r += (h / 2 + d.mass_breite) * s;
    tKoord B = Add(C, cd, r);
    auto line = [&](const tKoord& a, const tKoord& b) {
        AddPrimitive(CAD_LINE201, pat, a.X, a.Y, b.X, b.Y, col, mark, 0);
    };
    switch (d.bemart) {
        case bm_Pfeile:
            AddArrowHead(CAD_LINE201, pat, d.lin1.X, d.lin1.Y, both ? d.bemwinkel + cPi : d.bemwinkel, h, col, mark);
            if (dia && both) {
                const tKoord far = Add(C, cd, -d.bemradius);
                AddArrowHead(CAD_LINE201, pat, far.X, far.Y, d.bemwinkel + cPi, -h, col, mark);
            }
            break;
        case bm_Kreise:
            AddCircle(d.lin1, col, h * d.info.f_radius, pat, mark);
            if (dia && both) AddCircle(A, col, h * d.info.f_radius, pat, mark);
            break;
        case bm_Linien: {
            const double b = 3 * cPi / 20 - d.bemwinkel;
            const double q = d.info.f_schraegelinie * h / 2;
            const tKoord k{q * std::sin(b), q * std::cos(b)};
            line(Add(d.lin1, k, -1), Add(d.lin1, k));
            if (dia && both) line(Add(A, k, -1), Add(A, k));
            break;
        }
        default: break;
    }
    // A diameter drawn through the circle replaces the ends: between the two heads, or over the
    // full diameter without heads. This has to follow the terminators, which still use A as the
    // far point.
    if (dia && both) {
        if (arrows) {
            A = Add(C, cd, -(h * s + d.bemradius));
            B = Add(C, cd, h * s + d.bemradius);
        } else {
            B = d.lin1;
        }
    }
    line(A, B);
    float tw = static_cast<float>(d.bemf_b), th = static_cast<float>(d.bemf_h);
    double ta = 2 * cPi - d.bemwinkel;
    OrientTextAngle(tw, th, ta, NullPunktOben, Verdreh);
    tKoord T = Mid(A, B);
    const double W = GetDimTextWidth(GetEntDisplayText(ex), d.bemstyle, d.bemcharset, d.info.tol_faktor);
    MoveAlong(T, -ta, -W * tw / 2, (NullPunktOben ? -1 : 1) * std::fabs(th) / 4);
    AddDimensionText(ex, T, ta, th, tw);
}

void tVecCAD::SplitAngleDimension(tCadExtraEnt& ex) {
    const auto& d = ex.dimension;
    const uint8_t pat = ex.pat, col = ex.col;
    const bool mark = ex.mark;
    const double h = std::fabs(d.bemf_h);
    const bool k = (d.flagge & 1) != 0;
    const bool big = d.bemwinkel > cPi;
    const tKoord V = d.lin1;
    // A point that coincides with the apex gives no direction and would make a radius or a divisor
    // zero, so nothing is drawn, not even the text.
    if (Same(V, d.bemp) || Same(V, d.lin1b) || Same(V, d.lin2)) return;
    const double R = KoordDistance(V, d.bemp);
    // Keeps the argument of asin below within its domain; a head longer than the radius has no
    // place on the arc.
    if (std::fabs(h / R) > 1) return;
    // Scales both leg points onto the circle through bemp. With a radius of 10, a leg point 5 from
    // the apex gets the factor 2.
    const double r1 = R / KoordDistance(V, d.lin1b), r2 = R / KoordDistance(V, d.lin2);
    tKoord Q1{V.X + (d.lin1b.X - V.X) * r1, V.Y + (d.lin1b.Y - V.Y) * r1};
    tKoord Q2{V.X + (d.lin2.X - V.X) * r2, V.Y + (d.lin2.Y - V.Y) * r2};
    const double sigma = std::asin(h / R);
    const double a1 = k ? d.bemwin1 + cPi / 2 : d.bemwin1 - cPi / 2;
    const double a2 = k ? d.bemwin2 - cPi / 2 : d.bemwin2 + cPi / 2;
    const bool arrows = d.bemart == bm_Pfeile;
    auto line = [&](const tKoord& a, const tKoord& b) {
        AddPrimitive(CAD_LINE201, pat, a.X, a.Y, b.X, b.Y, col, mark, 0);
    };
    switch (d.bemart) {
        case bm_Pfeile:
            AddArrowHead(CAD_LINE201, pat, Q1.X, Q1.Y, a1, h, col, mark);
            AddArrowHead(CAD_LINE201, pat, Q2.X, Q2.Y, a2, h, col, mark);
            break;
        case bm_Kreise:
            AddCircle(Q1, col, h * d.info.f_radius, pat, mark);
            AddCircle(Q2, col, h * d.info.f_radius, pat, mark);
            break;
        case bm_Linien: {
            const double q = d.info.f_schraegelinie * h / 2;
            for (auto [Q, a] : {std::pair{Q1, a1}, std::pair{Q2, a2}}) {
                const double b = 3 * cPi / 20 - a;
                const tKoord kq{q * std::sin(b), q * std::cos(b)};
                line(Add(Q, kq, -1), Add(Q, kq));
            }
            break;
        }
        default: break;
    }
    tKoord E1 = Q1, E2 = Q2;
    ExtendSegment(V, E1, h / 2);
    ExtendSegment(V, E2, h / 2);
    if (d.OhneCenterLines) {
        tKoord F1 = Q1, F2 = Q2;
        ExtendSegment(V, F1, -h / 2);
        ExtendSegment(V, F2, -h / 2);
        line(E1, F1);
        line(E2, F2);
    } else if (d.IsArcMass) {
        line(d.lin1b, E1);
        line(d.lin2, E2);
    } else {
        line(E1, V);
        line(E2, V);
    }
    const double tb = DirectionAngle(d.bemp.X - V.X, d.bemp.Y - V.Y);
    double d1 = SmallestTurn(d.bemwin1 - tb), d2 = SmallestTurn(d.bemwin2 - tb);
    auto arc = [&](const tKoord& from, double sweep) { AddArc(col, pat, V.X, V.Y, from.X, from.Y, sweep, mark); };
    const tKoord step1{h * std::cos(a1), h * std::sin(a1)}, step2{h * std::cos(a2), h * std::sin(a2)};
    if (big && k) {
        arc(Q1, d.bemwinkel);
    } else if (big) {
        if (arrows) Q1 = Add(Q1, step1);
        arc(Q1, d.bemwinkel - 2 * sigma);
    } else if (!k) {
        arc(Q1, -d.bemwinkel);
    } else {
        if (arrows) Q1 = Add(Q1, step1);
        arc(Q1, 2 * sigma - d.bemwinkel);
    }
    // Here the heads lie outside the angle, so each end gets an extra piece of arc. Q1 and Q2 are
    // moved behind their heads only now, since the main arc had to start at the unmoved Q1.
    if (k == big) {
        const double alpha = sigma - std::atan((d.mass_breite / 2) / R);
        Q1 = Add(Q1, step1);
        Q2 = Add(Q2, step2);
        const double small = std::fabs(std::atan(h / R));
        // The end nearer to the text gets the arc that carries it. With d1 = 0.6, sigma = 0.1 and
        // half the text spanning 0.2, alpha is -0.1 and the sweep 0.7, which reaches the text's
        // far edge. The other end gets a short stub the other way.
        if (std::fabs(d2) > std::fabs(d1)) {
            d1 = d1 > 0 ? d1 - alpha : d1 + alpha;
            arc(Q1, d1);
            arc(Q2, -SignOf(d1) * small);
        } else {
            d2 = d2 > 0 ? d2 - alpha : d2 + alpha;
            arc(Q2, d2);
            arc(Q1, -SignOf(d2) * small);
        }
    }
    tKoord T = Polar(V, tb, R);
    double ta = -tb - cPi / 2;
    float tw = static_cast<float>(d.bemf_b), th = static_cast<float>(d.bemf_h);
    OrientTextAngle(tw, th, ta, NullPunktOben, Verdreh);
    const double W = GetDimTextWidth(GetEntDisplayText(ex), d.bemstyle, d.bemcharset, d.info.tol_faktor);
    MoveAlong(T, -ta, -W * tw / 2, (NullPunktOben ? -1 : 1) * std::fabs(th) / 4);
    AddDimensionText(ex, T, ta, th, tw);
}

}  // namespace quor
