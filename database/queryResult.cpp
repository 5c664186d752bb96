/*
 * Implements field access and row navigation on the dataset that a derived class returns from
 * Rows(). Values are read from the current row, so callers open the result, then loop with First,
 * Eof and Next. Running the statement, preparing it and binding parameters depend on the database
 * kind; here they throw until a derived class overrides them.
 */
#include "database/queryResult.h"

#include <cmath>

#include "base/System.h"

namespace quor {

void TQueryResult::Open() { throw ENotImplemented("TQueryResult.Open"); }
// Assigning an empty dataset drops the field definitions along with the rows, so GetColCount() is
// 0 afterwards.
void TQueryResult::Close() { Rows() = db::TMemDataSet(); }

// Groups the database types into the few kinds callers distinguish. Types not listed, ftDateTime
// among them, give dtUnknown.
TFieldDataType FieldDataTypeOf(db::TFieldType t) {
    switch (t) {
        case db::ftString: case db::ftWideString: case db::ftFixedWideChar: return dtString;
        case db::ftInteger: case db::ftWord: case db::ftLargeint: case db::ftLongWord: case db::ftShortint: return dtInteger;
        case db::ftBoolean: return dtBoolean;
        case db::ftFloat: return dtDouble;
        case db::ftSingle: return dtSingle;
        case db::ftBlob: return dtBlob;
        default: return dtUnknown;
    }
}

bool TQueryResult::Prepared() const { throw ENotImplemented("TQueryResult: Please implement GetPrepared()"); }
void TQueryResult::SetPrepared(bool) { throw ENotImplemented("TQueryResult: Please implement SetPrepared()"); }
void TQueryResult::First() { Rows().First(); }
bool TQueryResult::Eof() { return Rows().Eof(); }

// Looks at the column definition rather than a row value, so it does not depend on the current
// row.
TFieldDataType TQueryResult::GetFieldType(const std::string& f) {
    auto& r = Rows();
    return FieldDataTypeOf(r.FieldDefs[static_cast<size_t>(r.FieldIndex(f))].DataType);
}

std::string TQueryResult::GetFieldAsString(const std::string& f) { return db::TMemDataSet::AsString(Rows().FieldByName(f)); }
int32_t TQueryResult::GetFieldAsInteger(const std::string& f) {
    return static_cast<int32_t>(db::TMemDataSet::AsInteger(Rows().FieldByName(f)));
}
bool TQueryResult::GetFieldAsBoolean(const std::string& f) { return db::TMemDataSet::AsBoolean(Rows().FieldByName(f)); }
double TQueryResult::GetFieldAsFloat(const std::string& f) { return db::TMemDataSet::AsFloat(Rows().FieldByName(f)); }
// Goes through the virtual GetFieldAsFloat, so an override of that also changes this result; the
// double is then rounded to float.
float TQueryResult::GetFieldAsSingle(const std::string& f) { return static_cast<float>(GetFieldAsFloat(f)); }
double TQueryResult::GetFieldAsDateTime(const std::string& f) {
    return db::TMemDataSet::AsDateTime(Rows().FieldByName(f));
}

void TQueryResult::SaveBlobToStream(const std::string& f, os::TStream& target) {
    std::string bytes = db::TMemDataSet::AsString(Rows().FieldByName(f));
    // Bytes are written at the target's current position, without rewinding it before or after.
    // Empty content writes nothing.
    if (!bytes.empty()) target.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

bool TQueryResult::IsFieldBlob(const std::string& f) {
    auto& r = Rows();
    return db::IsBlobType(r.FieldDefs[static_cast<size_t>(r.FieldIndex(f))].DataType);
}

bool TQueryResult::HasField(const std::string& f) { return Rows().FindField(f) >= 0; }
int32_t TQueryResult::GetColCount() { return static_cast<int32_t>(Rows().FieldDefs.size()); }
// at() throws std::out_of_range outside 0 to GetColCount() - 1. A negative index becomes a huge
// unsigned number and is caught the same way.
std::string TQueryResult::GetColNameForIndex(int32_t i) { return Rows().FieldDefs.at(static_cast<size_t>(i)).Name; }
void TQueryResult::Next() { Rows().Next(); }
int32_t TQueryResult::RecordCount() { return Rows().RecordCount(); }
db::TMemDataSet& TQueryResult::AsDataset() { throw ENotImplemented("TQueryResult: Please implement AsDataset()"); }

// Throws either way; the exception type tells the caller which case applies. ENotImplemented means
// the kind claims support but has no override, ENotSupportedException that it does not offer
// cursor types.
void TQueryResult::SetCursorType(TCursorType) {
    if (SupportsCursorType()) throw ENotImplemented("TQueryResult: Please implement SetCursorType()");
    throw ENotSupportedException("TQueryResult.SetCursorType() is not supported");
}

void TQueryResult::SetCursorLocation(TCursorLocation) {
    if (SupportsCursorLocation()) throw ENotImplemented("TQueryResult: Please implement SetCursorLocation()");
    throw ENotSupportedException("TQueryResult.SetCursorLocation() is not supported");
}

bool TQueryResult::SetParameterType(const std::string&, db::TFieldType) {
    throw ENotImplemented("TQueryResult: Please implement SetParameterType()");
}
bool TQueryResult::SetParameterValue(const std::string&, const db::Variant&) {
    throw ENotImplemented("TQueryResult: Please implement SetParameterValue()");
}

}  // namespace quor
