// Drawing texts painted with outline fonts placed glyph by glyph on the advances of the stroke
// fonts, so that both renderings take the same room; right-to-left texts are reordered first.
#include <QPainterPath>
#include <QString>
#include <QTransform>
#include <cmath>

#include "base/Basics.CodeTables.h"
#include "base/Basics.Languages.h"
#include "base/Conversions.h"
#include "cad/CAD.Routines.h"
#include "cad/CadLabels.h"
#include "cad/CadText.h"
#include "cad/TextFrames.h"
#include "cad/VecText.h"
#include "cadview/dirFkt.h"
#include "cadview/quorcad.h"

namespace quor {

namespace {

constexpr double kRadToDeg = 57.29577951308232;

// The size is passed along with the data, so a text holding a zero byte is converted in full.
std::u16string ToU16(const std::string& utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())).toStdU16String();
}

// Reorders only when the current language is right-to-left; otherwise the converted text comes
// back as it was. DrawTextEnt uses this for single texts, while DrawFontTextLine does the same
// step itself for split ones.
std::u16string Ordered(const std::string& utf8) {
  std::u16string text = ToU16(utf8);
  if (CurrentLanguageIsRightToLeft()) {
    TdirFkt f;
    text = f.GetSortedText(text, true);
  }
  return text;
}

// Adds one glyph as GlyphOut would write it (baseline origin at (X, Y), turned by the escapement).
void AddGlyph(QPainterPath& path, int X, int Y, const std::u32string& glyph, const TCanvas::TGlyphFont& g) {
  if (glyph.empty() || g.Height == 0) return;
  QPainterPath one;
  one.addText(QPointF(0, 0), TCanvas::GlyphQFont(g), QString::fromUcs4(glyph.data(), static_cast<qsizetype>(glyph.size())));
  QTransform t;
  // Qt applies the step added last to the points first, so the glyph turns about its own baseline
  // origin and only then moves to (X, Y). Swapping the two calls would swing it around the canvas
  // origin.
  t.translate(X, Y);
  // Escapement counts tenths of a degree counter-clockwise, whereas Qt turns clockwise on a y-down
  // surface. An escapement of 900 therefore becomes rotate(-90).
  if (g.Escapement != 0) t.rotate(-g.Escapement / 10.0);
  path.addPath(t.map(one));
}

// Fills the collected glyphs with a solid brush of color, without an outline.
void FillGlyphPath(TCanvas& ACanvas, const QPainterPath& path, TColor color) {
  if (path.isEmpty()) return;
  // Pen and brush are kept as copies and put back at the end, so the caller's next drawing is not
  // affected by the cleared pen.
  const TPen oldPen = ACanvas.Pen();
  const TBrush oldBrush = ACanvas.Brush();
  ACanvas.Pen().Style = psClear;
  ACanvas.Brush() = {color, bsSolid};
  // Overlapping outlines (a glyph and its hole) come as one polygon, filled by the alternate rule.
  for (const QPolygonF& poly : path.toFillPolygons()) {
    std::vector<TPoint> pts;
    pts.reserve(static_cast<std::size_t>(poly.size()));
    for (const QPointF& p : poly) pts.push_back({static_cast<int>(std::lround(p.x())), static_cast<int>(std::lround(p.y()))});
    // Fewer than three points enclose no area.
    if (pts.size() >= 3) ACanvas.Polygon(pts.data(), static_cast<int>(pts.size()));
  }
  ACanvas.Pen() = oldPen;
  ACanvas.Brush() = oldBrush;
}

// Carries the numbered fields over to the canvas font: v1 and v2 are pixel sizes, v3 is an angle
// in tenths of a degree, and v5 and v6 are flags where any nonzero value means set.
TCanvas::TGlyphFont GlyphFont(const tQuorFontInfo& fi) {
  TCanvas::TGlyphFont g;
  g.Height = fi.v1;
  g.AvgWidth = fi.v2;
  g.Escapement = fi.v3;
  g.Weight = fi.v4;
  g.Italic = fi.v5 != 0;
  g.Underline = fi.v6 != 0;
  g.Face = fi.name;
  return g;
}

// The signs of bigsizex and bigsizey pass into w and h, so a mirrored text stays mirrored, while
// the amounts come from the point size. Only the height is also multiplied by bigabst.
void SizeOfBigText(const tCadExtraEnt& ex, double& h, double& w) {
  float fh = 0, fw = 0;
  PointSizeToTextSize(ex.text.bigpt, fh, fw);
  h = (ex.text.bigsizey < 0 ? -1.0 : 1.0) * fh * ex.text.bigabst;
  w = (ex.text.bigsizex < 0 ? -1.0 : 1.0) * fw;
}

}  // namespace

