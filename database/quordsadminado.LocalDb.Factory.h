#pragma once
// Chooses between the Access and the SQLite form of a database by the files present and makes
// the matching connection.
#include <memory>
#include <string>

#include "database/quordsadminAdo.LocalDb.h"

namespace quor {

class TQuorDbConnectionFactory {
public:
    static TDbConnectionFactoryResult GetSqlImplementationByFileExtension(const std::string& aFilePath,
                                                                          tSqlImplementation aPriorityImplementation);
    static std::unique_ptr<TQuorDbConnection> GetInstanceBySqlImplementation(tSqlImplementation aSqlImplementation);
};

}  // namespace quor
