/*
 * Fills a polygon outline with hatch lines, band curves or pattern cells and appends the results
 * to an open array. FillPolygonPattern resolves distance, colour and code into a copy of the
 * record and picks the generator; line codes go to LineHatch, which works on an outline turned by
 * the fill angle. Its lines pass through ClipHatchLine, which takes sorted crossings from
 * IntersectLineWithPoly, keeps the pieces between crossing pairs and turns them back. One
 * tFillOutput goes through all steps of a fill, so its element cap counts their sum.
 */
#include "cad/HatchFill.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/Quor.Math.h"
#include "cad/CAD.Routines.h"
#include "cad/CadGeometry.h"
#include "cad/PatternFill.h"
#include "files/OpenArr.h"

namespace quor {

namespace {

bool Finite(double a, double b, double c, double d) {
    return std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d);
}

// Crossings are collected and sorted once (inserting each in order costs the square of their count
// on large outlines).
void InsertParam(tCrossingList& list, double t, int32_t index, bool segmentOnly) {
    // Without segmentOnly, a and b only fix the line's position and scale, so t may be negative or
    // above 1.
    if (segmentOnly && !ParamInSegment(t)) return;
    list.push_back(tCrossing{t, index});
}

// One pass over the outline; false when the line meets a vertex.
bool CrossingPass(const tKoord& startp, const tPolyPointList& poly, const tKoord& a, const tKoord& b,
                  bool segmentOnly, tCrossingList& list) {
    // A pass that stopped at a vertex leaves the crossings found before it, so a retry must start
    // from an empty list.
    list.clear();
    tKoord cur = startp;
    int32_t index = 0;
    for (const tPolyPoint& p : poly) {
        ++index;
        const tKoord pt{p.X, p.Y};
        if (IsLinePointKind(p.Kind)) {
            tKoord hit;
            if (IntersectSegments(cur, pt, a, b, false, hit)) {
                const double u = SegmentParam(hit, cur, pt);
                if (ParamInSegment(u)) {
                    // A hit at an edge's end also belongs to the neighbouring edge and could count
                    // twice or not at all. That would shift the in/out pairing of all later
                    // crossings, so the whole pass is given up.
                    if (ParamAtSegmentEnd(u)) return false;
                    // Two parameters are in play: u places the hit on the edge and decides whether
                    // it counts, while the stored one places it along a-b.
                    InsertParam(list, SegmentParam(hit, a, b), index, segmentOnly);
                }
            }
            cur = pt;
        } else if (IsArcPointKind(p.Kind)) {
            tKoord end;
            // An arc point holds the centre in X and Y and the sweep in W; its end point is not
            // stored and comes from turning the current point about the centre.
            RotateKoordAbout(pt, cur, end, p.W);
            double lo = DirectionAngle(cur.X - pt.X, cur.Y - pt.Y), hi = DirectionAngle(end.X - pt.X, end.Y - pt.Y);
            if (p.W > 0) std::swap(lo, hi);
            // Makes the range ascending across the zero direction: lo = 6.0 and hi = 0.5 become lo
            // = -0.28 and hi = 0.5.
            if (lo > hi) lo -= 2 * cPi;
            if (hi - lo >= 1e-5) {
                tCircleCut cuts[2];
                const int16_t n = IntersectLineArc(pt, cur, p.W, a, b, false, cuts);
                for (int16_t k = 0; k < std::min<int16_t>(n, 2); ++k) {
                    const double t = AngleParamOnArc(lo, hi, cuts[k].Angle);
                    // The ends of an arc are vertices too, so a hit there rejects the pass just as
                    // on a straight edge.
                    if (std::fabs(t) < 1e-5 || std::fabs(t - 1) < 1e-5) return false;
                    if (ParamInSegment(t)) InsertParam(list, SegmentParam(tKoord{cuts[k].X, cuts[k].Y}, a, b), index, segmentOnly);
                }
            }
            cur = end;
        }
    }
    return true;
}

void Rotate(tKoord& p, double angle) {
    RotateKoordAboutCentre(p.X, p.Y, 0, 0, std::cos(angle), std::sin(angle));
}

// The largest number of lines of one family for an outline of n points.
int64_t MaxLinesFor(std::size_t n) {
    // More outline points mean fewer lines: 1000 points allow 4,000,000 / 1000 = 4000 lines. The
    // lower bound of 16 takes over above 250,000 points, and max(1, n) keeps the divisor from
    // being zero.
    const int64_t byWork = cMaxFillEdgeTests / std::max<int64_t>(1, static_cast<int64_t>(n));
    return std::clamp<int64_t>(byWork, 16, cMaxFillLines);
}

// The step of a family over span, widened so that it has at most maxLines lines.
double CappedStep(double step, double span, int64_t maxLines) {
    // A span of 50,000 with step 1 and 10,000 lines gives step 5; a step already wide enough is
    // kept.
    return std::max(step, span / static_cast<double>(maxLines));
}

// One period of a band curve as pen moves (along, across), in units of the band scale c.
struct tBandCurve {
    const int (*steps)[2];
    int count;
};
// Both curves advance 20 units along per period, reach 50 across and return to 0. SymbolBand
// relies on these sums for its scale and its period limit, so changed steps must keep them.
constexpr int cLoopCurve[10][2] = {{6, 2}, {3, 8}, {-8, 30}, {3, 8}, {6, 2}, {6, -2}, {3, -8}, {-8, -30}, {3, -8}, {6, -2}};
constexpr int cZigzag[2][2] = {{10, 50}, {10, -50}};

// Runs a pen along one side of the extent and repeats the curve until the far end. Codes 22, 23
// and 44 fix the direction; the others follow the longer side, with Y taken when both are equal.
void SymbolBand(const tCadExtraEnt& ext, const tPolyPointList& poly, const tKoord& startp, int32_t code, double minX,
                double minY, double w, double h, double angle, tFillOutput& output) {
    bool alongX = w > h;
    if (code == 22) alongX = false;
    if (code == 23 || code == 44) alongX = true;
    const double far = alongX ? w : h;
    double c = (alongX ? h : w) / 50;
    if (c < 0.01) c = 0.01;
    // A period is 20 * c long, so this lower bound lets cMaxBandPeriods periods reach the far end
    // of a long, narrow band.
    c = std::max(c, far / (20.0 * cMaxBandPeriods));
    const tBandCurve curve = (code == 17 || code == 26 || code == 44) ? tBandCurve{cZigzag, 2} : tBandCurve{cLoopCurve, 10};
    const uint8_t pat = (code == 25 || code == 26) ? 5 : 3;
    auto place = [&](double along, double across) {
        return alongX ? tKoord{minX + along, minY + across} : tKoord{minX + across, minY + along};
    };
    double penA = 0, penB = 0;
    for (int32_t period = 0; penA < far && period <= cMaxBandPeriods && !output.Full(); ++period) {
        for (int k = 0; k < curve.count; ++k) {
            const double oldA = penA, oldB = penB;
            penA += curve.steps[k][0] * c;
            penB += curve.steps[k][1] * c;
            double a0 = oldA, b0 = oldB, a1 = penA, b1 = penB;
            // The loop curve has steps that run backwards. Ordering the ends by their along value
            // lets the cut at far treat both directions alike; the pen itself is not changed.
            if (curve.steps[k][0] < 0) {
                std::swap(a0, a1);
                std::swap(b0, b1);
            }
            if (a0 > far) continue;
            if (a1 > far) {
                // Cuts the step at the far end: from (95, 0) to (105, 50) with far = 100, t is 0.5
                // and the step ends at (100, 25).
                const double t = (far - a0) / (a1 - a0);
                b1 = b0 + t * (b1 - b0);
                a1 = far;
            }
            ClipHatchLine(&poly, startp, place(a0, b0), place(a1, b1), angle, pat, ext.col, ext.mark, true, output);
        }
    }
}

}  // namespace

