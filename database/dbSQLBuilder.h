#pragma once
// Turns a table, values and conditions into the text of one INSERT, UPDATE or SELECT, with values
// written as literals or referenced as ":tag" parameters; and the value and stream objects that
// the statement executor collects.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Conversions.h"
#include "platform/db/DB.h"
#include "platform/os/Streams.h"

namespace quor {

using db::TFieldType;

class tQuorSqlValue {
public:
    tQuorSqlValue() = default;
    tQuorSqlValue(std::string aTag, std::string aValue, TFieldType aType = db::ftUnknown, bool aInStreams = false)
        : ftag(std::move(aTag)), fvalue(std::move(aValue)), fFieldType(aType), fValueInStreams(aInStreams) {}
    virtual ~tQuorSqlValue() = default;
    std::string ftag;
    std::string fvalue;
    TFieldType fFieldType = db::ftUnknown;
    bool fValueInStreams = false;
};

class TQuorSqlVariantValue : public tQuorSqlValue {
public:
    TQuorSqlVariantValue() = default;
    TQuorSqlVariantValue(std::string aTag, db::Variant aValue, TFieldType aType, bool aInStreams = false)
        : tQuorSqlValue(std::move(aTag), db::VarToStr(aValue), aType, aInStreams), fVariantValue(std::move(aValue)) {}
    db::Variant fVariantValue;
};

// A stream value. Stream is freed with the entry while ownsStream is set.
class tQuorSqlStream {
public:
    tQuorSqlStream() = default;
    tQuorSqlStream(std::string aTag, os::TStream* aStream, TFieldType aType)
        : Tag(std::move(aTag)), Stream(aStream), FieldType(aType) {}
    ~tQuorSqlStream();
    tQuorSqlStream(const tQuorSqlStream&) = delete;
    tQuorSqlStream& operator=(const tQuorSqlStream&) = delete;

    // Same tag, type, texts and ownership flag; a present stream is copied whole into a new memory
    // stream, and the source stream keeps its position.
    std::unique_ptr<tQuorSqlStream> Clone() const;
    // The whole content from position 0; the stream's position is left at its end.
    std::string ReadAll() const;

    std::string Tag;
    os::TStream* Stream = nullptr;
    TFieldType FieldType = db::ftUnknown;
    std::string valuew;
    std::string value;
    bool ownsStream = true;
};

enum TDBSQLOperation : uint8_t { op_and, op_or };
enum TDBSQLExecuteType : uint8_t { sql_insert, sql_update, sql_select };

class TDBSQLTerms;

class TDBSQLTerm {
public:
    TDBSQLTerm();
    ~TDBSQLTerm();
    TDBSQLTerms& Terms() { return *fTerms; }
    std::unique_ptr<TDBSQLTerms> fTerms;
    TDBSQLOperation fOperation = op_and;
    std::string fValue;
};

class TDBSQLTerms {
public:
    TDBSQLTerm* Add(const std::string& AValue, TDBSQLOperation AOperation);
    TDBSQLTerm* Add(const std::string& AValue) { return Add(AValue, op_and); }
    // A group without text whose sub-terms carry the conditions.
    TDBSQLTerm* Add() { return Add(std::string(), op_and); }
    int32_t Count() const { return static_cast<int32_t>(fTerms.size()); }
    TDBSQLTerm* GetItem(int32_t Index) const { return fTerms.at(static_cast<size_t>(Index)).get(); }
    // The conditions rendered, without "WHERE".
    std::string Render() const;

    std::vector<std::unique_ptr<TDBSQLTerm>> fTerms;
    TDBSQLOperation fOperation = op_and;
};

class TDBSQLBuilder {
public:
    explicit TDBSQLBuilder(std::string ATable = {});
    virtual ~TDBSQLBuilder();
    TDBSQLBuilder(const TDBSQLBuilder&) = delete;
    TDBSQLBuilder& operator=(const TDBSQLBuilder&) = delete;

    void StartInsert();
    void StartUpdate(const std::string& ATerm);
    void StartUpdate(int32_t AID);

    void AddVal(const std::string& tag, const std::string& value, TFieldType AType, bool aValueInStream);
    void AddVariantValue(const std::string& aTag, const db::Variant& aValue, TFieldType aType, bool aValueInStream);
    bool ValueAsParameter(const tQuorSqlValue& aValue) const;
    os::TStream* GetStream(const std::string& aTag) const;

