/*
 * Reorders mixed right-to-left and left-to-right text for a painter that places characters from
 * left to right. GetSortedText cuts the text at vertical tabs and loads each segment into
 * fZeichenkette; the sorter for the paragraph direction has the characters classified and resolved
 * to '0', '1' or 'N' and builds the line from those letters. Segment and direction are shared
 * members, so both must be set before classification starts. Resolving may also swap brackets
 * inside fZeichenkette, so the sorters must read the characters after classifying.
 */
#include "cadview/dirFkt.h"

#include <QChar>
#include <QString>
#include <algorithm>
#include <cstring>

namespace quor {

namespace {

constexpr char16_t kVerticalTab = 0x000B;
constexpr char16_t kSheqel = 8362;

// Reduces the category numbers to the raw letters ResolveBidiRuns works on. Arabic numbers (6)
// count as plain left-to-right text, while European digits (3) get 'N' because they can form runs
// of their own.
char ClassLetter(uint16_t category) {
  switch (category) {
    case 1: case 6: return '0';
    case 2: return '1';
    case 3: return 'N';
    case 4: case 5: case 7: return 'P';
    case 10: case 0: return 'W';
    case 8: case 9: case 11: return 'U';
    default: return category > 11 ? '0' : 'W';
  }
}

bool IsOpening(char16_t c) { return c == u'(' || c == u'[' || c == u'{'; }
bool IsClosing(char16_t c) { return c == u')' || c == u']' || c == u'}'; }
char16_t Partner(char16_t c) { return c == u'(' ? u')' : c == u'[' ? u']' : u'}'; }

}  // namespace

uint16_t TdirFkt::CharCategory(char16_t c) {
  switch (QChar(c).direction()) {
    case QChar::DirL: return 1;
    case QChar::DirR: case QChar::DirAL: return 2;
    case QChar::DirEN: return 3;
    case QChar::DirES: return 4;
    case QChar::DirET: return 5;
    case QChar::DirAN: return 6;
    case QChar::DirCS: return 7;
    case QChar::DirB: return 8;
    case QChar::DirS: return 9;
    case QChar::DirWS: return 10;
    case QChar::DirON: return 11;
    default: return 0;  // marks, boundary neutrals and explicit formatting: not applicable
  }
}

std::string TdirFkt::Classes(const std::u16string& Text, bool BiDiRightToLeft) {
  fBiDiRTL = BiDiRightToLeft;
  fZeichenkette = Text;
  std::string c;
  ClassifyBidiCharacters(c);
  return c;
}

std::u16string TdirFkt::GetSortedText(std::u16string Text, bool BiDiRightToLeft) {
  std::u16string result;
  fBiDiRTL = BiDiRightToLeft;
  while (!Text.empty()) {
    const auto vt = Text.find(kVerticalTab);
    if (vt != std::u16string::npos) {
      fZeichenkette = Text.substr(0, vt);
      Text.erase(0, vt + 1);
    } else {
      fZeichenkette = std::move(Text);
      Text.clear();
    }
    if (fZeichenkette.empty()) continue;
    std::u16string line;
    if (fBiDiRTL) {
      SortRightToLeft(line);
      // A right-to-left paragraph has its first segment at the right edge, so later segments go in
      // front. The tab itself is dropped and empty segments add nothing.
      result = line + result;
    } else {
      SortLeftToRight(line);
      result += line;
    }
  }
  return result;
}

std::string TdirFkt::GetSortedText(const std::string& Text, bool BiDiRightToLeft) {
  const QString q = QString::fromUtf8(Text.data(), static_cast<qsizetype>(Text.size()));
  const std::u16string sorted = GetSortedText(q.toStdU16String(), BiDiRightToLeft);
  return QString::fromStdU16String(sorted).toStdString();
}

void TdirFkt::ClassifyBidiCharacters(std::string& Classes) {
  std::string raw(fZeichenkette.size(), 'W');
  // The sheqel sign is a number terminator by its Unicode class and would become 'P'; forcing '1'
  // keeps it with the right-to-left text.
  for (std::size_t i = 0; i < fZeichenkette.size(); ++i)
    raw[i] = fZeichenkette[i] == kSheqel ? '1' : ClassLetter(CharCategory(fZeichenkette[i]));
  ResolveBidiRuns(raw, Classes);
}

// Walks once from left to right, with cur as the last strong direction, starting from the
// paragraph's. Resolved begins as a copy of Items, so positions before pos hold final letters and
// later ones still raw letters. Whatever the input, a position ends as '0', '1' or 'N'; the run
// loops of the sorters rely on that to advance.
void TdirFkt::ResolveBidiRuns(const std::string& Items, std::string& Resolved) {
  const std::u16string& T = fZeichenkette;
  const std::size_t n = Items.size();
  char cur = fBiDiRTL ? '1' : '0';
  Resolved = Items;
  auto firstAfter = [&](std::size_t pos, const char* wanted) -> char {
    for (std::size_t k = pos + 1; k < n; ++k)
      if (std::strchr(wanted, Items[k])) return Items[k];
    return 0;
  };
  for (std::size_t pos = 0; pos < n; ++pos) {
    const char c = Items[pos];
    char& r = Resolved[pos];
    switch (c) {
      case '0':
      case '1':
        cur = c;
        break;
      case 'N':
        if (!fBiDiRTL) r = '0';
        break;
      case 'W':
        r = (pos > 0 && Resolved[pos - 1] == 'N') ? 'N' : cur;
        break;
      case 'P':
        if (pos == 0) {
          r = cur;
        } else if (T[pos] == u':' && Resolved[pos - 1] == 'N') {
          // A colon after a number takes the class of the next strong character or digit, so in
          // 12:30 it becomes 'N' and the time stays one run.
          const char f = firstAfter(pos, "01N");
          r = f ? f : cur;
        } else if (T[pos] == u':') {
          r = cur;
        } else if (Resolved[pos - 1] == 'N' || (pos + 1 < n && Resolved[pos + 1] == 'N')) {
          r = 'N';
        } else {
          r = cur;
        }
        break;
      case 'U':
        if (pos == 0 || pos + 1 == n) {
          r = cur;
        } else if (IsOpening(T[pos])) {
          const char f = firstAfter(pos, "01");
          if (f) cur = f;
          r = cur;
        } else if (IsClosing(T[pos])) {
          r = Resolved[pos - 1];
        } else {
          r = cur;
        }
        break;
      default:
        r = cur;
        break;
    }
  }
  if (Resolved.find('1') != std::string::npos) MirrorBrackets(Resolved);
}

void TdirFkt::MirrorBrackets(const std::string& Resolved) {
  std::vector<std::size_t> swapped;  // positions already written, 0-based
  std::u16string& T = fZeichenkette;
  for (std::size_t i = 0; i < T.size(); ++i) {
    if (!IsOpening(T[i]) || Resolved[i] != '1') continue;
    // After swapping "(" at 0 with ")" at 2, position 2 holds an opening bracket. It must be
    // skipped, or it would be exchanged with some later closing bracket.
    if (std::find(swapped.begin(), swapped.end(), i) != swapped.end()) continue;
    const char16_t open = T[i], close = Partner(open);
    const auto k = T.find(close, i + 1);
    if (k == std::u16string::npos) continue;
    T[k] = open;
    T[i] = close;
    swapped.push_back(k);
  }
}

// Mirrors the line but copies number and left-to-right runs unreversed. With two Hebrew letters, a
// blank and 12, n is 5: the letters go to places 4 and 3, the blank to 2, and the run at pos 3
// with k = 2 to 5 - 3 - 2 = 0.
void TdirFkt::SortRightToLeft(std::u16string& Line) {
  std::string C;
  ClassifyBidiCharacters(C);
  const std::u16string& T = fZeichenkette;
  const std::size_t n = T.size();
  Line.assign(n, u' ');
  bool ltrSeen = false;
  std::size_t pos = 0;  // 0-based: line[n - 1 - pos] mirrors T[pos]
  while (pos < n) {
    if (C[pos] == '1') {
      Line[n - 1 - pos] = T[pos];
      ++pos;
      continue;
    }
    std::size_t k = 0;
    if (!ltrSeen && C[pos] == 'N') {
      while (pos + k < n && C[pos + k] == 'N') ++k;
    } else {
      ltrSeen = true;
      while (pos + k < n && (C[pos + k] == '0' || C[pos + k] == 'N')) ++k;
    }
    // T[pos .. pos+k-1] keeps its order at the mirrored place.
    std::copy(T.begin() + static_cast<std::ptrdiff_t>(pos), T.begin() + static_cast<std::ptrdiff_t>(pos + k),
              Line.begin() + static_cast<std::ptrdiff_t>(n - pos - k));
    pos += k;
  }
}

void TdirFkt::SortLeftToRight(std::u16string& Line) {
  std::string C0;
  ClassifyBidiCharacters(C0);
  const std::u16string& T0 = fZeichenkette;
  const long n = static_cast<long>(T0.size());
  // 1-based views; out-of-range class reads count as right to left, which ends every run.
  auto C = [&](long i) { return (i >= 1 && i <= n) ? C0[static_cast<std::size_t>(i - 1)] : '1'; };
  auto T = [&](long i) { return (i >= 1 && i <= n) ? T0[static_cast<std::size_t>(i - 1)] : u' '; };
  std::u16string line(static_cast<std::size_t>(n), u' ');
  auto put = [&](long i, char16_t ch) {
    if (i >= 1 && i <= n) line[static_cast<std::size_t>(i - 1)] = ch;
  };
  long p = 1, e = n;
  for (;;) {
    if (p == e) {
      put(p, T(p));
      Line = line;
      return;
    }
    if (C(p) != '1') {
      put(p, T(p));
      ++p;
    } else if (C(e) != '1') {
      put(e, T(e));
      --e;
    } else {
      break;
    }
  }
  // d is the distance between a place in the line and its source: p + d and e + d are the first
  // and last characters not yet placed. A round exchanges these two and carries a '0' run next to
  // either of them across unreversed.
  long d = 0;
  while (p <= e) {
    if (p == e) {
      put(p, T(p + d));
      break;
    }
    put(p, T(e + d));
    put(e, T(p + d));
    long L = 0;
    if (C(p + d + 1) == '0') {
      L = 1;
      for (;;) {
        if (C(p + d + 1 + L) == '1') break;
        if (p + 1 + L >= e) break;
        ++L;
      }
      // With classes 1001, p = 1 and e = 4, the outer two change places, L grows to 2 and the
      // middle run goes to places 2 and 3. The search from the right finds the same run and writes
      // the same places; then p = 4 passes e = 1 and the loop ends.
      for (long j = 0; j < L; ++j) put(e - L + j, T(p + d + 1 + j));
    }
    long M = 0;
    if (C(e + d - 1) == '0') {
      M = 1;
      for (;;) {
        if (C(e + d - 1 - M) == '1') break;
        if (e - 1 - M <= p) break;
        ++M;
      }
      for (long j = 0; j < M; ++j) put(p + 1 + j, T(e + d - M + j));
    }
    p = p + 1 + M;
    e = e - 1 - L;
    d = d + L - M;
  }
  Line = line;
}

}  // namespace quor
