#pragma once
// The statement executor that queues inserts, updates and finished statements for a worker
// thread of its own and runs them one after the other. Selects, statements with a caller's
// builder and transactions first wait until the queue has run empty. A queued statement that
// fails drops the statements queued behind it and is raised at the next wait.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "database/quordsadminbase.baseDbExecutor.h"

namespace quor {

class TAsyncDBExecutor : public IDbExecutor {
public:
    explicit TAsyncDBExecutor(TDbImplementations aImpl);
    // Runs every queued statement first.
    ~TAsyncDBExecutor() override;

    int32_t MaxNumberOfDbColumns() const override { return fMaxNumberOfDbColumns; }
    void SetMaxNumberOfDbColumns(int32_t aValue) override { fMaxNumberOfDbColumns = aValue; }
    bool UsePreparedStatement() const override { return fUsePreparedStatement; }
    void SetUsePreparedStatement(bool aValue) override { fUsePreparedStatement = aValue; }
    bool ExecuteSql(const std::string& anSql, TDBSQLBuilder* aBuilder) override;
    std::unique_ptr<TQueryResult> ExecuteSelect(const std::string& ASQL, bool doOpen, bool ReadOnly) override;
    void StartInsert() override;
    void StartUpdate(const std::string& bed) override;
    void StartUpdate(int32_t id) override;
    void AddValue(std::unique_ptr<tQuorSqlValue> aValue) override;
    void AddStream(std::unique_ptr<tQuorSqlStream> aStream) override;
    // A copy of the entry and its stream's content is queued; the caller's stream may go away.
    void AddStreamNoFree(std::unique_ptr<tQuorSqlStream> aStream) override;
    std::string GetStatement(const std::string& ATable, int32_t aktDurchlauf) override;
    bool ExecuteStatement(const std::string& ATable, const std::string& aWhereClauseAfter127) override;
    bool ExecuteSQLBuilder(const std::string& aTable, const std::string& aWhereClauseAfter127) override;
    void BeginTransaction() override;
    void CommitTransaction() override;
    void RollbackTransaction() override;
    void ResetValues() override;
    bool IsOwnWorkerThread() const override;
    void WaitUntilIdle() override;
    bool Idle() override;

    // "Async DB Executor (PID <id>)": the worker's name, with the creating thread's id.
    static std::string WorkerName(uint32_t aParentThreadID);
    uint32_t ParentThreadID() const { return fParentThreadID; }
    std::thread::native_handle_type WorkerHandle() { return fThread.native_handle(); }
    // The worker's system thread id (waits until the worker runs).
    uint32_t WorkerThreadId();

private:
    using Lock = std::unique_lock<std::recursive_mutex>;
    void Execute();
    // Waits until the queue has run empty (not on the worker itself) and hands out the monitor;
    // raises the failure of a queued statement once.
    Lock WaitForEmptyQueue();
    void Queue(std::unique_ptr<TExecuteSqlCommand> aCommand);
    TExecuteSqlCommand& Pending(const char* aWho);
    void StartCommand();
    std::unique_ptr<TExecuteSqlCommand> NewCommand();
    void RunCommand(TExecuteSqlCommand& aCommand);

    std::string fError;
    std::deque<std::unique_ptr<TExecuteSqlCommand>> fSqlQueue;
    std::recursive_mutex fMonitor;
    std::condition_variable_any fChanged;
    bool fRunning = false;
    bool fTerminate = false;
    uint32_t fWorkerThreadId = 0;
    TDbImplementations fImpl;
    uint32_t fParentThreadID;
    // Set by the caller's thread, read by the worker.
    std::atomic<bool> fUsePreparedStatement{false};
    int32_t fMaxNumberOfDbColumns = 127;
    std::unique_ptr<TExecuteSqlCommand> fPreparedCommand;
    std::thread fThread;
};

}  // namespace quor
