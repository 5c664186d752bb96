#pragma once
// Barcodes as drawing geometry: a barcode text ("EAN13:4006381333931", "C-Code39:ABC") becomes a
// block of one closed four-point polygon per bar and one text entity, placed, scaled to a width
// and height and turned by an angle. The bar patterns follow the published symbologies; the
// encoder is our own.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/Basics.Koord.h"
#include "cad/CompCad.h"

namespace quor {

enum class TBarcodeType : uint8_t {
  bcCode_2_5_interleaved, bcCode_2_5_industrial, bcCode_2_5_matrix, bcCode39, bcCode39Extended,
  bcCode128A, bcCode128B, bcCode128C, bcCode93, bcCode93Extended, bcCodeMSI, bcCodePostNet,
  bcCodeCodabar, bcCodeEAN8, bcCodeEAN13, bcCodeUPC_A, bcCodeUPC_E0, bcCodeUPC_E1, bcCodeUPC_Supp2,
  bcCodeUPC_Supp5, bcCodeEAN128A, bcCodeEAN128B, bcCodeEAN128C, bcNone
};
enum class TBarcodeOption : uint8_t { bcoNone, bcoCode, bcoTyp, bcoBoth };
enum class TBarcodeCheckSumMethod : uint8_t { csmNone, csmModulo10 };

class TBarcode {
 public:
  TBarcode();

  // A new block "BARCODE" (possibly empty) for the barcode text nr at (px, py), br wide, ho high,
  // turned by w radians. Encoder errors leave as exceptions.
  static std::unique_ptr<tCompCad> GetBarcode(const std::string& nr, double px, double py, double br,
                                              double ho, double w);
  // Builds the pattern and the geometry into ca (cleared first).
  void CodeToArray(tCadArray& ca, bool waagerecht);
  static TBarcodeType GetBCTyp(const std::string& typ);
  static std::string GetBCTyp(TBarcodeType typ);

  // The pattern over '0'..'3' (spaces), '5'..'8' (bars) and 'A'..'D' (short bars).
  std::string MakeData();
  // Module widths of the last MakeData/MakeModules.
  void MakeModules();
  int ModuleWidth(int i) const { return modules[i]; }

  double Height = 0, Width = 0, Win = 0, Angle = 0;
  tKoord Pos;
  std::string Text;
  std::string CheckSumStr;
  double Ratio = 2.0;
  TBarcodeType Typ = TBarcodeType::bcCodeEAN13;
  bool Checksum = true;
  TBarcodeOption ShowText = TBarcodeOption::bcoBoth;
  uint8_t Color = 22, ColorBar = 16;
  TBarcodeCheckSumMethod CheckSumMethod = TBarcodeCheckSumMethod::csmModulo10;

  int Modul() const { return fModul; }
  void SetModul(int v) {
    if (v >= 1 && v < 50) fModul = v;
  }

  // The ratio setting ("BarcodeRatio" of the global settings) when the settings layer set it.
  static std::function<bool(float&)> BarcodeRatioProvider;
  // The error box for an unknown type name (replaceable; by default a translated message box).
  static std::function<void(const std::string&)> ErrorBox;

 private:
  void BarcodeToPoly(const std::string& pattern, tCadArray& target);
  std::string DoCheckSumming(const std::string& data);
  std::string FixedLengthText(std::string s, std::size_t n) const;
  int fModul = 1;
  int8_t modules[4] = {1, 2, 3, 4};
};

using TDrawingMessageSink = std::function<void(const std::string&)>;
// Takes a message with the box it would have gone to.
using TDrawingMessageForward = std::function<void(const std::string& text, const TDrawingMessageSink& box)>;

// While it lives, messages of drawing code on the creating thread go to aSink instead of a dialog
// (a worker that renders drawings never opens one; it hands them on with their box).
class TScopedDrawingMessageSink {
 public:
  explicit TScopedDrawingMessageSink(TDrawingMessageForward aSink);
  ~TScopedDrawingMessageSink();
  TScopedDrawingMessageSink(const TScopedDrawingMessageSink&) = delete;
  TScopedDrawingMessageSink& operator=(const TScopedDrawingMessageSink&) = delete;

 private:
  TDrawingMessageForward fSink;
  TDrawingMessageForward* fOuter;
};

// A message of drawing code: to this thread's sink when one is set; otherwise to aBox, which on
// any thread but the user-interface thread is queued to it and never waited for.
void ReportDrawingMessage(const TDrawingMessageSink& aBox, const std::string& aText);

// Published width patterns (digits 1..4, bar first) to the pattern alphabet.
std::string WidthsToPattern(const std::string& widths);

}  // namespace quor
