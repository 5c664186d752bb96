#include "database/st_vcs.mdb.h"

#include "database/quordsadminSQLite.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/time.h>
#include <unistd.h>

#include "base/Conversions.h"
#include "base/TextRoutines.h"
#include "base/winlog.h"
#include "files/FBasics.h"
#include "files/WriterLock.h"
#include "files/quorsystem.h"
#include "platform/os/AtomicFile.h"
#include "platform/os/NewFiles.h"
#include "platform/os/PathResolve.h"
#include "platform/os/WinError.h"

namespace fs = std::filesystem;

namespace quor {

tSqlImplementation VCSPreferredEngine = SQLLite;
std::function<std::unique_ptr<IVCSProgressWindow>()> VCSProgressWindowHook;
std::function<void(const std::string&)> TVCSMDB::ConversionStepHook;
std::function<void(const std::string&)> TVCSMDB::CreationStepHook;

// ---- event types ----------------------------------------------------------------------------

TEventType StrToEventType(const std::string& t) {
    static const char* const first[] = {"", "done", "ignore", "confirm-delete", "delete-ok", "commit-delete", "error"};
    for (int i = 0; i < 7; ++i)
        if (t == first[i]) return static_cast<TEventType>(i);
    if (t.find("cad-error") != std::string::npos) return EVT_CadError;
    static const char* const rest[] = {"commit-ok", "confirm",       "delete-confirmed", "confirmed", "conflicted",
                                       "updated",   "update2master", "rollback",         "update",    "update-delete",
                                       "commit",    "new",           "changed",          "changedonserver", "locked",
                                       "deleted",   "committed",     "invalid"};
    for (int i = 0; i < 18; ++i)
        if (t == rest[i]) return static_cast<TEventType>(EVT_CommitOK + i);
    throw Exception("Could not resolve EventType: " + t);
}

// ---- records --------------------------------------------------------------------------------

void TVCSRecord::ClearFields() {
    if (!fAttrs.empty()) fChanged = true;
    fAttrs.clear();
}
bool TVCSRecord::FieldnameExists(const std::string& n) const { return fAttrs.count(AsciiLower(n)) > 0; }
std::string TVCSRecord::GetField(const std::string& n) const {
    auto it = fAttrs.find(AsciiLower(n));
    return it == fAttrs.end() ? std::string() : it->second;
}
bool TVCSRecord::TryGetField(const std::string& n, std::string& v) const {
    auto it = fAttrs.find(AsciiLower(n));
    if (it == fAttrs.end()) return false;
    v = it->second;
    return true;
}
void TVCSRecord::SetField(const std::string& n, const std::string& v) {
    fAttrs[AsciiLower(n)] = v;
    fChanged = true;
}

void TVCSRecord::ReadRow(TQueryResult& aRow, bool aReadId) {
    fAttrs.clear();
    auto& ds = aRow.AsDataset();
    for (size_t i = 0; i < ds.FieldDefs.size(); ++i) {
        const std::string& name = ds.FieldDefs[i].Name;
        const auto& v = ds.Value(static_cast<int>(i));
        if (!name.empty() && name.back() == '_')
            fAttrs[AsciiLower(name.substr(0, name.size() - 1))] = db::VarIsNull(v) ? std::string() : db::TMemDataSet::AsString(v);
        else if (aReadId && AsciiLower(name) == fIdFieldname)
            fId = db::VarIsNull(v) ? 0 : static_cast<int32_t>(db::TMemDataSet::AsInteger(v));
    }
    fChanged = false;
}

bool IsVCSIntegerField(const std::string& n) {
    static const char* const names[] = {"recno_", "localrev_", "serverrev_", "stmver_", "serverlocalrev_", "recsize_"};
    const std::string l = AsciiLower(n);
    return std::any_of(std::begin(names), std::end(names), [&](const char* s) { return l == s; });
}
bool IsVCSByteField(const std::string& n) {
    const std::string l = AsciiLower(n);
    return l == "changetype_" || l == "actionenum_" || l == "statusenum_";
}

void TVCSRecord::BindTo(TSqlPreparedModifyStatement& st) const {
    for (auto& col : st.Fieldnames()) {
        if (col.empty() || col.back() != '_') continue;
        std::string v;
        if (!TryGetField(col.substr(0, col.size() - 1), v)) {
            st.SetValue(col, db::Variant());
            continue;
        }
        if (IsVCSIntegerField(col) || IsVCSByteField(col)) {
            int64_t n;
            if (!TryValInt64(TrimSpaces(v), n))
                st.SetValue(col, db::Variant());
            else
                st.SetValue(col, db::Variant(IsVCSByteField(col) ? static_cast<int64_t>(n & 0xFF) : n));
        } else {
            st.SetValue(col, db::Variant(v));
        }
    }
}

int32_t TVCSFileRec::Recsize() const { return ValInt(GetField("recsize")); }

TVCSRecordRec::TState TVCSRecordRec::State() const { return {fAttrs, fChanged, fId, fToDelete}; }

void TVCSRecordRec::Restore(const TState& aState) {
    fAttrs = aState.Attrs;
    fChanged = aState.Changed;
    fId = aState.Id;
    fToDelete = aState.ToDelete;
    fChangeHistory.clear();
    fChangeHistoryLoaded = false;
}

void TVCSRecordRec::Clear() {
    TVCSRecord::Clear();
    fId = 0;
    fToDelete = false;
    fChangeHistory.clear();
    fChangeHistoryLoaded = false;
}

std::string TVCSRecordRec::GetKey() const {
    std::string mime = GetField("keymime");
    if (!mime.empty()) return DecodeBase64(mime);
    return GetField("key");
}

void TVCSRecordRec::SetKey(const std::string& v) {
    SetField("key", v);
    SetField("keymime", EncodeBase64(v));
}

const std::vector<std::unique_ptr<TVCSRecordChangeHistoryItem>>& TVCSRecordRec::ChangeHistory() {
    if (!fChangeHistoryLoaded) {
        fChangeHistoryLoaded = true;
        if (fVCSMDB) fVCSMDB->LoadChangeHistory(*this, fChangeHistory);
    }
    return fChangeHistory;
}

// ---- table definitions ----------------------------------------------------------------------

TVCSLogMDBTableDefs::TVCSLogMDBTableDefs() {
    fQuorvane = &AddNew("Quorvane");
    fQuorvane->AddAttribute("ID", suftAutoinc, true);
    fQuorvane->AddAttribute("Path_", suftText);

    fFile = &AddNew("File");
    fFile->AddAttribute("ID", suftAutoinc, true);
    auto* qid = fFile->AddAttribute("QuorvaneID", suftLong);
    auto* name = fFile->AddAttribute("Name_", suftText);
    fFile->AddAttribute("Recsize_", suftLong);
    fFile->AddAttribute("Info_", suftText);
    fFile->AddForeignKey(*fQuorvane).FkFields.push_back(qid);
    auto& ui = fFile->AddIndex();
    ui.Unique = true;
    ui.Add(name, false);

    fComments = &AddNew("Comments");
    fComments->AddAttribute("ID", suftAutoinc, true);
    auto* comment = fComments->AddAttribute("Comment_", suftText, true);
    // Every save looks its comment up by text and counts the rows that use a comment: without
    // these indexes each save reads the whole table, and saving slows down as the log grows.
    fComments->AddIndex().Add(comment, false);

    fHistory = &AddNew("History");
    fHistory->AddAttribute("ID", suftAutoinc, true);
    auto* fid = fHistory->AddAttribute("FileID", suftLong);
    auto* cid = fHistory->AddAttribute("CommentID", suftLong);
    TDBSUFieldAttribute* key = nullptr;
    for (auto* n : {"Key_", "KeyAlias_", "KeyMime_"}) {
        auto* a = fHistory->AddAttribute(n, suftText);
        if (!key) key = a;
    }
    for (auto* n : {"Recno_", "LocalRev_", "ServerRev_"}) fHistory->AddAttribute(n, suftLong);
    for (auto* n : {"StatusEnum_", "ActionEnum_"}) fHistory->AddAttribute(n, suftByte);
    for (auto* n : {"Error_", "ChangeInfo_", "Cad_"}) fHistory->AddAttribute(n, suftText);
    for (auto* n : {"Stmver_", "ServerLocalRev_"}) fHistory->AddAttribute(n, suftLong);
    for (auto* n : {"User_", "Date_", "Time_", "Used_", "ServerComment_", "ServerChangeInfo_"})
        fHistory->AddAttribute(n, suftText);
    fHistory->AddAttribute("ChangeType_", suftByte);
    fHistory->AddAttribute("ProgramVersion_", suftText);
    fHistory->AddForeignKey(*fFile).FkFields.push_back(fid);
    fHistory->AddForeignKey(*fComments).FkFields.push_back(cid);
    for (bool desc : {false, true}) {
        auto& ix = fHistory->AddIndex();
        ix.Add(fid, false);
        ix.Add(key, desc);
    }
    fHistory->AddIndex().Add(cid, false);

    fChangeHistory = &AddNew("ChangeHistory");
    fChangeHistory->AddAttribute("ID", suftAutoinc, true);
    auto* hid = fChangeHistory->AddAttribute("HistoryID", suftLong, true);
    auto* ccid = fChangeHistory->AddAttribute("CommentID", suftLong);
    fChangeHistory->AddAttribute("StatusEnum_", suftByte);
    for (auto* n : {"ChangeInfo_", "User_", "Date_", "Time_", "ProgramVersion_"}) fChangeHistory->AddAttribute(n, suftText);
    fChangeHistory->AddForeignKey(*fHistory).FkFields.push_back(hid);
    fChangeHistory->AddForeignKey(*fComments).FkFields.push_back(ccid);
    // The index over CommentID comes last: the layout without comment table lacks it, and the
    // indexes are named by their place.
    fChangeHistory->AddIndex().Add(hid, false);
    fChangeHistory->AddIndex().Add(ccid, false);

    fCurrentRec = &AddNew("CurrentRec");
    auto* chid = fCurrentRec->AddAttribute("HistoryID", suftLong, true, "", 1);
    fCurrentRec->AddForeignKey(*fHistory).FkFields.push_back(chid);

    fModifInfo = &AddNew("Info");
    fModifInfo->AddAttribute("LastModified", suftDatetime, true);
    fModifInfo->DontCreate = true;

    fMetadata = &AddNew("Metadata");
    fMetadata->AddAttribute("LastModifiedISO8601", suftText);
}

void TVCSLogMDBTableDefs::DowngradeToNoActionAndStatusEnums() {
    if (fNoEnums) return;
    fNoEnums = true;
    fHistory->RemoveAttribute("StatusEnum_");
    fHistory->AddAttribute("Status_", suftText);
    fHistory->RemoveAttribute("ActionEnum_");
    fHistory->AddAttribute("Action_", suftText);
    fHistory->RemoveAttribute("Error_");
    fChangeHistory->RemoveAttribute("StatusEnum_");
    fChangeHistory->AddAttribute("Status_", suftText);
}

void TVCSLogMDBTableDefs::DowngradeToNoCommentTable() {
    if (fNoComments) return;
    fNoComments = true;
    for (auto* t : {fHistory, fChangeHistory}) {
        t->RemoveForeignKey(*fComments);
        t->RemoveAttribute("CommentID");
        t->AddAttribute("Comment_", suftText);
    }
    RemoveTableDef(fComments);
    fComments = nullptr;
}

// ---- buffers, commits, dates ----------------------------------------------------------------

void TVCSRecordRecBuffer::SetStammfilename(const std::string& v) {
    if (v == fStammfilename) return;
    fStammfilename = v;
    Invalidate();
}

void TVCSRecordRecBuffer::Invalidate() {
    fItems.clear();
    fValid = false;
}

namespace {
bool BufferLess(const TVCSRecordRec* a, const std::string& aFile, const std::string& aKey) {
    int c = strcasecmp(a->Stammfile().Name.c_str(), aFile.c_str());
    if (c != 0) return c < 0;
    return a->GetKey() < aKey;
}
}  // namespace

void TVCSRecordRecBuffer::Fill(const TVCSRecordRecList& aList) {
    fItems = aList;
    std::sort(fItems.begin(), fItems.end(),
              [](TVCSRecordRec* a, TVCSRecordRec* b) { return BufferLess(a, b->Stammfile().Name, b->GetKey()); });
    fValid = true;
}

int32_t TVCSRecordRecBuffer::FindKey(const std::string& aKey) const {
    if (!fValid) return -1;
    auto it = std::lower_bound(fItems.begin(), fItems.end(), 0, [&](TVCSRecordRec* r, int) {
        return BufferLess(r, fStammfilename, aKey);
    });
    if (it == fItems.end() || strcasecmp((*it)->Stammfile().Name.c_str(), fStammfilename.c_str()) != 0 ||
        (*it)->GetKey() != aKey)
        return -1;
    return static_cast<int32_t>(it - fItems.begin());
}

namespace {
bool AllDigits(const std::string& s, size_t n) {
    return s.size() == n && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}
}  // namespace

TDateTime VCSReadDate(const std::string& t) {
    if (!AllDigits(t, 8)) return 0;
    return EncodeDate(static_cast<uint16_t>(std::stoi(t.substr(0, 4))), static_cast<uint16_t>(std::stoi(t.substr(4, 2))),
                      static_cast<uint16_t>(std::stoi(t.substr(6, 2))));
}

TDateTime VCSReadTime(const std::string& t) {
    if (!AllDigits(t, 6)) return 0;
    return EncodeTime(static_cast<uint16_t>(std::stoi(t.substr(0, 2))), static_cast<uint16_t>(std::stoi(t.substr(2, 2))),
                      static_cast<uint16_t>(std::stoi(t.substr(4, 2))), 0);
}

TDateTime TVCSCommitInfo::GetDateTime() const { return VCSReadDate(Date) + VCSReadTime(Time); }

// ---- factory --------------------------------------------------------------------------------

TDbConnectionFactoryResult TVCSDatabaseFactory::GetDatabaseInstance(const std::string& aFilePath) {
    auto r = GetSqlImplementationByFileExtension(aFilePath, VCSPreferredEngine);
    if (!r.Found) {
        auto main = GetSqlImplementationByFileExtension(JoinPath(fs::path(aFilePath).parent_path().string(), "VCSLOG"),
                                                        VCSPreferredEngine);
        r.SqlImplementation = main.SqlImplementation;
        r.FilePath = fs::path(aFilePath).replace_extension(SqlImplementationFileExt(r.SqlImplementation)).string();
    }
    r.DbConnection = GetInstanceBySqlImplementation(r.SqlImplementation);
    return r;
}

// ---- the semaphore --------------------------------------------------------------------------

namespace {
struct TVCSSemaphore {
    std::mutex m;
    std::condition_variable cv;
    bool held = false;
    std::thread::id owner;
};
TVCSSemaphore& Semaphore() {
    static TVCSSemaphore s;
    return s;
}
std::string ThreadIdText() {
    std::ostringstream o;
    o.imbue(std::locale::classic());
    o << std::this_thread::get_id();
    return o.str();
}
}  // namespace

void TVCSMDB::VCSMDBSemaphoreEnter(const std::string& tx) {
    const std::string head = "VCSMDBSemaphoreEnter " + tx + " " + fMdbFilename + " ThreadID=" + ThreadIdText();
    DebugLog(head + " Trying to Enter...", 61);
    auto& s = Semaphore();
    {
        std::unique_lock<std::mutex> lock(s.m);
        // The semaphore is not re-entrant: waiting for it on the thread that holds it never ends.
        if (s.held && s.owner == std::this_thread::get_id())
            throw EVCSSemaphoreReentry("VCSMDBSemaphoreEnter " + tx + ": this thread already holds the log database lock");
        s.cv.wait(lock, [&] { return !s.held; });
        s.held = true;
        s.owner = std::this_thread::get_id();
    }
    DebugLog(head + " ENTERED", 61);
}

void TVCSMDB::VCSMDBSemaphoreLeave(const std::string& tx) {
    auto& s = Semaphore();
    {
        std::lock_guard<std::mutex> lock(s.m);
        s.held = false;
        s.owner = std::thread::id();
    }
    s.cv.notify_one();
    DebugLog("VCSMDBSemaphoreLeave " + tx + " " + fMdbFilename + " ThreadID=" + ThreadIdText() + " LEFT", 61);
}

struct TVCSMDB::TSemaphoreGuard {
    TSemaphoreGuard(TVCSMDB& db, std::string tx, bool take = true) : fDb(db), fTx(std::move(tx)), fTaken(take) {
        if (fTaken) fDb.VCSMDBSemaphoreEnter(fTx);
    }
    ~TSemaphoreGuard() {
        if (fTaken) fDb.VCSMDBSemaphoreLeave(fTx);
    }
    TVCSMDB& fDb;
    std::string fTx;
    bool fTaken;
};

// The mark a log set aside for its size carries in its header (its user version, "QSA1").
constexpr int32_t kSetAsideMark = 0x51534131;

// The log's writer lock, from files/: it holds where a share hides other workstations' locks
// (SQLite's own among them), so writes and the set-aside exclude each other on every medium.
class TLogWriterLock {
public:
    explicit TLogWriterLock(const std::string& aFile) : fFile(aFile), fLock(aFile) {}
    // Waits for a live writer as the network-tolerant operations do; raises, naming who holds
    // it, when it cannot be had. Where it cannot be made (a full disk) the write goes on as before
    // and SQLite answers for the medium.
    void Take() {
        if (const uint32_t e = fLock.Take())
            throw Exception("The log \"" + fFile + "\" cannot be written now: " + os::SysErrorMessage(e));
    }
    void Release() { fLock.Release(); }

private:
    std::string fFile;
    TWriterLock fLock;
};

// Held by every write of the log; the outermost takes the writer lock and checks that the
// connection's file is still the log under the name.
struct TVCSMDB::TWriteHold {
    explicit TWriteHold(TVCSMDB& db) : fDb(db) {
        if (fDb.fWriteHolds++ == 0) {
            try {
                fDb.BeginWrites();
            } catch (...) {
                --fDb.fWriteHolds;
                fDb.EndWrites();
                throw;
            }
        }
    }
    ~TWriteHold() {
        if (--fDb.fWriteHolds == 0) fDb.EndWrites();
    }
    TWriteHold(const TWriteHold&) = delete;
    TWriteHold& operator=(const TWriteHold&) = delete;
    TVCSMDB& fDb;
};

// A write transaction of its own when the caller has none open; rolled back unless committed.
struct TVCSMDB::TWriteScope {
    explicit TWriteScope(TVCSMDB& db)
        : fHold(db), fConn(*db.fMdb), fStarted(!fConn.InTransaction()), fOwn(fStarted) {
        if (fOwn) fConn.DoBeginTransaction();
    }
    ~TWriteScope() { Rollback(); }
    void Commit() {
        if (!fOwn) return;
        fOwn = false;
        fConn.DoCommitTransaction();  // a failed commit rolls back
    }
    // Rolls back a transaction of its own; whether this scope began one (committed or not).
    bool Rollback() {
        if (fOwn) {
            fOwn = false;
            try {
                fConn.DoRollbackTransaction();
            } catch (...) {
            }
        }
        return fStarted;
    }
    TWriteHold fHold;
    TQuorDbConnection& fConn;
    const bool fStarted;
    bool fOwn;
};

// ---- helpers --------------------------------------------------------------------------------

namespace {
std::string Quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        out += c;
        if (c == '\'') out += '\'';
    }
    return out + "'";
}

