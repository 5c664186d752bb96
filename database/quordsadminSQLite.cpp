#include "database/quordsadminSQLite.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>
#include <algorithm>

#include "base/TextRoutines.h"
#include "base/winlog.h"
#include "database/quordsadminSQLite.SchemaReader.h"
#include "platform/os/AtomicFile.h"
#include "platform/os/Files.h"
#include "platform/os/NewFiles.h"
#include "platform/os/PathResolve.h"
#include "platform/os/WinError.h"

namespace quor {

int32_t SQLiteBusyTimeoutMs = 5000;

namespace {

db::TFieldType FieldTypeOfDecl(const char* decl, int storage) {
    std::string d = decl ? decl : "";
    for (auto& c : d) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    if (d.find("INT") != std::string::npos) return db::ftLargeint;
    if (d.find("CHAR") != std::string::npos || d.find("TEXT") != std::string::npos || d.find("CLOB") != std::string::npos)
        return db::ftWideString;
    if (d.find("BLOB") != std::string::npos) return db::ftBlob;
    if (d.find("REAL") != std::string::npos || d.find("FLOA") != std::string::npos || d.find("DOUB") != std::string::npos)
        return db::ftFloat;
    if (d.find("BOOL") != std::string::npos) return db::ftBoolean;
    if (d.find("DATE") != std::string::npos || d.find("TIME") != std::string::npos) return db::ftDateTime;
    switch (storage) {
        case SQLITE_INTEGER: return db::ftLargeint;
        case SQLITE_FLOAT: return db::ftFloat;
        case SQLITE_TEXT: return db::ftWideString;
        case SQLITE_BLOB: return db::ftBlob;
        default: return db::ftUnknown;
    }
}

db::Variant ColumnValue(sqlite3_stmt* st, int c) {
    switch (sqlite3_column_type(st, c)) {
        case SQLITE_INTEGER: return static_cast<int64_t>(sqlite3_column_int64(st, c));
        case SQLITE_FLOAT: return sqlite3_column_double(st, c);
        case SQLITE_TEXT:
            return std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, c)),
                               static_cast<size_t>(sqlite3_column_bytes(st, c)));
        case SQLITE_BLOB: {
            auto* p = static_cast<const char*>(sqlite3_column_blob(st, c));
            return db::VarBytes{std::string(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(st, c)))};
        }
        default: return {};
    }
}

// Binds one value to the statement's parameter ":name" (nothing when the text has none).
void BindValue(sqlite3_stmt* st, const std::string& name, const db::Variant& v, db::TFieldType type) {
    int i = sqlite3_bind_parameter_index(st, (":" + name).c_str());
    if (i == 0) return;
    int rc;
    if (db::VarIsNull(v))
        rc = sqlite3_bind_null(st, i);
    else if (auto* b = std::get_if<bool>(&v))
        rc = sqlite3_bind_int64(st, i, *b ? 1 : 0);
    else if (auto* n = std::get_if<int64_t>(&v))
        rc = sqlite3_bind_int64(st, i, *n);
    else if (auto* d = std::get_if<double>(&v))
        rc = sqlite3_bind_double(st, i, *d);
    else if (auto* bytes = std::get_if<db::VarBytes>(&v))
        rc = type == db::ftMemo || type == db::ftWideMemo || type == db::ftFmtMemo
                 ? sqlite3_bind_text(st, i, bytes->Bytes.data(), static_cast<int>(bytes->Bytes.size()), SQLITE_TRANSIENT)
                 : sqlite3_bind_blob(st, i, bytes->Bytes.data(), static_cast<int>(bytes->Bytes.size()), SQLITE_TRANSIENT);
    else {
        std::string s = db::VarToStr(v);
        rc = sqlite3_bind_text(st, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK) throw db::EDatabaseError(sqlite3_errstr(rc));
}

// A stream's content for a parameter of a blob type (ftBlob .. ftWideMemo).
db::Variant StreamParam(const tQuorSqlStream& s, db::TFieldType type) {
    if (!db::IsBlobType(type)) throw ERangeError("Range check error");
    return db::VarBytes{s.ReadAll()};
}

}  // namespace

// ---- TQuorSQLiteDataset ----

namespace {
// SQLite reads a statement's text up to a NUL: the rest would be dropped without a word.
void RefuseNul(const std::string& aSql) {
    if (aSql.find('\0') != std::string::npos)
        throw db::EDatabaseError("SQLite: the statement text contains a NUL character: " + aSql.substr(0, aSql.find('\0')));
}
}  // namespace

