/*
 * Draws the parts of a tree or list row straight onto a canvas and shortens text to a pixel width.
 * The check box and radio button try the themed drawing first and fall back to a classic look. The
 * caller passes the rectangles, which AlignRect can position beforehand. Nothing is kept between
 * calls except the check box size, which is worked out once.
 */
#include "controls/TreeListPaint.h"

#include <QApplication>
#include <QFontMetrics>
#include <QStyle>

#include "platform/ui/StringUtils.h"
#include "platform/ui/Themes.h"

namespace quor {

// The size is worked out on the first call and kept for the rest of the run, so a later style
// change does not alter it. The cast fails without a widget application, and the 13 x 13 fallback
// is then what stays.
TPoint CheckboxSize() {
  static const TPoint size = [] {
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) && QApplication::style()) {
      int w = QApplication::style()->pixelMetric(QStyle::PM_IndicatorWidth);
      int h = QApplication::style()->pixelMetric(QStyle::PM_IndicatorHeight);
      if (w > 0 && h > 0) return TPoint{w, h};
    }
    return TPoint{13, 13};
  }();
  return size;
}

TPoint ExpandButtonSize() { return {9, 9}; }

// Moves aContentRect without resizing it, since both edges of an axis get the same shift. Centring
// a width of 9 at 0 in 0..20 shifts by 11 / 2 = 5, giving 5..14; content larger than aRect sticks
// out on both sides.
void TGeneralPaint::AlignRect(const TRect& aRect, TRect& aContentRect, TAlignment aAlignment,
                              TTextLayout aAlignmentV) {
  int dx = 0, dy = 0;
  switch (aAlignment) {
    case taLeftJustify: dx = aRect.Left - aContentRect.Left; break;
    case taRightJustify: dx = aRect.Right - aContentRect.Right; break;
    case taCenter: dx = (aRect.Right + aContentRect.Left - aRect.Left - aContentRect.Right) / 2; break;
  }
  switch (aAlignmentV) {
    case tlTop: dy = aRect.Top - aContentRect.Top; break;
    case tlBottom: dy = aRect.Bottom - aContentRect.Bottom; break;
    case tlCenter: dy = (aRect.Bottom + aContentRect.Top - aRect.Top - aContentRect.Bottom) / 2; break;
  }
  aContentRect.Left += dx;
  aContentRect.Right += dx;
  aContentRect.Top += dy;
  aContentRect.Bottom += dy;
}

void TGeneralPaint::DrawCheckbox(TCanvas& aCanvas, const TRect& aRect, bool aChecked, bool aEnabled) {
  TPoint size{aRect.Width(), aRect.Height()};
  TCheckBoxElementState st;
  st.Checked = aChecked;
  st.Disabled = !aEnabled;
  if (!DrawThemedCheckBox(aCanvas, aRect, size, st)) DrawFrameControlCheckBox(aCanvas, aRect, size, aChecked, !aEnabled);
}

void TGeneralPaint::DrawRadio(TCanvas& aCanvas, const TRect& aRect, bool aChecked, bool aEnabled) {
  TPoint size{aRect.Width(), aRect.Height()};
  // Returns before the brush and pen are changed, so this path has nothing to restore.
  if (DrawThemedRadioButton(aCanvas, aRect, size, aChecked, aEnabled)) return;
  // Classic look: a white circle with a dark outline and a dot when checked.
  TBrush oldBrush = aCanvas.Brush();
  TPen oldPen = aCanvas.Pen();
  aCanvas.Brush() = TBrush{aEnabled ? clWindow : clBtnFace, bsSolid};
  aCanvas.Pen() = TPen{clBtnShadow, 1, psSolid};
  aCanvas.Ellipse(aRect);
  if (aChecked) {
    aCanvas.Brush().Color = aEnabled ? clWindowText : clGrayText;
    aCanvas.Pen().Color = aCanvas.Brush().Color;
    int cx = (aRect.Left + aRect.Right) / 2, cy = (aRect.Top + aRect.Bottom) / 2;
    aCanvas.Ellipse(Rect(cx - 2, cy - 2, cx + 2, cy + 2));
  }
  aCanvas.Brush() = oldBrush;
  aCanvas.Pen() = oldPen;
}

