/*
 * Turns one extended entity of a drawing into simple primitives in EntBuf and puts the records it
 * leaves whole on the stack ExBuf. Split picks a routine by the record's kind; that routine fills
 * the buffer, and CheckFinished then stamps ms and settles whether there is anything to hand out.
 * NextPrimitive reads the buffer from the front, PopEnt takes the stack from the back. BeginEntity
 * empties EntBuf but leaves ExBuf alone, so primitives must be fetched before the next split,
 * while stacked records survive it. Objects of copied block members are tracked in fOwned.
 */
#include "cad/VecCad.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/Basics.CodeTables.h"
#include "base/Exception.h"
#include "base/TextRoutines.h"
#include "cad/CAD.Routines.h"
#include "cad/CadArray.h"
#include "cad/CadFatal.h"
#include "cad/CadGeometry.h"
#include "cad/CadLabels.h"
#include "cad/CadText.h"
#include "cad/CompCad.h"
#include "cad/FolieSplitter.h"
#include "cad/HatchFill.h"
#include "cad/TextFrames.h"
#include "files/OpenArr.h"

namespace quor {

namespace {

// A colour is handed on as one byte, so a value that would be cut short raises ERangeError
// instead: 255 passes, 256 throws.
uint8_t CheckedColour(int32_t c, const char* what) {
    if (c < 0 || c > 255) throw ERangeError(std::string("tVecCAD: ") + what + " colour out of range");
    return static_cast<uint8_t>(c);
}

// A wide line of a paged text as UTF-8: every unit cut to one byte and read in the ANSI code page.
std::string PagedLineToUtf8(const tCadTextLine& line) {
    std::string out;
    // The cap keeps the loop within cCadTextLineUnits even when len is larger.
    const int n = std::min<int>(line.len, cCadTextLineUnits);
    for (int i = 0; i < n; ++i) AppendUtf8(out, AnsiByteToCodePoint(static_cast<uint8_t>(line.units[i] & 0xFF)));
    return out;
}

// The nearer of a and b to p; b on a tie.
const tKoord& Nearer(const tKoord& a, const tKoord& b, const tKoord& p) {
    return KoordDistance(a, p) < KoordDistance(b, p) ? a : b;
}

}  // namespace

tVecCAD::tVecCAD(const std::string& name)
    : EntBuf(std::make_unique<tOpenArray>(static_cast<int32_t>(cCadRealEntSize), "ENTBUF:" + name)),
      fExBufName("EXBUF:" + name) {
    InitCadEnt(FillerA, CAD_DELETED, 0, 0);
    InitCadEnt(FillerB, CAD_DELETED, 0, 0);
}

// The stack has to be emptied first, because ReleaseOwned does nothing while a record is on it. An
// EX_NONE record has no attachments, so nothing is held back.
tVecCAD::~tVecCAD() {
    ExBuf.clear();
    tCadExtraEnt none;
    none.SetKind(EX_NONE);
    ReleaseOwned(none);
}

namespace {

// The objects hanging off a record (those FreeCadEntData frees).
std::vector<const void*> Attachments(const tCadExtraEnt& e) {
    // Entries may be null; ReleaseOwned skips those. A kind that gains an owned object has to be
    // listed here too, or that object could be freed while the record being split still uses it.
    switch (e.typ) {
        case EX_POLYGON: case EX_POLYOUTLINE:
            return {e.polygon.poly, e.polygon.pinfo, e.polygon.fillents, e.polygon.TextureReference};
        case EX_TEXT: case EX_BIGTEXT: case EX_NAMEDTEXT: return {e.text.bigtext};
        case EX_AREA: return {e.area.berblob};
        case EX_BLOCKREF: {
            const auto& b = e.blockref;
            return {b.xdataents, b.xdatalongs, b.xdatadoubs, b.xdatabools, b.xdatastrings, b.xdatastreams, b.xdata};
        }
        case EX_FILM: return {e.film.finfo};
        case EX_ELEVATION: return {e.Elevation.fElements};
        case EX_CROSSSECTION: return {e.CrossSection.fElements};
        default: return {};
    }
}

}  // namespace

// Compares by address: a popped record shares its objects with its entry in fOwned, so one
// matching pointer keeps that whole entry for a later call. Entries without a match are freed.
// While records are stacked nothing is freed, since they may point at these objects as well.
void tVecCAD::ReleaseOwned(const tCadExtraEnt& inUse) {
    if (!ExBuf.empty() || fOwned.empty()) return;
    std::vector<const void*> keep;
    for (const void* p : Attachments(inUse))
        if (p) keep.push_back(p);
    std::vector<tCadExtraEnt> still;
    for (tCadExtraEnt& e : fOwned) {
        bool shared = false;
        for (const void* p : Attachments(e))
            if (p && std::find(keep.begin(), keep.end(), p) != keep.end()) shared = true;
        if (shared) {
            still.push_back(e);
            continue;
        }
        tCadRealEnt h;
        InitCadEnt(h, CAD_EXTENDED, 0, 3);
        FreeCadEntData(h, e);
    }
    fOwned = std::move(still);
}

void tVecCAD::SetOptions(bool textAsStrokes, bool textCentred, bool bridgeLines, bool arrowEntities,
                         bool outerContours, bool innerContours) {
    TextAsStrokes = textAsStrokes;
    TextCentred = textCentred;
    BridgeLines = bridgeLines;
    ArrowEntities = arrowEntities;
    OuterContours = outerContours;
    InnerContours = innerContours;
    if (!OuterContours || !InnerContours) BridgeLines = true;
}

// Drops buffered primitives and stacked records alike but keeps the options. As in the destructor,
// the stack goes before ReleaseOwned.
void tVecCAD::Reset() {
    Finished = true;
    EntBuf->Clear();
    ExBuf.clear();
    tCadExtraEnt none;
    none.SetKind(EX_NONE);
    ReleaseOwned(none);
    PrimitiveIndex = 0;
}

int32_t tVecCAD::PrimitiveCount() const { return EntBuf->GetSize() - PrimitiveIndex; }

// Primitives not yet fetched are lost here. StartPolygon calls this too, so a routine that
// combines a polygon with other primitives must begin with the polygon, as SplitLabel does.
void tVecCAD::BeginEntity(int32_t block, uint8_t layer) {
    tAllocatorWatch::Check();
    EntBuf->Clear();
    GroupNr = block;
    LayerNr = layer;
    PrimitiveIndex = 0;
    Finished = false;
}

// An entity that produced nothing is finished at once, since 0 <= 0. With ms 0 the records stay
// untouched, which lets NextPrimitive use this as a plain end test. Otherwise each buffered header
// is read, stamped and written back, counting from 1. Records on the stack get no ms.
void tVecCAD::CheckFinished(int32_t ms) {
    Finished = EntBuf->GetSize() <= PrimitiveIndex;
    if (ms == 0) return;
    if (ms < -32768 || ms > 32767) throw ERangeError("tVecCAD: ms " + std::to_string(ms) + " out of range");
    for (int32_t i = 1; i <= EntBuf->GetSize(); ++i) {
        tCadRealEnt h = GetRealEntRecord(*EntBuf, i);
        h.ms = static_cast<int16_t>(ms);
        PutRealEntRecord(*EntBuf, i, h);
    }
}

// Block and layer come from the last BeginEntity, whatever the caller put in the header.
void tVecCAD::AppendPrimitive(tCadRealEnt& h) {
    h.block = GroupNr;
    h.layer = LayerNr;
    AddRealEntRecord(*EntBuf, h);
}

// The index moves before the read because records are numbered from 1. With two records buffered,
// the first call leaves Finished false, the second reaches index 2, sets Finished and empties the
// buffer, and the third returns false. The header is copied out before the buffer is cleared.
bool tVecCAD::NextPrimitive(tCadRealEnt& header) {
    // An entity left half way (its splitting failed) has nothing more to hand out.
    if (Finished || PrimitiveIndex >= EntBuf->GetSize()) {
        Finished = true;
        return false;
    }
    ++PrimitiveIndex;
    header = GetRealEntRecord(*EntBuf, PrimitiveIndex);
    // Stamped again because SplitBlockRef adds its headers without AppendPrimitive; simple block
    // members thus take the block and layer given to Split.
    header.block = GroupNr;
    header.layer = LayerNr;
    CheckFinished(0);
    if (Finished) EntBuf->Clear();
    return true;
}

// Last in, first out: the lines of a multi-line text, pushed from first to last, come back last
// line first. On an empty stack ex is left as it was.
bool tVecCAD::PopEnt(tCadExtraEnt& ex) {
    if (ExBuf.empty()) return false;
    ex = ExBuf.back();
    ExBuf.pop_back();
    return true;
}

// ---- building blocks ----------------------------------------------------------------------------

void tVecCAD::AddPrimitive(uint8_t kind, uint8_t pat, double x0, double y0, double x1, double y1, uint8_t col,
                           bool mark, int32_t) {
    // An override in a derived class sees what is added through this method; circles, arcs and
    // arrow entities go straight to AppendPrimitive and pass it by. The last argument is not used
    // here.
    tCadRealEnt h;
    InitCadEnt(h, kind, pat, col);
    h.mark = mark;
    h.p0 = {x0, y0};
    h.p1 = {x1, y1};
    AppendPrimitive(h);
}

void tVecCAD::AddCircle(const tKoord& centre, uint8_t col, double radius, uint8_t pat, bool mark) {
    tCadRealEnt h;
    InitCadEnt(h, CAD_CIRCLE, pat, col);
    h.mark = mark;
    h.p0 = centre;
    h.radius = radius;
    AppendPrimitive(h);
}

// p0 is the centre and p1 the starting point. No radius is set, as it follows from the distance
// between the two; winkel holds the sweep.
void tVecCAD::AddArc(uint8_t col, uint8_t pat, double cx, double cy, double sx, double sy, double sweep, bool mark) {
    tCadRealEnt h;
    InitCadEnt(h, CAD_ARC, pat, col);
    h.mark = mark;
    h.p0 = {cx, cy};
    h.p1 = {sx, sy};
    h.winkel = sweep;
    AppendPrimitive(h);
}

void tVecCAD::AddArrowHead(uint8_t kind, uint8_t pat, double tipX, double tipY, double angle, double size,
                           uint8_t col, bool mark) {
    if (ArrowEntities) {
        tCadRealEnt h;
        InitCadEnt(h, CAD_ARROW, pat, col);
        h.p0 = {tipX, tipY};
        h.winkel = angle;
        h.groesse = size;
        AppendPrimitive(h);
        return;
    }
    // The factor is 1 / cos(pi/24), so size is the length along the axis and not along the sides.
    // The angle points from the tip back to the base. Size 10 gives sides of 10.086, a base 10
    // away from the tip and about 2.63 wide.
    const double s = 1.008628961 * size;
    const double a1 = angle - cPi / 24, a2 = angle + cPi / 24;
    const double b1x = tipX + s * std::cos(a1), b1y = tipY + s * std::sin(a1);
    const double b2x = tipX + s * std::cos(a2), b2y = tipY + s * std::sin(a2);
    AddPrimitive(kind, pat, tipX, tipY, b1x, b1y, col, mark, 0);
    AddPrimitive(kind, pat, tipX, tipY, b2x, b2y, col, mark, 0);
    AddPrimitive(kind, pat, b1x, b1y, b2x, b2y, col, mark, 0);
}

void tVecCAD::AddPolygonOutline(const tKoord& start, const tPolyPointList* poly, uint8_t pat, uint8_t col,
                                bool mark) {
    if (!poly || poly->empty()) return;
    const std::size_t n = poly->size();
    // P is the pen position. It moves on even where nothing is drawn, so that suppressed edges do
    // not shift the later ones. d tells whether the current contour is wanted.
    tKoord P = start;
    const tPolyPoint* prev = nullptr;
    uint8_t prevKind = 0;
    bool d = OuterContours;
    bool inRun = false;
    tPolyPoint runStart{};
    for (std::size_t i = 0; i < n; ++i) {
        tPolyPoint rec = (*poly)[i];
        const tPolyPoint& next = (*poly)[(i + 1) % n];
        // Without bridge lines, an edge interrupted by a bridge is drawn in one piece: the part
        // before the bridge is doubled here, and the part after a kind 5 point is skipped by the
        // prevKind tests below. From P (0,0), a point (5,0) followed by kind 5 gives one line to
        // (10,0). This relies on the bridge leaving from the middle of the edge. rec is a copy, so
        // the list itself is not changed; next wraps round to the first point.
        if (!BridgeLines && next.Kind == 5) {
            if (IsArcPointKind(rec.Kind)) {
                rec.W *= 2;
            } else {
                rec.X = P.X + 2 * (rec.X - P.X);
                rec.Y = P.Y + 2 * (rec.Y - P.Y);
            }
        }
        const tKoord pt{rec.X, rec.Y};
        switch (rec.Kind) {
            case 0: case 8: case 11: case 13: {
                uint8_t q = pat;
                // Pattern 3 lets the kind of the point choose the line pattern, so a kind 8 point
                // is drawn with 7. Other patterns apply to all straight edges alike.
                if (pat == 3) q = rec.Kind == 8 ? 7 : rec.Kind == 11 ? 0 : rec.Kind == 13 ? 2 : 3;
                // Edges shorter than 1e-5 are dropped, but the pen still moves to their end.
                if (KoordDistance(P, pt) >= 1e-5 && d && (prevKind != 5 || BridgeLines))
                    AddPrimitive(CAD_LINE, q, P.X, P.Y, pt.X, pt.Y, col, mark, 0);
                prev = &(*poly)[i];
                P = pt;
                break;
            }
            case 3: case 12: case 14: {
                const uint8_t q = rec.Kind == 3 ? 3 : rec.Kind == 12 ? 0 : 2;
                if (d && (prevKind != 5 || BridgeLines)) AddArc(col, q, pt.X, pt.Y, P.X, P.Y, rec.W, mark);
                // The coordinates of an arc record are its centre, so the end of the arc, where
                // the next edge starts, is found by turning P about it by W.
                tKoord r;
                RotateKoordAbout(pt, P, r, rec.W);
                P = r;
                break;
            }
            case 5: {
                // With one sort of contour off, the first kind 5 point opens a run and switches d
                // to the inner setting. Further kind 5 points, such as jumps from hole to hole,
                // stay in the run until one lands within 0.001 of runStart. With only outer
                // contours wanted, a jump from (5,0) to (5,3) stops the drawing and the jump back
                // to (5,0) resumes it.
                if (!(OuterContours && InnerContours)) {
                    if (!inRun) {
                        runStart = prev ? *prev : tPolyPoint{0, start.X, start.Y, 0};
                        inRun = true;
                        d = InnerContours;
                    } else if (KoordsWithin(pt, tKoord{runStart.X, runStart.Y}, 0.001)) {
                        inRun = false;
                        d = OuterContours;
                    }
                }
                // The bridge itself appears only when both sorts of contour are on, as it would
                // otherwise lead to a contour that is not drawn.
                if (OuterContours && InnerContours && BridgeLines)
                    AddPrimitive(CAD_LINE, 6, P.X, P.Y, pt.X, pt.Y, col, mark, 0);
                prev = &(*poly)[i];
                P = pt;
                break;
            }
            default: break;
        }
        prevKind = rec.Kind == 12 || rec.Kind == 14 ? 3 : rec.Kind == 11 || rec.Kind == 13 ? 0 : rec.Kind;
    }
}

// ---- splitting ----------------------------------------------------------------------------------

void tVecCAD::Split(tCadExtraEnt& ex, int32_t ms, int32_t block, uint8_t layer, tCadArray* blockSource) {
    // ex may itself be a popped block member, so it is passed along to keep its own objects alive
    // during this split.
    ReleaseOwned(ex);
    BeginEntity(block, layer);
    fMs = ms;
    Current.typ = CAD_EXTENDED;
    CurrentKind = CAD_EXTENDED;
    CurrentExKind = ex.typ;
    switch (ex.typ) {
        case EX_TEXT: SplitTextRecord(ex); break;
        case EX_DIMLINEAR: SplitLinearDimension(ex); break;
        case EX_DIMRADIUS: case EX_DIMDIAMETER: SplitRadiusDimension(ex); break;
        case EX_DIMANGLE: SplitAngleDimension(ex); break;
        case EX_POLYGON: StartPolygon(ex, ms, block, layer, false, true, true); break;
        case EX_BIGTEXT: SplitMultilineText(ex); break;
        case EX_LABEL: SplitLabel(ex, ms); break;
        case EX_AREA: SplitArea(ex); break;
        case EX_BLOCKREF: SplitBlockRef(ex, blockSource); break;
        case EX_FILM: SplitFilm(ex, ms); break;
        case EX_NAMEDTEXT: SplitNamedText(ex); break;
        case EX_POLYOUTLINE: StartPolygonOutline(ex, ms, block, layer); break;
        default: break;
    }
    // Runs after the routines so that ms reaches all primitives they buffered. A kind without a
    // routine leaves the buffer empty and is finished here.
    CheckFinished(ms);
}

void tVecCAD::StartEnt(tCadExtraEnt& ex, int32_t ms, int32_t block, uint8_t layer, bool openOutline, bool fill,
                       bool outline) {
    // Releasing is done here and not in StartPolygon, because SplitLabel and SplitFilm hand
    // StartPolygon temporary records, which would not protect the objects of the record being
    // split.
    ReleaseOwned(ex);
    StartPolygon(ex, ms, block, layer, openOutline, fill, outline);
}

void tVecCAD::StartPolygon(tCadExtraEnt& ex, int32_t ms, int32_t block, uint8_t layer, bool openOutline, bool fill,
                           bool outline) {
    BeginEntity(block, layer);
    auto& pg = ex.polygon;
    // A polygon without points counts as finished, so NextPrimitive returns false at the first
    // call.
    if (!pg.poly) {
        Finished = true;
        return;
    }
    Current.typ = CAD_EXTENDED;
    CurrentKind = CAD_EXTENDED;
    CurrentExKind = ex.typ;
    const uint8_t c = CheckedColour(GetPolyFillColour(ex), "polygon");
    if (outline) {
        if (ex.typ == EX_POLYOUTLINE) {
            AddPolygonOutline(pg.startp, pg.poly, ex.pat, c, ex.mark);
        } else {
            // -1 means no outline. A polygon with a border starts from 3, which lets each point's
            // kind choose the pattern; one without a border gets 8 if openOutline asks for it. A
            // pattern of the record other than 0 and 3 replaces either value, but does not bring
            // back a missing outline.
            int p = -1;
            if (!GetPolyOhneRand(ex))
                p = 3;
            else if (openOutline)
                p = 8;
            if (p >= 0) {
                if (ex.pat != 3 && ex.pat != 0) p = ex.pat;
                AddPolygonOutline(pg.startp, pg.poly, static_cast<uint8_t>(p), c, ex.mark);
            }
        }
    }
    if (fill) {
        // Stored fill primitives are used when the record carries them; otherwise the pattern is
        // worked out now, straight into EntBuf. In a stored circle X1, Y1 is the centre and X2 the
        // radius. Stored kinds other than 0 and 2 are passed over.
        if (!pg.fillents) {
            FillPolygonPattern(ex, *EntBuf);
        } else {
            for (int32_t i = 1; i <= pg.fillents->GetSize(); ++i) {
                tFillPrim f;
                pg.fillents->GetEnt(i, &f);
                if (f.kind == 0)
                    AddPrimitive(CAD_LINE, f.pat, f.X1, f.Y1, f.X2, f.Y2, c, ex.mark, 0);
                else if (f.kind == 2)
                    AddCircle(tKoord{f.X1, f.Y1}, c, f.X2, f.pat, ex.mark);
            }
        }
    }
    Current.typ = CAD_EXTENDED;
    CheckFinished(ms);
}

void tVecCAD::StartPolygonOutline(tCadExtraEnt& ex, int32_t ms, int32_t block, uint8_t layer) {
    BeginEntity(block, layer);
    Current.typ = CAD_EXTENDED;
    CurrentKind = CAD_EXTENDED;
    CurrentExKind = EX_POLYOUTLINE;
    // AddPolygonOutline returns at once on a null or empty list, so such a record simply ends up
    // finished.
    AddPolygonOutline(ex.polygon.startp, ex.polygon.poly, ex.pat,
                      CheckedColour(GetPolyFillColour(ex), "polygon"), ex.mark);
    CheckFinished(ms);
}

// Changes the record in place, so callers that need the original pass a copy. The result tells
// SplitNamedText whether its layout has to be redone.
bool tVecCAD::OrientTextRecord(tCadExtraEnt& e) const {
    auto& t = e.text;
    const double before = t.txtwinkel;
    OrientTextUpright(t.txtstr.Str(), t.txtstyle, t.txtcharset, t.txtori, t.txtoriv, t.txtf_b, t.txtf_h,
                      t.txtwinkel, t.txtp, NullPunktOben, Verdreh);
    return std::fabs(t.txtwinkel - before) >= 1e-5;
}

void tVecCAD::SplitTextRecord(const tCadExtraEnt& ex) {
    tCadExtraEnt e = ex;
    // TextCentred is off while the strokes are laid out and is put back on both ways out; without
    // the catch, a failing text would leave the option off for later entities.
    const bool centred = std::exchange(TextCentred, false);
    if (e.text.txtspiegeln) OrientTextRecord(e);
    const auto& t = e.text;
    const std::u16string text = Utf8ToUtf16(DecodeFileText(t.txtstr.Str(), true, true));
    try {
        TextToStrokes(t.txtori, t.txtp.X, t.txtp.Y, t.txtf_h, t.txtf_b, t.txtwinkel, t.txtoriv, text, t.txtcharset,
                      t.txtstyle, e.pat, e.col, e.mark);
    } catch (...) {
        TextCentred = centred;
        throw;
    }
    TextCentred = centred;
}

void tVecCAD::SplitMultilineText(tCadExtraEnt& ex) {
    const auto& t = ex.text;
    tKoord c1, c2, c3, ref;
    RectCorners(t.txtp, t.bigsizex, t.bigsizey, t.txtwinkel, c1, c2, c3, ref);
    float h = 0, w = 0;
    PointSizeToTextSize(t.bigpt, h, w);
    // Lines advance by 1.5 text heights times bigabst, at right angles to the text. With h 2,
    // bigabst 1 and angle 0, dx is 0 and dy is 3, so each line has a Y smaller by 3.
    const double step = 1.5 * h * t.bigabst;
    const double dx = std::sin(t.txtwinkel) * step, dy = std::cos(t.txtwinkel) * step;
    if (TextFrames) {
        // The frame colour is the text colour plus 16, so with text frames on a text colour above
        // 239 raises ERangeError.
        const uint8_t fc = CheckedColour(ex.col + 16, "frame");
        AddPrimitive(CAD_LINE, 6, t.txtp.X, t.txtp.Y, c1.X, c1.Y, fc, ex.mark, 0);
        AddPrimitive(CAD_LINE, 6, c1.X, c1.Y, c2.X, c2.Y, fc, ex.mark, 0);
        AddPrimitive(CAD_LINE, 6, c2.X, c2.Y, c3.X, c3.Y, fc, ex.mark, 0);
        AddPrimitive(CAD_LINE, 6, c3.X, c3.Y, t.txtp.X, t.txtp.Y, fc, ex.mark, 0);
    } else {
        tCadExtraEnt line = ex;
        line.typ = EX_TEXT;
        // The single lines must not refer to the paged text, which still belongs to ex.
        line.text.bigtext = nullptr;
        // The sign of the frame size carries over, so a frame with negative width or height gives
        // text with negative width or height.
        line.text.txtf_h = static_cast<float>(SignOf(t.bigsizey) * h);
        line.text.txtf_b = static_cast<float>(SignOf(t.bigsizex) * w);
        // The anchor sits on the edge from txtp to c1: at its start, middle or end according to
        // the alignment.
        switch (t.txtori) {
            case TTextPosition::_left: line.text.txtp = t.txtp; break;
            case TTextPosition::_center: line.text.txtp = {(t.txtp.X + c1.X) / 2, (t.txtp.Y + c1.Y) / 2}; break;
            case TTextPosition::_right: line.text.txtp = c1; break;
            default: break;
        }
        if (t.bigtext) {
            for (const tCadTextLine* l = t.bigtext->FirstLine(); l; l = t.bigtext->NextLine()) {
                std::string s = PagedLineToUtf8(*l);
                // One trailing carriage return or 0x12 is removed. Both take a single byte in
                // UTF-8, so pop_back cannot split a character. Empty lines are pushed as well and
                // keep their place in the spacing.
                if (!s.empty() && (s.back() == '\r' || s.back() == '\x12')) s.pop_back();
                line.text.txtstr.Set(s);
                ExBuf.push_back(line);
                line.text.txtp.X -= dx;
                line.text.txtp.Y -= dy;
            }
        }
    }
    // Drawn with text frames as well as without: a line from the nearer of c2 and c3 to the named
    // point, and one along the edge between them.
    if (t.bigtext && t.bigtext->NameFlag()) {
        const tKoord& from = Nearer(c3, c2, t.namedp);  // c2 on a tie
        AddPrimitive(CAD_LINE, 3, from.X, from.Y, t.namedp.X, t.namedp.Y, ex.col, ex.mark, 0);
        AddPrimitive(CAD_LINE, 3, c2.X, c2.Y, c3.X, c3.Y, ex.col, ex.mark, 0);
    }
}

void tVecCAD::SplitArea(const tCadExtraEnt& ex) {
    tKoord P0, P1, P2, P3;
    GetAreaFrameCorners(ex, P0, P1, 0, P2, P3);
    AddPrimitive(CAD_LINE, 6, P0.X, P0.Y, P1.X, P1.Y, ex.col, ex.mark, 0);
    AddPrimitive(CAD_LINE, 6, P2.X, P2.Y, P1.X, P1.Y, ex.col, ex.mark, 0);
    AddPrimitive(CAD_LINE, 6, P2.X, P2.Y, P3.X, P3.Y, ex.col, ex.mark, 0);
    AddPrimitive(CAD_LINE, 6, P0.X, P0.Y, P3.X, P3.Y, ex.col, ex.mark, 0);
}

void tVecCAD::SplitBlockRef(tCadExtraEnt& ex, tCadArray* blockSource) {
    // Should CadFatal return, the buffer stays empty and Split marks the reference as finished.
    if (!blockSource) {
        CadFatal("VecCAD::Split Blockref, aber cc=nil", ex.blockref.blockbez.Str());
        return;
    }
    InitCadEnt(Current, CAD_EXTENDED, 0, 0);
    std::unique_ptr<tCadArray> placed = blockSource->SolveBlockEnts(Current, ex, true);
    if (placed) {
        for (int32_t i = 1; i <= placed->GetSize(); ++i) {
            if (!IsValidCadEnt(*placed->GetEntPtr(i))) continue;
            tCadExtraEnt e;
            placed->ReleaseEntEx(i, Current, e);  // the compound goes: its objects move, not copied
            // The stack and fOwned get the same pointers; the stack entry is for the caller, the
            // one in fOwned is what ReleaseOwned frees later. Simple members have nothing to free
            // and go straight to the buffer.
            if (Current.typ == CAD_EXTENDED) {
                ExBuf.push_back(e);
                fOwned.push_back(e);
            }
            else
                AddRealEntRecord(*EntBuf, Current);
        }
    }
    Current.typ = CAD_EXTENDED;
}

void tVecCAD::SplitLabel(tCadExtraEnt& ex, int32_t ms) {
    std::unique_ptr<tCadArray> parts = CreateLabelEnts(ex, LayerNr, true, false, false, true);
    const int32_t block = GroupNr;
    const uint8_t layer = LayerNr;
    for (int32_t i = 1; i <= parts->GetSize(); ++i) {
        tCadRealEnt h;
        tCadExtraEnt e;
        parts->GetEntEx(i, h, e);
        // The first part is the polygon and the rest are texts. The order matters: StartPolygon
        // empties the buffer and would wipe out strokes added before it.
        if (i == 1)
            StartPolygon(e, ms, block, layer, false, true, true);
        else
            SplitTextRecord(e);
    }
    Current.typ = CAD_EXTENDED;
}

void tVecCAD::SplitNamedText(tCadExtraEnt& ex) {
    std::unique_ptr<tCadArray> parts = CreateLabelEnts(ex, LayerNr, false, false, false, true);
    if (parts->GetSize() > 1) {
        tCadRealEnt h;
        tCadExtraEnt first;
        parts->GetEntEx(1, h, first);
        // When the first of several lines would be turned to read upright, the whole layout is
        // made again with the fifth argument set. first is only a trial copy; the strokes come
        // from parts.
        if (OrientTextRecord(first)) parts = CreateLabelEnts(ex, LayerNr, false, false, true, true);
    }
    for (int32_t i = 1; i <= parts->GetSize(); ++i) {
        tCadRealEnt h;
        tCadExtraEnt e;
        parts->GetEntEx(i, h, e);
        SplitTextRecord(e);
    }
    tCadExtraEnt copy = ex;
    OrientTextRecord(copy);
    tKoord A, B, C, D;
    // The corners are taken from the upright copy, so that the underline and the leader fit the
    // text as turned. A fifth of the text height is passed along, 1 for a height of 5.
    GetTextCorners(copy, A, B, copy.text.txtf_h / 5, C, D, NullPunktOben);
    parts.reset();
    const tKoord& n = ex.text.namedp;
    const tKoord& from = Nearer(A, B, n);
    AddPrimitive(CAD_LINE, 3, from.X, from.Y, n.X, n.Y, ex.col, ex.mark, 0);
    AddPrimitive(CAD_LINE, 3, A.X, A.Y, B.X, B.Y, ex.col, ex.mark, 0);
}

void tVecCAD::SplitFilm(tCadExtraEnt& ex, int32_t ms) {
    tFolieSplitter fs;
    fs.Init(EntBuf.get());
    fs.Build(ex);
    // For other film types the primitives that Build wrote to EntBuf are the result.
    if (ex.film.FolienTyp != TFolienTyp::ft_putz) {
        fs.Done();
        return;
    }
    tCadExtraEnt area;
    area.Clear();
    // The area is made before Done and before the buffer is cleared. Its polygon then replaces the
    // primitives from Build; if no area comes about, the film yields nothing.
    const bool made = fs.MakeArea(area);
    fs.Done();
    EntBuf->Clear();
    if (!made) return;
    area.col = ex.col;
    area.polygon.filldist = ex.film.folie_zoom;
    tCadRealEnt h;
    InitCadEnt(h, CAD_EXTENDED, 0, area.col);
    // The area is local and its objects are freed on both ways out. That can happen right after
    // StartPolygon, since the buffer holds finished primitives and no longer needs the point list.
    try {
        StartPolygon(area, ms, GroupNr, LayerNr, true, true, true);
    } catch (...) {
        FreeCadEntData(h, area);
        throw;
    }
    FreeCadEntData(h, area);
}

}  // namespace quor
