#pragma once
// Paint primitives of tree and list rows: check boxes, radio buttons, expand buttons, dotted
// tree lines, text shortened with an ellipsis and the alignment of a rectangle in another.

#include <string>

#include "platform/ui/Graphics.h"
#include "platform/ui/Types.h"

namespace quor {

class TGeneralPaint {
 public:
  static void AlignRect(const TRect& aRect, TRect& aContentRect, TAlignment aAlignment, TTextLayout aAlignmentV);
  static void DrawCheckbox(TCanvas& aCanvas, const TRect& aRect, bool aChecked, bool aEnabled);
  static void DrawRadio(TCanvas& aCanvas, const TRect& aRect, bool aChecked, bool aEnabled);
  static void DrawExpandBtn(TCanvas& aCanvas, const TRect& aRect, bool aExpanded);
  static void DrawTreeLine(TCanvas& aCanvas, const TRect& aRect, bool aLineUp, bool aLineDown, bool aLineRight,
                           TTextLayout aAlignmentV);
  static std::string GetPunktPunktText(const std::string& aText, TCanvas& aCanvas, int aWidth);
};

// Sizes fixed once: the check box (13 x 13 unless the style says otherwise) and the expand
// button (9 x 9).
TPoint CheckboxSize();
TPoint ExpandButtonSize();

}  // namespace quor
