#pragma once
// The version-control log database: its table definitions, the in-memory rows, and TVCSMDB, one
// open log file (SQLite by default; an existing Access log is read through the Access reader and
// can be imported into SQLite, since Access files cannot be written on this system).
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/Basics.Types.h"
#include "base/Exception.h"
#include "database/DBSchemaUpdater.h"
#include "database/SqlPreparedModifyStatement.h"
#include "database/quordsadminado.LocalDb.Factory.h"

namespace quor {

// Engine of a log database that exists in both forms, and of a new one.
extern tSqlImplementation VCSPreferredEngine;

enum TEventType : uint8_t {
    EVT_None, EVT_Done, EVT_Ignore, EVT_ConfirmDelete, EVT_DeleteOK, EVT_CommitDelete, EVT_Error, EVT_CadError,
    EVT_CommitOK, EVT_Confirm, EVT_DeleteConfirmed, EVT_Confirmed, EVT_Conflicted, EVT_Updated, EVT_Update2Master,
    EVT_Rollback, EVT_Update, EVT_UpdateDelete, EVT_Commit, EVT_New, EVT_Changed, EVT_ChangedOnServer, EVT_Locked,
    EVT_Deleted, EVT_Committed, EVT_Invalid
};
// The older layout's text of an event; raises "Could not resolve EventType: <text>".
TEventType StrToEventType(const std::string& aText);

// One row while it is read, changed and written; attribute names are kept lower-cased.
class TVCSRecord {
public:
    virtual ~TVCSRecord() = default;
    virtual void Clear() { fAttrs.clear(); }
    void ClearFields();
    bool FieldnameExists(const std::string& aName) const;
    std::string GetField(const std::string& aName) const;
    bool TryGetField(const std::string& aName, std::string& aValue) const;
    void SetField(const std::string& aName, const std::string& aValue);
    bool Changed() const { return fChanged; }
    void SetChanged(bool aValue) { fChanged = aValue; }
    int32_t Id() const { return fId; }
    void SetId(int32_t aValue) { fId = aValue; }
    const std::string& IdFieldname() const { return fIdFieldname; }
    const std::map<std::string, std::string>& Attrs() const { return fAttrs; }

    // Every column ending in "_" becomes an attribute (NULL as empty text), Id from "id".
    void ReadRow(TQueryResult& aRow, bool aReadId = true);
    // Binds every column of the statement's table ending in "_" from its attribute.
    void BindTo(TSqlPreparedModifyStatement& aStatement) const;

protected:
    std::map<std::string, std::string> fAttrs;
    bool fChanged = false;
    int32_t fId = 0;
    std::string fIdFieldname = "id";
};

bool IsVCSIntegerField(const std::string& aName);
bool IsVCSByteField(const std::string& aName);

class TVCSLogMDBTableDefs : public TDBSchemaUpdater {
public:
    TVCSLogMDBTableDefs();
    void DowngradeToNoActionAndStatusEnums();
    void DowngradeToNoCommentTable();
    TDBSUTableDef& History() { return *fHistory; }
    TDBSUTableDef& ChangeHistory() { return *fChangeHistory; }
    TDBSUTableDef& TabCurrentRec() { return *fCurrentRec; }
    TDBSUTableDef* Comments() { return fComments; }
    TDBSUTableDef& ModifInfo() { return *fModifInfo; }

private:
    TDBSUTableDef *fQuorvane, *fFile, *fHistory, *fCurrentRec, *fModifInfo, *fChangeHistory, *fComments, *fMetadata;
    bool fNoEnums = false, fNoComments = false;
};

struct TVCSStammfileInfoRec {
    std::string Name;
    int32_t Recsize = 0;
    std::string Info;
};

class TVCSMDB;

class TVCSRootRec : public TVCSRecord {
public:
    explicit TVCSRootRec(TVCSMDB& aDb) : fVCSMDB(aDb) {}
    TVCSMDB& VCSMDB() const { return fVCSMDB; }

private:
    TVCSMDB& fVCSMDB;
};

class TVCSFileRec : public TVCSRecord {
public:
    std::string Name() const { return GetField("name"); }
    int32_t Recsize() const;
    std::string Info() const { return GetField("info"); }
};

class TVCSRecordChangeHistoryItem : public TVCSRecord {};

class TVCSRecordRec : public TVCSRecord {
public:
    TVCSRecordRec(TVCSMDB* aDb, TVCSStammfileInfoRec aStammfile) : fVCSMDB(aDb), fStammfile(std::move(aStammfile)) {}
    void Clear() override;
    TVCSMDB* VCSMDB() const { return fVCSMDB; }
    const TVCSStammfileInfoRec& Stammfile() const { return fStammfile; }
    bool ToDelete() const { return fToDelete; }
    void SetToDelete(bool aValue) { fToDelete = aValue; }
    bool HasLogEntry() const { return fHasLogEntry; }
    void SetHasLogEntry(bool aValue) { fHasLogEntry = aValue; }
    // Decoded KeyMime when set, else Key.
    std::string GetKey() const;
    void SetKey(const std::string& aValue);
    // Loaded on first use; oldest first.
    const std::vector<std::unique_ptr<TVCSRecordChangeHistoryItem>>& ChangeHistory();

