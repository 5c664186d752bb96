/*
 * Works out how much room drawing texts take and how they must be placed to stay readable. Widths
 * come from the vector font for a unit character width and are scaled afterwards; line counts give
 * the heights. From these, rectangles are built around the reference point and turned by the text
 * angle. Several functions change the caller's size, angle or point in place, and there the sign
 * of a size carries direction, not just its amount.
 */
#include "cad/TextFrames.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/Basics.CodeTables.h"
#include "base/Conversions.h"
#include "base/TextRoutines.h"
#include "cad/CAD.Routines.h"
#include "cad/CadGeometry.h"
#include "cad/CadText.h"
#include "cad/VecText.h"

namespace quor {

namespace {

constexpr double cRadToDeg = 180.0 / cPi;

// Tiny angles snap to exactly 0, so unrotated text gets edges exactly parallel to the axes.
void CosSin(double a, double& c, double& s) {
    if (std::fabs(a) < 1e-5) {
        c = 1;
        s = 0;
    } else {
        c = std::cos(a);
        s = std::sin(a);
    }
}

// A '\r' ends a line and '\n' is dropped, so "\r\n" counts once and a lone '\n' does not break.
// The result has at least one line, even for empty text.
std::vector<std::u16string> SplitLines(const std::string& utf8) {
    std::vector<std::u16string> lines(1);
    for (char16_t c : Utf8ToUtf16(utf8)) {
        if (c == u'\r')
            lines.emplace_back();
        else if (c != u'\n')
            lines.back() += c;
    }
    return lines;
}

// Degrees of the direction a->b in 0..360.
double DirDeg(const tKoord& a, const tKoord& b) { return DirectionAngle(b.X - a.X, b.Y - a.Y) * cRadToDeg; }

// The tolerance leaves values a hair outside the range alone, so -0.000001 does not jump to almost
// 360.
double Into360(double d) {
    while (d < -1e-5) d += 360;
    while (d >= 360 + 1e-5) d -= 360;
    return d;
}

void Turn(tKoord& p, const tKoord& centre, double angle) {
    double c, s;
    CosSin(angle, c, s);
    RotateKoordAboutCentre(p.X, p.Y, centre.X, centre.Y, c, s);
}

double Width16(std::u16string_view s, uint8_t style, char charset) { return GetVecTextWidth(s, style, charset, true); }
double Width8(std::string_view s, uint8_t style, char charset) { return Width16(Utf8ToUtf16(s), style, charset); }

}  // namespace

void PointSizeToTextSize(double pt, float& height, float& width) {
    height = static_cast<float>(pt / 1.5 / 72 * 25.39999999);
    width = static_cast<float>(0.834 * height);
}

bool IsMultilineTextEnt(const tCadExtraEnt& e) {
    return e.typ == EX_BIGTEXT && e.text.bigtext != nullptr && e.text.bigtext->NameFlag();
}

void GetTextCorners(const tCadExtraEnt& e, tKoord& A, tKoord& B, double margin, tKoord& C, tKoord& D, bool flip) {
    const auto& t = e.text;
    const bool big = e.typ == EX_BIGTEXT;
    std::string text;
    double h, w;
    if (big) {
        float fh, fw;
        PointSizeToTextSize(t.bigpt, fh, fw);
        h = fh * (t.bigsizey < 0 ? -1.0 : 1.0) * t.bigabst;
        w = fw * (t.bigsizex < 0 ? -1.0 : 1.0);
        if (t.bigtext) text = t.bigtext->GetText();
    } else {
        text = DecodeFileTextOemHash(t.txtstr.Str());
        h = t.txtf_h;
        w = t.txtf_b;
    }
    const auto lines = SplitLines(text);
    double W = 0, H = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const double lw = Width16(lines[i], t.txtstyle, t.txtcharset) * w;
        // With a negative width factor the line widths are negative, so the longest line is the
        // minimum.
        W = i == 0 ? lw : (w > 0 ? std::max(W, lw) : std::min(W, lw));
        H += h;
        // The gap between lines is half a line height for big text and a fifth otherwise: three
        // normal lines of height 5 give 15 + 2 = 17.
        if (i > 0) H += big ? h / 2 : h / 5;
    }
    double c, s;
    CosSin(t.txtwinkel, c, s);
    const tKoord b{W * c, -W * s};
    tKoord u{H * s, H * c};
    const tKoord o{margin * s, margin * c};
    A = t.txtp;
    if (!big) {
        if (t.txtori == TTextPosition::_center) A = {A.X - b.X / 2, A.Y - b.Y / 2};
        if (t.txtori == TTextPosition::_right) A = {A.X - b.X, A.Y - b.Y};
        if (t.txtoriv == TTextPositionV::_centerV) A = {A.X - u.X / 2, A.Y - u.Y / 2};
        if (t.txtoriv == TTextPositionV::_top) A = {A.X - u.X, A.Y - u.Y};
    }
    A = {A.X - o.X, A.Y - o.Y};
    u = {u.X + 2 * o.X, u.Y + 2 * o.Y};
    B = {A.X + b.X, A.Y + b.Y};
    const double f = flip ? -1 : 1;
    C = {B.X + f * u.X, B.Y + f * u.Y};
    D = {A.X + f * u.X, A.Y + f * u.Y};
}

