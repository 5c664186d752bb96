#include "database/quordsadminbase.h"

#include <algorithm>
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

TQuorDSAdminBase::~TQuorDSAdminBase() { DrainRetiredExecutors(); }

void TQuorDSAdminBase::DrainRetiredExecutors() {
    for (;;) {
        std::shared_ptr<IDbExecutor> e;
        {
            std::lock_guard<std::mutex> lock(fExecutorLock);
            for (auto& r : fRetiredExecutors)
                if (!r->IsOwnWorkerThread()) {
                    e = r;
                    break;
                }
        }
        if (!e) return;
        // Kept in the list while its queue runs: a handler on its worker that switches the
        // executor on again takes this one back instead of starting a second worker.
        e->WaitUntilIdle();
        {
            std::lock_guard<std::mutex> lock(fExecutorLock);
            auto it = std::find(fRetiredExecutors.begin(), fRetiredExecutors.end(), e);
            // Idle and retired, it gets no more work: only its own worker could take it back.
            if (it != fRetiredExecutors.end() && e->Idle()) fRetiredExecutors.erase(it);
        }
        e.reset();  // outside the lock: its worker ends
    }
}

std::shared_ptr<IDbExecutor> TQuorDSAdminBase::Ex() {
    for (;;) {
        {
            // The executor is handed out only when no retired one waits to run its queue.
            std::lock_guard<std::mutex> lock(fExecutorLock);
            if (std::none_of(fRetiredExecutors.begin(), fRetiredExecutors.end(),
                             [](const std::shared_ptr<IDbExecutor>& e) { return !e->IsOwnWorkerThread(); }))
                return fExecutor;
        }
        DrainRetiredExecutors();
    }
}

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
    Ex()->StartInsert();
    if (AID > 0) AddInteger("ID", AID);
}

void TQuorDSAdminBase::AddVal(const std::string& aTag, const std::string& aValue, db::TFieldType aFieldType) {
    Ex()->AddValue(std::make_unique<tQuorSqlValue>(aTag, aValue, aFieldType));
}

void TQuorDSAdminBase::AddVariantVal(const std::string& aTag, const db::Variant& aValue, db::TFieldType aFieldType) {
    Ex()->AddValue(std::make_unique<TQuorSqlVariantValue>(aTag, aValue, aFieldType));
}

void TQuorDSAdminBase::AddStr(const std::string& tag, const std::string& value) {
    // Text from outside never becomes SQL: a value of its own is bound in every kind of statement
    // (an update and every pass of a long insert too), not only in a short insert. So is a text
    // with a NUL character, which no SQL text carries whole.
    if (fUsePreparedStatement || value.find('\0') != std::string::npos)
        AddVariantVal(tag, db::Variant(value), db::ftWideString);
    else
        AddVal(tag, StringLiteral(value));
}

std::string TQuorDSAdminBase::StringLiteral(const std::string& value) const { return TDBSQLBuilder::QuoteStr(value); }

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
    Ex()->AddStream(std::make_unique<tQuorSqlStream>(tag, value.release(), db::ftBlob));
}

void TQuorDSAdminBase::AddStreamWithoutFree(const std::string& tag, os::TStream* value) {
    AddVal(tag, ":" + tag);
    auto e = std::make_unique<tQuorSqlStream>(tag, value, db::ftBlob);
    e->ownsStream = false;
    Ex()->AddStreamNoFree(std::move(e));
}

void TQuorDSAdminBase::SetUsePreparedStatement(bool aValue) {
    fUsePreparedStatement = aValue;
    Ex()->SetUsePreparedStatement(aValue);
    if (!aValue) resetPreparedStatement();
}

// One connection has one worker at a time, and its statements run in the order queued. The
// executor switched away from is retired and kept until its queue has run; switched on again on
// that executor's own worker (by a handler), it takes the retired one back, whose queue goes on.
void TQuorDSAdminBase::SetUseAsyncExecutor(bool aValue) {
    DrainRetiredExecutors();
    {
        std::lock_guard<std::mutex> lock(fExecutorLock);
        if (aValue == fUseAsyncExecutor) return;
        fUseAsyncExecutor = aValue;
        int32_t limit = fExecutor->MaxNumberOfDbColumns();
        std::shared_ptr<IDbExecutor> next;
        if (aValue) {
            auto own = std::find_if(fRetiredExecutors.begin(), fRetiredExecutors.end(),
                                    [](const std::shared_ptr<IDbExecutor>& e) { return e->IsOwnWorkerThread(); });
            if (own != fRetiredExecutors.end()) {
                next = std::move(*own);
                fRetiredExecutors.erase(own);
            } else {
                next = std::make_shared<TAsyncDBExecutor>(Implementations());
            }
        } else {
            next = std::make_shared<TSyncDBExecutor>(Implementations());
        }
        fRetiredExecutors.push_back(std::move(fExecutor));
        fExecutor = std::move(next);
        fExecutor->SetMaxNumberOfDbColumns(limit);
        fExecutor->SetUsePreparedStatement(fUsePreparedStatement);
    }
    // The old one finishes its queue first; on its own worker it is kept until a call from
    // another thread, since that worker cannot wait for itself.
    DrainRetiredExecutors();
}

void TQuorDSAdminBase::SetShowCursorWait(bool aValue) {
    fShowCursorWait = aValue;
    if (DbCursorHook) DbCursorHook(!aValue);
}

}  // namespace quor
