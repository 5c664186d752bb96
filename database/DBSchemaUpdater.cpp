/*
 * Compares the wanted tables with those a schema reader finds and has the reader write the DDL for
 * the differences. The updater hands the caller's command list to the reader and runs its table
 * definitions in the order they were added. A definition first asks for the CREATE or ALTER of its
 * table and then matches its indexes and keys, so that new columns come before the indexes that
 * name them. Tables without a definition are dropped last, if drop commands are wanted.
 */
#include "database/DBSchemaUpdater.h"

#include <algorithm>

#include "base/Exception.h"
#include "base/TextRoutines.h"
#include "database/SqlPreparedModifyStatement.h"

namespace quor {

namespace {
bool ContainsCI(const std::vector<std::string>& list, const std::string& name) {
    const std::string n = AsciiLower(name);
    return std::any_of(list.begin(), list.end(), [&](const std::string& s) { return AsciiLower(s) == n; });
}
// Removes the first match only; a second entry that differs just in case would stay in the list.
void RemoveCI(std::vector<std::string>& list, const std::string& name) {
    const std::string n = AsciiLower(name);
    auto it = std::find_if(list.begin(), list.end(), [&](const std::string& s) { return AsciiLower(s) == n; });
    if (it != list.end()) list.erase(it);
}
}  // namespace

std::string TDBSUIndexDef::OfTablename() const { return fTable.Tablename; }

void TDBSUIndexDef::CreateIndex(int32_t lfdnr, std::vector<std::string>& SqlCommands) {
    // An index without columns yields no command and stays unnamed.
    if (Fields.empty()) return;
    std::string cols;
    for (auto& f : Fields) cols = JoinWithSeparator(cols, f.Field->Name + (f.Desc ? " DESC" : ""), ",");
    // The generated name is stored in the definition, so a later call reuses it whatever lfdnr is
    // then. For table T and lfdnr 3 a unique index becomes T_UIDX_3 and a plain one T_IDX_3; a
    // primary one is T_PK, as Primary is tested before Unique.
    if (Name.empty())
        Name = Primary  ? OfTablename() + "_PK"
               : Unique ? OfTablename() + "_UIDX_" + std::to_string(lfdnr)
                        : OfTablename() + "_IDX_" + std::to_string(lfdnr);
    SqlCommands.push_back(std::string("CREATE ") + (Unique && !Primary ? "UNIQUE" : "") + " INDEX " + Name + " ON " +
                          OfTablename() + " (" + cols + ") " + (Primary ? "WITH PRIMARY" : ""));
}

TDBSUFieldAttribute* TDBSUTableDef::AddAttribute(const std::string& aName, TDBSUFieldType aTyp, bool aNotNull,
                                                 const std::string& aDefaultValue, int16_t aPrimary) {
    auto a = std::make_unique<TDBSUFieldAttribute>();
    a->Name = aName;
    a->Typ = aTyp;
    a->NotNull = aNotNull;
    a->DefaultValue = aDefaultValue;
    // An auto-increment column is made a key column of rank 1, whatever rank the caller passes.
    a->Primary = aTyp == suftAutoinc ? 1 : aPrimary;
    // Counted before the insertion, so the first column gets 1. Positions can repeat after a
    // removal: with A, B, C at 1, 2, 3, removing A and adding D gives D the 3 that C has already.
    a->Position = static_cast<int16_t>(Fields.size() + 1);
    auto* raw = a.get();
    // Adding a name again, in any case, replaces the earlier attribute and frees it; indexes and
    // foreign keys must not point at it any more.
    Fields[AsciiLower(aName)] = std::move(a);
    return raw;
}

void TDBSUTableDef::RemoveAttribute(const std::string& aName) {
    auto it = Fields.find(AsciiLower(aName));
    if (it == Fields.end()) return;
    const TDBSUFieldAttribute* gone = it->second.get();
    // Indexes and foreign keys over the column go with it: they would point at a freed column.
    std::erase_if(Indexes, [&](const std::unique_ptr<TDBSUIndexDef>& ix) {
        return std::any_of(ix->Fields.begin(), ix->Fields.end(), [&](const TDBSUIndexAttribute& f) { return f.Field == gone; });
    });
    // A foreign key loses only this column and keeps its others. One left without columns stays in
    // the list, but GetCreateSql and CheckIndexes pass over it.
    for (auto& fk : ForeignKeys) std::erase(fk->FkFields, gone);
    // Frees the attribute, so this comes after the searches that compare against its address.
    Fields.erase(it);
}

TDBSUFieldAttribute* TDBSUTableDef::Find(const std::string& aFieldname) {
    auto it = Fields.find(AsciiLower(aFieldname));
    return it == Fields.end() ? nullptr : it->second.get();
}

TDBSUIndexDef& TDBSUTableDef::AddIndex() {
    // The index keeps a reference to this table and reads the table's name through it when needed.
    Indexes.push_back(std::make_unique<TDBSUIndexDef>(*this));
    return *Indexes.back();
}

TDBSUForeignKey& TDBSUTableDef::AddForeignKey(TDBSUTableDef& OfTable) {
    // The key starts without columns. The caller fills FkFields in the rank order of the other
    // table's primary key, because that is the order in which the referenced columns are listed.
    ForeignKeys.push_back(std::make_unique<TDBSUForeignKey>());
    ForeignKeys.back()->OfTable = &OfTable;
    return *ForeignKeys.back();
}

void TDBSUTableDef::RemoveForeignKey(TDBSUTableDef& OfTable) {
    // Takes away only the first foreign key to that table; with two of them, two calls are needed.
    auto it = std::find_if(ForeignKeys.begin(), ForeignKeys.end(), [&](auto& f) { return f->OfTable == &OfTable; });
    if (it != ForeignKeys.end()) ForeignKeys.erase(it);
}

bool TDBSUTableDef::TableExists() {
    std::vector<std::string> names;
    // The reader is used unchecked here, so Connection has to be set before this or any method
    // that builds on it.
    Connection->GetTableNames(names);
    return ContainsCI(names, Tablename);
}

std::vector<std::string> TDBSUTableDef::GetExistingFieldNames() {
    std::vector<std::string> names, out;
    if (!TableExists()) return out;
    Connection->GetFieldNames(Tablename, names);
    for (auto& n : names)
        if (!ContainsCI(out, n)) out.push_back(n);
    return out;
}

std::string TDBSUTableDef::GetFieldnamesList(bool aPrimaryKeyFieldnames) const {
    std::vector<TDBSUFieldAttribute*> list;
    // Without the key filter the names come in the map's order, that is by lower-cased name, not
    // by Position.
    for (auto& [k, f] : Fields)
        if (!aPrimaryKeyFieldnames || f->Primary > 0) list.push_back(f.get());
    // Key columns are listed by rank; equal ranks keep the name order of the map, since the sort
    // is stable.
    if (aPrimaryKeyFieldnames)
        std::stable_sort(list.begin(), list.end(), [](auto* a, auto* b) { return a->Primary < b->Primary; });
    std::string s;
    for (auto* f : list) s = JoinWithSeparator(s, f->Name, ",");
    return s;
}

std::vector<TDBSUFieldAttribute*> TDBSUTableDef::SortedByPosition() const {
    std::vector<TDBSUFieldAttribute*> list;
    for (auto& [k, f] : Fields) list.push_back(f.get());
    // Columns with the same Position stay in name order, which keeps the generated DDL the same
    // from run to run.
    std::stable_sort(list.begin(), list.end(), [](auto* a, auto* b) { return a->Position < b->Position; });
    return list;
}

namespace {
// The values are matched to the members of TDBSUTableFieldInfo by order alone, so a change of the
// member order there has to be followed here.
TDBSUTableFieldInfo FieldInfo(const TDBSUFieldAttribute& f) { return {f.Name, f.Typ, f.NotNull, f.Primary, f.DefaultValue}; }
}  // namespace

void TDBSUTableDef::GetDDLStatements() {
    // Checked before the reader is asked for anything, so a definition without columns adds no
    // command of its own.
    if (Fields.empty()) throw Exception("There are no field definitions for table \"" + Tablename + "\"");
    if (TableExists()) {
        GetAlterSql();
        CheckIndexes();
    } else if (!DontCreate) {
        GetCreateSql();
        CheckIndexes();
    }
}

void TDBSUTableDef::GetAlterSql() {
    std::vector<std::string> existing = GetExistingFieldNames();
    TDBSUTableInfo t;
    t.TableName = Tablename;
    for (auto* f : SortedByPosition()) {
        // Only names are compared, so a changed type or default yields no command. What is left in
        // existing after the loop is unknown to the definition: with ID, Old in the database and
        // ID, City wanted, City is added and Old remains to be dropped.
        if (ContainsCI(existing, f->Name))
            RemoveCI(existing, f->Name);
        else
            t.Fields.push_back(FieldInfo(*f));
    }
    if (DropCommandsIncluded && !existing.empty()) {
        for (auto& n : existing) t.ToBeDroppedFieldlist = JoinWithSeparator(t.ToBeDroppedFieldlist, n, ",");
    }
    // Without a column to add or drop the reader is not called, so an unchanged table gets no
    // ALTER.
    if (!t.Fields.empty() || !t.ToBeDroppedFieldlist.empty()) Connection->GetDDLAlterTable(t);
}

void TDBSUTableDef::GetCreateSql() {
    TDBSUTableInfo t;
    t.TableName = Tablename;
    for (auto* f : SortedByPosition()) t.Fields.push_back(FieldInfo(*f));
    for (size_t i = 0; i < ForeignKeys.size(); ++i) {
        auto& fk = *ForeignKeys[i];
        if (fk.FkFields.empty()) continue;
        TDBSUForeignKeyInfo info;
        // The number is the place in ForeignKeys, counting skipped keys too. CheckIndexes forms
        // the same name from the same place.
        info.Name = Tablename + "_FK_" + std::to_string(i);
        for (auto* f : fk.FkFields) info.Fieldlist = JoinWithSeparator(info.Fieldlist, f->Name, ",");
        info.ForeignTableName = fk.OfTable->Tablename;
        // A foreign key refers to the whole primary key of the other table, so that table's key
        // columns have to be defined before the DDL is generated.
        info.ForeignTableKeyFieldlist = fk.OfTable->GetFieldnamesList(true);
        t.ForeignKeys.push_back(info);
    }
    Connection->GetDDLCreateTable(t);
}

// Builds the list of wanted items, strikes out the pairs that also exist, then drops the remaining
// existing items and creates the remaining wanted ones.
void TDBSUTableDef::CheckIndexes() {
    const auto caps = Connection->GetCapabilities();
    TDBSUIndexInfoList wanted;
    for (size_t i = 0; i < Indexes.size(); ++i) {
        auto& d = *Indexes[i];
        if (d.Fields.empty()) continue;
        auto info = std::make_unique<TDBSUIndexInfo>();
        info->TableName = Tablename;
        info->ItemType = d.Unique ? UniqueIndex : NonUniqueIndex;
        info->ItemName = Tablename + (d.Unique ? "_UIDX_" : "_IDX_") + std::to_string(i);
        for (auto& f : d.Fields) info->Fields.push_back({f.Field->Name, f.Desc ? Desc : Asc});
        wanted.push_back(std::move(info));
    }
    // The primary key is compared as an item only if the reader says it handles keys that way. Its
    // columns come from the ranks of the fields, not from the Primary mark of an index definition.
    if (caps.PrimaryKeysAsItems) {
        std::vector<TDBSUFieldAttribute*> keys;
        for (auto& [k, f] : Fields)
            if (f->Primary > 0) keys.push_back(f.get());
        if (!keys.empty()) {
            std::stable_sort(keys.begin(), keys.end(), [](auto* a, auto* b) { return a->Primary < b->Primary; });
            auto info = std::make_unique<TDBSUIndexInfo>();
            info->TableName = Tablename;
            info->ItemType = PrimaryKey;
            info->ItemName = Tablename + "_PK";
            for (auto* f : keys) info->Fields.push_back({f->Name, Asc});
            // Put in front, so a missing primary key is created ahead of the indexes and of the
            // foreign keys appended below.
            wanted.insert(wanted.begin(), std::move(info));
        }
    }
    if (caps.ForeignKeysAsConstraints) {
        for (size_t i = 0; i < ForeignKeys.size(); ++i) {
            auto& fk = *ForeignKeys[i];
            if (fk.FkFields.empty()) continue;
            auto info = std::make_unique<TDBSUIndexInfo>();
            info->TableName = Tablename;
            info->ItemType = ForeignKey;
            info->ItemName = Tablename + "_FK_" + std::to_string(i);
            for (auto* f : fk.FkFields) info->Fields.push_back({f->Name, Asc});
            info->ForeignTableName = fk.OfTable->Tablename;
            info->ForeignTableKeyFieldlist = fk.OfTable->GetFieldnamesList(true);
            wanted.push_back(std::move(info));
        }
    }
    TDBSUIndexInfoList existing;
    Connection->GetIndexes(Tablename, existing);
    std::vector<std::string> names;
    // Gathered before matched items are struck out, because their names remain taken in the
    // database.
    for (auto& e : existing) names.push_back(e->ItemName);
    // Both loops run backwards, so erasing at w or e does not shift the entries still to be
    // visited. The break pairs a wanted item with one existing item only: of two equal existing
    // indexes, one is left over and counts as unknown.
    for (size_t w = wanted.size(); w-- > 0;) {
        for (size_t e = existing.size(); e-- > 0;) {
            if (wanted[w]->SameItem(*existing[e])) {
                existing.erase(existing.begin() + static_cast<std::ptrdiff_t>(e));
                wanted.erase(wanted.begin() + static_cast<std::ptrdiff_t>(w));
                break;
            }
        }
    }
    // Without drop commands the items the definitions do not know stay.
    for (auto& e : existing) {
        if (!DropCommandsIncluded) break;
        if (e->ItemType == ForeignKey)
            Connection->GetDDLDropForeignKey(*e);
        else
            Connection->GetDDLDropIndex(*e);
        // Once its drop is written, the name is free for an item created below.
        RemoveCI(names, e->ItemName);
    }
    for (auto& w : wanted) {
        // An item that stays may bear the name by which a wanted one is known: the new one takes
        // another.
        const std::string base = w->ItemName;
        // If an index on A exists as T_IDX_0 and the definitions now list B before A, the index on
        // A is matched and stays. The one on B also wants T_IDX_0 and becomes T_IDX_0_2, or
        // T_IDX_0_3 if that is taken too.
        for (int n = 2; ContainsCI(names, w->ItemName); ++n) w->ItemName = base + "_" + std::to_string(n);
        // Recorded at once, so that the items created after it avoid this name as well.
        names.push_back(w->ItemName);
        if (w->ItemType == ForeignKey)
            Connection->GetDDLCreateForeignKey(*w);
        else
            Connection->GetDDLCreateIndex(*w);
    }
}

TDBSUTableDef& TDBSchemaUpdater::AddNew(const std::string& aTablename) {
    // The table lives on the heap, so the returned reference outlasts later additions to the list.
    // A name is not checked for being defined already; FindTableDef returns the first of two.
    fTableDefs.push_back(std::make_unique<TDBSUTableDef>(aTablename));
    fTableDefs.back()->Connection = fConnection;
    fTableDefs.back()->DropCommandsIncluded = fDropCommandsIncluded;
    return *fTableDefs.back();
}

// Destroys the definition. Foreign keys of other tables keep their pointer to it, so remove those
// through RemoveForeignKey beforehand. An unknown pointer is ignored.
void TDBSchemaUpdater::RemoveTableDef(TDBSUTableDef* aTableDef) {
    auto it = std::find_if(fTableDefs.begin(), fTableDefs.end(), [&](auto& t) { return t.get() == aTableDef; });
    if (it != fTableDefs.end()) fTableDefs.erase(it);
}

TDBSUTableDef* TDBSchemaUpdater::FindTableDef(const std::string& aName) const {
    for (auto& t : fTableDefs)
        if (AsciiLower(t->Tablename) == AsciiLower(aName)) return t.get();
    return nullptr;
}

void TDBSchemaUpdater::SetConnection(std::shared_ptr<IDBSchemaReader> aReader) {
    fConnection = std::move(aReader);
    // Each table holds its own copy of the pointer, so those added earlier have to be given the
    // new reader too.
    for (auto& t : fTableDefs) t->Connection = fConnection;
}

void TDBSchemaUpdater::SetDropCommandsIncluded(bool aValue) {
    fDropCommandsIncluded = aValue;
    for (auto& t : fTableDefs) t->DropCommandsIncluded = aValue;
}

void TDBSchemaUpdater::GetDDLStatements(std::vector<std::string>& aSqlCommands) {
    if (!fConnection) throw Exception("IDBSchemaReader is not assigned.");
    fConnection->SetCommandList(&aSqlCommands);
    // Emptied before the first DDL request, since the reader appends; commands from an earlier run
    // do not survive.
    aSqlCommands.clear();
    std::vector<std::string> existing;
    fConnection->GetTableNames(existing);
    for (auto& t : fTableDefs) {
        t->GetDDLStatements();
        // A table with a definition is kept off the drop list, even if DontCreate is set.
        RemoveCI(existing, t->Tablename);
    }
    if (fDropCommandsIncluded)
        for (auto& n : existing) fConnection->GetDDLDropTable(n);
}

}  // namespace quor
