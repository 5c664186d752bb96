/*
 * Clears and compares the records that describe tables and indexes, and builds the DEFAULT part of
 * a column definition.
 */
#include "database/DBSchema.Types.h"

#include "base/TextRoutines.h"

namespace quor {

void TDBSUTableInfo::Reset() {
    TableName.clear();
    ToBeDroppedFieldlist.clear();
    Fields.clear();
    ForeignKeys.clear();
}

std::string TDBSUIndexInfo::Fieldlist() const {
    std::string out;
    for (auto& f : Fields) out = JoinWithSeparator(out, f.Name, ",");
    return out;
}

bool TDBSUIndexInfo::SameItem(const TDBSUIndexInfo& o) const {
    // The field counts have to match before the loop below, since it reads both lists at the same
    // index.
    if (!StringsEqual(TableName, o.TableName, true) || ItemType != o.ItemType || Fields.size() != o.Fields.size())
        return false;
    if (ItemType == ForeignKey && !StringsEqual(ForeignTableName, o.ForeignTableName, true)) return false;
    for (size_t i = 0; i < Fields.size(); ++i)
        if (!StringsEqual(Fields[i].Name, o.Fields[i].Name, true) || Fields[i].Sorting != o.Fields[i].Sorting)
            return false;
    return true;
}

void TDBSUIndexInfo::Reset() {
    TableName.clear();
    ItemName.clear();
    ForeignTableName.clear();
    ForeignTableKeyFieldlist.clear();
    Fields.clear();
    ItemType = NonUniqueIndex;
}

namespace dbschema {

std::string QuotedDefault(const std::string& aValue) {
    std::string out = "'";
    // An inner quote is copied and then doubled: O'Neil comes out as 'O''Neil'.
    for (char c : aValue) {
        out += c;
        if (c == '\'') out += '\'';
    }
    return out + "'";
}

std::string DefaultClause(const TDBSUTableFieldInfo& aField, bool aAlter) {
    // Rows already in a table need a value for a new NOT NULL column. With no default given,
    // aAlter therefore yields DEFAULT '' there, while a CREATE gets no clause.
    if (!aField.DefaultValue.empty() || (aAlter && aField.NotNull)) return " DEFAULT " + QuotedDefault(aField.DefaultValue);
    return {};
}

}  // namespace dbschema
}  // namespace quor
