#pragma once
// The statement executor interface of a connection and the statement command that assembles one
// INSERT or UPDATE value by value and cuts it into passes of at most the column limit.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "database/dbSQLBuilder.h"
#include "database/queryResult.h"

namespace quor {


class TExecuteSqlCommand;

enum TExecuteCommandState : uint8_t { notSet, doInsert, doUpdate };
enum TCommandExecutionMode : uint8_t { SQL, SQLBuilder, Statement };

using tExecuteSql = std::function<bool(const std::string& ASQL, TDBSQLBuilder* ASQLBuilder, TExecuteSqlCommand* aCommand)>;
using tExecuteSelect = std::function<std::unique_ptr<TQueryResult>(const std::string& ASQL, bool doOpen, bool ReadOnly)>;
using tBeginTransaction = std::function<void()>;
using tCommitTransaction = std::function<void()>;
using tRollbackTransaction = std::function<void()>;

// Stream entries; the flag decides whether freeing an entry frees its stream.
class TQuorSqlStreamList {
public:
    explicit TQuorSqlStreamList(bool aOwnsStreams) : fOwnsStreams(aOwnsStreams) {}
    void Add(std::unique_ptr<tQuorSqlStream> aEntry);
    void SetOwnsStreams(bool aValue);
    bool OwnsStreams() const { return fOwnsStreams; }
    void Clear() { fItems.clear(); }
    bool Empty() const { return fItems.empty(); }
    int32_t Count() const { return static_cast<int32_t>(fItems.size()); }
    const std::vector<std::unique_ptr<tQuorSqlStream>>& Items() const { return fItems; }

private:
    std::vector<std::unique_ptr<tQuorSqlStream>> fItems;
    bool fOwnsStreams;
};

class TExecuteSqlCommand {
public:
    explicit TExecuteSqlCommand(bool ownsNoFreeStreams);
    ~TExecuteSqlCommand();

    void StartInsert() { fState = doInsert; }
    void StartUpdate(const std::string& aCondition) {
        fState = doUpdate;
        fBedingung = aCondition;
    }
    void StartUpdate(int32_t anId);
    // A value with a tag already present replaces it at its position.
    void AddValue(std::unique_ptr<tQuorSqlValue> aValue);
    void AddStream(std::unique_ptr<tQuorSqlStream> aStream) { fStreams.Add(std::move(aStream)); }
    void AddStreamNoFree(std::unique_ptr<tQuorSqlStream> aStream) { fStreamsNoFree.Add(std::move(aStream)); }
    // End (exclusive) of the values of pass aktDurchlauf.
    int32_t GetLimit(int32_t aktDurchlauf) const;
    int32_t PassCount() const;
    std::string GetStatement(const std::string& ATable, int32_t aktDurchlauf) const;
    // Runs every pass through fExecuteSQL. An insert of more values than the column limit needs
    // aWhereClauseAfter127 to select the inserted row for the later passes; without one it is
    // refused before anything runs.
    bool ExecuteSQLBuilder(const std::string& aTable, const std::string& aWhereClauseAfter127,
                           bool aUsePreparedStatement);
    bool ExecuteStatement(const std::string& ATable, const std::string& aWhereClauseAfter127);
    void Reset();
    std::unique_ptr<TDBSQLBuilder> CreatePassBuilder(const std::string& aTable, int32_t aPass) const;
    // The stream entry a value ":<tag>" of AddStream stands for, or none.
    const tQuorSqlStream* StreamOf(const tQuorSqlValue& aValue) const;

    std::string fSQL;
    std::unique_ptr<TDBSQLBuilder> fSQLBuilder;
    std::vector<std::unique_ptr<tQuorSqlValue>> fValues;
    std::map<std::string, size_t> fValuesIndices;
    TQuorSqlStreamList fStreamsNoFree;
    TQuorSqlStreamList fStreams;
    std::string fBedingung;
    std::string fTableName;
    TExecuteCommandState fState = notSet;
    int32_t fColLimit = 127;
    tExecuteSql fExecuteSQL;
    TCommandExecutionMode fExecutionMode = SQL;
    std::string fWhereClauseAfter127;  // given with the queued execute (asynchronous executor)
    tBeginTransaction fBeginTransaction;
    tCommitTransaction fCommitTransaction;
    tRollbackTransaction fRollbackTransaction;
};

class IDbExecutor {
public:
    virtual ~IDbExecutor() = default;
    virtual int32_t MaxNumberOfDbColumns() const = 0;
    virtual void SetMaxNumberOfDbColumns(int32_t aValue) = 0;
    virtual bool UsePreparedStatement() const = 0;
    virtual void SetUsePreparedStatement(bool aValue) = 0;
    virtual bool ExecuteSql(const std::string& anSql, TDBSQLBuilder* aBuilder) = 0;
    virtual std::unique_ptr<TQueryResult> ExecuteSelect(const std::string& ASQL, bool doOpen, bool ReadOnly) = 0;
    virtual void StartInsert() = 0;
    virtual void StartUpdate(const std::string& bed) = 0;
    virtual void StartUpdate(int32_t id) = 0;
    virtual void AddValue(std::unique_ptr<tQuorSqlValue> aValue) = 0;
    virtual void AddStream(std::unique_ptr<tQuorSqlStream> aStream) = 0;
    virtual void AddStreamNoFree(std::unique_ptr<tQuorSqlStream> aStream) = 0;
    virtual std::string GetStatement(const std::string& ATable, int32_t aktDurchlauf) = 0;
    virtual bool ExecuteStatement(const std::string& ATable, const std::string& aWhereClauseAfter127) = 0;
    virtual bool ExecuteSQLBuilder(const std::string& aTable, const std::string& aWhereClauseAfter127) = 0;
    virtual void BeginTransaction() = 0;
    virtual void CommitTransaction() = 0;
    virtual void RollbackTransaction() = 0;
    virtual void ResetValues() = 0;
    // Whether the calling thread is the executor's own worker (which must never wait for itself).
    virtual bool IsOwnWorkerThread() const { return false; }
    // Waits until nothing is queued or running (at once on the executor's own worker).
    virtual void WaitUntilIdle() {}
    // Whether nothing is queued or running.
    virtual bool Idle() { return true; }
};

// The five implementations a connection hands to its executor.
struct TDbImplementations {
    tExecuteSql ExecuteSql;
    tExecuteSelect ExecuteSelect;
    tBeginTransaction BeginTransaction;
    tCommitTransaction CommitTransaction;
    tRollbackTransaction RollbackTransaction;
};

}  // namespace quor