// Works out one pixel font for the whole entity, then either splits the entity into lines for
// DrawFontTextLine or paints it directly through DrawFontText. ex is changed on the way:
// uprighting and the half turn below write into the caller's record.
void TQuorIMG::DrawTextEnt(const tCadRealEnt& e, tCadExtraEnt& ex, TCanvas& ACanvas, const TRect& Rect,
                           const TOrigin& o, TColor penColour) {
  (void)e;
  auto& t = ex.text;
  if (t.txtspiegeln && ex.typ != EX_BIGTEXT)
    OrientTextUpright(t.txtstr.Str(), t.txtstyle, t.txtcharset, t.txtori, t.txtoriv, t.txtf_b, t.txtf_h, t.txtwinkel,
                      t.txtp, vc->NullPunktOben, vc->Verdreh);
  double h, w;
  if (ex.typ == EX_BIGTEXT) {
    SizeOfBigText(ex, h, w);
  } else {
    h = t.txtf_h;
    w = t.txtf_b;
    // Negating both sizes and adding a half turn gives the same picture with a positive height: h
    // = -2, w = 1 at angle 0 becomes h = 2, w = -1 at angle pi.
    if (h < 0) {
      h = -h;
      w = -w;
      t.txtwinkel += 3.141592653589793;
    }
  }
  tQuorFontInfo fi;
  fi.name = t.txtcharset == 'P' ? "ARIAL" : "COURIER NEW";
  // Sizes in pixels, made positive because mirroring is carried by w and the angle. With w = h = 2
  // and a scale of 10 in both directions, v2 is 15.94 rounded to 16 and v1 is 30.
  fi.v2 = std::abs(static_cast<int>(std::lround(w * o.sx * 0.797)));
  fi.v1 = std::abs(static_cast<int>(std::lround(h * o.sy * 1.5)));
  // Radians become tenths of a degree with the sign reversed: pi/2 gives -900.
  fi.v3 = -static_cast<int>(std::lround(t.txtwinkel * kRadToDeg * 10));
  // Style bits 1, 2 and 4 reach the font as weight, italic and underline only when printing.
  if (toPrinter) {
    fi.v4 = (t.txtstyle & 1) ? 700 : 400;
    fi.v5 = (t.txtstyle & 2) ? 1 : 0;
    fi.v6 = (t.txtstyle & 4) ? 1 : 0;
  }
  // Skipped only when both sizes round to zero; a text with one of them left goes on.
  if (fi.v1 == 0 && fi.v2 == 0) return;
  // The origin rectangle of texts: Rect with its corner at the painter's origin.
  const TRect origin = quor::Rect(static_cast<int>(std::lround(o.ox)), static_cast<int>(std::lround(o.oy)), Rect.Right,
                                  Rect.Bottom);
  if (ex.typ == EX_NAMEDTEXT || IsMultilineTextEnt(ex)) {
    auto lines = CreateLabelEnts(ex, 0, false, false, false, true);
    // Entries count from 1. If no list comes back the loop does not run and nothing is painted.
    for (int32_t i = 1; lines && i <= lines->GetSize(); ++i) {
      tCadRealEnt lh;
      tCadExtraEnt lx;
      lines->GetEntEx(i, lh, lx);
      if (lh.typ == CAD_EXTENDED && IsTextKind(lx.typ)) DrawFontTextLine(lx, o, origin, fi, penColour, ACanvas);
    }
    return;
  }
  const std::u16string text = Ordered(DecodeFileText(t.txtstr.Str(), true, true));
  DrawFontText(t.txtp, t.txtori, o.sx, o.sy, h, w, t.txtwinkel, t.txtoriv, text, t.txtcharset, t.txtstyle, origin, fi,
               penColour, ACanvas);
}

