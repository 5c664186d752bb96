/*
 * Supplies tests with fixed answers to the comment questions, a master file with small in-memory
 * records, and direct SQLite reads and writes that bypass the log classes. CommentProviderScope
 * puts TestCommentProvider into the dependency container, and the provider answers from static
 * texts that a test may change while the scope lives. MakeRec builds the records that LogFile then
 * takes apart through untyped pointers, so both depend on the layout of LogRec. Rows and Exec open
 * and close their own connection on each call and share no state with the rest.
 */
#pragma once
// Shared pieces of the version-control log tests: a comment provider, a record master file as the
// logs see it, and raw SQLite access to check what a log holds.
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/Quor.Dependency.Container.h"
#include "database/st_vcs.log.h"

namespace quor::test {

// The container is given this type and not an object, so the answers and the count are static: a
// test can set and read them without holding the instance.
class TestCommentProvider : public TObject, public IVCSCommentProvider {
public:
    static inline std::string Comment = "fixed";
    static inline std::string User = "anna@example";
    // Counts RequestComment calls only. CommentProviderScope leaves it as it is, so compare it
    // with a value taken or set beforehand.
    static inline int Requests = 0;
    TVCSCommentAnswer RequestComment(const TVCSCommentRequest&) override {
        ++Requests;
        return {Comment, "4.0.1"};
    }
    std::optional<TVCSCommentAnswer> RequestOptionalComment(const TVCSCommentRequest&) override { return std::nullopt; }
    void RequestUserName(std::string& aName) override { aName = User; }
};

// Registers the provider for the scope.
struct CommentProviderScope {
    // Puts the default texts back first, so that what an earlier test assigned does not carry
    // over.
    CommentProviderScope() {
        TestCommentProvider::Comment = "fixed";
        TestCommentProvider::User = "anna@example";
        TQuorDIContainer::Instance().RegisterComponent<TestCommentProvider>().Implements<IVCSCommentProvider>();
    }
    // Also runs when a failed ASSERT or an exception leaves the test early.
    ~CommentProviderScope() { TQuorDIContainer::Instance().UnregisterInterface<IVCSCommentProvider>(); }
};

#pragma pack(push, 1)
// Packed, so vcs starts at byte 8, directly after the key, and GetRSize counts no padding.
struct LogRec {
    char key[8];
    tVCSRec vcs;
};
#pragma pack(pop)

// A master file as the logs see it: records of a key and a revision record.
class LogFile : public IStammFile {
public:
    explicit LogFile(std::string name = "ART.DAT") : name_(std::move(name)) {}
    std::string GetVCSName() override { return name_; }
    std::string GetItemName() override { return "Article"; }
    int32_t GetRSize() override { return sizeof(LogRec); }
    // Reads the key up to its first zero byte, so at least one of the 8 bytes must be zero;
    // MakeRec ensures this.
    ShortString GetPrimary(const void* v) override { return std::string(static_cast<const LogRec*>(v)->key); }
    // The prefix makes the alias differ from the key: "A" gives "#A", while GetPrimaryMime gives
    // "A".
    std::string GetPrimaryAlias(const void* v) override { return "#" + GetPrimary(v).Str(); }
    std::string GetPrimaryMime(const void* v) override { return GetPrimary(v).Str(); }
    // Copies bytes because a packed record need not be aligned for tVCSRec.
    bool GetVCSRec(const void* v, tVCSRec& VCS) override {
        std::memcpy(&VCS, &static_cast<const LogRec*>(v)->vcs, sizeof VCS);
        return true;
    }
    ShortString GetHersteller(const void*) override { return ""; }
    tStammFileTypeEnum GetStammFileType() override { return tStammFileTypeEnum{}; }
    bool SupportsVCS() override { return true; }
    void FillOldFormatExtensionsIntoList(std::vector<std::string>&) override {}

private:
    std::string name_;
};

// Keeps at most 7 bytes of the key: "ARTICLE-1" is stored as "ARTICLE" and a closing zero.
inline LogRec MakeRec(const std::string& key, int32_t server, int32_t local) {
    LogRec r{};
    std::memcpy(r.key, key.data(), std::min(key.size(), sizeof r.key - 1));  // the rest stays zero
    r.vcs.revisionserver = server;
    r.vcs.revisionlocal = local;
    return r;
}

// A log of the older layout: comments and status and action texts in the history rows.
inline const char* const kOldLayout =
    "CREATE TABLE Quorvane (ID INTEGER PRIMARY KEY AUTOINCREMENT, Path_ TEXT);"
    "CREATE TABLE File (ID INTEGER PRIMARY KEY AUTOINCREMENT, QuorvaneID INTEGER, Name_ TEXT, Recsize_ INTEGER, Info_ TEXT);"
    "CREATE TABLE History (ID INTEGER PRIMARY KEY AUTOINCREMENT, FileID INTEGER, Key_ TEXT, KeyMime_ TEXT,"
    " LocalRev_ INTEGER, Status_ TEXT, Action_ TEXT, Comment_ TEXT, User_ TEXT, ChangeInfo_ TEXT, Date_ TEXT, Time_ TEXT);"
    "CREATE TABLE ChangeHistory (ID INTEGER PRIMARY KEY AUTOINCREMENT, HistoryID INTEGER NOT NULL, Status_ TEXT,"
    " Comment_ TEXT, ChangeInfo_ TEXT, User_ TEXT, Date_ TEXT, Time_ TEXT);"
    "CREATE TABLE CurrentRec (HistoryID INTEGER NOT NULL PRIMARY KEY);"
    "CREATE TABLE Extra (X TEXT);"
    "INSERT INTO Quorvane VALUES(1, '/old');"
    "INSERT INTO File VALUES(1, 1, 'ART.DAT', 24, 'Article');"
    "INSERT INTO History (FileID, Key_, Status_, Action_, Comment_) VALUES(1, 'A', 'changed', 'done', 'a');"
    "INSERT INTO History (FileID, Key_, Status_, Action_, Comment_) VALUES(1, 'B', 'deleted', 'x cad-error y', 'a');"
    "INSERT INTO History (FileID, Key_, Status_, Action_, Comment_) VALUES(1, 'C', 'new', '', NULL);"
    "INSERT INTO ChangeHistory (HistoryID, Status_, Comment_) VALUES(1, 'new', 'b');"
    "INSERT INTO CurrentRec VALUES(1);";

// Rows of a query as texts ("NULL" for NULL), columns joined by "|".
inline std::vector<std::string> Rows(const std::string& file, const std::string& sql) {
    sqlite3* db = nullptr;
    // Read-only, so a mistyped path does not create an empty database.
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    std::vector<std::string> out;
    // A query that cannot be prepared comes back as a single "ERROR ..." row, so a comparison with
    // the expected rows fails and shows the reason.
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        out.push_back(std::string("ERROR ") + sqlite3_errmsg(db));
    } else {
        while (sqlite3_step(st) == SQLITE_ROW) {
            std::string row;
            for (int c = 0; c < sqlite3_column_count(st); ++c) {
                if (c) row += "|";
                auto* t = sqlite3_column_text(st, c);
                // SQLite returns a null pointer for NULL, which must not be appended to a string.
                // A row of 1 and NULL becomes "1|NULL".
                row += t ? reinterpret_cast<const char*>(t) : "NULL";
            }
            out.push_back(row);
        }
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

// Creates the file if it is missing. Execution stops at the first failing statement; earlier ones
// outside a transaction stay in effect.
inline void Exec(const std::string& file, const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    char* err = nullptr;
    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
    // Copied before sqlite3_free releases the message; the throw waits until the connection is
    // closed.
    std::string e = err ? err : "";
    sqlite3_free(err);
    sqlite3_close(db);
    if (!e.empty()) throw std::runtime_error(e + " in " + sql);
}

}  // namespace quor::test