    // Typed literals.
    void AddStr(const std::string& tag, const std::string& value);
    void AddNull(const std::string& tag);
    void AddInteger(const std::string& tag, int32_t value);
    void AddReal(const std::string& tag, double value);
    void AddFloat(const std::string& tag, float value);
    void AddBoolean(const std::string& tag, bool value);
    virtual void AddDateTime(const std::string& tag, TDateTime value);
    // Date and time texts are fixed ("dd.mm.yyyy", "hh:nn:ss"), whatever the machine's locale.
    virtual void AddDate(const std::string& tag, TDateTime value);
    void AddTime(const std::string& tag, TDateTime value);

    // Stream values: the builder owns every stream handed to it.
    void AddStream(const std::string& tag, std::unique_ptr<os::TStream> value, TFieldType atype);
    void AddStream(const std::string& tag, std::unique_ptr<os::TStream> value) {
        AddStream(tag, std::move(value), db::ftBlob);
    }
    void AddStrStream(const std::string& tag, const std::string& value);
    void AddUtf16StrStream(const std::string& tag, const std::string& value);
    void AddStrW(const std::string& tag, const std::string& value);

    // Select.
    void AddSelect(const std::string& AValue, const std::string& ATable = {});
    void AddJoin(const std::string& AValue) { fJoins.push_back(AValue); }
    void AddOrder(const std::string& AValue) { fOrders.push_back(AValue); }
    std::string GetAttributes() const;
    std::string Attributes() const { return GetAttributes(); }
    std::string GetJoin() const;
    std::string GetOrder(bool AContraint) const;
    std::string GetTerms(bool AContraint) const;

    std::string GetStatement() const;
    std::string Statement() const { return GetStatement(); }
    void SetStatement(const std::string& s) { fStatement = s; }

    TDBSQLTerms& Terms() { return fTerms; }
    const std::string& Table() const { return fTable; }
    void SetTable(const std::string& t) { fTable = t; }
    bool ValuesAsParams() const { return fValuesAsParams; }
    void SetValuesAsParams(bool v) { fValuesAsParams = v; }
    // Empty when not started.
    const std::vector<std::unique_ptr<tQuorSqlValue>>& Values() const;
    const std::vector<std::unique_ptr<tQuorSqlStream>>& Streams() const;
    bool HasStreams() const { return fStreams && !fStreams->empty(); }
    bool HasVariantValues() const { return fHasVariantValues; }
    bool AddVariantValues() const { return fAddVariantValues; }
    void SetAddVariantValues(bool v) { fAddVariantValues = v; }
    bool IsNewWithID() const { return fIsNewWithID; }
    void SetIsNewWithID(bool v) { fIsNewWithID = v; }
    bool ReceiveInsertedID() const { return fReceiveInsertedID; }
    void SetReceiveInsertedID(bool v) { fReceiveInsertedID = v; }
    int32_t InsertedAutoIncID() const { return fInsertedAutoIncID; }
    void SetInsertedAutoIncID(int32_t v) { fInsertedAutoIncID = v; }
    TDBSQLExecuteType ExecuteType() const { return fExecuteType; }
    bool Initialized() const { return fInitialized; }

    // Literal texts of the typed adders.
    static std::string QuoteStr(const std::string& value);
    static std::string RealText(double value);

private:
    void Start(TDBSQLExecuteType type, const char* who);
    void AppendStream(const std::string& tag, std::unique_ptr<os::TStream> stream, TFieldType type);

    std::string fStatement;
    TDBSQLTerms fTerms;
    std::vector<std::string> fOrders, fSelects, fJoins;
    bool fIsNewWithID = false;
    bool fReceiveInsertedID = false;
    int32_t fInsertedAutoIncID = 0;
    std::optional<std::vector<std::unique_ptr<tQuorSqlValue>>> fValues;
    std::optional<std::vector<std::unique_ptr<tQuorSqlStream>>> fStreams;
    bool fInitialized = false;
    TDBSQLExecuteType fExecuteType = sql_select;
    std::string fTable;
    bool fValuesAsParams = false;
    bool fHasVariantValues = false;
    bool fAddVariantValues = false;
};

}  // namespace quor