// Paints one piece of a split text. The font fi is shared by all pieces, but size, angle and
// alignment come from the piece itself.
void TQuorIMG::DrawFontTextLine(const tCadExtraEnt& part, const TOrigin& o, const TRect& rect, const tQuorFontInfo& fi,
                                TColor color, TCanvas& ACanvas) {
  tKoord pos = part.text.txtp;
  double h, w, angle;
  std::u16string text;
  if (part.typ == EX_BIGTEXT) {
    SizeOfBigText(part, h, w);
    angle = part.text.txtwinkel;
    text = part.text.bigtext ? ToU16(part.text.bigtext->GetText()) : std::u16string();
    // Moves the anchor across the text's box to suit the alignment, since DrawFontText later
    // shifts back by the measured text width. At angle 0 with bigsizex = 10, a centred text moves
    // by 5 and a right-aligned one by 10.
    const double a = angle;
    double fx = 0, fy = 0;
    if (part.text.txtori == TTextPosition::_right) fx = 1;
    if (part.text.txtori == TTextPosition::_center) fx = 0.5;
    pos.X += fx * std::cos(a) * part.text.bigsizex;
    pos.Y += -fx * std::sin(a) * part.text.bigsizex;
    if (part.text.txtoriv == TTextPositionV::_top) fy = 1;
    if (part.text.txtoriv == TTextPositionV::_centerV) fy = 0.5;
    pos.X += -fy * std::sin(a) * part.text.bigsizey;
    pos.Y += fy * std::cos(a) * part.text.bigsizey;
  } else {
    tCadExtraEnt p = part;
    auto& t = p.text;
    OrientTextUpright(t.txtstr.Str(), t.txtstyle, t.txtcharset, t.txtori, t.txtoriv, t.txtf_b, t.txtf_h, t.txtwinkel,
                      t.txtp, vc->NullPunktOben, vc->Verdreh);
    h = t.txtf_h;
    w = t.txtf_b;
    angle = t.txtwinkel;
    text = ToU16(DecodeFileText(part.text.txtstr.Str(), true, true));
  }
  // Must happen before DrawFontText, which places the characters strictly in string order.
  if (CurrentLanguageIsRightToLeft()) {
    TdirFkt f;
    text = f.GetSortedText(text, true);
  }
  DrawFontText(pos, part.text.txtori, o.sx, o.sy, h, w, angle, part.text.txtoriv, text, part.text.txtcharset,
               part.text.txtstyle, rect, fi, color, ACanvas);
}

// Walks the text with a pen position x that advances by stroke font widths. Each glyph is placed
// on an unturned baseline, rotated about pos and then converted to pixels, so alignment and raised
// characters also hold for turned texts.
void TQuorIMG::DrawFontText(tKoord pos, TTextPosition ori, double fx, double fy, double h, double w, double winkel,
                            TTextPositionV oriv, const std::u16string& text, char charset, uint8_t style,
                            const TRect& rect, const tQuorFontInfo& fi, TColor color, TCanvas& ACanvas) {
  if (fi.v3 != 0) {
    const double esc = fi.v3 / 10.0;
    double a = winkel * kRadToDeg;
    if (!NoMoveMir) a = -a;
    if (w < 0) a += 180;
    // Reduces the difference between text angle and font escapement to less than one full turn. At
    // exactly half a turn, the side alignment and the advance direction are swapped. For example,
    // 90 degrees with v3 = -900, NoMoveMir off and w < 0 gives a = 90 against -90, so left becomes
    // right and w turns positive.
    const double q = (a - esc) / 360;
    const double d = std::fabs((q - std::trunc(q)) * 360);
    if (std::fabs(d - 180) < 1e-5) {
      if (ori == TTextPosition::_left)
        ori = TTextPosition::_right;
      else if (ori == TTextPosition::_right)
        ori = TTextPosition::_left;
      w = -w;
    }
  }
  double dx = 0, dy = 0;
  // GetVecTextWidth is scaled by w: a width of 4 with w = 2 shifts a centred text by -4 and a
  // right-aligned one by -8.
  if (ori == TTextPosition::_center) dx = -GetVecTextWidth(text, style, charset, false) * w / 2;
  if (ori == TTextPosition::_right) dx = -GetVecTextWidth(text, style, charset, false) * w;
  if (oriv == TTextPositionV::_centerV) dy = -h / 2;
  if (oriv == TTextPositionV::_top) dy = -h;
  double x = pos.X, y = pos.Y, k = 1, r = 0;
  const std::size_t n = text.size();
  std::size_t i = 0;
  const TCanvas::TGlyphFont base = GlyphFont(fi);
  const bool asPath = QuorCadTextPath();
  QPainterPath path;
  while (i < n) {
    const tKoord q{x + dx, y + r + dy};
    // A caret changes scale and height for the next glyph only. In "m^2" with h = 10, the 2 is
    // drawn at 0.6 of the size and 4 higher; "^^2" lowers it by 4 instead. A caret in last place
    // is drawn as an ordinary character.
    if (text[i] == u'^' && i + 1 < n) {
      k = 0.6;
      r = 0.4 * h;
      ++i;
      if (text[i] == u'R') {
        k = 0.45;
        r = 0.55 * h;
      } else if (text[i] == u'^' && i + 1 < n) {
        r = -0.4 * h;
        ++i;
        if (text[i] == u'^') {
          k = 1;
          r = 0;
        }
      }
      // Goes round again without drawing, because q at the top of the loop has to be worked out
      // anew with the changed r.
      continue;
    }
    const char16_t ch = text[i];
    tKoord turned;
    RotateKoordAbout(pos, q, turned, winkel);
    int X = 0, Y = 0;
    World2Screen(turned.X, turned.Y, fx, fy, X, Y, rect);
    TCanvas::TGlyphFont g = base;
    std::u32string glyph(1, static_cast<char32_t>(ch));
    // Only face and glyph are replaced; the advance below is still looked up for code 224.
    if (ch == 224) {
      g.Face = "SYMBOL";
      glyph = U"\u03B1";  // the symbol face's "a"
    } else if (std::fabs(1 - k) >= 1e-5) {
      g.Height = static_cast<int>(std::lround(fi.v1 * k));
      g.AvgWidth = static_cast<int>(std::lround(fi.v2 * k));
    }
    if (asPath)
      AddGlyph(path, X, Y, glyph, g);
    else
      ACanvas.GlyphOut(X, Y, glyph, g, color);
    // The advance needs the k this glyph was drawn with, so the reset to normal size and height
    // has to follow it.
    x += w * GetGlyphWidth(charset, ch, style) * k;
    k = 1;
    r = 0;
    ++i;
  }
  if (asPath) FillGlyphPath(ACanvas, path, color);
}

