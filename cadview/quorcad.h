#pragma once
// The drawing as a graphic: the shared image that owns the drawing, and the image that loads,
// measures, scales, paints, blinks and hit-tests it. Painting is aliased and goes through
// platform/ui's canvas; drawing millimetres map to pixels by the screen resolution times the
// image's factor.
#include <QPointer>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cad/CadArray.h"
#include "cad/VecCad.h"
#include "cadview/CAD.Textures.Renderer.h"
#include "cadview/st_prn.types.h"
#include "platform/ui/ExtCtrls.h"
#include "platform/ui/Graphics.h"

class QWidget;

namespace quor {

namespace os {
class TStream;
}
class tReadCAD;

struct tRefRect {
  std::string name;
  int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};
struct tInvRectInfo {
  bool valid = false;
  tKoord p1, p2;
};
struct tZoomInfo {
  bool valid = false;
  int32_t CenterOffX = 0, CenterOffY = 0;
  float faktx = 0, fakty = 0, xpos = 0, ypos = 0;
};
struct tQuorFontInfo {
  int32_t v1 = 0, v2 = 0, v3 = 0, v4 = 400, v5 = 0, v6 = 0;  // height, width, escapement, weight, italic, underline
  std::string name;
};
using tReplaceFunc = std::function<bool(tCadRealEnt&, tCadExtraEnt&)>;
using tDrawOverlayFunc = std::function<void(TCanvas&, const TRect&)>;
using sob = std::bitset<256>;

// Screen resolution of every conversion between millimetres and pixels (read at start-up).
int QuorCadDpi();
void SetQuorCadDpi(int dpi);
// Text-path mode of every image in the process: the glyphs of one text call are collected in a
// path that is filled in the text colour, instead of being written one by one. Off by default.
bool QuorCadTextPath();
void SetQuorCadTextPath(bool on);
// Start-up: reads the screen resolution and registers the drawing graphic ("CAD", "QCD",
// "CADBAK") with the picture-format registry.
void InitQuorCad();

// 0.1 ... 500: the first standard scale that x does not exceed (by 1e-5); x above 500 unchanged.
double SnapToNormScale(double x);
// Black for white, white for every other colour.
TColor ContrastColor(TColor c);
// Pen class 1..8 of a drawing colour.
int PenClassOfColour(int32_t colour);

class TQuorCADImage {
 public:
  TQuorCADImage();
  explicit TQuorCADImage(TQuorCADImage& source);  // CreateFrom: a clone of the drawing

  void SetPinkMode(bool OnlyPink, bool NoPink);
  tKoord GetMinPoint();
  tKoord GetMaxPoint();
  void FreeHandle();
  bool IsEntShown(const tCadRealEnt& e, const tCadExtraEnt& ex) const;

  tCadArray ca;
  bool PinkMode = false;
  tCADRealHead PinkH;
  bool fDontBanEntLayer = false;
};

class TQuorIMG : public TGraphic {
 public:
  TQuorIMG();
  ~TQuorIMG() override;
  std::string ClassName() const override { return "TQuorIMG"; }

  // TGraphic.
  int Width() const override { return const_cast<TQuorIMG*>(this)->GetWidth(); }
  int Height() const override { return const_cast<TQuorIMG*>(this)->GetHeight(); }
  bool Empty() const override { return !FImage; }
  // The drawing painted into an image of its own size.
  QImage ToImage() const override;

  virtual void NewImage();
  // Fills a new drawing from a source of entities (the drawing reader hands them out); header
  // kind 10 ends. An allocation that fails while an entity is taken calls cutAtFailedAllocation
  // (the source leaves out what it was handing out and tells the cut; false: the drawing ends
  // there); without it the failure goes to the caller.
  virtual void LoadEntities(const std::function<bool(tCadRealEnt&, tCadExtraEnt&)>& next,
                            const std::function<bool()>& cutAtFailedAllocation = {});
  // Fills a new drawing from an open drawing reader.
  virtual void LoadReadCAD(tReadCAD& RC);
  void LoadFromVram(tCadArray* vr);
  void LoadFromStream(os::TStream& Stream);
  void LoadFromFile(const std::string& FileName) { LoadFromNames("", FileName); }
  // A file (arcname empty), an entry of a drawing container (".qcz") or of a pak archive.
  void LoadFromNames(const std::string& arcname, const std::string& name);
  void SaveToStream(os::TStream& Stream);
  // Not supported: raises ENotSupportedException.
  void SaveToFile(const std::string& FileName);
  void LoadFromClipboardFormat();
  void SaveToClipboardFormat();
  void Assign(TQuorIMG& Source);