// The cap counts from the records already in the array, so earlier content does not use it up. The
// sum is formed in 64 bits because size plus cap could overflow an int32_t.
tFillOutput::tFillOutput(tOpenArray& o)
    : out(o), limit(static_cast<int32_t>(std::min<int64_t>(int64_t(o.GetSize()) + cMaxFillElements,
                                                            std::numeric_limits<int32_t>::max()))) {}

bool tFillOutput::Full() const { return out.GetSize() >= limit; }

// The array must have records of cCadRealEntSize bytes, since AddEnt gets a bare pointer and no
// length.
void AddRealEntRecord(tOpenArray& out, const tCadRealEnt& h) {
    const auto image = CadRealEntImage(h);
    out.AddEnt(image.data());
}

// Returns a decoded copy; changes to it reach the array only through PutRealEntRecord.
tCadRealEnt GetRealEntRecord(const tOpenArray& a, int32_t n) {
    uint8_t image[cCadRealEntSize];
    a.GetEnt(n, image);
    tCadRealEnt h;
    DecodeCadRealEnt(image, h);
    return h;
}

void PutRealEntRecord(tOpenArray& a, int32_t n, const tCadRealEnt& h) {
    const auto image = CadRealEntImage(h);
    a.PutEnt(n, image.data());
}

