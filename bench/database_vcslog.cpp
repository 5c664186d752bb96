// The version-control log on SQLite: 40,000 saves with distinct comments (time per 10,000: the
// cost of a save must not grow with the log); 100,000 logged changes through the server log; and,
// in a log of 100,000 rows, saves of new records and lookups of one key's current row and history
// through the log database beside the same statements run on raw sqlite3 in the same run.
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/Quor.Dependency.Container.h"
#include "database/quordsadminSQLite.h"
#include "base/TextRoutines.h"
#include "database/st_vcs.log.h"
#include "support/TempDir.h"

using namespace quor;

namespace {

// Twice kKeys, so the log pass runs over the keys two times.
constexpr int kChanges = 100000;
constexpr int kKeys = 50000;  // two rows per key
constexpr int kLookups = 2000;
constexpr int kSaves = 2000;

// Comments are "bench" unless gDistinct is set: then each request gets a comment of its own.
bool gDistinct = false;
// Counts on for the whole run and only while gDistinct is set, so no two requests get the same
// comment.
int gCommentNo = 0;

// Answers the log's comment and user name requests without a dialog. main() registers it in the
// container before the first log is created and removes it at the end.
class Provider : public TObject, public IVCSCommentProvider {
public:
    TVCSCommentAnswer RequestComment(const TVCSCommentRequest&) override {
        return {gDistinct ? "comment " + std::to_string(++gCommentNo) : std::string("bench"), "1.0"};
    }
    std::optional<TVCSCommentAnswer> RequestOptionalComment(const TVCSCommentRequest&) override { return std::nullopt; }
    void RequestUserName(std::string& n) override { n = "bench"; }
};

#pragma pack(push, 1)
// Packed, so the key's 12 bytes are followed at once by the version fields, and sizeof(Rec) is the
// record size reported to the log. The keys made here take 8 characters and the terminating zero.
struct Rec {
    char key[12];
    tVCSRec vcs;
};
#pragma pack(pop)

// Describes Rec to the log. The untyped pointers passed to its methods are cast without a check,
// so they must point to a Rec.
class File : public IStammFile {
public:
    std::string GetVCSName() override { return "ART.DAT"; }
    std::string GetItemName() override { return "Article"; }
    int32_t GetRSize() override { return sizeof(Rec); }
    // Reads up to the first zero byte, so the key must be terminated within its 12 bytes.
    ShortString GetPrimary(const void* v) override { return std::string(static_cast<const Rec*>(v)->key); }
    std::string GetPrimaryAlias(const void* v) override { return GetPrimary(v).Str(); }
    std::string GetPrimaryMime(const void* v) override { return GetPrimary(v).Str(); }
    bool GetVCSRec(const void* v, tVCSRec& r) override {
        // Copied bytewise, so the packed field needs no particular alignment.
        std::memcpy(&r, &static_cast<const Rec*>(v)->vcs, sizeof r);
        return true;
    }
    ShortString GetHersteller(const void*) override { return ""; }
    tStammFileTypeEnum GetStammFileType() override { return tStammFileTypeEnum{}; }
    bool SupportsVCS() override { return true; }
    void FillOldFormatExtensionsIntoList(std::vector<std::string>&) override {}
};

// Builds the record for key number i at revision rev; i = 7 gives the key "K0000007". Fields not
// set here stay zero through the empty initializer.
Rec MakeRec(int i, int rev) {
    Rec r{};
    snprintf(r.key, sizeof r.key, "K%07d", i);
    r.vcs.revisionserver = rev;
    r.vcs.revisionlocal = rev;
    return r;
}

int64_t gStatements = 0;
// Has the signature sqlite3_trace_v2 asks for. It is registered for statement starts only, so each
// call stands for one statement begun.
int CountStatement(unsigned, void*, void*, void*) {
    ++gStatements;
    return 0;
}

sqlite3* Handle(TVCSLog& log) {
    // The cast is unchecked: the log's connection must be the SQLite one. Call this only after the
    // log has been opened.
    return static_cast<TQuorDSAdminSQLite&>(log.Mdb()->Connection()).SqliteDatabase();
}

double Seconds(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The attributes a server-log entry gives a new record.
void FillNew(TVCSRecordRec& r, int i) {
    // Fields are set as text, numbers too, so one string serves the three revisions.
    const std::string n = std::to_string(i);
    // Reads the key back from the record, which must therefore have been created with it.
    r.SetField("keyalias", r.GetKey());
    r.SetField("localrev", n);
    r.SetField("serverrev", n);
    r.SetField("serverlocalrev", n);
    r.SetField("comment", "save " + n);
    r.SetField("changetype", "0");
    r.SetField("user", "bench");
    r.SetField("date", "20260101");
    r.SetField("time", "120000");
    r.SetField("changeinfo", "20260101 120000, bench");
    // The status, action and change type here are the numbers RawSaver::Save() binds. Change them
    // in both places, or the two sides no longer write the same rows.
    r.SetField("statusenum", "21");
    r.SetField("actionenum", "0");
    r.SetField("programversion", "1.0");
}

// The prefix S keeps these keys apart from the K keys already in the log. So every save meets a
// new key, and the check afterwards can count them by prefix.
std::string SaveKey(int i) {
    char k[16];
    snprintf(k, sizeof k, "S%07d", i);
    return k;
}

// What the log database runs to save one new record, on raw sqlite3: the newest row of the key,
// the comment's row (added when new), the history row and the key's current-row entry, in a
// write transaction of its own.
class RawSaver {
public:
    explicit RawSaver(const std::string& file) {
        sqlite3_open(file.c_str(), &fDb);
        // Waits up to 5,000 ms for a lock held by another connection before a statement fails as
        // busy.
        sqlite3_busy_timeout(fDb, 5000);
        for (auto& p : TQuorDSAdminSQLite::ConnectPragmas()) sqlite3_exec(fDb, p.c_str(), nullptr, nullptr, nullptr);
        sqlite3_stmt* cols = nullptr;
        // Takes the column list from the table itself, so the insert names each column there is.
        // ID is left out and SQLite assigns it.
        sqlite3_prepare_v2(fDb, "SELECT name FROM pragma_table_info('History') WHERE name <> 'ID'", -1, &cols, nullptr);
        std::string names, params;
        while (sqlite3_step(cols) == SQLITE_ROW) {
            std::string n = reinterpret_cast<const char*>(sqlite3_column_text(cols, 0));
            // Both lists grow in step: columns FileID and CommentID give "FileID,CommentID" and
            // ":FileID,:CommentID". Each parameter thus carries its column's exact spelling, which
            // Save() relies on.
            names += (names.empty() ? "" : ",") + n;
            params += std::string(params.empty() ? "" : ",") + ":" + n;
        }
        sqlite3_finalize(cols);
        // Save() takes the row's id from column 0, so ID must be the table's first column.
        Prepare(fNewest, "SELECT * FROM History WHERE fileid=:fileid AND key_=:key ORDER BY id DESC");
        Prepare(fFindComment, "SELECT ID FROM Comments WHERE Comment_ = :comment");
        Prepare(fInsComment, "INSERT INTO Comments(Comment_) VALUES(:P1)");
        Prepare(fInsHistory, "INSERT INTO History(" + names + ") VALUES(" + params + ")");
        Prepare(fLastId, "SELECT last_insert_rowid()");
        // Without a column list this needs a table of exactly one column, the id of the history
        // row that is current.
        Prepare(fInsCur, "INSERT INTO Currentrec VALUES(:historyid)");
        Prepare(fUpdCur, "UPDATE Currentrec SET historyid=:historyid WHERE historyid=:historyidold");
    }
    ~RawSaver() {
        // Finalizing a null statement does nothing, so one that failed to prepare needs no special
        // case. All must be gone before the close.
        for (auto* st : {fNewest, fFindComment, fInsComment, fInsHistory, fLastId, fInsCur, fUpdCur}) sqlite3_finalize(st);
        sqlite3_close(fDb);
    }
    void Save(const std::string& key, int i) {
        const std::string n = std::to_string(i), comment = "save " + n;
        // IMMEDIATE takes the write lock before the first read, so that no other connection can
        // write between finding the newest row and replacing it.
        sqlite3_exec(fDb, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        // The history insert below binds the same file id; the two must match for an earlier row
        // of the key to be found.
        sqlite3_bind_int(fNewest, 1, 1);
        Text(fNewest, 2, key);
        int64_t newest = 0;
        // Reads every row of the key and each column as text, though only the first row's id is
        // used: the order is descending, so the first is the newest. newest stays 0 when the key
        // has no row.
        while (sqlite3_step(fNewest) == SQLITE_ROW) {
            for (int c = 0; c < sqlite3_column_count(fNewest); ++c) sqlite3_column_text(fNewest, c);
            if (!newest) newest = sqlite3_column_int64(fNewest, 0);
        }
        sqlite3_reset(fNewest);
        Text(fFindComment, 1, comment);
        // 0 stands for a comment not yet stored; the ids SQLite assigns to an ordinary table start
        // at 1.
        int64_t commentId = sqlite3_step(fFindComment) == SQLITE_ROW ? sqlite3_column_int64(fFindComment, 0) : 0;
        sqlite3_reset(fFindComment);
        if (!commentId) {
            Text(fInsComment, 1, comment);
            sqlite3_step(fInsComment);
            sqlite3_reset(fInsComment);
            // Must be read before the history insert, which replaces the connection's last row id.
            commentId = LastId();
        }
        // A reset keeps old bindings. Clearing them makes columns not bound below go in as NULL
        // instead of with the previous row's value.
        sqlite3_clear_bindings(fInsHistory);
        auto bind = [&](const char* col, const std::string& v) {
            // Parameter names are matched with regard to case. An unknown name gives index 0, and
            // the bind then fails without a message, so the names below must be spelled like the
            // table's columns.
            Text(fInsHistory, sqlite3_bind_parameter_index(fInsHistory, col), v);
        };
        auto bindInt = [&](const char* col, int64_t v) {
            sqlite3_bind_int64(fInsHistory, sqlite3_bind_parameter_index(fInsHistory, col), v);
        };
        bindInt(":FileID", 1);
        bindInt(":CommentID", commentId);
        bind(":Key_", key);
        bind(":KeyAlias_", key);
        bind(":KeyMime_", EncodeBase64(key));
        for (auto* c : {":LocalRev_", ":ServerRev_", ":ServerLocalRev_"}) bindInt(c, i);
        bindInt(":StatusEnum_", 21);
        bindInt(":ActionEnum_", 0);
        bindInt(":ChangeType_", 0);
        bind(":User_", "bench");
        bind(":Date_", "20260101");
        bind(":Time_", "120000");
        bind(":ChangeInfo_", "20260101 120000, bench");
        bind(":ProgramVersion_", "1.0");
        sqlite3_step(fInsHistory);
        sqlite3_reset(fInsHistory);
        const int64_t id = LastId();
        // A key with an earlier row has its entry moved to the new id; a new key gets an entry.
        // The keys saved here are new, so they take the insert.
        sqlite3_stmt* cur = newest ? fUpdCur : fInsCur;
        sqlite3_bind_int64(cur, 1, id);
        // Only the update has a second parameter, the id its entry held so far.
        if (newest) sqlite3_bind_int64(cur, 2, newest);
        sqlite3_step(cur);
        sqlite3_reset(cur);
        sqlite3_exec(fDb, "COMMIT", nullptr, nullptr, nullptr);
    }

private:
    void Prepare(sqlite3_stmt*& st, const std::string& sql) {
        // A failure is only reported, and the statement stays null; later calls on it do nothing
        // useful, so a message here makes the raw times meaningless.
        if (sqlite3_prepare_v2(fDb, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
            fprintf(stderr, "raw: %s: %s\n", sql.c_str(), sqlite3_errmsg(fDb));
    }
    static void Text(sqlite3_stmt* st, int i, const std::string& v) {
        // The length is given, so no terminator is needed, and the copy lets callers pass
        // temporary strings.
        sqlite3_bind_text(st, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    }
    int64_t LastId() {
        sqlite3_step(fLastId);
        const int64_t id = sqlite3_column_int64(fLastId, 0);
        // Resets the statement so that it does not stay open into the commit and can run again.
        sqlite3_reset(fLastId);
        return id;
    }
    sqlite3* fDb = nullptr;
    sqlite3_stmt *fNewest = nullptr, *fFindComment = nullptr, *fInsComment = nullptr, *fInsHistory = nullptr,
                 *fLastId = nullptr, *fInsCur = nullptr, *fUpdCur = nullptr;
};

}  // namespace

int main() {
    TQuorDIContainer::Instance().RegisterComponent<Provider>().Implements<IVCSCommentProvider>();
    test::TempDir dir("quor-bench-vcslog");
    // Holds no state, so the two logs below can share it.
    File file;

    // 40,000 saves with distinct comments, the time of each 10,000: flat when a save's cost does
    // not grow with the log.
    {
        test::TempDir own("quor-bench-vcslog-comments");
        // Applies to this block only; it is switched off before the next one, whose changes all
        // carry the comment "bench".
        gDistinct = true;
        TVCSLog log;
        log.SetPath(own.Path().string());
        std::vector<double> blocks;
        for (int b = 0; b < 4; ++b) {
            auto t0 = std::chrono::steady_clock::now();
            // The numbers run on across the blocks, 0 to 9,999 and then 10,000 to 19,999, so each
            // save adds a new key to a longer log.
            for (int i = b * 10000; i < (b + 1) * 10000; ++i) {
                auto r = MakeRec(i, 1);
                log.Add(file, &r);
                if ((i + 1) % 1000 == 0) log.Save();
            }
            log.Save();
            blocks.push_back(Seconds(t0));
        }
        gDistinct = false;
        // A last/first value near 1 means a flat cost; 4 would mean that the last 10,000 took four
        // times as long as the first.
        printf("40,000 saves with distinct comments, per 10,000: %.2f s, %.2f s, %.2f s, %.2f s; last/first %.2fx\n",
               blocks[0], blocks[1], blocks[2], blocks[3], blocks[3] / blocks[0]);
    }

    // 100,000 changes logged through one server log and saved together (one transaction each).
    {
        TVCSLog log;
        log.SetPath(dir.Path().string());
        // Number -1 gives the key "K-000001", which no logged change uses.
        auto warm = MakeRec(-1, 1);
        log.FindLogEntry(file, ShortString(warm.key));  // opens the log
        // Needs the open connection, hence the lookup before it. The counter is then set to 0, so
        // opening the log counts neither in the statements nor in the time.
        sqlite3_trace_v2(Handle(log), SQLITE_TRACE_STMT, CountStatement, nullptr);
        gStatements = 0;
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kChanges; ++i) {
            // The first 50,000 changes create each key at revision 1 and the rest log it again at
            // revision 2: i = 50,000 is K0000000 once more.
            auto r = MakeRec(i % kKeys, i / kKeys + 1);
            log.Add(file, &r);
            if ((i + 1) % 1000 == 0) log.Save();
        }
        log.Save();
        double s = Seconds(t0);
        printf("logged changes (one log, saved per 1000): %d in %.2f s: %.0f records/s, %.0f statements/s (%.1f per record)\n",
               kChanges, s, kChanges / s, gStatements / s, double(gStatements) / kChanges);
    }
    // The log object above has been destroyed by now, so the file is copied and read without that
    // connection.
    const std::string db = (dir / "VCSLOG.sqlite3").string();
    // Name and record size equal what File reports, so that the lookups address the entries logged
    // above.
    TVCSStammfileInfoRec info{"ART.DAT", static_cast<int32_t>(sizeof(Rec)), "Article"};

    // New records saved into the log of 100,000 rows: the log database against raw sqlite3 running
    // the same statements, each on its own copy of the log.
    double oursSave = 0, rawSave = 0;
    {
        const std::string a = (dir / "ours.sqlite3").string(), b = (dir / "raw.sqlite3").string();
        // Both sides start from the same rows, and the original stays unchanged for the lookups
        // further down.
        std::filesystem::copy_file(db, a);
        std::filesystem::copy_file(db, b);
        {
            // Opened before the clock starts, as is RawSaver below with its prepared statements:
            // only the saves are timed.
            TVCSMDB mdb(a, false, false);
            auto t0 = std::chrono::steady_clock::now();
            for (int i = 0; i < kSaves; ++i) {
                auto* r = mdb.CreateNewRecordRec(info, SaveKey(i));
                FillNew(*r, i);
                // Called after every 100 records, 20 times for 2,000, while the raw side commits
                // each record by itself.
                if ((i + 1) % 100 == 0) mdb.Save();
            }
            mdb.Save();
            oursSave = Seconds(t0);
        }
        {
            RawSaver raw(b);
            auto t0 = std::chrono::steady_clock::now();
            for (int i = 0; i < kSaves; ++i) raw.Save(SaveKey(i), i);
            rawSave = Seconds(t0);
        }
        // Seconds times 1e6 over the number of saves: 0.2 s for 2,000 saves is 100 us each.
        printf("save of a new record at 100,000 rows: log database %.1f us, raw sqlite3 %.1f us: %.2fx\n",
               oursSave * 1e6 / kSaves, rawSave * 1e6 / kSaves, oursSave / rawSave);
        // Opened after the log database object is gone, so the count shows what reached the file.
        // Only a count other than kSaves prints a line.
        sqlite3* check = nullptr;
        sqlite3_open(a.c_str(), &check);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(check, "SELECT count(*) FROM History WHERE Key_ LIKE 'S%'", -1, &st, nullptr);
        sqlite3_step(st);
        if (sqlite3_column_int(st, 0) != kSaves) printf("  (the log database saved %d rows)\n", sqlite3_column_int(st, 0));
        sqlite3_finalize(st);
        sqlite3_close(check);
    }

    // Lookups of one key's current row and history among the 100,000 rows.
    std::mt19937 rng(42);
    std::vector<std::string> keys;
    // The fixed seed picks the same keys on each run, and both sides look up this one list. A key
    // may occur more than once.
    for (int i = 0; i < kLookups; ++i) keys.push_back(MakeRec(static_cast<int>(rng() % kKeys), 0).key);
    double oursLookup = 0, rawLookup = 0;
    {
        TVCSMDB mdb(db, false, false);
        size_t rows = 0;
        auto t0 = std::chrono::steady_clock::now();
        for (auto& k : keys) {
            if (mdb.GetCurrentRecordRec(info, k, false)) ++rows;
            // One current row and two history rows per key make 3, so 2,000 keys should give 6,000
            // rows here and on the raw side. Different counts would mean the times are not
            // comparable.
            rows += mdb.GetRecordRecs(info, k, rgt_historyforkey).size();
            if (mdb.ResultCount() > 1000) mdb.Save();
        }
        oursLookup = Seconds(t0);
        printf("lookup current row + history (log database): %.1f us per key (%zu rows)\n", oursLookup * 1e6 / kLookups, rows);
    }
    {
        sqlite3* raw = nullptr;
        // Read-only, as the lookups write nothing. The statements are prepared before the clock
        // starts.
        sqlite3_open_v2(db.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt *cur = nullptr, *his = nullptr;
        sqlite3_prepare_v2(raw,
                           "SELECT h.*, c.Comment_  FROM (history AS h INNER JOIN CurrentRec AS cr on cr.HistoryID = h.ID) "
                           "INNER JOIN Comments AS c on c.ID = h.CommentID WHERE h.fileid=:fileid AND h.key_=:key",
                           -1, &cur, nullptr);
        sqlite3_prepare_v2(raw,
                           "SELECT h.*, c.Comment_ FROM (history AS h INNER JOIN Comments AS c on c.ID = h.CommentID) "
                           "WHERE h.fileid=:fileid AND h.key_=:key ORDER BY h.id DESC",
                           -1, &his, nullptr);
        size_t rows = 0;
        auto t0 = std::chrono::steady_clock::now();
        for (auto& k : keys)
            for (auto* st : {cur, his}) {
                // Both statements name the file id first and the key second, so one pair of binds
                // serves both.
                sqlite3_bind_int(st, 1, 1);
                sqlite3_bind_text(st, 2, k.c_str(), -1, SQLITE_TRANSIENT);
                while (sqlite3_step(st) == SQLITE_ROW) {
                    // Fetches each column as text, so that the raw time includes reading the
                    // values and not just finding the rows.
                    for (int c = 0; c < sqlite3_column_count(st); ++c) sqlite3_column_text(st, c);
                    ++rows;
                }
                // Needed before the next key can be bound.
                sqlite3_reset(st);
            }
        rawLookup = Seconds(t0);
        printf("lookup current row + history (raw sqlite3):  %.1f us per key (%zu rows)\n", rawLookup * 1e6 / kLookups, rows);
        sqlite3_finalize(cur);
        sqlite3_finalize(his);
        sqlite3_close(raw);
    }
    // Time ratios, ours over raw: 1.50x means half as long again, and below 1 means faster than
    // raw.
    printf("at 100,000 rows against raw sqlite3: saves %.2fx, lookups %.2fx\n", oursSave / rawSave, oursLookup / rawLookup);
    // Comes last, after all logs that may ask for a comment have gone out of scope.
    TQuorDIContainer::Instance().UnregisterInterface<IVCSCommentProvider>();
    return 0;
}