  void Draw(TCanvas& ACanvas, const TRect& Rect);
  void DrawEnt(tCadRealEnt e, tCadExtraEnt ex, TCanvas& ACanvas, const TRect& Rect, bool fillPens, bool dimensionPens,
               bool collectRefRect, bool allBlack, int32_t id);
  void DrawPatternLine(TCanvas& ACanvas, int x1, int y1, int x2, int y2, uint8_t pat);
  void DrawPatternArc(TCanvas& ACanvas, uint8_t pat, int cx, int cy, double r, double a0, double a1);
  static std::vector<TPoint> BuildPolyPoints(const tCadExtraEnt& ex, double fx, double fy, double ox, double oy);
  static std::vector<TPoint> BuildBarPoints(const tCadRealEnt& e, double fx, double fy, double ox, double oy);
  void DrawInvRect(const tKoord& p1, const tKoord& p2, const TRect& Rect, TCanvas& ACanvas);
  // Quarter turns of a rendered metafile; other angles raise an Exception with the report text.
  static void RotateMetafile(QImage& mf, float angle);

  int GetWidth();
  int GetHeight();
  void SetWidth(int Value);
  void SetHeight(int Value);
  double WidthInMM();
  double HeightInMM();
  void SetWidthInMM(double x);
  void SetHeightInMM(double x);
  void SetRange(int maxx, int maxy) { SetRangeEx(maxx, maxy, true); }
  void SetRangeEx(int maxx, int maxy, bool SetNormfakt);
  void SetRangeMM(double maxx, double maxy) { SetRangeMMEx(maxx, maxy, true); }
  void SetRangeMMEx(double maxx, double maxy, bool SetNormfakt);
  void Scale(double aMaxWidth, double aMaxHeight);
  void Screen2World(int p0x, int p0y, double& x, double& y);
  void World2Screen(double wx, double wy, double fx, double fy, int& p0x, int& p0y, const TRect& rect);
  bool Screen2RefEnts(int p0x, int p0y, std::string& framename, std::string& refinfo);
  static void SetTxtKoord(tKoord& akoord, double awink, double akx, double aky);

  void SetRand(int _RandSize) { RandSize = _RandSize; }
  void SetArialText();
  void SetStrokeText();
  void SetNullPunktOben(bool np);
  void SetPinkMode(bool OnlyPink, bool NoPink);
  void SetDontBanEntLayer(bool Value);
  void SetLayers(const sob& _layers) { layers = _layers; }
  void AddLayer(uint8_t layer) { layers.set(layer); }
  void SetLabelArten(TLTSet _labelarten) { labelarten = _labelarten; }
  void SetExnames(int32_t _exnames) { exnames = _exnames; }
  void SetPrnVor(const tStPrnVor& pv);
  void SetPlotDefs(const tPlotDefs& pd);
  void ClearPlotDefs();
  void SetMaterialColorMap(std::unique_ptr<std::map<int32_t, TColor>> aValue) { fMaterialColorMap = std::move(aValue); }
  void SetVerdreh(int16_t verdreh);
  void ClearInvRect() { InvRect = {}; }
  void SetInvRect(const tKoord& p1, const tKoord& p2) { InvRect = {true, p1, p2}; }
  void BlinkLine(double x0, double y0, double x1, double y1);
  void BlinkBLine(const tBLine& bl);
  void BlinkClearAll() { blinkca.Clear(); }
  void BlinkTimer();
  void GrepRefRects() { DoGrepRefRects = true; }
  std::unique_ptr<std::vector<tRefRect>> GetRefRects() const;
  void ZoomFrom(TQuorIMG& from, const TRect& rect, float xpos);
  bool IsRasterImage();
  bool IsEntShown(const tCadRealEnt& e, const tCadExtraEnt& ex) const;
  // A fraction text ("1 3/8") at atxtkoord; its width in asz.
  void SetFractionText(const std::string& afractiontext, const tCadExtraEnt& aex, const tKoord& atxtkoord,
                       const TRect& arect, TCanvas& acanvas, const tQuorFontInfo& afi, double afx, double afy,
                       double& asz);

  TQuorCADImage* Image() { return FImage.get(); }
  tVecCAD& Splitter() { return *vc; }
  TCADTextureRenderer& TextureRenderer() { return *fTextureRenderer; }
  TTimer* BlinkTimerObject() { return ti.get(); }
  const tStPrnVor* PrnVorg() const { return fPrnVorg.get(); }
  // Entities that could not be painted in the last Draw (errors were logged and painting went on).
  int32_t FailedEntities() const { return fFailed; }
  // The last Draw stopped for want of memory: what was painted before stays.
  bool PaintCut() const { return fPaintCut; }

