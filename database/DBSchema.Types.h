#pragma once
// The records in which wanted and existing tables and indexes travel between the schema updater
// and the schema readers, and the schema-reader interface each database kind implements.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quor {

enum TDBSUFieldType : uint8_t { suftText, suftLong, suftByte, suftAutoinc, suftDouble, suftSingle, suftDatetime, suftBlob };

struct TDBSUTableFieldInfo {
    std::string Name;
    TDBSUFieldType DataType = suftText;
    bool NotNull = false;
    int16_t PrimaryKey = 0;  // 0: not a key column, else the column's rank in the key
    std::string DefaultValue;
};

struct TDBSUForeignKeyInfo {
    std::string Name;
    std::string Fieldlist;
    std::string ForeignTableName;
    std::string ForeignTableKeyFieldlist;
};

enum TDBSUIndexInfoFieldSorting : uint8_t { Asc, Desc };

struct TDBSUIndexInfoFieldInfo {
    std::string Name;
    TDBSUIndexInfoFieldSorting Sorting = Asc;
};

enum TDBSUIndexInfoType : uint8_t { NonUniqueIndex, UniqueIndex, PrimaryKey, ForeignKey };

class TDBSUTableInfo {
public:
    std::string TableName;
    std::vector<TDBSUTableFieldInfo> Fields;
    std::vector<TDBSUForeignKeyInfo> ForeignKeys;
    std::string ToBeDroppedFieldlist;
    void Reset();
};

class TDBSUIndexInfo {
public:
    std::string TableName;
    std::string ItemName;
    TDBSUIndexInfoType ItemType = NonUniqueIndex;
    std::vector<TDBSUIndexInfoFieldInfo> Fields;
    std::string ForeignTableName;
    std::string ForeignTableKeyFieldlist;

    // The field names joined by ",".
    std::string Fieldlist() const;
    // Same table, kind, fields and sortings (and referenced table of a foreign key), ignoring case;
    // the item name takes no part.
    bool SameItem(const TDBSUIndexInfo& aToIndex) const;
    void Reset();
};

using TDBSUIndexInfoList = std::vector<std::unique_ptr<TDBSUIndexInfo>>;

// Reads the schema of an open database and writes DDL in its dialect. Every GetDDL operation
// appends to the command list set by SetCommandList (and raises without one).
class IDBSchemaReader {
public:
    struct TCapabilities {
        bool PrimaryKeysAsItems = false;
        bool ForeignKeysAsConstraints = false;
    };
    virtual ~IDBSchemaReader() = default;
    virtual TCapabilities GetCapabilities() = 0;
    virtual void SetCommandList(std::vector<std::string>* aList) = 0;
    virtual void GetTableNames(std::vector<std::string>& aList) = 0;
    virtual void GetFieldNames(const std::string& aTableName, std::vector<std::string>& aList) = 0;
    virtual void GetIndexes(const std::string& aTableName, TDBSUIndexInfoList& aIndexList) = 0;
    virtual void GetDDLCreateTable(const TDBSUTableInfo& aTable) = 0;
    virtual void GetDDLAlterTable(const TDBSUTableInfo& aTable) = 0;
    virtual void GetDDLDropTable(const std::string& aTableName) = 0;
    virtual void GetDDLCreateIndex(const TDBSUIndexInfo& aIndex) = 0;
    virtual void GetDDLDropIndex(const TDBSUIndexInfo& aIndex) = 0;
    virtual void GetDDLCreatePrimaryKey(const TDBSUIndexInfo& aIndex) = 0;
    virtual void GetDDLDropPrimaryKey(const TDBSUIndexInfo& aIndex) = 0;
    virtual void GetDDLCreateForeignKey(const TDBSUIndexInfo& aIndex) = 0;
    virtual void GetDDLDropForeignKey(const TDBSUIndexInfo& aIndex) = 0;
};

// Helpers the two readers share.
namespace dbschema {
// 'text' with inner single quotes doubled.
std::string QuotedDefault(const std::string& aValue);
// " DEFAULT '...'" when the field has a default, or when a NOT NULL column is added to an
// existing table (then '' when none is given); else empty.
std::string DefaultClause(const TDBSUTableFieldInfo& aField, bool aAlter);
}  // namespace dbschema

}  // namespace quor
