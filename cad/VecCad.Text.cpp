// Stroke text of the splitter: one line of text as a text record or as the strokes of its glyphs.
#include <cmath>

#include "base/Basics.CodeTables.h"
#include "base/TextRoutines.h"
#include "cad/CAD.Routines.h"
#include "cad/TextFrames.h"
#include "cad/VecCad.h"
#include "files/OpenArr.h"

namespace quor {

namespace {

// Turns one line of text into either a single text record or the lines, bars and circles of its
// glyphs. TextToStrokes lays the characters out along an unturned baseline and turns the resulting
// points about the text's reference point. For each glyph, StartGlyph loads the shared Glyph
// fields and NextGlyphPrimitive is called until it returns false, giving one primitive per call.
// Bold strokes become bars, and AddJointFiller parks wedges for their joints in FillerA and
// FillerB, which the next call hands out before another stroke.
constexpr double cTwoPi = 2 * cPi;

void Turn(tKoord& p, const tKoord& centre, double angle) {
    RotateKoordAboutCentre(p.X, p.Y, centre.X, centre.Y, std::cos(angle), std::sin(angle));
}

// UTF-8 of a text, cut to at most max bytes at a character boundary.
std::string Utf8Cut(std::u16string_view text, std::size_t max) {
    const std::string all = Utf16ToUtf8(text);
    if (all.size() <= max) return all;
    // all[n] is the first byte left out. If it continues a character, the cut moves back to that
    // character's lead byte, which is dropped as well: a two-byte character at offsets 129 and 130
    // cut at 130 leaves 129 bytes.
    std::size_t n = max;
    while (n > 0 && (static_cast<uint8_t>(all[n]) & 0xC0) == 0x80) --n;
    return all.substr(0, n);
}

// The links change places together with the points, so that each link stays with its own end.
tGlyphStroke Reversed(const tGlyphStroke& s) { return {s.linkEnd, s.linkStart, s.x2, s.y2, s.x1, s.y1}; }

// The code a text character is drawn with: the national letters and signs at their DOS positions,
// where the fonts hold their glyphs, and the letters that the layout composes at their DOS codes
// read as ANSI characters; every other character as it is.
char16_t StrokeCode(char16_t c) {
    switch (c) {
        case u'\u00E4': return 0x84;  // a umlaut
        case u'\u00F6': return 0x94;
        case u'\u00FC': return 0x81;
        case u'\u00C4': return 0x8E;
        case u'\u00D6': return 0x99;
        case u'\u00DC': return 0x9A;
        case u'\u00DF': return 0xE1;  // sharp s
        case u'\u00B5': return 0xE6;  // micro
        case u'\u00B1': return 0xF1;  // plus-minus
        case u'\u00B0': return 0xF8;  // degree
        case u'\u00B3': return 0xFC;
        case u'\u00B2': return 0xFD;
        case u'\u2300': case u'\u2205': return 0xED;  // diameter
        // This code and those of the five letters below are matched again in the switch of
        // TextToStrokes, which builds the letter from a plain one; a change here needs the same
        // change there.
        case u'\u00E5': return 0x2020;  // a ring
        case u'\u00C5': return 0x8F;
        case u'\u00F8': return 0x203A;  // o slash
        case u'\u00D8': return 0x9D;
        case u'\u00E6': return 0x2018;  // ae
        case u'\u00C6': return 0x2019;
        default: return c;
    }
}

}  // namespace

// Draws text whose alignment refers to (X, Y), which is also the centre of rotation. The alignment
// shifts P before anything is turned, so the shift follows the text's own direction.
void tVecCAD::TextToStrokes(TTextPosition halign, double X, double Y, double height, double width, double angle,
                            TTextPositionV valign, std::u16string_view text, char charset, uint8_t style,
                            uint8_t pat, uint8_t col, bool mark) {
    const double W = GetVecTextWidth(text, style, charset, true) * width;
    tKoord P{X, Y};
    if (halign == TTextPosition::_center) P.X -= W / 2;
    if (halign == TTextPosition::_right) P.X -= W;
    if (valign == TTextPositionV::_centerV) P.Y -= height / 2;
    if (valign == TTextPositionV::_top) P.Y -= height;
    const tKoord ref{X, Y};

    if (!TextAsStrokes) {
        tCadExtraEnt r;
        r.SetKind(EX_TEXT);
        auto& t = r.text;
        t.txtf_h = static_cast<float>(height);
        t.txtf_b = static_cast<float>(width);
        // The record holds at most 130 bytes of text, while W was measured from the full text.
        t.txtstr.Set(Utf8Cut(text, 130));
        t.txtcharset = charset;
        r.col = col;
        r.pat = pat;
        r.mark = mark;
        t.txtwinkel = angle;
        t.txtspiegeln = true;
        t.txtstyle = style;
        Turn(P, ref, angle);
        if (TextCentred) {
            t.txtori = TTextPosition::_center;
            // P is already turned, so the middle of the baseline is found by going half the width
            // along X and turning that point about P.
            tKoord Q{P.X + W / 2, P.Y};
            Turn(Q, P, angle);
            P = Q;
        } else {
            t.txtori = TTextPosition::_left;
        }
        t.txtoriv = TTextPositionV::_bottom;
        t.txtp = P;
        // Three sides are enough, since they touch all four corners; MeasureExtendedExtent turns
        // this mode on to measure texts by their frames.
        if (TextFrames) {
            tKoord A, B, C, D;
            GetTextCorners(r, A, B, 0, C, D, false);
            AddPrimitive(CAD_LINE, pat, A.X, A.Y, B.X, B.Y, col, mark, 0);
            AddPrimitive(CAD_LINE, pat, B.X, B.Y, C.X, C.Y, col, mark, 0);
            AddPrimitive(CAD_LINE, pat, C.X, C.Y, D.X, D.Y, col, mark, 0);
        } else {
            ExBuf.push_back(r);
        }
        CheckFinished(0);
        return;
    }

    if (!EnsureVecTextCharset(charset)) {
        CheckFinished(0);
        return;
    }
    const double ca = std::cos(angle), sa = std::sin(angle);
    const double w = width, h = height;
    // x and y are copies, so the layout can go on in unturned coordinates.
    auto turned = [&](double x, double y) {
        RotateKoordAboutCentre(x, y, X, Y, ca, sa);
        return tKoord{x, y};
    };
    auto drawGlyph = [&](char16_t ch, double ox, double oy, double f, uint8_t s, double widthFactor = 1.0) {
        const tKoord o = turned(ox, oy);
        StartGlyph(charset, ch, angle, o.X, o.Y, w * f * widthFactor, h * f, s, pat, col, mark);
        // Nothing is drawn for a glyph without strokes, such as a code above 255, but the caller
        // still advances by the character's width.
        if (GlyphLeft <= 0) return;
        tCadRealEnt out;
        while (NextGlyphPrimitive(out)) AppendPrimitive(out);
    };
    auto circle = [&](double cx, double cy, double r) { AddCircle(turned(cx, cy), col, r, pat, mark); };
    auto line = [&](double x0, double y0, double x1, double y1) {
        const tKoord a = turned(x0, y0), b = turned(x1, y1);
        AddPrimitive(CAD_LINE, pat, a.X, a.Y, b.X, b.Y, col, mark, 0);
    };

    double f = 1.0, r = 0;
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        double ox = P.X, oy = P.Y + r;
        // A caret changes size and height for the next character only. With h = 10, "m^2" draws
        // the 2 with height 6, raised by 4; two carets lower it by 4, and three draw a caret
        // itself at normal size. A caret at the end of the text is an ordinary character.
        if (text[i] == u'^' && i + 1 < n) {
            f = 0.6;
            r = 0.4 * h;
            ++i;
            if (text[i] == u'R') {
                f = 0.45;
                r = 0.55 * h;
                const double g = GetGlyphWidth(charset, u'R', style) * w * f;
                circle(ox + g / 2.1, oy + 0.75 * h, g / 1.5);
            } else if (text[i] == u'^' && i + 1 < n) {
                r = -0.4 * h;
                ++i;
                if (text[i] == u'^') {
                    f = 1.0;
                    r = 0;
                }
            }
            ox = P.X;
            oy = P.Y + r;
        }
        const char16_t c = text[i];
        const char16_t code = StrokeCode(c);
        char16_t ch = code;
        uint8_t s = style;
        double advanceFactor = f;
        switch (code) {
            // s is a fresh copy for each character, so the underline bit affects this letter
            // alone.
            case u'\u00E0': ch = u'a'; s |= 4; break;
            case u'\u2020':
                ch = u'a';
                circle(ox + 0.45 * w * f, oy + 0.9 * h * f, w * f / 7);
                break;
            case u'\u008F':
                ch = u'A';
                circle(ox + 0.55 * w * f, oy + 1.2 * h * f, w * f / 7);
                break;
            case u'@':
                ch = u'a';
                // The ring and the offset need the full f, so f is halved only after them. The
                // advance is set separately, or the next character would land inside the ring.
                circle(ox + 0.5 * w * f, oy + 0.4 * h * f, w * f / 2.3);
                ox += 0.3 * w * f;
                oy += 0.2 * h * f;
                advanceFactor = 1.0;
                f /= 2;
                break;
            case u'\u203A':
                ch = u'o';
                line(ox, oy, ox + 0.75 * w, oy + 0.75 * h);
                break;
            case u'\u009D':
                ch = u'O';
                line(ox + w / 4, oy, ox + w, oy + h);
                break;
            case u'\u2018':
            case u'\u2019':
                // The first half is drawn at once; the second, half a width further on, goes
                // through the common call below.
                drawGlyph(code == u'\u2018' ? u'a' : u'A', ox, oy, f, s);
                ox += w / 2;
                ch = code == u'\u2018' ? u'e' : u'E';
                break;
            default: break;
        }
        if (ch != c && ch == code && ch <= 255) {
            // a letter moved to its DOS position keeps its own proportional width
            const double own = GetGlyphWidth(charset, c, style), moved = GetGlyphWidth(charset, ch, style);
            drawGlyph(ch, ox, oy, f, s, moved > 0 ? own / moved : 1.0);
        } else {
            drawGlyph(ch, ox, oy, f, s);
        }
        P.X += GetGlyphWidth(charset, c, style) * w * advanceFactor;
        f = 1.0;
        r = 0;
        ++i;
    }
    CheckFinished(0);
}