TQuorSQLiteDataset::TQuorSQLiteDataset(sqlite3* aDb, const std::string& aSql) : fDb(aDb), fSql(aSql) {
    if (!fDb) throw db::EDatabaseError("SQLite: the connection is not open");
    RefuseNul(aSql);
    if (sqlite3_prepare_v2(fDb, aSql.c_str(), -1, &fStmt, nullptr) != SQLITE_OK) {
        std::string msg = SQLiteErrorMessage(fDb);
        sqlite3_finalize(fStmt);
        fStmt = nullptr;
        throw db::EDatabaseError(msg);
    }
    for (int i = 1; i <= sqlite3_bind_parameter_count(fStmt); ++i) {
        const char* n = sqlite3_bind_parameter_name(fStmt, i);
        if (n && n[0] == ':') Params.push_back({n + 1, db::ftUnknown, {}});
    }
}

TQuorSQLiteDataset::~TQuorSQLiteDataset() { sqlite3_finalize(fStmt); }

void TQuorSQLiteDataset::Bind() {
    sqlite3_reset(fStmt);
    for (auto& p : Params) BindValue(fStmt, p.Name, p.Value, p.DataType);
}

void TQuorSQLiteDataset::Open() {
    Bind();
    db::TMemDataSet rows;
    int cols = sqlite3_column_count(fStmt);
    int rc;
    bool typed = false;
    for (int c = 0; c < cols; ++c) rows.FieldDefs.push_back({sqlite3_column_name(fStmt, c), db::ftUnknown});
    while ((rc = sqlite3_step(fStmt)) == SQLITE_ROW) {
        if (!typed) {
            for (int c = 0; c < cols; ++c)
                rows.FieldDefs[static_cast<size_t>(c)].DataType =
                    FieldTypeOfDecl(sqlite3_column_decltype(fStmt, c), sqlite3_column_type(fStmt, c));
            typed = true;
        }
        std::vector<db::Variant> row;
        row.reserve(static_cast<size_t>(cols));
        for (int c = 0; c < cols; ++c) row.push_back(ColumnValue(fStmt, c));
        rows.Rows.push_back(std::move(row));
    }
    if (!typed)
        for (int c = 0; c < cols; ++c)
            rows.FieldDefs[static_cast<size_t>(c)].DataType = FieldTypeOfDecl(sqlite3_column_decltype(fStmt, c), SQLITE_NULL);
    std::string msg = rc == SQLITE_DONE ? std::string() : SQLiteErrorMessage(fDb);
    sqlite3_reset(fStmt);
    if (!msg.empty()) throw db::EDatabaseError(msg);
    fRows = std::move(rows);
    fRows.First();
}

int32_t TQuorSQLiteDataset::ExecSql(bool) {
    Bind();
    int rc;
    while ((rc = sqlite3_step(fStmt)) == SQLITE_ROW) {
    }
    std::string msg = rc == SQLITE_DONE ? std::string() : SQLiteErrorMessage(fDb);
    sqlite3_reset(fStmt);
    if (!msg.empty()) throw db::EDatabaseError(msg);
    return sqlite3_changes(fDb);
}

int32_t TQuorSQLiteDataset::GetFieldAsIntegerViaIndex(int32_t anIdx) {
    const auto& v = fRows.Value(anIdx);
    return db::VarIsNull(v) ? 0 : static_cast<int32_t>(db::TMemDataSet::AsInteger(v));
}

bool TQuorSQLiteDataset::IsFieldNull(const std::string& f) { return db::VarIsNull(fRows.FieldByName(f)); }

bool TQuorSQLiteDataset::SetParameterType(const std::string& aName, db::TFieldType aType) {
    for (auto& p : Params)
        if (strcasecmp(p.Name.c_str(), aName.c_str()) == 0) {
            p.DataType = aType;
            return true;
        }
    return false;
}

bool TQuorSQLiteDataset::SetParameterValue(const std::string& aName, const db::Variant& aValue) {
    for (auto& p : Params)
        if (strcasecmp(p.Name.c_str(), aName.c_str()) == 0) {
            p.Value = aValue;
            return true;
        }
    return false;
}

// ---- files SQLite makes beside a database ----

