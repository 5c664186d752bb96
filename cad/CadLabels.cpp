/*
 * Breaks labels, named texts and multi-line texts into simple drawing records and works out the
 * outlines of labels, arrows and areas. CreateLabelEnts takes the line count from LabelLineCount
 * and has MakeTextLineEnt build and place one text record per line. BuildLabelPoly measures the
 * whole text through the same MakeTextLineEnt, with line number 0, and lays the frame around the
 * corners it gets back. The extent measure reuses both, so what is measured matches what is drawn.
 * Angles turn clockwise here: text runs along (cos, -sin) and its up direction is (sin, cos).
 */
#include "cad/CadLabels.h"

#include <algorithm>
#include <cmath>

#include "base/Conversions.h"
#include "cad/CAD.Routines.h"
#include "cad/CadText.h"
#include "cad/PolyInfo.h"
#include "cad/TextFrames.h"

namespace quor {

namespace {

// An empty text still counts as one line, and a trailing #13 adds an empty last line.
int32_t LinesOf(const std::string& s) { return 1 + static_cast<int32_t>(std::count(s.begin(), s.end(), '\r')); }

// Line n (1-based) of a #13-separated text; the last line when there are fewer.
std::string LineOf(const std::string& s, int32_t n) {
    std::size_t start = 0;
    for (int32_t i = 1; i < n; ++i) {
        const auto p = s.find('\r', start);
        if (p == std::string::npos) break;
        start = p + 1;
    }
    const auto end = s.find('\r', start);
    return s.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

tCadRealEnt ExtendedHeader() {
    tCadRealEnt h;
    InitCadEnt(h, CAD_EXTENDED, 0, 0);
    return h;
}

// The first point becomes the polygon's start point and later ones go to its list, so
// dst.polygon.poly must exist before the second call.
void AddPoint(tCadExtraEnt& dst, bool& first, double x, double y) {
    if (first) {
        dst.polygon.startp = {x, y};
        first = false;
        return;
    }
    dst.polygon.poly->push_back({0, x, y, 0});
}

}  // namespace

int32_t LabelLineCount(const tCadExtraEnt& src) {
    switch (src.typ) {
        case EX_NAMEDTEXT: return LinesOf(src.text.txtstr.Str());
        case EX_BIGTEXT: return src.text.bigtext ? src.text.bigtext->LineCount() : 0;
        default: return LinesOf(src.label.labeltxt.Str());
    }
}

// Copies or converts src, shifts the text position to the wanted line, cuts the content down to
// that line and measures the corners last, so that they belong to the shifted line.
void MakeTextLineEnt(const tCadExtraEnt& src, tCadExtraEnt& dst, tKoord& A, tKoord& B, tKoord& C, tKoord& D,
                     int32_t lineNo, bool fromBottom, bool keepPaged) {
    double h, w;
    const bool big = src.typ == EX_BIGTEXT;
    if (src.typ == EX_NAMEDTEXT || big) {
        dst = src;
        if (big) {
            // dst needs its own page text here, because the steps below overwrite or delete it
            // while src must keep its own.
            CopyCadEntData(ExtendedHeader(), dst, false);
            float fh, fw;
            PointSizeToTextSize(src.text.bigpt, fh, fw);
            // The sign of bigsizey goes into h and so into the line offset, which lets a negative
            // size step the lines the other way. The factor bigabst scales h as well.
            h = fh * (src.text.bigsizey < 0 ? -1.0 : 1.0) * src.text.bigabst;
            w = fw * (src.text.bigsizex < 0 ? -1.0 : 1.0);
        } else {
            h = src.text.txtf_h;
            w = src.text.txtf_b;
        }
    } else {
        const auto& l = src.label;
        dst.Clear();
        dst.col = src.col;
        dst.pat = src.pat;
        dst.mark = src.mark;
        dst.SetKind(EX_TEXT);
        auto& t = dst.text;
        t.txtstr.Set(l.labeltxt.Str());
        t.txtwinkel = l.labelwin;
        PointSizeToTextSize(l.labelpt, t.txtf_h, t.txtf_b);
        t.txtcharset = 'P';
        t.txtori = l.labelorih;
        t.txtoriv = l.labeloriv;
        t.txtp = l.labelp;
        h = t.txtf_h;
        w = t.txtf_b;
    }
    auto& t = dst.text;
    if (lineNo > 0) {
        const int32_t n = big ? (t.bigtext ? t.bigtext->LineCount() : 0) : LinesOf(t.txtstr.Str());
        const int32_t k = fromBottom ? n - lineNo + 1 : lineNo;
        double off;
        if (!big) {
            // Offsets in line steps, positive upwards. For three lines, k = 1, 2, 3 gives 2, 1, 0
            // when anchored at the bottom, 0, -1, -2 at the top and 1, 0, -1 in the middle.
            switch (t.txtoriv) {
                case TTextPositionV::_bottom: off = n - k; break;
                case TTextPositionV::_top: off = 1 - k; break;
                default: off = (n + 1) / 2.0 - k; break;
            }
            off *= h * 1.2;
        } else {
            // With h = 2 and three lines, k = 1 and 2 give 0 and 3 when paged, but 7 and 10
            // otherwise.
            off = keepPaged ? (k - 1) * h * 1.5 : 1.5 * h * (n - 3 + k) + 2 * h;
        }
        // An unrotated text moves in Y alone; a rotated one moves along its own up direction.
        if (std::fabs(t.txtwinkel) < 1e-5) {
            t.txtp.Y += off;
        } else {
            t.txtp.X += off * std::sin(t.txtwinkel);
            t.txtp.Y += off * std::cos(t.txtwinkel);
        }
        if (big) {
            const std::string line = t.bigtext ? t.bigtext->GetLine(lineNo) : std::string();
            if (keepPaged) {
                if (t.bigtext) t.bigtext->SetText(line);
            } else {
                // The line was fetched above, before the page text is deleted. The record becomes
                // a plain text of at most 130 characters, with sizes made positive since the sign
                // has already served the offset.
                dst.typ = EX_TEXT;
                t.txtstr.Set(line.substr(0, 130));
                t.txtf_h = static_cast<float>(std::fabs(h));
                t.txtf_b = static_cast<float>(std::fabs(w));
                t.bigpt = t.bigsizex = t.bigsizey = 0;
                t.bigmaxchars = 0;
                delete t.bigtext;
                t.bigtext = nullptr;
            }
        } else {
            t.txtstr.Set(LineOf(t.txtstr.Str(), lineNo));
        }
    }
    t.txtspiegeln = true;
    GetTextCorners(dst, A, B, h / 5, C, D, false);
}

// The temporary text serves only for its corners and is freed at once. Circles, hexagon and
// rounded shapes use the upright box around A and C, while the default frame follows the rotated
// corners.
void BuildLabelPoly(const tCadExtraEnt& src, tCadExtraEnt& dst) {
    tKoord A, B, C, D;
    tCadExtraEnt whole;
    MakeTextLineEnt(src, whole, A, B, C, D, 0, false, true);
    FreeCadEntData(ExtendedHeader(), whole);
    dst.Clear();
    dst.col = 19;
    dst.mark = src.mark;
    dst.SetKind(EX_POLYGON);
    dst.polygon.poly = new tPolyPointList;
    const double minX = std::min(A.X, C.X), maxX = std::max(A.X, C.X);
    const double minY = std::min(A.Y, C.Y), maxY = std::max(A.Y, C.Y);
    const double W = maxX - minX, H = maxY - minY;
    const double cx = minX + W / 2, cy = minY + H / 2;
    bool first = true;
    auto add = [&](double x, double y) { AddPoint(dst, first, x, y); };
    auto circle = [&](double r) {
        for (int j = 0; j < 24; ++j) add(cx + r * std::cos(j * 2 * cPi / 24), cy + r * std::sin(j * 2 * cPi / 24));
    };
    const auto& l = src.label;
    int32_t number = 0;
    switch (src.typ == EX_LABEL ? l.labelart : TLabelInfo::label_GrundProf) {
        case TLabelInfo::label_FlNummer:
            // A hexagon whose side tips stand half the text width outside the box: a width of 10
            // puts them 5 beyond each side.
            add(minX, minY);
            add(maxX, minY);
            add(maxX + W / 2, cy);
            add(maxX, maxY);
            add(minX, maxY);
            add(minX - W / 2, cy);
            break;
        case TLabelInfo::label_CrossSectionPlan: circle(std::sqrt(W * W + H * H) / 3); break;
        case TLabelInfo::label_GlNummer:
            // The parsed value is unused; only whether the text is a number decides. The circle
            // passes through the box corners: 6 by 8 gives radius 5.
            if (TryValInt(l.labeltxt.Str(), number)) {
                circle(std::sqrt(W * W + H * H) / 2);
            } else if (std::fabs(W) > std::fabs(H)) {
                // Two half circles of 13 points each, joined by straight sides. The radius is a
                // little over half the height, 4.5 for a height of 8, so the frame clears the
                // text.
                const double r = std::fabs(H) * 9 / 16;
                for (int j = 0; j <= 12; ++j) add(maxX + r * std::cos(j * cPi / 12 - cPi / 2), cy + r * std::sin(j * cPi / 12 - cPi / 2));
                for (int j = 0; j <= 12; ++j) add(minX + r * std::cos(j * cPi / 12 + cPi / 2), cy + r * std::sin(j * cPi / 12 + cPi / 2));
            } else {
                const double r = std::fabs(W) * 9 / 16;
                for (int j = 0; j <= 12; ++j) add(cx + r * std::cos(j * cPi / 12), maxY + r * std::sin(j * cPi / 12));
                for (int j = 0; j <= 12; ++j) add(cx + r * std::cos(j * cPi / 12 + cPi), minY + r * std::sin(j * cPi / 12 + cPi));
            }
            break;
        default: {
            // Each corner moves outwards by m along both the text direction and the up direction;
            // a labelpt of 40 gives m = 2.
            const double m = l.labelpt / 20, a = l.labelwin;
            const double bx = std::cos(a), by = -std::sin(a), ux = std::sin(a), uy = std::cos(a);
            add(A.X - m * bx - m * ux, A.Y - m * by - m * uy);
            add(B.X + m * bx - m * ux, B.Y + m * by - m * uy);
            add(C.X + m * bx + m * ux, C.Y + m * by + m * uy);
            add(D.X - m * bx + m * ux, D.Y - m * by + m * uy);
            break;
        }
    }
    // Closes the outline by repeating the start point. anzp counts list entries without startp, so
    // the hexagon has 6: five corners and the closing point.
    dst.polygon.poly->push_back({0, dst.polygon.startp.X, dst.polygon.startp.Y, 0});
    dst.polygon.anzp = static_cast<int32_t>(dst.polygon.poly->size());
}

std::unique_ptr<tCadArray> CreateLabelEnts(const tCadExtraEnt& src, uint8_t layer, bool withFrame, bool polyInfo,
                                           bool fromBottom, bool keepPaged) {
    auto out = std::make_unique<tCadArray>("LABELENTS");
    tCadRealEnt header;
    InitCadEnt(header, CAD_EXTENDED, src.pat, src.col);
    header.layer = layer;
    if (withFrame) {
        tCadExtraEnt poly;
        BuildLabelPoly(src, poly);
        if (polyInfo) InitPolyInfo(poly, true);
        tCadRealEnt h = header;
        out->AddEnt(h, poly);
    }
    // A multi-line text without page text has no lines, which leaves at most the frame in the
    // array.
    const int32_t n = LabelLineCount(src);
    for (int32_t i = 1; i <= n; ++i) {
        tCadExtraEnt line;
        tKoord A, B, C, D;
        MakeTextLineEnt(src, line, A, B, C, D, i, fromBottom, keepPaged);
        tCadRealEnt h = header;
        out->AddEnt(h, line);
    }
    return out;
}

// Each wing is turned by 7.5 degrees and lengthened by 1/cos of that angle, so its share along the
// axis is length itself: length 10 gives about 10 along and 1.32 to either side.
void ArrowWings(double& dx1, double& dy1, double& dx2, double& dy2, double angle, double length) {
    const double L = 1.008628961 * length;
    dx1 = L * std::cos(angle - 0.1308996939);
    dy1 = L * std::sin(angle - 0.1308996939);
    dx2 = L * std::cos(angle + 0.1308996939);
    dy2 = L * std::sin(angle + 0.1308996939);
}

void PfeilToPoly(const tCadRealEnt& arrow, tCadRealEnt& header, tCadExtraEnt& ext) {
    double dx1, dy1, dx2, dy2;
    ArrowWings(dx1, dy1, dx2, dy2, arrow.winkel, arrow.groesse);
    InitCadEnt(header, CAD_EXTENDED, 3, arrow.col);
    ext.Clear();
    ext.SetKind(EX_POLYGON);
    // The wings are added to the tip, so arrow.winkel points from the tip back towards the shaft.
    const tKoord tip = arrow.p0;
    ext.polygon.startp = tip;
    ext.polygon.poly = new tPolyPointList{{0, tip.X + dx1, tip.Y + dy1, 0}, {0, tip.X + dx2, tip.Y + dy2, 0},
                                          {0, tip.X, tip.Y, 0}};
    ext.polygon.anzp = 3;
}

void GetAreaFrameCorners(const tCadExtraEnt& ext, tKoord& P0, tKoord& P1, double d, tKoord& P2, tKoord& P3) {
    const auto& a = ext.area;
    // The ignored margins are percentages of the full size: 10 left and 20 right leave 0.7, so a
    // width of 200 shows 140.
    const double fw = (100 - a.BerTLIgnore.X - a.BerBRIgnore.X) / 100;
    const double fh = (100 - a.BerTLIgnore.Y - a.BerBRIgnore.Y) / 100;
    double c = 1, s = 0;
    if (std::fabs(a.berwinkel) >= 1e-5) {
        c = std::cos(a.berwinkel);
        s = std::sin(a.berwinkel);
    }
    const tKoord u{a.ber_b * fw * c, -a.ber_b * fw * s};
    tKoord v{a.ber_h * fh * s, a.ber_h * fh * c};
    // P0 goes down by d and v grows by twice that, which widens the frame by d at both ends of v
    // and leaves its width alone.
    const tKoord o{d * s, d * c};
    P0 = {a.berp.X + std::fabs(a.ber_b) * a.BerTLIgnore.X / 100 - o.X,
          a.berp.Y + std::fabs(a.ber_h) * a.BerTLIgnore.Y / 100 - o.Y};
    v = {v.X + 2 * o.X, v.Y + 2 * o.Y};
    P1 = {P0.X + u.X, P0.Y + u.Y};
    P2 = {P1.X + v.X, P1.Y + v.Y};
    P3 = {P0.X + v.X, P0.Y + v.Y};
}

// Only widens, so extent must already hold usable start values; it stays untouched when the result
// is false.
bool MeasureTextLabelAreaExtent(tCADRealHead& extent, const tCadExtraEnt& e) {
    auto widen = [&extent](const tKoord& k) {
        extent.Min_X = std::min(extent.Min_X, k.X);
        extent.Min_Y = std::min(extent.Min_Y, k.Y);
        extent.Max_X = std::max(extent.Max_X, k.X);
        extent.Max_Y = std::max(extent.Max_Y, k.Y);
    };
    tKoord A, B, C, D;
    switch (e.typ) {
        case EX_TEXT: GetTextCorners(e, A, B, 0, C, D, false); break;
        case EX_AREA: GetAreaFrameCorners(e, A, B, 0, C, D); break;
        case EX_LABEL: {
            tCadExtraEnt frame;
            BuildLabelPoly(e, frame);
            widen(frame.polygon.startp);
            for (const auto& p : *frame.polygon.poly) widen({p.X, p.Y});
            // The point list belongs to frame and is released by hand once its points are counted
            // in. The text built next from a label holds no page text.
            delete frame.polygon.poly;
            tCadExtraEnt text;
            MakeTextLineEnt(e, text, A, B, C, D, 0, false, true);
            break;
        }
        default: return false;
    }
    for (const tKoord& k : {A, B, C, D}) widen(k);
    return true;
}

bool IsStarBlockRef(const tCadExtraEnt& e) {
    if (e.typ != EX_BLOCKREF) return false;
    const std::string n = e.blockref.blockbez.Str();
    return n.empty() || n[0] == '*';
}

// Searching backwards from position 0 tests the prefix alone: "*O12" passes, while "*X1" is a star
// block but not an anonymous one.
bool IsAnonymousBlockName(const std::string& name) { return name.rfind("*O", 0) == 0; }

bool IsAnonymousBlockRef(const tCadExtraEnt& e) {
    return e.typ == EX_BLOCKREF && IsAnonymousBlockName(e.blockref.blockbez.Str());
}

// Only the pointers are tested, so empty lists that exist count as flagged too.
bool IsFlaggedBlockRef(const tCadExtraEnt& e) {
    return e.typ == EX_BLOCKREF && (e.blockref.xdataents != nullptr || e.blockref.xdata != nullptr);
}

}  // namespace quor
