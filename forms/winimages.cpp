/*
 * Draws the framework's control pictures in code and hands them out through shared objects.
 * TdmImages builds its image lists in its constructor: MakeList asks Picture for each index, and
 * Picture passes it to the painter for that kind, so an index in a list is also the index its
 * painter switches on. The selection methods then choose a list by screen density, colour style or
 * background brightness. The module, the combo bitmap cache and the resource graphics are shared
 * and filled on demand. The pointers they give out are borrowed and stay good only until
 * FinalizeWinImages.
 */
#include "forms/winimages.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "base/Basics.h"
#include "forms/winbase.h"
#include "forms/winbasics.h"
#include "platform/ui/Forms.h"
#include "platform/ui/Resources.h"

namespace quor {

// ---------------------------------------------------------------- tools

uint8_t TGraphicTools::GetColorBrightness(TColor aColor) {
  // System colours are resolved to real RGB first, since the channel macros need actual
  // components.
  TColor c = ColorToRGB(aColor);
  // The weights add up to 0.998, so white gives 254.49, which rounds to 254, and the result fits
  // the byte without clamping.
  double v = 0.3 * GetRValue(c) + 0.584 * GetGValue(c) + 0.114 * GetBValue(c);
  return static_cast<uint8_t>(RoundHalfEven(v));
}

int TGraphicTools::GetTextWidth(TCanvas& aCanvas, const std::string& aText) {
  TRect r = Rect(0, 0, 0, 0);
  // DT_CALCRECT only measures: it widens the empty rectangle and draws nothing. DT_NOPREFIX makes
  // an ampersand count as a character instead of an underline mark.
  aCanvas.DrawText(aText, r, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
  return r.Width();
}

TGraphic* TResourceGraphicList::GetGraphic(const std::string& aName) {
  auto it = fGraphics.find(aName);
  if (it != fGraphics.end()) return it->second.get();
  QImage img;
  if (!FindBitmapResource(aName, img)) return nullptr;
  auto bmp = std::make_unique<TBitmap>();
  // RGB32 has no alpha channel, so transparency in the resource is not kept.
  bmp->Assign(img.convertToFormat(QImage::Format_RGB32));
  // The plain pointer is taken before the move, because bmp is null afterwards. It stays valid
  // while the list lives, as entries are never removed or replaced.
  TGraphic* g = bmp.get();
  fGraphics[aName] = std::move(bmp);
  return g;
}

// ---------------------------------------------------------------- pictures of the lists

namespace {

// Selects the painter in Picture; pkGeneric is handled by its default branch.
enum TPictureKind { pkComboButton, pkNavigator, pkWarning, pkGeneric, pkOtherIcons };

// Combo buttons in the order the combo uses them: 0 spare arrow; 1-4 the drop-down arrow
// normal, pressed, under the mouse and disabled; 5-8 the dots in the same four states.
void PaintComboButton(QPainter& p, int i, int w, int h, QColor ink) {
  // Folds both groups of four onto states 0 to 3: index 2 and index 6 both give 1, pressed. Index
  // 0 is treated as normal.
  int state = i == 0 ? 0 : (i - 1) % 4;
  if (state == 2) ink = QColor(0, 84, 153);
  if (state == 3) ink = QColor(160, 160, 160);
  p.setPen(Qt::NoPen);
  p.setBrush(ink);
  // A pressed button shifts its symbol one pixel right and down.
  QPointF c(w / 2.0 + (state == 1 ? 1 : 0), h / 2.0 + (state == 1 ? 1 : 0));
  double s = std::min(w, h) * 0.25;
  // Indexes from 5 on draw three dots spaced 1.2 * s apart and leave before the arrow is drawn.
  if (i >= 5) {
    for (int k = -1; k <= 1; ++k) p.drawEllipse(QPointF(c.x() + k * s * 1.2, c.y() + s / 2), 1.2, 1.2);
    return;
  }
  p.drawPolygon(QPolygonF{{c.x() - s, c.y() - s / 2}, {c.x() + s, c.y() - s / 2}, {c.x(), c.y() + s / 2}});
}

// Navigator: first, previous, next, last, insert, delete, edit, refresh.
void PaintNavigator(QPainter& p, int i, int w, int h, QColor ink) {
  p.setPen(Qt::NoPen);
  p.setBrush(ink);
  double s = std::min(w, h) * 0.3, cx = w / 2.0, cy = h / 2.0;
  // Draws a triangle centred on x that points left or right; s is half its height and also its
  // full width.
  auto tri = [&](bool left, double x) {
    if (left) p.drawPolygon(QPolygonF{{x + s / 2, cy - s}, {x - s / 2, cy}, {x + s / 2, cy + s}});
    else p.drawPolygon(QPolygonF{{x - s / 2, cy - s}, {x + s / 2, cy}, {x - s / 2, cy + s}});
  };
  // The first and last symbols move their triangle by s / 3 to make room for the bar at the edge.
  switch (i % 8) {
    case 0: tri(true, cx + s / 3); p.drawRect(QRectF(cx - s, cy - s, s / 3, 2 * s)); break;
    case 1: tri(true, cx); break;
    case 2: tri(false, cx); break;
    case 3: tri(false, cx - s / 3); p.drawRect(QRectF(cx + 2 * s / 3, cy - s, s / 3, 2 * s)); break;
    case 4: p.drawRect(QRectF(cx - s, cy - s / 5, 2 * s, 2 * s / 5)); p.drawRect(QRectF(cx - s / 5, cy - s, 2 * s / 5, 2 * s)); break;
    case 5: p.drawRect(QRectF(cx - s, cy - s / 5, 2 * s, 2 * s / 5)); break;
    case 6: p.setPen(QPen(ink, 2)); p.drawLine(QPointF(cx - s, cy + s), QPointF(cx + s, cy - s)); break;
    // Qt counts arc angles in sixteenths of a degree. The arc starts at 30 degrees and runs 300
    // counter-clockwise, leaving a 60 degree gap on the right.
    default: p.setPen(QPen(ink, 2)); p.setBrush(Qt::NoBrush); p.drawArc(QRectF(cx - s, cy - s, 2 * s, 2 * s), 30 * 16, 300 * 16); break;
  }
}

void PaintWarning(QPainter& p, int i, int w, int h, bool dark) {
  const QColor colors[] = {QColor(230, 160, 0), QColor(220, 40, 40), QColor(40, 120, 220),
                           QColor(60, 160, 60), QColor(150, 80, 180), QColor(120, 120, 120)};
  // Colours repeat after six, so index 6 would look like index 0.
  QColor c = colors[i % 6];
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  p.drawPolygon(QPolygonF{{w / 2.0, 1}, {w - 1.0, h - 1.0}, {1, h - 1.0}});
  // The exclamation mark is black for dark backgrounds and white otherwise. Its pen is an eighth
  // of the width but at least one pixel, so 2 on a 16 pixel picture; the same width sets the size
  // of the dot below.
  p.setPen(QPen(dark ? Qt::black : Qt::white, std::max(1, w / 8)));
  p.drawLine(QPointF(w / 2.0, h * 0.35), QPointF(w / 2.0, h * 0.65));
  p.drawPoint(QPointF(w / 2.0, h * 0.8));
}

void PaintGeneric(QPainter& p, int i, int w, int h) {
  // Steps of 47 degrees keep neighbouring pictures apart in hue: index 7 gives 329, and index 8
  // wraps from 376 to 16.
  QColor c = QColor::fromHsv((i * 47) % 360, 160, 200);
  p.setPen(c.darker(140));
  p.setBrush(c);
  p.drawRoundedRect(QRectF(1, 1, w - 2, h - 2), w / 5.0, h / 5.0);
  p.setPen(Qt::white);
  QFont f("DejaVu Sans");
  f.setPixelSize(std::max(6, h / 2));
  p.setFont(f);
  // The number shown is one higher than the list index.
  p.drawText(QRect(0, 0, w, h), Qt::AlignCenter, QString::number(i + 1));
}

// Other icons: expand and collapse chevrons (plain, then marked) and the settings wheel at 18.
void PaintOtherIcon(QPainter& p, int i, int w, int h) {
  // Only 0 to 3 and 18 have their own drawing; the others get a numbered placeholder tile.
  if (i > 3 && i != 18) {
    PaintGeneric(p, i, w, h);
    return;
  }
  double s = std::min(w, h) / 4.0, cx = w / 2.0, cy = h / 2.0;
  if (i == 18) {
    p.setPen(QPen(QColor(68, 68, 68), std::max(2.0, s / 2)));
    p.setBrush(Qt::NoBrush);
    // Eight teeth, 45 degrees apart, reach from the ring's radius s out to 1.6 * s.
    for (int k = 0; k < 8; ++k) {
      double a = k * M_PI / 4;
      p.drawLine(QPointF(cx + std::cos(a) * s, cy + std::sin(a) * s), QPointF(cx + std::cos(a) * s * 1.6, cy + std::sin(a) * s * 1.6));
    }
    p.drawEllipse(QPointF(cx, cy), s, s);
    return;
  }
  bool expand = i == 0 || i == 2;
  p.setPen(QPen(i >= 2 ? QColor(200, 0, 0) : QColor(80, 80, 80), std::max(2.0, s / 2)));
  // The sign of d turns the chevron over: y grows downwards, so a positive d puts the middle point
  // lowest and the chevron points down for expand.
  double d = expand ? s / 2 : -s / 2;
  p.drawPolyline(QPolygonF{{cx - s, cy - d}, {cx, cy + d}, {cx + s, cy - d}});
}

QImage Picture(TPictureKind Kind, int Index, int W, int H, bool Transparent, bool Office2016, bool Dark) {
  QImage img(W, H, QImage::Format_ARGB32);
  // Opaque pictures start on white, transparent ones with zero alpha everywhere.
  img.fill(Transparent ? Qt::transparent : Qt::white);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  // The style changes only this ink, which just the combo and navigator painters receive; Dark
  // matters only to the warnings.
  QColor ink = Office2016 ? QColor(68, 68, 68) : QColor(0, 0, 0);
  switch (Kind) {
    case pkComboButton: PaintComboButton(p, Index, W, H, ink); break;
    case pkNavigator: PaintNavigator(p, Index, W, H, ink); break;
    case pkWarning: PaintWarning(p, Index, W, H, Dark); break;
    case pkOtherIcons: PaintOtherIcon(p, Index, W, H); break;
    default: PaintGeneric(p, Index, W, H); break;
  }
  return img;
}

// Builds a list of Count pictures under Owner. Transparent sets both the picture background and
// the list's drawing style, so the two agree.
TImageList* MakeList(TComponent* Owner, const char* Name, int W, int H, int Count, bool Transparent,
                     TPictureKind Kind, bool Office2016 = false, bool Dark = false) {
  auto* list = new TImageList(Owner, W, H);
  list->SetName(Name);
  list->SetDrawingStyle(Transparent ? dsTransparent : dsNormal);
  for (int i = 0; i < Count; ++i) list->AddImage(Picture(Kind, i, W, H, Transparent, Office2016, Dark));
  return list;
}

// The map is created on the first call and lives until the program ends; FinalizeWinImages only
// empties it.
std::map<std::string, std::unique_ptr<TBitmap>>& ComboCache() {
  static std::map<std::string, std::unique_ptr<TBitmap>> cache;
  return cache;
}
// Both stay null until ResourceGraphics or dmImages is called.
std::unique_ptr<TResourceGraphicList> gResourceGraphics;
std::unique_ptr<TdmImages> gImages;

}  // namespace

TdmImages::TdmImages(TComponent* AOwner) : TComponent(AOwner) {
  SetName("dmImages");
  SetTag(9382);
  const bool T = true, N = false;
  // The lists for all densities and styles are built here at once, so the selection methods only
  // return pointers and can follow a changed setting.
  ArticleWarnings = MakeList(this, "ArticleWarnings", 16, 16, 6, T, pkWarning);
  // Seven pictures, so this list stops at edit; the 13 pixel navigator lists have eight and
  // include refresh.
  NavigatorIcons = MakeList(this, "NavigatorIcons", 24, 24, 7, T, pkNavigator);
  InfoButtonImages = MakeList(this, "InfoButtonImages", 20, 20, 4, T, pkGeneric);
  filesrcObjSmall = MakeList(this, "filesrcObjSmall", 16, 16, 7, T, pkGeneric);
  // Every combo list needs nine pictures to cover the indexes 0 to 8 that PaintComboButton
  // distinguishes.
  ComboButtons96dpiNormal = MakeList(this, "ComboButtons96dpiNormal", 15, 17, 9, T, pkComboButton);
  ComboButtons96dpiSmall = MakeList(this, "ComboButtons96dpiSmall", 12, 11, 9, N, pkComboButton);
  ComboButtons120dpiNormal = MakeList(this, "ComboButtons120dpiNormal", 19, 22, 9, T, pkComboButton);
  ComboButtons120dpiSmall = MakeList(this, "ComboButtons120dpiSmall", 16, 15, 9, N, pkComboButton);
  OtherIcons16x16 = MakeList(this, "OtherIcons16x16", 16, 16, 4, T, pkOtherIcons);
  // The 25 pictures take in the settings wheel at 18, which the four-picture 16 pixel list does
  // not have.
  OtherIcons96dpi24x24 = MakeList(this, "OtherIcons96dpi24x24", 24, 24, 25, T, pkOtherIcons);
  NavigatorIconsSmall = MakeList(this, "NavigatorIconsSmall", 13, 13, 8, T, pkNavigator);
  ComboButtons144dpiSmall = MakeList(this, "ComboButtons144dpiSmall", 19, 19, 9, N, pkComboButton);
  ComboButtons144dpiNormal = MakeList(this, "ComboButtons144dpiNormal", 24, 28, 9, T, pkComboButton);
  OtherIcons120dpi24x24 = MakeList(this, "OtherIcons120dpi24x24", 30, 30, 25, T, pkOtherIcons);
  OtherIcons144dpi24x24 = MakeList(this, "OtherIcons144dpi24x24", 36, 36, 25, T, pkOtherIcons);
  TuerbeschListIcons = MakeList(this, "TuerbeschListIcons", 13, 13, 2, T, pkGeneric);
  ilAnschlUmlauf = MakeList(this, "ilAnschlUmlauf", 140, 140, 5, N, pkGeneric);
  ilViewStyles = MakeList(this, "ilViewStyles", 16, 16, 5, T, pkGeneric);
  FileSrcObjLarge = MakeList(this, "FileSrcObjLarge", 80, 80, 7, T, pkGeneric);
  ilViewStyleSelected = MakeList(this, "ilViewStyleSelected", 24, 24, 5, T, pkGeneric);
  NavigatorIconsSmallDisabled = MakeList(this, "NavigatorIconsSmallDisabled", 13, 13, 8, T, pkNavigator);
  FeedbackButtonIcons = MakeList(this, "FeedbackButtonIcons", 24, 24, 6, T, pkGeneric);
  ComboButtons96DpiSmallOffice2016 = MakeList(this, "ComboButtons96DpiSmallOffice2016", 12, 11, 9, N, pkComboButton, true);
  ComboButtons120DpiSmallOffice2016 = MakeList(this, "ComboButtons120DpiSmallOffice2016", 16, 15, 9, N, pkComboButton, true);
  ComboButtons144DpiSmallOffice2016 = MakeList(this, "ComboButtons144DpiSmallOffice2016", 19, 19, 9, N, pkComboButton, true);
  ComboButtons96DpiNormalOffice2016 = MakeList(this, "ComboButtons96DpiNormalOffice2016", 15, 17, 9, T, pkComboButton, true);
  ComboButtons120DpiNormalOffice2016 = MakeList(this, "ComboButtons120DpiNormalOffice2016", 19, 22, 9, T, pkComboButton, true);
  ComboButtons144DpiNormalOffice2016 = MakeList(this, "ComboButtons144DpiNormalOffice2016", 24, 28, 9, T, pkComboButton, true);
  // Holds four pictures, so indexes 4 and 5 exist only in ArticleWarnings.
  ArticleWarningsDarkBackground = MakeList(this, "ArticleWarningsDarkBackground", 16, 16, 4, T, pkWarning, false, true);
  HardwareTreeListIcons = MakeList(this, "HardwareTreeListIcons", 13, 13, 8, T, pkGeneric);
  WingsFittingIcons = MakeList(this, "WingsFittingIcons", 16, 16, 6, N, pkGeneric);
  UiBasicIcons20x20 = MakeList(this, "UiBasicIcons20x20", 32, 32, 34, N, pkGeneric);
}

TImageList* TdmImages::ComboButtons(bool aSmall) {
  int ppi = ScreenPixelsPerInch();
  bool office = IsColorStyle2016();
  if (ppi == 120)
    return aSmall ? (office ? ComboButtons120DpiSmallOffice2016 : ComboButtons120dpiSmall)
                  : (office ? ComboButtons120DpiNormalOffice2016 : ComboButtons120dpiNormal);
  // 192 pixels per inch shares the 144 lists; densities not named here fall through to the 96
  // lists.
  if (ppi == 144 || ppi == 192)
    return aSmall ? (office ? ComboButtons144DpiSmallOffice2016 : ComboButtons144dpiSmall)
                  : (office ? ComboButtons144DpiNormalOffice2016 : ComboButtons144dpiNormal);
  return aSmall ? (office ? ComboButtons96DpiSmallOffice2016 : ComboButtons96dpiSmall)
                : (office ? ComboButtons96DpiNormalOffice2016 : ComboButtons96dpiNormal);
}

TImageList* TdmImages::OtherIcons24x24() {
  int ppi = ScreenPixelsPerInch();
  if (ppi == 120) return OtherIcons120dpi24x24;
  if (ppi == 144) return OtherIcons144dpi24x24;
  // Any density other than 120 and 144 gets the 24 pixel pictures.
  return OtherIcons96dpi24x24;
}

TImageList* TdmImages::GetArticleWarnings(TColor aColor) {
  // Grey 127 has brightness 126.75, rounded to 127, and takes the normal list; grey 126 rounds to
  // 126 and takes the dark one.
  return TGraphicTools::GetColorBrightness(aColor) > 126 ? ArticleWarnings : ArticleWarningsDarkBackground;
}

TdmImages* dmImages() {
  // A call after FinalizeWinImages would build a new module, so don't keep the pointer across it.
  if (!gImages) gImages = std::make_unique<TdmImages>(nullptr);
  return gImages.get();
}

TBitmap* GetComboButtonBitmap(bool aSmall, int Index) {
  std::string key = (aSmall ? "Small_" : "Big_") + std::to_string(Index);
  auto& cache = ComboCache();
  auto it = cache.find(key);
  if (it != cache.end()) return it->second.get();
  auto bmp = std::make_unique<TBitmap>();
  dmImages()->ComboButtons(aSmall)->GetBitmap(Index, *bmp);
  // Taken before the move empties bmp. All callers asking for the same key share this bitmap, so
  // drawing on it changes it for everyone.
  TBitmap* result = bmp.get();
  cache[key] = std::move(bmp);
  return result;
}

TResourceGraphicList* ResourceGraphics() {
  if (!gResourceGraphics) gResourceGraphics = std::make_unique<TResourceGraphicList>(nullptr);
  return gResourceGraphics.get();
}

void ScaleControlByFontHeight(TQuorBaseForm* Form, TControl* Control) {
  if (!Form || !Control || ScreenPixelsPerInch() == 96) return;
  TCanvas& c = Form->Canvas();
  // The form's font must be on the canvas before TextHeight, which measures with the canvas font.
  c.Font().Assign(Form->Font());
  // A "0" 16 pixels high scales the control by 16/13. Scaling is relative to the current size, so
  // a second call would enlarge it again.
  Control->ScaleBy(c.TextHeight("0"), 13);
}

void InitializeWinImages() {
  // Creates the empty cache and resource list now; the image module, with its many drawn pictures,
  // still waits for its first use.
  ComboCache();
  ResourceGraphics();
}

void FinalizeWinImages() {
  // Every bitmap, graphic and module pointer handed out earlier is invalid after this, so controls
  // must have stopped using them.
  ComboCache().clear();
  gResourceGraphics.reset();
  gImages.reset();
}

}  // namespace quor
