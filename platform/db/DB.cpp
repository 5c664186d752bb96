/*
 * Converts between typed values and text, and reads the current row of a dataset held in memory.
 * VarToStr writes a value without regard to the locale, the As functions turn one value into the
 * type the caller wants, and TypedValueOfText goes from text to a value for binding. Value and
 * FieldByName hand out the Variant under the row cursor, which the caller then passes to one of
 * the As functions. NULL converts to empty text, 0 or false; a value that does not fit raises
 * EDatabaseError.
 */
#include "platform/db/DB.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <strings.h>

namespace quor::db {

namespace {

constexpr std::chrono::sys_days kEpoch = std::chrono::sys_days(std::chrono::year(1899) / 12 / 30);

std::string FormatDouble(double d) {
    char buf[64];
    // Writes the shortest text that reads back as the same double, so 0.1 stays "0.1".
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, r.ptr);
}

std::string FormatDateTime(double v) {
    // Rounding down keeps the time part positive for dates before the epoch: -0.25 becomes day -1
    // plus 0.75, which is 1899-12-29 18:00:00.
    double days = std::floor(v);
    int64_t secs = std::llround((v - days) * 86400.0);
    // Rounding to whole seconds can reach the next midnight. For 1.999999 the fraction gives
    // 86399.9 and rounds to 86400, so the result is 1900-01-01 00:00:00 and not an hour of 24.
    if (secs >= 86400) {
        days += 1;
        secs -= 86400;
    }
    std::chrono::year_month_day ymd{kEpoch + std::chrono::days(static_cast<int64_t>(days))};
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02d:%02d:%02d", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), static_cast<int>(secs / 3600),
                  static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60));
    return buf;
}

bool ParseDateTime(const std::string& s, double& out) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
    // The separator is matched but not counted, so a date alone gives 3 and a full date and time
    // gives 6. "2024-01-05 10:30" gives 5 and is refused.
    int n = std::sscanf(s.c_str(), "%d-%d-%d%*[ T]%d:%d:%d", &y, &mo, &d, &h, &mi, &se);
    if (n != 3 && n != 6) return false;
    std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(mo), std::chrono::day(d)};
    if (!ymd.ok() || h > 23 || mi > 59 || se > 59) return false;
    // For "1900-01-01 12:00:00" this is 2 days plus 43200 / 86400, so 2.5.
    out = (std::chrono::sys_days(ymd) - kEpoch).count() + (h * 3600 + mi * 60 + se) / 86400.0;
    return true;
}

[[noreturn]] void NotConvertible(const Variant& v, const char* what) {
    throw EDatabaseError("'" + VarToStr(v) + "' is not a valid " + what + " value");
}

}  // namespace

const char* FieldTypeName(TFieldType t) {
    switch (t) {
        case ftString: return "String";
        case ftInteger: return "Integer";
        case ftLargeint: return "Largeint";
        case ftBoolean: return "Boolean";
        case ftFloat: return "Float";
        case ftSingle: return "Single";
        case ftDateTime: return "DateTime";
        case ftBlob: return "Blob";
        case ftMemo: return "Memo";
        case ftWideString: return "WideString";
        case ftWideMemo: return "WideMemo";
        default: return "Unknown";
    }
}

std::string VarToStr(const Variant& v) {
    struct V {
        std::string operator()(std::monostate) const { return {}; }
        std::string operator()(bool b) const { return b ? "True" : "False"; }
        std::string operator()(int64_t i) const { return std::to_string(i); }
        std::string operator()(double d) const { return FormatDouble(d); }
        std::string operator()(const std::string& s) const { return s; }
        std::string operator()(const VarDateTime& d) const { return FormatDateTime(d.Value); }
        std::string operator()(const VarBytes& b) const { return b.Bytes; }
    };
    return std::visit(V{}, v);
}

int TMemDataSet::FindField(const std::string& name) const {
    for (size_t i = 0; i < FieldDefs.size(); ++i)
        if (strcasecmp(FieldDefs[i].Name.c_str(), name.c_str()) == 0) return static_cast<int>(i);
    return -1;
}

int TMemDataSet::FieldIndex(const std::string& name) const {
    int i = FindField(name);
    if (i < 0) throw EDatabaseError("Field '" + name + "' not found");
    return i;
}

