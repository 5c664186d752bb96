/*
 * Binds the executor's one reusable command to the connection's callbacks and clears it before
 * each new insert or update, so values left over from an unexecuted statement do not reach the
 * next.
 */
#include "database/quordsadminbase.SyncDbExecutor.h"

namespace quor {

TSyncDBExecutor::TSyncDBExecutor(TDbImplementations aImpl)
    : fImpl(std::move(aImpl)), fCommand(std::make_unique<TExecuteSqlCommand>(false)) {
    fCommand->fExecuteSQL = fImpl.ExecuteSql;
    fCommand->fBeginTransaction = fImpl.BeginTransaction;
    fCommand->fCommitTransaction = fImpl.CommitTransaction;
    fCommand->fRollbackTransaction = fImpl.RollbackTransaction;
}

void TSyncDBExecutor::StartInsert() {
    // Reset must come first, since it also clears the state that StartInsert sets.
    fCommand->Reset();
    fCommand->StartInsert();
}

void TSyncDBExecutor::StartUpdate(const std::string& bed) {
    fCommand->Reset();
    fCommand->StartUpdate(bed);
}

void TSyncDBExecutor::StartUpdate(int32_t id) {
    fCommand->Reset();
    fCommand->StartUpdate("WHERE ID=" + LongToStr(id));
}

}  // namespace quor