bool FileExists(const std::string& p) {
    std::error_code ec;
    return fs::is_regular_file(os::ResolvePath(p), ec);
}

// Gives the file `fresh`, which is to take the place of `old`, the old one's group and mode.
void KeepGroupAndModeAt(const std::string& fresh, const std::string& old) {
    const int fd = ::open(fresh.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    os::KeepGroupAndModeOf(fd, old);
    ::close(fd);
}

std::string NowStamp() {
    time_t t = time(nullptr);
    struct tm lt;
    localtime_r(&t, &lt);
    char buf[32];
    strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &lt);
    return buf;
}

std::string NowISO8601() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm lt;
    localtime_r(&tv.tv_sec, &lt);
    char buf[64];
    strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &lt);
    std::string s = buf;
    char ms[8];
    snprintf(ms, sizeof ms, ".%03d", static_cast<int>(tv.tv_usec / 1000));
    s += ms;
    long off = lt.tm_gmtoff / 60;
    if (off == 0) return s + "Z";
    char z[40];
    snprintf(z, sizeof z, "%c%02ld:%02ld", off < 0 ? '-' : '+', std::labs(off) / 60, std::labs(off) % 60);
    return s + z;
}

// "yyyy-mm-ddThh:nn:ss[.fff](Z|+hh:mm|-hh:mm)" to UTC. The text comes from the database: anything
// not of exactly that form answers false, never an exception.
bool ParseISO8601(const std::string& s, TDateTime& out) {
    // The number that the n characters at `at` spell, or -1 unless all of them are digits.
    auto digits = [&s](size_t at, size_t n) {
        if (at > s.size() || n > s.size() - at) return -1;
        int v = 0;
        for (size_t i = at; i < at + n; ++i) {
            if (s[i] < '0' || s[i] > '9') return -1;
            v = v * 10 + (s[i] - '0');
        }
        return v;
    };
    auto is = [&s](size_t at, char c) { return at < s.size() && s[at] == c; };
    const int y = digits(0, 4), mo = digits(5, 2), d = digits(8, 2);
    const int h = digits(11, 2), mi = digits(14, 2), sec = digits(17, 2);
    if (y < 0 || mo < 0 || d < 0 || h < 0 || mi < 0 || sec < 0 || !is(4, '-') || !is(7, '-') || !is(10, 'T') ||
        !is(13, ':') || !is(16, ':'))
        return false;
    size_t p = 19;
    int msec = 0;
    if (is(p, '.')) {
        size_t q = p + 1;
        while (digits(q, 1) >= 0) ++q;
        if (q == p + 1) return false;  // a point without digits
        // A fraction of a second: ".5" is 500 ms; digits past the milliseconds are dropped.
        int scale = 100;
        for (size_t i = p + 1; i < q && scale > 0; ++i, scale /= 10) msec += (s[i] - '0') * scale;
        p = q;
    }
    int offMin = 0;
    if (s.size() == p + 1 && s[p] == 'Z') {
    } else if (s.size() == p + 6 && (s[p] == '+' || s[p] == '-') && is(p + 3, ':')) {
        const int oh = digits(p + 1, 2), om = digits(p + 4, 2);
        if (oh < 0 || om < 0 || oh > 23 || om > 59) return false;
        offMin = (s[p] == '-' ? -1 : 1) * (oh * 60 + om);
    } else {
        return false;
    }
    TDateTime t = 0;
    try {
        t = EncodeDate(static_cast<uint16_t>(y), static_cast<uint16_t>(mo), static_cast<uint16_t>(d)) +
            EncodeTime(static_cast<uint16_t>(h), static_cast<uint16_t>(mi), static_cast<uint16_t>(sec),
                       static_cast<uint16_t>(msec)) -
            offMin / 1440.0;
    } catch (const std::exception&) {
        return false;
    }
    // The offset may carry the first or last day out of the calendar.
    if (!(t > -693594.0 && t < 2958466.0)) return false;
    out = t;
    return true;
}
}  // namespace

