#include <gtest/gtest.h>

#include <QString>
#include <map>

#include "cadview/dirFkt.h"

namespace quor {
namespace {

// Capitals of the examples stand for Hebrew letters.
std::u16string Heb(const std::string& s) {
  static const std::map<char, char16_t> letters = {
      {'A', u'א'}, {'B', u'ב'}, {'C', u'ג'}, {'D', u'ד'}, {'E', u'ה'}, {'F', u'ו'},
      {'U', u'ז'}, {'V', u'ח'}, {'W', u'ט'}, {'X', u'י'}, {'Y', u'כ'}, {'Z', u'ל'}};
  std::u16string out;
  for (char c : s) {
    auto it = letters.find(c);
    out += it != letters.end() ? it->second : static_cast<char16_t>(static_cast<unsigned char>(c));
  }
  return out;
}

std::string Utf8(const std::u16string& s) { return QString::fromStdU16String(s).toStdString(); }

TEST(Bidi, OrdersEveryExampleWithHebrewLetters) {
  struct Case { const char* text; bool rtl; const char* want; };
  const Case cases[] = {
      {"", true, ""},
      {"\v\v", true, ""},
      {"\v\v", false, ""},
      {"ABC def", true, "def CBA"},
      {"abc DEF", true, "FEDabc "},
      {" abc", true, "abc "},
      {"ABC 123", true, "123 CBA"},
      {"ABC 12.5 DEF", true, "FED12.5  CBA"},
      {"12abc DEF", true, "FEDabc 12"},
      {"DEF 12abc 34", true, "abc 3412 FED"},
      {"x (AB) y", true, "y (BA)x "},
      {"A(B)C", true, "C(B)A"},
      {"AB [CD", true, "DC[ BA"},
      {"AB\vCD", true, "DCBA"},
      {"AB\vCD", false, "BADC"},
      {"abc DEF", false, "abc FED"},
      {"ABC def", false, " CBAdef"},
      {"abc XYZ def UVW ghi", false, "abc  WVUdef  ZYXghi"},
      {"plain text, 12.5 (ok)", false, "plain text, 12.5 (ok)"},
  };
  for (const auto& c : cases) {
    TdirFkt f;
    const std::u16string got = f.GetSortedText(Heb(c.text), c.rtl);
    EXPECT_EQ(Utf8(got), Utf8(Heb(c.want))) << "«" << Utf8(Heb(c.text)) << "» rtl=" << c.rtl;
  }
}

TEST(Bidi, SheqelSignIsRightToLeftAndUtf8RoundTrips) {
  TdirFkt f;
  EXPECT_EQ(f.Classes(u"$", false), "0");       // a terminator at the start takes the running direction
  EXPECT_EQ(f.Classes(u"\u20AA", false), "1");  // the sheqel sign is right to left whatever its category
  EXPECT_EQ(f.Classes(Heb("AB 1"), true), "111N");  // the space after a letter takes its direction
  // One object serves many calls; the UTF-8 form gives the same order.
  EXPECT_EQ(f.GetSortedText(Utf8(Heb("ABC def")), true), Utf8(Heb("def CBA")));
  EXPECT_EQ(f.GetSortedText(std::string("abc"), true), "abc");
  // After a call the object holds the last segment with its brackets swapped.
  f.GetSortedText(Heb("A(B)C"), true);
  EXPECT_EQ(Utf8(f.Zeichenkette()), Utf8(Heb("A)B(C")));
}

}  // namespace
}  // namespace quor
