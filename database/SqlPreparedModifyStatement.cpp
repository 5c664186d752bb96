/*
 * Builds one parameterised statement from the columns the database reports, binds values to it by
 * column name and runs it. Preparation happens on first use and is undone by a change of statement
 * type, which also discards the bound values. A caller therefore sets the type first, then the
 * values, then executes. The update-or-insert method follows this order by calling its fill-in
 * procedure after every change of type.
 */
#include "database/SqlPreparedModifyStatement.h"

#include "base/TextRoutines.h"

namespace quor {

namespace {
std::string Lower(const std::string& s) { return AsciiLower(s); }
bool IsAutoInc(const TSqlMdyFielddefItem& i) { return i.Datatype == db::ftAutoInc; }
}  // namespace

std::string AsciiLower(std::string s) {
    // Bytes outside A to Z are left alone, so UTF-8 text stays intact and the result does not
    // depend on the locale.
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool IsUniqueViolation(const std::string& aMessage) {
    const std::string m = Lower(aMessage);
    // Goes by words in the message, so a text such as "UNIQUE constraint failed" counts, as does
    // another error that happens to mention a primary key.
    return m.find("unique") != std::string::npos || m.find("primary key") != std::string::npos ||
           m.find("duplicate") != std::string::npos;
}

TSqlPreparedModifyStatement::TSqlPreparedModifyStatement(TQuorDbConnection& aConnection,
                                                         TSqlPreparedModifyStatementType aType, std::string aTablename,
                                                         std::vector<std::string> aPrimaryColumns, bool aGetInsertedId)
    : fDbConnection(aConnection),
      fTablename(std::move(aTablename)),
      fPrimaryColumns(std::move(aPrimaryColumns)),
      fType(aType),
      fGetInsertedId(aGetInsertedId) {}

// Closes the statement, so the connection has to outlive this object.
TSqlPreparedModifyStatement::~TSqlPreparedModifyStatement() { UnPrepare(); }

void TSqlPreparedModifyStatement::UnPrepare() {
    if (fStatement) fStatement->Close();
    fStatement.reset();
    fLastIDQuery.reset();
    fIsPrepared = false;
    // The parameter names go with the columns, so SetValue has to prepare again before it can
    // bind. Table, key columns and statement type are kept.
    fFieldDefs.clear();
    fFieldnames.clear();
    fLastInsertedId = 0;
    fText.clear();
}

void TSqlPreparedModifyStatement::Prepare() {
    UnPrepare();
    {
        // The condition is false for every row: the query delivers the column list without any
        // data.
        auto q = fDbConnection.CreateQueryResult("SELECT * FROM " + fTablename + " WHERE 0=1", false);
        q->SetPrepared(false);
        q->Open();
        for (auto& fd : q->AsDataset().FieldDefs) {
            TSqlMdyFielddefItem item{fd.Name, "", fd.DataType, false, false};
            fFieldDefs[Lower(fd.Name)] = item;
            fFieldnames.push_back(fd.Name);
        }
        q->Close();
    }
    for (auto& k : fPrimaryColumns) {
        // Key names the table does not have are passed over; if none is found, no UPDATE or DELETE
        // text results.
        auto it = fFieldDefs.find(Lower(k));
        if (it != fFieldDefs.end()) it->second.Primary = true;
    }
    std::string cols, vals, sets, cond;
    int i = 0;
    for (auto& [key, item] : fFieldDefs) {
        // The number advances for every column, written or not, so the second loop below arrives
        // at the same names. With Id, Name, Zip and Id as the reported key, Id is P0 and the
        // update reads UPDATE T SET Name=:P1,Zip=:P2 WHERE Id=:P0.
        const std::string p = "P" + std::to_string(i++);
        // A select does not tell an auto-increment column on every engine: the single key column of
        // a statement that reports inserted IDs is taken for one as well. It is never written.
        bool autoInc = IsAutoInc(item) || (item.Primary && fGetInsertedId && fPrimaryColumns.size() == 1);
        if (!autoInc) {
            cols = JoinWithSeparator(cols, item.Fieldname, ",");
            vals = JoinWithSeparator(vals, ":" + p, ",");
            sets = JoinWithSeparator(sets, item.Fieldname + "=:" + p, ",");
        }
        if (item.Primary) cond = JoinWithSeparator(cond, item.Fieldname + "=:" + p, " AND ");
    }
    switch (fType) {
        case mst_Insert:
            if (!cols.empty()) fText = "INSERT INTO " + fTablename + "(" + cols + ") VALUES(" + vals + ")";
            break;
        case mst_Update:
            // Without a key condition the text stays empty, here and for DELETE, so a statement
            // never runs over the whole table.
            if (!sets.empty() && !cond.empty()) fText = "UPDATE " + fTablename + " SET " + sets + " WHERE " + cond;
            break;
        case mst_Delete:
            if (!cond.empty()) fText = "DELETE FROM " + fTablename + " WHERE " + cond;
            break;
    }
    // Leaves the object unprepared, which Execute reports as -1 affected rows.
    if (fText.empty()) return;
    fStatement = fDbConnection.CreateQueryResult(fText, false);
    fStatement->SetPrepared(true);
    i = 0;
    for (auto& [key, item] : fFieldDefs) {
        const std::string p = "P" + std::to_string(i++);
        // Only a parameter the statement accepts is noted. A column that is absent from the text
        // keeps an empty Paramname, and SetValue then returns false for it. One accepted parameter
        // is enough to count as prepared.
        if (fStatement->SetParameterType(p, item.Datatype)) {
            item.Paramname = p;
            fIsPrepared = true;
        }
    }
}

bool TSqlPreparedModifyStatement::EnsurePrepared() {
    if (!fIsPrepared) Prepare();
    return fIsPrepared;
}

void TSqlPreparedModifyStatement::SetStatementType(TSqlPreparedModifyStatementType aType) {
    // The same type again keeps the prepared statement, which spares a new look at the table's
    // columns.
    if (aType == fType) return;
    UnPrepare();
    fType = aType;
}

const std::vector<std::string>& TSqlPreparedModifyStatement::Fieldnames() {
    // The names come in the order of the select. The returned list is emptied by the next
    // UnPrepare, so copy it if it is needed for longer.
    EnsurePrepared();
    return fFieldnames;
}

void TSqlPreparedModifyStatement::Execute(TSqlPreparedModifyStatementExecuteResult& aResult) {
    // Stays -1 if nothing could be prepared, which sets that case apart from a statement that met
    // no row.
    aResult.RowsAffected = -1;
    aResult.StatementType = fType;
    fLastInsertedId = 0;
    if (!EnsurePrepared()) return;
    aResult.RowsAffected = fStatement->ExecSql(false);
    if (fType == mst_Insert && fGetInsertedId) {
        // The query is created once and reused until UnPrepare; opening it anew after each insert
        // fetches the current ID. Without a row the ID stays 0.
        if (!fLastIDQuery) fLastIDQuery = fDbConnection.CreateQueryResult(fDbConnection.GetSelectStatementForLastInsertedId(), false);
        fLastIDQuery->Open();
        if (!fLastIDQuery->Eof()) fLastInsertedId = fLastIDQuery->GetFieldAsIntegerViaIndex(0);
        fLastIDQuery->Close();
    }
}

void TSqlPreparedModifyStatement::ExecuteUpdateOrAdd(const TSqlPreparedModifyStatementProc& aFillInProc,
                                                     TSqlPreparedModifyStatementExecuteResult& aResult) {
    SetStatementType(mst_Update);
    // Runs up to three times in one call, after each setting of the type, so it has to supply the
    // same values each time.
    aFillInProc(*this);
    Execute(aResult);
    if (aResult.RowsAffected != 0) return;
    SetStatementType(mst_Insert);
    aFillInProc(*this);
    try {
        Execute(aResult);
    } catch (const std::exception& e) {
        // Another writer added the row between our update and insert: it exists now, update it.
        if (!IsUniqueViolation(e.what())) throw;
        SetStatementType(mst_Update);
        aFillInProc(*this);
        // An exception from this update itself goes to the caller in place of the insert's.
        Execute(aResult);
        // The update does not find the row the insert collided with (the values that select it
        // are not those the insert conflicts on): the insert's failure stands.
        if (aResult.RowsAffected < 1) throw;
    }
}

bool TSqlPreparedModifyStatement::SetValue(const std::string& aFieldname, const db::Variant& aValue) {
    if (!EnsurePrepared()) return false;
    auto it = fFieldDefs.find(Lower(aFieldname));
    // False also for an existing column the statement has no parameter for, such as a non-key
    // column in a DELETE.
    if (it == fFieldDefs.end() || it->second.Paramname.empty()) return false;
    return fStatement->SetParameterValue(it->second.Paramname, aValue);
}
bool TSqlPreparedModifyStatement::SetValue(const std::string& f, const std::string& v) { return SetValue(f, db::Variant(v)); }
// Widened, so that both integer overloads hand over the same kind of variant.
bool TSqlPreparedModifyStatement::SetValue(const std::string& f, int32_t v) { return SetValue(f, db::Variant(int64_t(v))); }
bool TSqlPreparedModifyStatement::SetValue(const std::string& f, double v) { return SetValue(f, db::Variant(v)); }
bool TSqlPreparedModifyStatement::SetDateTimeValue(const std::string& f, TDateTime v) {
    return SetValue(f, db::Variant(db::VarDateTime{static_cast<double>(v)}));
}

void TSqlPreparedModifyStatement::SetNull(const std::string& aFieldname) {
    if (!EnsurePrepared()) return;
    const std::string n = Lower(aFieldname);
    // Columns without a parameter are skipped, so clearing all of them works for each type of
    // statement.
    for (auto& [key, item] : fFieldDefs)
        if ((n.empty() || key == n) && !item.Paramname.empty()) fStatement->SetParameterValue(item.Paramname, db::Variant());
}

}  // namespace quor