// SQLite would make a database's journal (and write-ahead log, super-journal) itself, with the
// database's mode but the writer's own group. A layer over the default file system makes each
// with the database's group and mode before SQLite opens it, so that a journal a killed program
// leaves is every team member's to roll back.
namespace {
namespace teamvfs {

// The file system a layer wraps (whatever is the default when a database is opened: tests put
// one of their own there) is kept as its application data; every call but the open goes to it.
sqlite3_vfs* Base(sqlite3_vfs* layer) { return static_cast<sqlite3_vfs*>(layer->pAppData); }

// The database a file beside it belongs to; empty when it has none.
std::string DatabaseOf(const char* zName, int flags) {
    if (flags & (SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_WAL)) return sqlite3_filename_database(zName);
    if (flags & SQLITE_OPEN_SUPER_JOURNAL) {  // "<database>-mj<random>"
        std::string n = zName;
        const size_t at = n.rfind("-mj");
        return at == std::string::npos ? std::string() : n.substr(0, at);
    }
    return {};
}

constexpr int kBeside = SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_WAL | SQLITE_OPEN_SUPER_JOURNAL;

// Gives the file at `path` the group and mode of the database; nothing when it has them.
void GiveRightsOf(const std::string& database, const char* path) {
    struct stat db {}, own {};
    if (::stat(database.c_str(), &db) != 0 || ::lstat(path, &own) != 0 || !S_ISREG(own.st_mode)) return;
    if (own.st_gid == db.st_gid && (own.st_mode & 07777) == os::SideFileMode(db)) return;
    const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    os::GiveSideFileRights(fd, db);
    ::close(fd);
}

// A journal that a killed program left with a group or mode this user may not write (made before
// journals took the database's): SQLite opens such a journal only to take its change back, under
// the database's exclusive lock, so no live writer uses it. Where this user may read it, a copy
// with the database's group and mode takes its name, and the change is taken back from that.
bool RemakeJournal(const std::string& database, const char* path) {
    struct stat db {};
    if (::stat(database.c_str(), &db) != 0) return false;
    const int in = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (in < 0) return false;
    const std::filesystem::path journal(path);
    const std::string temp = (journal.parent_path() / os::WholeHiddenSideName(journal.filename().string(), ".remade")).string();
    ::unlink(temp.c_str());  // one a program killed here left
    const int out = os::CreateSideFile(temp, &db);
    bool ok = out >= 0;
    char buf[64 * 1024];
    for (off_t at = 0; ok;) {
        const ssize_t n = ::pread(in, buf, sizeof buf, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = os::PWriteAll(out, buf, static_cast<size_t>(n), at);
        at += n;
    }
    ::close(in);
    ok = ok && ::fsync(out) == 0 && ::rename(temp.c_str(), path) == 0;
    if (out >= 0) ::close(out);
    if (!ok) ::unlink(temp.c_str());
    if (ok) DebugLog(std::string("SQLite: the journal \"") + path + "\" was remade with the database's group and mode", 76);
    return ok;
}

TSQLiteStepHook gStepHook;
void Step(const char* step) {
    if (gStepHook) gStepHook(step);
}

// Makes the journal (or super-journal) `path` of `database` before SQLite opens it, so that it
// never stands under its name without the database's group and mode, even for a moment in which
// its maker may be killed: it is made as ".<name>.making" beside it, given them, and then takes the
// name. SQLite makes these only while it holds the database's writer lock, so a ".making" file
// there is one a killed writer left, and a journal that stands is one SQLite has judged not to be
// pending: it is replaced (as SQLite would rewrite it), unless `exclusive` asks for a new name.
// Answers SQLITE_OK, SQLITE_CANTOPEN, or SQLITE_NOTFOUND where it could not be made this way (a
// folder where another user's leftover blocks the name): the base file system then makes it.
int MakeBeside(const std::string& database, const char* path, bool exclusive) {
    struct stat db {};
    if (::stat(database.c_str(), &db) != 0) return SQLITE_NOTFOUND;
    const std::filesystem::path journal(path);
    const std::string temp = (journal.parent_path() / os::WholeHiddenSideName(journal.filename().string(), ".making")).string();
    ::unlink(temp.c_str());
    const int fd = os::CreateSideFile(temp, &db);
    if (fd < 0) return SQLITE_NOTFOUND;
    Step("journal made");
    int r = exclusive ? ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path, RENAME_NOREPLACE) : ::rename(temp.c_str(), path);
    if (r != 0 && errno == EINVAL) {  // a file system without it: no one else makes the name meanwhile
        struct stat there {};
        r = ::lstat(path, &there) == 0 ? (errno = EEXIST, -1) : ::rename(temp.c_str(), path);
    }
    const int e = errno;
    ::close(fd);
    if (r != 0) {
        ::unlink(temp.c_str());
        DebugLog(std::string("SQLite: the journal \"") + path + "\" could not be made: " + std::strerror(e), 76);
        return SQLITE_CANTOPEN;
    }
    Step("journal placed");
    return SQLITE_OK;
}

int Open(sqlite3_vfs* layer, sqlite3_filename zName, sqlite3_file* file, int flags, int* outFlags) {
    sqlite3_vfs* const base = Base(layer);
    const std::string database = zName && (flags & kBeside) ? DatabaseOf(zName, flags) : std::string();
    // A journal is made here, with the database's group and mode from the start; the base file
    // system opens it then. A write-ahead log (not used: the journal is deleted after each commit)
    // is made by the base and given them after.
    bool made = false;
    if (zName && (flags & SQLITE_OPEN_MAIN_DB) && (flags & SQLITE_OPEN_CREATE)) {
        // A new database is made by the one maker (a team's folder gives it the team's group and
        // rights); the base file system then opens it as an existing, empty one.
        const int fd = os::MakeNewFile(zName, O_RDWR | O_EXCL | O_NONBLOCK, 0666);
        if (fd >= 0) ::close(fd);
    }
    if (!database.empty() && (flags & SQLITE_OPEN_CREATE) && (flags & (SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_SUPER_JOURNAL))) {
        const int rc = MakeBeside(database, zName, (flags & SQLITE_OPEN_EXCLUSIVE) != 0);
        if (rc == SQLITE_CANTOPEN) return rc;
        made = rc == SQLITE_OK;
    }
    int got = 0;
    int rc = base->xOpen(base, zName, file, made ? flags & ~SQLITE_OPEN_EXCLUSIVE : flags, &got);
    if (!database.empty()) {
        if (rc == SQLITE_OK && (flags & SQLITE_OPEN_CREATE) && !made) {
            GiveRightsOf(database, zName);
        } else if ((flags & SQLITE_OPEN_MAIN_JOURNAL) && !(flags & SQLITE_OPEN_CREATE) &&
                   (flags & SQLITE_OPEN_READWRITE) && (rc != SQLITE_OK || (got & SQLITE_OPEN_READONLY)) &&
                   ::faccessat(AT_FDCWD, zName, R_OK, AT_EACCESS) == 0 && ::faccessat(AT_FDCWD, zName, W_OK, AT_EACCESS) != 0) {
            if (rc == SQLITE_OK && file->pMethods) file->pMethods->xClose(file);
            file->pMethods = nullptr;
            if (RemakeJournal(database, zName)) {
                got = 0;
                rc = base->xOpen(base, zName, file, flags, &got);
            } else {
                rc = SQLITE_CANTOPEN;
            }
        }
    }
    if (outFlags) *outFlags = got;
    return rc;
}

int Delete(sqlite3_vfs* v, const char* z, int sync) { return Base(v)->xDelete(Base(v), z, sync); }
int Access(sqlite3_vfs* v, const char* z, int f, int* out) { return Base(v)->xAccess(Base(v), z, f, out); }
int FullPathname(sqlite3_vfs* v, const char* z, int n, char* out) { return Base(v)->xFullPathname(Base(v), z, n, out); }
void* DlOpen(sqlite3_vfs* v, const char* z) { return Base(v)->xDlOpen(Base(v), z); }
void DlError(sqlite3_vfs* v, int n, char* out) { Base(v)->xDlError(Base(v), n, out); }
void (*DlSym(sqlite3_vfs* v, void* h, const char* z))(void) { return Base(v)->xDlSym(Base(v), h, z); }
void DlClose(sqlite3_vfs* v, void* h) { Base(v)->xDlClose(Base(v), h); }
int Randomness(sqlite3_vfs* v, int n, char* out) { return Base(v)->xRandomness(Base(v), n, out); }
int Sleep(sqlite3_vfs* v, int us) { return Base(v)->xSleep(Base(v), us); }
int CurrentTime(sqlite3_vfs* v, double* t) { return Base(v)->xCurrentTime(Base(v), t); }
int GetLastError(sqlite3_vfs* v, int n, char* out) { return Base(v)->xGetLastError ? Base(v)->xGetLastError(Base(v), n, out) : 0; }
int CurrentTimeInt64(sqlite3_vfs* v, sqlite3_int64* t) { return Base(v)->xCurrentTimeInt64(Base(v), t); }

// The layer over the default file system as it is now; null when there is none.
const char* Name() {
    static std::mutex lock;
    static std::vector<std::unique_ptr<std::pair<sqlite3_vfs, std::string>>> layers;  // registered for good
    std::lock_guard<std::mutex> g(lock);
    sqlite3_vfs* base = sqlite3_vfs_find(nullptr);
    if (!base) return nullptr;
    for (const auto& l : layers)
        if (&l->first == base) return l->first.zName;  // the layer is the default itself
    for (const auto& l : layers)
        if (Base(&l->first) == base && l->first.szOsFile == base->szOsFile && l->first.mxPathname == base->mxPathname)
            return l->first.zName;
    auto layer = std::make_unique<std::pair<sqlite3_vfs, std::string>>();
    layer->second = "quor-team-" + std::to_string(layers.size());
    sqlite3_vfs& v = layer->first;
    v = sqlite3_vfs{};
    v.iVersion = std::min(base->iVersion, 2);
    v.szOsFile = base->szOsFile;
    v.mxPathname = base->mxPathname;
    v.zName = layer->second.c_str();
    v.pAppData = base;
    v.xOpen = Open;
    v.xDelete = Delete;
    v.xAccess = Access;
    v.xFullPathname = FullPathname;
    v.xDlOpen = base->xDlOpen ? DlOpen : nullptr;
    v.xDlError = base->xDlError ? DlError : nullptr;
    v.xDlSym = base->xDlSym ? DlSym : nullptr;
    v.xDlClose = base->xDlClose ? DlClose : nullptr;
    v.xRandomness = Randomness;
    v.xSleep = Sleep;
    v.xCurrentTime = CurrentTime;
    v.xGetLastError = GetLastError;
    if (v.iVersion >= 2) v.xCurrentTimeInt64 = base->xCurrentTimeInt64 ? CurrentTimeInt64 : nullptr;
    if (v.iVersion >= 2 && !v.xCurrentTimeInt64) v.iVersion = 1;
    if (sqlite3_vfs_register(&v, 0) != SQLITE_OK) return nullptr;
    layers.push_back(std::move(layer));
    return layers.back()->first.zName;
}

}  // namespace teamvfs
}  // namespace