    // What a save changes of the record, to be put back when the save fails.
    struct TState {
        std::map<std::string, std::string> Attrs;
        bool Changed;
        int32_t Id;
        bool ToDelete;
    };
    TState State() const;
    void Restore(const TState& aState);

private:
    TVCSMDB* fVCSMDB;
    TVCSStammfileInfoRec fStammfile;
    bool fToDelete = false;
    bool fHasLogEntry = false;
    bool fChangeHistoryLoaded = false;
    std::vector<std::unique_ptr<TVCSRecordChangeHistoryItem>> fChangeHistory;
};

// A list that does not own its records: they belong to the database.
using TVCSRecordRecList = std::vector<TVCSRecordRec*>;

enum TVCSRecordGetType : uint8_t { rgt_current, rgt_historyforkey, rgt_currentsforfile, rgt_historyforkeyRevision };

// All current rows of one master file, sorted for lookups by key.
class TVCSRecordRecBuffer {
public:
    const std::string& Stammfilename() const { return fStammfilename; }
    void SetStammfilename(const std::string& aValue);
    bool Valid() const { return fValid; }
    void Invalidate();
    void Fill(const TVCSRecordRecList& aList);
    int32_t FindKey(const std::string& aKey) const;
    const TVCSRecordRecList& Items() const { return fItems; }

private:
    friend class TVCSMDB;
    std::string fStammfilename;
    bool fValid = false;
    TVCSRecordRecList fItems;
};

struct TVCSCommitInfo {
    std::string Date, User, Time;
    int32_t StmVer = 0;
    TDateTime GetDateTime() const;
};

// "yyyymmdd" and "hhnnss" digits; anything else counts as 0 (an impossible date raises).
TDateTime VCSReadDate(const std::string& aText);
TDateTime VCSReadTime(const std::string& aText);

// The log database's file and engine for a path with any extension.
class TVCSDatabaseFactory : public TQuorDbConnectionFactory {
public:
    static TDbConnectionFactoryResult GetDatabaseInstance(const std::string& aFilePath);
};

// The progress window of a log conversion; the user interface installs the hook.
class IVCSProgressWindow {
public:
    virtual ~IVCSProgressWindow() = default;
    virtual void SetText1(const std::string& aText) = 0;
    virtual void SetText2(const std::string& aText) = 0;
    virtual void SetRange(int32_t aMax) = 0;
    virtual void SetPosition(int32_t aPos) = 0;
};
extern std::function<std::unique_ptr<IVCSProgressWindow>()> VCSProgressWindowHook;

// Raised when a thread that holds the log semaphore asks for it again.
class EVCSSemaphoreReentry : public Exception {
public:
    using Exception::Exception;
};

// The writer lock of a log file that every program writing it takes (st_vcs.mdb.cpp).
class TLogWriterLock;

class TVCSMDB {
public:
    TVCSMDB(const std::string& AMdbfile, bool aConvertComments, bool aIsReadOnly);
    ~TVCSMDB();
    TVCSMDB(const TVCSMDB&) = delete;
    TVCSMDB& operator=(const TVCSMDB&) = delete;

