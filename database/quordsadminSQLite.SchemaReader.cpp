/*
 * Reads tables, columns and indexes of an open SQLite database, and turns table and index
 * descriptions into DDL text. The readers query the connection at once through Query. The DDL
 * methods execute nothing: they append statements to a command list in call order, and that list
 * must be set beforehand.
 */
#include "database/quordsadminSQLite.SchemaReader.h"

#include <sqlite3.h>

#include "base/System.h"
#include "base/TextRoutines.h"
#include "database/queryResult.h"
#include "database/quordsadminSQLite.h"

namespace quor {

// Runs the first statement in sql and returns its rows as text, with NULL as an empty string.
// Callers pick columns by position, so the indexes they use follow SQLite's documented column
// order.
std::vector<std::vector<std::string>> TQuordsadminSQLiteSchemaReader::Query(sqlite3* db, const std::string& sql) {
    if (!db) throw db::EDatabaseError("SQLite: the connection is not open");
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        // The message belongs to the connection's latest call, so it is copied before finalize can
        // change it.
        std::string msg = SQLiteErrorMessage(db);
        sqlite3_finalize(st);
        throw db::EDatabaseError(msg);
    }
    std::vector<std::vector<std::string>> rows;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int c = 0; c < sqlite3_column_count(st); ++c) {
            auto* t = sqlite3_column_text(st, c);
            // The text is copied at once, because SQLite's pointer is only good until the next
            // step or finalize.
            row.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
        }
        rows.push_back(std::move(row));
    }
    // The loop ends on completion or on an error. The statement is finalized in both cases before
    // anything is thrown, so it does not leak.
    std::string msg = rc == SQLITE_DONE ? std::string() : SQLiteErrorMessage(db);
    sqlite3_finalize(st);
    if (!msg.empty()) throw db::EDatabaseError(msg);
    return rows;
}

std::string TQuordsadminSQLiteSchemaReader::QuoteIdent(const std::string& name) {
    std::string out = "\"";
    for (char c : name) {
        out += c;
        if (c == '"') out += '"';
    }
    return out + "\"";
}

std::vector<std::string>& TQuordsadminSQLiteSchemaReader::Commands() {
    if (!fCommands) throw Exception("TQuordsadminSQLiteSchemaReader: no command list set.");
    return *fCommands;
}

