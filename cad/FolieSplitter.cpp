/*
 * Turns a film, a run of points with a distance, into a band of CAD lines and arcs, and can turn
 * such a band into one polygon. After Init, Build walks the points and hands each pair of parallel
 * segments to JoinSegment, which appends them to two private outlines and rounds the corner to the
 * pair before. The finished outlines are copied to the target between a start line and an end
 * line, while strokes go to the target directly during the walk. MakeArea reads the target back as
 * a contour. Build and JoinSegment share the last-line indices and the corner radii.
 */
#include "cad/FolieSplitter.h"

#include <cmath>

#include "base/Quor.Math.h"
#include "cad/CAD.Routines.h"
#include "cad/CadGeometry.h"
#include "cad/HatchFill.h"
#include "cad/PolyTool.h"
#include "files/OpenArr.h"

namespace quor {

namespace {

tCadRealEnt MakeLine(uint8_t col, const tKoord& a, const tKoord& b) {
    tCadRealEnt h;
    InitCadEnt(h, CAD_LINE, 3, col);
    h.p0 = a;
    h.p1 = b;
    return h;
}

// A W of -1 is a marker, not a measure: Build puts the second line on the other side at such a
// point.
bool IsFlip(const tPolyPoint& p) { return std::fabs(p.W + 1) < 1e-5; }

tKoord Plus(const tKoord& a, double f, const tKoord& n) { return tKoord{a.X + f * n.X, a.Y + f * n.Y}; }

}  // namespace

// Must run before each Build: Build does not reset the indices, so a second film would be joined
// to the last lines of the first. Record indices start at 1, so -1 means no line yet. The target
// is kept as a plain pointer and is not owned.
void tFolieSplitter::Init(tOpenArray* target) {
    fLast1 = fLast2 = -1;
    fTarget = target;
    fOutline1 = std::make_unique<tOpenArray>(static_cast<int32_t>(cCadRealEntSize), "FOLIE");
    fOutline2 = std::make_unique<tOpenArray>(static_cast<int32_t>(cCadRealEntSize), "FOLIE");
}

void tFolieSplitter::Done() {
    fOutline1.reset();
    fOutline2.reset();
}

void tFolieSplitter::AddStroke(const tKoord& Q, double h, double thickness, double psi) {
    if (!fTarget) return;
    tCadRealEnt bar;
    InitCadEnt(bar, CAD_BAR, 3, fCol);
    // p0 is the bar's position, but p1 carries its size, h in X and the thickness in Y.
    bar.p0 = Q;
    bar.p1 = tKoord{h, thickness};
    bar.winkel = -psi;
    AddRealEntRecord(*fTarget, bar);
}

// Starts at the end of line farther from p and alternates a stroke with a gap of the same width.
// For a length of 10 and s of 1 the loop sets strokes at 0, 2, 4 and 6, and the closing call sets
// the one at 8.
void tFolieSplitter::AddStrokes(const tCadRealEnt& line, const tKoord& p, double h, double s) {
    // A negative or undefined thickness would never end the walk below.
    s = std::isfinite(s) ? std::fabs(s) : 0;
    const bool farP1 = KoordDistance(line.p1, p) > KoordDistance(line.p0, p);
    tKoord Q = farP1 ? line.p1 : line.p0;
    const tKoord o = farP1 ? line.p0 : line.p1;
    const double phi = VectorAngleRad(o.X - Q.X, Q.Y - o.Y), psi = phi + 1.570796326794897;
    double L = KoordDistance(line.p0, line.p1);
    if (!std::isfinite(L)) return;
    double step = 2 * s;
    // A long line with fine strokes gets wider gaps instead of more strokes; the thickness stays
    // s.
    if (step >= 1e-5 && L / step > cMaxFilmStrokes) step = L / cMaxFilmStrokes;
    const tKoord delta{step * std::sin(psi), -step * std::cos(psi)};
    if (std::fabs(step) >= 1e-5) {
        for (int32_t n = 0; L > step && n < cMaxFilmStrokes; ++n) {
            AddStroke(Q, h, s, psi);
            Q = tKoord{Q.X + delta.X, Q.Y + delta.Y};
            L -= step;
        }
    }
    // Clipped to what is left of the line: with 0.5 left and s of 1 the bar is 0.5 thick. When the
    // step is below 1e-5 this is the only bar.
    AddStroke(Q, h, std::min(L, s), psi);
    CheckFPU();
}

// Rounds the corner between lines i and j of one outline. Both lines are written back even when no
// arc results. The arc goes in front of line j, so j is moved on to keep naming the same line:
// with i = 1 and j = 2 the arc becomes record 2 and j becomes 3.
bool tFolieSplitter::FilletJoin(tOpenArray& outline, int32_t i, int32_t& j, double radius, const tKoord& reference) {
    tCadRealEnt E1 = GetRealEntRecord(outline, i), E2 = GetRealEntRecord(outline, j);
    tCadRealEnt arc;
    InitCadEnt(arc, CAD_ARC, 3, fCol);
    tKoord centre, tangent;
    double sweep = 0;
    const bool ok = FilletCorner(E1.p0, E1.p1, E2.p0, E2.p1, centre, tangent, sweep, reference, radius);
    PutRealEntRecord(outline, i, E1);
    PutRealEntRecord(outline, j, E2);
    if (ok) {
        arc.p0 = centre;
        arc.p1 = tangent;
        arc.winkel = sweep;
        const auto image = CadRealEntImage(arc);
        outline.InsertEnt(j, image.data());
        ++j;
    }
    return ok;
}

void tFolieSplitter::JoinSegment(const tKoord& a1, const tKoord& a2, const tKoord& b1, const tKoord& b2) {
    AddRealEntRecord(*fOutline1, MakeLine(fCol, a1, a2));
    int32_t n = fOutline1->GetSize();
    if (fLast1 > 0) FilletJoin(*fOutline1, fLast1, n, fRadius1, a1);
    // The old index is kept because the second outline's fallback below still needs the previous
    // line of the first.
    const int32_t m = fLast1;
    fLast1 = n;
    AddRealEntRecord(*fOutline2, MakeLine(fCol, b1, b2));
    n = fOutline2->GetSize();
    if (fLast2 > 0) {
        // Without a fillet the second outline may have a gap here. If b1 lies off the ends of the
        // previous line in both outlines, a half circle about a1 ending at b1 is inserted; the two
        // directions decide which way it turns.
        if (!FilletJoin(*fOutline2, fLast2, n, fRadius2, b1) && m > 0) {
            const tCadRealEnt Em = GetRealEntRecord(*fOutline1, m), El = GetRealEntRecord(*fOutline2, fLast2);
            auto far = [&](const tKoord& q) { return KoordDistance(b1, q) > 0.001; };
            if (far(Em.p0) && far(Em.p1) && far(El.p0) && far(El.p1)) {
                const double alpha1 = VectorAngleRad(a2.X - a1.X, a2.Y - a1.Y),
                             alpha2 = VectorAngleRad(a2.X - b1.X, a2.Y - b1.Y);
                tCadRealEnt arc;
                InitCadEnt(arc, CAD_ARC, 3, fCol);
                arc.p0 = a1;
                arc.p1 = b1;
                arc.winkel = (std::fabs(alpha1 - alpha2) >= cPi && alpha2 >= cPi) ? cPi : -cPi;
                const auto image = CadRealEntImage(arc);
                fOutline2->InsertEnt(n, image.data());
                ++n;
            }
        }
    }
    fLast2 = n;
}

void tFolieSplitter::Build(const tCadExtraEnt& film) {
    const tCadFilmPart& fp = film.film;
    fCol = film.col;
    // Without Init, or after Done, there are no outlines and nothing is built.
    if (!fp.finfo || fp.finfo->empty() || !fOutline1) return;
    const double d = fp.folie_abstand, f = fp.folie_winkel, r = fp.folie_radius, s = fp.folie_schraff;
    const bool strokes = fp.FolienTyp == TFolienTyp::ft_folie;
    tKoord Pp = fp.fstart, Bp = fp.fstart, A, B;
    double dp = 0, wp = f, hp = 0;
    tCadRealEnt startLine;
    bool first = true;
    for (const tPolyPoint& P : *fp.finfo) {
        const double dir = VectorAngleRad(P.X - Pp.X, Pp.Y - P.Y);
        const double w = IsFlip(P) ? -f : f;
        const tKoord N{-d * std::sin(dir), d * std::cos(dir)};
        const tKoord S = first ? fp.fstart : Pp;
        const tKoord T = first ? Plus(fp.fstart, f, N) : Bp;
        A = tKoord{P.X, P.Y};
        B = Plus(A, w, N);
        fRadius1 = fRadius2 = r;
        if (!first) {
            // The second half of each test handles the jump at a full turn: from 0.1 to 6.2 the
            // difference is 6.1, more than pi, so it counts as a right turn. The outline on the
            // outside of the bend gets the larger radius: r = 5 and d = 2 give 7 there and 5
            // inside.
            const bool right = (dir < dp && dp - dir < cPi) || (dir > dp && dir - dp > cPi);
            if (right)
                (w > 0 ? fRadius2 : fRadius1) += d;
            else
                (w > 0 ? fRadius1 : fRadius2) += d;
        }
        // At a flip point the two sides change places, so points and radii must be swapped
        // together.
        if (std::fabs(w - f) >= 1e-5) {
            std::swap(A, B);
            std::swap(fRadius1, fRadius2);
        }
        if (first) startLine = MakeLine(fCol, S, T);
        tKoord e1a, e1b, e2a, e2b;
        // The side at the segment's start, not at its end, decides which outline is the given line
        // and which is derived from it by the offset.
        if (std::fabs(wp - f) < 1e-5) {
            e1a = S;
            e1b = A;
            OffsetSegment(e1a, e1b, e2a, e2b, d * f);
        } else {
            e2a = T;
            e2b = B;
            OffsetSegment(e2a, e2b, e1a, e1b, -d * f);
        }
        // Strokes are set one segment late, once the next corner has adjusted the line's end. The
        // index survives the join because an arc is inserted behind this line, and hp still holds
        // the previous segment's height.
        const int32_t previous = fLast1;
        JoinSegment(e1a, e1b, e2a, e2b);
        // Every segment gets its strokes, also one that ends at a flip point: from its own line in
        // the first outline.
        if (strokes && !first && previous > 0) AddStrokes(GetRealEntRecord(*fOutline1, previous), e1a, hp, s);
        hp = d * w;
        wp = w;
        Pp = A;
        Bp = B;
        dp = dir;
        first = false;
    }
    // The last segment has no successor to trigger its strokes.
    if (strokes && fLast1 > 0) AddStrokes(GetRealEntRecord(*fOutline1, fLast1), A, hp, s);
    const tCadRealEnt endLine = MakeLine(fCol, B, A);
    CheckFPU();
    if (!fTarget) return;
    AddRealEntRecord(*fTarget, startLine);
    fTarget->AddVram(*fOutline1);
    // Reversed, the second outline leads back from the end to the start, so that the records
    // follow the contour in the order MakeArea walks them.
    if (fp.FolienTyp == TFolienTyp::ft_putz)
        fTarget->AddVramReverse(*fOutline2);
    else
        fTarget->AddVram(*fOutline2);
    AddRealEntRecord(*fTarget, endLine);
}

// Expects record 1 to be the start line and the rest to follow the contour, as Build leaves them
// for ft_putz; strokes would stand in front of the start line. An empty target returns false with
// polygon untouched. The point list allocated here is handed over through pg.poly.
bool tFolieSplitter::MakeArea(tCadExtraEnt& polygon) {
    if (!fTarget || fTarget->GetSize() == 0) return false;
    const int32_t c = fTarget->GetSize();
    auto* points = new tPolyPointList;
    auto& pg = polygon.polygon;
    polygon.typ = EX_POLYGON;
    pg.filltype = 10;
    pg.poly = points;
    auto append = [&](const tKoord& k) { points->push_back({0, k.X, k.Y, 0}); };
    const tCadRealEnt F = GetRealEntRecord(*fTarget, 1);
    tKoord cur = F.p1;
    pg.startp = F.p0;
    tKoord lastB = F.p1;
    if (c <= 2) append(F.p1);  // nothing to walk: the start line alone
    for (int32_t i = 2; i <= c - 1; ++i) {
        const tCadRealEnt E = GetRealEntRecord(*fTarget, i);
        tKoord a = E.p0, b = E.p1;
        // The start line's end that touches the first outline opens the walk; its other end is
        // where the contour must close.
        if (i == 2) {
            if (KoordsNear(E.p0, F.p0) || KoordsNear(E.p1, F.p0)) {
                cur = F.p0;
                pg.startp = F.p1;
            } else {
                cur = F.p1;
                pg.startp = F.p0;
            }
            append(cur);
        }
        if (E.typ == CAD_ARC && std::fabs(E.winkel) < 1e-5) {
            if (!KoordsNear(b, cur)) {
                append(b);
                cur = b;
            }
        } else if (E.typ == CAD_ARC) {
            tKoord e;
            RotateKoordAbout(a, b, e, E.winkel);
            // Arcs may be stored against the walking direction; after this b is the end where the
            // walk enters and e the one where it leaves.
            if (KoordsNear(e, cur)) std::swap(b, e);
            // Without two points before the arc there is no line to meet: the corner stays round.
            if (points->size() >= 2) {
                const tPolyPoint& kp = (*points)[points->size() - 2];
                // Record i + 1 always exists, since the loop stops one short of the end line. The
                // lines on both sides of the arc are brought to their meeting point: (0,0) to
                // (9,0) and (10,1) to (10,10) add the corner (10,0) between the arc's ends.
                const tCadRealEnt G = GetRealEntRecord(*fTarget, i + 1);
                const tKoord m = KoordsNear(G.p1, e) ? G.p0 : G.p1;
                tKoord I;
                if (IntersectSegments(tKoord{kp.X, kp.Y}, b, e, m, true, I) && !KoordsNear(I, cur)) {
                    append(I);
                    cur = I;
                }
            }
            if (!KoordsNear(e, cur)) {
                append(e);
                cur = e;
            }
        } else {
            if (KoordsNear(b, cur)) {
                // A line stored backwards is turned round. If neither end touches cur, the walk
                // has reached the other outline, and its p1 is appended first to bridge the gap,
                // which is why the end line itself is not walked.
                std::swap(a, b);
            } else if (!KoordsNear(a, cur)) {
                std::swap(a, b);
                append(a);
            }
            if (!KoordsNear(b, cur)) {
                append(b);
                cur = b;
            }
        }
        lastB = b;
    }
    if (!KoordsNear(lastB, pg.startp)) append(pg.startp);
    CheckFPU();
    return true;
}

}  // namespace quor
