#pragma once
// The two golden sheets: every kind the painter draws with stroke texts, and the outline-font
// texts.
#include <QRectF>
#include <cmath>

#include "PaintFixtures.h"

namespace quor::painttest {

inline tCadExtraEnt LinearDimension(double x, double y, double length, double above) {
  tCadExtraEnt e;
  e.SetKind(EX_DIMLINEAR);
  e.pat = 3;
  auto& d = e.dimension;
  d.lin1 = {x, y};
  d.lin2 = {x + length, y};
  d.lin1b = {x, y + above};
  d.lin2b = {x + length, y + above};
  d.bemp = {x + length / 2, y + above};
  d.bemwinkel = M_PI / 2;
  d.bemastr.Set(std::to_string(static_cast<int>(length * 10)));
  d.bemcharset = 'P';
  d.bemf_h = 3;
  d.bemf_b = 3;
  d.bemart = bm_Pfeile;
  d.modus = 1;
  d.abstand = length;
  d.mass_breite = 8;
  d.info.f_pfeil_linie = 1;
  d.info.f_pfeil_linie_au = 1;
  d.info.tol_faktor = 0.7f;
  return e;
}

// Cell patterns whose rows start at random offsets.
inline constexpr int RandomHatchCodes[] = {10, 24, 27, 28};
// The drawing square (x, y, 12, 12) of hatch code k on the stroke sheet.
inline QRectF HatchSquare(int k) { return QRectF(5 + 14 * ((k - 1) % 14), 120 - 16 * ((k - 1) / 14), 12, 12); }

inline void StrokeSheet(tCadArray& a) {
  // The frame fixes the extent: 250 x 175 mm.
  Add(a, Line(0, 0, 250, 0));
  Add(a, Line(250, 0, 250, 175));
  Add(a, Line(250, 175, 0, 175));
  Add(a, Line(0, 175, 0, 0));
  // Every line pattern.
  for (int p = 0; p <= 9; ++p) Add(a, Line(5, 170 - 2.2 * p, 70, 170 - 2.2 * p, static_cast<uint8_t>(p)));
  // Arcs and circles.
  Add(a, Circle(85, 160, 8, 3));
  Add(a, Circle(105, 160, 8, 1));
  Add(a, Arc(125, 160, 8, 0, 2.0, 3));
  Add(a, Arc(140, 160, 8, 1.0, -3.0, 0));
  Add(a, Arc(85, 160, 4, 0.5, 2.5, 6));
  // Every hatch code, two rows of fourteen.
  for (int k = 1; k <= 28; ++k) {
    const QRectF sq = HatchSquare(k);
    tCadExtraEnt p = Rectangle(sq.x(), sq.y(), 12, 12);
    p.polygon.filltype = static_cast<int16_t>(k);
    p.polygon.filldist = 2;
    Add(a, Ext(), p);
  }
  // A dimension set.
  Add(a, Ext(), LinearDimension(160, 145, 40, 8));
  Add(a, Ext(), LinearDimension(205, 145, 25, 8));
  // Stroke texts with markup, one turned.
  Add(a, Ext(), Text("m^2 x^^2 ^R Abc", 203, 112, 4));
  Add(a, Ext(), Text("Turned 30", 100, 80, 3, 'P', -0.5236));
  Add(a, Ext(), Text("MONO", 203, 102, 3, 'N'));
  // A label.
  tCadExtraEnt label;
  label.SetKind(EX_LABEL);
  label.label.labeltxt.Set("Pos 12\rB 1200");
  label.label.labelpt = 24;
  label.label.labelp = {205, 128};
  label.label.kasten = true;
  label.label.labelart = TLabelInfo::label_Geschoss;  // the reader keeps storey labels
  Add(a, Ext(), label);
  // A film.
  tCadExtraEnt film;
  film.SetKind(EX_FILM);
  film.film.fstart = {5, 60};
  film.film.finfo = new tPolyPointList{{0, 60, 60, 0}, {0, 60, 75, 0}};
  film.film.folie_abstand = 2;
  film.film.folie_winkel = 1;
  film.film.folie_radius = 1;
  film.film.folie_schraff = 1;
  film.film.FolienTyp = TFolienTyp::ft_folie;
  Add(a, Ext(), film);
  // Arrows and bars.
  for (int k = 0; k < 4; ++k) {
    tCadRealEnt arrow;
    InitCadEnt(arrow, CAD_ARROW, 3, 0);
    arrow.p0 = {75.0 + 8 * k, 60};
    arrow.winkel = k * M_PI / 2;
    arrow.groesse = 4;
    Add(a, arrow);
  }
  tCadRealEnt bar;
  InitCadEnt(bar, CAD_BAR, 3, 0);
  bar.p0 = {110, 66};
  bar.p1 = {20, 2};
  bar.winkel = 0.3;
  Add(a, bar);
  // Textured polygons at 0, 90 and 30 degrees.
  const std::string tex = image::EncodePicture(Quadrants(24, 24), "PNG");
  a.Textures().AddTexture(std::make_shared<TCADTexture>(Blob(tex), 96, 4, "quad"));
  for (int k = 0; k < 3; ++k) {
    tCadExtraEnt p = Rectangle(140 + 22 * k, 55, 18, 18);
    const double angles[3] = {0, 90, 30};
    p.polygon.TextureReference = new TCADTextureReference("quad", {0, 0}, angles[k], 1);
    Add(a, Ext(), p);
  }
  // RAL and gradient polygons.
  tCadExtraEnt ral = Rectangle(140, 30, 18, 18);
  ral.polygon.fillralcolvalid = true;
  ral.polygon.fillralcol = 0x3C14AF;
  Add(a, Ext(), ral);
  tCadExtraEnt grad = Rectangle(162, 30, 30, 18);
  grad.polygon.fillralcolvalid = true;
  grad.polygon.fillralcol = 0xC06000;
  grad.polygon.verlauf = true;
  grad.polygon.verlaufStartCol = 0x00E0FF;
  Add(a, Ext(), grad);
  // A turned picture area and an EAN-13.
  const std::string pic = image::EncodePicture(Quadrants(40, 20), "PNG");
  Add(a, Ext(), Area(TBereichTyp::bereich_png, 200, 45, 30, 15, pic, M_PI / 2));
  Add(a, Ext(), Barcode("EAN13:400638133393", 5, 8, 60, 30));
}

inline void FontSheet(tCadArray& a) {
  Add(a, Line(0, 0, 160, 0));
  Add(a, Line(160, 0, 160, 100));
  Add(a, Line(160, 100, 0, 100));
  Add(a, Line(0, 100, 0, 0));
  Add(a, Ext(), Text("Fenster 1200 x 1400", 5, 88, 6));
  Add(a, Ext(), Text("m^2 x^^2 ^R", 5, 74, 6));
  Add(a, Ext(), Text("COURIER 42", 5, 62, 5, 'N'));
  Add(a, Ext(), Text("centred", 80, 50, 5, 'P', 0, TTextPosition::_center));
  Add(a, Ext(), Text("right", 155, 40, 5, 'P', 0, TTextPosition::_right));
  Add(a, Ext(), Text("turned", 20, 10, 6, 'P', -0.6));
  Add(a, Ext(), Text("\xC3\xA0 = 45", 100, 15, 6));  // à is painted as alpha
}

}  // namespace quor::painttest
