#pragma once
// Reads tables, columns, indexes and foreign keys of an Access database and writes DDL in the
// Access dialect.
#include "database/DBSchema.Types.h"
#include "platform/db/Odbc.h"

namespace quor {

class TQuordsadminAccessSchemaReader : public IDBSchemaReader {
public:
    explicit TQuordsadminAccessSchemaReader(db::IDriverConnection& aConnection) : fConnection(aConnection) {}

    TCapabilities GetCapabilities() override { return {true, true}; }
    void SetCommandList(std::vector<std::string>* aList) override { fCommands = aList; }
    void GetTableNames(std::vector<std::string>& aList) override;
    void GetFieldNames(const std::string& aTableName, std::vector<std::string>& aList) override;
    // One item per index or foreign key; each item's columns in their ordinal order, a foreign
    // key over several columns whole.
    void GetIndexes(const std::string& aTableName, TDBSUIndexInfoList& aIndexList) override;
    void GetDDLCreateTable(const TDBSUTableInfo& aTable) override;
    void GetDDLAlterTable(const TDBSUTableInfo& aTable) override;
    void GetDDLDropTable(const std::string& aTableName) override;
    void GetDDLCreateIndex(const TDBSUIndexInfo& aIndex) override;
    void GetDDLDropIndex(const TDBSUIndexInfo& aIndex) override;
    void GetDDLCreatePrimaryKey(const TDBSUIndexInfo& aIndex) override { GetDDLCreateIndex(aIndex); }
    void GetDDLDropPrimaryKey(const TDBSUIndexInfo& aIndex) override { GetDDLDropIndex(aIndex); }
    void GetDDLCreateForeignKey(const TDBSUIndexInfo& aIndex) override;
    void GetDDLDropForeignKey(const TDBSUIndexInfo& aIndex) override;

    static std::string GetFieldtypeDDL(TDBSUFieldType aType);
    static std::string GetFieldDDL(const TDBSUTableFieldInfo& aField, bool aAlter);

private:
    std::vector<std::string>& Commands();
    db::IDriverConnection& fConnection;
    std::vector<std::string>* fCommands = nullptr;
};

}  // namespace quor