// Loads a glyph for NextGlyphPrimitive. An unknown glyph zeroes both counters, so no stroke
// follows. The filler slots are not cleared here: the previous glyph must have been read to its
// end, or its wedges come out first.
void tVecCAD::StartGlyph(char charset, char16_t ch, double angle, double originX, double originY, double width,
                         double height, uint8_t style, uint8_t pat, uint8_t col, bool mark) {
    GlyphCharset = charset;
    const tVecText* font = ch > 255 ? nullptr : GetVecTextFont(charset);
    if (!font) {
        GlyphLeft = 0;
        GlyphUnderline = 0;
        return;
    }
    GlyphPat = pat;
    GlyphCol = col;
    GlyphMark = mark;
    GlyphStyle = style;
    if (ch == 0x9D) ch = u'O';
    GlyphChar = ch;
    GlyphFirst = GlyphCurrent = font->First(static_cast<uint8_t>(ch));
    GlyphLeft = font->Count(static_cast<uint8_t>(ch));
    GlyphUnderline = (style & 4) ? 1 : 0;
    if (GlyphLeft + GlyphUnderline > 0) {
        GlyphSin = std::sin(angle);
        GlyphCos = std::cos(angle);
        GlyphOriginX = originX;
        GlyphOriginY = originY;
        // Glyph coordinates are hundredths of the glyph's size. A glyph width of 0.8 and a text
        // width of 5 give 0.04 per unit.
        GlyphScaleX = GetGlyphWidth(charset, ch, style) * width / 100;
        GlyphScaleY = height / 100;
    }
}

