/*
 * Collects helpers for windows, control trees, text measuring, colours and gradients.
 * InitializeWinBasics() hands the base library a focus function and the screen metrics, and should
 * run before that library needs them. The control helpers walk parent chains upward or child lists
 * downward. Gradients take two steps: GradientMesh() turns a rectangle and a kind into coloured
 * corner points, and GradientFill() rasterises them into an image that is drawn in one go.
 */
#include "forms/winbasics.h"

#include <QApplication>
#include <QImage>
#include <QWidget>
#include <algorithm>
#include <cmath>

#include "base/Basics.h"
#include "xml/translation/LanguageTr.h"
#include "platform/ui/ComCtrls.h"
#include "platform/ui/Resources.h"
#include "platform/ui/StringUtils.h"

namespace quor {

namespace {

// The base library's view of the screen: the user-interface layer's monitors and density.
class TUiScreenMetrics : public IScreenMetrics {
 public:
  int32_t PixelsPerInch() const override { return ScreenProvider().PixelsPerInch(); }
  TScreenRect WorkArea() const override {
    for (const TMonitorInfo& m : ScreenProvider().Monitors())
      if (m.Primary) return {m.WorkArea.Left, m.WorkArea.Top, m.WorkArea.Right, m.WorkArea.Bottom};
    // Used when no monitor is marked as primary, for example when the list is empty.
    return {0, 0, 1920, 1080};
  }
};

}  // namespace

void InitializeWinBasics() {
  SetFocusTestHook([](TControl* Edit, uint8_t Flag) { return ShowAndFocusControl(Edit, Flag != 0); });
  SetScreenMetrics(std::make_shared<TUiScreenMetrics>());
}

// ---------------------------------------------------------------- windows

bool ForceForegroundWindow(TCustomForm* Form) {
  if (!Form) return false;
  QWidget* w = Form->Handle();
  if (w->isMinimized()) w->showNormal();
  if (w->isActiveWindow()) return true;
  w->raise();
  w->activateWindow();
  // The window system may delay or refuse the activation, so false can also mean that it has not
  // happened yet.
  return w->isActiveWindow();
}

void BringApplicationToFront() {
  if (Application) Application->BringToFront();
}

TMonitor* FindMonitorOfRect(const TRect& R) {
  if (!Screen || Screen->MonitorCount() == 0) return nullptr;
  // Only the top left corner decides. A rectangle that starts outside the monitors gets monitor 0,
  // even if part of it reaches into another one.
  for (int i = 0; i < Screen->MonitorCount(); ++i)
    if (Screen->Monitors(i)->BoundsRect().Contains({R.Left, R.Top})) return Screen->Monitors(i);
  return Screen->Monitors(0);
}

// ---------------------------------------------------------------- control trees

void VisitControls(TControl* Control, TVisitControlProc Proc, void* Data,
                   const TVisitControlMethod& Method, const TVisitControlCallback& Callback) {
  if (!Control) return;
  auto visitOne = [&](TControl* c) {
    if (Proc) Proc(c, Data);
    if (Method) Method(c, Data);
    if (Callback) Callback(c, Data);
  };
  // Starts over when a callback changes the number of children, because the indexes no longer fit.
  // Controls already visited are then visited again, so callbacks must bear repeats, and one that
  // keeps adding children never lets the loop end. A callback must not free a windowed control it
  // is handed, since its children are read next.
  for (;;) {
    visitOne(Control);
    auto* w = dynamic_cast<TWinControl*>(Control);
    if (!w) return;
    int count = w->ControlCount();
    bool changed = false;
    for (int i = 0; i < count && i < w->ControlCount(); ++i) {
      TControl* child = w->Controls(i);
      // Windowed children go through the recursion, which visits them and their own children; the
      // others have no children to walk.
      if (child->IsWindowed()) VisitControls(child, Proc, Data, Method, Callback);
      else visitOne(child);
      if (w->ControlCount() != count) {
        changed = true;
        break;
      }
    }
    if (!changed) return;
  }
}

bool ControlIsVisible(const TControl* Control, const std::string& ClassNames) {
  if (!Control) return false;
  for (const TControl* c = Control; c; c = c->Parent()) {
    if (c->Visible()) continue;
    // A hidden control or parent is tolerated when its class name occurs in ClassNames. This is a
    // plain substring search: "TPanel,TTabSheet" accepts a hidden TPanel, and would accept a class
    // named "TTab" as well.
    if (ClassNames.empty() || ClassNames.find(c->ClassName()) == std::string::npos) return false;
  }
  return true;
}

bool ControlIsEnabled(const TControl* Control) {
  if (!Control) return false;
  for (const TControl* c = Control; c; c = c->Parent())
    if (!c->Enabled()) return false;
  return true;
}

bool ControlIsOnForm(const TControl* Control) {
  if (!Control) return false;
  const TControl* top = Control;
  while (top->Parent()) top = top->Parent();
  // Looks at the topmost parent only, so a form embedded in a parentless panel does not count.
  return dynamic_cast<const TCustomForm*>(top) != nullptr;
}

bool HasParentControl(const TControl* Control, const TControl* Parent) {
  if (!Control) return false;
  // Starts at the parent, so a control is not counted as its own parent.
  for (const TControl* c = Control->Parent(); c; c = c->Parent())
    if (c == Parent) return true;
  return false;
}

bool ShowAndFocusControl(TControl* Control, bool SetFocus) {
  // Only the control's own enabled state is tested here; a disabled parent still lets the page be
  // switched but prevents the focus below.
  if (!Control || !Control->Enabled()) return false;
  if (!ControlIsVisible(Control)) {
    bool sheetDone = false, pageDone = false;
    for (TControl* p = Control->Parent(); p; p = p->Parent()) {
      // Pages outside the nearest form are left alone. Within it, the innermost sheet of each of
      // the two kinds is brought to the front.
      if (dynamic_cast<TCustomForm*>(p)) break;
      if (!sheetDone) {
        if (auto* sheet = dynamic_cast<TTabSheet*>(p); sheet && sheet->PageControl()) {
          sheet->PageControl()->SetActivePage(sheet);
          sheetDone = true;
        }
      }
      if (!pageDone) {
        if (auto* page = dynamic_cast<IQuorTabSheet*>(p)) {
          page->MakeActive();
          pageDone = true;
        }
      }
    }
  }
  auto* win = dynamic_cast<TWinControl*>(Control);
  // Visibility is tested again because switching pages does not help when some other parent is
  // hidden.
  if (SetFocus && win && ControlIsEnabled(Control) && ControlIsVisible(Control) && win->CanFocus())
    win->SetFocus();
  if (win && win->Focused()) return true;
  TCustomForm* form = GetParentForm(Control);
  if (!form || !form->ActiveControl()) return false;
  // Also true when the form's active control is the given one or lies inside it, even if the
  // window itself does not have the focus now.
  return form->ActiveControl() == Control || HasParentControl(form->ActiveControl(), Control);
}

bool IsAccelChar(const std::string& Caption, char16_t Key) {
  QString s = ToQ(Caption);
  qsizetype p = s.indexOf('&');
  // Only the first ampersand counts, and one at the very end marks nothing. In "&Save" both 's'
  // and 'S' match.
  if (p < 0 || p + 1 >= s.size()) return false;
  return s[p + 1].toUpper() == QChar(Key).toUpper();
}

// ---------------------------------------------------------------- measuring

void CalcTextBounds(const std::string& Text, int Width, const TFont* Font, TPoint& Extent,
                    bool SingleLine) {
  TCanvas canvas;
  if (Font) canvas.Font().Assign(*Font);
  int screenHeight = Screen ? Screen->Height() : 1080;
  // The rectangle goes in as the limit and comes back as the measured size: with DT_CALCRECT
  // nothing is drawn, and word-broken text wraps at Width.
  TRect r = Rect(0, 0, Width, screenHeight);
  uint32_t flags = DT_CALCRECT | DT_EXPANDTABS | (SingleLine ? DT_SINGLELINE : DT_WORDBREAK);
  // A result of 0 is a failure only for text that is not empty.
  if (canvas.DrawText(Text, r, flags) <= 0 && !Text.empty()) {
    Extent = {0, 0};
    return;
  }
  Extent = {r.Right, r.Bottom};
}

namespace {
bool TabOfSheetVisible(TControl* c) {
  if (auto* q = dynamic_cast<IQuorTabSheet*>(c)) return q->IsTabVisible();
  if (auto* s = dynamic_cast<TTabSheet*>(c)) return s->TabVisible();
  return false;
}
}  // namespace

void GetControlsExtent(TWinControl* Container, TPoint& Extent, int& RightWidth, int& BottomHeight) {
  // Measures the room the children need, calling itself for windowed ones. Right-aligned widths
  // and bottom-aligned heights come back apart from the extent, so the caller has to add them.
  Extent = {0, 0};
  RightWidth = 0;
  BottomHeight = 0;
  if (!Container) return;
  bool inPageControl = dynamic_cast<TPageControl*>(Container) != nullptr;
  for (int i = 0; i < Container->ControlCount(); ++i) {
    TControl* c = Container->Controls(i);
    bool isSheet = inPageControl && dynamic_cast<TTabSheet*>(c) != nullptr;
    // The hidden sheets of a page control count as long as their tab is visible, so the result
    // fits the largest page and not just the one in front.
    if (!(c->Visible() || (isSheet && TabOfSheetVisible(c)))) continue;
    // A child can ask for more than its present size by its answer to this message; a smaller
    // answer, such as 0, changes nothing.
    int w = std::max<int>(c->Width(), static_cast<int>(c->Perform(2030)));
    int h = std::max<int>(c->Height(), static_cast<int>(c->Perform(2031)));
    TAlign align = isSheet ? alClient : c->Align();
    auto* win = dynamic_cast<TWinControl*>(c);
    TPoint e;
    int r = 0, b = 0;
    if (win) GetControlsExtent(win, e, r, b);
    switch (align) {
      case alTop:
        // The width of a top-aligned control follows its container, so only its content counts
        // across; its own width would keep a form from shrinking.
        Extent.Y = std::max(Extent.Y, c->Top() + h);
        if (win) Extent.X = std::max(Extent.X, e.X + r);
        break;
      case alBottom:
        // These stack up from the lower edge and are summed: heights of 30 and 20 give 50.
        BottomHeight += h;
        if (win) Extent.X = std::max(Extent.X, c->Left() + e.X + r);
        break;
      case alLeft:
        Extent.X = std::max(Extent.X, c->Left() + w);
        if (win) Extent.Y = std::max(Extent.Y, e.Y + b);
        break;
      case alRight:
        RightWidth += w;
        break;
      case alClient:
        // A client-aligned control fills what is left, so its own size says nothing about the
        // need; just the content of a windowed one is counted.
        if (win) {
          Extent.X = std::max(Extent.X, c->Left() + e.X + r);
          Extent.Y = std::max(Extent.Y, c->Top() + e.Y + b);
        }
        break;
      default:
        Extent.X = std::max(Extent.X, c->Left() + w);
        Extent.Y = std::max(Extent.Y, c->Top() + h);
        break;
    }
  }
  // Turns the client measure into an outer one. Nested results therefore already contain their own
  // frames.
  Extent.X += Container->Width() - Container->ClientWidth();
  Extent.Y += Container->Height() - Container->ClientHeight();
}

// ---------------------------------------------------------------- colours and pictures

void ColorToRGBParts(TColor Color, int& R, int& G, int& B) {
  TColor c = ColorToRGB(Color);
  R = GetRValue(c);
  G = GetGValue(c);
  B = GetBValue(c);
}

void ColorToName(TColor Color, bool RgbForOthers, std::string& Name) {
  struct Entry {
    TColor Value;
    const char* Source;
    int Type;
    int Id;
  };
  static const Entry kNames[] = {
      {0, "Schwarz", 99, 5626},          {128, "Nussbraun", 99, 5627},
      {32768, "Grün", 99, 5628},         {32896, "Oliv", 99, 5629},
      {8388608, "Marineblau", 99, 5630}, {8388736, "Purpur", 99, 5631},
      {8421376, "Seegrün", 99, 5632},    {8421504, "Grau", 99, 5633},
      {12632256, "Silber", 99, 5634},    {255, "Rot", 99, 5635},
      {65280, "Grasgrün", 99, 5636},     {65535, "Gelb", 99, 5637},
      {16711680, "Blau", 99, 5638},      {16711935, "Pink", 99, 5639},
      {16776960, "Hellblau", 99, 5640},  {16777215, "Weiß", 99, 5641},
      {13882323, "Hellgrau", 2, 193},    {536870911, "Ohne", 5, 46116},
  };
  // Compares the raw value without resolving system colours first, so a system colour is not found
  // under the name of the colour it shows.
  for (const Entry& e : kNames)
    if (e.Value == Color) {
      Name = TranslateText(e.Source, e.Type, e.Id);
      return;
    }
  if (!RgbForOthers) {
    Name.clear();
    return;
  }
  // Red is in the lowest byte: 0x0080FF gives "RGB(255, 128, 0)".
  uint32_t v = static_cast<uint32_t>(Color);
  Name = "RGB(" + std::to_string(v & 0xFF) + ", " + std::to_string((v >> 8) & 0xFF) + ", " +
         std::to_string((v >> 16) & 0xFF) + ")";
}

std::unique_ptr<TBitmap> LoadBitmapResource(const std::string& Name) {
  auto bmp = std::make_unique<TBitmap>();
  QImage img;
  if (FindBitmapResource(Name, img)) bmp->Assign(img.convertToFormat(QImage::Format_RGB32));
  // An unknown name gives an empty bitmap and not null. The RGB32 format drops any transparency of
  // the picture.
  return bmp;
}

TColor GetInactiveCaptionColor() { return clInactiveCaption; }

bool IsKnownThemeColorScheme(uint8_t&) { return true; }

void DrawLineGradient(TCanvas& Canvas, const TRect& R, TColor FromColor, TColor ToColor,
                      bool Vertical, float Factor) {
  DrawLineGradient(Canvas, R.Left, R.Top, R.Right, R.Bottom, FromColor, ToColor, Vertical, Factor);
}

void DrawLineGradient(TCanvas& Canvas, int X1, int Y1, int X2, int Y2, TColor FromColor,
                      TColor ToColor, bool Vertical, float Factor) {
  int n = Vertical ? X2 - X1 : Y2 - Y1;
  if (n < 0) return;
  TColor from = ColorToRGB(FromColor), to = ColorToRGB(ToColor);
  double r = GetRValue(from), g = GetGValue(from), b = GetBValue(from);
  // Factor stretches or shortens the way to the target colour: over 100 lines, 2 gives 200 steps
  // and ends about halfway, 0.5 arrives after 50 lines.
  int steps = static_cast<int>(std::lround(n * static_cast<double>(Factor)));
  double dr = 0, dg = 0, db = 0;
  // With no steps the increments stay 0, which avoids a division by zero and paints the start
  // colour throughout.
  if (steps != 0) {
    dr = (GetRValue(to) - r) / steps;
    dg = (GetGValue(to) - g) / steps;
    db = (GetBValue(to) - b) / steps;
  }
  for (int i = 0; i <= n; ++i) {
    // The step is added before drawing, so the first line is already one step away from the start
    // colour. The clamp keeps channels valid when the lines go on past the target.
    r = std::clamp(r + dr, 0.0, 255.0);
    g = std::clamp(g + dg, 0.0, 255.0);
    b = std::clamp(b + db, 0.0, 255.0);
    Canvas.Pen().Color = RGB(static_cast<int>(r), static_cast<int>(g), static_cast<int>(b));
    Canvas.Pen().Style = psSolid;
    Canvas.Pen().Width = 1;
    if (Vertical) {
      Canvas.MoveTo(X1 + i, Y1);
      Canvas.LineTo(X1 + i, Y2);
    } else {
      Canvas.MoveTo(X1, Y1 + i);
      Canvas.LineTo(X2, Y1 + i);
    }
  }
}

namespace {

TGradientVertex Vertex(int X, int Y, TColor Start, TColor End, double Fraction) {
  auto channel = [&](int s, int e) {
    // Channels are 16 bits wide with the colour in the upper byte: from 0 to 255 at fraction 0.5
    // rounds to 128 and is stored as 32768. The largest value, 255 * 256 = 65280, still fits.
    return static_cast<uint16_t>(std::lround(s + (e - s) * Fraction) * 256);
  };
  return {X, Y, channel(GetRValue(Start), GetRValue(End)), channel(GetGValue(Start), GetGValue(End)),
          channel(GetBValue(Start), GetBValue(End))};
}

}  // namespace

TGradientMesh GradientMesh(const TRect& R, TColor StartColor, TColor EndColor, uint8_t Kind) {
  // System colours have bits set above the three colour bytes and would give wrong channels, so
  // the caller has to resolve them with ColorToRGB() first.
  if (StartColor < 0 || EndColor < 0 || (StartColor & 0xFF000000) || (EndColor & 0xFF000000))
    throw ERangeError("DrawGradient: system colours are not allowed");
  TGradientMesh m;
  TColor s = StartColor, e = EndColor;
  int l = R.Left, t = R.Top, r = R.Right, b = R.Bottom;
  auto& v = m.Vertices;
  switch (Kind) {
    case 1:
    case 2:
      m.Mode = Kind == 1 ? TGradientMesh::gmRectV : TGradientMesh::gmRectH;
      // Two opposite corners are enough, as the colour changes along one axis.
      v = {Vertex(l, t, s, e, 0), Vertex(r, b, s, e, 1)};
      m.Rectangles = {{0, 1}};
      break;
    case 3: {
      int mid = b / 2;  // half of the bottom coordinate (callers pass rectangles from 0)
      m.Mode = TGradientMesh::gmRectV;
      // Two bands meet at mid, running from start to end and back. For a rectangle from 0 to 100
      // the first covers rows 0 to 49 and the second rows 50 to 99.
      v = {Vertex(l, t, s, e, 0), Vertex(r, mid, s, e, 1), Vertex(l, mid, s, e, 1), Vertex(r, b, s, e, 0)};
      m.Rectangles = {{0, 1}, {2, 3}};
      break;
    }
    case 4: {
      int mid = r / 2;
      m.Mode = TGradientMesh::gmRectH;
      v = {Vertex(l, t, s, e, 0), Vertex(mid, b, s, e, 1), Vertex(mid, t, s, e, 1), Vertex(r, b, s, e, 0)};
      m.Rectangles = {{0, 1}, {2, 3}};
      break;
    }
    case 5:
    case 7: {
      int w = r - l, h = b - t;
      int diag = static_cast<int>(std::lround(std::sqrt(double(w) * w + double(h) * h)));
      // For 300 x 400 the diagonal is 500, which gives the fractions 0.6 and 0.8. An empty
      // rectangle has diagonal 0 and must not be divided by.
      double fw = diag ? double(w) / diag : 0, fh = diag ? double(h) / diag : 0;
      m.Mode = TGradientMesh::gmTriangle;
      if (Kind == 5) {
        // TL start, BR end; TR at width/diag, BL at height/diag.
        v = {Vertex(l, t, s, e, 0), Vertex(r, t, s, e, fw), Vertex(r, b, s, e, 1), Vertex(l, b, s, e, fh)};
        m.Triangles = {{0, 1, 2}, {0, 2, 3}};
      } else {
        // TR start, BL end; TL at width/diag, BR at height/diag.
        v = {Vertex(l, t, s, e, fw), Vertex(r, t, s, e, 0), Vertex(r, b, s, e, fh), Vertex(l, b, s, e, 1)};
        m.Triangles = {{0, 1, 3}, {1, 2, 3}};
      }
      if (diag == 0)
        for (auto& x : v) x.Red = x.Green = x.Blue = 0;
      break;
    }
    case 6:
    case 8: {
      m.Mode = TGradientMesh::gmTriangle;
      int w = r - l, h = b - t;
      int longer = std::max(w, h), shorter = std::min(w, h);
      // For 300 x 100, d is 100 and f is 100 / 200 = 0.5. Moving two opposite corners by d along
      // the longer side makes the line between them run at 45 degrees. A difference of 1 rounds d
      // down to 0 and is treated as a square.
      int d = (longer - shorter) / 2;
      double f = longer - d ? double(shorter) / (longer - d) : 0;
      // Kind 6: TL and BR start, band of end colour along TR-BL. Kind 8 mirrors it.
      TColor cs = Kind == 6 ? s : e, ce = Kind == 6 ? e : s;
      // Kind 8 swaps the colours and the fractions, so the corners get the same colours as in kind
      // 6; the kinds differ in the diagonal on which their triangles meet.
      TGradientVertex TL = Vertex(l, t, cs, ce, Kind == 6 ? 0 : 1);
      TGradientVertex TR = Vertex(r, t, cs, ce, Kind == 6 ? 1 : 0);
      TGradientVertex BR = Vertex(r, b, cs, ce, Kind == 6 ? 0 : 1);
      TGradientVertex BL = Vertex(l, b, cs, ce, Kind == 6 ? 1 : 0);
      // The band corners move inward along the longer side; the moved corners' former places
      // get the colour at fraction shorter / (longer - d).
      if (Kind == 6) {
        TGradientVertex xTR = Vertex(r, t, s, e, f), xBL = Vertex(l, b, s, e, f);
        if (d == 0) {
          v = {TL, TR, BR, BL};
          m.Triangles = {{0, 1, 3}, {2, 3, 1}};
        } else {
          // In the 300 x 100 example TR moves from x 300 to 200 and BL from 0 to 100. The two
          // extra triangles below fill the areas this opens at the old corners.
          if (w > h) { TR.X -= d; BL.X += d; } else { TR.Y += d; BL.Y -= d; }
          v = {TL, TR, BR, BL, xTR, xBL};
          m.Triangles = {{0, 1, 3}, {2, 3, 1}};
          if (w > h) m.Triangles.push_back({1, 4, 2}), m.Triangles.push_back({0, 5, 3});
          else m.Triangles.push_back({0, 4, 1}), m.Triangles.push_back({3, 5, 2});
        }
      } else {
        TGradientVertex xTL = Vertex(l, t, e, s, f), xBR = Vertex(r, b, e, s, f);
        if (d == 0) {
          v = {TL, TR, BR, BL};
          m.Triangles = {{0, 1, 2}, {0, 2, 3}};
        } else {
          // The same shift for the other diagonal: here TL and BR move inward.
          if (w > h) { TL.X += d; BR.X -= d; } else { TL.Y += d; BR.Y -= d; }
          v = {TL, TR, BR, BL, xTL, xBR};
          m.Triangles = {{0, 1, 2}, {0, 2, 3}};
          if (w > h) m.Triangles.push_back({4, 0, 3}), m.Triangles.push_back({2, 5, 1});
          else m.Triangles.push_back({4, 1, 0}), m.Triangles.push_back({2, 5, 3});
        }
      }
      break;
    }
    // An unknown kind leaves the mesh without vertices, and GradientFill() then draws nothing.
    default:
      break;
  }
  return m;
}

void GradientFill(TCanvas& Canvas, const TGradientMesh& Mesh) {
  if (Mesh.Mode == TGradientMesh::gmNone || Mesh.Vertices.empty()) return;
  int minX = INT32_MAX, minY = INT32_MAX, maxX = INT32_MIN, maxY = INT32_MIN;
  for (const auto& v : Mesh.Vertices) {
    minX = std::min(minX, v.X);
    minY = std::min(minY, v.Y);
    maxX = std::max(maxX, v.X);
    maxY = std::max(maxY, v.Y);
  }
  int w = maxX - minX, h = maxY - minY;
  if (w <= 0 || h <= 0) return;
  QImage img(w, h, QImage::Format_ARGB32);
  // Pixels that no shape covers stay transparent.
  img.fill(Qt::transparent);
  auto put = [&](int x, int y, double r, double g, double b) {
    img.setPixel(x - minX, y - minY,
                 qRgb(static_cast<int>(r) >> 8, static_cast<int>(g) >> 8, static_cast<int>(b) >> 8));
  };
  if (Mesh.Mode == TGradientMesh::gmTriangle) {
    for (const auto& tri : Mesh.Triangles) {
      const auto& a = Mesh.Vertices[static_cast<size_t>(tri[0])];
      const auto& b = Mesh.Vertices[static_cast<size_t>(tri[1])];
      const auto& c = Mesh.Vertices[static_cast<size_t>(tri[2])];
      // Twice the signed area; 0 means that the corners lie on one line, and the weights below
      // could not be computed.
      double area = double(b.X - a.X) * (c.Y - a.Y) - double(c.X - a.X) * (b.Y - a.Y);
      if (area == 0) continue;
      // The upper bounds are exclusive, as the image is maxX - minX pixels wide; this keeps
      // setPixel() inside it.
      int x0 = std::max(minX, std::min({a.X, b.X, c.X})), x1 = std::min(maxX, std::max({a.X, b.X, c.X}));
      int y0 = std::max(minY, std::min({a.Y, b.Y, c.Y})), y1 = std::min(maxY, std::max({a.Y, b.Y, c.Y}));
      for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
          double px = x + 0.5, py = y + 0.5;
          // The weights tell how near the pixel centre is to each corner and add up to 1. Dividing
          // by the signed area makes them positive inside for either corner order.
          double wa = ((b.X - px) * (c.Y - py) - (c.X - px) * (b.Y - py)) / area;
          double wb = ((c.X - px) * (a.Y - py) - (a.X - px) * (c.Y - py)) / area;
          double wc = 1 - wa - wb;
          // The small tolerance keeps rounding from leaving gaps on an edge shared by two
          // triangles; a pixel there may be painted twice.
          if (wa < -1e-9 || wb < -1e-9 || wc < -1e-9) continue;
          put(x, y, wa * a.Red + wb * b.Red + wc * c.Red, wa * a.Green + wb * b.Green + wc * c.Green,
              wa * a.Blue + wb * b.Blue + wc * c.Blue);
        }
    }
  } else {
    bool vertical = Mesh.Mode == TGradientMesh::gmRectV;
    for (const auto& rc : Mesh.Rectangles) {
      const auto& a = Mesh.Vertices[static_cast<size_t>(rc[0])];
      const auto& b = Mesh.Vertices[static_cast<size_t>(rc[1])];
      int span = vertical ? b.Y - a.Y : b.X - a.X;
      // Skips an empty half and avoids dividing by 0.
      if (span <= 0) continue;
      for (int y = a.Y; y < b.Y; ++y)
        for (int x = a.X; x < b.X; ++x) {
          // The fraction stops just short of 1: over a span of 100 the last line gets 0.99.
          double f = double(vertical ? y - a.Y : x - a.X) / span;
          put(x, y, a.Red + (b.Red - a.Red) * f, a.Green + (b.Green - a.Green) * f,
              a.Blue + (b.Blue - a.Blue) * f);
        }
    }
  }
  Canvas.DrawImage(minX, minY, img);
}

// The last parameter has no effect. ERangeError from GradientMesh() passes through to the caller
// before anything is drawn.
void DrawGradient(TCanvas& Canvas, const TRect& R, TColor StartColor, TColor EndColor,
                  uint8_t Kind, bool) {
  // There are no metafile canvases here: the mesh always goes straight to the canvas.
  GradientFill(Canvas, GradientMesh(R, StartColor, EndColor, Kind));
}

}  // namespace quor
