/*
 * Runs SQL commands one after another on a single worker thread, so callers can go on while
 * statements execute. An insert or update is started, filled with values and then moved into the
 * queue; selects, builder statements and transaction calls first wait until the queue is empty and
 * run on the calling thread. One monitor guards the queue, the running flag and the stored error.
 * A failed command drops those queued behind it, and its message is thrown at the next such wait.
 */
#include "database/quordsadminbase.AsyncDbExecutor.h"

#include "base/Exception.h"
#include "base/winlog.h"
#include "platform/os/ThreadNames.h"

namespace quor {

TAsyncDBExecutor::TAsyncDBExecutor(TDbImplementations aImpl)
    : fImpl(std::move(aImpl)), fParentThreadID(os::CurrentThreadId()) {
    // Started in the constructor body, when all members exist, because the worker uses them at
    // once.
    fThread = std::thread([this] { Execute(); });
}

TAsyncDBExecutor::~TAsyncDBExecutor() {
    {
        Lock lk(fMonitor);
        // Set under the lock, so the worker cannot miss it between testing its condition and going
        // to sleep. The join then waits until the commands still queued have been run.
        fTerminate = true;
    }
    fChanged.notify_all();
    if (fThread.joinable()) fThread.join();
    if (!fError.empty()) DebugLog("TAsyncDBExecutor: unreported failure: " + fError, 76);
}

bool TAsyncDBExecutor::IsOwnWorkerThread() const { return std::this_thread::get_id() == fThread.get_id(); }

void TAsyncDBExecutor::WaitUntilIdle() {
    Lock lk(fMonitor);
    // The worker must not wait here: its own command keeps fRunning true, so it would wait for
    // itself.
    if (!IsOwnWorkerThread()) fChanged.wait(lk, [this] { return fSqlQueue.empty() && !fRunning; });
}

bool TAsyncDBExecutor::Idle() {
    Lock lk(fMonitor);
    return fSqlQueue.empty() && !fRunning;
}

std::string TAsyncDBExecutor::WorkerName(uint32_t aParentThreadID) {
    return "Async DB Executor (PID " + CardinalToStr(aParentThreadID) + ")";
}

uint32_t TAsyncDBExecutor::WorkerThreadId() {
    Lock lk(fMonitor);
    // Zero means that the worker has not yet entered Execute.
    fChanged.wait(lk, [this] { return fWorkerThreadId != 0; });
    return fWorkerThreadId;
}

void TAsyncDBExecutor::RunCommand(TExecuteSqlCommand& c) {
    switch (c.fExecutionMode) {
        case SQL: fImpl.ExecuteSql(c.fSQL, c.fSQLBuilder.get(), &c); break;
        case SQLBuilder: c.ExecuteSQLBuilder(c.fTableName, c.fWhereClauseAfter127, fUsePreparedStatement); break;
        case Statement: c.ExecuteStatement(c.fTableName, c.fWhereClauseAfter127); break;
    }
}

void TAsyncDBExecutor::Execute() {
    os::NameThreadForDebugging(WorkerName(fParentThreadID));
    Lock lk(fMonitor);
    fWorkerThreadId = os::CurrentThreadId();
    fChanged.notify_all();
    for (;;) {
        fChanged.wait(lk, [this] { return !fSqlQueue.empty() || fTerminate; });
        // The queue is tested, not fTerminate, so a request to end still lets the remaining
        // commands run.
        if (fSqlQueue.empty()) break;  // asked to end and nothing left
        std::unique_ptr<TExecuteSqlCommand> cmd = std::move(fSqlQueue.front());
        fSqlQueue.pop_front();
        fRunning = true;
        // Released while the command runs, so other threads can go on queueing.
        lk.unlock();
        std::string failure;
        try {
            RunCommand(*cmd);
        } catch (const std::exception& e) {
            failure = e.what();
            if (failure.empty()) failure = "a queued statement failed";
        } catch (...) {
            // A handler may throw anything; it must not end the worker and the program with it.
            failure = "a queued statement failed with an exception of an unknown kind";
        }
        // Destroyed before fRunning is cleared: once the executor counts as idle, the command and
        // what it owns are gone.
        cmd.reset();
        lk.lock();
        fRunning = false;
        if (!failure.empty()) {
            // What was queued behind the failed statement may depend on it: none of it runs.
            fError = failure;
            fSqlQueue.clear();
        }
        fChanged.notify_all();
    }
    lk.unlock();
    os::ForgetThreadName();
}

// Returns with the monitor still held, so nothing can be queued or started until the caller lets
// go. A stored error is cleared as it is thrown: it is reported once, and the queue then accepts
// commands again.
TAsyncDBExecutor::Lock TAsyncDBExecutor::WaitForEmptyQueue() {
    Lock lk(fMonitor);
    if (std::this_thread::get_id() != fThread.get_id())
        fChanged.wait(lk, [this] { return fSqlQueue.empty() && !fRunning; });
    if (!fError.empty()) {
        std::string e = std::move(fError);
        fError.clear();
        throw Exception(e);
    }
    return lk;
}

void TAsyncDBExecutor::Queue(std::unique_ptr<TExecuteSqlCommand> aCommand) {
    {
        Lock lk(fMonitor);
        if (!fError.empty()) return;  // behind a failure: dropped, the failure is reported at the next wait
        fSqlQueue.push_back(std::move(aCommand));
    }
    fChanged.notify_all();
}

std::unique_ptr<TExecuteSqlCommand> TAsyncDBExecutor::NewCommand() {
    auto c = std::make_unique<TExecuteSqlCommand>(true);
    c->fColLimit = fMaxNumberOfDbColumns;
    c->fExecuteSQL = fImpl.ExecuteSql;
    c->fBeginTransaction = fImpl.BeginTransaction;
    c->fCommitTransaction = fImpl.CommitTransaction;
    c->fRollbackTransaction = fImpl.RollbackTransaction;
    return c;
}

void TAsyncDBExecutor::StartCommand() {
    // One command at a time can be under construction; it stays pending until an Execute method
    // moves it into the queue.
    if (fPreparedCommand) {
        const char* what = fPreparedCommand->fState == doInsert   ? "an insert"
                           : fPreparedCommand->fState == doUpdate ? "an update"
                                                                  : "an unknown command";
        throw Exception(std::string("Cannot add command, currently doing ") + what);
    }
    fPreparedCommand = NewCommand();
}

// Guards the calls that need a started command, so that a wrong order gives an exception naming
// the method and not a null access.
TExecuteSqlCommand& TAsyncDBExecutor::Pending(const char* aWho) {
    if (!fPreparedCommand) throw Exception(std::string("TAsyncDBExecutor.") + aWho + ": no insert or update was started.");
    return *fPreparedCommand;
}

void TAsyncDBExecutor::StartInsert() {
    StartCommand();
    fPreparedCommand->StartInsert();
}

void TAsyncDBExecutor::StartUpdate(const std::string& bed) {
    StartCommand();
    fPreparedCommand->StartUpdate(bed);
}

void TAsyncDBExecutor::StartUpdate(int32_t id) {
    StartCommand();
    // An id of 7 gives "WHERE ID=7".
    fPreparedCommand->StartUpdate("WHERE ID=" + LongToStr(id));
}

void TAsyncDBExecutor::AddValue(std::unique_ptr<tQuorSqlValue> aValue) { Pending("AddValue").AddValue(std::move(aValue)); }
void TAsyncDBExecutor::AddStream(std::unique_ptr<tQuorSqlStream> aStream) {
    Pending("AddStream").AddStream(std::move(aStream));
}

void TAsyncDBExecutor::AddStreamNoFree(std::unique_ptr<tQuorSqlStream> aStream) {
    // The command's list owns what it holds: the copy goes with the command.
    Pending("AddStreamNoFree").AddStreamNoFree(aStream->Clone());
}

std::string TAsyncDBExecutor::GetStatement(const std::string& ATable, int32_t aktDurchlauf) {
    return Pending("GetStatement").GetStatement(ATable, aktDurchlauf);
}

// The command stays pending after this, so another StartInsert or StartUpdate still throws.
void TAsyncDBExecutor::ResetValues() { Pending("ResetValues").Reset(); }

bool TAsyncDBExecutor::ExecuteSQLBuilder(const std::string& aTable, const std::string& aWhereClauseAfter127) {
    auto& c = Pending("ExecuteSQLBuilder");
    c.fExecutionMode = SQLBuilder;
    c.fTableName = aTable;
    c.fWhereClauseAfter127 = aWhereClauseAfter127;
    // The move empties fPreparedCommand, which allows the next start. The true returned below
    // means queued, not executed.
    Queue(std::move(fPreparedCommand));
    return true;
}

bool TAsyncDBExecutor::ExecuteStatement(const std::string& ATable, const std::string& aWhereClauseAfter127) {
    auto& c = Pending("ExecuteStatement");
    c.fExecutionMode = Statement;
    c.fTableName = ATable;
    c.fWhereClauseAfter127 = aWhereClauseAfter127;
    Queue(std::move(fPreparedCommand));
    return true;
}

bool TAsyncDBExecutor::ExecuteSql(const std::string& anSql, TDBSQLBuilder* aBuilder) {
    if (aBuilder) {
        // The builder belongs to the caller and may receive an inserted ID, so this runs at once
        // on the calling thread, with the lock held.
        Lock lk = WaitForEmptyQueue();
        return fImpl.ExecuteSql(anSql, aBuilder, nullptr);
    }
    // A pending command is used up here, so streams already added to it go along with the SQL
    // text.
    auto c = fPreparedCommand ? std::move(fPreparedCommand) : NewCommand();
    c->fSQL = anSql;
    c->fSQLBuilder.reset();
    c->fExecutionMode = SQL;
    Queue(std::move(c));
    return true;
}

std::unique_ptr<TQueryResult> TAsyncDBExecutor::ExecuteSelect(const std::string& ASQL, bool doOpen, bool ReadOnly) {
    Lock lk = WaitForEmptyQueue();
    // Run under the lock, so no queued statement can use the connection during the select.
    return fImpl.ExecuteSelect(ASQL, doOpen, ReadOnly);
}

void TAsyncDBExecutor::BeginTransaction() {
    { WaitForEmptyQueue(); }
    // The inner braces have already released the lock, so the transaction call runs without it,
    // unlike a select.
    fImpl.BeginTransaction();
}

void TAsyncDBExecutor::CommitTransaction() {
    { WaitForEmptyQueue(); }
    fImpl.CommitTransaction();
}

void TAsyncDBExecutor::RollbackTransaction() {
    { WaitForEmptyQueue(); }
    fImpl.RollbackTransaction();
}

}  // namespace quor
