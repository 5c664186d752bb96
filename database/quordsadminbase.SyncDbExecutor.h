/*
 * Values and streams collect in one command that lives as long as the executor; a start call
 * clears it, the add calls fill it, and an execute call turns it into SQL and hands that to the
 * connection's callback before returning. Direct SQL, selects and transactions skip this assembly
 * and go straight to the callbacks.
 */
#pragma once
// The statement executor that runs everything on the caller's thread.
#include "database/quordsadminbase.baseDbExecutor.h"

namespace quor {

class TSyncDBExecutor : public IDbExecutor {
public:
    explicit TSyncDBExecutor(TDbImplementations aImpl);

    // The limit is kept in the command itself, whose Reset leaves it alone, so it holds for later
    // statements too.
    int32_t MaxNumberOfDbColumns() const override { return fCommand->fColLimit; }
    void SetMaxNumberOfDbColumns(int32_t aValue) override { fCommand->fColLimit = aValue; }
    bool UsePreparedStatement() const override { return fUsePreparedStatement; }
    void SetUsePreparedStatement(bool aValue) override { fUsePreparedStatement = aValue; }
    bool ExecuteSql(const std::string& anSql, TDBSQLBuilder* aBuilder) override {
        // The command goes along even with finished SQL, so the callback sees whatever values are
        // pending; they are not cleared here.
        return fImpl.ExecuteSql(anSql, aBuilder, fCommand.get());
    }
    std::unique_ptr<TQueryResult> ExecuteSelect(const std::string& ASQL, bool doOpen, bool ReadOnly) override {
        return fImpl.ExecuteSelect(ASQL, doOpen, ReadOnly);
    }
    void StartInsert() override;
    void StartUpdate(const std::string& bed) override;
    void StartUpdate(int32_t id) override;
    void AddValue(std::unique_ptr<tQuorSqlValue> aValue) override { fCommand->AddValue(std::move(aValue)); }
    void AddStream(std::unique_ptr<tQuorSqlStream> aStream) override { fCommand->AddStream(std::move(aStream)); }
    // The command was built with false, so freeing the entry leaves the stream to the caller. Its
    // content is read only when a pass is built, so the stream must live until then.
    void AddStreamNoFree(std::unique_ptr<tQuorSqlStream> aStream) override {
        fCommand->AddStreamNoFree(std::move(aStream));
    }
    std::string GetStatement(const std::string& ATable, int32_t aktDurchlauf) override {
        return fCommand->GetStatement(ATable, aktDurchlauf);
    }
    bool ExecuteStatement(const std::string& ATable, const std::string& aWhereClauseAfter127) override {
        return fCommand->ExecuteStatement(ATable, aWhereClauseAfter127);
    }
    bool ExecuteSQLBuilder(const std::string& aTable, const std::string& aWhereClauseAfter127) override {
        return fCommand->ExecuteSQLBuilder(aTable, aWhereClauseAfter127, fUsePreparedStatement);
    }
    void BeginTransaction() override { fImpl.BeginTransaction(); }
    void CommitTransaction() override { fImpl.CommitTransaction(); }
    void RollbackTransaction() override { fImpl.RollbackTransaction(); }
    void ResetValues() override { fCommand->Reset(); }

private:
    TDbImplementations fImpl;
    std::unique_ptr<TExecuteSqlCommand> fCommand;
    // Read only by ExecuteSQLBuilder; ExecuteStatement runs without prepared parameters whatever
    // it says.
    bool fUsePreparedStatement = false;
};

}  // namespace quor