    TVCSRootRec& RootRec() { return *fRootRec; }
    const std::string& FileName() const { return fMdbFilename; }
    TQuorDbConnection& Connection() { return *fMdb; }
    bool CommentsUseNewTable() const { return fCommentsUseNewTable; }
    bool UseActionEnum() const { return fUseActionEnum; }
    bool TableInfoAvailable() const { return fTableInfoAvailable; }
    bool IsReadOnly() const { return fReadOnly; }

    TProgressStartEvent OnProgressStart;
    TProgressStepEvent OnProgressStep;
    TProgressStopEvent OnProgressStop;

    void RegisterOldfilename(const std::string& aOldname, const std::string& aNewname, int32_t aNewRecsize,
                             const std::string& aNewInfo);
    void ConvertOldfilenames();
    TVCSRecordRec* GetCurrentRecordRec(const TVCSStammfileInfoRec& AStammfile, const std::string& AKey, bool create);
    TVCSRecordRec* CreateNewRecordRec(const TVCSStammfileInfoRec& AStammfile, const std::string& AKey);
    void Save();
    bool SaveRecordRec(TVCSRecordRec* aRecord, bool markModified);
    bool SaveRootRec();

    TVCSRecordRecList GetRecordRecs(const TVCSStammfileInfoRec& AStammfile, const std::string& AKey,
                                    TVCSRecordGetType gettype);
    TVCSRecordRecList GetCurrentRecordsForFile(const std::string& AStammfileName);
    TVCSRecordRec* GetRevisionforKey(const TVCSStammfileInfoRec& AStammfile, const std::string& AKey, int32_t Revision);
    std::vector<TVCSCommitInfo> GetCommits(int32_t minStmVer);
    bool GetLastModifiedDateTime(TDateTime& aFileAge);
    void AddBuffer(TVCSRecordRecBuffer* value);
    void ClearBuffer() { fRecBuffer.clear(); }

    void VCSMDBSemaphoreEnter(const std::string& tx);
    void VCSMDBSemaphoreLeave(const std::string& tx);

    // Releases a record handed out (it is not written).
    void Discard(TVCSRecordRec* aRec) { Release(aRec); }
    // The records handed out and not yet released.
    size_t ResultCount() const { return fResults.size(); }
    // Loads the change history of a row (oldest first).
    void LoadChangeHistory(TVCSRecordRec& aRec, std::vector<std::unique_ptr<TVCSRecordChangeHistoryItem>>& aList);
    // Writes the last-change time now (done by the destructor after writes).
    void UpdateModified();

    // Copies every row of an Access log into a new SQLite log beside it (same name, ".sqlite3");
    // the target must not exist. Returns the SQLite file's path. Access logs cannot be written on
    // this system, so this is how one is carried on.
    static std::string ImportAccessLog(const std::string& aMdbFile);
    // The same from any open log connection into a new SQLite file, keeping the source's layout.
    static std::string ImportLog(TQuorDbConnection& aSource, const std::string& aSqliteFile);
    // Compacts through aCompact(file, compacted copy); the file is replaced only when the copy is
    // complete. Every failure is ignored (false).
    static bool CompactFile(const std::string& aFile,
                            const std::function<void(const std::string&, const std::string&)>& aCompact);

