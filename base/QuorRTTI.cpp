/*
 * Presents the properties of an object as a list of items whose values are read and written as
 * text. A process-wide registry, guarded by a mutex, holds one description per class; the list
 * collects the property descriptions along the ancestor chain and wraps each in an item suited to
 * its kind. An item stores no value: every read or write finds the target object through its
 * owning list and calls the accessors of the description, so the list must outlive its items.
 * Changing the list's object or filter destroys the items and builds new ones. Sets and held
 * objects offer child lists, built on request.
 */
#include "base/QuorRTTI.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "base/Basics.CodeTables.h"
#include "base/Basics.Routines.h"
#include "base/CLocale.h"
#include "base/Conversions.h"
#include "base/Quor.Math.Exceptions.h"
#include "platform/os/StackTrace.h"

namespace quor {

namespace {

// Folds ASCII letters only, so the bytes of multi-byte UTF-8 characters pass unchanged and the
// result does not depend on the locale.
char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; }

bool SameText(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
    return true;
}

// Strips spaces only; tabs and line breaks stay.
std::string Trim(const std::string& s) {
    const auto b = s.find_first_not_of(' ');
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// First character of a UTF-8 text as a code point (a malformed byte as an ANSI byte).
char32_t FirstCodePoint(const std::string& s) {
    size_t i = 0;
    return Utf8NextCodePoint(s, i);
}

std::string CodePointText(char32_t cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;  // a lone surrogate has no UTF-8 form
    std::string s;
    AppendUtf8(s, cp);
    return s;
}

// Integer value of a text as the run-time library reads it ("12", " -7", "$FF", "0x1A");
// nothing when it is no 32-bit integer.
std::optional<int32_t> ParseInt(const std::string& text) {
    size_t i = text.find_first_not_of(' ');
    if (i == std::string::npos) return std::nullopt;
    bool neg = false;
    if (text[i] == '+' || text[i] == '-') neg = text[i++] == '-';
    int base = 10;
    if (i < text.size() && text[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // A sign or prefix with no digits behind it, such as "-" or "$", is no number. Trailing blanks
    // fail as well, in the digit loop.
    if (i >= text.size()) return std::nullopt;
    int64_t v = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return std::nullopt;
        v = v * base + d;
        // Stopping here keeps v small enough that the next multiplication cannot overflow 64 bits,
        // however long the text is. The exact 32-bit limits are checked after the sign is applied.
        if (v > int64_t(UINT32_MAX) + 1) return std::nullopt;
    }
    if (neg) v = -v;
    // Hexadecimal texts may name the full 32 bits ($FFFFFFFF is -1).
    if (base == 16 && !neg && v <= int64_t(UINT32_MAX)) return int32_t(uint32_t(v));
    // Decimal texts must fit the signed range, so "4294967295" is rejected although "$FFFFFFFF"
    // was accepted above as -1.
    if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
    return int32_t(v);
}

// A decimal number written with the locale's separator; EConvertError otherwise.
long double ParseFloat(const std::string& text) {
    const std::string sep = LocaleDecimalSeparator();
    std::string t = Trim(text);
    bool ok = !t.empty();
    size_t i = 0;
    if (ok && (t[i] == '+' || t[i] == '-')) ++i;
    size_t digits = 0;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++digits;
    if (!sep.empty() && t.compare(i, sep.size(), sep) == 0) {
        // The number is converted under the C locale, which expects a point. With a comma as
        // separator "1,5" becomes "1.5", while a typed "1.5" stops the scan at the point and is
        // refused by the length check below.
        t.replace(i, sep.size(), ".");
        ++i;
        while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++digits;
    }
    // Digits on either side of the separator are enough, so ",5" passes under a comma locale and a
    // lone separator does not.
    ok = ok && digits > 0;
    if (ok && i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        size_t expDigits = 0;
        while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++expDigits;
        ok = expDigits > 0;
    }
    ok = ok && i == t.size();
    long double v = 0;
    if (ok) {
        // strtold_l sets errno on a range error but does not reset it on success, so an old value
        // would be mistaken for an overflow.
        errno = 0;
        v = strtold_l(t.c_str(), nullptr, CNumericLocale());
        ok = errno != ERANGE || std::fabs(v) < 1;  // underflow gives 0, overflow is an error
    }
    if (!ok) throw EConvertError("'" + text + "' ist kein gültiger Gleitkommawert");
    return v;
}

// Significant digits used when a value is shown. Showing a single with 15 digits would expose its
// binary rounding, 0.1 as 0.100000001490116.
int FloatDigits(TFloatType ft) {
    switch (ft) {
        case TFloatType::ftSingle: return 7;
        case TFloatType::ftDouble: return 15;
        case TFloatType::ftExtended: return 18;
        case TFloatType::ftComp: return 18;
        case TFloatType::ftCurr: return 19;
    }
    return 15;
}

[[noreturn]] void RaiseReadOnly(const TPropInfo& p) {
    throw EPropertyError("Property " + p.Name + " is read-only");
}

// Accepts CR LF, a lone CR and a lone LF as line ends. An ending at the very end adds no empty
// line, but empty lines in between are kept: "a\r\n\r\nb" gives "a", "" and "b".
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            lines.push_back(text.substr(start, i - start));
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            start = i + 1;
        }
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

// The descriptions are allocated separately, so pointers and references handed out stay valid when
// the map grows.
struct Registry {
    std::mutex lock;
    std::unordered_map<std::type_index, std::unique_ptr<TRttiClass>> classes;
};

// Created on first use, so registration during static initialisation works whatever the order of
// the source files.
Registry& TheRegistry() {
    static Registry r;
    return r;
}

}  // namespace

// ---- type information -------------------------------------------------------------------------

std::string TEnumTypeInfo::GetEnumName(int32_t value) const {
    if (IsInteger) return std::to_string(value);
    const TEnumTypeInfo& b = BaseType();
    // Names are indexed from MinValue: with a MinValue of 5, value 7 reads Names[2]. A value out
    // of range or without a name gives an empty text.
    if (value < b.MinValue || value > b.MaxValue || size_t(value - b.MinValue) >= b.Names.size()) return {};
    return b.Names[size_t(value - b.MinValue)];
}

// Returns -1 when nothing matches. For an integer type the text "-1" gives that same result.
int32_t TEnumTypeInfo::GetEnumValue(const std::string& name) const {
    if (IsInteger) {
        const auto v = ParseInt(name);
        return v ? *v : -1;
    }
    const TEnumTypeInfo& b = BaseType();
    for (size_t i = 0; i < b.Names.size(); ++i)
        if (SameText(b.Names[i], name)) return b.MinValue + int32_t(i);
    return -1;
}

const TEnumTypeInfo& BooleanTypeInfo() {
    static const TEnumTypeInfo info{"Boolean", 0, 1, {"False", "True"}, nullptr, false};
    return info;
}

// A class inherits from itself in this sense; a null argument gives false.
bool TRttiClass::InheritsFrom(const TRttiClass* other) const {
    for (const TRttiClass* c = this; c; c = c->Parent)
        if (c == other) return true;
    return false;
}

bool TRttiClass::IsStringList() const {
    for (const TRttiClass* c = this; c; c = c->Parent)
        if (c->GetLines) return true;
    return false;
}

namespace quorrtti_detail {

const TRttiClass* FindClass(std::type_index type) {
    Registry& r = TheRegistry();
    std::lock_guard g(r.lock);
    const auto it = r.classes.find(type);
    return it == r.classes.end() ? nullptr : it->second.get();
}

// Creates the description on the first request and returns the same one afterwards. Until
// something sets a better name it carries the raw name from type_index.
TRttiClass& ClassFor(std::type_index type) {
    Registry& r = TheRegistry();
    std::lock_guard g(r.lock);
    auto& slot = r.classes[type];
    if (!slot) {
        slot = std::make_unique<TRttiClass>();
        slot->Name = type.name();
    }
    return *slot;
}

// Converts the pointer one ancestor at a time, because a base part may lie at another address than
// the whole object. The result is null when target is not in the chain of the object's class.
void* CastTo(TRttiObject obj, const TRttiClass* target) {
    void* p = obj.Ptr;
    for (const TRttiClass* c = obj.Class; c && p; c = c->Parent) {
        if (c == target) return p;
        if (!c->Parent) break;
        p = c->UpcastToParent(p);
    }
    return nullptr;
}

// An object without a registered class falls back to its demangled C++ type name.
std::string ClassNameOf(TRttiObject obj) {
    if (obj.Class) return obj.Class->Name;
    if (!obj.Type) return {};
    return DemangleSymbol(obj.Type->name());
}

}  // namespace quorrtti_detail

bool PropNameLess(const std::string& a, const std::string& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const auto ca = uint8_t(a[i]), cb = uint8_t(b[i]);
        if (ca >= 0x80 || cb >= 0x80) return a < b;
        // Clearing bit 0x20 maps lower-case letters onto upper-case ones, 'a' (0x61) to 'A'
        // (0x41). Once a non-ASCII byte turns up, the whole names are compared bytewise instead.
        const uint8_t x = ca & ~0x20, y = cb & ~0x20;
        if (x != y) return x < y;
    }
    // With equal beginnings the shorter name comes first, "Left" before "LeftMargin".
    return a.size() < b.size();
}