void TQuordsadminSQLiteSchemaReader::GetTableNames(std::vector<std::string>& aList) {
    for (auto& r : Query(fDb, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name")) aList.push_back(r[0]);
    // Removes SQLite's internal tables. Walking backwards keeps the remaining indexes right after
    // an erase. The list is not cleared first, so names it already held are filtered too.
    for (size_t i = aList.size(); i-- > 0;)
        if (aList[i].rfind("sqlite_", 0) == 0) aList.erase(aList.begin() + static_cast<std::ptrdiff_t>(i));
}

void TQuordsadminSQLiteSchemaReader::GetFieldNames(const std::string& aTableName, std::vector<std::string>& aList) {
    for (auto& r : Query(fDb, "PRAGMA table_info(" + QuoteIdent(aTableName) + ")")) aList.push_back(r[1]);
}

void TQuordsadminSQLiteSchemaReader::GetIndexes(const std::string& aTableName, TDBSUIndexInfoList& aIndexList) {
    aIndexList.clear();
    for (auto& r : Query(fDb, "PRAGMA index_list(" + QuoteIdent(aTableName) + ")")) {
        // These indexes are created by SQLite for PRIMARY KEY and UNIQUE constraints and cannot be
        // dropped on their own.
        if (r[1].rfind("sqlite_autoindex_", 0) == 0) continue;
        auto info = std::make_unique<TDBSUIndexInfo>();
        info->TableName = aTableName;
        info->ItemName = r[1];
        info->ItemType = r[2] == "1" ? UniqueIndex : NonUniqueIndex;
        // index_xinfo also returns auxiliary columns such as the rowid; column 5 is "1" just for
        // real key columns. Column 2 is the name and column 3 the descending flag.
        for (auto& x : Query(fDb, "PRAGMA index_xinfo(" + QuoteIdent(info->ItemName) + ")"))
            if (x[5] == "1") info->Fields.push_back({x[2], x[3] == "1" ? Desc : Asc});
        aIndexList.push_back(std::move(info));
    }
}

std::string TQuordsadminSQLiteSchemaReader::GetFieldtypeDDL(TDBSUFieldType t) {
    switch (t) {
        case suftText: return "TEXT";
        // Autoinc must be exactly INTEGER, since SQLite accepts AUTOINCREMENT on no other type.
        case suftLong: case suftByte: case suftAutoinc: return "INTEGER";
        default:
            throw ENotSupportedException(
                "TQuordsadminSQLiteSchemaReader.GetFieldtypeDDL: Given TDBSUFieldType is not defined.");
    }
}

// Clause order matters: SQLite wants AUTOINCREMENT directly after PRIMARY KEY. A NotNull autoinc
// field Id that is also pk starts "Id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT". An empty pk
// means no key clause.
std::string TQuordsadminSQLiteSchemaReader::GetFieldDDL(const TDBSUTableFieldInfo& f, const std::string& pk,
                                                        bool aAlter) {
    std::string s = f.Name + " " + GetFieldtypeDDL(f.DataType);
    if (f.NotNull) s += " NOT NULL";
    if (!pk.empty() && StringsEqual(f.Name, pk, true)) s += " PRIMARY KEY";
    if (f.DataType == suftAutoinc) s += " AUTOINCREMENT";
    return s + dbschema::DefaultClause(f, aAlter);
}

void TQuordsadminSQLiteSchemaReader::GetDDLCreateTable(const TDBSUTableInfo& t) {
    auto& out = Commands();
    std::vector<std::string> keys;
    for (auto& f : t.Fields)
        if (f.PrimaryKey > 0) keys.push_back(f.Name);
    // A single key is declared inside its column, which AUTOINCREMENT requires. Several keys, say
    // A and B, become a trailing "PRIMARY KEY(A,B)", as a table may have only one key clause.
    std::string single = keys.size() == 1 ? keys[0] : std::string();
    std::string parts;
    for (auto& f : t.Fields) parts = JoinWithSeparator(parts, GetFieldDDL(f, single, false), ",");
    if (keys.size() > 1) {
        std::string k;
        for (auto& n : keys) k = JoinWithSeparator(k, n, ",");
        parts = JoinWithSeparator(parts, "PRIMARY KEY(" + k + ")", ",");
    }
    for (auto& fk : t.ForeignKeys)
        parts = JoinWithSeparator(parts,
                                  "FOREIGN KEY(" + fk.Fieldlist + ")" + " REFERENCES " + fk.ForeignTableName + "(" +
                                      fk.ForeignTableKeyFieldlist + ")",
                                  ",");
    out.push_back("CREATE TABLE " + t.TableName + " (" + parts + ")");
}

void TQuordsadminSQLiteSchemaReader::GetDDLAlterTable(const TDBSUTableInfo& t) {
    auto& out = Commands();
    // SQLite adds one column per ALTER TABLE, hence a statement per field. They are gathered here
    // first, so a field type that throws leaves the command list untouched.
    std::vector<std::string> made;
    for (auto& f : t.Fields) made.push_back("ALTER TABLE " + t.TableName + " ADD COLUMN " + GetFieldDDL(f, "", true));
    for (auto& s : made) out.push_back(s);
}

void TQuordsadminSQLiteSchemaReader::GetDDLDropTable(const std::string& aTableName) {
    Commands().push_back("DROP TABLE " + aTableName);
}

void TQuordsadminSQLiteSchemaReader::GetDDLCreateIndex(const TDBSUIndexInfo& i) {
    std::string fields;
    // Ascending is SQLite's default and is not written: A ascending and B descending give "A,B
    // DESC".
    for (auto& f : i.Fields) fields = JoinWithSeparator(fields, f.Sorting == Desc ? f.Name + " DESC" : f.Name, ",");
    Commands().push_back(std::string("CREATE") + (i.ItemType == UniqueIndex ? " UNIQUE" : "") + " INDEX " + i.ItemName +
                         " ON " + i.TableName + "(" + fields + ")");
}

void TQuordsadminSQLiteSchemaReader::GetDDLDropIndex(const TDBSUIndexInfo& i) { Commands().push_back("DROP INDEX " + i.ItemName); }

// SQLite cannot add or drop keys on an existing table, so the four key methods throw;
// GetDDLCreateTable writes keys as part of the table.
void TQuordsadminSQLiteSchemaReader::GetDDLCreatePrimaryKey(const TDBSUIndexInfo&) {
    throw ENotImplemented("TQuordsadminSQLiteSchemaReader.GetDDLCreatePrimaryKey");
}
void TQuordsadminSQLiteSchemaReader::GetDDLDropPrimaryKey(const TDBSUIndexInfo&) {
    throw ENotImplemented("TQuordsadminSQLiteSchemaReader.GetDDLDropPrimaryKey");
}
void TQuordsadminSQLiteSchemaReader::GetDDLCreateForeignKey(const TDBSUIndexInfo&) {
    throw ENotImplemented("TQuordsadminSQLiteSchemaReader.GetDDLCreateForeignKey");
}
void TQuordsadminSQLiteSchemaReader::GetDDLDropForeignKey(const TDBSUIndexInfo&) {
    throw ENotImplemented("TQuordsadminSQLiteSchemaReader.GetDDLDropForeignKey");
}

}  // namespace quor
