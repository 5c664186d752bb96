#pragma once
// The version-control logs: the server log "VCSLOG.db", the change log "VCSCHANGE.db" and the
// delete log "VCSDELETE.db", each a log database in the system master-data folder, and the log
// entry through which one row of a log is read and changed.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/System.h"
#include "database/st_baseIF.h"
#include "database/st_vcs.mdb.h"

namespace quor {

enum TChangeType : uint8_t { CT_Commit, CT_PriceUpdate };

class TVCSCommentRequest {
public:
    std::string Comment, KeyAlias, StmInfo, User, Date, Time;
    bool New = false;
};

struct TVCSCommentAnswer {
    std::string Comment;
    std::string ProgramVersion;
};

// Supplied by the application that runs the logs, registered in the dependency container.
class IVCSCommentProvider : public virtual IInterface {
public:
    static constexpr TGUID IID = "{8E0C4B27-3F61-4D0A-9B52-6A1C7D2E9F14}"_guid;
    virtual TVCSCommentAnswer RequestComment(const TVCSCommentRequest& aRequest) = 0;
    virtual std::optional<TVCSCommentAnswer> RequestOptionalComment(const TVCSCommentRequest& aRequest) = 0;
    virtual void RequestUserName(std::string& aName) = 0;
};

// No comment provider is registered: the logs cannot write an entry.
class EVCSNoCommentProvider : public Exception {
public:
    EVCSNoCommentProvider()
        : Exception("No version-control comment provider is registered: the change cannot be logged.") {}
};

// The registered provider; raises EVCSNoCommentProvider when there is none.
std::shared_ptr<IVCSCommentProvider> ResolveVCSCommentProvider();

TVCSStammfileInfoRec StammfileInfoOf(IStammFile& pf);

class TVCSLogEntry {
public:
    explicit TVCSLogEntry(bool anew) : fnew(anew) {}
    ~TVCSLogEntry();
    TVCSLogEntry(const TVCSLogEntry&) = delete;
    TVCSLogEntry& operator=(const TVCSLogEntry&) = delete;

    TVCSRecordRec* MdbRec() const { return frec; }
    void SetMdbRec(TVCSRecordRec* value);
    // Marks the row for deletion by the next save and lets go of it.
    void DeleteNode();
    void SetAsNew();
    void SetDateTimeUser();
    bool New() const { return fnew; }

    std::string Get(const std::string& aName) const { return frec ? frec->GetField(aName) : std::string(); }
    void Set(const std::string& aName, const std::string& aValue) {
        if (frec) frec->SetField(aName, aValue);
    }
    std::string Key() const { return Get("key"); }
    std::string KeyAlias() const;
    std::string KeyMime() const { return Get("keymime"); }
    std::string Date() const { return Get("date"); }
    std::string Time() const { return Get("time"); }
    std::string User() const { return Get("user"); }
    std::string ChangeInfo() const { return Get("changeinfo"); }
    std::string Comment() const { return Get("comment"); }
    std::string Status() const { return Get("status"); }
    int32_t Stmver() const;
    uint8_t StatusEnum() const;
    uint8_t ActionEnum() const;
    uint8_t ChangeType() const;
    void SetStatusEnum(uint8_t v) { Set("statusenum", std::to_string(v)); }
    void SetActionEnum(uint8_t v) { Set("actionenum", std::to_string(v)); }
    void SetChangeType(uint8_t v) { Set("changetype", std::to_string(v)); }
    TVCSStammfileInfoRec GetStmInfo() const { return frec ? frec->Stammfile() : TVCSStammfileInfoRec{}; }
    TDateTime GetDatetime() const { return VCSReadDate(Date()) + VCSReadTime(Time()); }
    // Every history row of the entry's key, newest first; empty when there is none.
    std::vector<std::unique_ptr<TVCSLogEntry>> GetHistoryList();

private:
    TVCSRecordRec* frec = nullptr;
    bool fnew;
};

using TVCSLogEntryList = std::vector<std::unique_ptr<TVCSLogEntry>>;

class TVCSLog {
public:
    TVCSLog();
    virtual ~TVCSLog();
    TVCSLog(const TVCSLog&) = delete;
    TVCSLog& operator=(const TVCSLog&) = delete;

    virtual void Add(IStammFile& pf, const void* record);
    virtual bool IsChangeLog() { return false; }

    void Save();
    void SetPath(const std::string& p) { fpath = p; }
    const std::string& Path() const { return fpath; }
    const std::string& BaseFn() const { return fbasefn; }
    std::string GetFileName() const;
    TVCSMDB* Mdb() const { return fMdb.get(); }

    TChangeType CommitType = CT_Commit;
    std::string stdComment;
    TProgressStartEvent OnProgressStart;
    TProgressStepEvent OnProgressStep;
    TProgressStopEvent OnProgressStop;

    std::unique_ptr<TVCSLogEntry> NewLogEntry(IStammFile& pf, const void* record);
    void GetVCSChangeComment(TVCSLogEntry& aEntry);
    std::unique_ptr<TVCSLogEntry> GetLastLogEntry(IStammFile& pf, const void* record);
    std::unique_ptr<TVCSLogEntry> FindLogEntry(IStammFile& pf, const ShortString& key);
    TVCSLogEntryList FindLogEntries(IStammFile& pf, const ShortString& key);
    TVCSLogEntryList FindLogEntries(IStammFile& pf);
    std::unique_ptr<TVCSLogEntry> FindLogEntryMime(IStammFile& pf, const std::string& key);
    std::unique_ptr<TVCSLogEntry> FindLastLogEntry(const TVCSStammfileInfoRec& aInfoRec, const std::string& aKey);
    std::unique_ptr<TVCSLogEntry> findlogentryForRev(IStammFile& pf, const ShortString& key, int32_t revision);
    TVCSLogEntryList FindLogEntriesMime(IStammFile& pf, const std::string& key);

    // Registers former master-file names with a freshly opened log; the master-file layer installs it.
    static std::function<void(TVCSMDB&)>& RegisterOldFilenamesHook();

protected:
    explicit TVCSLog(std::string aBaseFn);
    void Open();
    void AskComment(TVCSLogEntry& aEntry, IVCSCommentProvider& aProvider);
    // The comment (stdComment or asked), change type, date, time, user and status of a change.
    void MarkChange(TVCSLogEntry& aEntry, IVCSCommentProvider* aProvider, const char* aStatus, TEventType aEvent);
    std::shared_ptr<IVCSCommentProvider> NeededProvider() const;
    // Runs aBody on the entry of the record; a failure drops what the entry changed in memory.
    void WithEntry(IStammFile& pf, const void* record, const std::function<void(TVCSLogEntry&)>& aBody);

    std::string fpath;
    std::string fbasefn;
    std::unique_ptr<TVCSMDB> fMdb;
};

class TVCSChangeLog : public TVCSLog {
public:
    TVCSChangeLog() : TVCSLog("VCSCHANGE.db") {}
    void Add(IStammFile& pf, const void* record) override;
};

class TVCSDeleteLog : public TVCSLog {
public:
    TVCSDeleteLog() : TVCSLog("VCSDELETE.db") {}
    void Add(IStammFile& pf, const void* record) override;
};

// Shared log objects for the server and the client mode; empty unless a host sets them.
extern TVCSLog* VCSSharedServerLog;
extern TVCSLog* VCSSharedClientLog;

}  // namespace quor
