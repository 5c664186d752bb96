/*
 * Holds a drawing as an entity array plus its measured box, and turns it into a sized graphic on
 * screen. Entities are pulled from a source one by one, filtered by layer and name bits, and
 * gathered into an array that is then measured. Every size follows from that box: drawing units
 * times FaktX or FaktY give millimetres, and the screen resolution turns those into pixels.
 * Setting a width or height therefore only changes a factor, never the entities. Blinking lines
 * live in a separate array and are toggled by a timer on the canvas or widget last painted on.
 */
#include "cadview/quorcad.h"

#include <QPainter>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <new>
#include <optional>

#include "base/Basics.h"
#include "base/System.h"
#include "base/winlog.h"
#include "cad/CAD.Routines.h"
#include "cad/CompCad.h"
#include "cad/CadLabels.h"
#include "cad/CadLoader.h"
#include "cad/PolyInfo.h"
#include "platform/image/PictureFormats.h"
#include "platform/image/Pictures.h"
#include "platform/os/Streams.h"
#include "platform/ui/NestedLoop.h"
#include "platform/ui/Environment.h"

namespace quor {

namespace {
// Used as a divisor in the pixel conversions, so it must stay above zero; the setter replaces 0
// and negative values by 96.
int gDpi = 96;
std::atomic<bool> gTextPath{false};
}  // namespace

bool QuorCadTextPath() { return gTextPath.load(); }
void SetQuorCadTextPath(bool on) { gTextPath.store(on); }


int QuorCadDpi() { return gDpi; }
void SetQuorCadDpi(int value) { gDpi = value > 0 ? value : 96; }

void InitQuorCad() {
  SetQuorCadDpi(ScreenProvider().PixelsPerInch());
  for (const char* ext : {"CAD", "QCD", "CADBAK"})
    image::TPictureFormats::Instance().RegisterFileFormat(ext, "QUORVANE CAD-Datei", "TQuorIMG",
                                                          [] { return std::make_unique<TQuorIMG>(); });
}

double SnapToNormScale(double x) {
  static const double steps[] = {0.1, 0.2, 0.4, 0.5, 1, 2, 2.5, 5, 10, 20, 25, 50, 75, 100, 150, 200, 250, 500};
  for (double s : steps)
    if (x <= s + 1e-5) return s;
  // The loop returns the first step not below x: 3 gives 5, 20.000001 still gives 20 through the
  // tolerance, and 600 passes through as 600.
  return x;
}

TColor ContrastColor(TColor c) { return c == 0xFFFFFF ? clBlack : clWhite; }

int PenClassOfColour(int32_t colour) {
  // The table position is the class, so a match at index 2 gives class 3. A colour that matches no
  // entry falls back to class 1.
  for (std::size_t i = 0; i < 8; ++i)
    if (PenClassColours[i] == colour + 16) return static_cast<int>(i) + 1;
  return 1;
}

// ---- TQuorCADImage

TQuorCADImage::TQuorCADImage() : ca("QUORCAD") { InitExtent(PinkH); }

// Mode and measured box are taken over with the entities, so a clone in pink mode reports the same
// extent without measuring again.
TQuorCADImage::TQuorCADImage(TQuorCADImage& source)
    : ca("QUORCAD"), PinkMode(source.PinkMode), PinkH(source.PinkH), fDontBanEntLayer(source.fDontBanEntLayer) {
  ca.AddArray(source.ca);
  ca.AddTextures(&source.ca.Textures());
}

bool TQuorCADImage::IsEntShown(const tCadRealEnt& e, const tCadExtraEnt& ex) const {
  // Only layers above 2 are tested against their own number; entities on layers 0 to 2 follow the
  // default rule even when the flag is set.
  if (fDontBanEntLayer && e.layer > 2) return IsCadEntVisibleOnLayer(e, ex, e.layer);
  return IsCadEntVisibleDefault(e, ex);
}

void TQuorCADImage::SetPinkMode(bool OnlyPink, bool NoPink) {
  // With neither flag the extent comes from the entity array itself and PinkH is no longer read.
  // Otherwise PinkH is a snapshot, so this must run again after entities are added or removed.
  if (!OnlyPink && !NoPink) {
    PinkMode = false;
    return;
  }
  PinkMode = true;
  InitExtent(PinkH);
  for (int32_t i = 1; i <= ca.GetSize(); ++i) {
    tCadRealEnt e;
    tCadExtraEnt ex;
    ca.GetEntEx(i, e, ex);
    // Deleted entities still occupy an index; counting them would stretch the box to things that
    // are gone.
    if (e.typ == CAD_DELETED) continue;
    // Without OnlyPink every entity counts as shown, and only the NoPink test below can still
    // leave out a dimension.
    const bool shown = !OnlyPink || IsEntShown(e, ex);
    const bool dim = e.typ == CAD_EXTENDED && (IsDimensionKind(ex.typ));
    if (!dim) {
      // A dimension of colour 9 is measured under OnlyPink even when the layer rule hides it,
      // while NoPink removes colour 9 in every case. With both flags set, a colour 9 dimension is
      // left out and one of another colour counts only if it is shown.
      if (shown) SimpleUpdHead(ca, PinkH, e, ex);
    } else if (shown || (OnlyPink && ex.col == 9)) {
      if (!(NoPink && ex.col == 9)) SimpleUpdHead(ca, PinkH, e, ex);
    }
  }
}

tKoord TQuorCADImage::GetMinPoint() {
  // Anzahl 0 means that nothing was measured, so the box values are not used. Both corner methods
  // then return the origin and the drawing has size zero.
  if (ca.IsEmpty() || (PinkMode && PinkH.Anzahl == 0)) return {0, 0};
  if (PinkMode) return {PinkH.Min_X, PinkH.Min_Y};
  return {ca.GetMinX(), ca.GetMinY()};
}

tKoord TQuorCADImage::GetMaxPoint() {
  if (ca.IsEmpty() || (PinkMode && PinkH.Anzahl == 0)) return {0, 0};
  if (PinkMode) return {PinkH.Max_X, PinkH.Max_Y};
  return {ca.GetMaxX(), ca.GetMaxY()};
}

void TQuorCADImage::FreeHandle() {
  ca.Clear();
  PinkMode = false;
}

// ---- TQuorIMG

TQuorIMG::TQuorIMG() : vc(std::make_unique<tVecCAD>("QuorIMG")), fTextureRenderer(std::make_unique<TCADTextureRenderer>()) {
  vc->NullPunktOben = true;
  SetTransparent(true);
  SetArialText();
  SetDontBanEntLayer(false);
}

TQuorIMG::~TQuorIMG() = default;

// Gives the size and coordinate methods an empty drawing to ask, so they yield zero sizes instead
// of reaching through a null pointer.
void TQuorIMG::EnsureImage() {
  if (!FImage) NewImage();
}

void TQuorIMG::EnsureTimer() {
  // Created on first use, on the thread that paints (the user-interface thread).
  if (ti) return;
  ti = std::make_unique<TTimer>(nullptr);
  SetBelongsTo(ti.get(), this);
  ti->SetEnabled(false);
  ti->SetInterval(300);
  ti->SetOnTimer([this](TObject*) { BlinkTimer(); });
}

void TQuorIMG::NewImage() {
  FImage = std::make_unique<TQuorCADImage>();
  // The image keeps its own copy of the flag for measuring, so a new one has to be given the
  // current value.
  FImage->fDontBanEntLayer = fDontBanEntLayer;
}

void TQuorIMG::SetArialText() {
  // TextAsStrokes in the splitter and IsArial here are opposites and have to change together, as
  // in SetStrokeText.
  vc->TextAsStrokes = false;
  IsArial = true;
}

void TQuorIMG::SetStrokeText() {
  vc->TextAsStrokes = true;
  IsArial = false;
}

void TQuorIMG::SetNullPunktOben(bool np) { vc->NullPunktOben = np; }

void TQuorIMG::SetPinkMode(bool OnlyPink, bool NoPink) {
  // The flags are kept even without a drawing; LoadEntities applies them once the entities are in.
  OnlyPinkBemass = OnlyPink;
  NoPinkBemass = NoPink;
  if (FImage) FImage->SetPinkMode(OnlyPink, NoPink);
}

void TQuorIMG::SetDontBanEntLayer(bool Value) {
  fDontBanEntLayer = Value;
  if (FImage) FImage->fDontBanEntLayer = Value;
}

void TQuorIMG::SetPrnVor(const tStPrnVor& pv) {
  // A null pointer means that no settings were given. The first call allocates, later calls
  // overwrite the same object, and ClearPlotDefs returns to null.
  if (!fPrnVorg) fPrnVorg = std::make_unique<tStPrnVor>();
  *fPrnVorg = pv;
}

void TQuorIMG::SetPlotDefs(const tPlotDefs& pd) {
  if (!PlotDefs) PlotDefs = std::make_unique<tPlotDefs>();
  *PlotDefs = pd;
}

void TQuorIMG::ClearPlotDefs() {
  PlotDefs.reset();
  fPrnVorg.reset();
}

void TQuorIMG::SetVerdreh(int16_t verdreh) {
  if (FImage) FImage->ca.SetViewRotation(verdreh);
}

bool TQuorIMG::IsEntShown(const tCadRealEnt& e, const tCadExtraEnt& ex) const {
  // Overrides the layer rules as well as fShowDimensions, which otherwise hides linear dimensions
  // only.
  if (FShowAllEnts) return true;
  bool shown = fDontBanEntLayer ? IsCadEntVisibleOnLayer(e, ex, e.layer) : IsCadEntVisibleDefault(e, ex);
  if (shown && e.typ == CAD_EXTENDED && ex.typ == EX_DIMLINEAR && !fShowDimensions) shown = false;
  return shown;
}

// ---- loading

void TQuorIMG::LoadEntities(const std::function<bool(tCadRealEnt&, tCadExtraEnt&)>& next,
                            const std::function<bool()>& cutAtFailedAllocation) {
  // One budget for the blocks of the whole drawing: a reference that does not fit is left out, the
  // reader reads on and tells the user.
  tBlockExpansionBudget budget;
  // Out of memory before the first entity or after the last: told once by the source, as a cut.
  auto cut = [&] {
    // A bare throw passes on the exception being handled, so this lambda may only be called from
    // inside a catch block.
    if (!cutAtFailedAllocation) throw;
    cutAtFailedAllocation();
  };
  // Optional, so that the array can be built inside the try and still outlive it. It collects the
  // parts of split labels until all entities are read.
  std::optional<tCadArray> tempHolder;
  try {
    NewImage();
    tempHolder.emplace("QUORCAD");
  } catch (const std::bad_alloc&) {
    cut();
    return;
  }
  tCadArray& ca = FImage->ca;
  tCadArray& temp = *tempHolder;
  tCadRealEnt e;
  tCadExtraEnt ex;
  // The value -1 lets everything through, otherwise one common bit is enough: with exnames 5 a
  // value of 4 is kept and a value of 2 is dropped.
  auto sharesBit = [this](int32_t v) { return exnames == -1 || (v & exnames) != 0; };
  // One entity into the drawing; false at its end.
  auto take = [&]() -> bool {
    if (!next(e, ex) || e.typ == CAD_ENDMARK) return false;
    if (!layers.test(e.layer)) {
      // An extended entity carries data of its own. Each branch that does not add it to the
      // drawing has to free that data, or it leaks.
      if (e.typ == CAD_EXTENDED) FreeCadEntData(e, ex);
      return true;
    }
    if (e.typ != CAD_EXTENDED) {
      ca.AddEnt(e, ex);
      return true;
    }
    switch (ex.typ) {
      case EX_LABEL: {
        const auto art = static_cast<uint32_t>(ex.label.labelart);
        // The unsigned cast turns a negative kind into a huge number, so the limit of 31 rejects
        // it too and the shift stays within 32 bits. Kind 3 is split when bit 3 of labelarten is
        // set.
        if (art <= 31 && (labelarten >> art) & 1u && fSplitLabels) {
          auto parts = CreateLabelEnts(ex, 0, true, false, false, true);
          for (int32_t i = 1; parts && i <= parts->GetSize(); ++i) {
            tCadRealEnt ph;
            tCadExtraEnt px;
            parts->GetEntEx(i, ph, px);
            if (ph.typ != CAD_EXTENDED) continue;
            InitCadEnt(ph, CAD_EXTENDED, 3, px.col);
            // The part gets its own copy of the data before it enters temp, because parts is
            // destroyed at the end of this branch.
            CopyCadEntData(ph, px, false);
            temp.AddEnt(ph, px);
            if (i == 1 && px.typ == EX_POLYGON && px.polygon.poly) {
              // The outline of the first part as simple lines in colour 12.
              std::vector<tKoord> pts{px.polygon.startp};
              for (const auto& p : *px.polygon.poly) pts.push_back({p.X, p.Y});
              // Start point plus three further points give three lines. No closing line is added,
              // so the outline closes only if the last point repeats the first.
              for (std::size_t k = 0; k + 1 < pts.size(); ++k) {
                tCadRealEnt l;
                InitCadEnt(l, CAD_LINE, 3, 12);
                l.p0 = pts[k];
                l.p1 = pts[k + 1];
                temp.AddSimpleEnt(l);
              }
            }
          }
          FreeCadEntData(e, ex);
        } else {
          ca.AddEnt(e, ex);
        }
        break;
      }
      case EX_NAMEDTEXT:
      case EX_BIGTEXT:
        if (sharesBit(ex.text.NameAnzeigen))
          ca.AddEnt(e, ex);
        else
          FreeCadEntData(e, ex);
        break;
      case EX_AREA:
        // The name bits apply to bereich_emfrtf areas alone; areas of other kinds are kept
        // whatever exnames says.
        if (ex.area.bertyp != TBereichTyp::bereich_emfrtf || sharesBit(ex.area.BerNameAnzeigen))
          ca.AddEnt(e, ex);
        else
          FreeCadEntData(e, ex);
        break;
      case EX_DIMLINEAR:
        // A dimension takes part in the name filter only if it asks for it through
        // considerbemanzeigen.
        if (!ex.dimension.considerbemanzeigen || sharesBit(ex.dimension.bemanzeigen))
          ca.AddEnt(e, ex);
        else
          FreeCadEntData(e, ex);
        break;
      case EX_BLOCKREF: {
        // A block reference holds its name bits in its prefix list, which is read only when a
        // filter is set.
        bool keep = exnames == -1;
        if (!keep) {
          tCadPrefixList pl(ex);
          keep = (pl.GetLong("NAMEANZEIGEN") & exnames) != 0;
        }
        if (keep)
          ca.AddEnt(e, ex);
        else
          FreeCadEntData(e, ex);
        break;
      }
      case EX_POLYGON: {
        const auto& pg = ex.polygon;
        // Glass is either a polygon with a valid glass colour or one whose plain fill colour is
        // exactly 0xF0CAA6.
        const bool glass = (pg.fillralcolvalid && pg.fillralcol == 0xF0CAA6 && !pg.fillralcolglassvalid) ||
                           pg.fillralcolglassvalid;
        if (glass)
          ca.InsertEnt(1, e, ex);
        else
          ca.AddEnt(e, ex);
        break;
      }
      default:
        ca.AddEnt(e, ex);
        break;
    }
    return true;
  };
  for (;;) {
    try {
      if (!take()) break;
    } catch (const std::bad_alloc&) {
      // Out of memory: what was read stays, the source cuts and tells (or ends the drawing).
      if (!cutAtFailedAllocation) throw;
      if (!cutAtFailedAllocation()) break;
    }
  }
  // Has to precede SetPinkMode, whose measuring asks IsEntShown and so depends on this flag.
  FImage->fDontBanEntLayer = fDontBanEntLayer;
  try {
    ca.NormalizePolyPoints();
    // The label parts join after the points are normalized and before the drawing is measured, so
    // that the box includes them.
    ca.AddArray(temp);
    FImage->SetPinkMode(OnlyPinkBemass, NoPinkBemass);  // measures the drawing
  } catch (const std::bad_alloc&) {
    cut();
  }
  FaktX = FaktY = 1.0;
}

void TQuorIMG::SaveToStream(os::TStream& Stream) {
  if (FImage) FImage->ca.SaveToStream(Stream, true);
}

void TQuorIMG::SaveToFile(const std::string&) {
  throw ENotSupportedException("tQuorIMG.SaveToFile: Zeichnung speichern nicht implementiert.");
}

void TQuorIMG::LoadFromClipboardFormat() { throw ENotSupportedException("LoadFromClipboardFormat"); }
void TQuorIMG::SaveToClipboardFormat() { throw ENotSupportedException("SaveToClipboardFormat"); }

void TQuorIMG::Assign(TQuorIMG& Source) {
  if (&Source == this) return;
  // The clone needs a drawing to copy, so a source without one gets an empty one; this is why
  // Source is not const.
  Source.EnsureImage();
  FImage = std::make_unique<TQuorCADImage>(*Source.FImage);
  frame = Source.frame;
  cross = Source.cross;
  CenterCad = Source.CenterCad;
  NormMasstab = Source.NormMasstab;
  ShowVP = Source.ShowVP;
  NoMoveMir = Source.NoMoveMir;
  DrawPolys = Source.DrawPolys;
  labelarten = Source.labelarten;
  layers = Source.layers;
  exnames = Source.exnames;
  BackColor = Source.BackColor;
  ShowColors = Source.ShowColors;
  FixedMode = Source.FixedMode;
  FixedCol = Source.FixedCol;
  FixedPenWidth = Source.FixedPenWidth;
  NoBackground = Source.NoBackground;
  FShowAllEnts = Source.FShowAllEnts;
  FOnDrawOverlay = Source.FOnDrawOverlay;
  // Goes through the setter so that the clone gets the flag too, and comes before SetPinkMode
  // below, which measures with it.
  SetDontBanEntLayer(Source.fDontBanEntLayer);
  if (Source.IsArial) SetArialText();
  if (Source.RandSize > 0) SetRand(5);
  SetPinkMode(Source.OnlyPinkBemass, Source.NoPinkBemass);
  if (Source.OverlayBmp) {
    OverlayBmp = std::make_unique<TBitmap>();
    // Each image owns its overlay, so the bitmap is duplicated rather than shared.
    OverlayBmp->Assign(*Source.OverlayBmp);
    OverlayBmp->SetTransparent(Source.OverlayBmp->Transparent());
  } else {
    OverlayBmp.reset();
  }
  OverlayText = Source.OverlayText;
}

// ---- sizes and scales

double TQuorIMG::WidthInMM() {
  EnsureImage();
  // A box from X 100 to 1100 with FaktX 0.1 is 100 mm wide.
  return std::fabs(FImage->GetMaxPoint().X - FImage->GetMinPoint().X) * FaktX;
}

double TQuorIMG::HeightInMM() {
  EnsureImage();
  return std::fabs(FImage->GetMaxPoint().Y - FImage->GetMinPoint().Y) * FaktY;
}

void TQuorIMG::SetWidthInMM(double x) {
  EnsureImage();
  const double w = std::fabs(FImage->GetMaxPoint().X - FImage->GetMinPoint().X);
  // A drawing without width cannot be scaled to one, so the factor stays and the division below
  // never sees zero. A change under 1e-5 mm is ignored.
  if (w < 1e-5 || std::fabs(x - WidthInMM()) < 1e-5) return;
  FaktX = x / w;
}

void TQuorIMG::SetHeightInMM(double x) {
  EnsureImage();
  const double h = std::fabs(FImage->GetMaxPoint().Y - FImage->GetMinPoint().Y);
  if (h < 1e-5 || std::fabs(x - HeightInMM()) < 1e-5) return;
  FaktY = x / h;
}

// 100 mm at 96 pixels per inch is 377.95 and rounds to 378 pixels.
int TQuorIMG::GetWidth() { return static_cast<int>(std::lround(WidthInMM() * gDpi / 25.4)); }
int TQuorIMG::GetHeight() { return static_cast<int>(std::lround(HeightInMM() * gDpi / 25.4)); }
void TQuorIMG::SetWidth(int Value) { SetWidthInMM(Value * 25.4 / gDpi); }
void TQuorIMG::SetHeight(int Value) { SetHeightInMM(Value * 25.4 / gDpi); }

void TQuorIMG::SetRangeEx(int maxx, int maxy, bool SetNormfakt) {
  SetWidth(maxx);
  SetHeight(maxy);
  EqualizeFactors(SetNormfakt);
}

void TQuorIMG::SetRangeMMEx(double maxx, double maxy, bool SetNormfakt) {
  SetWidthInMM(maxx);
  SetHeightInMM(maxy);
  // Fitting a 1000 by 500 drawing into 100 by 100 mm first gives the factors 0.1 and 0.2. Both
  // then become 0.1, so the result is 100 by 50 mm and keeps its proportions.
  EqualizeFactors(SetNormfakt);
}

void TQuorIMG::EqualizeFactors(bool SetNormfakt) {
  // Both factors become the smaller one, snapped to a standard scale when asked.
  if (FaktX > FaktY)
    FaktX = FaktY;
  else
    FaktY = FaktX;
  if (NormMasstab && std::fabs(FaktX) >= 1e-5) {
    // The inverse of the factor is the scale, and it is snapped upwards so the drawing still fits:
    // 0.03 is 1:33.3, becomes 1:50 and gives 0.02. The test above keeps a zero factor out of the
    // division.
    FaktX = 1 / SnapToNormScale(1 / FaktX);
    FaktY = FaktX;
    if (SetNormfakt) Normfakt = FaktX;
  }
}

void TQuorIMG::Scale(double aMaxWidth, double aMaxHeight) {
  const double h = GetHeight(), w = GetWidth();
  if (h <= 0 || w <= 0) return;
  double nw, nh;
  // Compares the proportions by cross-multiplying, all in pixels. A width of 400 and height of 200
  // within 100 by 100 gives 20000 against 40000, so the width is the limit and the result is 100
  // by 50.
  if (h * aMaxWidth > w * aMaxHeight) {
    nh = aMaxHeight;
    nw = w * aMaxHeight / h;
  } else {
    nw = aMaxWidth;
    nh = h * aMaxWidth / w;
  }
  // Truncating instead of rounding keeps the size within the limits.
  SetHeight(static_cast<int>(std::trunc(nh)));
  SetWidth(static_cast<int>(std::trunc(nw)));
}

void TQuorIMG::Screen2World(int p0x, int p0y, double& x, double& y) {
  EnsureImage();
  // Pixels per drawing unit. At 96 pixels per inch and factor 0.1 this is about 0.378, so pixel
  // 378 lies about 1000 units from the left edge.
  const double sx = gDpi * FaktX / 25.4, sy = gDpi * FaktY / 25.4;
  x = sx != 0 ? p0x / sx : 0;
  y = sy != 0 ? p0y / sy : 0;
  // Pixel rows grow downwards and drawing Y grows upwards, so row 0 maps to the largest Y. The
  // point must be relative to the drawing's corner, as margin and centring offset are not removed
  // here.
  if (!NoMoveMir) {
    x += FImage->GetMinPoint().X;
    y = FImage->GetMaxPoint().Y - y;
  }
}

void TQuorIMG::World2Screen(double wx, double wy, double fx, double fy, int& p0x, int& p0y, const TRect& rect) {
  // Reverse of Screen2World, except that fx and fy are the caller's pixels per unit and the corner
  // of rect is added at the end.
  if (!NoMoveMir && FImage) {
    wx -= FImage->GetMinPoint().X;
    wy = FImage->GetMaxPoint().Y - wy;
  }
  p0x = static_cast<int>(std::lround(rect.Left + wx * fx));
  p0y = static_cast<int>(std::lround(rect.Top + wy * fy));
}

bool TQuorIMG::Screen2RefEnts(int p0x, int p0y, std::string& framename, std::string& refinfo) {
  framename.clear();
  refinfo.clear();
  if (!FImage) return false;
  double x, y;
  Screen2World(p0x, p0y, x, y);
  tCadArray& ca = FImage->ca;
  for (int32_t i = 1; i <= ca.GetSize(); ++i) {
    tCadRealEnt e;
    tCadExtraEnt ex;
    ca.GetEntEx(i, e, ex);
    if (e.typ != CAD_EXTENDED || ex.typ != EX_POLYGON) continue;
    // Polygons that carry neither text are passed over, so they cannot hide a named one. Among
    // named polygons the first hit in array order wins.
    if (ex.polygon.framename.Empty() && ex.polygon.refinfo.Empty()) continue;
    if (PointInPolyInfo({x, y}, ex) == 1) {
      framename = ex.polygon.framename.Str();
      refinfo = ex.polygon.refinfo.Str();
      return true;
    }
  }
  return false;
}

void TQuorIMG::SetTxtKoord(tKoord& akoord, double awink, double akx, double aky) {
  // Rotates the offset by awink, in radians, and adds it to the point: an offset of (2, 0) at a
  // quarter turn moves the point by (0, 2).
  akoord.X += akx * std::cos(awink) - aky * std::sin(awink);
  akoord.Y += akx * std::sin(awink) + aky * std::cos(awink);
}

std::unique_ptr<std::vector<tRefRect>> TQuorIMG::GetRefRects() const {
  if (!RefRects) return nullptr;
  // The caller gets a copy of its own, which later changes to the list do not touch; null means
  // that no list exists.
  return std::make_unique<std::vector<tRefRect>>(*RefRects);
}

bool TQuorIMG::IsRasterImage() {
  if (!FImage) return false;
  tCadArray& ca = FImage->ca;
  for (int32_t i = 1; i <= ca.GetSize(); ++i) {
    tCadRealEnt e;
    tCadExtraEnt ex;
    ca.GetEntEx(i, e, ex);
    if (e.typ != CAD_EXTENDED || ex.typ != EX_AREA) continue;
    switch (ex.area.bertyp) {
      case TBereichTyp::bereich_bmp: case TBereichTyp::bereich_emf: case TBereichTyp::bereich_jpg:
      case TBereichTyp::bereich_png: case TBereichTyp::bereich_emfrtf: case TBereichTyp::bereich_bmpogl:
        return true;
      default:
        break;
    }
  }
  return false;
}

void TQuorIMG::ZoomFrom(TQuorIMG& from, const TRect& rect, float xpos) {
  // The fit below is computed by rescaling the source image, so its factors are saved here and put
  // back at the end. The result lands in this image's zoominfo.
  const double fx = from.FaktX, fy = from.FaktY;
  const TRect r = Rect(rect.Left + from.RandSize, rect.Top + from.RandSize, rect.Right - from.RandSize,
                       rect.Bottom - from.RandSize);
  const int width = r.Right - r.Left, height = r.Bottom - r.Top;
  from.SetRangeEx(width, height, true);
  from.EnsureImage();
  const tKoord mn = from.FImage->GetMinPoint(), mx = from.FImage->GetMaxPoint();
  if (from.CenterCad) {
    const double sx = gDpi * from.FaktX / 25.4, sy = gDpi * from.FaktY / 25.4;
    // Half of the pixels left over: a width of 400 with a drawing of 300 gives 99 / 2, cut to 49.
    zoominfo.CenterOffX = static_cast<int32_t>(std::lround(width - 1 - (mx.X - mn.X) * sx)) / 2;
    zoominfo.CenterOffY = static_cast<int32_t>(std::lround(height - 1 - (mx.Y - mn.Y) * sy)) / 2;
  }
  zoominfo.faktx = static_cast<float>(from.FaktX);
  zoominfo.fakty = static_cast<float>(from.FaktY);
  zoominfo.xpos = xpos;
  zoominfo.ypos = static_cast<float>((mn.Y + mx.Y) / 2);
  zoominfo.valid = true;
  from.FaktX = fx;
  from.FaktY = fy;
}

// ---- blinking

void TQuorIMG::BlinkLine(double x0, double y0, double x1, double y1) {
  tCadRealEnt l;
  InitCadEnt(l, CAD_LINE, 3, 0);
  l.p0 = {x0, y0};
  l.p1 = {x1, y1};
  blinkca.AddSimpleEnt(l);
  RestartBlink();
}

void TQuorIMG::BlinkBLine(const tBLine& bl) {
  tBLine b = bl;
  tCadRealEnt h;
  if (b.bogen) {
    // An arc with practically no radius is dropped and the blinking is not restarted.
    if (std::fabs(b.r()) < 1e-5) return;
    InitCadEnt(h, CAD_ARC, 3, 14);
    h.p0 = b.mp();
    const double r = b.r(), w0 = b.w0();
    // The arc is stored as its centre, the point on the circle at angle w0, and the angle w0 minus
    // w1. Centre (0, 0) with radius 10 and w0 of 0 gives the point (10, 0).
    h.p1 = {b.mp().X + r * std::cos(w0), b.mp().Y + r * std::sin(w0)};
    h.winkel = w0 - b.w1;
  } else {
    InitCadEnt(h, CAD_LINE, 3, 0);
    h.p0 = b.l.p0;
    h.p1 = b.l.p1;
  }
  blinkca.AddSimpleEnt(h);
  RestartBlink();
}

void TQuorIMG::RestartBlink() {
  EnsureTimer();
  ti->SetEnabled(false);
  // If lines are on display, this first step takes them away, so the next one shows the full set
  // including the new line. Without it the single step would only hide them, and the new line
  // would wait for the next tick.
  if (BackupMap || fBlinkShown) BlinkTimer();
  BlinkTimer();
  ti->SetEnabled(true);
}

void TQuorIMG::PaintBlinkEnts(TCanvas& ACanvas) {
  const int w = GetWidth(), h = GetHeight();
  ACanvas.Pen().Color = clRed;
  ACanvas.Pen().Width = 3;
  for (int32_t i = 1; i <= blinkca.GetSize(); ++i) {
    tCadRealEnt e;
    blinkca.GetEnt(i, e);
    // The blink array receives only simple lines and arcs, so an empty extra record is enough.
    DrawEnt(e, tCadExtraEnt{}, ACanvas, Rect(0, 0, w, h), false, false, false, false, -1);
  }
}

void TQuorIMG::BlinkTimer() {
  // Before the first painting there is no canvas; lines added until then stay in the array.
  if (!DrawCanvas) return;
  if (fBlinkOnWidget) {
    // Widget canvas: the next paint event shows or leaves out the lines. The canvas of a
    // widget that is gone is not touched.
    if (!fBlinkWidget || (!fBlinkShown && blinkca.IsEmpty())) {
      if (ti) ti->SetEnabled(false);
      return;
    }
    fBlinkShown = !fBlinkShown;
    fBlinkWidget->update();
    return;
  }
  const int w = GetWidth(), h = GetHeight();
  // A saved area means that the lines are on the canvas now. It is tested before the empty list,
  // so that lines cleared in the meantime are still wiped off.
  if (BackupMap) {
    DrawCanvas->PutPixels(0, 0, *BackupMap);
    BackupMap.reset();
    return;
  }
  if (blinkca.IsEmpty()) {
    if (ti) ti->SetEnabled(false);
    return;
  }
  if (w <= 0 || h <= 0 || !image::FitsLimits(w, h, {})) return;
  // Save the area the lines cover, with room for the width of the blink pen.
  QImage saved = DrawCanvas->CopyPixels(Rect(0, 0, w + 3, h + 3));
  // Nothing is painted without a backup, because the lines could not be removed again.
  if (saved.isNull()) return;
  BackupMap = std::make_unique<QImage>(std::move(saved));
  PaintBlinkEnts(*DrawCanvas);
}

// ---- Std and Prof images

TQuorStdImg::TQuorStdImg() {
  // The splitter is private to the base class and is reached through its accessor.
  Splitter().NullPunktOben = false;
  FShowAllEnts = true;
}

TQuorProfImg::TQuorProfImg() {
  SetRand(5);
  SetArialText();
  SetNullPunktOben(false);
  CenterCad = true;
  ShowColors = false;
  // Setting the field is enough, since there is no drawing yet; LoadEntities applies it when one
  // is read.
  OnlyPinkBemass = true;
}

TQuorIMG* InitPreviewImage(TQuorIMG* img, bool OnlyPink) {
  // A null argument creates a new image. Either way the plain pointer is returned and the caller
  // is responsible for deleting it.
  if (!img) img = new TQuorIMG();
  img->SetRand(5);
  img->SetArialText();
  // Only the field changes, so a drawing already in img keeps its measured box until SetPinkMode
  // or the next load.
  img->OnlyPinkBemass = OnlyPink;
  img->SetNullPunktOben(false);
  img->CenterCad = true;
  img->ShowColors = true;
  return img;
}

QImage TQuorIMG::ToImage() const {
  // Sizing and painting are not const, and asking for the size may even create the empty drawing.
  auto* self = const_cast<TQuorIMG*>(this);
  const int w = self->GetWidth(), h = self->GetHeight();
  // A drawing without extent or beyond the size limits gives a null image, which callers have to
  // expect.
  if (w <= 0 || h <= 0 || !image::FitsLimits(w, h, {})) return {};
  TBitmap bmp(w, h);
  self->Draw(bmp.Canvas(), Rect(0, 0, w, h));
  return bmp.ToImage();
}

}  // namespace quor