// The reference points into Rows and holds until the rows change. Each row must have as many
// values as FieldDefs has entries, because the index is checked against FieldDefs alone.
const Variant& TMemDataSet::Value(int index) const {
    if (Eof()) throw EDatabaseError("Dataset has no current row");
    if (index < 0 || static_cast<size_t>(index) >= FieldDefs.size())
        throw EDatabaseError("Field index out of range");
    return Rows[row_][static_cast<size_t>(index)];
}

std::string TMemDataSet::AsString(const Variant& v) { return VarToStr(v); }

int64_t TMemDataSet::AsInteger(const Variant& v) {
    if (VarIsNull(v)) return 0;
    if (auto* i = std::get_if<int64_t>(&v)) return *i;
    if (auto* b = std::get_if<bool>(&v)) return *b ? 1 : 0;
    // Drops the fraction: 3.9 gives 3.
    if (auto* d = std::get_if<double>(&v)) return static_cast<int64_t>(*d);
    if (auto* s = std::get_if<std::string>(&v)) {
        int64_t r = 0;
        auto res = std::from_chars(s->data(), s->data() + s->size(), r);
        // The whole text must be a number that fits; "12a" and " 12" end in the error below.
        if (res.ec == std::errc() && res.ptr == s->data() + s->size()) return r;
    }
    NotConvertible(v, "integer");
}

bool TMemDataSet::AsBoolean(const Variant& v) {
    if (VarIsNull(v)) return false;
    if (auto* b = std::get_if<bool>(&v)) return *b;
    if (auto* s = std::get_if<std::string>(&v)) {
        if (strcasecmp(s->c_str(), "true") == 0) return true;
        if (strcasecmp(s->c_str(), "false") == 0) return false;
    }
    // Other text counts as a number: "0" is false, "2" is true, and "yes" raises the error from
    // AsFloat.
    if (std::holds_alternative<std::string>(v) || std::holds_alternative<int64_t>(v) ||
        std::holds_alternative<double>(v))
        return AsFloat(v) != 0;
    NotConvertible(v, "boolean");
}

double TMemDataSet::AsFloat(const Variant& v) {
    if (VarIsNull(v)) return 0;
    if (auto* d = std::get_if<double>(&v)) return *d;
    if (auto* i = std::get_if<int64_t>(&v)) return static_cast<double>(*i);
    if (auto* b = std::get_if<bool>(&v)) return *b ? 1 : 0;
    if (auto* t = std::get_if<VarDateTime>(&v)) return t->Value;
    if (auto* s = std::get_if<std::string>(&v)) {
        double r = 0;
        auto res = std::from_chars(s->data(), s->data() + s->size(), r);
        if (res.ec == std::errc() && res.ptr == s->data() + s->size()) return r;
    }
    NotConvertible(v, "floating point");
}

double TMemDataSet::AsDateTime(const Variant& v) {
    if (VarIsNull(v)) return 0;
    if (auto* t = std::get_if<VarDateTime>(&v)) return t->Value;
    // Text must have the date form; "2.5" is refused here, while the number 2.5 is taken as a
    // count of days by AsFloat.
    if (auto* s = std::get_if<std::string>(&v)) {
        double r = 0;
        if (ParseDateTime(*s, r)) return r;
        NotConvertible(v, "date and time");
    }
    return AsFloat(v);
}

}  // namespace quor::db

namespace quor::db {
Variant TypedValueOfText(const std::string& s, TFieldType t) {
    switch (t) {
        case ftInteger: case ftSmallint: case ftWord: case ftLargeint: case ftLongWord: case ftShortint: case ftByte:
        case ftBoolean: case ftAutoInc: {
            int64_t v = 0;
            auto r = std::from_chars(s.data(), s.data() + s.size(), v);
            // Text that is no whole number or overflows 64 bits falls through to the next line and
            // stays text. With ftInteger "12" becomes the integer 12 and "1.5" stays "1.5"; with
            // ftBoolean "1" becomes 1 and "true" stays "true".
            if (r.ec == std::errc() && r.ptr == s.data() + s.size()) return v;
            return s;
        }
        case ftFloat: case ftSingle: case ftCurrency: case ftExtended: {
            double v = 0;
            auto r = std::from_chars(s.data(), s.data() + s.size(), v);
            if (r.ec == std::errc() && r.ptr == s.data() + s.size()) return v;
            return s;
        }
        default: return s;
    }
}
}  // namespace quor::db