// Walks from the object's own class up to the root, so the most derived declaration of a name is
// met first.
std::vector<const TPropInfo*> GetPropList(TRttiObject obj, TTypeKinds filter) {
    std::vector<const TPropInfo*> list;
    if (!obj) return list;
    std::vector<std::string> seen;
    for (const TRttiClass* c = obj.Class; c; c = c->Parent) {
        for (const TPropInfo& p : c->Props) {
            // A descendant's property hides an ancestor's of the same name.
            if (std::any_of(seen.begin(), seen.end(), [&](const std::string& n) { return SameText(n, p.Name); }))
                continue;
            // Recorded before the filter is applied: a descendant's property that the filter drops
            // must still hide the ancestor's.
            seen.push_back(p.Name);
            if (filter & TypeKindBit(p.Kind)) list.push_back(&p);
        }
    }
    std::stable_sort(list.begin(), list.end(),
                     [](const TPropInfo* a, const TPropInfo* b) { return PropNameLess(a->Name, b->Name); });
    return list;
}

// Bit i stands for the element with ordinal i. Without an element type the ordinals themselves are
// written, so 5 (bits 0 and 2) gives "[0,2]".
std::string SetToString(const TPropInfo& prop, uint32_t value, bool brackets) {
    std::string s;
    for (int32_t i = 0; i < 32; ++i) {
        if (!(value & (1u << i))) continue;
        if (!s.empty()) s += ',';
        s += prop.SetType && prop.SetType->ElementType ? prop.SetType->ElementType->GetEnumName(i) : std::to_string(i);
    }
    return brackets ? "[" + s + "]" : s;
}