void TGeneralPaint::DrawExpandBtn(TCanvas& aCanvas, const TRect& aRect, bool aExpanded) {
  const int L = aRect.Left, T = aRect.Top, R = aRect.Right, B = aRect.Bottom;
  // Colour and width stay as the caller set them, and the pen remains solid afterwards.
  aCanvas.Pen().Style = psSolid;
  // Line ends are exclusive: every segment stops one pixel short.
  auto line = [&](int x1, int y1, int x2, int y2) {
    int dx = (x2 > x1) - (x2 < x1), dy = (y2 > y1) - (y2 < y1);
    if (dx == 0 && dy == 0) return;
    aCanvas.MoveTo(x1, y1);
    aCanvas.LineTo(x2 - dx, y2 - dy);
  };
  line(L, T, R - 1, T);
  line(R - 1, T, R - 1, B - 1);
  line(R - 1, B - 1, L, B - 1);
  line(L, B - 1, L, T);
  // For a button at 0..9 the bar runs along y = 4 from x = 2 to 6; the upright at x = 4 turns the
  // minus into a plus.
  line(L + 2, (T + B) / 2, R - 2, (T + B) / 2);
  if (!aExpanded) line((L + R) / 2, T + 2, (L + R) / 2, B - 2);
}

void TGeneralPaint::DrawTreeLine(TCanvas& aCanvas, const TRect& aRect, bool aLineUp, bool aLineDown, bool aLineRight,
                                 TTextLayout aAlignmentV) {
  int y = aAlignmentV == tlTop ? aRect.Top : aAlignmentV == tlBottom ? aRect.Bottom : (aRect.Top + aRect.Bottom) / 2;
  // The vertical dots sit on even y only, so the branch is moved to an even y to start on a dot: a
  // centre of 11 becomes 12.
  if (y % 2 != 0) y += aAlignmentV == tlTop ? -1 : 1;
  const int x = aRect.Left;
  const TColor c = aCanvas.Pen().Color;
  auto vertical = [&](int y1, int y2) {
    for (int yy = y1; yy <= y2; ++yy)
      if (yy % 2 == 0) aCanvas.SetPixel(x, yy, c);
  };
  if (aLineUp) vertical(aRect.Top, y);
  if (aLineDown) vertical(y, aRect.Bottom);
  if (aLineRight) {
    // Scrolling can make x negative, where % gives -1; the extra step brings the parity to 0 or 1,
    // so the first dot falls on x itself.
    int parity = ((x % 2) + 2) % 2;
    for (int xx = x; xx <= aRect.Right; ++xx)
      if (((xx % 2) + 2) % 2 == parity) aCanvas.SetPixel(xx, y, c);
  }
}

// Text that fits comes back unchanged. Otherwise a binary search finds the cut, which relies on
// longer prefixes being wider. With 10 pixels a character, 10 for the dots and a width of 45,
// three characters fit, so "abcdef" becomes "ab...". If not even one character fits beside the
// dots, the result is empty.
std::string TGeneralPaint::GetPunktPunktText(const std::string& aText, TCanvas& aCanvas, int aWidth) {
  if (aText.empty()) return std::string();
  QFontMetrics fm(aCanvas.Font().ToQFont());
  QString s = ToQ(aText);
  if (fm.horizontalAdvance(s) <= aWidth) return aText;
  int d = fm.horizontalAdvance(QStringLiteral("..."));
  // Counted in characters, not UTF-16 units, so a cut never splits a surrogate pair.
  const QList<uint> chars = s.toUcs4();
  auto prefix = [&](int n) { return QString::fromUcs4(reinterpret_cast<const char32_t*>(chars.constData()), n); };
  // Largest prefix of i + 1 characters that fits beside the dots; the answer keeps i of them.
  int lo = 0, hi = static_cast<int>(chars.size()) - 1, best = -1;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    if (fm.horizontalAdvance(prefix(mid + 1)) <= aWidth - d) {
      best = mid;
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  if (best < 0) return std::string();
  return FromQ(prefix(best)) + "...";
}

}  // namespace quor
