/*
 * Converts surface colours between text and t1Oberfl, classifies their type codes and orders them.
 * Both parsers start from an all-zero value, so type 0 means that nothing was recognised. Most
 * decisions rest on the type code alone; the supplier test also asks the supplier facts, and the
 * comparison asks the colour services for lamination and coater colours.
 */
#include "articles/SurfaceValue.h"

#include <charconv>
#include <cstring>

#include "articles/Articles.Services.h"
#include "articles/Kfm.Text.h"
#include "base/TextRoutines.h"

namespace quor {
namespace {

bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

void SetCode(t1Oberfl& v, std::string_view code) { v.Setbez(FieldText<16>(code)); }

// Fields split at ':' numbered from 1; fields other than the last lose their leading blanks.
std::string_view ColonField(std::string_view s, int index, bool& isLast) {
    // In "H:S1:102:X5" field 2 is "S1" and field 4 is "X5", the last one. A field that does not
    // exist comes back empty and counts as last.
    int n = 1;
    std::size_t start = 0;
    while (n < index) {
        std::size_t p = s.find(':', start);
        if (p == std::string_view::npos) {
            isLast = true;
            return {};
        }
        start = p + 1;
        ++n;
    }
    std::size_t end = s.find(':', start);
    isLast = end == std::string_view::npos;
    return s.substr(start, isLast ? std::string_view::npos : end - start);
}

std::string_view TrimLeft(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    return s;
}

// A number that may carry a comma as its decimal point, truncated to a 16-bit type code; text
// that is no number gives 0 (no type).
int16_t ReadTypeNumber(std::string_view s) {
    std::string t(s);
    while (!t.empty() && t.back() == ' ') t.pop_back();
    for (char& c : t)
        if (c == ',') c = '.';
    double d = 0;
    auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
    // The whole text must be a number: "12a" gives 0, while "102,7" becomes 102.7 and is cut to
    // 102.
    if (ec != std::errc() || ptr != t.data() + t.size() || t.empty()) return 0;
    // Checked before the cast, because converting a double outside the 16-bit range is undefined.
    if (d < -32768 || d > 32767) return 0;
    return static_cast<int16_t>(d);
}

int16_t Sign2(int32_t r) { return r < 0 ? -2 : r > 0 ? 2 : 0; }

}  // namespace

t1Oberfl EmptySurfaceColor() {
    t1Oberfl v;
    // Clears padding as well as fields, so no byte of the value is left undefined.
    std::memset(static_cast<void*>(&v), 0, sizeof v);
    return v;
}

t1Oberfl MakeSurfaceColor(int16_t aType, std::string_view aCode) {
    t1Oberfl v = EmptySurfaceColor();
    v.art = aType;
    SetCode(v, aCode);
    return v;
}

bool ParseColourCode(std::string_view aText, std::string& aSupplierKey, t1Oberfl& aValue) {
    aSupplierKey.clear();
    aValue = EmptySurfaceColor();
    // "H:S1:102:X5" gives the key "S1", type 102 and code "X5". Only this form fills the supplier
    // key; the others leave it empty.
    if (StartsWith(aText, "H:")) {
        bool last2 = false, last3 = false, last4 = false;
        std::string_view f2 = ColonField(aText, 2, last2);
        std::string_view f3 = ColonField(aText, 3, last3);
        std::string_view f4 = ColonField(aText, 4, last4);
        if (!last2) f2 = TrimLeft(f2);
        if (!last3) f3 = TrimLeft(f3);
        // In a text of exactly four fields the code is the last one and keeps its leading blanks.
        if (!last4) f4 = TrimLeft(f4);
        aValue.art = ReadTypeNumber(TrimLeft(f3));
        SetCode(aValue, f4);
        aSupplierKey = std::string(f2);
    } else if (StartsWith(aText, "RAL ")) {
        aValue.art = oa_RAL;
        SetCode(aValue, aText.substr(4));
    } else if (StartsWith(aText, "NCS ")) {
        aValue.art = oa_NCS;
        SetCode(aValue, aText.substr(4));
    } else if (StartsWith(aText, "P:")) {
        aValue.art = oa_Painted;
        SetCode(aValue, aText.substr(2));
    } else if (StartsWith(aText, "A:")) {
        aValue.art = oa_Anodised;
        SetCode(aValue, aText.substr(2));
    }
    // False does not mean untouched outputs: an "H:" text whose type reads as 0 still leaves its
    // key and code set.
    return aValue.art != 0;
}

t1Oberfl ParseSurfaceValueText(std::string_view aText) {
    t1Oberfl v = EmptySurfaceColor();
    if (aText.empty()) return v;
    std::size_t p = aText.find(';');
    // Without a semicolon p is npos and the whole text is the type. "4;9010" gives type 4 and code
    // "9010".
    std::string_view first = aText.substr(0, p);
    int32_t art = 0;
    std::string t(TrimSpaces(first));
    // Reads the leading digits and stops at the first other character; text without a leading
    // number leaves art at 0.
    std::from_chars(t.data(), t.data() + t.size(), art);
    v.art = static_cast<int16_t>(art);
    if (p != std::string_view::npos) SetCode(v, aText.substr(p + 1));
    return v;
}

// Customer colours, above 10000, satisfy this test too.
bool IsSupplierColorType(int32_t aArt) { return aArt > 101; }
bool IsCustomerColorType(int32_t aArt) { return aArt > 10000; }

bool HasTextColorCode(const t1Oberfl& aValue) {
    const int32_t a = aValue.art;
    // The ranges leave gaps: 600 to 1000 and exactly 10000 do not count as having a text code.
    return a == 4 || a == 6 || a == 7 || a == 8 || a == 9 || a == 53 || a == 74 || (a >= 102 && a <= 599) ||
           (a >= 1001 && a <= 9999) || a > 10000;
}

bool IsCoaterOrLaminationColor(const t1Oberfl& aValue) { return aValue.art == 18 || aValue.art == 19; }

bool IsSupplierColorText(std::string_view aText) {
    std::string key;
    t1Oberfl v;
    // The tests that need only the text come first, so the supplier facts are asked only for a
    // supplier type with a key.
    if (!ParseColourCode(aText, key, v) || !IsSupplierColorType(v.art) || key.empty()) return false;
    TArticleSupplierFacts facts;
    return ArticleSupplierFacts()->FindSupplier(key, facts);
}

int16_t CompareSurfaceColour(const t1Oberfl& a, const t1Oberfl& b) {
    // The type decides first, so everything below may assume that both values have the same type.
    if (a.art != b.art) return a.art < b.art ? -2 : 2;
    if (HasTextColorCode(a)) {
        const std::string x = UpperTrimOemAnsi(a.bez().View());
        const std::string y = UpperTrimOemAnsi(b.bez().View());
        return Sign2(x.compare(y));  // std::string compares bytes as unsigned char
    }
    if (a.art == oa_Lamination) return Sign2(SurfaceColourServices()->CompareLaminationColor(a.id(), b.id()));
    if (a.art == oa_Coater) return Sign2(SurfaceColourServices()->CompareCoaterColor(a.id(), b.id()));
    // Types without a text code or a catalogue id are equal as soon as their types are: two oa_Raw
    // values compare 0 whatever else they hold.
    return 0;
}

}  // namespace quor