// The record size of the array selects the layout. Any size other than cCadRealEntSize is taken to
// be tFillPrim, which has no room for col and mark, so both are dropped there.
void AddFillLine(tOpenArray& output, uint8_t typ, uint8_t pat, double X1, double Y1, double X2, double Y2,
                 uint8_t col, bool mark) {
    if (output.GetRecSize() == static_cast<int32_t>(cCadRealEntSize)) {
        tCadRealEnt h;
        InitCadEnt(h, typ, pat, col);
        h.mark = mark;
        h.p0 = tKoord{X1, Y1};
        h.p1 = tKoord{X2, Y2};
        AddRealEntRecord(output, h);
    } else {
        tFillPrim f;
        f.kind = typ;
        f.X1 = X1;
        f.Y1 = Y1;
        f.X2 = X2;
        f.Y2 = Y2;
        f.pat = pat;
        output.AddEnt(&f);
    }
}

// Chooses the layout as AddFillLine does. The compact form carries the radius in X2 and leaves Y2
// at 0, while the entity record has its own radius field.
void AddFillCircle(tOpenArray& output, uint8_t typ, uint8_t pat, double X, double Y, double radius, uint8_t col,
                   bool mark) {
    if (output.GetRecSize() == static_cast<int32_t>(cCadRealEntSize)) {
        tCadRealEnt h;
        InitCadEnt(h, typ, pat, col);
        h.mark = mark;
        h.p0 = tKoord{X, Y};
        h.p1 = tKoord{};
        h.radius = radius;
        AddRealEntRecord(output, h);
    } else {
        tFillPrim f;
        f.kind = typ;
        f.X1 = X;
        f.Y1 = Y;
        f.X2 = radius;
        f.pat = pat;
        output.AddEnt(&f);
    }
}

// The result is finite and above zero. Callers pass it first to std::max, where a NaN would win
// over every lower bound.
double FillStep(double filldist) {
    if (!std::isfinite(filldist) || filldist == 0) return 1;
    return std::fabs(filldist);
}

int32_t IntersectLineWithPoly(const tKoord& startp, const tPolyPointList* poly, const tKoord& A, const tKoord& B,
                              bool segmentOnly, tCrossingList& crossings) {
    crossings.clear();
    const double len = std::hypot(B.X - A.X, B.Y - A.Y);
    // Written as !(len >= 1e-5) so that a NaN length is refused as well.
    if (!poly || !(len >= 1e-5) || !std::isfinite(len)) return 0;
    // The normal of A-B with length 0.01; for A = (0, 0) and B = (10, 0) it is (0, 0.01). Moving
    // both points by it keeps parameters valid for the unmoved A-B, on which ClipHatchLine places
    // its pieces. The last retry lies 1 unit away.
    const tKoord n{(A.Y - B.Y) / len / 100, (B.X - A.X) / len / 100};
    tKoord a = A, b = B;
    for (int32_t pass = 0; pass <= cMaxHatchRetries; ++pass) {
        if (CrossingPass(startp, *poly, a, b, segmentOnly, crossings)) {
            SortCrossings(crossings);
            CheckFPU();
            return static_cast<int32_t>(crossings.size());
        }
        a.X += n.X;
        a.Y += n.Y;
        b.X += n.X;
        b.Y += n.Y;
    }
    crossings.clear();
    CheckFPU();
    return 0;
}