// Gives the stroke placed and scaled but not yet turned; callers turn it afterwards, so that the
// slant follows the text's own axes. The slant moves a point sideways by a quarter of its height:
// 2.5 for a point 10 above the baseline.
void tVecCAD::GlyphStrokeToLine(const tGlyphStroke& stroke, tCadRealEnt& out) const {
    out.p0 = {GlyphOriginX + (stroke.x1 + 20) * GlyphScaleX, GlyphOriginY + stroke.y1 * GlyphScaleY};
    out.p1 = {GlyphOriginX + (stroke.x2 + 20) * GlyphScaleX, GlyphOriginY + stroke.y2 * GlyphScaleY};
    if (GlyphStyle & 2) {
        const double slant = std::fabs(GlyphScaleY) * SignOf(GlyphScaleX) / 4;
        out.p0.X += stroke.y1 * slant;
        out.p1.X += stroke.y2 * slant;
    }
}

bool tVecCAD::TakeFiller(tCadRealEnt& slot, tCadRealEnt& out, bool& delivered) {
    if (slot.typ != CAD_BAR) return false;
    const tCadRealEnt f = slot;
    // The slot is emptied even if the pattern forbids the wedge; otherwise it would stay occupied
    // for later strokes.
    slot.typ = CAD_DELETED;
    if (GlyphPat != 3) return false;
    out = f;
    delivered = true;
    return true;
}