// Reverses SetToString. Brackets are optional, blank entries are skipped, and "[]" gives 0.
uint32_t StringToSet(const TPropInfo& prop, const std::string& text) {
    std::string t = Trim(text);
    if (!t.empty() && t.front() == '[') t.erase(0, 1);
    if (!t.empty() && t.back() == ']') t.pop_back();
    uint32_t result = 0;
    size_t start = 0;
    // The last entry ends at t.size(), which moves start one past it and ends the loop; this also
    // covers an empty text.
    while (start <= t.size()) {
        size_t comma = t.find(',', start);
        if (comma == std::string::npos) comma = t.size();
        const std::string name = Trim(t.substr(start, comma - start));
        start = comma + 1;
        if (name.empty()) continue;
        const TEnumTypeInfo* elem = prop.SetType ? prop.SetType->ElementType : nullptr;
        const int32_t v = elem ? elem->GetEnumValue(name) : -1;
        if (v < 0) throw EPropertyConvertError("Ungültiges Eigenschaftselement: " + name);
        // The set is held in 32 bits and shifting by 32 or more is undefined, so higher ordinals
        // are left out.
        if (v < 32) result |= 1u << v;
    }
    return result;
}

// ---- TdvRTTIList ------------------------------------------------------------------------------

TdvRTTIList::TdvRTTIList() = default;