// Paints a fraction as two small numbers with a line between, or any other text in full size, and
// reports the width taken in asz. With a numerator of 0 nothing is painted and asz keeps the
// caller's value, so it should be set beforehand.
void TQuorIMG::SetFractionText(const std::string& afractiontext, const tCadExtraEnt& aex, const tKoord& atxtkoord,
                               const TRect& arect, TCanvas& acanvas, const tQuorFontInfo& afi, double afx, double afy,
                               double& asz) {
  int32_t whole = 0, den = 0, num = 0;
  std::string prefix, suffix;
  const auto& t = aex.text;
  const TColor colour = acanvas.Pen().Color;
  if (TryParseFraction(afractiontext, whole, den, num, prefix, suffix)) {
    if (num == 0) return;
    // Font and text sizes shrink by the same 0.55, because DrawFontText takes glyph sizes from the
    // font but advances from ww. A v1 of 30 gives 16.5, cut to 16.
    tQuorFontInfo small = afi;
    small.v1 = static_cast<int32_t>(std::trunc(afi.v1 * 0.55));
    small.v2 = static_cast<int32_t>(std::trunc(afi.v2 * 0.55));
    const double hh = t.txtf_h * 0.55, ww = t.txtf_b * 0.55;
    const std::u16string ns = ToU16(std::to_string(num)), ds = ToU16(std::to_string(den));
    const double numW = GetVecTextWidth(ns, t.txtstyle, t.txtcharset, false) * ww;
    const double denW = GetVecTextWidth(ds, t.txtstyle, t.txtcharset, false) * ww;
    // The wider of the two numbers sets the length of the line and the reported width.
    const double m = std::max(numW, denW);
    const double off = t.txtori == TTextPosition::_left ? m / 2 : -m / 2;
    tKoord p = atxtkoord;
    SetTxtKoord(p, t.txtwinkel, off, 0.6 * t.txtf_h);
    DrawFontText(p, t.txtori, afx, afy, hh, ww, t.txtwinkel, t.txtoriv, ns, t.txtcharset, t.txtstyle, arect, small,
                 colour, acanvas);
    // Starts again from the anchor, since SetTxtKoord has already moved p for the numerator.
    p = atxtkoord;
    SetTxtKoord(p, t.txtwinkel, off, -0.1 * t.txtf_h);
    DrawFontText(p, t.txtori, afx, afy, hh, ww, t.txtwinkel, t.txtoriv, ds, t.txtcharset, t.txtstyle, arect, small,
                 colour, acanvas);
    tKoord a = atxtkoord, b = atxtkoord;
    SetTxtKoord(a, t.txtwinkel, 0, 0.6 * t.txtf_h);
    SetTxtKoord(b, t.txtwinkel, t.txtori == TTextPosition::_left ? m : -m, 0.6 * t.txtf_h);
    int x1, y1, x2, y2;
    World2Screen(a.X, a.Y, afx, afy, x1, y1, arect);
    World2Screen(b.X, b.Y, afx, afy, x2, y2, arect);
    DrawPatternLine(acanvas, x1, y1, x2, y2, 3);
    // Adds 5 percent to the wider number as a gap: m = 4 reports 4.2.
    asz = 1.05 * m;
    return;
  }
  const std::u16string text = ToU16(afractiontext);
  const double width = GetVecTextWidth(text, t.txtstyle, t.txtcharset, false) * t.txtf_b;
  tKoord p = atxtkoord;
  SetTxtKoord(p, t.txtwinkel, width, 0);
  DrawFontText(p, t.txtori, afx, afy, t.txtf_h, t.txtf_b, t.txtwinkel, t.txtoriv, text, t.txtcharset, t.txtstyle,
               arect, afi, colour, acanvas);
  asz = width;
}

}  // namespace quor