void tVecCAD::AddJointFiller(const tGlyphStroke& current, uint8_t link, bool atEnd, double T) {
    const tVecText* font = GetVecTextFont(GlyphCharset);
    // Links count from 1 within the glyph, so link 1 is the stroke at GlyphFirst.
    const int32_t index = GlyphFirst - 1 + link;
    if (!font || index < 1 || index > font->GetSize()) return;
    const tGlyphStroke cur = atEnd ? Reversed(current) : current;
    tGlyphStroke linked = font->GetEnt(index);
    // Both strokes have to start at the joint, so that their directions point away from it and can
    // be compared.
    if (linked.x1 != cur.x1 || linked.y1 != cur.y1) linked = Reversed(linked);
    tCadRealEnt a, b;
    GlyphStrokeToLine(cur, a);
    GlyphStrokeToLine(linked, b);
    for (tCadRealEnt* e : {&a, &b})
        for (tKoord* p : {&e->p0, &e->p1}) RotateKoordAboutCentre(p->X, p->Y, GlyphOriginX, GlyphOriginY, GlyphCos, GlyphSin);
    const double a1 = DirectionAngle(a.p1.X - a.p0.X, a.p1.Y - a.p0.Y);
    const double a2 = DirectionAngle(b.p1.X - b.p0.X, b.p1.Y - b.p0.Y);
    const double delta = std::fabs(a2 - a1);
    // Strokes that continue each other in a straight line leave no open corner.
    if (std::fabs(delta - cPi) < 1e-5) return;
    double m = (a1 + a2) / 2;
    bool flipped = false;
    // The wedge belongs on the outer side of the bend. For directions of 0 and 90 degrees the mean
    // is 45, so half a turn is added to reach 225, and the corners q1 and q2 fall at 180 and 270.
    // Above half a turn the mean already points outwards.
    if (delta < cPi) {
        m += cPi;
        if (m > cTwoPi) m -= cTwoPi;
        flipped = true;
    }
    const double r = T / 2;
    const tKoord S = a.p0;
    const tKoord q1{S.X + r * std::cos(m + (delta - cPi) / 2), S.Y + r * std::sin(m + (delta - cPi) / 2)};
    const tKoord q2{S.X + r * std::cos(m - (delta - cPi) / 2), S.Y + r * std::sin(m - (delta - cPi) / 2)};
    const double len = KoordDistance(q1, q2);
    tCadRealEnt fill;
    InitCadEnt(fill, CAD_BAR, 3, GlyphCol);
    fill.mark = GlyphMark;
    fill.p0 = q1;
    fill.winkel = -DirectionAngle(q2.X - q1.X, q2.Y - q1.Y);
    fill.p1.X = len;
    // Distance from the joint to the line between q1 and q2: r = 1 and a right angle give a length
    // of 1.414 and a thickness of 0.707. The max keeps rounding from producing a negative root.
    fill.p1.Y = std::sqrt(std::max(0.0, r * r - (len / 2) * (len / 2)));
    if (flipped) fill.p1.Y = -fill.p1.Y;
    (FillerA.typ == CAD_DELETED ? FillerA : FillerB) = fill;
}

bool tVecCAD::NextGlyphPrimitive(tCadRealEnt& out) {
    bool delivered = false;
    // A stroke can leave two wedges, one for each end, and there are two slots, so they have to be
    // handed out before the next stroke is read.
    if (TakeFiller(FillerB, out, delivered) || TakeFiller(FillerA, out, delivered)) return delivered;
    const tVecText* font = GetVecTextFont(GlyphCharset);
    while (GlyphLeft + GlyphUnderline > 0) {
        InitCadEnt(out, CAD_LINE203, GlyphPat, GlyphCol);
        out.mark = GlyphMark;
        bool underline = false;
        tGlyphStroke stroke{};
        // The underline comes first and once per glyph, without using up a stroke. It lies 20
        // units below the baseline.
        if (GlyphUnderline == 1) {
            out.p0 = {GlyphOriginX, GlyphOriginY - 20 * GlyphScaleY};
            out.p1 = {GlyphOriginX + 120 * GlyphScaleX, out.p0.Y};
            GlyphUnderline = 0;
            underline = true;
        } else {
            if (!font || GlyphCurrent < 1 || GlyphCurrent > font->GetSize()) {
                GlyphLeft = 0;
                return false;
            }
            stroke = font->GetEnt(GlyphCurrent);
            GlyphStrokeToLine(stroke, out);
            ++GlyphCurrent;
            --GlyphLeft;
        }
        for (tKoord* p : {&out.p0, &out.p1}) RotateKoordAboutCentre(p->X, p->Y, GlyphOriginX, GlyphOriginY, GlyphCos, GlyphSin);
        if (!(GlyphStyle & 1)) return true;
        const double dx = out.p1.X - out.p0.X, dy = out.p1.Y - out.p0.Y;
        const double L = std::hypot(dx, dy);
        const double T = 100 * GlyphScaleY / 9;
        // A stroke without length has no direction, and L is a divisor below, so the loop goes on
        // to the next one.
        if (L < 1e-5) continue;
        out.typ = CAD_BAR;
        out.winkel = -DirectionAngle(dx, dy);
        // A bar starts on its edge, not on its centre line, so p0 moves aside by half the
        // thickness; p1 then holds length and thickness instead of an end point.
        out.p0.X += (T / 2) * -dy / L;
        out.p0.Y += (T / 2) * dx / L;
        out.p1 = {L, T};
        if (!underline) {
            if (stroke.linkStart) AddJointFiller(stroke, stroke.linkStart, false, T);
            if (stroke.linkEnd) AddJointFiller(stroke, stroke.linkEnd, true, T);
        }
        return true;
    }
    return false;
}

}  // namespace quor
