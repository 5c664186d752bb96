/*
 * Looks on disk for the Access and the SQLite form of one path, which differ in extension alone,
 * and picks one; the picked kind can then go to the second method to get the matching connection.
 */
#include "database/quordsadminado.LocalDb.Factory.h"

#include <filesystem>

#include "database/quordsadminSQLite.h"
#include "database/quordsadminaccess.h"
#include "platform/os/PathResolve.h"

namespace quor {

namespace {
std::string WithExt(const std::string& path, tSqlImplementation kind) {
    return std::filesystem::path(path).replace_extension(SqlImplementationFileExt(kind)).string();
}
}  // namespace

TDbConnectionFactoryResult TQuorDbConnectionFactory::GetSqlImplementationByFileExtension(
    const std::string& aFilePath, tSqlImplementation aPriority) {
    TDbConnectionFactoryResult r;
    r.SqlImplementation = aPriority;
    bool found[2] = {false, false};
    for (tSqlImplementation k : {Access, SQLLite}) {
        std::error_code ec;
        found[k] = std::filesystem::is_regular_file(os::ResolvePath(WithExt(aFilePath, k)), ec);
    }
    r.Found = found[Access] || found[SQLLite];
    // The priority stands when its own file exists or when neither does; with priority SQLLite and
    // just an Access file present, Access is taken.
    if (r.Found && !found[aPriority]) r.SqlImplementation = found[Access] ? Access : SQLLite;
    r.FilePath = WithExt(aFilePath, r.SqlImplementation);
    return r;
}

std::unique_ptr<TQuorDbConnection> TQuorDbConnectionFactory::GetInstanceBySqlImplementation(tSqlImplementation k) {
    if (k == Access) return std::make_unique<TQuorDSAdminAccess>();
    if (k == SQLLite) return std::make_unique<TQuorDSAdminSQLite>();
    return nullptr;
}

}  // namespace quor
