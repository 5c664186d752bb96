#pragma once
// The data-access library's shared part: field types, typed values, a dataset held in memory with
// named fields and a row cursor, and the library's error class. The ODBC stand-in fills such
// datasets; the database layer reads them.
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace quor::db {

// Errors of the data-access library (a missing field, a value that does not convert, a driver
// failure). The text never carries a password.
class EDatabaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    std::string Message() const { return what(); }
};

// The blob types are the contiguous range ftBlob .. ftWideMemo.
enum TFieldType : uint8_t {
    ftUnknown, ftString, ftSmallint, ftInteger, ftWord, ftBoolean, ftFloat, ftCurrency, ftBCD, ftDate, ftTime,
    ftDateTime, ftBytes, ftVarBytes, ftAutoInc, ftBlob, ftMemo, ftGraphic, ftFmtMemo, ftParadoxOle, ftDBaseOle,
    ftTypedBinary, ftCursor, ftFixedChar, ftWideString, ftLargeint, ftADT, ftArray, ftReference, ftDataSet,
    ftOraBlob, ftOraClob, ftVariant, ftInterface, ftIDispatch, ftGuid, ftTimeStamp, ftFMTBcd, ftFixedWideChar,
    ftWideMemo, ftOraTimeStamp, ftOraInterval, ftLongWord, ftShortint, ftByte, ftExtended, ftConnection, ftParams,
    ftStream, ftTimeStampOffset, ftObject, ftSingle
};
inline bool IsBlobType(TFieldType t) { return t >= ftBlob && t <= ftWideMemo; }
const char* FieldTypeName(TFieldType t);

// A date-time as days since 30 December 1899 with the time as fraction, kept apart from doubles.
struct VarDateTime {
    double Value = 0;
    bool operator==(const VarDateTime&) const = default;
};
// Raw bytes, kept apart from text.
struct VarBytes {
    std::string Bytes;
    bool operator==(const VarBytes&) const = default;
};
// A variant value; monostate is NULL.
using Variant = std::variant<std::monostate, bool, int64_t, double, std::string, VarDateTime, VarBytes>;
inline bool VarIsNull(const Variant& v) { return std::holds_alternative<std::monostate>(v); }
// The text form: decimal numbers with "." and no thousands separator, "True"/"False", dates as
// "yyyy-mm-dd hh:nn:ss" (no locale), NULL as empty text.
std::string VarToStr(const Variant& v);

// One field of a dataset row: the value and the field's declared type.
struct TFieldDef {
    std::string Name;
    TFieldType DataType = ftUnknown;
};

// A parameter of a statement: name (without ":"), type and value.
struct TParam {
    std::string Name;
    TFieldType DataType = ftUnknown;
    Variant Value;
};

// Rows held in memory with a cursor. Field lookups by name ignore case.
class TMemDataSet {
public:
    std::vector<TFieldDef> FieldDefs;
    std::vector<std::vector<Variant>> Rows;

    void First() { row_ = 0; }
    void Next() {
        if (row_ < Rows.size()) ++row_;
    }
    bool Eof() const { return row_ >= Rows.size(); }
    int32_t RecordCount() const { return static_cast<int32_t>(Rows.size()); }
    // -1 when there is no such field.
    int FindField(const std::string& name) const;
    // EDatabaseError "Field 'X' not found" when there is none.
    int FieldIndex(const std::string& name) const;
    // The current row's value; EDatabaseError at the end of the rows.
    const Variant& Value(int index) const;
    const Variant& FieldByName(const std::string& name) const { return Value(FieldIndex(name)); }

    // Conversions of one value; EDatabaseError when the value does not convert.
    static std::string AsString(const Variant& v);
    static int64_t AsInteger(const Variant& v);
    static bool AsBoolean(const Variant& v);
    static double AsFloat(const Variant& v);
    static double AsDateTime(const Variant& v);

private:
    size_t row_ = 0;
};

}  // namespace quor::db

namespace quor::db {
// An operation the current state does not allow (a parameter that does not match).
class EInvalidOperation : public EDatabaseError {
public:
    using EDatabaseError::EDatabaseError;
};
// A value given as text, typed for binding: whole numbers for the integer and Boolean types,
// numbers for the floating-point types, the text itself otherwise (and when it does not parse).
Variant TypedValueOfText(const std::string& Text, TFieldType DataType);
}  // namespace quor::db