TdvRTTIList::TdvRTTIList(TRttiObject AObj) { SetObj(AObj); }

TdvRTTIList::~TdvRTTIList() { Clear(); }

void TdvRTTIList::Clear() { FList.clear(); }

// The list keeps ownership; the pointer is good until the list is cleared or rebuilt.
TdvRTTIProp* TdvRTTIList::GetItems(int32_t Index) const {
    if (Index < 0 || Index >= count()) RaiseArgumentOutOfRange("Index");
    return FList[size_t(Index)].get();
}

TdvRTTIProp* TdvRTTIList::GetItemsbyName(const std::string& name) const {
    for (const auto& p : FList)
        if (SameText(p->Name(), name)) return p.get();
    return nullptr;
}

int32_t TdvRTTIList::IndexOf(const TdvRTTIProp* Prop) const {
    for (size_t i = 0; i < FList.size(); ++i)
        if (FList[i].get() == Prop) return int32_t(i);
    return -1;
}

// Setting an equal object keeps the existing items, and with them the pointers callers hold and
// any child lists already built.
void TdvRTTIList::SetObj(TRttiObject Value) {
    if (Value == FObj) return;
    FObj = Value;
    Rebuild();
}

void TdvRTTIList::SetFilter(TTypeKinds Value) {
    if (Value == FFilter) return;
    FFilter = Value;
    Rebuild();
}

// Old items go first, so with no object the list ends up empty. New items store the address of
// this list as their owner.
void TdvRTTIList::Rebuild() {
    Clear();
    if (!FObj) return;
    for (const TPropInfo* p : GetPropList(FObj, FFilter)) {
        if (p->Kind == tkSet)
            FList.push_back(std::make_unique<TdvSetProp>(this, p));
        else if (p->Kind == tkClass)
            FList.push_back(std::make_unique<TdvClassProp>(this, p));
        else
            FList.push_back(std::make_unique<TdvStandardProp>(this, p));
    }
}

// ---- TdvRTTIProp ------------------------------------------------------------------------------

TdvRTTIProp::TdvRTTIProp(TdvRTTIList* AOwner, const TPropInfo* APropInfo)
    : FPropInfo(APropInfo), FOwner(AOwner), FReadonly(APropInfo->HasWriter()), FName(APropInfo->Name) {}

TdvRTTIProp::~TdvRTTIProp() = default;

int32_t TdvRTTIProp::Index() const { return FOwner ? FOwner->IndexOf(this) : -1; }

std::string TdvRTTIProp::TypeName() const {
    if (FPropInfo->Kind == tkClass && FPropInfo->ClassType) return FPropInfo->ClassType->Name;
    return FPropInfo->TypeName;
}

// The accessors expect a pointer to the class that declares the property, which may be an ancestor
// of the object's class. It is resolved on each call and is null when the object does not fit.
void* TdvRTTIProp::Target() const { return quorrtti_detail::CastTo(FOwner->Obj(), FPropInfo->Owner); }

// Steps to the next permitted value and wraps at the end: for "False", "True" with "True" current,
// (1 + 1) % 2 selects "False". Nothing happens with fewer than two values or when the current text
// is not among them.
void TdvRTTIProp::SwapValue() {
    const auto values = GetValues();
    if (!values || values->size() < 2) return;
    const std::string current = Value();
    for (size_t i = 0; i < values->size(); ++i) {
        if (SameText((*values)[i], current)) {
            SetValue((*values)[(i + 1) % values->size()]);
            return;
        }
    }
}

