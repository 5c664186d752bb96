/*
 * Collects the tagged values of one INSERT or UPDATE and runs them as one or more passes, none
 * with more values than the column limit. Each pass gets a builder of its own, filled from its
 * slice of the values, and goes to fExecuteSQL as text, builder and command. An insert that is too
 * long becomes one INSERT followed by UPDATEs of the same row. The order is start, add, execute;
 * execution ends in Reset, so the next statement begins empty.
 */
#include "database/quordsadminbase.baseDbExecutor.h"

#include <algorithm>

#include "base/Exception.h"

namespace quor {

void TQuorSqlStreamList::Add(std::unique_ptr<tQuorSqlStream> aEntry) {
    // The list's flag overrides the one the entry came with, so the choice of list decides who
    // frees the stream.
    aEntry->ownsStream = fOwnsStreams;
    fItems.push_back(std::move(aEntry));
}

void TQuorSqlStreamList::SetOwnsStreams(bool aValue) {
    fOwnsStreams = aValue;
    for (auto& e : fItems) e->ownsStream = aValue;
}

TExecuteSqlCommand::TExecuteSqlCommand(bool ownsNoFreeStreams)
    : fStreamsNoFree(ownsNoFreeStreams), fStreams(true) {}

TExecuteSqlCommand::~TExecuteSqlCommand() = default;

void TExecuteSqlCommand::StartUpdate(int32_t anId) { StartUpdate("WHERE ID=" + LongToStr(anId)); }

// The index map holds positions in fValues, which stay valid because values are only appended or
// replaced until Reset clears both. Adding A, B, then A again leaves A at position 0 with the new
// value, so no column is named twice.
void TExecuteSqlCommand::AddValue(std::unique_ptr<tQuorSqlValue> aValue) {
    auto it = fValuesIndices.find(aValue->ftag);
    if (it != fValuesIndices.end()) {
        fValues[it->second] = std::move(aValue);
        return;
    }
    fValuesIndices[aValue->ftag] = fValues.size();
    fValues.push_back(std::move(aValue));
}

// With 300 values and a limit of 127, passes 0, 1 and 2 end at 127, 254 and 300.
int32_t TExecuteSqlCommand::GetLimit(int32_t aktDurchlauf) const {
    auto n = static_cast<int32_t>(fValues.size());
    if (n <= fColLimit) return n;
    return std::min((aktDurchlauf + 1) * fColLimit, n);
}

// Rounds up: 300 values at 127 give (300 + 126) / 127 = 3 passes. No values still count as one
// pass.
int32_t TExecuteSqlCommand::PassCount() const {
    auto n = static_cast<int32_t>(fValues.size());
    if (n <= fColLimit || fColLimit <= 0) return 1;
    return (n + fColLimit - 1) / fColLimit;
}

static int32_t PassStart(int32_t n, int32_t limit, int32_t pass) { return n <= limit ? 0 : pass * limit; }

// A value as literal SQL text: a text held as a variant is quoted, never written bare.
static std::string LiteralText(const tQuorSqlValue& v) {
    if (auto* vv = dynamic_cast<const TQuorSqlVariantValue*>(&v))
        if (std::holds_alternative<std::string>(vv->fVariantValue))
            return TDBSQLBuilder::QuoteStr(std::get<std::string>(vv->fVariantValue));
    // Other values go out unchanged, so their text must already be valid SQL, quotes included.
    return v.fvalue;
}

// Values A=1 and B=2 for table T give "INSERT INTO T (A, B) values (1, 2)", or "UPDATE T set A=1,
// B=2 " plus the condition. Before any start call the result is empty.
std::string TExecuteSqlCommand::GetStatement(const std::string& ATable, int32_t aktDurchlauf) const {
    auto n = static_cast<int32_t>(fValues.size());
    int32_t from = PassStart(n, fColLimit, aktDurchlauf), to = GetLimit(aktDurchlauf);
    std::string a, b;
    for (int32_t i = from; i < to; ++i) {
        auto& v = *fValues[static_cast<size_t>(i)];
        if (fState == doInsert) {
            a = a.empty() ? v.ftag : a + ", " + v.ftag;
            b = b.empty() ? LiteralText(v) : b + ", " + LiteralText(v);
        } else {
            std::string p = v.ftag + "=" + LiteralText(v);
            b = b.empty() ? p : b + ", " + p;
        }
    }
    if (fState == doInsert) return "INSERT INTO " + ATable + " (" + a + ") values (" + b + ")";
    if (fState == doUpdate) return "UPDATE " + ATable + " set " + b + " " + fBedingung;
    return {};
}

const tQuorSqlStream* TExecuteSqlCommand::StreamOf(const tQuorSqlValue& aValue) const {
    // For tag DOC only the exact text ":DOC" is a marker; a quoted literal "':DOC'" is not, so
    // ordinary text is not taken for a stream.
    if (aValue.fvalue != ":" + aValue.ftag) return nullptr;
    for (auto* list : {&fStreams, &fStreamsNoFree})
        for (auto& e : list->Items())
            if (e->Tag == aValue.ftag) return e.get();
    return nullptr;
}

std::unique_ptr<TDBSQLBuilder> TExecuteSqlCommand::CreatePassBuilder(const std::string& aTable, int32_t aPass) const {
    auto b = std::make_unique<TDBSQLBuilder>(aTable);
    if (fState == doInsert) {
        b->StartInsert();
    } else if (fState == doUpdate) {
        std::string cond = fBedingung;
        auto p = cond.find("WHERE");
        // Only the first uppercase WHERE is cut, so "WHERE ID=7" is passed on as " ID=7"; a
        // condition without the word stays as it is.
        if (p != std::string::npos) cond.erase(p, 5);
        b->StartUpdate(cond);
    }
    auto n = static_cast<int32_t>(fValues.size());
    for (int32_t i = PassStart(n, fColLimit, aPass); i < GetLimit(aPass); ++i) {
        auto& v = *fValues[static_cast<size_t>(i)];
        if (auto* vv = dynamic_cast<const TQuorSqlVariantValue*>(&v)) {
            b->AddVariantValue(v.ftag, vv->fVariantValue, v.fFieldType, false);
        } else if (const tQuorSqlStream* s = StreamOf(v); s && s->Stream) {
            // The stream's content goes with the pass as a value of its own: a builder whose
            // values are parameters would otherwise bind the marker text in its place.
            b->AddVariantValue(v.ftag, db::VarBytes{s->ReadAll()}, db::IsBlobType(s->FieldType) ? s->FieldType : db::ftBlob, false);
        } else {
            b->AddVal(v.ftag, v.fvalue, v.fFieldType == db::ftUnknown ? db::ftString : v.fFieldType, false);
        }
    }
    return b;
}

bool TExecuteSqlCommand::ExecuteSQLBuilder(const std::string& aTable, const std::string& aWhereClauseAfter127,
                                           bool aUsePreparedStatement) {
    bool result = true;
    auto n = static_cast<int32_t>(fValues.size());
    auto runPass = [&](int32_t pass, bool prepared) {
        auto b = CreatePassBuilder(aTable, pass);
        if (prepared) b->SetValuesAsParams(true);
        return fExecuteSQL(b->Statement(), b.get(), this);
    };
    if (fState == doUpdate) {
        // The slices differ but the condition is the same in every pass. The first failing pass
        // stops the loop, and nothing here undoes those already run.
        for (int32_t p = 0; p < PassCount(); ++p)
            if (!(result = runPass(p, false))) break;
    } else if (n > fColLimit) {
        // Without a condition every later UPDATE pass would change every row of the table.
        if (aWhereClauseAfter127.empty())
            throw Exception("TExecuteSqlCommand.ExecuteSQLBuilder: an insert of " + LongToStr(n) +
                            " values into " + aTable + " needs WhereClauseAfter127 for the values after the first " +
                            LongToStr(fColLimit) + ".");
        for (int32_t p = 0; p < PassCount(); ++p) {
            if (!(result = runPass(p, false))) break;
            // Once the INSERT has succeeded, the command turns into an UPDATE on the caller's
            // condition, so passes 1 and up fill the remaining columns of that row. Switching
            // earlier would leave no row to update.
            if (p == 0) {
                fBedingung = aWhereClauseAfter127;
                fState = doUpdate;
            }
        }
    } else {
        // Only an insert that fits into one pass can use prepared parameters; the other branches
        // pass false.
        result = runPass(0, aUsePreparedStatement);
    }
    // Also reached when a pass returned false, so a retry has to add its values again.
    Reset();
    return result;
}

bool TExecuteSqlCommand::ExecuteStatement(const std::string& ATable, const std::string& aWhereClauseAfter127) {
    return ExecuteSQLBuilder(ATable, aWhereClauseAfter127, false);
}

// Keeps the column limit, the callbacks and fWhereClauseAfter127, so the command can be reused
// without being set up again.
void TExecuteSqlCommand::Reset() {
    fSQL.clear();
    fSQLBuilder.reset();
    fValues.clear();
    fValuesIndices.clear();
    fStreams.Clear();
    fStreamsNoFree.Clear();
    fBedingung.clear();
    fTableName.clear();
    fState = notSet;
}

}  // namespace quor
