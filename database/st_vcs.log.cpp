/*
 * Records who changed a master-data record, when and with what comment, and finds those entries
 * again. A log opens its database on the first call that needs it. The rows belong to that
 * database; an entry is a handle that keeps its row in memory, so it must be destroyed before its
 * log. Add finds or makes the record's row, fills in comment, date, user and status, and leaves it
 * in memory until Save writes it.
 */
#include "database/st_vcs.log.h"

#include <ctime>

#include "base/Basics.Routines.h"
#include "base/Conversions.h"
#include "base/Quor.Dependency.Container.h"
#include "base/TextRoutines.h"
#include "files/FBasics.h"
#include "files/PATHES.h"

namespace quor {

TVCSLog* VCSSharedServerLog = nullptr;
TVCSLog* VCSSharedClientLog = nullptr;
std::function<void(TVCSMDB&)>& TVCSLog::RegisterOldFilenamesHook() {
    static std::function<void(TVCSMDB&)> hook;
    return hook;
}

std::shared_ptr<IVCSCommentProvider> ResolveVCSCommentProvider() {
    auto p = TQuorDIContainer::Instance().Resolve<IVCSCommentProvider>();
    if (!p) throw EVCSNoCommentProvider();
    return p;
}

TVCSStammfileInfoRec StammfileInfoOf(IStammFile& pf) { return {pf.GetVCSName(), pf.GetRSize(), pf.GetItemName()}; }

// ---- entries --------------------------------------------------------------------------------

TVCSLogEntry::~TVCSLogEntry() {
    // Save frees every row whose flag is off, so from here on the row lives only until the next
    // save.
    if (frec) frec->SetHasLogEntry(false);
}

void TVCSLogEntry::SetMdbRec(TVCSRecordRec* value) {
    if (value == frec) return;
    if (frec) frec->SetHasLogEntry(false);
    frec = value;
    if (frec) frec->SetHasLogEntry(true);
}

void TVCSLogEntry::DeleteNode() {
    // Must precede SetMdbRec, which clears frec. A row with ID 0 was never stored, so the save has
    // nothing to delete and just drops it.
    if (frec) frec->SetToDelete(true);
    SetMdbRec(nullptr);
}

void TVCSLogEntry::SetAsNew() {
    fnew = true;
    Set("comment", "");
    // ID 0 makes the save insert a row instead of updating one: if row 17 is current, the save
    // adds, say, row 18 and moves CurrentRec from 17 to 18, while 17 stays as history.
    if (frec) frec->SetId(0);
}

std::string TVCSLogEntry::KeyAlias() const {
    std::string a = Get("keyalias");
    return a.empty() ? Key() : a;
}

int32_t TVCSLogEntry::Stmver() const {
    int32_t v = 0;
    return TryValInt(Get("stmver"), v) ? v : 0;
}
uint8_t TVCSLogEntry::StatusEnum() const { return static_cast<uint8_t>(ValInt(Get("statusenum")) & 0xFF); }
uint8_t TVCSLogEntry::ActionEnum() const { return static_cast<uint8_t>(ValInt(Get("actionenum")) & 0xFF); }
uint8_t TVCSLogEntry::ChangeType() const { return static_cast<uint8_t>(ValInt(Get("changetype")) & 0xFF); }

void TVCSLogEntry::SetDateTimeUser() {
    time_t t = time(nullptr);
    struct tm lt;
    localtime_r(&t, &lt);
    char d[16], h[16];
    // VCSReadDate takes exactly 8 digits and VCSReadTime exactly 6, and both give 0 for anything
    // else; 14:05:07 is stored as "140507".
    strftime(d, sizeof d, "%Y%m%d", &lt);
    strftime(h, sizeof h, "%H%M%S", &lt);
    std::string user, shortUser;
    if (VCSUseWindowsUser) {
        user = GetWindowsUserName();
        shortUser = user;
    } else {
        ResolveVCSCommentProvider()->RequestUserName(user);
        auto at = user.find('@');
        // "user@domain" is shortened to "user"; "@domain" stays whole, since nothing would be left
        // of it. Only changeinfo takes the short form.
        shortUser = at == std::string::npos || at == 0 ? user : user.substr(0, at);
    }
    // Checked before the first Set, so a blank name leaves date, time, user and changeinfo as they
    // were.
    if (TrimSpaces(user).empty()) throw Exception("\"User\" is not set at TVCSLogEntry.SetDateTimeUser");
    Set("date", d);
    Set("time", h);
    Set("user", user);
    Set("changeinfo", std::string(d) + " " + h + ", " + shortUser);
}

TVCSLogEntryList TVCSLogEntry::GetHistoryList() {
    TVCSLogEntryList out;
    if (!frec || !frec->VCSMDB()) return out;
    for (auto* r : frec->VCSMDB()->GetRecordRecs(frec->Stammfile(), Key(), rgt_historyforkey)) {
        auto e = std::make_unique<TVCSLogEntry>(false);
        e->SetMdbRec(r);
        out.push_back(std::move(e));
    }
    return out;
}

// ---- logs -----------------------------------------------------------------------------------

TVCSLog::TVCSLog() : TVCSLog("VCSLOG.db") {}
TVCSLog::TVCSLog(std::string aBaseFn) : fpath(GetPathSystemStamm()), fbasefn(std::move(aBaseFn)) {}
TVCSLog::~TVCSLog() = default;

std::string TVCSLog::GetFileName() const { return JoinPath(fpath, fbasefn); }

void TVCSLog::Open() {
    // SetPath must come before this first open; later calls keep the database that is already
    // open.
    if (fMdb) return;
    fMdb = std::make_unique<TVCSMDB>(GetFileName(), false, false);
    fMdb->OnProgressStart = [this](void* s, const std::string& tx, int32_t max) {
        if (OnProgressStart) OnProgressStart(s, tx, max);
    };
    fMdb->OnProgressStep = [this](void* s, const std::string& tx, int32_t pos, int32_t max) {
        if (OnProgressStep) OnProgressStep(s, tx, pos, max);
    };
    fMdb->OnProgressStop = [this](void* s) {
        if (OnProgressStop) OnProgressStop(s);
    };
    if (fMdb->RootRec().Id() == 0) fMdb->RootRec().SetField("path", fpath);
    // The old names must be registered before ConvertOldfilenames, which returns at once when
    // there are none.
    if (auto& hook = RegisterOldFilenamesHook()) hook(*fMdb);
    fMdb->ConvertOldfilenames();
}

void TVCSLog::Save() {
    if (fMdb) fMdb->Save();
}

std::unique_ptr<TVCSLogEntry> TVCSLog::NewLogEntry(IStammFile& pf, const void* record) {
    Open();
    auto e = std::make_unique<TVCSLogEntry>(true);
    auto* rec = fMdb->CreateNewRecordRec(StammfileInfoOf(pf), pf.GetPrimary(record).Str());
    rec->SetField("keyalias", pf.GetPrimaryAlias(record));
    tVCSRec vcs;
    // Without revision data both fields stay unset, and BindTo then stores NULL rather than 0.
    if (pf.GetVCSRec(record, vcs)) {
        rec->SetField("localrev", std::to_string(vcs.revisionlocal));
        rec->SetField("serverrev", std::to_string(vcs.revisionserver));
    }
    e->SetMdbRec(rec);
    return e;
}

std::unique_ptr<TVCSLogEntry> TVCSLog::GetLastLogEntry(IStammFile& pf, const void* record) {
    Open();
    const std::string key = pf.GetPrimary(record).Str();
    if (auto* rec = fMdb->GetCurrentRecordRec(StammfileInfoOf(pf), key, false)) {
        // Marks the row changed, so the next Save writes it even if the caller alters nothing
        // else.
        rec->SetField("keyalias", pf.GetPrimaryAlias(record));
        auto e = std::make_unique<TVCSLogEntry>(false);
        e->SetMdbRec(rec);
        return e;
    }
    return NewLogEntry(pf, record);
}

namespace {
// During an Add, date, time and user are still those of the row's previous change, because the new
// ones are stamped only after the comment is asked for.
TVCSCommentRequest CommentRequestOf(const TVCSLogEntry& e) {
    TVCSCommentRequest rq;
    rq.KeyAlias = e.KeyAlias();
    rq.StmInfo = e.GetStmInfo().Info;
    rq.New = e.New();
    rq.Date = e.Date();
    rq.Time = e.Time();
    rq.User = e.User();
    rq.Comment = e.Comment();
    return rq;
}
void SetAnswer(TVCSLogEntry& e, const TVCSCommentAnswer& a) {
    e.Set("comment", a.Comment);
    e.Set("programversion", a.ProgramVersion);
}
}  // namespace

void TVCSLog::AskComment(TVCSLogEntry& e, IVCSCommentProvider& p) { SetAnswer(e, p.RequestComment(CommentRequestOf(e))); }

void TVCSLog::GetVCSChangeComment(TVCSLogEntry& e) {
    if (auto a = ResolveVCSCommentProvider()->RequestOptionalComment(CommentRequestOf(e))) SetAnswer(e, *a);
}

// aProvider may be null only when stdComment is set. A standard comment leaves programversion as
// the row had it.
void TVCSLog::MarkChange(TVCSLogEntry& e, IVCSCommentProvider* aProvider, const char* aStatus, TEventType aEvent) {
    if (!stdComment.empty())
        e.Set("comment", stdComment);
    else
        AskComment(e, *aProvider);
    e.SetChangeType(CommitType);
    e.SetDateTimeUser();
    e.Set("status", aStatus);
    e.SetStatusEnum(aEvent);
    e.SetActionEnum(EVT_None);
}

void TVCSLog::WithEntry(IStammFile& pf, const void* record, const std::function<void(TVCSLogEntry&)>& aBody) {
    // On success the entry's end only drops the flag; the changed row waits in the database's list
    // for Save.
    auto entry = GetLastLogEntry(pf, record);
    try {
        aBody(*entry);
    } catch (...) {
        // Nothing of a failed entry may reach the next save.
        if (auto* rec = entry->MdbRec()) {
            // Detached first, so that the entry's destructor does not touch the row after Discard.
            entry->SetMdbRec(nullptr);
            fMdb->Discard(rec);
        }
        throw;
    }
}

void TVCSLog::Add(IStammFile& pf, const void* record) {
    auto provider = NeededProvider();
    WithEntry(pf, record, [&](TVCSLogEntry& e) {
        e.SetAsNew();
        tVCSRec vcs;
        pf.GetVCSRec(record, vcs);
        e.Set("localrev", std::to_string(vcs.revisionlocal));
        // findlogentryForRev compares this field, so a record logged at local revision 7 is found
        // by asking for 7.
        e.Set("serverlocalrev", std::to_string(vcs.revisionlocal));
        e.Set("serverrev", std::to_string(vcs.revisionserver));
        MarkChange(e, provider.get(), "changedonserver", EVT_ChangedOnServer);
    });
}

void TVCSChangeLog::Add(IStammFile& pf, const void* record) {
    auto provider = NeededProvider();
    // Without SetAsNew a record already logged keeps its row: Save updates it after copying its
    // stored state to ChangeHistory.
    WithEntry(pf, record, [&](TVCSLogEntry& e) { MarkChange(e, provider.get(), "changed", EVT_Changed); });
}

void TVCSDeleteLog::Add(IStammFile& pf, const void* record) {
    // stdComment is not used for deletions, so a provider is needed in every case.
    auto provider = ResolveVCSCommentProvider();
    WithEntry(pf, record, [&](TVCSLogEntry& e) {
        AskComment(e, *provider);
        e.SetDateTimeUser();
        e.Set("status", "deleted");
        e.SetStatusEnum(EVT_Deleted);
        e.SetActionEnum(EVT_None);
    });
}

std::shared_ptr<IVCSCommentProvider> TVCSLog::NeededProvider() const {
    // Resolved before anything is looked up, so that a missing provider fails before any change.
    return stdComment.empty() || !VCSUseWindowsUser ? ResolveVCSCommentProvider() : nullptr;
}

std::unique_ptr<TVCSLogEntry> TVCSLog::FindLastLogEntry(const TVCSStammfileInfoRec& aInfoRec, const std::string& aKey) {
    Open();
    auto* rec = fMdb->GetCurrentRecordRec(aInfoRec, aKey, false);
    if (!rec) return nullptr;
    auto e = std::make_unique<TVCSLogEntry>(false);
    e->SetMdbRec(rec);
    return e;
}

std::unique_ptr<TVCSLogEntry> TVCSLog::FindLogEntry(IStammFile& pf, const ShortString& key) {
    return FindLastLogEntry(StammfileInfoOf(pf), key.Str());
}

std::unique_ptr<TVCSLogEntry> TVCSLog::FindLogEntryMime(IStammFile& pf, const std::string& key) {
    return FindLastLogEntry(StammfileInfoOf(pf), key);
}

TVCSLogEntryList TVCSLog::FindLogEntries(IStammFile& pf, const ShortString& key) {
    TVCSLogEntryList out;
    if (auto e = FindLogEntry(pf, key)) out.push_back(std::move(e));
    return out;
}

TVCSLogEntryList TVCSLog::FindLogEntries(IStammFile& pf) {
    Open();
    TVCSLogEntryList out;
    for (auto* r : fMdb->GetCurrentRecordsForFile(pf.GetVCSName())) {
        auto e = std::make_unique<TVCSLogEntry>(false);
        e->SetMdbRec(r);
        out.push_back(std::move(e));
    }
    return out;
}

std::unique_ptr<TVCSLogEntry> TVCSLog::findlogentryForRev(IStammFile& pf, const ShortString& key, int32_t revision) {
    Open();
    // Searches from newest to oldest, so of several rows with that revision the latest wins. The
    // rows passed over stay in memory until the next Save.
    auto* rec = fMdb->GetRevisionforKey(StammfileInfoOf(pf), key.Str(), revision);
    if (!rec) return nullptr;
    auto e = std::make_unique<TVCSLogEntry>(false);
    e->SetMdbRec(rec);
    return e;
}

TVCSLogEntryList TVCSLog::FindLogEntriesMime(IStammFile& pf, const std::string& key) {
    TVCSLogEntryList out;
    // An empty key selects every current row of the file. GetKey prefers the decoded keymime to
    // the plain key, and the match is case-sensitive.
    for (auto& e : FindLogEntries(pf))
        if (key.empty() || e->MdbRec()->GetKey() == key) out.push_back(std::move(e));
    return out;
}

}  // namespace quor