// ---- TdvStandardProp --------------------------------------------------------------------------

std::string TdvStandardProp::ReadValue() const {
    const TPropInfo& p = *FPropInfo;
    void* o = Target();
    if (!o) return {};
    switch (p.Kind) {
        case tkInteger: return std::to_string(p.GetOrd(o));
        // The ordinal is an ANSI byte and must be mapped to its code point before it can be
        // written as UTF-8.
        case tkChar: return CodePointText(AnsiByteToCodePoint(uint8_t(p.GetOrd(o))));
        // One UTF-16 unit; half of a surrogate pair comes out as U+FFFD.
        case tkWChar: return CodePointText(char32_t(uint16_t(p.GetOrd(o))));
        case tkEnumeration: return p.EnumType ? p.EnumType->GetEnumName(p.GetOrd(o)) : std::string();
        case tkFloat: return FloatToStrGeneral(p.GetFloat(o), FloatDigits(p.FloatType));
        case tkString:
        case tkLString:
        case tkUString:
        case tkWString:
        case tkVariant: return p.GetStr(o);
        default: return {};
    }
}

void TdvStandardProp::WriteValue(const std::string& Value) {
    const TPropInfo& p = *FPropInfo;
    void* o = Target();
    if (!o) return;
    // The missing writer is reported at the moment of writing, so a text that leads to no write
    // raises no read-only error.
    auto setOrd = [&](int32_t v) {
        if (!p.SetOrd) RaiseReadOnly(p);
        p.SetOrd(o, v);
    };
    switch (p.Kind) {
        case tkInteger:
            // An empty text leaves the property alone, while one that is no 32-bit integer writes
            // 0.
            if (!Value.empty()) setOrd(ParseInt(Value).value_or(0));
            return;
        case tkChar: {
            uint8_t b = 0;
            // An empty text writes byte 0; a character with no ANSI equivalent is written as '?'.
            if (!Value.empty() && !CodePointToAnsiByte(FirstCodePoint(Value), b)) b = '?';
            setOrd(b);
            return;
        }
        case tkEnumeration: {
            if (!p.EnumType) return;
            const TEnumTypeInfo& t = *p.EnumType;
            // Enumerations reaching 256 or more are searched over 0 to 255, the same span
            // GetValues offers. A name that is not found writes nothing.
            const int32_t lo = t.MaxValue >= 256 ? 0 : t.MinValue;
            const int32_t hi = t.MaxValue >= 256 ? 255 : t.MaxValue;
            for (int32_t v = lo; v <= hi; ++v) {
                if (SameText(t.GetEnumName(v), Value)) {
                    setOrd(v);
                    return;
                }
            }
            return;
        }
        case tkFloat:
            if (Value.empty()) return;
            {
                // Parsed before the writer is checked, so a malformed number raises EConvertError
                // even on a property that cannot be written.
                const long double v = ParseFloat(Value);
                if (!p.SetFloat) RaiseReadOnly(p);
                p.SetFloat(o, v);
            }
            return;
        case tkWChar: SetWideCharProperty(Value); return;
        case tkWString: SetWideStringProperty(Value); return;
        case tkString:
        case tkLString:
        case tkUString:
        case tkVariant:
            if (!p.SetStr) RaiseReadOnly(p);
            p.SetStr(o, Value);
            return;
        default: throw Exception("TdvStandardProp.SetValue");
    }
}

void TdvStandardProp::SetWideCharProperty(const std::string& Value) {
    const TPropInfo& p = *FPropInfo;
    if (Value.empty()) throw ERangeError("Fehler bei Bereichsprüfung");
    const char32_t cp = FirstCodePoint(Value);
    // A code point such as U+1F600 needs two UTF-16 units and cannot be stored in one wide
    // character.
    if (cp > 0xFFFF) throw ERangeError("Fehler bei Bereichsprüfung");
    void* o = Target();
    if (!o) return;
    if (!p.SetOrd) RaiseReadOnly(p);
    p.SetOrd(o, int32_t(cp));
}

