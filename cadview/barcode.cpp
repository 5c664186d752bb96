/*
 * Builds bar codes as CAD entities, a polygon for each bar and one text entity, from a type name
 * and a data string. GetBarcode splits the request and fills a TBarcode; CodeToArray then lets
 * MakeData write the symbol as a pattern string and BarcodeToPoly scale that string to the wanted
 * box. In a pattern '0' to '3' are spaces, '5' to '8' full bars and 'A' to 'D' short bars, from
 * narrowest to widest. MakeData has to run first, because it also sets modules, Text and
 * CheckSumStr. Both steps change the object, so a second drawing needs a fresh one.
 */
#include "cadview/barcode.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "base/Exception.h"
#include "base/System.h"
#include "base/winlog.h"
#include "cad/CAD.Routines.h"
#include "forms/QuorMessageDlg.h"
#include "platform/ui/UiThread.h"
#include "xml/translation/LanguageTr.h"

namespace quor {

std::function<bool(float&)> TBarcode::BarcodeRatioProvider;
std::function<void(const std::string&)> TBarcode::ErrorBox = [](const std::string& text) {
  QuorShowMessage(text, mtError);
};

namespace {

// Points into the innermost living TScopedDrawingMessageSink of this thread; null means that
// messages go to the box handed to ReportDrawingMessage.
thread_local TDrawingMessageForward* tMessageSink = nullptr;

constexpr const char* kClassName = "TBarcode";

struct TTypeName {
  const char* name;
  bool numeric;
};
// The index in this table is the numeric value of TBarcodeType, so entries can only move together
// with the enum; the bounds 5, 11, 20 and 22 used further down rest on the same order. The numeric
// flag makes MakeData reject anything but digits, which keeps Digit() within the ten rows of the
// digit tables.
constexpr std::array<TTypeName, 23> kTypeNames = {{
    {"2_5_interleaved", true}, {"2_5_industrial", true}, {"2_5_matrix", true}, {"Code39", false},
    {"Code39 Extended", false}, {"Code128A", false}, {"Code128B", false}, {"Code128C", true},
    {"Code93", false}, {"Code93 Extended", false}, {"MSI", true}, {"PostNet", true},
    {"Codebar", false}, {"EAN8", true}, {"EAN13", true}, {"UPC_A", true}, {"UPC_E0", true},
    {"UPC_E1", true}, {"UPC Supp2", true}, {"UPC Supp5", true}, {"EAN128A", false},
    {"EAN128B", false}, {"EAN128C", true},
}};

// Type names are compared in this form, so "Code 39 extended" and "CODE39EXTENDED" mean the same
// type.
std::string Squeeze(const std::string& s) {
  std::string out;
  for (char c : s)
    if (c != ' ') out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string Trim(const std::string& s) {
  const auto b = s.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// Narrow/wide elements of the two-of-five digits (1 = wide).
constexpr const char* k25[10] = {"00110", "10001", "01001", "11000", "00101",
                                 "10100", "01100", "00011", "10010", "01010"};

// Code 39: nine elements (bar first), 1 = wide, by character.
constexpr const char* kCode39Chars = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%*";
// Row 43, the '*', serves as start and stop character.
constexpr const char* kCode39[44] = {
    "000110100", "100100001", "001100001", "101100000", "000110001", "100110000", "001110000",
    "000100101", "100100100", "001100100", "100001001", "001001001", "101001000", "000011001",
    "100011000", "001011000", "000001101", "100001100", "001001100", "000011100", "100000011",
    "001000011", "101000010", "000010011", "100010010", "001010010", "000000111", "100000110",
    "001000110", "000010110", "110000001", "011000001", "111000000", "010010001", "110010000",
    "011010000", "010000101", "110000100", "011000100", "010101000", "010100010", "010001010",
    "000101010", "010010100"};

// Full ASCII pairs of characters 0..127 (Code 39 shift characters $ % / +).
std::string FullAsciiPair(unsigned char c) {
  // A character that needs a shift comes back as two characters, any other as one: 'a' gives "+A",
  // ':' gives "/Z" and code 10 gives "$J", while 'A' stays "A". Codes from 128 up give an empty
  // string. The Code 93 branch of MakeData relies on the length to tell whether the first
  // character is a shift.
  if (c == 0) return "%U";
  if (c <= 26) return std::string("$") + static_cast<char>('A' + c - 1);
  if (c <= 31) return std::string("%") + static_cast<char>('A' + c - 27);
  if (c == ' ') return " ";
  if (c == '-') return "/M";
  if (c == '.') return "/N";
  if (c >= 33 && c <= 47) return std::string("/") + static_cast<char>('A' + c - 33);
  if (c >= '0' && c <= '9') return std::string(1, static_cast<char>(c));
  if (c == ':') return "/Z";
  if (c >= 59 && c <= 63) return std::string("%") + static_cast<char>('F' + c - 59);
  if (c == '@') return "%V";
  if (c >= 'A' && c <= 'Z') return std::string(1, static_cast<char>(c));
  if (c >= 91 && c <= 95) return std::string("%") + static_cast<char>('K' + c - 91);
  if (c == '`') return "%W";
  if (c >= 'a' && c <= 'z') return std::string("+") + static_cast<char>('A' + c - 'a');
  if (c >= 123 && c <= 127) return std::string("%") + static_cast<char>('P' + c - 123);
  return {};
}

// Code 93: widths (bar first) by value; 43..46 are the shifts ($) (%) (/) (+), 47 start/stop.
constexpr const char* kCode93Chars = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%[]{}";
constexpr const char* kCode93[48] = {
    "131112", "111213", "111312", "111411", "121113", "121212", "121311", "111114", "131211",
    "141111", "211113", "211212", "211311", "221112", "221211", "231111", "112113", "112212",
    "112311", "122112", "132111", "111123", "111222", "111321", "121122", "131121", "212112",
    "212211", "211122", "211221", "221121", "222111", "112122", "112221", "122121", "123111",
    "121131", "311112", "311211", "321111", "112131", "113121", "211131", "121221", "312111",
    "311121", "122211", "111141"};

// Code 128: widths of the 107 symbols (bar first).
constexpr const char* kCode128[107] = {
    "212222", "222122", "222221", "121223", "121322", "131222", "122213", "122312", "132212",
    "221213", "221312", "231212", "112232", "122132", "122231", "113222", "123122", "123221",
    "223211", "221132", "221231", "213212", "223112", "312131", "311222", "321122", "321221",
    "312212", "322112", "322211", "212123", "212321", "232121", "111323", "131123", "131321",
    "112313", "132113", "132311", "211313", "231113", "231311", "112133", "112331", "132131",
    "113123", "113321", "133121", "313121", "211331", "231131", "213113", "213311", "213131",
    "311123", "311321", "331121", "312113", "312311", "332111", "314111", "221411", "431111",
    "111224", "111422", "121124", "121421", "141122", "141221", "112214", "112412", "122114",
    "122411", "142112", "142211", "241211", "221114", "413111", "241112", "134111", "111242",
    "121142", "121241", "114212", "124112", "124211", "411212", "421112", "421211", "212141",
    "214121", "412121", "111143", "111341", "131141", "114113", "114311", "411113", "411311",
    "113141", "114131", "311141", "411131", "211412", "211214", "211232", "2331112"};
// These are rows of kCode128 and at the same time the values that enter the check sum. kCodeB is
// the switch from set C to set B, needed for a single digit left over.
constexpr int kCodeB = 100, kFnc1 = 102, kStartA = 103, kStartB = 104, kStartC = 105, kStop = 106;

// EAN/UPC digit widths: L (space first), G (space first), R (bar first, same widths as L).
constexpr const char* kEanL[10] = {"3211", "2221", "2122", "1411", "1132", "1231", "1114", "1312", "1213", "3112"};
constexpr const char* kEanG[10] = {"1123", "1222", "2212", "1141", "2311", "1321", "4111", "2131", "3121", "2113"};
// The first digit of an EAN-13 number has no bars of its own; it is carried by the choice of L and
// G for the six digits after it. A leading 4, for example, selects LGLLGG.
constexpr const char* kEan13Parity[10] = {"LLLLLL", "LLGLGG", "LLGGLG", "LLGGGL", "LGLLGG",
                                          "LGGLLG", "LGGGLL", "LGLGLG", "LGLGGL", "LGGLGL"};
// UPC-E parity of number system 0 by check digit (E even = G, O odd = L).
constexpr const char* kUpcE0Parity[10] = {"GGGLLL", "GGLGLL", "GGLLGL", "GGLLLG", "GLGGLL",
                                          "GLLGGL", "GLLLGG", "GLGLGL", "GLGLLG", "GLLGLG"};
constexpr const char* kSupp5Parity[10] = {"GGLLL", "GLGLL", "GLLGL", "GLLLG", "LGGLL",
                                          "LLGGL", "LLLGG", "LGLGL", "LGLLG", "LLGLG"};
constexpr const char* kSupp2Parity[4] = {"LL", "LG", "GL", "GG"};

// Codabar: seven elements (bar first), 1 = wide.
constexpr const char* kCodabarChars = "0123456789-$:/.+ABCD";
constexpr const char* kCodabar[20] = {"0000011", "0000110", "0001001", "1100000", "0010010",
                                      "1000010", "0100001", "0100100", "0110000", "1001000",
                                      "0001100", "0011000", "1000101", "1010001", "1010100",
                                      "0010101", "0011010", "0101001", "0001011", "0001110"};

// PostNet: five bars, 1 = full.
constexpr const char* kPostNet[10] = {"11000", "00011", "00101", "00110", "01001",
                                      "01010", "01100", "10001", "10010", "10100"};

// Elements alternate between bar and space: a bar becomes '6' when wide and '5' when narrow, a
// space '1' or '0'. "00110" thus gives "50615".
std::string NarrowWide(const char* elements, bool barFirst = true) {
  std::string out;
  bool bar = barFirst;
  for (const char* p = elements; *p; ++p, bar = !bar) out += bar ? (*p == '1' ? '6' : '5') : (*p == '1' ? '1' : '0');
  return out;
}

// The caller must pass '0' to '9'; the result is used as a table index without a further check.
int Digit(char c) { return c - '0'; }

// GS1 modulo 10: weights 3 and 1 from the right.
int Mod10(const std::string& digits) {
  // For "1234567" the sum from the right is 21+6+15+4+9+2+3 = 60, and the outer modulo turns 10 -
  // 0 into the check digit 0. Characters that are not digits are skipped without moving the weight
  // on, which matters for EAN128A and EAN128B, whose text may contain letters.
  int sum = 0, w = 3;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    if (std::isdigit(static_cast<unsigned char>(*it))) {
      sum += Digit(*it) * w;
      w = 4 - w;
    }
  }
  return (10 - sum % 10) % 10;
}

// The parity string needs a letter for each digit. A digit has four elements, so a run of digits
// keeps the alternation of bar and space as it was.
std::string EanDigits(const std::string& digits, const char* parity) {
  std::string w;
  for (std::size_t i = 0; i < digits.size(); ++i)
    w += parity[i] == 'G' ? kEanG[Digit(digits[i])] : kEanL[Digit(digits[i])];
  return w;
}

std::string EanRight(const std::string& digits) {
  std::string w;
  for (char c : digits) w += kEanL[Digit(c)];
  return w;
}

// The UPC-A number that a UPC-E symbol stands for (without its check digit).
std::string ExpandUpcE(char ns, const std::string& d) {
  // The last of the six digits tells where the dropped zeros belong; each branch yields eleven
  // digits. With number system 0, "123456" ends in 6 and becomes "01234500006", whose check digit
  // is 5.
  const char last = d[5];
  std::string m = std::string(1, ns) + d[0] + d[1];
  if (last <= '2') return m + last + "0000" + d[2] + d[3] + d[4];
  if (last == '3') return m + d[2] + "00000" + d[3] + d[4];
  if (last == '4') return m + d[2] + d[3] + "00000" + d[4];
  return m + d[2] + d[3] + d[4] + "0000" + last;
}

std::string Code128Pattern(const std::vector<int>& values) {
  // The start symbol counts once and the symbols after it count by position, starting at 1. Set C
  // with the text "12" has the values 105 and 12, so the sum is 117 and the check symbol is 117 %
  // 103 = 14.
  int sum = values[0];
  for (std::size_t i = 1; i < values.size(); ++i) sum += static_cast<int>(i) * values[i];
  std::string w;
  // Symbols have six elements and so begin on a bar again; the stop symbol has seven and closes
  // the code with a bar.
  for (int v : values) w += kCode128[v];
  w += kCode128[sum % 103];
  w += kCode128[kStop];
  return WidthsToPattern(w);
}

}  // namespace

std::string WidthsToPattern(const std::string& widths) {
  std::string out = widths;
  // Even positions are bars, odd ones spaces: width 1 to 4 becomes '5' to '8' or '0' to '3', so
  // "212222" gives "606161". The string must therefore start with a bar, and pieces joined before
  // the call must keep the alternation intact.
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(i % 2 == 0 ? out[i] + 4 : out[i] - 1);
  return out;
}

// The previous sink is remembered before the pointer is replaced, so scopes can nest. The pointer
// refers to a member of this object, which must stay in place and be destroyed on the same thread,
// in reverse order of creation.
TScopedDrawingMessageSink::TScopedDrawingMessageSink(TDrawingMessageForward aSink)
    : fSink(std::move(aSink)), fOuter(tMessageSink) {
  tMessageSink = &fSink;
}

TScopedDrawingMessageSink::~TScopedDrawingMessageSink() { tMessageSink = fOuter; }

// A sink on this thread takes precedence over the box and receives it along with the text; an
// installed but empty sink swallows the message. Without a sink the box is called directly on the
// UI thread and queued from any other thread. The queued call holds copies, because the references
// may be gone by the time it runs.
void ReportDrawingMessage(const TDrawingMessageSink& aBox, const std::string& aText) {
  if (tMessageSink) {
    if (*tMessageSink) (*tMessageSink)(aText, aBox);
    return;
  }
  if (!aBox) return;
  if (IsUiThread())
    aBox(aText);
  else
    QueueOnUiThread([aBox, aText] { aBox(aText); });
}

// Ratio keeps its default unless a provider is set and returns true.
TBarcode::TBarcode() {
  float r = 0;
  if (BarcodeRatioProvider && BarcodeRatioProvider(r)) Ratio = r;
}

// An unknown name is reported but does not stop the drawing: the caller gets the 2_5_interleaved
// type.
TBarcodeType TBarcode::GetBCTyp(const std::string& typ) {
  const std::string want = Squeeze(typ);
  for (std::size_t i = 0; i < kTypeNames.size(); ++i)
    if (Squeeze(kTypeNames[i].name) == want) return static_cast<TBarcodeType>(i);
  ReportDrawingMessage(ErrorBox, TranslateText("Barcodetyp wurde nicht erkannt!", 5, 48340));
  return TBarcodeType::bcCode_2_5_interleaved;
}

std::string TBarcode::GetBCTyp(TBarcodeType typ) {
  const auto i = static_cast<std::size_t>(typ);
  return i < kTypeNames.size() ? kTypeNames[i].name : std::string();
}

// Fills the four element widths that the pattern characters refer to. fModul 2 and Ratio 2.5 give
// a wide element of 5 and the widths 2, 5, 7 and 10. Types 5 to 11 and 20 to 22 take Ratio as it
// is; the others have it clamped.
void TBarcode::MakeModules() {
  const int t = static_cast<int>(Typ);
  double r = Ratio;
  if (Typ == TBarcodeType::bcCode_2_5_matrix)
    r = std::clamp(r, 2.25, 3.0);
  else if (!((t >= 5 && t <= 11) || (t >= 20 && t <= 22)))
    r = std::clamp(r, 1.8, 3.0);
  const double wide = std::nearbyint(fModul * r);  // halves to even
  // The limits keep twice the wide element, between -128 and 126, within int8_t. The negated
  // condition also catches a result that is not a number.
  if (!(wide >= -64 && wide <= 63)) throw ERangeError("Bereichsüberprüfungsfehler");
  modules[0] = static_cast<int8_t>(fModul);
  modules[1] = static_cast<int8_t>(wide);
  modules[2] = static_cast<int8_t>(modules[1] * 3 / 2);
  modules[3] = static_cast<int8_t>(modules[1] * 2);
}

// Brings the text to exactly n characters. A number that fits 32 bits is first rewritten without
// leading zeros, so with n = 7 "00012345" becomes "0012345" and keeps its last digits. Longer
// numbers stay as they are, are padded on the left if short and lose characters at the right end
// if too long. Empty text becomes all zeros.
std::string TBarcode::FixedLengthText(std::string s, std::size_t n) const {
  char* end = nullptr;
  errno = 0;
  const long long v = s.empty() ? 0 : std::strtoll(s.c_str(), &end, 10);
  if (!s.empty() && end && *end == 0 && errno == 0 && v >= std::numeric_limits<int32_t>::min() &&
      v <= std::numeric_limits<int32_t>::max() && !std::isspace(static_cast<unsigned char>(s[0])))
    s = std::to_string(v);
  while (s.size() < n) s.insert(s.begin(), '0');
  if (s.size() > n) s.resize(n);
  return s;
}

// Besides returning the longer text it stores the digit in CheckSumStr, by which BarcodeToPoly
// later sets it apart in the printed text.
std::string TBarcode::DoCheckSumming(const std::string& data) {
  CheckSumStr = std::to_string(Mod10(data));
  return data + CheckSumStr;
}

// Checks the data and returns the pattern of the whole symbol. Text may be trimmed, padded or
// extended by a check digit on the way, so a second call would start from the changed text.
std::string TBarcode::MakeData() {
  MakeModules();
  CheckSumStr.clear();
  const auto t = static_cast<std::size_t>(Typ);
  // Has to come before the table access below, which has rows 0 to 22.
  if (t > 22) throw Exception(std::string(kClassName) + ": wrong BarcodeType");
  if (kTypeNames[t].numeric) {
    Text = Trim(Text);
    for (char c : Text)
      if (c < '0' || c > '9') throw Exception("Barcode must be numeric");
  }
  std::string pat;
  switch (Typ) {
    case TBarcodeType::bcCode_2_5_interleaved: {
      pat = "5050";
      // Two digits share five bars and five spaces: the first digit sets the bars, the second the
      // spaces. "12" gives "6051505061". The text needs an even number of digits, since only full
      // pairs are drawn.
      for (std::size_t i = 0; i + 1 < Text.size(); i += 2) {
        const char* a = k25[Digit(Text[i])];
        const char* b = k25[Digit(Text[i + 1])];
        for (int j = 0; j < 5; ++j) {
          pat += a[j] == '1' ? '6' : '5';
          pat += b[j] == '1' ? '1' : '0';
        }
      }
      pat += "605";
      break;
    }
    case TBarcodeType::bcCode_2_5_industrial:
      pat = "606050";
      for (char c : Text)
        for (int j = 0; j < 5; ++j) {
          pat += k25[Digit(c)][j] == '1' ? '6' : '5';
          pat += '0';
        }
      pat += "60506";
      break;
    case TBarcodeType::bcCode_2_5_matrix:
      pat = "605050";
      // The five elements of a digit are three bars and two spaces, so a narrow space must part it
      // from the next digit.
      for (char c : Text) pat += NarrowWide(k25[Digit(c)]) + "0";
      pat += "60505";
      break;
    case TBarcodeType::bcCode39:
    case TBarcodeType::bcCode39Extended: {
      std::string data;
      if (Typ == TBarcodeType::bcCode39Extended) {
        for (char c : Text)
          if (static_cast<unsigned char>(c) < 128) data += FullAsciiPair(static_cast<unsigned char>(c));
      } else {
        data = Text;
      }
      // A character starts and ends with a bar; the narrow space keeps neighbours apart.
      auto code = [&](int v) { pat += NarrowWide(kCode39[v]) + "0"; };
      code(43);
      int sum = 0;
      for (char c : data) {
        const char* p = std::strchr(kCode39Chars, c);
        // The '*' is reserved for start and stop, and strchr would find the terminator for a zero
        // character. These and characters without a code are left out of both the bars and the
        // sum.
        if (!p || c == 0 || c == '*') continue;
        const int v = static_cast<int>(p - kCode39Chars);
        sum += v;
        code(v);
      }
      if (Checksum) {
        CheckSumStr = std::to_string(sum % 43);
        Text += CheckSumStr;
        code(sum % 43);
      }
      pat += NarrowWide(kCode39[43]);
      break;
    }
    case TBarcodeType::bcCode128A:
    case TBarcodeType::bcCode128B:
    case TBarcodeType::bcCode128C:
    case TBarcodeType::bcCodeEAN128A:
    case TBarcodeType::bcCodeEAN128B:
    case TBarcodeType::bcCodeEAN128C: {
      const bool ean = Typ >= TBarcodeType::bcCodeEAN128A;
      const int set = ean ? static_cast<int>(t) - 20 : static_cast<int>(t) - 5;  // 0 A, 1 B, 2 C
      // This modulo 10 digit is part of the data and is added only on request; Code128Pattern adds
      // its modulo 103 symbol in any case.
      if (ean && Checksum) Text = DoCheckSumming(Text);
      std::vector<int> v{set == 0 ? kStartA : set == 1 ? kStartB : kStartC};
      // The FNC1 directly after the start symbol marks the code as EAN 128. It takes position 1 in
      // the check sum, so the data starts at weight 2.
      if (ean) v.push_back(kFnc1);
      // A character outside the set gets value 0, which stands for a space.
      auto charValue = [&](unsigned char c, int s) {
        const int hi = s == 0 ? 95 : 126;
        return (c >= 32 && c <= hi) ? c - 32 : 0;
      };
      // Set C packs two digits into one symbol. An odd last digit is sent in set B: "123" gives
      // the values 12, 100 and 19.
      if (set == 2) {
        std::size_t i = 0;
        for (; i + 1 < Text.size(); i += 2) v.push_back(Digit(Text[i]) * 10 + Digit(Text[i + 1]));
        if (i < Text.size()) {
          v.push_back(kCodeB);
          v.push_back(charValue(static_cast<unsigned char>(Text[i]), 1));
        }
      } else {
        for (char c : Text) v.push_back(charValue(static_cast<unsigned char>(c), set));
      }
      pat = Code128Pattern(v);
      break;
    }
    case TBarcodeType::bcCode93:
    case TBarcodeType::bcCode93Extended: {
      std::string data;
      if (Typ == TBarcodeType::bcCode93Extended) {
        for (char c : Text) {
          if (static_cast<unsigned char>(c) >= 128) continue;
          std::string pair = FullAsciiPair(static_cast<unsigned char>(c));
          if (pair.size() == 2) {
            // Code 93 has shift symbols of its own, separate from the plain $ % / and +; the table
            // lists them under the brackets and braces.
            const char shift = pair[0] == '$' ? '[' : pair[0] == '%' ? ']' : pair[0] == '/' ? '{' : '}';
            pair[0] = shift;
          }
          data += pair;
        }
      } else {
        data = Text;
      }
      std::vector<int> vals;
      for (char c : data) {
        // Without the test for zero, strchr would return the terminator, whose index 47 is the
        // start and stop symbol. Unlike Code 39, a character without a code is an error here.
        const char* p = c ? std::strchr(kCode93Chars, c) : nullptr;
        if (!p) throw Exception(std::string(kClassName) + ":Code93 bad Data <" + Text + ">");
        vals.push_back(static_cast<int>(p - kCode93Chars));
      }
      // Weights count up from 1 at the right end and start again at 1 after maxWeight.
      auto weighted = [&](int maxWeight) {
        int sum = 0, w = 1;
        for (auto it = vals.rbegin(); it != vals.rend(); ++it) {
          sum += *it * w;
          w = w == maxWeight ? 1 : w + 1;
        }
        return sum % 47;
      };
      // The order matters, because the second check value covers the first. For "A" with value 10
      // the first is 10 and the second 10*1 + 10*2 = 30.
      vals.push_back(weighted(20));
      vals.push_back(weighted(15));
      std::string w = kCode93[47];
      for (int x : vals) w += kCode93[x];
      w += kCode93[47];
      // The stop symbol ends with a space, so one more bar is needed to close it.
      w += "1";
      pat = WidthsToPattern(w);
      break;
    }
    case TBarcodeType::bcCodeMSI: {
      // Every second digit from the right is doubled, beginning with the last, and a two-digit
      // product is reduced to its digit sum. "1234567" adds up to 26, so the check digit is 4. It
      // is drawn whatever Checksum says, but does not enter Text.
      int sum = 0;
      bool dbl = true;
      for (auto it = Text.rbegin(); it != Text.rend(); ++it, dbl = !dbl) {
        int d = Digit(*it);
        if (dbl) {
          d *= 2;
          d = d / 10 + d % 10;
        }
        sum += d;
      }
      const std::string digits = Text + std::to_string((10 - sum % 10) % 10);
      pat = "60";
      for (char c : digits)
        for (int b = 3; b >= 0; --b) pat += ((Digit(c) >> b) & 1) ? "60" : "51";
      pat += "515";
      break;
    }
    case TBarcodeType::bcCodePostNet:
      pat = "51";
      // All bars are equally wide; 'A' makes the short ones, which BarcodeToPoly draws at two
      // fifths of the height. A full bar frames the code at either end.
      for (char c : Text)
        for (int j = 0; j < 5; ++j) pat += kPostNet[Digit(c)][j] == '1' ? "51" : "A1";
      pat += "5";
      break;
    case TBarcodeType::bcCodeCodabar: {
      // Start character A and stop character B are added here and do not appear in Text.
      std::string data = "A";
      for (char c : Text) {
        const char* p = c ? std::strchr(kCodabarChars, static_cast<char>(std::toupper(static_cast<unsigned char>(c)))) : nullptr;
        if (p) data += *p;  // characters without a code are left out
      }
      data += "B";
      for (std::size_t i = 0; i < data.size(); ++i) {
        if (i) pat += '0';
        pat += NarrowWide(kCodabar[std::strchr(kCodabarChars, data[i]) - kCodabarChars]);
      }
      break;
    }
    case TBarcodeType::bcCodeEAN8:
    case TBarcodeType::bcCodeEAN13: {
      const bool e13 = Typ == TBarcodeType::bcCodeEAN13;
      const std::size_t n = e13 ? 13 : 8;
      // With Checksum the number is cut or padded to make room for the digit, so a check digit
      // already given as the last of n is replaced by the computed one. Without it the text is
      // taken as complete and not verified.
      Text = Checksum ? DoCheckSumming(FixedLengthText(Text, n - 1)) : FixedLengthText(Text, n);
      if (Text.size() != n)
        throw EAssertionFailed(std::string("Invalid Text len (") + (e13 ? "EAN13" : "EAN8") + ") (barcode)");
      std::string w = "111";
      if (e13) {
        // The left digits begin with a space after the guard's last bar; the five middle elements
        // begin and end with a space, so the right digits begin with a bar. This is the
        // alternation WidthsToPattern needs.
        w += EanDigits(Text.substr(1, 6), kEan13Parity[Digit(Text[0])]) + "11111" + EanRight(Text.substr(7, 6));
      } else {
        w += EanDigits(Text.substr(0, 4), "LLLL") + "11111" + EanRight(Text.substr(4, 4));
      }
      w += "111";
      pat = WidthsToPattern(w);
      break;
    }
    case TBarcodeType::bcCodeUPC_A: {
      Text = FixedLengthText(Text, 12);
      // The twelfth digit is the place of the check digit and is replaced by the computed one.
      if (Checksum) Text = DoCheckSumming(Text.substr(0, 11));
      pat = WidthsToPattern("111" + EanDigits(Text.substr(0, 6), "LLLLLL") + "11111" +
                            EanRight(Text.substr(6, 6)) + "111");
      break;
    }
    case TBarcodeType::bcCodeUPC_E0:
    case TBarcodeType::bcCodeUPC_E1: {
      const bool e1 = Typ == TBarcodeType::bcCodeUPC_E1;
      Text = FixedLengthText(Text, 7);
      // The seventh character is the place of the check digit; the bars show six digits and carry
      // the check digit through their parity, even when Checksum is off.
      const std::string six = Text.substr(0, 6);
      // The parity follows the check digit of the UPC-A number the symbol stands for, as readers
      // verify it.
      const int check = Mod10(ExpandUpcE(e1 ? '1' : '0', six));
      std::string parity = kUpcE0Parity[check];
      // Number system 1 uses the same rows with L and G exchanged.
      if (e1)
        for (char& c : parity) c = c == 'G' ? 'L' : 'G';
      if (Checksum) {
        CheckSumStr = std::to_string(check);
        Text = six + CheckSumStr;
      }
      pat = WidthsToPattern("111" + EanDigits(six, parity.c_str()) + "111111");
      break;
    }
    case TBarcodeType::bcCodeUPC_Supp2:
    case TBarcodeType::bcCodeUPC_Supp5: {
      const bool five = Typ == TBarcodeType::bcCodeUPC_Supp5;
      const std::string d = FixedLengthText(Text, five ? 5 : 2);
      int c = 0, w = 3;
      // The weights alternate between 3 and 9 from the right. "52495" gives 15+81+12+18+15 = 141,
      // so c is 1 and the parity GLGLL.
      for (auto it = d.rbegin(); it != d.rend(); ++it, w = 12 - w) c += Digit(*it) * w;
      c %= 10;
      // The two-digit form takes its parity from the number itself: 53 % 4 = 1 selects LG.
      const std::string parity = five ? kSupp5Parity[c] : kSupp2Parity[(Digit(d[0]) * 10 + Digit(d[1])) % 4];
      std::string widths = "112";
      for (std::size_t i = 0; i < d.size(); ++i) {
        // A narrow space and a narrow bar part the digits; there is no closing guard.
        if (i) widths += "11";
        widths += parity[i] == 'G' ? kEanG[Digit(d[i])] : kEanL[Digit(d[i])];
      }
      pat = WidthsToPattern(widths);
      if (Checksum) {
        CheckSumStr = std::to_string(c);
        Text = d + CheckSumStr;
      }
      break;
    }
    case TBarcodeType::bcNone:
      throw Exception(std::string(kClassName) + ": wrong BarcodeType");
  }
  // Guards BarcodeToPoly, whose width lookup indexes modules directly from these characters.
  for (char c : pat)
    if (!((c >= '0' && c <= '3') || (c >= '5' && c <= '8') || (c >= 'A' && c <= 'D')))
      throw Exception(std::string(kClassName) + ": internal Error");
  return pat;
}

// If MakeData throws, ca has not been touched yet.
void TBarcode::CodeToArray(tCadArray& ca, bool /*waagerecht*/) {
  const std::string pattern = MakeData();
  BarcodeToPoly(pattern, ca);
}

namespace {

// A place and a length along one axis both finite, and the span they cover within a 32-bit float.
bool BarsFit(double place, double length) {
  constexpr double cFloatMax = std::numeric_limits<float>::max();
  // Adding the absolute values covers either sign of the length, so both ends of the span stay in
  // range.
  return std::isfinite(place) && std::isfinite(length) && std::fabs(place) + std::fabs(length) < cFloatMax;
}

bool FinitePoint(const tKoord& p) { return std::isfinite(p.X) && std::isfinite(p.Y); }

// Every point, size and angle of the built bars and text is a finite number.
bool AllPointsFinite(const tCadArray& work) {
  // Entities are numbered from 1. Kinds other than polygon and text are not examined.
  for (int32_t i = 1; i <= work.GetSize(); ++i) {
    tCadRealEnt h;
    tCadExtraEnt e;
    work.GetEntEx(i, h, e);
    if (e.typ == EX_POLYGON) {
      if (!FinitePoint(e.polygon.startp)) return false;
      if (e.polygon.poly)
        for (const auto& p : *e.polygon.poly)
          if (!std::isfinite(p.X) || !std::isfinite(p.Y)) return false;
    } else if (e.typ == EX_TEXT) {
      const auto& t = e.text;
      if (!FinitePoint(t.txtp) || !std::isfinite(t.txtf_h) || !std::isfinite(t.txtf_b) || !std::isfinite(t.txtwinkel))
        return false;
    }
  }
  return true;
}

}  // namespace

// Draws the pattern into a working array and hands it over only when all of it is usable;
// otherwise target is left empty. Pos, Width, Height and Text may be changed on the way.
void TBarcode::BarcodeToPoly(const std::string& pattern, tCadArray& target) {
  // The angle comes from a file: whole turns are dropped, as block references do, so that a huge
  // angle cannot make a chain of quarter turns beyond the chain's length; one that is not a number
  // leaves the barcode out.
  double turn = Win;
  if (!DropWholeTurns(turn)) {
    DebugLog("TBarcode: Winkel ungültig, Barcode ausgelassen: " + Text, 0);
    target.Clear();
    return;
  }
  // So do a size and a place from a file: the running X and the base Y are 32-bit floats, so the
  // place and the far edge of the pattern must be finite numbers within their range.
  if (!BarsFit(Pos.X, Width) || !BarsFit(Pos.Y, Height)) {
    DebugLog("TBarcode: Größe oder Lage ungültig, Barcode ausgelassen: " + Text, 0);
    target.Clear();
    return;
  }
  tCompCad work("CC");
  // Must be taken before a negative size moves Pos, as the rotation is about the place the caller
  // gave.
  const tKoord turnCentre = Pos;
  bool flipX = false, flipY = false;
  // A negative size means a mirrored code. Position and size are first made to describe the same
  // box from its lower left corner, and the mirroring is applied to the finished entities.
  if (Width < 0) {
    Pos.X += Width;
    Width = std::fabs(Width);
    flipX = true;
  }
  if (Height < 0) {
    Pos.Y += Height;
    Height = std::fabs(Height);
    flipY = true;
  }
  float x = static_cast<float>(Pos.X);
  const float baseY = static_cast<float>(Pos.Y);
  auto moduleOf = [&](char c) -> int {
    if (c >= '0' && c <= '3') return modules[c - '0'];
    if (c >= '5' && c <= '8') return modules[c - '5'];
    return modules[c - 'A'];
  };
  double total = 0;
  for (char c : pattern) total += moduleOf(c);
  // The pattern fills Width exactly, so modules decide only the proportions. With widths 1 and 2
  // the pattern "605" totals 4; at Width 20 the scale is 5 and the elements are 10, 5 and 5 wide.
  const double scale = total > 0 ? Width / total : 0;

  // Human-readable text.
  if (Checksum && !CheckSumStr.empty() && Text.size() >= CheckSumStr.size())
    Text = Text.substr(0, Text.size() - CheckSumStr.size()) + "-" + CheckSumStr;
  tCadExtraEnt tx;
  tx.SetKind(EX_TEXT);
  tx.col = 14;
  tx.pat = 3;
  tx.text.txtcharset = 'P';
  tx.text.txtwinkel = 0;
  tx.text.txtori = TTextPosition::_left;
  tx.text.txtstr.Set(Text.substr(0, 130));
  const double n = static_cast<double>(tx.text.txtstr.Length());
  // Looks for the largest text that is at most a third of the height and takes up at most 90
  // percent of the width. With Height 30, Width 50 and 8 characters, divisors 3, 3.5 and 4 are too
  // wide; 4.5 gives a height of about 6.67 and a text width of about 44.5.
  float k = 3.0f, h = 0, w = 0;
  for (;;) {
    h = static_cast<float>(Height / k);
    w = static_cast<float>(0.834 * h);
    const float next = k + 0.5f;
    if (n * w <= 0.9 * Width && h <= Height / 3) break;
    // No width (or no finite size) leaves the text no room at any size; a step that no longer
    // changes the divisor ends the search too.
    if (!(Width > 0) || !std::isfinite(Width) || !std::isfinite(Height) || next == k) break;
    k = next;
  }
  tx.text.txtf_h = h;
  tx.text.txtf_b = w;
  // The text is centred under the code, on its lower edge.
  const double textLeft = Pos.X + Width / 2 - n * w / 2;
  const double textRight = textLeft + n * w;
  tx.text.txtp = {textLeft, Pos.Y};
  tCadRealEnt th;
  InitCadEnt(th, CAD_EXTENDED, 3, 14);
  work.AddEnt(th, tx);

  // Spaces draw nothing and just move x on.
  for (char c : pattern) {
    const float width = static_cast<float>(moduleOf(c) * scale);
    const bool isBar = c >= '5';
    if (isBar) {
      double y = baseY;
      double height = (c >= 'A') ? Height * 2 / 5 : Height;
      // Bars above the text start higher by 7/6 of the text height and lose the same amount in
      // height, so their upper ends stay in line. As h is at most about a third of Height, even a
      // short bar keeps a small rest: at Height 30 and h 10 that is 12 - 11.67.
      if (x + width > textLeft && textRight > x) {
        y += h + h / 6.0;
        height -= h + h / 6.0;
      }
      tCadExtraEnt bx;
      bx.SetKind(EX_POLYGON);
      bx.pat = 3;
      bx.col = 0;
      bx.polygon.startp = {x, y};
      // The outline runs from startp through the other three corners and ends at startp again.
      auto* pts = new tPolyPointList{{0, x + width, y, 0}, {0, x + width, y + height, 0}, {0, x, y + height, 0}, {0, x, y, 0}};
      bx.polygon.poly = pts;
      tCadRealEnt bh;
      InitCadEnt(bh, CAD_EXTENDED, 3, 14);
      work.AddEnt(bh, bx);
    }
    x += width;
  }

  if (flipX || flipY || std::fabs(turn) >= 1e-5) {
    // Mirroring comes first, about the centre of what was drawn, and the rotation last, about the
    // original position; another order would put the code elsewhere. The first function is added
    // with append false, later ones with true, and all are applied together.
    work.ClearFuncs();
    const double cx = (work.GetMinX() + work.GetMaxX()) / 2, cy = (work.GetMinY() + work.GetMaxY()) / 2;
    bool append = false;
    if (flipY) {
      work.AddMirror(append, 0, cx, cy, 0);
      append = true;
    }
    if (flipX) {
      work.AddMirror(append, 0, cx, cy, 90);
      append = true;
    }
    if (std::fabs(turn) >= 1e-5) work.AddRotate(append, 0.05, turn, turnCentre.X, turnCentre.Y);
    work.ApplyToEnts();
  }
  target.Clear();
  if (!AllPointsFinite(work)) {
    DebugLog("TBarcode: Balken nicht darstellbar, Barcode ausgelassen: " + Text, 0);
    return;
  }
  target.AddArray(work);
}

// Returns a block in every case, empty when nothing could be drawn; exceptions from MakeData pass
// through to the caller. An example of nr is "EAN13:400638133393", which gets the check digit 1.
std::unique_ptr<tCompCad> TBarcode::GetBarcode(const std::string& nr, double px, double py, double br, double ho,
                                               double w) {
  auto block = std::make_unique<tCompCad>("BARCODE");
  // Fields separated by ':': type, data, optional kind.
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const auto p = nr.find(':', start);
    fields.push_back(nr.substr(start, p == std::string::npos ? std::string::npos : p - start));
    if (p == std::string::npos) break;
    start = p + 1;
  }
  std::string typ = Squeeze(fields[0]);
  bool checks = true;
  // The prefix "C-" switches the check digit off. It is tested after Squeeze, so lower case and
  // spaces do not matter.
  if (typ.rfind("C-", 0) == 0) {
    checks = false;
    typ.erase(0, 2);
  }
  const TBarcodeType type = GetBCTyp(typ);
  TBarcode bc;
  bc.Checksum = checks;
  std::string data = fields.size() > 1 ? fields[1] : std::string();
  if (fields.size() > 2) data.erase(0, data.find_first_not_of(' ') == std::string::npos ? data.size() : data.find_first_not_of(' '));
  std::string kind = fields.size() > 2 ? Trim(fields[2]) : std::string();
  for (char& c : kind) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The data is padded to twelve digits and its first four are then overwritten: "4711" becomes
  // "000000004711" and then "001300004711".
  if (kind == "TK") {
    while (data.size() < 12) data.insert(data.begin(), '0');
    data.replace(0, 4, "0013");
  }
  bc.Text = data;
  // Data without a digit from 1 to 9 leaves the block empty. The type has been looked up before
  // this, so an unknown name is reported even then.
  if (data.find_first_of("123456789") != std::string::npos) {
    bc.Typ = type;
    bc.Pos = {px, py};
    bc.Height = ho;
    bc.Width = br;
    bc.Win = w;
    bc.CodeToArray(*block, true);
  }
  return block;
}

}  // namespace quor