// Pairs the sorted crossings as entry and exit. The returned count covers the whole line,
// including crossings outside A-B in segment mode.
int32_t ClipHatchLine(const tPolyPointList* poly, const tKoord& startp, const tKoord& A, const tKoord& B,
                      double angle, uint8_t pat, uint8_t col, bool mark, bool segmentMode, tFillOutput& output) {
    tCrossingList list;
    const int32_t count = IntersectLineWithPoly(startp, poly, A, B, false, list);
    // The crossings around A and B are pulled onto them so that a piece reaching past an end is
    // shortened and not lost. Crossings -0.4 and 1.7 become 0 and 1, which keeps all of A-B.
    if (segmentMode && !list.empty()) {
        auto firstAbove = std::find_if(list.begin(), list.end(), [](const tCrossing& c) { return c.x > 0; });
        if (firstAbove != list.end() && firstAbove != list.begin() && std::prev(firstAbove)->x <= 0)
            std::prev(firstAbove)->x = 0;
        auto lastBelow = std::find_if(list.rbegin(), list.rend(), [](const tCrossing& c) { return c.x < 1; });
        if (lastBelow != list.rend() && lastBelow != list.rbegin() && std::prev(lastBelow)->x >= 1)
            std::prev(lastBelow)->x = 1;
    }
    for (std::size_t k = 0; k + 1 < list.size() && !output.Full(); k += 2) {
        const double t0 = list[k].x, t1 = list[k + 1].x;
        // Pairs wholly outside A-B still have an end beyond it and drop out here. Skipping them in
        // steps of two keeps the pairing of the rest.
        if (segmentMode && !(ParamInSegment(t0) && ParamInSegment(t1))) continue;
        tKoord p, q;
        InterpolateKoord(A, B, p, t0);
        InterpolateKoord(A, B, q, t1);
        if (std::fabs(angle) >= 1e-5) {
            Rotate(p, -angle);
            Rotate(q, -angle);
        }
        AddFillLine(output.out, CAD_LINE, pat, p.X, p.Y, q.X, q.Y, col, mark);
    }
    return count;
}

// Each call sets up a new cap, so a run of calls that should share one limit needs the tFillOutput
// overload.
int32_t ClipHatchLine(const tPolyPointList* poly, const tKoord& startp, const tKoord& A, const tKoord& B,
                      double angle, uint8_t pat, uint8_t col, bool mark, bool segmentMode, tOpenArray& output) {
    tFillOutput out(output);
    return ClipHatchLine(poly, startp, A, B, angle, pat, col, mark, segmentMode, out);
}

