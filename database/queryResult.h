#pragma once
// A query result: one dataset of rows with named fields and named parameters, owned by the
// result. The kinds (ADO dataset, ADO query, SQLite dataset) supply the dataset.
#include <cstdint>
#include <string>

#include "base/Exception.h"
#include "platform/db/DB.h"
#include "platform/os/Streams.h"

namespace quor {

class ENotImplemented : public Exception {
public:
    using Exception::Exception;
};

enum TFieldDataType : uint8_t { dtUnknown, dtString, dtBoolean, dtDouble, dtSingle, dtInteger, dtBlob };
TFieldDataType FieldDataTypeOf(db::TFieldType aType);

enum TCursorType : uint8_t { ctUnspecified, ctOpenForwardOnly, ctKeyset, ctDynamic, ctStatic };
enum TCursorLocation : uint8_t { clUseServer, clUseClient };

class TQueryResult {
public:
    virtual ~TQueryResult() = default;

    // Runs the statement with its bound parameters and keeps its rows; Close drops them.
    virtual void Open();
    virtual void Close();
    virtual bool Prepared() const;
    virtual void SetPrepared(bool aValue);
    virtual void First();
    // The end-of-rows flag (EOF).
    virtual bool Eof();
    virtual TFieldDataType GetFieldType(const std::string& aFieldname);
    virtual std::string GetFieldAsString(const std::string& aFieldname);
    virtual int32_t GetFieldAsInteger(const std::string& aFieldname);
    virtual int32_t GetFieldAsIntegerViaIndex(int32_t anIdx) = 0;
    virtual bool GetFieldAsBoolean(const std::string& aFieldname);
    virtual double GetFieldAsFloat(const std::string& aFieldname);
    virtual float GetFieldAsSingle(const std::string& aFieldname);
    virtual double GetFieldAsDateTime(const std::string& aFieldname);
    virtual void SaveBlobToStream(const std::string& aFieldname, os::TStream& aTargetStream);
    virtual bool IsFieldNull(const std::string& aFieldname) = 0;
    virtual bool IsFieldBlob(const std::string& aFieldname);
    virtual bool HasField(const std::string& aFieldname);
    virtual int32_t GetColCount();
    virtual std::string GetColNameForIndex(int32_t anIndex);
    virtual void Next();
    virtual int32_t RecordCount();
    virtual int32_t ExecSql(bool executeDirect) = 0;
    virtual db::TMemDataSet& AsDataset();
    virtual bool SupportsCursorType() { return true; }
    virtual bool SupportsCursorLocation() { return true; }
    virtual void SetCursorType(TCursorType aCursorType);
    virtual void SetCursorLocation(TCursorLocation aCursorLocation);
    virtual bool SetParameterType(const std::string& aParamaterName, db::TFieldType aParameterType);
    virtual bool SetParameterValue(const std::string& aParamaterName, const db::Variant& aParameterValue);

protected:
    // The rows the base operations work on (an empty dataset before the result is opened).
    virtual db::TMemDataSet& Rows() = 0;
};

}  // namespace quor