void OrientTextUpright(std::string_view raw, uint8_t style, char charset, TTextPosition halign, TTextPositionV valign,
                       float& width, float& height, double& angle, tKoord& point, bool yDown, int16_t viewAngle) {
    const std::string text = DecodeFileTextOemHash(raw);
    const double w = text == std::string(1, '\0') ? width : Width8(text, style, charset) * width;
    const int n = 1 + static_cast<int>(std::count(text.begin(), text.end(), '\r'));
    const double H = n * height + (n - 1) * height / 5;
    tKoord A = point;
    if (halign == TTextPosition::_center) A.X -= w / 2;
    if (halign == TTextPosition::_right) A.X -= w;
    if (valign == TTextPositionV::_centerV) A.Y -= H / 2;
    if (valign == TTextPositionV::_top) A.Y -= H;
    tKoord B{A.X + w, A.Y}, C{A.X + w, A.Y + H}, D{A.X, A.Y + H};
    for (tKoord* k : {&A, &B, &C, &D}) Turn(*k, point, angle);
    double alpha = Into360(DirDeg(A, B));
    const double d = Into360(alpha - viewAngle);
    // Text pointing left as seen from viewAngle is turned round by exchanging its ends. Exactly 90
    // and 270 degrees stay as they are; 180 becomes 0.
    if (d > 90 + 1e-5 && d < 270 - 1e-5) {
        std::swap(A, B);
        std::swap(C, D);
        alpha = Into360(DirDeg(A, B));
    }
    // Tells on which side of the reading direction D lies. The exchange above reverses that side,
    // so the anchor moves to the opposite long edge.
    const double e = Into360(DirDeg(A, D) - alpha);
    const bool right = std::fabs(e - 90) < 1e-5;
    tKoord anchor;
    if (!yDown) {
        anchor = right ? A : D;
        height = std::fabs(height);
    } else {
        anchor = right ? D : A;
        height = -std::fabs(height);
    }
    width = std::fabs(width);
    angle = -alpha * cPi / 180;
    if (halign != TTextPosition::_left || valign != TTextPositionV::_bottom) {
        // The anchor is still a corner. It is turned back to the unrotated position, shifted there
        // to the alignment point, then turned by the new angle. point is the centre of both turns,
        // so it may only be overwritten afterwards.
        Turn(anchor, point, -angle);
        if (halign == TTextPosition::_center) anchor.X += w / 2;
        if (halign == TTextPosition::_right) anchor.X += w;
        if (valign == TTextPositionV::_centerV) anchor.Y += height / 2.0;
        if (valign == TTextPositionV::_top) anchor.Y += height;
        Turn(anchor, point, angle);
    }
    point = anchor;
}

// Runs a dummy text at the origin to get the new angle and the signs; the amounts of width and
// height stay the caller's.
void OrientTextAngle(float& width, float& height, double& angle, bool yDown, int16_t viewAngle) {
    tKoord p{0, 0};
    float w = width, h = height;
    OrientTextUpright("Test", 0, 'P', TTextPosition::_left, TTextPositionV::_bottom, w, h, angle, p, yDown, viewAngle);
    width = std::copysign(std::fabs(width), w);
    height = std::copysign(std::fabs(height), h);
}

// RectCorners must see the old signed sizes, so it runs before they are replaced. The new height
// is negative: 4 lines of 12 pt (2.82 high) with bigabst 1 give -16.9.
void NormalizeBigTextBox(tCadExtraEnt& e) {
    auto& t = e.text;
    tKoord c1, c2, c3, ref;
    RectCorners(t.txtp, t.bigsizex, t.bigsizey, t.txtwinkel, c1, c2, c3, ref);
    t.txtp = ref;
    if (t.bigtext) t.biglines = t.bigtext->LineCount();
    float h, w;
    PointSizeToTextSize(t.bigpt, h, w);
    t.bigsizex = std::fabs(t.bigsizex);
    t.bigsizey = -t.biglines * h * t.bigabst * 1.5;
}

// Expects main, upper and lower separated by '\x01'. Without a separator everything is main; with
// just one, lower stays empty.
void SplitTextParts(std::string_view text, std::string& upper, std::string& lower, std::string& main) {
    upper.clear();
    lower.clear();
    const auto a = text.find('\x01');
    main = std::string(text.substr(0, a));
    if (a == std::string_view::npos) return;
    const auto rest = text.substr(a + 1);
    const auto b = rest.find('\x01');
    // b may be npos, the largest size_t, so min then yields 255.
    upper = std::string(rest.substr(0, std::min<std::size_t>(b, 255)));
    if (b != std::string_view::npos) lower = std::string(rest.substr(b + 1, 255));
}

double GetDimTextWidth(std::string_view text, uint8_t style, char charset, double tolFactor) {
    std::string upper, lower, main;
    SplitTextParts(text, upper, lower, main);
    // Upper and lower share one column, so only the wider counts, scaled by tolFactor.
    double w = std::max(Width8(upper, style, charset), Width8(lower, style, charset)) * tolFactor;
    int32_t whole = 0, den = 0, num = 0;
    std::string prefix, suffix;
    if (TryParseFraction(main, whole, den, num, prefix, suffix)) {
        w += Width8(" " + std::to_string(num) + "/" + std::to_string(den), style, charset);
        // A whole part of 0 is left out, so 1/2 is not measured as "0 1/2".
        if (whole != 0) w += Width8(std::to_string(whole), style, charset);
        w += Width8(prefix + suffix, style, charset);
    } else {
        w += Width8(main, style, charset);
    }
    return w;
}

}  // namespace quor