std::string SQLiteErrorMessage(sqlite3* aDb) {
    std::string msg = sqlite3_errmsg(aDb);
    const int code = sqlite3_errcode(aDb) & 0xFF;
    const char* file = code == SQLITE_CANTOPEN || code == SQLITE_IOERR ? sqlite3_db_filename(aDb, "main") : nullptr;
    if (!file || !*file) return msg;
    // A journal left by a program killed inside a change, in its own group: SQLite takes what it
    // cannot read for a change to take back and cannot go on.
    const std::string journal = std::string(file) + "-journal";
    if (::faccessat(AT_FDCWD, journal.c_str(), R_OK, AT_EACCESS) == 0 || errno != EACCES) return msg;
    return msg + " (this user may not read the journal \"" + journal +
           "\" beside the database: its group or mode is narrower than the database's)";
}

void SetSQLiteJournalStepHookForTests(TSQLiteStepHook aHook) { teamvfs::gStepHook = std::move(aHook); }

namespace {
// A journal a writer killed right after making it leaves empty: SQLite takes it for none, so only
// the next change would replace it. It is removed under the writer lock (while that is held no
// live writer has a journal of its own), so that an open leaves no journal behind.
void RemoveEmptyJournal(sqlite3* aDb) {
    const char* file = sqlite3_db_filename(aDb, "main");
    if (!file || !*file || sqlite3_db_readonly(aDb, "main") != 0) return;
    const std::string journal = std::string(file) + "-journal";
    auto empty = [&] {
        struct stat st {};
        return ::lstat(journal.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0;
    };
    if (!empty() || sqlite3_exec(aDb, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return;
    if (empty()) ::unlink(journal.c_str());
    sqlite3_exec(aDb, "ROLLBACK", nullptr, nullptr, nullptr);
}
}  // namespace

// ---- TQuorDSAdminSQLite ----

const std::vector<std::string>& TQuorDSAdminSQLite::ConnectPragmas() {
    // A rollback journal in a file beside the database: a process killed in the middle of a commit
    // leaves a journal that the next opener rolls back. (Without a journal a failed statement keeps
    // part of its rows; one in memory dies with the process and leaves a cut file.) The log may lie
    // on a share used by several workstations, where the write-ahead log's shared memory does not
    // work, so the journal is deleted after each commit.
    static const std::vector<std::string> pragmas = {"PRAGMA synchronous = OFF",  "PRAGMA page_size = 4096",
                                                     "PRAGMA cache_size = 32768", "PRAGMA temp_store = MEMORY",
                                                     "PRAGMA journal_mode = DELETE", "PRAGMA foreign_keys = 1"};
    return pragmas;
}

TQuorDSAdminSQLite::TQuorDSAdminSQLite() { Executor().SetMaxNumberOfDbColumns(2000); }

TQuorDSAdminSQLite::~TQuorDSAdminSQLite() {
    SetUseAsyncExecutor(false);
    if (fSqlite && UseAutoTransactions) {
        try {
            while (InTransaction()) CommitTransaction();
        } catch (const std::exception& e) {
            DebugLog(std::string("TQuorDSAdminSQLite: commit at close failed: ") + e.what(), 76);
        }
    }
    resetPreparedStatement();
    fParamQuery.reset();
    if (fSqlite) sqlite3_close_v2(fSqlite);
    fSqlite = nullptr;
}

void TQuorDSAdminSQLite::Exec(const std::string& aSql) {
    if (!fSqlite) throw db::EDatabaseError("SQLite: the connection is not open");
    RefuseNul(aSql);
    char* err = nullptr;
    if (sqlite3_exec(fSqlite, aSql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        std::string msg = SQLiteErrorMessage(fSqlite);  // the same text as err, and the journal named
        sqlite3_free(err);
        throw db::EDatabaseError(msg);
    }
}

bool TQuorDSAdminSQLite::SetDatabase(const std::string& aDatabaseFile, bool aConnect) {
    fFqPath = aDatabaseFile;
    if (aConnect) return Connect();
    return true;
}

bool TQuorDSAdminSQLite::Connect() {
    if (Connected) return true;
    try {
        if (fFqPath.empty()) throw db::EDatabaseError("TQuorDSAdminSQLite.Connect: no database file is set");
        // A stand-in a killed placement left is completed or removed, never opened as a database
        // (an empty file reads as one without tables): one this user may not settle is refused.
        if (!os::FinishPlacing(fFqPath) && os::GetLastError() == os::ERROR_FILE_CHECKED_OUT)
            throw db::EDatabaseError("The database \"" + fFqPath + "\" cannot be opened: " +
                                     os::SysErrorMessage(os::ERROR_FILE_CHECKED_OUT));
        // A named pipe or a device in the file's place would hang the first read: refused at once.
        struct stat st {};
        if (::stat(os::ResolvePath(fFqPath).c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            throw db::EDatabaseError("The database \"" + fFqPath + "\" is not a regular file");
        sqlite3* db = nullptr;
        int rc = sqlite3_open_v2(os::ResolvePath(fFqPath).c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                 teamvfs::Name());
        if (rc != SQLITE_OK) {
            std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
            sqlite3_close_v2(db);
            throw db::EDatabaseError(msg + ": " + fFqPath);
        }
        fSqlite = db;
        // Another workstation's write holds the file for a moment: wait for it instead of failing.
        sqlite3_busy_timeout(fSqlite, SQLiteBusyTimeoutMs);
        for (auto& p : ConnectPragmas()) Exec(p);
        RemoveEmptyJournal(fSqlite);
        Connected = true;
        return true;
    } catch (const std::exception& e) {
        if (fSqlite) sqlite3_close_v2(fSqlite);
        fSqlite = nullptr;
        Connected = false;
        Error = e.what();
        DebugLog("TQuorDSAdminSQLite.Connect() Error = " + Error, 76);
        return false;
    }
}

namespace {
bool HeldExclusive(const std::string& aFile, const std::function<bool(sqlite3*)>& aWhileHeld) {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(os::ResolvePath(aFile).c_str(), &db, SQLITE_OPEN_READWRITE, teamvfs::Name());
    if (rc != SQLITE_OK) {
        std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close_v2(db);
        throw db::EDatabaseError(msg + ": " + aFile);
    }
    sqlite3_busy_timeout(db, SQLiteBusyTimeoutMs);
    // Taking the lock reads the file, which first takes back a change a killed writer left.
    if (sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        const int code = sqlite3_extended_errcode(db) & 0xff;
        std::string msg = SQLiteErrorMessage(db);
        sqlite3_close_v2(db);
        if (code == SQLITE_BUSY || code == SQLITE_LOCKED) return false;
        throw db::EDatabaseError(msg + ": " + aFile);
    }
    bool done = false;
    try {
        done = aWhileHeld(db);
    } catch (...) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close_v2(db);
        throw;
    }
    if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);  // nothing was changed
    sqlite3_close_v2(db);
    return done;
}
}  // namespace

bool TQuorDSAdminSQLite::WhileHeldExclusive(const std::string& aFile, const std::function<bool()>& aWhileHeld) {
    return HeldExclusive(aFile, [&](sqlite3*) { return aWhileHeld(); });
}

bool TQuorDSAdminSQLite::SetAsideWhileHeld(const std::string& aFile, const std::function<bool()>& aStillDue,
                                           const std::function<void()>& aMove, int32_t aMark) {
    return HeldExclusive(aFile, [&](sqlite3* db) {
        if (!aStillDue()) return false;
        // The mark is committed before the move: the journal of its change goes with the commit,
        // so none follows the file's name to the file made after it.
        const std::string mark = "PRAGMA user_version = " + std::to_string(aMark) + "; COMMIT";
        if (sqlite3_exec(db, mark.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
            throw db::EDatabaseError(SQLiteErrorMessage(db) + ": " + aFile);
        aMove();
        return true;
    });
}

bool TQuorDSAdminSQLite::NamesAnotherFile(int32_t aMark) {
    if (!fSqlite) return false;
    int moved = 0;
    if (sqlite3_file_control(fSqlite, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK && moved) return true;
    // A share's mount may show the name's new file under the old one's number: the mark tells.
    return aMark != 0 && FileMark() == aMark;
}

int32_t TQuorDSAdminSQLite::FileMark() {
    if (!fSqlite) return 0;
    sqlite3_stmt* st = nullptr;
    int32_t mark = 0;
    if (sqlite3_prepare_v2(fSqlite, "PRAGMA user_version", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        mark = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    return mark;
}

bool TQuorDSAdminSQLite::Disconnect() {
    if (UseAutoTransactions)
        while (InTransaction()) CommitTransaction();
    fParamQuery.reset();
    if (fSqlite) sqlite3_close_v2(fSqlite);
    fSqlite = nullptr;
    fDefaultTransaction = false;
    Connected = false;
    return true;
}

bool TQuorDSAdminSQLite::InTransaction() const {
    if (UseAutoTransactions) return fSqlite && !sqlite3_get_autocommit(fSqlite);
    return TQuorDSAdminBase::InTransaction();
}

bool TQuorDSAdminSQLite::ReadOnlyFile() const { return fSqlite && sqlite3_db_readonly(fSqlite, "main") == 1; }

std::string TQuorDSAdminSQLite::WriteRefusal() const {
    if (!fSqlite) return {};
    if (ReadOnlyFile()) return "The database \"" + fFqPath + "\" may only be read by this user.";
    const std::filesystem::path file(os::ResolvePath(fFqPath));
    std::string folder = file.parent_path().string();
    if (folder.empty()) folder = ".";
    // The journal that takes a change back after a crash is a file beside the database.
    if (::access(folder.c_str(), W_OK | X_OK) != 0 && (errno == EACCES || errno == EROFS || errno == EPERM))
        return "The database \"" + fFqPath + "\" cannot be changed by this user: the folder \"" + folder +
               "\" may not be written, and every change keeps its journal there.";
    return {};
}

// A write transaction takes the file's write lock when it begins (waiting up to the busy
// timeout), so two writers never both read and then both try to write, which one of them would
// have to give up without waiting.
void TQuorDSAdminSQLite::BeginWrite() {
    const std::string refusal = WriteRefusal();
    if (!refusal.empty()) throw db::EDatabaseError(refusal);
    Exec("BEGIN IMMEDIATE");
}

void TQuorDSAdminSQLite::DoBeginTransaction() {
    BeginWrite();
    fDefaultTransaction = true;
    fInTransaction = true;
}

void TQuorDSAdminSQLite::RollbackOpenTransaction() {
    // Some failures (a full disk, an I/O error) have rolled the transaction back already.
    if (fSqlite && !sqlite3_get_autocommit(fSqlite)) sqlite3_exec(fSqlite, "ROLLBACK", nullptr, nullptr, nullptr);
}

// A COMMIT that fails (a reader holds the file past the busy timeout) rolls the transaction back,
// so that the file's write lock goes at once and nothing of it is committed later by surprise;
// the failure is raised.
void TQuorDSAdminSQLite::DoCommitTransaction() {
    if (fDefaultTransaction) {
        try {
            Exec("COMMIT");
        } catch (...) {
            RollbackOpenTransaction();
            fDefaultTransaction = false;
            fInTransaction = false;
            throw;
        }
        fDefaultTransaction = false;
    }
    fInTransaction = false;
}

void TQuorDSAdminSQLite::DoRollbackTransaction() {
    if (fDefaultTransaction) RollbackOpenTransaction();
    fDefaultTransaction = false;
    fInTransaction = false;
}

bool TQuorDSAdminSQLite::CreateDatabase(const std::string& aDatabaseFile, bool aSet) {
    DebugLog("TQuorDSAdminSQLite.CreateDatabase Start", 76);
    fFqPath = aDatabaseFile;
    SetFileNames(aDatabaseFile);
    bool ok = true;
    if (aSet) {
        try {
            SetDatabase(aDatabaseFile, false);
        } catch (const std::exception& e) {
            Error = e.what();
            DebugLog("Error: " + Error, 76);
            ok = false;
        }
    }
    DebugLog("TQuorDSAdminSQLite.CreateDatabase End", 76);
    return ok;
}

std::vector<std::string> TQuorDSAdminSQLite::GetTables() {
    std::vector<std::string> out;
    for (auto& r : TQuordsadminSQLiteSchemaReader::Query(fSqlite, "SELECT name FROM sqlite_master WHERE type='table' "
                                                                  "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY name"))
        out.push_back(r[0]);
    return out;
}

bool TQuorDSAdminSQLite::TableExists(const std::string& aTableName, bool) {
    for (auto& t : GetTables())
        if (StringsEqual(t, aTableName, true)) return true;
    return false;
}

bool TQuorDSAdminSQLite::FieldExists(const std::string& aTableName, const std::string& aFieldName) {
    std::vector<std::string> names;
    GetFieldNames(aTableName, names);
    for (auto& n : names)
        if (StringsEqual(n, aFieldName, true)) return true;
    return false;
}

void TQuorDSAdminSQLite::GetFieldNames(const std::string& aTable, std::vector<std::string>& AStrings) {
    AStrings.clear();
    TQuordsadminSQLiteSchemaReader(fSqlite).GetFieldNames(aTable, AStrings);
}

std::unique_ptr<TQueryResult> TQuorDSAdminSQLite::CreateQueryResult(const std::string& aSqlStmt, bool aUpdatableDataset) {
    return ExecuteSelectCallBack(aSqlStmt, false, !aUpdatableDataset);
}

std::shared_ptr<IDBSchemaReader> TQuorDSAdminSQLite::GetSchemaReader() {
    return std::make_shared<TQuordsadminSQLiteSchemaReader>(fSqlite);
}

std::unique_ptr<TQueryResult> TQuorDSAdminSQLite::ExecuteSelectCallBack(const std::string& aSql, bool doOpen,
                                                                        bool ReadOnly) {
    if (!ReadOnly) throw Exception("TQuorDSAdminSQLite.ExecuteSelectCallBack: TQuorSQLiteDataset isn't updatable.");
    auto ds = std::make_unique<TQuorSQLiteDataset>(fSqlite, aSql);
    if (doOpen) {
        ds->Open();
        ds->First();
    }
    return ds;
}

bool TQuorDSAdminSQLite::ExecuteSqlCallBack(const std::string& ASQL, TDBSQLBuilder* ASQLBuilder,
                                            TExecuteSqlCommand* aCommand) {
    if (!Connect()) {
        ReportSqlError(ASQL);
        return false;
    }
    bool ownTransaction = false;
    try {
        if (!InTransaction() && UseAutoTransactions) BeginTransaction();
        if (!InTransaction()) {
            BeginWrite();
            ownTransaction = true;
        }
        std::unique_ptr<TQuorSQLiteDataset> query;
        // The last parameter query is kept: a run of inserts of one shape compiles once.
        auto paramQuery = [&] {
            if (fParamQuery && fParamQuery->SQL() == ASQL) {
                query = std::move(fParamQuery);
            } else {
                fParamQuery.reset();
                query = std::make_unique<TQuorSQLiteDataset>(fSqlite, ASQL);
            }
            query->Params.clear();
        };
        if (ASQLBuilder && (ASQLBuilder->HasStreams() || ASQLBuilder->ValuesAsParams() || ASQLBuilder->HasVariantValues())) {
            paramQuery();
            if (ASQLBuilder->ValuesAsParams() || ASQLBuilder->HasVariantValues()) {
                for (auto& v : ASQLBuilder->Values()) {
                    db::TParam p{v->ftag, v->fFieldType, {}};
                    if (v->fValueInStreams) {
                        os::TStream* s = ASQLBuilder->GetStream(v->ftag);
                        if (s && s->Size() > 0) {
                            tQuorSqlStream view(v->ftag, s, v->fFieldType);
                            view.ownsStream = false;
                            p.Value = StreamParam(view, v->fFieldType);
                        }
                    } else if (auto* vv = dynamic_cast<const TQuorSqlVariantValue*>(v.get())) {
                        p.Value = vv->fVariantValue;
                    } else if (ASQLBuilder->ValueAsParameter(*v)) {
                        p.Value = db::TypedValueOfText(v->fvalue, v->fFieldType);
                    }
                    query->Params.push_back(std::move(p));
                }
            } else {
                for (auto& s : ASQLBuilder->Streams()) {
                    db::TParam p{s->Tag, s->FieldType, {}};
                    if (s->Stream && s->Stream->Size() > 0)
                        p.Value = StreamParam(*s, s->FieldType);
                    else if (s->FieldType == db::ftString)
                        p.Value = std::string();
                    query->Params.push_back(std::move(p));
                }
            }
        } else if (aCommand && (!aCommand->fStreams.Empty() || !aCommand->fStreamsNoFree.Empty())) {
            paramQuery();
            for (auto* list : {&aCommand->fStreams, &aCommand->fStreamsNoFree})
                for (auto& e : list->Items())
                    if (e->Stream) query->Params.push_back({e->Tag, db::ftBlob, db::VarBytes{e->ReadAll()}});
        }
        ++fStatementCount;
        try {
            if (query) {
                query->ExecSql(false);
                fParamQuery = std::move(query);
            } else {
                Exec(ASQL);
            }
        } catch (const std::exception& e) {
            DebugLog("Fehler bei dem Ausführen des Statements \"" + ASQL + "\": " + e.what(), 76);
            throw;
        }
        if (ASQLBuilder && ASQLBuilder->ReceiveInsertedID()) {
            ASQLBuilder->SetInsertedAutoIncID(0);
            TQuorSQLiteDataset id(fSqlite, GetSelectStatementForLastInsertedId());
            id.Open();
            if (!id.Eof()) ASQLBuilder->SetInsertedAutoIncID(id.GetFieldAsIntegerViaIndex(0));
        }
        if (UseAutoTransactions) {
            if (fStatementCount > fStatementLimit) {
                CommitTransaction();
                BeginTransaction();
                fStatementCount = 0;
            }
        } else if (ownTransaction) {
            Exec("COMMIT");
            ownTransaction = false;
        }
        return true;
    } catch (const std::exception& e) {
        Error = e.what();
        if (ownTransaction) RollbackOpenTransaction();
        ReportSqlError(ASQL);
        return false;
    } catch (...) {
        // Whatever a callback threw, the statement's own transaction does not stay open.
        if (ownTransaction) RollbackOpenTransaction();
        throw;
    }
}

}  // namespace quor
