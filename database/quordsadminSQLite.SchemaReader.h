#pragma once
// Reads tables, columns and indexes of an SQLite database and writes DDL in the SQLite dialect;
// primary and foreign keys are part of CREATE TABLE.
#include "database/DBSchema.Types.h"

struct sqlite3;

namespace quor {

class TQuordsadminSQLiteSchemaReader : public IDBSchemaReader {
public:
    explicit TQuordsadminSQLiteSchemaReader(sqlite3* aConnection) : fDb(aConnection) {}

    TCapabilities GetCapabilities() override { return {false, false}; }
    void SetCommandList(std::vector<std::string>* aList) override { fCommands = aList; }
    void GetTableNames(std::vector<std::string>& aList) override;
    void GetFieldNames(const std::string& aTableName, std::vector<std::string>& aList) override;
    // The indexes made with CREATE INDEX; the ones SQLite keeps for UNIQUE and PRIMARY KEY
    // constraints (sqlite_autoindex_…) cannot be dropped or made and are left out.
    void GetIndexes(const std::string& aTableName, TDBSUIndexInfoList& aIndexList) override;
    void GetDDLCreateTable(const TDBSUTableInfo& aTable) override;
    void GetDDLAlterTable(const TDBSUTableInfo& aTable) override;
    void GetDDLDropTable(const std::string& aTableName) override;
    void GetDDLCreateIndex(const TDBSUIndexInfo& aIndex) override;
    void GetDDLDropIndex(const TDBSUIndexInfo& aIndex) override;
    void GetDDLCreatePrimaryKey(const TDBSUIndexInfo& aIndex) override;
    void GetDDLDropPrimaryKey(const TDBSUIndexInfo& aIndex) override;
    void GetDDLCreateForeignKey(const TDBSUIndexInfo& aIndex) override;
    void GetDDLDropForeignKey(const TDBSUIndexInfo& aIndex) override;

    static std::string GetFieldtypeDDL(TDBSUFieldType aType);
    static std::string GetFieldDDL(const TDBSUTableFieldInfo& aField, const std::string& aPrimaryKeyName, bool aAlter);

    // Rows of a query, every column as text (NULL as empty text).
    static std::vector<std::vector<std::string>> Query(sqlite3* aDb, const std::string& aSql);
    // An identifier in double quotes, inner double quotes doubled.
    static std::string QuoteIdent(const std::string& aName);

private:
    std::vector<std::string>& Commands();
    sqlite3* fDb;
    std::vector<std::string>* fCommands = nullptr;
};

}  // namespace quor
