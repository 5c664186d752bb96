/*
 * Holds the wanted schema as a tree that is filled by hand and then turned into DDL. The updater
 * owns the tables, and a table owns its columns, indexes and foreign keys; indexes and foreign
 * keys point back at columns and tables without owning them. Set the reader before asking for DDL,
 * and take care that nothing still points at a column or table being removed.
 */
#pragma once
// The wanted schema of a database (tables, columns, keys, indexes, foreign keys) and the updater
// that asks a schema reader for the DDL bringing an existing database to that shape.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "database/DBSchema.Types.h"

namespace quor {

class TDBSUTableDef;

struct TDBSUFieldAttribute {
    std::string Name;
    // 0 for an ordinary column, otherwise the column's rank within the primary key.
    int16_t Primary = 0;
    TDBSUFieldType Typ = suftText;
    std::string DefaultValue;
    bool NotNull = false;
    // Order of the column in a CREATE or ALTER, as the map itself sorts by name.
    int16_t Position = 0;
};

struct TDBSUIndexAttribute {
    // Not owned; it belongs to the Fields of the table and is dereferenced without a check.
    TDBSUFieldAttribute* Field = nullptr;
    bool Desc = false;
};

class TDBSUIndexDef {
public:
    explicit TDBSUIndexDef(TDBSUTableDef& aTable) : fTable(aTable) {}
    std::string OfTablename() const;
    // Used by CreateIndex only; CheckIndexes forms its own names from the table name and the place
    // in the list.
    std::string Name;
    // Read by CreateIndex only; CheckIndexes goes by Unique and by the ranks of the columns.
    bool Primary = false;
    bool Unique = false;
    std::vector<TDBSUIndexAttribute> Fields;
    void Add(TDBSUFieldAttribute* AField, bool ADesc) { Fields.push_back({AField, ADesc}); }
    // Appends one CREATE INDEX command in the Access dialect; names the index when unnamed.
    void CreateIndex(int32_t lfdnr, std::vector<std::string>& SqlCommands);

private:
    TDBSUTableDef& fTable;
};

struct TDBSUForeignKey {
    // The referenced table, not owned; it has to exist as long as this key does.
    TDBSUTableDef* OfTable = nullptr;
    std::vector<TDBSUFieldAttribute*> FkFields;
};

class TDBSUTableDef {
public:
    explicit TDBSUTableDef(std::string aTablename) : Tablename(std::move(aTablename)) {}
    std::string Tablename;
    bool DontCreate = false;
    // Overwritten with the updater's value by AddNew and by each SetDropCommandsIncluded, so set
    // it for a single table after those.
    bool DropCommandsIncluded = true;
    std::shared_ptr<IDBSchemaReader> Connection;

    TDBSUFieldAttribute* AddAttribute(const std::string& aName, TDBSUFieldType aTyp, bool aNotNull = false,
                                      const std::string& aDefaultValue = "", int16_t aPrimary = 0);
    void RemoveAttribute(const std::string& aName);
    TDBSUFieldAttribute* Find(const std::string& aFieldname);
    TDBSUIndexDef& AddIndex();
    TDBSUForeignKey& AddForeignKey(TDBSUTableDef& OfTable);
    void RemoveForeignKey(TDBSUTableDef& OfTable);
    bool TableExists();
    std::vector<std::string> GetExistingFieldNames();
    std::string GetFieldnamesList(bool aPrimaryKeyFieldnames) const;
    void GetDDLStatements();

    // In the dictionary's order (lower-cased names).
    std::map<std::string, std::unique_ptr<TDBSUFieldAttribute>> Fields;
    // Held by pointer, so references returned by AddIndex stay valid as the list grows.
    std::vector<std::unique_ptr<TDBSUIndexDef>> Indexes;
    std::vector<std::unique_ptr<TDBSUForeignKey>> ForeignKeys;

private:
    std::vector<TDBSUFieldAttribute*> SortedByPosition() const;
    void GetAlterSql();
    void GetCreateSql();
    void CheckIndexes();
    std::vector<std::string> fExistingFieldNames;
};

class TDBSchemaUpdater {
public:
    TDBSchemaUpdater() = default;
    virtual ~TDBSchemaUpdater() = default;
    TDBSUTableDef& AddNew(const std::string& aTablename);
    void RemoveTableDef(TDBSUTableDef* aTableDef);
    void SetConnection(std::shared_ptr<IDBSchemaReader> aReader);
    const std::shared_ptr<IDBSchemaReader>& Connection() const { return fConnection; }
    bool DropCommandsIncluded() const { return fDropCommandsIncluded; }
    void SetDropCommandsIncluded(bool aValue);
    // Fills aSqlCommands with what brings the database to the wanted schema.
    void GetDDLStatements(std::vector<std::string>& aSqlCommands);
    const std::vector<std::unique_ptr<TDBSUTableDef>>& TableDefs() const { return fTableDefs; }
    TDBSUTableDef* FindTableDef(const std::string& aName) const;

protected:
    std::vector<std::unique_ptr<TDBSUTableDef>> fTableDefs;
    std::shared_ptr<IDBSchemaReader> fConnection;
    // On by default: tables, columns and indexes that the definitions do not know are then
    // dropped.
    bool fDropCommandsIncluded = true;
};

}  // namespace quor