void TdvStandardProp::SetWideStringProperty(const std::string& value) {
    const TPropInfo& p = *FPropInfo;
    void* o = Target();
    if (!o) return;
    if (!p.SetStr) RaiseReadOnly(p);
    p.SetStr(o, value);
}

// Only enumerations have a fixed choice; for the other kinds the empty optional tells callers
// there is none, and SwapValue then does nothing.
std::optional<std::vector<std::string>> TdvStandardProp::GetValues() const {
    const TPropInfo& p = *FPropInfo;
    if (p.Kind != tkEnumeration || !p.EnumType) return std::nullopt;
    const TEnumTypeInfo& t = *p.EnumType;
    std::vector<std::string> values;
    if (t.MaxValue < 256) {
        for (int32_t v = t.MinValue; v <= t.MaxValue; ++v) values.push_back(t.GetEnumName(v));
    } else {
        for (int32_t v = 0; v <= 255; ++v) {
            std::string n = t.GetEnumName(v);
            // Over this fixed span many ordinals may have no name, so unnamed and repeated entries
            // are dropped.
            if (!n.empty() && std::find(values.begin(), values.end(), n) == values.end()) values.push_back(std::move(n));
        }
    }
    return values;
}

// ---- TdvSetProp -------------------------------------------------------------------------------

TdvSetProp::TdvSetProp(TdvRTTIList* AOwner, const TPropInfo* APropInfo) : TdvRTTIProp(AOwner, APropInfo) {
    FCanHaveChilds = true;
}

uint32_t TdvSetProp::Ordinal() const {
    void* o = Target();
    return o ? uint32_t(FPropInfo->GetOrd(o)) : 0;
}

void TdvSetProp::SetOrdinal(uint32_t v) {
    void* o = Target();
    if (!o) return;
    if (!FPropInfo->SetOrd) RaiseReadOnly(*FPropInfo);
    // The cast carries the bits over unchanged, so a set containing element 31 arrives as a
    // negative ordinal.
    FPropInfo->SetOrd(o, int32_t(v));
}

std::string TdvSetProp::ReadValue() const { return SetToString(*FPropInfo, Ordinal(), true); }

// The whole text is converted before anything is written, so an unknown element raises an error
// and leaves the property as it was.
void TdvSetProp::WriteValue(const std::string& Value) { SetOrdinal(StringToSet(*FPropInfo, Value)); }

bool TdvSetProp::CreateChilds() {
    if (FChilds) return true;
    const TEnumTypeInfo* elem = FPropInfo->SetType ? FPropInfo->SetType->ElementType : nullptr;
    if (!elem) return true;
    const TEnumTypeInfo& base = elem->BaseType();
    for (int32_t v = base.MinValue; v <= base.MaxValue; ++v) {
        // The child list comes into being with the first element; with no element type or an empty
        // range FChilds stays null although the result is true.
        if (!FChilds) {
            FChilds = std::make_unique<TdvRTTIList>();
            FChilds->SetOnGetObject(FOwner->OnGetObject());
        }
        // Children are put in directly because this list has no object of its own. They work
        // through the set item passed as this, which must outlive them, and v is the bit each one
        // switches.
        FChilds->FList.push_back(
            std::make_unique<TdvSetItemProp>(FChilds.get(), FPropInfo, this, v, elem->GetEnumName(v)));
    }
    return true;
}

// ---- TdvSetItemProp ---------------------------------------------------------------------------

TdvSetItemProp::TdvSetItemProp(TdvRTTIList* AOwner, const TPropInfo* APropInfo, TdvSetProp* ASet, int32_t AItem,
                               const std::string& AName)
    : TdvRTTIProp(AOwner, APropInfo), FItem(AItem), FSet(ASet) {
    FName = AName;
}

std::string TdvSetItemProp::ReadValue() const {
    const bool in = FItem >= 0 && FItem < 32 && (FSet->Ordinal() & (1u << FItem));
    return in ? "True" : "False";
}

