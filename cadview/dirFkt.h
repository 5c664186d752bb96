#pragma once
// Display order of drawing texts in right-to-left scripts for a left-to-right character painter:
// a small resolution with six class letters and one running direction, bracket pairs mirrored by
// swapping characters, and vertical tabs splitting a text into segments ordered each by itself.
#include <cstdint>
#include <string>
#include <vector>

namespace quor {

class TdirFkt {
 public:
  // Display order of Text for a paragraph of the given direction (UTF-16 code units).
  std::u16string GetSortedText(std::u16string Text, bool BiDiRightToLeft);
  // The same on UTF-8 text.
  std::string GetSortedText(const std::string& Text, bool BiDiRightToLeft);

  // The segment last worked on (brackets possibly swapped) and the last paragraph direction.
  const std::u16string& Zeichenkette() const { return fZeichenkette; }
  bool BiDiRTL() const { return fBiDiRTL; }

  // The category of one code unit as the platform's CT_CTYPE2 numbers it (0 not applicable,
  // 1 left to right, 2 right to left, 3 European number ... 11 other neutral).
  static uint16_t CharCategory(char16_t c);
  // The resolved class string ("0", "1", "N") of a text in a paragraph of the given direction.
  std::string Classes(const std::u16string& Text, bool BiDiRightToLeft);

 private:
  void ClassifyBidiCharacters(std::string& Classes);
  void ResolveBidiRuns(const std::string& Items, std::string& Resolved);
  void MirrorBrackets(const std::string& Resolved);
  void SortLeftToRight(std::u16string& Line);
  void SortRightToLeft(std::u16string& Line);

  std::u16string fZeichenkette;
  bool fBiDiRTL = false;
};

}  // namespace quor