  // Fields of the image (see the defaults in the constructor).
  int32_t fDontKeepBlock = -1;
  bool FShowAllEnts = false;
  bool OnlyPinkBemass = false;
  bool NoPinkBemass = false;
  bool DoGrepRefRects = false;
  bool fSplitLabels = true;
  int RandSize = 0;
  bool IsArial = true;
  int CenterOffX = 0, CenterOffY = 0;
  tDrawOverlayFunc FOnDrawOverlay;
  tInvRectInfo InvRect;
  tZoomInfo zoominfo;
  bool fDontBanEntLayer = false;
  tKoord mmin{99999.0, 0}, mmax{-99999.0, 0};
  bool fUseRTFCompatibleGradient = false;
  double FaktX = 0, FaktY = 0;
  std::unique_ptr<TBitmap> OverlayBmp;
  std::string OverlayText;
  tReplaceFunc replacefunc;
  double Normfakt = 0;
  bool DoLastPixel = false;
  bool ToFile = false;
  bool CenterCad = false;
  bool NormMasstab = false;
  bool ShowVP = false;
  bool toPrinter = false;
  int PrinterDpi = 600;  // printer pixels per inch of the pattern unit when toPrinter
  bool KonturMode = false;
  bool NoMoveMir = false;
  bool DrawPolys = false;
  int32_t exnames = -1;
  TLTSet labelarten = 0;
  sob layers = sob().set();
  TColor BackColor = clWhite;
  bool ShowColors = false;
  bool IgnoreAnonymousUserBlocks = true;
  bool Coloured = false;
  bool cross = false;
  bool frame = false;
  bool fShowDimensions = true;
  bool FixedMode = false;
  TColor FixedCol = clBlack;
  int FixedPenWidth = 1;
  bool NoBackground = false;
  int dpi = 0;

 protected:
  std::unique_ptr<TQuorCADImage> FImage;

 private:
  struct TOrigin {
    double ox = 0, oy = 0, sx = 0, sy = 0;
  };
  TOrigin Origin(const TRect& Rect, bool withZoom);
  void EqualizeFactors(bool SetNormfakt);
  void EnsureImage();
  void EnsureTimer();
  void DrawTextEnt(const tCadRealEnt& e, tCadExtraEnt& ex, TCanvas& ACanvas, const TRect& Rect, const TOrigin& o,
                   TColor penColour);
  void DrawFontText(tKoord pos, TTextPosition ori, double fx, double fy, double h, double w, double winkel,
                    TTextPositionV oriv, const std::u16string& text, char charset, uint8_t style, const TRect& rect,
                    const tQuorFontInfo& fi, TColor color, TCanvas& ACanvas);
  void DrawFontTextLine(const tCadExtraEnt& part, const TOrigin& o, const TRect& rect, const tQuorFontInfo& fi,
                        TColor color, TCanvas& ACanvas);
  void DrawPolygonArea(const tCadRealEnt& e, const tCadExtraEnt& ex, TCanvas& ACanvas, const TRect& Rect,
                       const TOrigin& o, double f, bool ralColoured);
  void DrawRasterArea(const tCadExtraEnt& ex, TCanvas& ACanvas, const TRect& Rect, const TOrigin& o);
  void DrawMetafileArea(const tCadExtraEnt& ex, TCanvas& ACanvas, const TRect& Rect);
  void DrawBarcodeArea(const tCadRealEnt& e, tCadExtraEnt ex, TCanvas& ACanvas, const TRect& r);
  void DrawPrimitives(tCadExtraEnt& ex, TCanvas& ACanvas, const TRect& r, bool fillPens, bool dimensionPens,
                      bool allBlack, bool skipPattern7);
  void PaintEntitySafely(const std::function<void()>& paint);
  // Blinking: restart after a new blink entity; paint the blink entities in red.
  void RestartBlink();
  void PaintBlinkEnts(TCanvas& ACanvas);
  QPointF Map(const tKoord& p, const TOrigin& o);

  std::unique_ptr<tVecCAD> vc;
  std::unique_ptr<TTimer> ti;
  TCanvas* DrawCanvas = nullptr;
  std::unique_ptr<QImage> BackupMap;
  // A widget canvas paints only inside its paint event: the blink step there flips
  // fBlinkShown and repaints the widget the drawing was last painted on.
  QPointer<QWidget> fBlinkWidget;
  bool fBlinkOnWidget = false;  // last painted on a widget (which may be gone by now)
  bool fBlinkShown = false;
  tCadArray blinkca{"BLINKCA"};
  std::unique_ptr<tPlotDefs> PlotDefs;
  std::unique_ptr<tStPrnVor> fPrnVorg;
  std::unique_ptr<std::vector<tRefRect>> RefRects;
  tRefRect rr;
  std::unique_ptr<TCADTextureRenderer> fTextureRenderer;
  std::unique_ptr<std::map<int32_t, TColor>> fMaterialColorMap;
  int32_t fFailed = 0;
  bool fPaintCut = false;
};

class TQuorStdImg : public TQuorIMG {
 public:
  TQuorStdImg();
};
class TQuorProfImg : public TQuorIMG {
 public:
  TQuorProfImg();
};

// A preview image: margin 5, font texts, only pink dimensions when asked, centred.
TQuorIMG* InitPreviewImage(TQuorIMG* img, bool OnlyPink);

}  // namespace quor
