/*
 * Turns the driver's catalogue rowsets into the schema types, and schema types back into Access
 * DDL text. The reading methods append to the caller's lists; GetIndexes, the largest, merges the
 * foreign key, primary key and statistics rowsets into one item per index. The GetDDL methods for
 * tables, indexes and keys execute nothing: they push their text on the list given to
 * SetCommandList, which must be called before them. Only a pointer to that list is kept, so it has
 * to outlive the DDL calls.
 */
#include "database/quordsadminaccess.SchemaReader.h"

#include <algorithm>
#include <map>
#include <strings.h>

#include "base/Exception.h"
#include "base/TextRoutines.h"

namespace quor {

namespace {

// One column of one index, the flat form in which both sources are merged and sorted before
// grouping. An index over two columns is two rows with the same Name and Kind and with Ordinal 1
// and 2.
struct IndexRow {
    std::string Name;
    std::string Kind;  // "FK_<table>", "P", "U" or "N"
    std::string Column;
    int64_t Ordinal = 0;
    int64_t Collation = 1;  // 2 descending
};

// A column absent from the rowset reads as empty, so callers test for an empty text instead of
// handling an error.
std::string Text(const db::TMemDataSet& ds, size_t row, const char* field) {
    int i = ds.FindField(field);
    if (i < 0) return {};
    return db::VarToStr(ds.Rows[row][static_cast<size_t>(i)]);
}

// Gives 0 for an absent column and for a value that does not convert; the caller cannot tell
// either from a stored 0.
int64_t Number(const db::TMemDataSet& ds, size_t row, const char* field) {
    int i = ds.FindField(field);
    if (i < 0) return 0;
    try {
        return db::TMemDataSet::AsInteger(ds.Rows[row][static_cast<size_t>(i)]);
    } catch (const db::EDatabaseError&) {
        return 0;
    }
}

}  // namespace

std::vector<std::string>& TQuordsadminAccessSchemaReader::Commands() {
    // Raises here, before a null list is dereferenced, when a DDL method runs ahead of
    // SetCommandList.
    if (!fCommands) throw Exception("TQuordsadminAccessSchemaReader: no command list set.");
    return *fCommands;
}

void TQuordsadminAccessSchemaReader::GetTableNames(std::vector<std::string>& aList) {
    for (auto& t : fConnection.TableNames()) aList.push_back(t);
}

void TQuordsadminAccessSchemaReader::GetFieldNames(const std::string& aTableName, std::vector<std::string>& aList) {
    for (auto& c : fConnection.ColumnNames(aTableName)) aList.push_back(c);
}

void TQuordsadminAccessSchemaReader::GetIndexes(const std::string& aTableName, TDBSUIndexInfoList& aIndexList) {
    // Foreign keys of this table: name -> referenced table, and their columns.
    std::map<std::string, std::string> fkTables;
    // Held back until the statistics are read, because only then is it known which keys already
    // have an index row.
    std::vector<IndexRow> fkRows;
    auto fks = fConnection.ForeignKeys(aTableName);
    for (size_t r = 0; r < fks->Rows.size(); ++r) {
        // Keeps the rows in which this table is the referencing side; the comparison is exact,
        // case included.
        if (Text(*fks, r, "FKTABLE_NAME") != aTableName) continue;
        std::string name = Text(*fks, r, "FK_NAME");
        // A key over two columns arrives as two rows; the second just stores the same table again.
        fkTables[name] = Text(*fks, r, "PKTABLE_NAME");
        fkRows.push_back({name, "", Text(*fks, r, "FKCOLUMN_NAME"), Number(*fks, r, "KEY_SEQ"), 1});
    }
    // Stays empty when no primary key is reported, and then no index gets kind "P".
    std::string pkName;
    auto pks = fConnection.PrimaryKeys(aTableName);
    // The first row is enough, since a table has one primary key and its rows differ only by
    // column.
    if (!pks->Rows.empty()) pkName = Text(*pks, 0, "PK_NAME");

    std::vector<IndexRow> rows;
    std::map<std::string, bool> seen;
    auto stats = fConnection.Statistics(aTableName);
    // A driver that answers without a rowset cannot list indexes: saying "none" would make the
    // schema updater create them again.
    if (stats->FieldDefs.empty())
        throw db::EDatabaseError("TQuordsadminAccessSchemaReader.GetIndexes: the Access driver of this system does "
                                 "not list the indexes of " + aTableName + ".");
    for (size_t r = 0; r < stats->Rows.size(); ++r) {
        std::string name = Text(*stats, r, "INDEX_NAME");
        if (name.empty()) continue;  // the table's own statistics row
        // Only "D" means descending; any other text, an empty one included, counts as ascending.
        IndexRow row{name, "", Text(*stats, r, "COLUMN_NAME"), Number(*stats, r, "ORDINAL_POSITION"),
                     Text(*stats, r, "ASC_OR_DESC") == "D" ? 2 : 1};
        // The order of the tests matters. A primary key's index is unique too, so testing
        // NON_UNIQUE first would make it a plain "U".
        if (auto it = fkTables.find(name); it != fkTables.end())
            row.Kind = "FK_" + it->second;
        else if (!pkName.empty() && name == pkName)
            row.Kind = "P";
        else if (Number(*stats, r, "NON_UNIQUE") == 0)
            row.Kind = "U";
        else
            row.Kind = "N";
        seen[name] = true;
        rows.push_back(std::move(row));
    }
    // Foreign keys that the driver lists no index for come from the key rowset itself.
    for (auto& row : fkRows)
        if (!seen.count(row.Name)) {
            row.Kind = "FK_" + fkTables[row.Name];
            rows.push_back(row);
        }
    // By index name without regard to case, each index's columns by ordinal position.
    std::stable_sort(rows.begin(), rows.end(), [](const IndexRow& a, const IndexRow& b) {
        int c = strcasecmp(a.Name.c_str(), b.Name.c_str());
        if (c != 0) return c < 0;
        // Keeps names that differ only in case apart. Without this, the columns of "Idx" and "idx"
        // would interleave by ordinal, and the grouping below would split them into several items.
        if (a.Name != b.Name) return a.Name < b.Name;
        return a.Ordinal < b.Ordinal;
    });
    TDBSUIndexInfo* current = nullptr;
    for (auto& row : rows) {
        // A new item starts whenever the name changes, which relies on the sort: rows A/1, A/2,
        // B/1 give two items, the first with two fields.
        if (!current || current->ItemName != row.Name) {
            aIndexList.push_back(std::make_unique<TDBSUIndexInfo>());
            current = aIndexList.back().get();
            current->TableName = aTableName;
            current->ItemName = row.Name;
            // Tests for the prefix, then cuts off its three characters: "FK_Orders" yields the
            // table "Orders".
            if (row.Kind.rfind("FK_", 0) == 0) {
                current->ItemType = ForeignKey;
                current->ForeignTableName = row.Kind.substr(3);
            } else {
                current->ItemType = row.Kind == "P" ? PrimaryKey : row.Kind == "U" ? UniqueIndex : NonUniqueIndex;
            }
        }
        current->Fields.push_back({row.Column, row.Collation == 2 ? Desc : Asc});
    }
}

std::string TQuordsadminAccessSchemaReader::GetFieldtypeDDL(TDBSUFieldType t) {
    switch (t) {
        case suftText: return "TEXT(255)";
        case suftLong: return "LONG";
        case suftByte: return "BYTE";
        case suftAutoinc: return "COUNTER";
        case suftDouble: return "DOUBLE";
        case suftSingle: return "SINGLE";
        case suftDatetime: return "DATETIME";
        case suftBlob: return "LONGBINARY";
    }
    // Reached only for a value outside the cases above; the field's DDL then has no type.
    return {};
}

// A required long field named Id gives "Id LONG NOT NULL", followed by whatever DefaultClause
// returns; aAlter affects that clause only.
std::string TQuordsadminAccessSchemaReader::GetFieldDDL(const TDBSUTableFieldInfo& f, bool aAlter) {
    std::string s = f.Name + " " + GetFieldtypeDDL(f.DataType);
    if (f.NotNull) s += " NOT NULL";
    return s + dbschema::DefaultClause(f, aAlter);
}

void TQuordsadminAccessSchemaReader::GetDDLCreateTable(const TDBSUTableInfo& t) {
    auto& out = Commands();
    std::string cols;
    for (auto& f : t.Fields) cols = JoinWithSeparator(cols, GetFieldDDL(f, false), ",");
    out.push_back("CREATE TABLE " + t.TableName + " (" + cols + ")");
}

// Pushes up to two commands, additions before drops, and none when there is neither. The list of
// dropped fields goes in as it stands, so it must already be separated the way the statement
// needs.
void TQuordsadminAccessSchemaReader::GetDDLAlterTable(const TDBSUTableInfo& t) {
    auto& out = Commands();
    if (!t.Fields.empty()) {
        std::string cols;
        for (auto& f : t.Fields) cols = JoinWithSeparator(cols, GetFieldDDL(f, true), ",");
        out.push_back("ALTER TABLE " + t.TableName + " ADD COLUMN " + cols);
    }
    if (!t.ToBeDroppedFieldlist.empty())
        out.push_back("ALTER TABLE " + t.TableName + " DROP COLUMN " + t.ToBeDroppedFieldlist);
}

void TQuordsadminAccessSchemaReader::GetDDLDropTable(const std::string& aTableName) {
    Commands().push_back("DROP TABLE " + aTableName);
}

// Serves primary keys as well, through the WITH PRIMARY suffix. Fields A ascending and B
// descending become "(A,B DESC)"; an index without fields produces no command.
void TQuordsadminAccessSchemaReader::GetDDLCreateIndex(const TDBSUIndexInfo& i) {
    auto& out = Commands();
    std::string fields;
    for (auto& f : i.Fields) fields = JoinWithSeparator(fields, f.Sorting == Desc ? f.Name + " DESC" : f.Name, ",");
    if (fields.empty()) return;
    std::string u = i.ItemType == UniqueIndex ? "UNIQUE" : "";
    std::string p = i.ItemType == PrimaryKey ? "WITH PRIMARY" : "";
    out.push_back("CREATE " + u + " INDEX " + i.ItemName + " ON " + i.TableName + " (" + fields + ") " + p);
}

// The table has to be named because Access index names are unique only within their table.
void TQuordsadminAccessSchemaReader::GetDDLDropIndex(const TDBSUIndexInfo& i) {
    Commands().push_back("DROP INDEX " + i.ItemName + " ON " + i.TableName);
}

// No referenced columns are given, so the key points to the primary key of the foreign table.
void TQuordsadminAccessSchemaReader::GetDDLCreateForeignKey(const TDBSUIndexInfo& i) {
    Commands().push_back("ALTER TABLE " + i.TableName + " ADD CONSTRAINT " + i.ItemName + " FOREIGN KEY" + " (" +
                         i.Fieldlist() + ") REFERENCES " + i.ForeignTableName);
}

void TQuordsadminAccessSchemaReader::GetDDLDropForeignKey(const TDBSUIndexInfo& i) {
    Commands().push_back("ALTER TABLE " + i.TableName + " DROP CONSTRAINT " + i.ItemName);
}

}  // namespace quor