// Reads the current set first so that the other elements survive: with 5 stored, "True" for item 1
// writes 7 and "False" for item 0 writes 4. A text other than "True", in whatever case, removes
// the element.
void TdvSetItemProp::WriteValue(const std::string& Value) {
    if (FItem < 0 || FItem >= 32) return;
    uint32_t v = FSet->Ordinal();
    if (SameText(Value, "True"))
        v |= 1u << FItem;
    else
        v &= ~(1u << FItem);
    FSet->SetOrdinal(v);
}

std::optional<std::vector<std::string>> TdvSetItemProp::GetValues() const {
    return std::vector<std::string>{"False", "True"};
}

// ---- TdvClassProp -----------------------------------------------------------------------------

TdvClassProp::TdvClassProp(TdvRTTIList* AOwner, const TPropInfo* APropInfo) : TdvRTTIProp(AOwner, APropInfo) {
    const TRttiObject held = Get_Object();
    // Expandable when the object held at construction has at least one property. Only descriptions
    // are listed here and no child items are built, so objects that refer to each other cause no
    // endless recursion.
    FCanHaveChilds = held && !GetPropList(held, tkAny).empty();
}

TRttiObject TdvClassProp::Get_Object() const {
    void* o = Target();
    return o && FPropInfo->GetObj ? FPropInfo->GetObj(o) : TRttiObject{};
}

void TdvClassProp::Set_Object(TRttiObject Value) {
    void* o = Target();
    if (!o) return;
    if (!FPropInfo->SetObj) RaiseReadOnly(*FPropInfo);
    FPropInfo->SetObj(o, Value);
}

std::string TdvClassProp::ReadValue() const {
    const TRttiObject held = Get_Object();
    if (!held) return "(leer)";
    if (held.Class && held.Class->IsStringList()) {
        std::string text;
        for (const TRttiClass* c = held.Class; c; c = c->Parent) {
            if (!c->GetLines) continue;
            // The lines accessor may belong to an ancestor of the held class, so the pointer is
            // converted to that class. Every line gets a line end, including the last, which
            // SplitLines accepts without adding a line.
            for (const std::string& line : c->GetLines(quorrtti_detail::CastTo(held, c))) text += line + "\r\n";
            break;
        }
        return text;
    }
    std::string text = "(";
    text += quorrtti_detail::ClassNameOf(held);
    text += ')';
    return text;
}

void TdvClassProp::WriteValue(const std::string& Value) {
    const TRttiObject held = Get_Object();
    if (held && held.Class && held.Class->IsStringList()) {
        for (const TRttiClass* c = held.Class; c; c = c->Parent) {
            if (!c->SetLines) continue;
            // Replaces the contents of the held string list; the property keeps referring to the
            // same object.
            c->SetLines(quorrtti_detail::CastTo(held, c), SplitLines(Value));
            return;
        }
        return;
    }
    // Turning a text into an object is left to the callback; without one the property stays
    // unchanged.
    if (!FOwner->OnGetObject()) return;
    const TRttiObject found = FOwner->OnGetObject()(FOwner, Value);
    // The found object must be of the declared class or a descendant. Otherwise, or when nothing
    // is found, the property is set to no object.
    const bool fits = found && found.Class && found.Class->InheritsFrom(FPropInfo->ClassType);
    Set_Object(fits ? found : TRttiObject{});
}

// Builds the list from the object held at the first successful call and keeps it afterwards. With
// nothing held FChilds stays null, so a later call tries again.
bool TdvClassProp::CreateChilds() {
    if (FChilds) return true;
    const TRttiObject held = Get_Object();
    if (!held) return true;
    FChilds = std::make_unique<TdvRTTIList>(held);
    // Handed down so that object properties at deeper levels can resolve texts too.
    FChilds->SetOnGetObject(FOwner->OnGetObject());
    return true;
}

}  // namespace quor
