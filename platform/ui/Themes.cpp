/*
 * Paints check boxes, radio buttons, header sections and sort arrows through the current Qt style,
 * and a classic check box with plain canvas calls. The styled drawing functions first ask
 * StyleServicesEnabled and answer false, with the canvas untouched, when no style may be used or
 * the area is empty, so a caller can fall back on other drawing. Otherwise they fill a style
 * option, let the style paint into a transparent image and put that image on the canvas. The
 * process-wide switch is the one piece of state here, and it is read again on every call.
 */
#include "platform/ui/Themes.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionHeader>
#include <atomic>

namespace quor {

namespace {
// Atomic, so that one thread may switch the style while another asks for it, without a lock.
std::atomic<bool> gStylesEnabled{true};
}

bool StyleServicesEnabled() {
  // The cast gives null without an application and also for a plain QCoreApplication; only then is
  // style() reached, which needs a QApplication.
  return gStylesEnabled && qobject_cast<QApplication*>(QCoreApplication::instance()) && QApplication::style();
}

void SetStyleServicesEnabled(bool Value) { gStylesEnabled = Value; }

bool DrawThemedCheckBox(TCanvas& Canvas, const TRect& R, TPoint Size, const TCheckBoxElementState& State) {
  if (!StyleServicesEnabled() || Size.X <= 0 || Size.Y <= 0) return false;
  QImage img(Size.X, Size.Y, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  {
    // The inner block ends the painter before the image is handed to the canvas.
    QPainter p(&img);
    QStyleOptionButton opt;
    opt.rect = QRect(0, 0, Size.X, Size.Y);
    opt.palette = QApplication::palette();
    opt.state = State.Disabled ? QStyle::State_None : QStyle::State_Enabled;
    if (State.Disabled) opt.palette.setCurrentColorGroup(QPalette::Disabled);
    // Grayed wins over Checked: with both set the style gets State_NoChange, the third state.
    opt.state |= State.Grayed ? QStyle::State_NoChange : State.Checked ? QStyle::State_On : QStyle::State_Off;
    // A disabled box ignores the mouse. A pressed one gets both flags, MouseOver and Sunken.
    if (!State.Disabled && State.Mouse != cbmNormal) opt.state |= QStyle::State_MouseOver;
    if (!State.Disabled && State.Mouse == cbmPressed) opt.state |= QStyle::State_Sunken;
    QApplication::style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &opt, &p, nullptr);
  }
  // Centres the image: in a 20 pixel wide R a 13 pixel box starts (20 - 13) / 2 = 3 pixels from
  // the left. A box larger than R gets a negative offset and stands out on both sides.
  Canvas.DrawImage(R.Left + (R.Width() - Size.X) / 2, R.Top + (R.Height() - Size.Y) / 2, img);
  return true;
}

void DrawFrameControlCheckBox(TCanvas& Canvas, const TRect& R, TPoint Size, bool Checked, bool Inactive) {
  TRect box = Bounds(R.Left + (R.Width() - Size.X) / 2, R.Top + (R.Height() - Size.Y) / 2, Size.X, Size.Y);
  // Copies, put back at the end, so the caller's brush and pen survive the colour and width
  // changes below.
  TBrush oldBrush = Canvas.Brush();
  TPen oldPen = Canvas.Pen();
  // Sunken edge: shadow at the top and left, highlight at the bottom and right.
  Canvas.Brush().Style = bsSolid;
  Canvas.Brush().Color = Inactive ? clBtnFace : clWindow;
  Canvas.FillRect(box);
  Canvas.Pen().Color = clBtnShadow;
  // Right and Bottom lie just outside the box, hence the - 1 for its last row and column.
  Canvas.MoveTo(box.Left, box.Bottom - 1);
  Canvas.LineTo(box.Left, box.Top);
  Canvas.LineTo(box.Right, box.Top);
  Canvas.Pen().Color = clBtnHighlight;
  Canvas.MoveTo(box.Right - 1, box.Top + 1);
  Canvas.LineTo(box.Right - 1, box.Bottom - 1);
  Canvas.LineTo(box.Left, box.Bottom - 1);
  if (Checked) {
    Canvas.Pen().Color = Inactive ? clGrayText : clWindowText;
    Canvas.Pen().Width = 2;
    // For a 13 by 13 box at (0, 0) the tick runs from (3, 6) down to (5, 9) and up to (10, 3).
    Canvas.MoveTo(box.Left + 3, box.Top + box.Height() / 2);
    Canvas.LineTo(box.Left + box.Width() / 2 - 1, box.Bottom - 4);
    Canvas.LineTo(box.Right - 3, box.Top + 3);
  }
  Canvas.Brush() = oldBrush;
  Canvas.Pen() = oldPen;
}

namespace {
// Renders a style element on a transparent image of the given size and draws it at (X, Y).
template <class Fn>
void DrawStyled(TCanvas& Canvas, int X, int Y, int W, int H, Fn&& Draw) {
  QImage img(W, H, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  {
    QPainter p(&img);
    Draw(p);
  }
  Canvas.DrawImage(X, Y, img);
}
}  // namespace

bool DrawThemedHeaderSection(TCanvas& Canvas, const TRect& R, int State) {
  if (!StyleServicesEnabled() || R.IsEmpty()) return false;
  DrawStyled(Canvas, R.Left, R.Top, R.Width(), R.Height(), [&](QPainter& p) {
    QStyleOptionHeader opt;
    opt.rect = QRect(0, 0, R.Width(), R.Height());
    opt.palette = QApplication::palette();
    opt.state = QStyle::State_Enabled | QStyle::State_Raised | QStyle::State_Horizontal;
    // A state other than 2 or 3 is drawn as a normal section; no number is refused.
    if (State == 2) opt.state |= QStyle::State_MouseOver;
    if (State == 3) opt.state |= QStyle::State_Sunken;
    opt.orientation = Qt::Horizontal;
    opt.position = QStyleOptionHeader::Middle;
    QApplication::style()->drawControl(QStyle::CE_HeaderSection, &opt, &p, nullptr);
  });
  return true;
}

TPoint ThemedSortArrowSize() {
  if (!StyleServicesEnabled()) return {0, 0};
  // Only the width comes from the style; the height is derived from it, so a mark size of 17 gives
  // 17 by 9.
  int s = QApplication::style()->pixelMetric(QStyle::PM_HeaderMarkSize);
  return {s, s / 2 + 1};
}

bool DrawThemedSortArrow(TCanvas& Canvas, const TRect& R, bool Up) {
  if (!StyleServicesEnabled() || R.IsEmpty()) return false;
  DrawStyled(Canvas, R.Left, R.Top, R.Width(), R.Height(), [&](QPainter& p) {
    QStyleOptionHeader opt;
    opt.rect = QRect(0, 0, R.Width(), R.Height());
    opt.palette = QApplication::palette();
    opt.state = QStyle::State_Enabled;
    opt.sortIndicator = Up ? QStyleOptionHeader::SortUp : QStyleOptionHeader::SortDown;
    QApplication::style()->drawPrimitive(QStyle::PE_IndicatorHeaderArrow, &opt, &p, nullptr);
  });
  return true;
}

bool DrawThemedRadioButton(TCanvas& Canvas, const TRect& R, TPoint Size, bool Checked, bool Enabled) {
  if (!StyleServicesEnabled() || Size.X <= 0 || Size.Y <= 0) return false;
  DrawStyled(Canvas, R.Left + (R.Width() - Size.X) / 2, R.Top + (R.Height() - Size.Y) / 2, Size.X,
             Size.Y, [&](QPainter& p) {
               QStyleOptionButton opt;
               opt.rect = QRect(0, 0, Size.X, Size.Y);
               opt.palette = QApplication::palette();
               if (!Enabled) opt.palette.setCurrentColorGroup(QPalette::Disabled);
               opt.state = Enabled ? QStyle::State_Enabled : QStyle::State_None;
               opt.state |= Checked ? QStyle::State_On : QStyle::State_Off;
               QApplication::style()->drawPrimitive(QStyle::PE_IndicatorRadioButton, &opt, &p, nullptr);
             });
  return true;
}

}  // namespace quor