void TVCSMDB::Progress(int kind, const std::string& tx, int32_t pos, int32_t max) {
    // Progress reaches the user interface from the program's main thread only.
    if (!IsMainThread()) return;
    if (kind == 0 && OnProgressStart) OnProgressStart(this, tx, max);
    if (kind == 1 && OnProgressStep) OnProgressStep(this, tx, pos, max);
    if (kind == 2 && OnProgressStop) OnProgressStop(this);
}

int32_t TVCSMDB::ScalarInt(const std::string& aSql, int32_t aDefault) {
    auto q = fMdb->CreateQueryResult(aSql, false);
    q->Open();
    if (q->Eof()) return aDefault;
    return q->GetFieldAsIntegerViaIndex(0);
}

// ---- open -----------------------------------------------------------------------------------

namespace {
// A change that a program ended before it finished leaves its journal beside the log; reading the
// log first takes that change back, which a user who may only read the log cannot do. The failure
// then says so and names the journal.
std::string ExplainUnfinishedChange(const std::string& aLog, const std::string& aFailure) {
    const fs::path file(os::ResolvePath(aLog));
    if (file.empty()) return aFailure;
    const std::string journal = file.string() + "-journal";
    struct stat st {};
    if (::stat(journal.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return aFailure;
    std::string folder = file.parent_path().string();
    if (folder.empty()) folder = ".";
    // Left with a group or mode narrower than the log's (by a program of before): nobody but its
    // owner can take the change back, and removing it would lose the log's consistency.
    if (::faccessat(AT_FDCWD, journal.c_str(), R_OK, AT_EACCESS) != 0 && errno == EACCES)
        return "the log holds the journal \"" + journal + "\" of a change by a program that ended before it " +
               "finished it, and this user may not read that journal (its group or mode is narrower than the " +
               "log's); the log can be used once that change is taken back: the journal's owner or an " +
               "administrator must open the log once, or give the journal the log's group and mode (" + aFailure + ")";
    if (::access(file.c_str(), W_OK) == 0 && ::access(folder.c_str(), W_OK | X_OK) == 0) return aFailure;
    return "the log holds the journal \"" + journal + "\" of a change by a program that ended before it finished it; " +
           "this user may only read the log, and it can be read once that change is taken back: a user who may write " +
           "the log must open it once (" + aFailure + ")";
}
}  // namespace

TVCSMDB::TVCSMDB(const std::string& AMdbfile, bool aConvertComments, bool aIsReadOnly) {
    fRootRec = std::make_unique<TVCSRootRec>(*this);
    std::string failure;
    {
        TSemaphoreGuard guard(*this, "Create");
        try {
            Open(AMdbfile, aConvertComments, aIsReadOnly);
        } catch (const std::exception& e) {
            failure = ExplainUnfinishedChange(fMdbFilename.empty() ? AMdbfile : fMdbFilename, e.what());
        }
    }
    if (!failure.empty()) {
        if (fMdb) fMdb->Disconnect();
        throw Exception("Error while TVCSMDB.Create for \"" + AMdbfile + "\" : " + failure);
    }
}

bool TVCSMDB::OpenOrCreate() {
    if (fMdb->Connected) fMdb->Disconnect();
    bool created = false;
    if (!FileExists(fMdbFilename)) {
        if (fMdb->GetSqlImplementation() == SQLLite) {
            created = CreateLogFile();
        } else {
            if (!fMdb->CreateDatabase(fMdbFilename, true)) throw Exception(fMdb->Error);
            created = true;
        }
    }
    if (!fMdb->SetDatabase(fMdbFilename, true)) throw Exception(fMdb->Error);
    return created;
}

namespace {
constexpr const char* kCreatingSuffix = ".creating";
constexpr const char* kJournalSuffix = "-journal";
// The writer lock a creator holds for its file while it builds it ("<file>-writer"): judged as
// every writer lock, so a live creator on another mount of a share that keeps byte-range locks
// local is not taken for a dead one.
constexpr const char* kCreatorLockSuffix = "-writer";
// The byte a creator locks in its file while it builds it: far from the bytes SQLite locks, so
// the two never meet. An open-file-description lock, which SQLite closing its own handle of the
// file does not release.
constexpr off_t kCreatorLockByte = 0x60000000;

// The hidden name prefix of logs being built beside `aFinal`: ".<name>." (a long name cut).
std::string CreatingPrefix(const fs::path& aFinal) { return os::HiddenSideName(aFinal.filename().string(), "."); }

bool Alnum(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

// Whether `aName` is exactly the name of a log being built beside `aFinal`:
// ".<name>.<pid>-<6 letters or digits>.creating" (or, from earlier programs, without "<pid>-").
bool IsCreatingName(const std::string& aName, const fs::path& aFinal) {
    std::string prefix = CreatingPrefix(aFinal);
    const std::string whole = "." + aFinal.filename().string() + ".", suffix = kCreatingSuffix;  // earlier versions'
    if (aName.compare(0, whole.size(), whole) == 0) prefix = whole;
    if (aName.size() < prefix.size() + suffix.size() || aName.compare(0, prefix.size(), prefix) != 0 ||
        aName.compare(aName.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    const std::string mid = aName.substr(prefix.size(), aName.size() - prefix.size() - suffix.size());
    const size_t dash = mid.find('-');
    const std::string random = dash == std::string::npos ? mid : mid.substr(dash + 1);
    if (random.size() != 6 || !Alnum(random)) return false;
    if (dash == std::string::npos) return true;
    const std::string pid = mid.substr(0, dash);
    return !pid.empty() && std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether the folder of `aFile` is on a medium other machines write through clients of their
// own (a network share, a FUSE mount), whose copy of a file here may be stale.
bool OnShare(const fs::path& aFile) {
    struct statfs sf {};
    std::string folder = aFile.parent_path().string();
    if (folder.empty()) folder = ".";
    if (::statfs(folder.c_str(), &sf) != 0) return false;
    switch (static_cast<unsigned long>(sf.f_type)) {
        case 0x6969ul:      // NFS
        case 0x517Bul:      // SMB
        case 0xFF534D42ul:  // CIFS
        case 0xFE534D42ul:  // SMB2
        case 0x65735546ul:  // FUSE
        case 0x01021997ul:  // 9P
            return true;
        default:
            return false;
    }
}

// Makes this machine's client fetch the file's size and pages afresh: a new open (a FUSE client
// drops its pages there), a size asked of the server and the cached pages dropped.
void DropCachedCopy(const std::string& aFile) {
    const int fd = ::open(aFile.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    struct statx fresh {};
    ::statx(fd, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_SIZE | STATX_MTIME, &fresh);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

bool LockByte(int fd, short aType) {
    struct flock fl {};
    fl.l_type = aType;
    fl.l_whence = SEEK_SET;
    fl.l_start = kCreatorLockByte;
    fl.l_len = 1;
    return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// Whether `aPath` still names the file open as `fd` (compared by inode: the same folder).
bool StillNames(const std::string& aPath, int fd) {
    struct stat a {}, b {};
    return ::fstat(fd, &a) == 0 && ::lstat(aPath.c_str(), &b) == 0 && a.st_ino == b.st_ino;
}

// Removes what creators killed while building a log left beside it: a file of exactly that name
// form (with its journal) whose creator no longer holds its lock, and such a journal without its
// file. A live creator's files stay, however old; so do files of any other name.
void RemoveDeadCreations(const fs::path& aFinal) {
    std::error_code ec;
    std::vector<std::string> files, journals, locks;
    for (fs::directory_iterator it(aFinal.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string n = it->path().filename().string();
        const std::string j = kJournalSuffix, making = std::string(kJournalSuffix) + ".making", w = kCreatorLockSuffix;
        if (IsCreatingName(n, aFinal))
            files.push_back(it->path().string());
        else if (n.size() > w.size() && n.compare(n.size() - w.size(), w.size(), w) == 0 &&
                 IsCreatingName(n.substr(0, n.size() - w.size()), aFinal))
            locks.push_back(it->path().string().substr(0, it->path().string().size() - w.size()));
        else if (n.size() > j.size() && n.compare(n.size() - j.size(), j.size(), j) == 0 &&
                 IsCreatingName(n.substr(0, n.size() - j.size()), aFinal))
            journals.push_back(it->path().string());
        else if (n.size() > making.size() + 1 && n[0] == '.' && n.compare(n.size() - making.size(), making.size(), making) == 0 &&
                 IsCreatingName(n.substr(1, n.size() - making.size() - 1), aFinal))
            journals.push_back((it->path().parent_path() / n.substr(1, n.size() - 8)).string());  // its journal's name
    }
    for (auto& f : files) {
        // The creator's writer lock first: held by a live creator wherever it runs; one a killed
        // creator left is cleared by its rules. Not made (a folder this user may not write): stays.
        TWriterLock creator(f, f + kCreatorLockSuffix);
        if (creator.TryTake() != 0 || !creator.Held()) continue;
        const int fd = ::open(f.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        // A read lock is refused while the creator holds its write lock (an earlier program's
        // creator holds only that).
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && LockByte(fd, F_RDLCK) && StillNames(f, fd)) {
            ::unlink((f + kJournalSuffix).c_str());
            ::unlink(f.c_str());
        }
        ::close(fd);
    }
    // A creator killed after its file took the log's name (or after removing it) left its lock alone.
    for (auto& f : locks) {
        struct stat st {};
        if (::lstat(f.c_str(), &st) == 0 || errno != ENOENT) continue;  // judged with its file above
        TWriterLock creator(f, f + kCreatorLockSuffix);
        creator.TryTake();  // cleared when left; released (removed) when taken
    }
    // A creator removes its journal before its file: a journal without its file is a dead one's,
    // and so is the file its journal was being made in.
    for (auto& j : journals) {
        struct stat st {};
        const std::string file = j.substr(0, j.size() - std::strlen(kJournalSuffix));
        if (::lstat(file.c_str(), &st) != 0 && errno == ENOENT) {
            const fs::path journal(j);
            const std::string making = (journal.parent_path() / os::WholeHiddenSideName(journal.filename().string(), ".making")).string();
            if (::lstat(j.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(j.c_str());
            if (::lstat(making.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(making.c_str());
        }
    }
}

// Makes the hidden file a new log is built in and takes its creator's lock; the name is stored in
// `aTemp`. The mode is what SQLite gives a new database: 0666 less the umask, or what the
// folder's default access list says.
int CreateCreatingFile(const fs::path& aFinal, std::string& aTemp, const struct stat* aReplaced,
                       std::unique_ptr<TWriterLock>& aLock) {
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::mt19937 rng(seed() ^ static_cast<unsigned>(::getpid()));
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string random;
        for (int i = 0; i < 6; ++i) random += kChars[rng() % (sizeof kChars - 1)];
        aTemp = (aFinal.parent_path() / (CreatingPrefix(aFinal) + std::to_string(::getpid()) + "-" + random + kCreatingSuffix))
                    .string();
        // The name's lock before the file: a judge that holds it first keeps this name from us.
        aLock = std::make_unique<TWriterLock>(aTemp, aTemp + kCreatorLockSuffix);
        if (aLock->TryTake() != 0) continue;
        // In place of a log set aside: made with its group and mode from the start.
        const int fd = aReplaced ? os::CreateSideFile(aTemp, aReplaced)
                                 : os::MakeNewFile(aTemp, O_RDWR | O_EXCL, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            const int err = errno;
            std::string folder = aFinal.parent_path().string();
            if (err == EACCES || err == EROFS || err == EPERM)
                throw Exception("Could not create the log \"" + aFinal.string() + "\": this user may not create files in the folder \"" +
                                (folder.empty() ? std::string(".") : folder) + "\" (" + strerror(err) + ")");
            throw Exception("Could not create the log \"" + aFinal.string() + "\": " + strerror(err));
        }
        // A file system without such locks leaves the file unlocked: no one else then removes it.
        const bool locked = LockByte(fd, F_WRLCK) || (errno != EAGAIN && errno != EACCES);
        // Between the create and the lock another process may have taken the file for a dead
        // creator's and removed it: then a new name.
        if (locked && StillNames(aTemp, fd)) return fd;
        ::close(fd);
    }
    throw Exception("Could not create the log \"" + aFinal.string() + "\": no free temporary name beside it");
}

// Gives `aTemp` the name `aFinal` unless a file of that name exists; false when one does (then
// `aTemp` stays). Through the platform's one placer, which places without replacing on every
// file system (a no-replace rename, a second name, or a stand-in where there is neither).
bool PlaceNoReplace(const std::string& aTemp, const std::string& aFinal) {
    if (os::PlaceWithoutReplacing(aTemp, aFinal) == 0) {
        if (TVCSMDB::CreationStepHook) TVCSMDB::CreationStepHook("linked");
        return true;
    }
    if (errno == EEXIST) return false;
    throw Exception("Could not place the new log \"" + aFinal + "\": " + strerror(errno));
}
}  // namespace

// A new log is built under a hidden name of its own beside the final one and takes the final name
// only when complete, and only where no other process placed one meanwhile. So a process killed
// while it creates the log leaves no cut log behind, and a log that another workstation creates at
// the same moment is never removed: the loser of the race drops its own copy and opens the other.
// The creator holds a lock in its file until it is done, by which the next open tells a dead
// creator's leftovers from a live one's. True when this process placed the file.
bool TVCSMDB::CreateLogFile() {
    auto step = [](const std::string& name) {
        if (CreationStepHook) CreationStepHook(name);
    };
    const fs::path final(os::ResolvePath(fMdbFilename));
    std::string temp;
    struct stat replaced {};
    replaced.st_mode = fReplacedMode;
    replaced.st_gid = fReplacedGid;
    replaced.st_uid = ::geteuid();
    std::unique_ptr<TWriterLock> creatorLock;
    const int lockFd = CreateCreatingFile(final, temp, fReplacedMode != 0 ? &replaced : nullptr, creatorLock);
    // The journal first: a journal without its file is taken for a dead creator's. The lock last.
    auto removeTemp = [&] {
        ::unlink((temp + kJournalSuffix).c_str());
        ::unlink(temp.c_str());
    };
    try {
        step("temporary");
        if (!fMdb->CreateDatabase(temp, true) || !fMdb->SetDatabase(temp, true)) throw Exception(fMdb->Error);
        fTableDefs->SetConnection(fMdb->GetSchemaReader());
        UpdateSchema(false, nullptr);
        fMdb->Disconnect();
        step("built");
        if (fReplacedMode != 0) {  // the team keeps the log it had
            struct stat old {};
            old.st_mode = fReplacedMode;
            old.st_gid = fReplacedGid;
            old.st_uid = ::geteuid();
            os::KeepGroupAndMode(lockFd, old);
        }
        const bool placed = PlaceNoReplace(temp, final.string());
        if (!placed) removeTemp();
        step(placed ? "placed" : "found");
        ::close(lockFd);
        creatorLock->Release();
        return placed;
    } catch (...) {
        try {
            fMdb->Disconnect();
        } catch (...) {
        }
        removeTemp();
        ::close(lockFd);
        throw;
    }
}

namespace {
// Whether this user may change the log: write the file (when there is one) and make files in its
// folder, where SQLite keeps the journal of every change.
bool MayChange(const fs::path& aFile) {
    std::string folder = aFile.parent_path().string();
    if (folder.empty()) folder = ".";
    if (::access(folder.c_str(), W_OK | X_OK) != 0) return false;
    return ::access(aFile.c_str(), W_OK) == 0 || errno == ENOENT;
}
}  // namespace

void TVCSMDB::Open(const std::string& AMdbfile, bool aConvertComments, bool aIsReadOnly) {
    auto r = TVCSDatabaseFactory::GetDatabaseInstance(AMdbfile);
    fMdb = r.DbConnection;
    fMdbFilename = r.FilePath;
    fMdb->ErrorAsException = true;
    fMdb->ShowSQLError = false;
    const bool access = r.SqlImplementation == Access;
    const fs::path file(os::ResolvePath(fMdbFilename));
    // Access files cannot be written here: such a log is only read, as it stands. So is a log that
    // this user may not change: a read-only open writes nothing and works on what is there.
    fReadOnly = aIsReadOnly || access || !MayChange(file);
    // A writable open may set the log aside, make it or bring its schema up to date: under the
    // log's writer lock, as every write.
    std::optional<TWriteHold> hold;
    if (!fReadOnly && !access) {
        fWriterLock = std::make_unique<TLogWriterLock>(file.string());
        fLogOnShare = OnShare(file);
        hold.emplace(*this);
    }

    if (!fReadOnly && !access && FileExists(fMdbFilename)) {
        std::error_code ec;
        if (fs::file_size(file, ec) > SetAsideSize && !ec) {
            if (CreationStepHook) CreationStepHook("setting aside");
            // Under the log's exclusive lock: a killed writer's journal is rolled back into it and
            // a writer under way has ended, so the new log never starts beside its journal. The
            // log is marked before it moves: a program whose connection stays on it tells by the
            // mark that it no longer is the log, on a share that shows it under the old number too.
            std::string aside;
            TQuorDSAdminSQLite::SetAsideWhileHeld(
                file.string(),
                [&] {
                    std::error_code e;
                    if (fs::file_size(file, e) <= SetAsideSize || e) return false;  // smaller once rolled back
                    struct stat old {};
                    if (::stat(file.c_str(), &old) == 0) {
                        fReplacedMode = old.st_mode & 07777;
                        fReplacedGid = old.st_gid;
                    }
                    return true;
                },
                [&] {
                    fs::path p(fMdbFilename);
                    aside = (p.parent_path() / (p.stem().string() + NowStamp() + p.extension().string())).string();
                    // A journal still there under this lock holds no change (SQLite rolls back a hot
                    // one as it takes the lock: what is left is empty or a header never finished). It
                    // is removed before the log moves, so the new log never finds it beside it.
                    const std::string journal = file.string() + kJournalSuffix;
                    struct stat j {};
                    if (::lstat(journal.c_str(), &j) == 0 && S_ISREG(j.st_mode)) ::unlink(journal.c_str());
                    RenameFileNet(fMdbFilename, aside, false);
                },
                kSetAsideMark);
        }
    }
    // A new log is built under a name of its own and placed without replacing anything: no other
    // program waits for its build. The schema's update and a conversion take the lock again.
    hold.reset();
    if (!fReadOnly && !access) RemoveDeadCreations(file);
    fTableDefs = std::make_unique<TVCSLogMDBTableDefs>();
    fCreated = OpenOrCreate();
    if (auto* sqlite = dynamic_cast<TQuorDSAdminSQLite*>(fMdb.get())) {
        if (sqlite->ReadOnlyFile()) fReadOnly = true;
        fOpenedSetAside = sqlite->FileMark() == kSetAsideMark;
    }
    if (!fReadOnly && !access) hold.emplace(*this);
    fCommentsUseNewTable = true;
    fUseActionEnum = true;
    if (!access) fTableDefs->SetConnection(fMdb->GetSchemaReader());

    std::unique_ptr<IVCSProgressWindow> window;
    if (!fCreated) {
        std::vector<std::string> cols;
        if (access)
            fMdb->GetSchemaReader()->GetFieldNames("History", cols);
        else
            cols = fTableDefs->History().GetExistingFieldNames();
        auto has = [&](const char* n) {
            return std::any_of(cols.begin(), cols.end(), [&](const std::string& c) { return AsciiLower(c) == AsciiLower(n); });
        };
        const bool hasComment = has("Comment_"), hasAction = has("Action_");
        if (hasComment || hasAction) {
            if (!aConvertComments || fReadOnly) {
                if (hasComment) {
                    fTableDefs->DowngradeToNoCommentTable();
                    fCommentsUseNewTable = false;
                }
                if (hasAction) {
                    fTableDefs->DowngradeToNoActionAndStatusEnums();
                    fUseActionEnum = false;
                }
            } else {
                if (VCSProgressWindowHook) window = VCSProgressWindowHook();
                if (window) {
                    window->SetText1("Converting VCS database " + fs::path(fMdbFilename).filename().string() + " ...");
                    window->SetText2(" ");
                }
                Convert(hasAction, hasComment, window.get());
            }
        }
    }
    if (!access) {
        // What is missing is added; tables, columns and indexes this program does not know (a
        // newer program's) stay with their rows. A read-only open leaves the schema as it is.
        if (!fReadOnly) UpdateSchema(false, window.get());
        fTableInfoAvailable = fTableDefs->ModifInfo().TableExists();
    } else {
        std::vector<std::string> tables;
        fMdb->GetSchemaReader()->GetTableNames(tables);
        fTableInfoAvailable = std::any_of(tables.begin(), tables.end(), [](auto& t) { return AsciiLower(t) == "info"; });
    }
    LoadRootAndFiles();
}

void TVCSMDB::UpdateSchema(bool aDropCommands, IVCSProgressWindow* aWindow) {
    const bool before = fTableDefs->DropCommandsIncluded();
    if (aWindow) aWindow->SetText2("Updating database schema");
    try {
        fTableDefs->SetDropCommandsIncluded(aDropCommands);
        std::vector<std::string> cmds;
        fTableDefs->GetDDLStatements(cmds);
        // A log that has its schema needs no write lock; otherwise the commands are worked out
        // again under it, since another process may have changed the schema meanwhile.
        if (!cmds.empty()) {
            TWriteScope tx(*this);
            fTableDefs->GetDDLStatements(cmds);
            for (auto& c : cmds) fMdb->ExecuteSQL(c);
            tx.Commit();
        }
    } catch (...) {
        fTableDefs->SetDropCommandsIncluded(before);
        if (aWindow) aWindow->SetText2("");
        throw;
    }
    fTableDefs->SetDropCommandsIncluded(before);
    if (aWindow) aWindow->SetText2("");
}

void TVCSMDB::Convert(bool aHasAction, bool aHasComment, IVCSProgressWindow* w) {
    auto step = [](const std::string& name) {
        if (ConversionStepHook) ConversionStepHook(name);
    };
    UpdateSchema(false, w);
    fMdb->Disconnect();
    const std::string backup = fMdbFilename + ".Backup-" + NowStamp();
    CopyFileNet(fMdbFilename, backup);
    // The backup may take the log's place again: with the log's group and mode.
    KeepGroupAndModeAt(os::ResolvePath(backup), os::ResolvePath(fMdbFilename));
    if (!fMdb->SetDatabase(fMdbFilename, true)) throw Exception(fMdb->Error);
    // The schema reader works on the connection's handle, which the reconnect replaced.
    fTableDefs->SetConnection(fMdb->GetSchemaReader());
    try {
        step("backup:" + backup);
        fMdb->DoBeginTransaction();
        if (aHasAction) {
            for (bool history : {true, false}) {
                const std::string table = history ? "History" : "ChangeHistory";
                if (w) w->SetText2("Updating action and status in " + table + " table");
                auto upd = fMdb->CreateQueryResult(
                    history ? "UPDATE History SET ActionEnum_ = :ActionType, StatusEnum_ = :StatusType, Error_ = :Error "
                              "WHERE ID = :TargetID"
                            : "UPDATE ChangeHistory SET StatusEnum_ = :StatusType WHERE ID = :TargetID",
                    false);
                upd->SetPrepared(true);
                auto sel = fMdb->CreateQueryResult(
                    history ? "SELECT ID, Action_, Status_ FROM History" : "SELECT ID, Status_ FROM ChangeHistory", false);
                sel->Open();
                if (w) w->SetRange(sel->RecordCount());
                int32_t pos = 0;
                for (sel->First(); !sel->Eof(); sel->Next()) {
                    upd->SetParameterValue("TargetID", int64_t(sel->GetFieldAsInteger("ID")));
                    upd->SetParameterValue("StatusType", int64_t(StrToEventType(sel->GetFieldAsString("Status_"))));
                    if (history) {
                        const std::string action = sel->GetFieldAsString("Action_");
                        upd->SetParameterValue("ActionType", int64_t(StrToEventType(action)));
                        upd->SetParameterValue("Error", std::string(action.find("cad-error") != std::string::npos ? action : ""));
                    }
                    upd->ExecSql(false);
                    if (w) w->SetPosition(++pos);
                }
                step("action:" + table);
            }
        }
        if (aHasComment) {
            if (w) w->SetText2("Converting empty comments");
            for (auto* t : {"History", "ChangeHistory"})
                fMdb->ExecuteSQL(std::string("UPDATE ") + t + " SET Comment_ = '' WHERE Comment_ IS NULL");
            std::map<std::string, int32_t> ids;
            TSqlPreparedModifyStatement ins(*fMdb, mst_Insert, "Comments", {"ID"}, true);
            TSqlPreparedModifyStatementExecuteResult res;
            for (auto* t : {"History", "ChangeHistory"}) {
                if (w) w->SetText2(std::string("Inserting comments from ") + t + " into new table");
                auto sel = fMdb->CreateQueryResult(std::string("SELECT COMMENT_ FROM ") + t, false);
                sel->Open();
                const int32_t base = static_cast<int32_t>(ids.size());
                if (w) w->SetRange(sel->RecordCount() + base);
                int32_t pos = base;
                for (sel->First(); !sel->Eof(); sel->Next()) {
                    std::string c = sel->GetFieldAsString("Comment_");
                    if (!ids.count(c)) {
                        ins.SetValue("Comment_", c);
                        ins.Execute(res);
                        ids[c] = ins.LastInsertedId();
                    }
                    if (w) w->SetPosition(++pos);
                }
            }
            step("comments");
            for (auto* t : {"History", "ChangeHistory"}) {
                if (w) w->SetText2(std::string("Linking comments in ") + t);
                auto upd = fMdb->CreateQueryResult(std::string("UPDATE ") + t + " SET CommentID = :CommentID WHERE ID = :TargetID", false);
                upd->SetPrepared(true);
                auto sel = fMdb->CreateQueryResult(std::string("SELECT ID, Comment_ FROM ") + t, false);
                sel->Open();
                for (sel->First(); !sel->Eof(); sel->Next()) {
                    std::string c = sel->GetFieldAsString("Comment_");
                    auto it = ids.find(c);
                    if (it == ids.end())
                        throw Exception("Could not find comment ID for comment \"" + c + "\" in table \"" + t + "\".");
                    upd->SetParameterValue("CommentID", int64_t(it->second));
                    upd->SetParameterValue("TargetID", int64_t(sel->GetFieldAsInteger("ID")));
                    upd->ExecSql(false);
                }
            }
            step("link");
        }
        // The columns the conversion replaced go; else the next open would take the log for one of
        // the older layout again. (Opens keep columns they do not know.)
        auto reader = fMdb->GetSchemaReader();
        for (auto* t : {"History", "ChangeHistory"}) {
            std::vector<std::string> cols;
            reader->GetFieldNames(t, cols);
            for (auto* c : {"Comment_", "Action_", "Status_"}) {
                const bool replaced = std::string(c) == "Comment_" ? aHasComment : aHasAction;
                if (!replaced) continue;
                if (std::any_of(cols.begin(), cols.end(), [&](const std::string& n) { return AsciiLower(n) == AsciiLower(c); }))
                    fMdb->ExecuteSQL(std::string("ALTER TABLE ") + t + " DROP COLUMN " + c);
            }
        }
        fMdb->DoCommitTransaction();
        EraseFileNet(backup);
    } catch (...) {
        try {
            fMdb->DoRollbackTransaction();
        } catch (...) {
        }
        fMdb->Disconnect();
        // The backup goes back in place of the half-converted file.
        std::error_code ec;
        fs::remove(os::ResolvePath(fMdbFilename), ec);
        RenameFileNet(backup, fMdbFilename, false);
        fMdb->SetDatabase(fMdbFilename, true);
        fTableDefs->SetConnection(fMdb->GetSchemaReader());
        throw;
    }
}

void TVCSMDB::ReloadRootAndFiles() {
    try {
        const int32_t rootId = fRootRec->Id();
        fFileRecs.clear();
        auto attrs = *fRootRec;
        LoadRootAndFiles();
        if (rootId > 0 && ScalarInt("SELECT count(*) FROM quorvane WHERE id=" + std::to_string(rootId), 0) == 0) {
            fRootRec->Clear();
            for (auto& [k, v] : attrs.Attrs()) fRootRec->SetField(k, v);
            fRootRec->SetId(0);
        }
    } catch (const std::exception& e) {
        DebugLog(std::string("TVCSMDB: reloading file rows failed: ") + e.what(), 61);
    }
}

void TVCSMDB::LoadRootAndFiles() {
    {
        auto q = fMdb->CreateQueryResult("SELECT * FROM quorvane", false);
        q->Open();
        if (!q->Eof()) fRootRec->ReadRow(*q);
    }
    auto q = fMdb->CreateQueryResult("SELECT * FROM file", false);
    q->Open();
    for (q->First(); !q->Eof(); q->Next()) {
        auto f = std::make_unique<TVCSFileRec>();
        f->ReadRow(*q);
        std::string name = f->Name();
        fFileRecs[name] = std::move(f);
    }
}

void TVCSMDB::ResetStatements() {
    fTableQuorvaneStatement.reset();
    fTableFileStatement.reset();
    fHistoryInsertStatement.reset();
    fHistoryUpdateStatement.reset();
    fHistoryDeleteStatement.reset();
    fCommentsInsertStatement.reset();
    fCommentsDeleteStatement.reset();
    for (auto& q : fADOQuery) q.reset();
    fSelectHis.reset();
    fInsertCur.reset();
    fUpdateCur.reset();
    fDeleteCur.reset();
    fInsNewChangeHistory.reset();
    fDeleteChangeHistory.reset();
    fFindComment.reset();
    fQueryChangeHistory.reset();
    fFindFile.reset();
    fSelectQueriesPrepared = false;
    fUpdateQueriesPrepared = false;
}

void TVCSMDB::BeginWrites() {
    if (!fWriterLock) return;
    fWriterLock->Take();
    // A share's client may hold the log's size and pages as they were before another
    // workstation's last write: dropped under the lock, before SQLite reads anything.
    if (fLogOnShare)
        for (const std::string& f : {os::ResolvePath(fMdbFilename), os::ResolvePath(fMdbFilename) + kJournalSuffix})
            DropCachedCopy(f);
    auto* sqlite = dynamic_cast<TQuorDSAdminSQLite*>(fMdb.get());
    if (sqlite && fMdb->Connected && sqlite->NamesAnotherFile(fOpenedSetAside ? 0 : kSetAsideMark)) FollowLogByName();
}

void TVCSMDB::EndWrites() {
    if (fWriterLock) fWriterLock->Release();
}

// Another program set the log aside while this connection was open: it goes over to the log under
// the name (made when there is none yet), so no change goes into the one set aside and no
// journal of it stands beside the new log. Records read from the old log are written as new rows.
void TVCSMDB::FollowLogByName() {
    DebugLog("TVCSMDB: the log \"" + fMdbFilename + "\" was set aside by another program; going on in the log under its name", 61);
    ResetStatements();
    fMdb->Disconnect();
    fCreated = OpenOrCreate() || fCreated;
    fOpenedSetAside = false;
    fTableDefs = std::make_unique<TVCSLogMDBTableDefs>();
    fTableDefs->SetConnection(fMdb->GetSchemaReader());
    const auto cols = fTableDefs->History().GetExistingFieldNames();
    auto has = [&](const char* n) {
        return std::any_of(cols.begin(), cols.end(), [&](const std::string& c) { return AsciiLower(c) == AsciiLower(n); });
    };
    fCommentsUseNewTable = !has("Comment_");
    fUseActionEnum = !has("Action_");
    if (!fCommentsUseNewTable) fTableDefs->DowngradeToNoCommentTable();
    if (!fUseActionEnum) fTableDefs->DowngradeToNoActionAndStatusEnums();
    UpdateSchema(false, nullptr);
    fTableInfoAvailable = fTableDefs->ModifInfo().TableExists();
    ReloadRootAndFiles();
    for (auto& r : fResults) r->SetId(0);
    for (auto* b : fRecBuffer) b->Invalidate();
}

TVCSMDB::~TVCSMDB() {
    if (fModified) UpdateModified();
    fRecBuffer.clear();
    while (!fResults.empty()) fResults.pop_back();
    fFileRecs.clear();
    ResetStatements();
    if (fMdb) {
        try {
            fMdb->Disconnect();
        } catch (...) {
        }
        fMdb->Connected = false;
    }
}

void TVCSMDB::UpdateModified() {
    try {
        TSemaphoreGuard guard(*this, "UpdateModified");
        const std::string text = Quoted(NowISO8601());
        TWriteScope tx(*this);
        auto upd = fMdb->CreateQueryResult("UPDATE Metadata SET lastmodifiedISO8601 = " + text, false);
        // Only a table without a row gets one; more than one row stays as it is.
        if (upd->ExecSql(false) == 0) {
            auto ins = fMdb->CreateQueryResult("INSERT INTO Metadata VALUES(" + text + ")", false);
            ins->ExecSql(false);
        }
        tx.Commit();
    } catch (const std::exception& e) {
        DebugLog(std::string("TVCSMDB.UpdateModified: ") + e.what(), 61);
    }
}

// ---- file rows and root row -----------------------------------------------------------------

bool TVCSMDB::AdoptRootRow() {
    auto q = fMdb->CreateQueryResult("SELECT * FROM quorvane ORDER BY id", false);
    q->Open();
    if (q->Eof()) return false;
    fRootRec->ReadRow(*q);
    return true;
}

bool TVCSMDB::SaveRootRec() {
    if (!fRootRec->Changed()) return false;
    TSemaphoreGuard guard(*this, "SaveRootRec", fUseSemaphoreInSaveRootRec);
    TWriteScope tx(*this);
    try {
        // The log has one root row: one that another process made since the open is taken as it
        // is (its folder is the one the row was made for), not joined by a second one.
        if (fRootRec->Id() == 0 && AdoptRootRow()) {
            tx.Commit();
            return false;
        }
        if (!fTableQuorvaneStatement)
            fTableQuorvaneStatement = std::make_unique<TSqlPreparedModifyStatement>(*fMdb, mst_Update, "quorvane",
                                                                                    std::vector<std::string>{"id"}, true);
        TSqlPreparedModifyStatementExecuteResult res;
        fTableQuorvaneStatement->ExecuteUpdateOrAdd(
            [&](TSqlPreparedModifyStatement& st) {
                fRootRec->BindTo(st);
                st.SetValue("id", int64_t(fRootRec->Id()) == 0 ? db::Variant() : db::Variant(int64_t(fRootRec->Id())));
            },
            res);
        if (res.StatementType == mst_Insert) {
            if (fTableQuorvaneStatement->LastInsertedId() < 1) throw Exception("TVCSMDB: the root row got no ID.");
            fRootRec->SetId(fTableQuorvaneStatement->LastInsertedId());
        }
        fRootRec->SetChanged(false);
        tx.Commit();
    } catch (...) {
        if (tx.Rollback()) ReloadRootAndFiles();
        throw;
    }
    fModified = true;
    return true;
}

TVCSFileRec* TVCSMDB::ReadFileRow(const std::string& aName) {
    if (!fFindFile) {
        fFindFile = fMdb->CreateQueryResult("SELECT * FROM file WHERE name_ = :name", false);
        fFindFile->SetPrepared(true);
    }
    fFindFile->SetParameterValue("name", aName);
    fFindFile->Open();
    TVCSFileRec* found = nullptr;
    for (fFindFile->First(); !fFindFile->Eof(); fFindFile->Next()) {
        auto f = std::make_unique<TVCSFileRec>();
        f->ReadRow(*fFindFile);
        if (f->Name() != aName || f->Id() < 1) continue;
        found = f.get();
        fFileRecs[aName] = std::move(f);
        break;
    }
    fFindFile->Close();
    return found;
}

int32_t TVCSMDB::GetFilerecId(const TVCSStammfileInfoRec& AStammfile, bool create) {
    auto it = fFileRecs.find(AStammfile.Name);
    if (it != fFileRecs.end()) return it->second->Id();
    // Another process may have logged the file since the open.
    if (auto* f = ReadFileRow(AStammfile.Name)) return f->Id();
    if (!create) return 0;
    TWriteScope tx(*this);
    try {
        // Under the write lock now: the row may have come meanwhile.
        if (auto* f = ReadFileRow(AStammfile.Name)) {
            tx.Commit();
            return f->Id();
        }
        // A file row refers to the root row: make sure there is one.
        if (fRootRec->Id() == 0) fRootRec->SetChanged(true);
        fUseSemaphoreInSaveRootRec = false;
        try {
            SaveRootRec();
        } catch (...) {
            fUseSemaphoreInSaveRootRec = true;
            throw;
        }
        fUseSemaphoreInSaveRootRec = true;
        auto rec = std::make_unique<TVCSFileRec>();
        rec->SetField("name", AStammfile.Name);
        rec->SetField("recsize", std::to_string(AStammfile.Recsize));
        rec->SetField("info", AStammfile.Info);
        if (!fTableFileStatement)
            fTableFileStatement = std::make_unique<TSqlPreparedModifyStatement>(*fMdb, mst_Update, "file",
                                                                                std::vector<std::string>{"id"}, true);
        TSqlPreparedModifyStatementExecuteResult res;
        fTableFileStatement->ExecuteUpdateOrAdd(
            [&](TSqlPreparedModifyStatement& st) {
                st.SetNull("");
                rec->BindTo(st);
                st.SetValue("quorvaneid", int64_t(fRootRec->Id()));
            },
            res);
        // An ID of 0 would be kept for the file and refused by every history row.
        if (res.StatementType != mst_Insert || fTableFileStatement->LastInsertedId() < 1)
            throw Exception("TVCSMDB: the file row of \"" + AStammfile.Name + "\" could not be added.");
        rec->SetId(fTableFileStatement->LastInsertedId());
        rec->SetChanged(false);
        const int32_t id = rec->Id();
        fFileRecs[AStammfile.Name] = std::move(rec);
        tx.Commit();
        fModified = true;
        return id;
    } catch (...) {
        if (tx.Rollback()) ReloadRootAndFiles();
        throw;
    }
}

void TVCSMDB::RegisterOldfilename(const std::string& aOldname, const std::string& aNewname, int32_t aNewRecsize,
                                  const std::string& aNewInfo) {
    fFileOldnames[aOldname] = TVCSStammfileInfoRec{aNewname, aNewRecsize, aNewInfo};
}

void TVCSMDB::ConvertOldfilenames() {
    if (fFileOldnames.empty()) return;
    TSemaphoreGuard guard(*this, "ConvertOldfilenames");
    std::vector<std::string> noted;
    std::vector<std::pair<std::string, int32_t>> old;
    for (auto& [name, rec] : fFileRecs)
        if (fFileOldnames.count(name)) old.push_back({name, rec->Id()});
    for (auto& [name, oldId] : old) {
        int32_t newId = GetFilerecId(fFileOldnames[name], true);
        fMdb->ExecuteSQL("UPDATE History SET fileid=" + std::to_string(newId) + " WHERE fileid=" + std::to_string(oldId));
        noted.push_back(name);
    }
    for (auto& n : noted) {
        auto it = fFileRecs.find(n);
        if (it == fFileRecs.end()) continue;
        fMdb->ExecuteSQL("DELETE FROM File WHERE id=" + std::to_string(it->second->Id()));
        fFileRecs.erase(it);
    }
}

// ---- lookups --------------------------------------------------------------------------------

TVCSRecordRec* TVCSMDB::CreateNewRecordRec(const TVCSStammfileInfoRec& AStammfile, const std::string& AKey) {
    auto rec = std::make_unique<TVCSRecordRec>(this, AStammfile);
    rec->SetKey(AKey);
    fResults.push_back(std::move(rec));
    return fResults.back().get();
}

void TVCSMDB::PrepareSelectQueries() {
    if (fSelectQueriesPrepared) return;
    const bool c = fCommentsUseNewTable;
    const char* cur =
        c ? "SELECT h.*, c.Comment_  FROM (history AS h INNER JOIN CurrentRec AS cr on cr.HistoryID = h.ID) INNER JOIN "
            "Comments AS c on c.ID = h.CommentID WHERE h.fileid=:fileid AND h.key_=:key"
          : "SELECT h.* FROM history AS h, currentrec AS cr WHERE h.id=cr.historyid AND h.fileid=:fileid AND h.key_=:key";
    const char* his = c ? "SELECT h.*, c.Comment_ FROM (history AS h INNER JOIN Comments AS c on c.ID = h.CommentID) "
                          "WHERE h.fileid=:fileid AND h.key_=:key ORDER BY h.id DESC"
                        : "SELECT * FROM history WHERE fileid=:fileid AND key_=:key ORDER BY id DESC";
    const char* file = c ? "SELECT h.*, c.Comment_  FROM (history AS h INNER JOIN CurrentRec AS cr on cr.HistoryID = "
                           "h.ID) INNER JOIN Comments AS c on c.ID = h.CommentID WHERE h.fileid=:fileid"
                         : "SELECT h.* FROM history AS h, currentrec AS cr WHERE h.id=cr.historyid AND h.fileid=:fileid";
    const char* texts[3] = {cur, his, file};
    for (int i = 0; i < 3; ++i) {
        fADOQuery[i] = fMdb->CreateQueryResult(texts[i], false);
        fADOQuery[i]->SetPrepared(true);
        fADOQuery[i]->SetParameterType("fileid", db::ftInteger);
        fADOQuery[i]->SetParameterType("key", db::ftWideString);
    }
    fSelectQueriesPrepared = true;
}

TVCSRecordRecList TVCSMDB::GetRecordRecsInternal(const TVCSStammfileInfoRec& AStammfile, const std::string& AKey,
                                                 bool create, TVCSRecordGetType gettype) {
    TVCSRecordRecList result;
    if (gettype == rgt_current)
        for (auto* buf : fRecBuffer)
            if (buf->Stammfilename() == AStammfile.Name) {
                if (!buf->Valid()) buf->Fill(GetCurrentRecordsForFile(AStammfile.Name));
                int32_t i = buf->FindKey(AKey);
                if (i >= 0) result.push_back(buf->Items()[static_cast<size_t>(i)]);
                DebugLog("Exit Buffer " + fMdbFilename + " ThreadID=" + ThreadIdText() + " Key=\"" + AKey + "\"", 61);
                return result;
            }
    TSemaphoreGuard guard(*this, "GetRecordRecsInternal");
    if (gettype == rgt_historyforkeyRevision) gettype = rgt_historyforkey;
    Progress(0, gettype == rgt_current ? "VCS-Eintrag laden" : "VCS-Einträge laden", 0, 0);
    try {
        PrepareSelectQueries();
        int32_t fileId = GetFilerecId(AStammfile, create);
        if (fileId > 0) {
            auto& q = *fADOQuery[gettype];
            q.SetParameterValue("fileid", int64_t(fileId));
            const bool withKey = gettype != rgt_currentsforfile;
            if (withKey) q.SetParameterValue("key", AKey);
            q.Open();
            int32_t pos = 0;
            for (q.First(); !q.Eof(); q.Next()) {
                if (withKey && q.GetFieldAsString("Key_") != AKey) {
                    Progress(1, "", ++pos, 0);
                    continue;
                }
                auto* rec = CreateNewRecordRec(AStammfile, AKey);
                rec->ReadRow(q);
                result.push_back(rec);
                if (gettype == rgt_current) break;
                Progress(1, "", ++pos, 0);
            }
            q.Close();
        }
        if (gettype == rgt_current && create && result.empty()) result.push_back(CreateNewRecordRec(AStammfile, AKey));
    } catch (...) {
        Progress(2, "", 0, 0);
        throw;
    }
    Progress(2, "", 0, 0);
    return result;
}

TVCSRecordRec* TVCSMDB::GetCurrentRecordRec(const TVCSStammfileInfoRec& AStammfile, const std::string& AKey, bool create) {
    auto list = GetRecordRecsInternal(AStammfile, AKey, create, rgt_current);
    return list.empty() ? nullptr : list.front();
}

TVCSRecordRecList TVCSMDB::GetRecordRecs(const TVCSStammfileInfoRec& AStammfile, const std::string& AKey,
                                         TVCSRecordGetType gettype) {
    return GetRecordRecsInternal(AStammfile, AKey, false, gettype);
}

TVCSRecordRecList TVCSMDB::GetCurrentRecordsForFile(const std::string& AStammfileName) {
    TVCSStammfileInfoRec info;
    info.Name = AStammfileName;
    return GetRecordRecsInternal(info, "", false, rgt_currentsforfile);
}

TVCSRecordRec* TVCSMDB::GetRevisionforKey(const TVCSStammfileInfoRec& AStammfile, const std::string& AKey,
                                          int32_t Revision) {
    for (auto* r : GetRecordRecs(AStammfile, AKey, rgt_historyforkey)) {
        int32_t v = 0;
        if (TryValInt(r->GetField("serverlocalrev"), v) && v == Revision) return r;
    }
    return nullptr;
}

std::vector<TVCSCommitInfo> TVCSMDB::GetCommits(int32_t minStmVer) {
    std::string sql = "select User_, StmVer_, Date_, Time_ from history ";
    if (minStmVer > 0) sql += " WHERE StmVer_ > " + std::to_string(minStmVer);
    sql += " order by stmVer_ asc";
    auto q = fMdb->CreateQueryResult(sql, false);
    q->Open();
    std::vector<TVCSCommitInfo> out;
    for (q->First(); !q->Eof(); q->Next()) {
        TVCSCommitInfo c;
        c.User = q->GetFieldAsString("User_");
        c.Date = q->GetFieldAsString("Date_");
        c.Time = q->GetFieldAsString("Time_");
        c.StmVer = q->IsFieldNull("StmVer_") ? 0 : q->GetFieldAsInteger("StmVer_");
        out.push_back(c);
    }
    return out;
}

bool TVCSMDB::GetLastModifiedDateTime(TDateTime& aFileAge) {
    aFileAge = 0;
    {
        auto q = fMdb->CreateQueryResult("SELECT LastModifiedISO8601 from Metadata", false);
        q->Open();
        if (!q->Eof()) {
            TDateTime t = 0;
            if (ParseISO8601(q->GetFieldAsString("LastModifiedISO8601"), t)) aFileAge = t;
        }
    }
    if (std::abs(aFileAge) > 1e-12) return true;
    if (fTableInfoAvailable) {
        auto q = fMdb->CreateQueryResult("SELECT LastModified from Info", false);
        q->Open();
        if (!q->Eof()) aFileAge = q->GetFieldAsDateTime("LastModified");
    }
    return std::abs(aFileAge) > 1e-12;
}

void TVCSMDB::AddBuffer(TVCSRecordRecBuffer* value) {
    value->Invalidate();
    fRecBuffer.push_back(value);
}

void TVCSMDB::LoadChangeHistory(TVCSRecordRec& aRec, std::vector<std::unique_ptr<TVCSRecordChangeHistoryItem>>& aList) {
    if (!fQueryChangeHistory) {
        fQueryChangeHistory = fMdb->CreateQueryResult(
            fCommentsUseNewTable ? "SELECT ch.*, c.Comment_ FROM ChangeHistory AS ch INNER JOIN Comments AS c ON c.ID = "
                                   "ch.CommentID WHERE HistoryID=:historyid ORDER BY ch.ID"
                                 : "SELECT * FROM Changehistory WHERE Historyid=:historyid ORDER BY id",
            false);
        fQueryChangeHistory->SetPrepared(true);
        fQueryChangeHistory->SetParameterType("historyid", db::ftInteger);
    }
    fQueryChangeHistory->SetParameterValue("historyid", int64_t(aRec.Id()));
    fQueryChangeHistory->Open();
    for (fQueryChangeHistory->First(); !fQueryChangeHistory->Eof(); fQueryChangeHistory->Next()) {
        auto item = std::make_unique<TVCSRecordChangeHistoryItem>();
        item->ReadRow(*fQueryChangeHistory, false);
        aList.push_back(std::move(item));
    }
    fQueryChangeHistory->Close();
}

// ---- save -----------------------------------------------------------------------------------

void TVCSMDB::PrepareUpdateQueries() {
    if (fUpdateQueriesPrepared) return;
    auto stmt = [&](TSqlPreparedModifyStatementType t, const char* table) {
        return std::make_unique<TSqlPreparedModifyStatement>(*fMdb, t, table, std::vector<std::string>{"id"}, true);
    };
    fHistoryInsertStatement = stmt(mst_Insert, "History");
    fHistoryUpdateStatement = stmt(mst_Update, "History");
    fHistoryDeleteStatement = stmt(mst_Delete, "History");
    if (fCommentsUseNewTable) {
        fCommentsInsertStatement = stmt(mst_Insert, "Comments");
        fCommentsDeleteStatement = stmt(mst_Delete, "Comments");
        fFindComment = fMdb->CreateQueryResult("SELECT ID FROM Comments WHERE Comment_ = :comment", false);
        fFindComment->SetPrepared(true);
    }
    auto q = [&](const std::string& sql) {
        auto r = fMdb->CreateQueryResult(sql, false);
        r->SetPrepared(true);
        if (r->SupportsCursorType()) r->SetCursorType(ctOpenForwardOnly);
        return r;
    };
    fSelectHis = q("SELECT * FROM History WHERE fileid=:fileid AND key_=:key ORDER BY id DESC");
    fInsertCur = q("INSERT INTO Currentrec VALUES(:historyid)");
    fUpdateCur = q("UPDATE Currentrec SET historyid=:historyid WHERE historyid=:historyidold");
    fDeleteCur = q("DELETE FROM Currentrec WHERE historyid=:historyid");
    if (!fCommentsUseNewTable)
        fInsNewChangeHistory = q("INSERT INTO Changehistory(historyid,status_,changeinfo_,comment_,user_,date_,time_) SELECT "
                                 "id,status_,changeinfo_,comment_,user_,date_,time_ FROM History WHERE id=:id");
    else if (!fUseActionEnum)
        fInsNewChangeHistory = q("INSERT INTO Changehistory(historyid,CommentID,status_,changeinfo_,user_,date_,time_) SELECT "
                                 "id,CommentID,status_,changeinfo_,user_,date_,time_ FROM History WHERE id=:id");
    else
        fInsNewChangeHistory = q("INSERT INTO Changehistory(historyid,CommentID,statusenum_,changeinfo_,user_,date_,time_) "
                                 "SELECT id,CommentID,statusenum_,changeinfo_,user_,date_,time_ FROM History WHERE id=:id");
    fDeleteChangeHistory = q("DELETE FROM Changehistory WHERE historyid=:historyid");
    fUpdateQueriesPrepared = true;
}

int32_t TVCSMDB::NewestRowOfKey(int32_t aFileId, const std::string& aKey) {
    if (aFileId <= 0) return 0;
    fSelectHis->SetParameterValue("fileid", int64_t(aFileId));
    fSelectHis->SetParameterValue("key", aKey.substr(0, 255));
    fSelectHis->Open();
    int32_t id = 0;
    for (fSelectHis->First(); !fSelectHis->Eof(); fSelectHis->Next())
        if (fSelectHis->GetFieldAsString("Key_") == aKey) {
            id = fSelectHis->GetFieldAsInteger("ID");
            break;
        }
    fSelectHis->Close();
    return id;
}

int32_t TVCSMDB::CommentIdOf(const std::string& aComment) {
    // The comment is bound as a parameter: its text never becomes part of the statement.
    fFindComment->SetParameterValue("comment", aComment);
    fFindComment->Open();
    int32_t id = fFindComment->Eof() ? -1 : fFindComment->GetFieldAsIntegerViaIndex(0);
    fFindComment->Close();
    if (id > 0) return id;
    fCommentsInsertStatement->SetValue("Comment_", aComment);
    TSqlPreparedModifyStatementExecuteResult res;
    fCommentsInsertStatement->Execute(res);
    return fCommentsInsertStatement->LastInsertedId();
}

int32_t TVCSMDB::CommentOfRow(int32_t aHistoryId) {
    return ScalarInt("SELECT CommentID FROM History WHERE ID = " + std::to_string(aHistoryId), 0);
}

void TVCSMDB::DeleteCommentIfUnused(int32_t id) {
    const std::string n = std::to_string(id);
    if (ScalarInt("SELECT count(ID) FROM History WHERE CommentID = " + n, 0) != 0) return;
    if (ScalarInt("SELECT count(ID) FROM ChangeHistory WHERE CommentID = " + n, 0) != 0) return;
    fCommentsDeleteStatement->SetValue("id", int64_t(id));
    TSqlPreparedModifyStatementExecuteResult res;
    fCommentsDeleteStatement->Execute(res);
}

bool TVCSMDB::SaveRecordRec(TVCSRecordRec* r, bool markModified) {
    if (r->ToDelete() && r->Id() < 1) return false;
    if (!r->ToDelete() && !r->Changed()) return false;
    TSemaphoreGuard guard(*this, "SaveRecordRec");
    TWriteHold hold(*this);
    PrepareUpdateQueries();
    TSqlPreparedModifyStatementExecuteResult res;
    // One record is written completely or not at all; when not, it stays in memory as it was, so
    // that a save that is tried again writes it.
    const TVCSRecordRec::TState before = r->State();
    fMdb->DoBeginTransaction();
    try {
        if (r->ToDelete()) {
            int32_t commentId = 0;
            if (fCommentsUseNewTable) {
                commentId = CommentOfRow(r->Id());
                if (commentId < 1) throw Exception("Old comment could not be found in mdb.");
            }
            fDeleteCur->SetParameterValue("historyid", int64_t(r->Id()));
            const int32_t removed = fDeleteCur->ExecSql(false);
            fDeleteChangeHistory->SetParameterValue("historyid", int64_t(r->Id()));
            fDeleteChangeHistory->ExecSql(false);
            fHistoryDeleteStatement->SetValue("id", int64_t(r->Id()));
            fHistoryDeleteStatement->Execute(res);
            if (fCommentsUseNewTable) DeleteCommentIfUnused(commentId);
            if (removed > 0) {
                const int32_t fileId = GetFilerecId(r->Stammfile(), false);
                const int32_t newest = fileId > 0 ? NewestRowOfKey(fileId, r->GetKey()) : 0;
                if (newest > 0) {
                    fInsertCur->SetParameterValue("historyid", int64_t(newest));
                    fInsertCur->ExecSql(false);
                }
            }
            r->Clear();
        } else {
            const int32_t fileId = GetFilerecId(r->Stammfile(), true);
            const std::string comment = r->GetField("comment");
            if (r->Id() < 1) {
                const int32_t newest = NewestRowOfKey(fileId, r->GetKey());
                auto& st = *fHistoryInsertStatement;
                r->BindTo(st);
                st.SetValue("fileid", int64_t(fileId));
                if (fCommentsUseNewTable) st.SetValue("CommentID", int64_t(CommentIdOf(comment)));
                st.Execute(res);
                r->SetId(st.LastInsertedId());
                if (newest == 0) {
                    fInsertCur->SetParameterValue("historyid", int64_t(r->Id()));
                    fInsertCur->ExecSql(false);
                } else {
                    fUpdateCur->SetParameterValue("historyid", int64_t(r->Id()));
                    fUpdateCur->SetParameterValue("historyidold", int64_t(newest));
                    fUpdateCur->ExecSql(false);
                }
            } else {
                fInsNewChangeHistory->SetParameterValue("id", int64_t(r->Id()));
                fInsNewChangeHistory->ExecSql(false);
                auto& st = *fHistoryUpdateStatement;
                r->BindTo(st);
                st.SetValue("id", int64_t(r->Id()));
                st.SetValue("fileid", int64_t(fileId));
                if (fCommentsUseNewTable) {
                    const int32_t old = CommentOfRow(r->Id());
                    if (old < 1) throw Exception("Old comment could not be found in mdb.");
                    const int32_t now = CommentIdOf(comment);
                    st.SetValue("CommentID", int64_t(now));
                    st.Execute(res);
                    if (old != now) DeleteCommentIfUnused(old);
                } else {
                    st.Execute(res);
                }
            }
            r->SetChanged(false);
        }
        fMdb->DoCommitTransaction();
    } catch (...) {
        try {
            fMdb->DoRollbackTransaction();
        } catch (...) {
        }
        // Root and file rows made inside the transaction are gone again.
        ReloadRootAndFiles();
        r->Restore(before);
        throw;
    }
    if (markModified) fModified = true;
    return true;
}

void TVCSMDB::Release(TVCSRecordRec* aRec) {
    // A buffer must never hand out a freed record: it is filled again on its next lookup.
    for (auto* b : fRecBuffer) b->Invalidate();
    auto it = std::find_if(fResults.begin(), fResults.end(), [&](auto& p) { return p.get() == aRec; });
    if (it != fResults.end()) fResults.erase(it);
}

void TVCSMDB::Save() {
    const int32_t count = static_cast<int32_t>(fResults.size());
    Progress(0, "VCS-Datenbank speichern", 0, count);
    try {
        SaveRootRec();
        int32_t pos = 0;
        for (size_t i = fResults.size(); i-- > 0;) {
            TVCSRecordRec* r = fResults[i].get();
            if (SaveRecordRec(r, false)) fModified = true;
            if (!r->HasLogEntry()) Release(r);
            Progress(1, "", ++pos, count);
        }
    } catch (...) {
        Progress(2, "", 0, 0);
        throw;
    }
    Progress(2, "", 0, 0);
}

// ---- import of another log and compaction -----------------------------------------------------

std::string TVCSMDB::ImportLog(TQuorDbConnection& aSource, const std::string& aSqliteFile) {
    if (FileExists(aSqliteFile)) throw Exception("The SQLite log \"" + aSqliteFile + "\" exists already.");
    auto reader = aSource.GetSchemaReader();
    std::vector<std::string> sourceTables, historyCols;
    reader->GetTableNames(sourceTables);
    reader->GetFieldNames("History", historyCols);
    auto has = [](const std::vector<std::string>& list, const std::string& n) {
        return std::any_of(list.begin(), list.end(), [&](const std::string& c) { return AsciiLower(c) == AsciiLower(n); });
    };
    // The copy keeps the source's layout; opening it with conversion brings it to the current one.
    TVCSLogMDBTableDefs defs;
    if (has(historyCols, "Comment_")) defs.DowngradeToNoCommentTable();
    if (has(historyCols, "Action_")) defs.DowngradeToNoActionAndStatusEnums();
    auto target = TQuorDbConnectionFactory::GetInstanceBySqlImplementation(SQLLite);
    target->ErrorAsException = true;
    target->ShowSQLError = false;
    try {
        if (!target->CreateDatabase(aSqliteFile, true) || !target->SetDatabase(aSqliteFile, true))
            throw Exception(target->Error);
        defs.SetConnection(target->GetSchemaReader());
        std::vector<std::string> cmds;
        defs.GetDDLStatements(cmds);
        target->DoBeginTransaction();
        for (auto& c : cmds) target->ExecuteSQL(c);
        for (auto& t : defs.TableDefs()) {
            if (!has(sourceTables, t->Tablename) || t->DontCreate) continue;
            std::vector<std::string> sourceCols, cols;
            reader->GetFieldNames(t->Tablename, sourceCols);
            for (auto& c : sourceCols)
                if (t->Find(c)) cols.push_back(c);
            if (cols.empty()) continue;
            std::string names, params;
            for (size_t i = 0; i < cols.size(); ++i) {
                names = JoinWithSeparator(names, cols[i], ",");
                params = JoinWithSeparator(params, ":P" + std::to_string(i), ",");
            }
            auto ins = target->CreateQueryResult("INSERT INTO " + t->Tablename + "(" + names + ") VALUES(" + params + ")", false);
            ins->SetPrepared(true);
            auto sel = aSource.CreateQueryResult("SELECT " + names + " FROM " + t->Tablename, false);
            sel->Open();
            auto& rows = sel->AsDataset();
            for (rows.First(); !rows.Eof(); rows.Next()) {
                for (size_t i = 0; i < cols.size(); ++i) ins->SetParameterValue("P" + std::to_string(i), rows.Value(static_cast<int>(i)));
                ins->ExecSql(false);
            }
        }
        target->DoCommitTransaction();
        target->Disconnect();
    } catch (...) {
        try {
            target->DoRollbackTransaction();
        } catch (...) {
        }
        target->Disconnect();
        std::error_code ec;
        fs::remove(os::ResolvePath(aSqliteFile), ec);
        throw;
    }
    return aSqliteFile;
}

std::string TVCSMDB::ImportAccessLog(const std::string& aMdbFile) {
    auto source = TQuorDbConnectionFactory::GetInstanceBySqlImplementation(Access);
    if (!source->SetDatabase(aMdbFile, true)) throw Exception(source->Error);
    return ImportLog(*source, fs::path(aMdbFile).replace_extension(SqlImplementationFileExt(SQLLite)).string());
}

bool TVCSMDB::CompactFile(const std::string& aFile, const std::function<void(const std::string&, const std::string&)>& aCompact) {
    try {
        const std::string compacted = fs::path(aFile).replace_extension(".REPAIRED.MDB").string();
        aCompact(aFile, compacted);
        // The database goes only once its compacted copy is complete beside it.
        if (!FileExists(compacted)) return false;
        KeepGroupAndModeAt(os::ResolvePath(compacted), os::ResolvePath(aFile));
        const std::string aside = aFile + ".compact-old";
        RenameFileNet(aFile, aside, false);
        try {
            RenameFileNet(compacted, aFile, false);
        } catch (...) {
            RenameFileNet(aside, aFile, false);
            throw;
        }
        EraseFileNet(aside);
        return true;
    } catch (const std::exception& e) {
        DebugLog(std::string("TVCSMDB: compaction failed: ") + e.what(), 61);
        return false;
    }
}

}  // namespace quor
