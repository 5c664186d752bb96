#include "database/quordsadminbase.h"

#include <cmath>

#include "database/quordsadminbase.AsyncDbExecutor.h"
#include "database/quordsadminbase.SyncDbExecutor.h"

namespace quor {

std::function<void(bool)> DbCursorHook;

std::string SqlImplementationName(uint8_t k) {
    switch (k) {
        case Access: return "Access";
        case SQLLite: return "SQLite";
        default: return "???";
    }
}

std::string SqlImplementationFileExt(uint8_t k) {
    switch (k) {
        case Access: return ".MDB";
        case SQLLite: return ".sqlite3";
        default: return "???";
    }
}

TQuorDSAdminBase::TQuorDSAdminBase() {
    fExecutor = std::make_shared<TSyncDBExecutor>(Implementations());
    fExecutor->SetMaxNumberOfDbColumns(127);
}

TQuorDSAdminBase::~TQuorDSAdminBase() = default;

TDbImplementations TQuorDSAdminBase::Implementations() {
    return {[this](const std::string& s, TDBSQLBuilder* b, TExecuteSqlCommand* c) { return ExecuteSqlCallBack(s, b, c); },
            [this](const std::string& s, bool o, bool r) { return ExecuteSelectCallBack(s, o, r); },
            [this] { DoBeginTransaction(); }, [this] { DoCommitTransaction(); }, [this] { DoRollbackTransaction(); }};
}

bool TQuorDSAdminBase::Connect() {
    if (OnConnecting) OnConnecting(this);
    return false;
}

bool TQuorDSAdminBase::Disconnect() {
    if (OnDisconnecting) OnDisconnecting(this);
    return false;
}

bool TQuorDSAdminBase::SetDatabase(const std::string&, bool) { throw EAbstractError(); }
bool TQuorDSAdminBase::SetDatabase(const std::string&, const std::string&, const std::string&, const std::string&, bool) {
    throw EAbstractError();
}

std::unique_ptr<TQueryResult> TQuorDSAdminBase::ExecuteSelectCallBack(const std::string&, bool, bool) {
    throw EAbstractError();
}
bool TQuorDSAdminBase::ExecuteSqlCallBack(const std::string&, TDBSQLBuilder*, TExecuteSqlCommand*) {
    throw EAbstractError();
}

void TQuorDSAdminBase::ReportSqlError(const std::string&) {
    if (OnError) {
        OnError(this, Error.empty() ? std::string("Error performing SQL") : "Error performing SQL: " + Error);
        return;
    }
    throw Exception(Error);
}

void TQuorDSAdminBase::StartInsert(int32_t AID) {
    fExecutor->StartInsert();
    if (AID > 0) AddInteger("ID", AID);
}

void TQuorDSAdminBase::AddVal(const std::string& aTag, const std::string& aValue, db::TFieldType aFieldType) {
    fExecutor->AddValue(std::make_unique<tQuorSqlValue>(aTag, aValue, aFieldType));
}

void TQuorDSAdminBase::AddVariantVal(const std::string& aTag, const db::Variant& aValue, db::TFieldType aFieldType) {
    fExecutor->AddValue(std::make_unique<TQuorSqlVariantValue>(aTag, aValue, aFieldType));
}

void TQuorDSAdminBase::AddStr(const std::string& tag, const std::string& value) {
    AddVal(tag, fUsePreparedStatement ? value : TDBSQLBuilder::QuoteStr(value));
}

void TQuorDSAdminBase::AddReal(const std::string& tag, double value) {
    if (std::isinf(value)) {
        AddNull(tag);
        return;
    }
    AddVal(tag, TDBSQLBuilder::RealText(value));
}

void TQuorDSAdminBase::AddDateTime(const std::string& tag, TDateTime value) {
    AddVal(tag, "'" + DateTimeToTextISO(value) + "'");
}

void TQuorDSAdminBase::AddDate(const std::string& tag, TDateTime value) {
    AddVal(tag, "'" + DateTimeToTextISO(std::floor(value)) + "'");
}

void TQuorDSAdminBase::AddTime(const std::string& tag, TDateTime value) {
    std::string full = DateTimeToText(value);  // "yyyy-mm-dd hh:nn:ss"
    AddVal(tag, "'" + full.substr(full.size() - 8) + "'");
}

void TQuorDSAdminBase::AddStream(const std::string& tag, std::unique_ptr<os::TStream> value) {
    AddVal(tag, ":" + tag);
    fExecutor->AddStream(std::make_unique<tQuorSqlStream>(tag, value.release(), db::ftBlob));
}

void TQuorDSAdminBase::AddStreamWithoutFree(const std::string& tag, os::TStream* value) {
    AddVal(tag, ":" + tag);
    auto e = std::make_unique<tQuorSqlStream>(tag, value, db::ftBlob);
    e->ownsStream = false;
    fExecutor->AddStreamNoFree(std::move(e));
}

void TQuorDSAdminBase::SetUsePreparedStatement(bool aValue) {
    fUsePreparedStatement = aValue;
    fExecutor->SetUsePreparedStatement(aValue);
    if (!aValue) resetPreparedStatement();
}

void TQuorDSAdminBase::SetUseAsyncExecutor(bool aValue) {
    if (aValue == fUseAsyncExecutor) return;
    fUseAsyncExecutor = aValue;
    int32_t limit = fExecutor->MaxNumberOfDbColumns();
    std::shared_ptr<IDbExecutor> next;
    if (aValue)
        next = std::make_shared<TAsyncDBExecutor>(Implementations());
    else
        next = std::make_shared<TSyncDBExecutor>(Implementations());
    fExecutor = std::move(next);  // the old one finishes its queue as it goes
    fExecutor->SetMaxNumberOfDbColumns(limit);
    fExecutor->SetUsePreparedStatement(fUsePreparedStatement);
}

void TQuorDSAdminBase::SetShowCursorWait(bool aValue) {
    fShowCursorWait = aValue;
    if (DbCursorHook) DbCursorHook(!aValue);
}

}  // namespace quor