// Takes a code for a single family or band; the crossed codes 7, 8, 20 and 21 are split by
// FillPolygonPattern. Codes not in the switch draw nothing, nor does an empty outline.
void LineHatch(const tCadExtraEnt& ext, int32_t code, tFillOutput& output) {
    const tCadPolygonPart& pg = ext.polygon;
    if (!pg.poly || pg.poly->empty()) return;
    double d = FillStep(pg.filldist);
    const double angle = std::isfinite(pg.fillwin) ? pg.fillwin : 0;
    tPolyPointList turned;
    const tPolyPointList* poly = pg.poly;
    tKoord startp = pg.startp;
    if (std::fabs(angle) >= 1e-5) {
        // The outline is turned in a copy because the record's list must stay as it is. Arc sweeps
        // need no change, as turning moves only their centres.
        turned = *pg.poly;
        const double c = std::cos(angle), s = std::sin(angle);
        RotateKoordAboutCentre(startp.X, startp.Y, 0, 0, c, s);
        for (tPolyPoint& p : turned) RotateKoordAboutCentre(p.X, p.Y, 0, 0, c, s);
        poly = &turned;
    }
    double minX, minY, maxX, maxY;
    GetPolyExtent(startp, poly, minX, minY, maxX, maxY);
    if (!Finite(minX, minY, maxX, maxY) || minX > maxX || minY > maxY) return;
    const double w = maxX - minX, h = maxY - minY;
    // Two finite bounds can still have an infinite difference, for example -1e308 and 1e308.
    if (!std::isfinite(w) || !std::isfinite(h)) return;
    const int64_t maxLines = MaxLinesFor(poly->size());
    uint8_t pat = (code == 12 || code == 13 || code == 18 || code == 19) ? 5 : 3;
    const bool alternate = code == 1 || code == 2;
    auto family = [&](tKoord A, tKoord B, double dx, double dy, auto more) {
        if (A.X >= 1e10 || A.Y >= 1e10) return;
        const tKoord A0 = A, B0 = B;
        for (int64_t k = 0; k <= maxLines && !output.Full(); ++k) {
            // Computed from the start each time, so rounding errors do not add up over thousands
            // of lines.
            A = tKoord{A0.X + k * dx, A0.Y + k * dy};
            B = tKoord{B0.X + k * dx, B0.Y + k * dy};
            if (!more(A)) break;
            ClipHatchLine(poly, startp, A, B, angle, pat, ext.col, ext.mark, false, output);
            // Codes 1 and 2 switch pattern on every line of the family, including lines that miss
            // the outline, so the rhythm depends on position alone.
            if (alternate) pat = pat == 3 ? 0 : 3;
        }
    };
    switch (code) {
        case 1:
        case 3:
        case 12: {
            // Lines at 45 degrees lie s / sqrt(2) apart when s is measured along Y, so d = 10
            // needs s = 14.14. Starting w below minY, the first line passes through (maxX, minY);
            // the family ends near (minX, maxY), which makes the span h + w.
            const double s = CappedStep(d * std::sqrt(2.0), h + w, maxLines);
            const tKoord A{minX, minY - w};
            family(A, tKoord{A.X + s / 2, A.Y + s / 2}, 0, s, [&](const tKoord& a) { return a.Y <= maxY; });
            break;
        }
        case 2:
        case 4:
        case 13: {
            // The mirror image of the case above: falling lines from the one through (maxX, maxY)
            // down to (minX, minY).
            const double s = CappedStep(d * std::sqrt(2.0), h + w, maxLines);
            const tKoord A{minX, maxY + w};
            family(A, tKoord{A.X + s / 2, A.Y - s / 2}, 0, -s, [&](const tKoord& a) { return a.Y >= minY; });
            break;
        }
        case 5:
        case 18:
            d = CappedStep(d, h, maxLines);
            family(tKoord{minX, minY}, tKoord{minX + 1, minY}, 0, d, [&](const tKoord& a) { return a.Y <= maxY; });
            break;
        case 6:
        case 19:
            d = CappedStep(d, w, maxLines);
            family(tKoord{minX, minY}, tKoord{minX, minY + 1}, d, 0, [&](const tKoord& a) { return a.X <= maxX; });
            break;
        case 9:
        case 17:
        case 22:
        case 23:
        case 25:
        case 26:
        case 44:
            SymbolBand(ext, *poly, startp, code, minX, minY, w, h, angle, output);
            break;
        default:
            break;
    }
    CheckFPU();
}

void FillPolygonPattern(const tCadExtraEnt& ext, tOpenArray& output, const tFillRandom& random) {
    tCadExtraEnt copy = ext;
    // All three values are read from ext and not from the half-changed copy, so one override
    // cannot influence the next.
    copy.polygon.filldist = GetPolyFillDist(ext);
    copy.col = static_cast<uint8_t>(GetPolyFillColour(ext));
    copy.polygon.filltype = GetPolyFillCode(ext);
    if (!copy.polygon.poly || copy.polygon.poly->empty()) return;
    // Static, because rnd is a reference and must not refer to a temporary.
    static const tFillRandom cProcessRandom = FillRandomDefault;
    const tFillRandom& rnd = random ? random : cProcessRandom;
    tFillOutput out(output);
    // The sign is ignored here, so -7 is filled like 7.
    const int32_t code = std::abs(static_cast<int32_t>(copy.polygon.filltype));
    switch (code) {
        case 0:
        case 11:
            break;
        case 7:
            // Crossed hatches are two families drawn in turn; if the first one fills the output,
            // the second adds nothing.
            LineHatch(copy, 3, out);
            LineHatch(copy, 4, out);
            break;
        case 8:
            LineHatch(copy, 5, out);
            LineHatch(copy, 6, out);
            break;
        case 20:
            LineHatch(copy, 12, out);
            LineHatch(copy, 13, out);
            break;
        case 21:
            LineHatch(copy, 18, out);
            LineHatch(copy, 19, out);
            break;
        case 14:
        case 15:
            RingHatch(copy, code, out);
            break;
        case 16:
            WeaveHatch(copy, out);
            break;
        case 10:
            TriangleDotHatch(copy, out, rnd);
            break;
        case 24:
            CircleHatch(copy, out, rnd);
            break;
        case 27:
            DotGridHatch(copy, out, rnd);
            break;
        case 28:
            HexagonHatch(copy, out, rnd);
            break;
        default:
            LineHatch(copy, code, out);
            break;
    }
}

}  // namespace quor