    // Called between the conversion's steps with the step's name; a test makes a step fail.
    static std::function<void(const std::string&)> ConversionStepHook;
    // Called between the steps of creating a new log file; a test stops the process there.
    static std::function<void(const std::string&)> CreationStepHook;
    // A log larger than this is set aside at its next writable open and a new one made under its
    // name; tests lower it.
    static inline uint64_t SetAsideSize = 629145600ull;

private:
    struct TSemaphoreGuard;
    struct TWriteHold;
    struct TWriteScope;
    // The outermost write hold begins: the log's writer lock is taken, and a connection still on a
    // log another program set aside goes over to the log under the name.
    void BeginWrites();
    void EndWrites();
    void FollowLogByName();
    void ResetStatements();
    void Open(const std::string& AMdbfile, bool aConvertComments, bool aIsReadOnly);
    bool OpenOrCreate();
    bool CreateLogFile();
    bool AdoptRootRow();
    TVCSFileRec* ReadFileRow(const std::string& aName);
    void UpdateSchema(bool aDropCommands, IVCSProgressWindow* aWindow);
    void Convert(bool aHasAction, bool aHasComment, IVCSProgressWindow* aWindow);
    void LoadRootAndFiles();
    void ReloadRootAndFiles();
    int32_t GetFilerecId(const TVCSStammfileInfoRec& AStammfile, bool create);
    void PrepareSelectQueries();
    void PrepareUpdateQueries();
    TVCSRecordRecList GetRecordRecsInternal(const TVCSStammfileInfoRec& AStammfile, const std::string& AKey,
                                            bool create, TVCSRecordGetType gettype);
    int32_t NewestRowOfKey(int32_t aFileId, const std::string& aKey);
    int32_t CommentIdOf(const std::string& aComment);
    int32_t CommentOfRow(int32_t aHistoryId);
    void DeleteCommentIfUnused(int32_t aCommentId);
    int32_t ScalarInt(const std::string& aSql, int32_t aDefault);
    void Release(TVCSRecordRec* aRec);
    void Progress(int kind, const std::string& tx, int32_t pos, int32_t max);

    bool fModified = false;
    std::shared_ptr<TQuorDbConnection> fMdb;
    std::string fMdbFilename;
    std::unique_ptr<TVCSRootRec> fRootRec;
    std::map<std::string, std::unique_ptr<TVCSFileRec>> fFileRecs;
    std::map<std::string, TVCSStammfileInfoRec> fFileOldnames;
    std::vector<std::unique_ptr<TVCSRecordRec>> fResults;
    std::vector<TVCSRecordRecBuffer*> fRecBuffer;
    std::unique_ptr<TQueryResult> fADOQuery[3];
    std::unique_ptr<TQueryResult> fSelectHis, fInsertCur, fUpdateCur, fDeleteCur, fInsNewChangeHistory,
        fDeleteChangeHistory, fFindComment, fQueryChangeHistory, fFindFile;
    bool fSelectQueriesPrepared = false, fUpdateQueriesPrepared = false;
    std::unique_ptr<TSqlPreparedModifyStatement> fTableQuorvaneStatement, fTableFileStatement, fHistoryInsertStatement,
        fHistoryUpdateStatement, fHistoryDeleteStatement, fCommentsInsertStatement, fCommentsDeleteStatement;
    std::unique_ptr<TVCSLogMDBTableDefs> fTableDefs;
    bool fUseSemaphoreInSaveRootRec = true;
    bool fCommentsUseNewTable = true;
    bool fUseActionEnum = true;
    bool fTableInfoAvailable = false;
    bool fReadOnly = false;
    bool fCreated = false;
    // The log a new one takes the place of (set aside for its size): its group and mode, which the
    // new one takes. Mode 0: none.
    uint32_t fReplacedMode = 0;
    uint32_t fReplacedGid = 0;
    // Write holds of this log under way (the writer lock is taken by the outermost), and the lock.
    int fWriteHolds = 0;
    std::unique_ptr<TLogWriterLock> fWriterLock;
    bool fLogOnShare = false;  // its writes drop what this machine's client keeps of it first
    // The log was opened by a name that a log set aside has: its mark is no reason to go over.
    bool fOpenedSetAside = false;
};

}  // namespace quor
