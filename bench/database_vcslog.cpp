// The version-control log on SQLite: 100,000 logged changes through the server log (records and
// statements per second), and the lookup of one key's current row and history among 100,000
// rows through the log database beside the same queries run on raw sqlite3 in the same run.
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/Quor.Dependency.Container.h"
#include "database/quordsadminSQLite.h"
#include "database/st_vcs.log.h"
#include "support/TempDir.h"

using namespace quor;

namespace {

constexpr int kChanges = 100000;
constexpr int kKeys = 50000;  // two rows per key
constexpr int kLookups = 2000;
constexpr int kPerOperation = 500;

class Provider : public TObject, public IVCSCommentProvider {
public:
    TVCSCommentAnswer RequestComment(const TVCSCommentRequest&) override { return {"bench", "1.0"}; }
    std::optional<TVCSCommentAnswer> RequestOptionalComment(const TVCSCommentRequest&) override { return std::nullopt; }
    void RequestUserName(std::string& n) override { n = "bench"; }
};

#pragma pack(push, 1)
struct Rec {
    char key[12];
    tVCSRec vcs;
};
#pragma pack(pop)

class File : public IStammFile {
public:
    std::string GetVCSName() override { return "ART.DAT"; }
    std::string GetItemName() override { return "Article"; }
    int32_t GetRSize() override { return sizeof(Rec); }
    ShortString GetPrimary(const void* v) override { return std::string(static_cast<const Rec*>(v)->key); }
    std::string GetPrimaryAlias(const void* v) override { return GetPrimary(v).Str(); }
    std::string GetPrimaryMime(const void* v) override { return GetPrimary(v).Str(); }
    bool GetVCSRec(const void* v, tVCSRec& r) override {
        std::memcpy(&r, &static_cast<const Rec*>(v)->vcs, sizeof r);
        return true;
    }
    ShortString GetHersteller(const void*) override { return ""; }
    tStammFileTypeEnum GetStammFileType() override { return tStammFileTypeEnum{}; }
    bool SupportsVCS() override { return true; }
    void FillOldFormatExtensionsIntoList(std::vector<std::string>&) override {}
};

Rec MakeRec(int i, int rev) {
    Rec r{};
    snprintf(r.key, sizeof r.key, "K%07d", i);
    r.vcs.revisionserver = rev;
    r.vcs.revisionlocal = rev;
    return r;
}

int64_t gStatements = 0;
int CountStatement(unsigned, void*, void*, void*) {
    ++gStatements;
    return 0;
}

sqlite3* Handle(TVCSLog& log) {
    return static_cast<TQuorDSAdminSQLite&>(log.Mdb()->Connection()).SqliteDatabase();
}

double Seconds(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main() {
    TQuorDIContainer::Instance().RegisterComponent<Provider>().Implements<IVCSCommentProvider>();
    test::TempDir dir("quor-bench-vcslog");
    File file;

    // 100,000 changes logged through one server log and saved together (one transaction each).
    {
        TVCSLog log;
        log.SetPath(dir.Path().string());
        auto warm = MakeRec(-1, 1);
        log.FindLogEntry(file, ShortString(warm.key));  // opens the log
        sqlite3_trace_v2(Handle(log), SQLITE_TRACE_STMT, CountStatement, nullptr);
        gStatements = 0;
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kChanges; ++i) {
            auto r = MakeRec(i % kKeys, i / kKeys + 1);
            log.Add(file, &r);
            if ((i + 1) % 1000 == 0) log.Save();
        }
        log.Save();
        double s = Seconds(t0);
        printf("logged changes (one log, saved per 1000): %d in %.2f s: %.0f records/s, %.0f statements/s (%.1f per record)\n",
               kChanges, s, kChanges / s, gStatements / s, double(gStatements) / kChanges);
    }
    // As the master-file layer does it: one log object per write (open, add, save, close).
    {
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kPerOperation; ++i) {
            TVCSLog log;
            log.SetPath(dir.Path().string());
            auto r = MakeRec(kKeys + i, 1);
            log.Add(file, &r);
            log.Save();
        }
        double s = Seconds(t0);
        printf("logged changes (one log per write, %d writes): %.0f records/s\n", kPerOperation, kPerOperation / s);
    }

    // Lookups of one key's current row and history among the 100,000 rows.
    std::mt19937 rng(42);
    std::vector<std::string> keys;
    for (int i = 0; i < kLookups; ++i) keys.push_back(MakeRec(static_cast<int>(rng() % kKeys), 0).key);
    const std::string db = (dir / "VCSLOG.sqlite3").string();
    {
        TVCSMDB mdb(db, false, false);
        TVCSStammfileInfoRec info{"ART.DAT", static_cast<int32_t>(sizeof(Rec)), "Article"};
        size_t rows = 0;
        auto t0 = std::chrono::steady_clock::now();
        for (auto& k : keys) {
            if (mdb.GetCurrentRecordRec(info, k, false)) ++rows;
            rows += mdb.GetRecordRecs(info, k, rgt_historyforkey).size();
            if (mdb.ResultCount() > 1000) mdb.Save();
        }
        double s = Seconds(t0);
        printf("lookup current row + history (log database): %.1f us per key (%zu rows)\n", s * 1e6 / kLookups, rows);
    }
    {
        sqlite3* raw = nullptr;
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
                sqlite3_bind_int(st, 1, 1);
                sqlite3_bind_text(st, 2, k.c_str(), -1, SQLITE_TRANSIENT);
                while (sqlite3_step(st) == SQLITE_ROW) {
                    for (int c = 0; c < sqlite3_column_count(st); ++c) sqlite3_column_text(st, c);
                    ++rows;
                }
                sqlite3_reset(st);
            }
        double s = Seconds(t0);
        printf("lookup current row + history (raw sqlite3):  %.1f us per key (%zu rows)\n", s * 1e6 / kLookups, rows);
        sqlite3_finalize(cur);
        sqlite3_finalize(his);
        sqlite3_close(raw);
    }
    TQuorDIContainer::Instance().UnregisterInterface<IVCSCommentProvider>();
    return 0;
}
