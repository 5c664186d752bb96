#include "masterdata/st_base.h"

#include "database/st_vcs.log.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <optional>
#include <thread>

#include "base/Basics.CodeTables.h"
#include "base/Basics.h"
#include "base/Conversions.h"
#include "base/TextRoutines.h"
#include "base/winlog.h"
#include "files/FBasics.h"
#include "files/FCB.h"
#include "files/PATHES.h"
#include "files/WriterLock.h"
#include "files/quorsystem.h"
#include "masterdata/ConversionRecord.h"
#include "masterdata/QuorCadZip.h"
#include "masterdata/StammXml.types.h"
#include "masterdata/st_base.keys.h"
#include "masterdata/st_base.sortcopy.h"
#include "platform/os/AtomicFile.h"
#include "platform/os/NewFiles.h"
#include "platform/os/PathResolve.h"
#include "platform/os/WinError.h"

namespace quor {

TStammFileSwitches StammFileSwitches;

void TRecordArray::Add(const void* Rec) {
    auto p = static_cast<const uint8_t*>(Rec);
    fData.insert(fData.end(), p, p + fRecordSize);
}

void TRecordArray::Insert(int32_t Index, const void* Rec) {
    auto p = static_cast<const uint8_t*>(Rec);
    fData.insert(fData.begin() + static_cast<std::ptrdiff_t>(Index) * fRecordSize, p, p + fRecordSize);
}

namespace {

std::string ChangeExt(const std::string& Name, const std::string& Ext) {
    auto slash = Name.find_last_of("/\\");
    auto dot = Name.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return Name + Ext;
    return Name.substr(0, dot) + Ext;
}

bool SameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string Upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

struct TFileInfo {
    bool Exists = false;
    int32_t Time = 0;
    int64_t Size = 0;
};

TFileInfo InfoOf(const std::string& Name) {
    TFileInfo r;
    uint32_t err = 0;
    r.Exists = FilePresent(Name) && GetFileTimeSize64Plain(Name, r.Time, r.Size, err, false);
    if (!r.Exists) r = {};
    return r;
}

bool TimesMatch(int32_t a, int32_t b) { return std::abs(static_cast<int64_t>(a) - b) <= 2; }

std::string CutUtf8Bytes(const std::string& s, std::size_t n) { return s.size() > n ? s.substr(0, n) : s; }

}  // namespace

// ---- the file's lock ----------------------------------------------------------------------------

TStammFileLock::TStammFileLock() {
    pthread_mutexattr_t a;
    pthread_mutexattr_init(&a);
    pthread_mutexattr_settype(&a, PTHREAD_MUTEX_ADAPTIVE_NP);
    pthread_mutex_init(&fMutex, &a);
    pthread_mutexattr_destroy(&a);
}

TStammFileLock::~TStammFileLock() { pthread_mutex_destroy(&fMutex); }

namespace {
// The lock a thread holds shared (one at a time is enough to let a nested search pass through).
thread_local const TStammFileLock* tSharedHeld = nullptr;

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Waits until v no longer holds value: a short spin, then the futex.
void AwaitChange(const std::atomic<uint32_t>& v, uint32_t value) {
    for (int i = 0; i < 64; ++i) {
        if (v.load(std::memory_order_seq_cst) != value) return;
        CpuRelax();
    }
    while (v.load(std::memory_order_seq_cst) == value) v.wait(value, std::memory_order_seq_cst);
}
}  // namespace

TStammFileLock::TSlot& TStammFileLock::MySlot() { return fSlots[CurrentThreadId() % kSlots]; }

bool TStammFileLock::HeldExclusivelyByMe() const {
    return fOwner.load(std::memory_order_relaxed) == CurrentThreadId();
}

// Only the holder stores its own id, so a thread that reads its id back holds the lock.
void TStammFileLock::lock() {
    const uint32_t me = CurrentThreadId();
    if (fOwner.load(std::memory_order_relaxed) == me) {
        ++fDepth;
        return;
    }
    if (tSharedHeld == this) throw Exception("Record file lock: a change was asked for inside a search.");
    pthread_mutex_lock(&fMutex);
    WaitForReaders();
    fOwner.store(me, std::memory_order_relaxed);
    fDepth = 1;
}

bool TStammFileLock::try_lock() {
    const uint32_t me = CurrentThreadId();
    if (fOwner.load(std::memory_order_relaxed) == me) {
        ++fDepth;
        return true;
    }
    if (tSharedHeld == this) return false;
    if (pthread_mutex_trylock(&fMutex) != 0) return false;
    WaitForReaders();
    fOwner.store(me, std::memory_order_relaxed);
    fDepth = 1;
    return true;
}

// Announces the writer, then waits for the searches that counted themselves before it. Paired
// with lock_shared's count-then-look, in sequential consistency: either the search sees the
// writer and steps back, or the writer sees the search and waits for it.
void TStammFileLock::WaitForReaders() {
    fWriter.store(1, std::memory_order_seq_cst);
    for (auto& slot : fSlots) {
        uint32_t n;
        while ((n = slot.Readers.load(std::memory_order_seq_cst)) != 0) AwaitChange(slot.Readers, n);
    }
}

void TStammFileLock::unlock() {
    if (--fDepth > 0) return;
    fOwner.store(0, std::memory_order_relaxed);
    fWriter.store(0, std::memory_order_seq_cst);
    fWriter.notify_all();
    pthread_mutex_unlock(&fMutex);
}

void TStammFileLock::UnlockedDuring(const std::function<void()>& Body) {
    if (!HeldExclusivelyByMe()) {
        Body();
        return;
    }
    const uint32_t depth = fDepth;
    fDepth = 1;
    unlock();
    auto retake = [&] {
        lock();
        fDepth = depth;
    };
    try {
        Body();
    } catch (...) {
        retake();
        throw;
    }
    retake();
}

bool TStammFileLock::lock_shared() {
    if (tSharedHeld == this || HeldExclusivelyByMe()) return false;
    TSlot& slot = MySlot();
    for (;;) {
        slot.Readers.fetch_add(1, std::memory_order_seq_cst);
        if (fWriter.load(std::memory_order_seq_cst) == 0) break;
        // A change is running or waiting: step back and let it go first.
        if (slot.Readers.fetch_sub(1, std::memory_order_seq_cst) == 1) slot.Readers.notify_all();
        AwaitChange(fWriter, 1);
    }
    if (!tSharedHeld) tSharedHeld = this;
    return true;
}

void TStammFileLock::unlock_shared() {
    if (tSharedHeld == this) tSharedHeld = nullptr;
    TSlot& slot = MySlot();
    slot.Readers.fetch_sub(1, std::memory_order_seq_cst);
    if (fWriter.load(std::memory_order_seq_cst) != 0) slot.Readers.notify_all();
}

// ---- construction -------------------------------------------------------------------------------

namespace {
std::atomic<uint64_t> gNextObjectId{1};

// The calling thread's last looked-up view, so that record reads of a search do not take the
// thread list's lock for every record.
struct TViewCache {
    uint64_t ObjectId = 0;
    uint64_t Generation = 0;
    TMappedFile* File = nullptr;
};
thread_local TViewCache tViewCache;
// Likewise the calling thread's search state, so that a find takes no shared lock but the file's.
struct TFindEntCache {
    uint64_t ObjectId = 0;
    uint64_t Generation = 0;
    TThreadFindEnt* State = nullptr;
};
thread_local TFindEntCache tFindEntCache;
}  // namespace

tStammFile::tStammFile(const std::string& _path, const std::string& _name, int32_t _rsize)
    : RSize(_rsize), fObjectId(gNextObjectId++) {
    TypeInfo<IStammFile>();  // so that QueryInterface knows the interface
    // The drawing container beside the file, for the file's own kind (asked when first needed).
    fQCZBaseFileHandler =
        std::make_unique<TQCZFileHandler>([this] { return static_cast<int32_t>(GetStammFileType()); });
    SetStammNameProperty(_name);
    std::string path = _path.empty() ? GetPathStamm() : AddBackslash(_path);
    SetDirectory(path);
    auto mark = path.find('\x01');
    std::string fileName = mark != std::string::npos ? path.substr(0, mark) : path + _name;
    fXYname = fileName;
    SetCurrentFilename(fXYname);
    if (UseMMF.load()) {
        fMMFToThreadDict = std::make_unique<TThreadClassList>(RSize, fileName);
        GetThreadMappedFile();
    } else {
        fFcb = std::make_unique<TStammFileFcbBackEnd>(fileName, RSize);
        fFcb->SetOpenWait([this] { FcbOpenWait(); });
    }
    fModificationInComWrapperForbidden = StammFileSwitches.ComWrapperForbidsModification;
}

tStammFile::~tStammFile() {
    {
        auto lock = GetSyncBarrier();
        OldFormats.reset();
        ConvertedFormats.reset();
        try {
            Close();
        } catch (...) {
        }
        fThreadFindEntDict.clear();
        fMMFToThreadDict.reset();
        fFcb.reset();
    }
    fQCZBaseFileHandler.reset();
    if (!fPrivateConvertDir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(fPrivateConvertDir, ec);
    }
}

void tStammFile::SetStammNameProperty(const std::string& AName) {
    fStammName = AName;
    if (fQCZBaseFileHandler) fQCZBaseFileHandler->SetFileName(ChangeExt(fCurrentFilename, ".QCZ"));
}

void tStammFile::SetStammName(const std::string& AName) {
    SetStammNameProperty(AName);
    ReInit(MyPathText());
}

void tStammFile::SetCurrentFilename(const std::string& Value) {
    fCurrentFilename = Value;
    if (fQCZBaseFileHandler) fQCZBaseFileHandler->SetFileName(ChangeExt(Value, ".QCZ"));
}

std::string tStammFile::MyPathText() const { return fDirectory; }

void tStammFile::SetDirectory(const std::string& path) {
    MyPath = ShortString(CutUtf8Bytes(path, 255));
    fDirectory = path;
}

std::string tStammFile::ArchiveBaseName() const { return ChangeExt(fStammName, ".QCZ"); }

std::string tStammFile::DirOf(const std::string& fileName) const { return ExtractDirPart(fileName); }

void tStammFile::SetQCZBaseFileHandler(std::unique_ptr<TQCZBaseFileHandler> Handler) {
    fQCZBaseFileHandler = std::move(Handler);
    if (fQCZBaseFileHandler) fQCZBaseFileHandler->SetFileName(ChangeExt(fCurrentFilename, ".QCZ"));
}

void tStammFile::SetInProjectDatabase(bool Value) {
    fInProjectDatabase = Value;
    SetIsVCSActive(!Value);
}

bool tStammFile::GetChanged() { return fChanged || (fQCZBaseFileHandler && fQCZBaseFileHandler->Changed()); }

void tStammFile::SetChanged(bool Value) {
    fChanged = Value;
    if (fQCZBaseFileHandler) fQCZBaseFileHandler->SetChanged(Value);
}

bool tStammFile::GetQCZExists() { return fQCZBaseFileHandler && fQCZBaseFileHandler->Exists(); }

tQuorCadZipFile* tStammFile::GetQuorCadZipFile(bool aCreateIfNotExists) {
    return fQCZBaseFileHandler ? fQCZBaseFileHandler->GetQuorCadZipFile(aCreateIfNotExists) : nullptr;
}

bool tStammFile::DoesSupplierSupportQcz(std::string_view aSupplier) {
    if (!fQCZBaseFileHandler || !GetQuorCadZipFile(false)) return false;
    return fQCZBaseFileHandler->DoesSupplierSupportQcz(aSupplier.substr(0, 3));
}

void tStammFile::SetQCZExists(bool Value) {
    if (fQCZBaseFileHandler) fQCZBaseFileHandler->SetExists(Value);
}

// ---- per-thread state -----------------------------------------------------------------------

void tStammFile::FillInstances(std::vector<tMMFInfoRec>& List) {
    auto lock = GetSyncBarrier();
    if (fMMFToThreadDict) fMMFToThreadDict->FillInstances(List);
}

bool tStammFile::CurrentFileExists() {
    if (fFcb) {
        auto lock = GetSyncBarrier();
        return fFcb->Exists();
    }
    return GetThreadMappedFile().FileExists();
}

int32_t tStammFile::RecordCount() {
    if (fFcb) return fFcb->GetSize();
    return static_cast<int32_t>(GetThreadMappedFile().NumberOfRecords());
}

TMappedFile& tStammFile::GetThreadMappedFile() {
    const uint64_t gen = fViewGeneration.load(std::memory_order_acquire);
    if (tViewCache.ObjectId == fObjectId && tViewCache.Generation == gen && tViewCache.File) return *tViewCache.File;
    if (!fMMFToThreadDict) throw Exception("tStammFile: " + fCurrentFilename + " has no mapped view: UseMMF was off.");
    uint32_t tid = CurrentThreadId();
    TMappedFile* mf = fMMFToThreadDict->GetEntry(tid);
    if (!mf) {
        mf = fMMFToThreadDict->AddEntry(tid, fCurrentFilename);
        mf->SetFillMMFInstancesEvent([this](std::vector<tMMFInfoRec>& l) { FillInstances(l); });
        // A writer waiting in its open for another writer lets go of the open's own hold of the
        // file's lock, so that this process's other threads read on (one of them may hold what the
        // other writer waits for) and a writer of this process can close. A caller's outer holds
        // stay, so that no thread slips in between that caller's read and write; waiting with them
        // for a writer of this process could never end.
        mf->SetOpenWaitEvent([this](const std::function<void()>& w) {
            if (kritischerAbschnitt.DepthHeldByMe() <= 1) {
                kritischerAbschnitt.UnlockedDuring(w);
                return;
            }
            if (fMMFToThreadDict->OtherThreadWrites(CurrentThreadId()))
                throw EStammFileWriteRefused("File \"" + fCurrentFilename +
                                             "\" is open for writing in another thread, and the waiting writer "
                                             "holds the file's lock: the wait would let go of that hold.");
            w();
        });
        // Settled once the open holds the file, after its wait for other writers.
        mf->SetOpenedEvent([this] { SettlePendingChange(); });
    }
    tViewCache = {fObjectId, gen, mf};
    return *mf;
}

namespace {
void CheckZeroIndex(const TThreadFindEnt& state) {
    if (state.UseZeroIndex() != UseMMF.load(std::memory_order_relaxed))
        ReportFatalError("tStammFile: UseZeroIndex() and UseMMF() must not be different.", "");
}
}  // namespace

TThreadFindEnt& tStammFile::GetThreadFindEnt() {
    const uint64_t gen = fViewGeneration.load(std::memory_order_acquire);
    if (tFindEntCache.ObjectId == fObjectId && tFindEntCache.Generation == gen && tFindEntCache.State) {
        CheckZeroIndex(*tFindEntCache.State);
        tFindEntCache.State->Searchfirst = SearchFirst;
        return *tFindEntCache.State;
    }
    uint32_t tid = CurrentThreadId();
    std::string name = GetFileName();  // read before the dictionary's lock
    std::lock_guard<std::mutex> g(fThreadFindEntLock);
    auto& slot = fThreadFindEntDict[tid];
    if (!slot) {
        slot = std::make_unique<TThreadFindEnt>(name, fFcb == nullptr, RSize);
        slot->ReadEntTrigger = [this](int32_t nr, void* buf) { InternalReadEnt(nr, buf); };
        slot->CloneEntTrigger = [this](const void* s, void* d) { CloneEnt(s, d); };
        slot->GleichTrigger = [this](const void* r, const void* s) { return Gleich(r, s); };
        slot->GetLinkRecTrigger = [this](void* c, const void* t) { GetLinkRec(c, t); };
        slot->SetLastEnt(0);
        slot->ResetPages();
    }
    CheckZeroIndex(*slot);
    slot->Searchfirst = SearchFirst;
    tFindEntCache = {fObjectId, gen, slot.get()};
    return *slot;
}

int32_t tStammFile::LastEnt() { return GetThreadFindEnt().LastEnt(); }
void tStammFile::SetLastEnt(int32_t Value) { GetThreadFindEnt().SetLastEnt(Value); }
void tStammFile::ResetPages() { GetThreadFindEnt().ResetPages(); }

void tStammFile::ClearDictionary(uint32_t Threadid) {
    auto lock = GetSyncBarrier();
    fViewGeneration.fetch_add(1, std::memory_order_acq_rel);
    {
        std::lock_guard<std::mutex> g(fThreadFindEntLock);
        fThreadFindEntDict.erase(Threadid);
    }
    if (fFcb)
        fFcb->ClearThread(Threadid);
    else
        fMMFToThreadDict->ClearByThreadId(Threadid);
}

TStammFileLengthHold tStammFile::HoldLength(bool Exclusive) {
    if (!fFcb) return TStammFileLengthHold(&GetThreadMappedFile(), Exclusive);
    FcbHold(Exclusive);
    return TStammFileLengthHold(fFcb.get());
}

void tStammFile::FcbHold(bool Exclusive) {
    TStammFileFcbBackEnd& be = *fFcb;
    if (be.HoldDepth() > 0) {
        be.NestHold();
        return;
    }
    if (be.SoleWriter()) {
        // What stood was settled when this open took the file; nothing else changes it since.
        be.TakeHold(ResolvedFileName(), Exclusive);
        return;
    }
    struct stat st;
    // Named anew each round: a settling may re-point the resolved name.
    auto recordStands = [&] {
        const std::string& file = ResolvedFileName();
        return !file.empty() && ::lstat(os::ChangeRecordName(file).c_str(), &st) == 0;
    };
    for (int attempt = 0;; ++attempt) {
        const std::string& file = ResolvedFileName();
        if (Exclusive) {
            // What an ended change left is settled before the mark is taken (the settling takes it
            // too); a sort that ended while this thread waited for the mark left its record.
            if (recordStands()) SettlePendingChange();
            if (!be.TakeHold(file, true)) return;  // counted; nothing to hold (a missing file)
            if (attempt >= 3 || !recordStands()) break;
        } else {
            // A change elsewhere moves the file's stamp; only then is a record looked for.
            if (!be.TakeHold(file, false)) return;
            if (attempt >= 3 || !be.ChangedOnDisk() || !recordStands()) break;
        }
        be.ReleaseHold(false);
        if (!Exclusive) SettlePendingChange();
    }
    try {
        if (be.ChangedOnDisk() && be.IsOpen()) {
            // Another open changed the file: the object's count and buffers start afresh.
            be.Reopen();
            GetThreadFindEnt().ResetPages();
        }
    } catch (...) {
        be.ReleaseHold(false);
        throw;
    }
}

bool tStammFile::FcbWriterMark(bool Raise) {
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    for (;;) {
        if (fFcb->TryWriterMark() != TStammFileFcbBackEnd::TWriterMark::Busy) return true;
        const auto waited = clock::now() - start;
        if (waited > MappedFileOpenTiming.Timeout || TOpenWithoutWait::Active()) {
            if (!Raise) return false;
            throw EStammFileWriteRefused(
                "File \"" + fCurrentFilename + "\" is open for writing elsewhere (another program or thread) and stayed so for " +
                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(waited).count()) + " s.");
        }
        // A caller's outer holds stay, and waiting with them for a writer of this process could
        // never end.
        if (kritischerAbschnitt.DepthHeldByMe() > 1 && fFcb->OtherThreadWrites()) {
            if (!Raise) return false;
            throw EStammFileWriteRefused("File \"" + fCurrentFilename +
                                         "\" is open for writing in another thread, and the waiting writer "
                                         "holds the file's lock: the wait would let go of that hold.");
        }
        if (OpenConflictWaitHook) OpenConflictWaitHook();
        FcbOpenWait();
    }
}

// As a mapped view's open: the open's own hold of the file's lock is let go during the wait, so
// that a writer of this process can close; a caller's outer holds stay.
void tStammFile::FcbOpenWait() {
    auto wait = [] { std::this_thread::sleep_for(MappedFileOpenTiming.RetryWait); };
    if (kritischerAbschnitt.DepthHeldByMe() <= 1)
        kritischerAbschnitt.UnlockedDuring(wait);
    else
        wait();
}

bool tStammFile::SharesWriting() {
    return !fFcb && GetThreadMappedFile().FileLockMode() == tEnumFileLockMode::FileLock;
}

void tStammFile::NoteChange() {
    fChangeStamp.fetch_add(1, std::memory_order_relaxed);
    if (fMMFToThreadDict) {
        TMappedFile& mf = GetThreadMappedFile();
        if (mf.IsOpen()) mf.MarkChanged();
    }
}

TFindEntStamp tStammFile::CurrentStamp() {
    TFindEntStamp now{fChangeStamp.load(std::memory_order_relaxed), {}};
    // With share modes only, no other open writes while this thread's view is open, and a view
    // opened anew starts with fresh pages: the disk is asked only where opens share writing.
    if (SharesWriting()) now.Disk = GetThreadMappedFile().FollowDisk();
    return now;
}

TThreadFindEnt& tStammFile::FollowChanges() {
    TThreadFindEnt& fe = GetThreadFindEnt();
    const TFindEntStamp now = CurrentStamp();
    // Where opens share writing, a sort in another process moves records under this open view.
    // Once the file changed on disk, a sort record that still stands (no sort runs while this
    // thread may read the length) is one of a sort that ended half way: its records are not read.
    if (now.Disk != fe.Stamp().Disk && SharesWriting() && sortcopy::SortRecordStands(ResolvedFileName()))
        throw EStammFileWriteRefused("File \"" + fCurrentFilename +
                                     "\" was left half sorted by a program that ended while it was open here; "
                                     "close it and open it again.");
    if (fFcb && now.Local != fe.Stamp().Local && fFcb->IsOpen() && fFcb->IsRO()) {
        // A read-only record-file object keeps its count and buffer: it opens anew.
        fFcb->Reopen();
    }
    fe.FollowStamp(now);
    return fe;
}

// ---- existence and opening ------------------------------------------------------------------

void tStammFile::OpenArchive() {
    if (fQCZBaseFileHandler && fQCZBaseFileHandler->Exists() && !fQCZBaseFileHandler->IsOpen())
        fQCZBaseFileHandler->Open();
}

void tStammFile::LocalisationWarning() {
    if (StammFileSwitches.LocalisationWarning && fShadowFileState == TShadowFileState::UsingRemoteFile && Exist())
        ReportErrorMessage("Stammfile " + fStammName + " must be localized.");
}

void tStammFile::RefuseWrite(const char* what) {
    if (fReadOnlyAccess)
        throw EStammFileWriteRefused(std::string(what) + ": \"" + fCurrentFilename + "\" is opened for reading only.");
}

// Every test and open of the file first finishes or undoes a switch of the file and the files that
// change with it (os::ReplaceFilesTogether) that a failure or the program's end cut off.
bool tStammFile::Exist() {
    int32_t known = fDoesExist.load();
    if (known != 0) return known == 1;
    auto lock = GetSyncBarrier();
    SettlePendingChange();
    if (OldFormats) CheckOldFormats();
    bool r = CurrentFileExists();
    fDoesExist = r ? 1 : -1;
    return r;
}

void tStammFile::Open() {
    auto lock = GetSyncBarrier();
    if (OldFormats && !Exist()) CheckOldFormats();
    if (fFcb) {
        fFcb->Open();
        AfterFcbOpen();
    } else {
        TMappedFile& mf = GetThreadMappedFile();
        mf.SetIsReadOnly(true);
        mf.Open();
    }
    ResetPages();
    SetLastEnt(0);
    fDoesExist = 1;
    OpenArchive();
}

bool tStammFile::TryOpen() {
    auto lock = GetSyncBarrier();
    if (OldFormats && !Exist()) CheckOldFormats();
    bool r = true;
    if (fFcb) {
        r = fFcb->TryOpen();
        if (r) AfterFcbOpen();
    } else {
        TMappedFile& mf = GetThreadMappedFile();
        try {
            mf.SetIsReadOnly(true);
            mf.Open();
        } catch (const EMappedFileException&) {
            r = false;
        }
    }
    ResetPages();
    SetLastEnt(0);
    OpenArchive();
    return r;
}

// The steps before a writing open: old formats converted, a local copy given up (else the view
// closed), and the backup made when one is due.
void tStammFile::PrepareWriteOpen() {
    LocalisationWarning();
    if (OldFormats && !Exist()) CheckOldFormats();
    if (IsLocal)
        UnLocal();
    else
        CloseThreadFile();
    FinishInterruptedSort();
    if (BackupDue()) BackupStammFile();
}

void tStammFile::CloseThreadFile() {
    if (fFcb)
        fFcb->CloseThread();
    else
        GetThreadMappedFile().Close();
}

// Once the writer holds the file: the temporaries that killed writers left beside it (of the file,
// its change record and its backup copies), whatever their age; a live writer's stay locked.
void tStammFile::RemoveLeftovers() {
    const std::string& file = ResolvedFileName();
    if (file.empty()) return;
    os::RemoveLeftoverTemporaries(file);
    os::RemoveLeftoverTemporaries(os::ChangeRecordName(file));
    std::string dir, base, ext;
    SplitFileName(file, dir, base, ext);
    for (const char* slot : {".$0", ".$1"}) os::RemoveLeftoverTemporaries(JoinPath(dir, base + slot));
}

void tStammFile::OpenRW() {
    RefuseWrite("OpenRW");
    auto lock = GetSyncBarrier();
    PrepareWriteOpen();
    if (fFcb) {
        FcbWriterMark(true);
        fFcb->OpenWritable();
        AfterFcbOpen();
    } else {
        TMappedFile& mf = GetThreadMappedFile();
        mf.SetIsReadOnly(false);
        mf.Open();
    }
    RemoveLeftovers();
    ResetPages();
    SetLastEnt(0);
    SetChanged(true);
    OpenArchive();
}

bool tStammFile::TryOpenRW() {
    RefuseWrite("TryOpenRW");
    auto lock = GetSyncBarrier();
    PrepareWriteOpen();
    bool r;
    if (fFcb) {
        if (FcbWriterMark(false)) {
            r = fFcb->TryOpenWritable();
        } else {
            fFcb->Open();  // another writer has it: read-only, as after a failed open
            r = false;
        }
        AfterFcbOpen();
        if (r) {
            SetChanged(true);
            RemoveLeftovers();
        }
        ResetPages();
        SetLastEnt(0);
        OpenArchive();
        return r;
    }
    TMappedFile& mf = GetThreadMappedFile();
    try {
        mf.SetIsReadOnly(false);
        mf.Open();
        SetChanged(true);
        RemoveLeftovers();
        r = true;
    } catch (const EMappedFileException&) {
        if (!mf.IsOpen()) {
            mf.SetIsReadOnly(true);
            mf.Open();
        }
        r = false;
    }
    ResetPages();
    SetLastEnt(0);
    OpenArchive();
    return r;
}

void tStammFile::NetOpen(bool readOnly, bool overwriteMode) {
    if (!readOnly || overwriteMode) RefuseWrite("NetOpen");
    auto lock = GetSyncBarrier();
    LocalisationWarning();
    if (IsLocal) UnLocal();
    FinishInterruptedSort();
    bool emptied = false;
    if (fFcb) {
        if (!readOnly) FcbWriterMark(true);
        fFcb->NetOpen(readOnly, overwriteMode);
        if (!overwriteMode) AfterFcbOpen();
        emptied = overwriteMode;
    } else {
        TMappedFile& mf = GetThreadMappedFile();
        if (!mf.IsOpen() || mf.IsReadOnly() != readOnly) {
            if (mf.IsOpen()) mf.Close();
            mf.SetIsReadOnly(readOnly);
            mf.NetOpen(overwriteMode);
            emptied = overwriteMode;
        }
    }
    if (emptied) {
        auto hold = HoldLength(true);
        NoteChange();
    }
    ResetPages();
    SetLastEnt(0);
    SetChanged(true);
    OpenArchive();
}

void tStammFile::CreateFile() {
    if (fModificationInComWrapperForbidden)
        FatalShutdown("File \"" + fCurrentFilename + "\" cannot be created using the COM wrapper.");
    RefuseWrite("CreateFile");
    auto lock = GetSyncBarrier();
    LocalisationWarning();
    if (IsLocal)
        UnLocal();
    else
        CloseThreadFile();
    FinishInterruptedSort();
    if (BackupDue()) BackupStammFile();
    if (fFcb) {
        FcbWriterMark(true);  // a file that does not exist yet has none: taken once it is made
        fFcb->Create();
        if (fFcb->IsOpen() && !fFcb->IsRO()) FcbWriterMark(true);
    } else {
        TMappedFile& mf = GetThreadMappedFile();
        mf.SetIsReadOnly(false);
        mf.CreateFile();
    }
    {
        auto hold = HoldLength(true);
        NoteChange();
    }
    ResetPages();
    SetLastEnt(0);
    fDoesExist = 1;
    SetChanged(true);
    OpenArchive();
}

bool tStammFile::CreateIfNotExists() {
    if (Exist()) return false;
    if (!DirPresent(MyPathText())) return false;
    CreateFile();
    Close();
    return true;
}

void tStammFile::Close() {
    auto lock = GetSyncBarrier();
    if (fFcb)
        fFcb->CloseAll();
    else
        fMMFToThreadDict->Close();
    fChangeStamp.fetch_add(1, std::memory_order_relaxed);  // every thread's view was closed
    if (fQCZBaseFileHandler) {
        fQCZBaseFileHandler->Close();
        fQCZBaseFileHandler->ResetExists();
    }
    ResetPages();
}

bool tStammFile::IsOpen() {
    if (fFcb) {
        auto lock = GetSyncBarrier();
        return fFcb->IsOpen();
    }
    return GetThreadMappedFile().IsOpen();
}

bool tStammFile::IsRO() {
    if (fFcb) {
        auto lock = GetSyncBarrier();
        return fFcb->IsRO();
    }
    return GetThreadMappedFile().IsReadOnly();
}

std::string tStammFile::GetFileName() {
    if (fFcb) {
        auto lock = GetSyncBarrier();
        return fFcb->FileName();
    }
    return GetThreadMappedFile().Filename();
}

void tStammFile::EnsureOpen() {
    if (fFcb ? !IsOpen() : !GetThreadMappedFile().IsOpen()) Open();
}

// ---- re-pointing ----------------------------------------------------------------------------

void tStammFile::ReInit(const std::string& _path) {
    auto lock = GetSyncBarrier();
    std::string path = _path.empty() ? std::string() : AddBackslash(_path);
    if (IsLocal) {
        if (!path.empty()) SetDirectory(path);
        Close();
        SetLocal(nullptr);
    } else {
        Close();
        if (!path.empty())
            SetDirectory(path);
        else
            path = MyPathText();
        auto mark = path.find('\x01');
        std::string name = mark != std::string::npos ? path.substr(0, mark) : path + fStammName;
        fXYname = name;
        ReAssignBackEnd(name);
        if (fQCZBaseFileHandler) fQCZBaseFileHandler->ReInit(name);
        SetCurrentFilename(name);
    }
    fDoesExist = 0;
    if (fQCZBaseFileHandler) fQCZBaseFileHandler->ResetExists();
}

void tStammFile::ReAssign(const std::string& _filename) {
    auto lock = GetSyncBarrier();
    SetCurrentFilename(_filename);
    ReAssignBackEnd(_filename);
    if (fQCZBaseFileHandler) fQCZBaseFileHandler->ReAssign(_filename);
}

// Every thread's file follows, whichever back end serves them.
void tStammFile::ReAssignBackEnd(const std::string& name) {
    fChangeStamp.fetch_add(1, std::memory_order_relaxed);
    if (fFcb)
        fFcb->ReAssign(name);
    else
        fMMFToThreadDict->ReAssign(name);
}

// ---- copies and names -----------------------------------------------------------------------

void tStammFile::CopyTo(const std::string& aDestDir, uint32_t& aCopyErr, std::string& aCopyInfo) {
    aCopyInfo.clear();
    std::string dest = AddBackslash(aDestDir);
    CopyFilePlain(GetFileName(), dest + fStammName, aCopyErr, aCopyInfo);
    std::string arch = ChangeExt(GetFileName(), ".QCZ");
    if (FilePresent(arch)) {
        aCopyInfo.clear();
        CopyFilePlain(arch, dest + ArchiveBaseName(), aCopyErr, aCopyInfo);
    }
}

void tStammFile::CopyToNet(const std::string& aDestDir) {
    std::string dest = AddBackslash(aDestDir);
    CopyFileNet(GetFileName(), dest + fStammName);
    std::string arch = ChangeExt(GetFileName(), ".QCZ");
    if (FilePresent(arch)) CopyFileNet(arch, dest + ArchiveBaseName());
}

void tStammFile::RelatedFilenames(bool aOldFilenamesIncluded, std::vector<std::string>& aFilenames) {
    aFilenames.push_back(fStammName);
    aFilenames.push_back(ArchiveBaseName());
    if (aOldFilenamesIncluded && OldFormats)
        for (const auto& f : *OldFormats) aFilenames.push_back(f.filename.Str());
}

// ---- records --------------------------------------------------------------------------------

namespace {
[[noreturn]] __attribute__((cold, noinline)) void RaiseBadNumber(int32_t snr, TMappedFile& mf) {
    throw EMappedFileException("Cannot access entry no " + std::to_string(static_cast<int64_t>(snr) - 1) +
                               " in file " + mf.Filename() + ": File only has " +
                               std::to_string(mf.NumberOfRecords()) + " entries.");
}

inline uint32_t Index0(int32_t snr, TMappedFile& mf) {
    if (snr < 1) RaiseBadNumber(snr, mf);
    return static_cast<uint32_t>(snr - 1);
}
}  // namespace

int32_t tStammFile::GetSize() {
    auto lock = GetSyncBarrier();
    EnsureOpen();
    auto hold = HoldLength(false);
    FollowChanges();
    return RecordCount();
}

void tStammFile::InternalReadEnt(int32_t snr, void* v) {
    if (fFcb) {
        // The FCB dictionary is only looked up under the file's lock, also during a search.
        auto lock = GetSyncBarrier();
        EnsureOpen();
        auto hold = HoldLength(false);
        fFcb->Read(snr, v);
        return;
    }
    TMappedFile* mf = &GetThreadMappedFile();
    if (!mf->IsOpen()) {
        Open();
        mf = &GetThreadMappedFile();
    }
    mf->ReadRecordData(Index0(snr, *mf), v);
}

void tStammFile::ReadEnt(int32_t snr, void* v) {
    auto lock = GetSyncBarrier();
    EnsureOpen();
    auto hold = HoldLength(false);
    // After another thread's change this thread's view takes the file's length first: a record
    // behind a shrunken end must not be read. Where other opens share the file, they may have
    // changed it at any time.
    if (GetThreadFindEnt().Stamp().Local != fChangeStamp.load(std::memory_order_relaxed) || SharesWriting())
        FollowChanges();
    InternalReadEnt(snr, v);
}

void tStammFile::KeyCheck(const void* v) {
    if (!StammFileSwitches.PrimaryKeyCheck) return;
    ShortString key = GetPrimary(v);
    if (!IsValidKeyText(key.View()))
        ReportFatalError("Invalid primary key", MyPathText() + fStammName + " (" + key.Str() + ")");
}

void tStammFile::DoChangeItem(void* v) {
    if (fOnChangeItem) fOnChangeItem(v);
}

void tStammFile::WriteEnt(int32_t snr, void* v) {
    auto lock = GetSyncBarrier();
    EnsureOpen();
    auto hold = HoldLength(true);
    TMappedFile* mf = fFcb ? nullptr : &GetThreadMappedFile();
    const uint32_t no = mf ? Index0(snr, *mf) : 0;
    KeyCheck(v);
    if (!NoReset) {
        ResetPages();
        SetLastEnt(0);
    }
    if (IsVCSActive()) {
        CheckLocked(v);
        UpdateRevision(v, false);
    }
    InternalWriteEnt(snr, v);
    if (mf)
        mf->WriteRecordData(no, v);
    else
        fFcb->Write(snr, v);
    if (NoReset) {
        // The caller keeps this thread's pages when nothing else changed the file since; every
        // other search still notices the write.
        TThreadFindEnt& fe = GetThreadFindEnt();
        const bool current = fe.Stamp() == CurrentStamp();
        NoteChange();
        if (current) fe.SetStamp(CurrentStamp());
    } else {
        NoteChange();
    }
    DoChangeItem(v);
}

void tStammFile::NewRecordRevision(void* v) {
    tVCSRec rec;
    if (IsVCSModeActive() && IsVCSActive() && GetVCSRec(v, rec)) {
        TVCSDeleteLog deleteLog;
        if (deleteLog.FindLogEntry(*this, GetPrimary(v))) {
            ReportFatalError("Entry already deleted for next commit");
            return;
        }
    }
    UpdateRevision(v, true);
}

void tStammFile::AddEnt(void* v) {
    auto lock = GetSyncBarrier();
    EnsureOpen();
    auto hold = HoldLength(true);
    KeyCheck(v);
    NewRecordRevision(v);
    ResetPages();
    ModifyEntryBeforeAdd(v);
    if (fFcb)
        fFcb->Append(v);
    else
        GetThreadMappedFile().AppendRecordData(v);
    NoteChange();
    SetLastEnt(0);
    DoChangeItem(v);
}

int32_t tStammFile::SortinEnt(void* v) { return PutNew(v, true, 0); }

void tStammFile::InsertEntAt(int32_t snr, void* v) { PutNew(v, false, snr); }

int32_t tStammFile::PutNew(void* v, bool sorted, int32_t snr) {
    auto lock = GetSyncBarrier();
    EnsureOpen();
    auto hold = HoldLength(true);
    KeyCheck(v);
    NewRecordRevision(v);
    ResetPages();
    if (sorted && fFcb) fFcb->UseLargeBuffer();
    const uint32_t n = static_cast<uint32_t>(std::max(RecordCount(), 0));
    uint32_t k = snr >= 1 ? std::min(static_cast<uint32_t>(snr - 1), n) : n;
    if (sorted) {
        // The first record that sorts behind v, read through the read slot, so that a subclass
        // that reads its records its own way is asked.
        std::vector<uint8_t> rec(RSize);
        k = 0;
        while (k < n) {
            InternalReadEnt(static_cast<int32_t>(k) + 1, rec.data());
            if (Gleich(v, rec.data()) < 0) break;
            ++k;
        }
    }
    // The shift behind the place is one move inside the thread's view (Insert/AppendRecordData),
    // with no view mapped when the view is the whole file, or one shift of the record-file object.
    if (fFcb) {
        if (k < n)
            fFcb->Insert(ResolvedFileName(), static_cast<int32_t>(k) + 1, v);
        else
            fFcb->Append(v);
        if (sorted) fFcb->UseSmallBuffer();
    } else {
        TMappedFile& mf = GetThreadMappedFile();
        if (k < n)
            mf.InsertRecordData(k, v);
        else
            mf.AppendRecordData(v);
    }
    NoteChange();  // other threads' and processes' searches drop their pages
    SetLastEnt(0);
    DoChangeItem(v);
    return static_cast<int32_t>(k) + 1;
}

void tStammFile::ReplaceEnts(int32_t snr, int32_t oldCount, const void* recs, int32_t newCount) {
    auto lock = GetSyncBarrier();
    EnsureOpen();
    auto hold = HoldLength(true);
    const int32_t n = std::max(RecordCount(), 0);
    if (snr < 1 || oldCount < 0 || newCount < 0 || snr - 1 > n || oldCount > n - (snr - 1))
        throw Exception("Cannot change records " + std::to_string(snr) + " to " + std::to_string(snr + oldCount - 1) +
                        " of " + fCurrentFilename + ": it has " + std::to_string(n) + ".");
    if (oldCount == 0 && newCount == 0) return;
    const std::size_t rs = static_cast<std::size_t>(RSize);
    std::vector<uint8_t> put(static_cast<const uint8_t*>(recs), static_cast<const uint8_t*>(recs) + rs * newCount);
    ResetPages();
    // Each record as a write, a sort-in or a deletion of its own would have it.
    for (int32_t i = 0; i < newCount; ++i) {
        void* v = put.data() + rs * i;
        KeyCheck(v);
        if (i >= oldCount) {
            NewRecordRevision(v);
        } else if (IsVCSActive()) {
            CheckLocked(v);
            UpdateRevision(v, false);
        }
        if (i < oldCount) InternalWriteEnt(snr + i, v);
    }
    if (IsVCSActive()) {
        std::vector<uint8_t> rec(rs);
        for (int32_t i = newCount; i < oldCount; ++i) {
            ReadEnt(snr + i, rec.data());
            CheckLocked(rec.data());
            DeleteRevision(rec.data());
        }
    }
    if (fFcb)
        fFcb->Replace(ResolvedFileName(), snr, oldCount, put.data(), newCount);
    else
        GetThreadMappedFile().ReplaceRecordData(static_cast<uint32_t>(snr - 1), static_cast<uint32_t>(oldCount),
                                                put.data(), static_cast<uint32_t>(newCount));
    NoteChange();
    SetLastEnt(0);
    for (int32_t i = 0; i < newCount; ++i) DoChangeItem(put.data() + rs * i);
}

void tStammFile::CheckRoomFor(int32_t oldCount, int32_t newCount) {
    const std::string& file = ResolvedFileName();
    if (file.empty() || (oldCount == 0 && newCount == 0)) return;
    const int64_t rs = RSize, growth = std::max<int64_t>(0, (int64_t{newCount} - oldCount) * rs);
    const int64_t need = sortcopy::ShiftRoomNeeded(static_cast<uint32_t>(rs), oldCount * rs, newCount * rs) + growth;
    const int64_t room = sortcopy::RoomBeside(file);
    if (room >= 0 && room < need)
        throw EStammFileWriteRefused("Cannot change file \"" + fCurrentFilename + "\": " +
                                     sortcopy::RoomNeededText(need, room) + ".");
}

void tStammFile::DeleteEnt(int32_t snr) {
    auto lock = GetSyncBarrier();
    EnsureOpen();
    auto hold = HoldLength(true);
    TMappedFile* mf = fFcb ? nullptr : &GetThreadMappedFile();
    const uint32_t no = mf ? Index0(snr, *mf) : 0;
    ResetPages();
    if (IsVCSActive()) {
        std::vector<uint8_t> rec(RSize);
        if (mf)
            mf->ReadRecordData(no, rec.data());
        else
            fFcb->Read(snr, rec.data());
        CheckLocked(rec.data());
        tVCSRec vcs;
        if (IsVCSClient() && GetVCSRec(rec.data(), vcs) && vcs.revisionserver > 0)
            ReportErrorMessage("Entry is already on server and cannot be deleted");
        else
            DeleteRevision(rec.data());
    }
    if (mf)
        mf->DeleteRecordData(no);
    else
        fFcb->Delete(ResolvedFileName(), snr);
    NoteChange();
    SetLastEnt(0);
}

void tStammFile::CloneEnt(const void* src, void* dest) {
    if (src != dest) std::memmove(dest, src, RSize);
}

// ---- search ---------------------------------------------------------------------------------

// A search holds the file's lock throughout, shared: its probes read the mapped records, which
// a sort-in or delete shifts and another thread's Close or ReInit unmaps, and its pages must not
// be refilled from a half-shifted file, but the searches of several threads run side by side. A search that must open the view first, or
// follow links, or reads through the record-file objects, which keep shared buffers, holds it
// exclusively instead.
void* tStammFile::InternalFindEnt(void* v, bool aFatalUponError) {
    if (!fFcb && !StammFileSwitches.AlwaysFollowLinks && !kritischerAbschnitt.HeldExclusivelyByMe()) {
        TStammFileSharedLock shared(kritischerAbschnitt);
        TMappedFile& mf = GetThreadMappedFile();
        if (mf.IsOpen()) {
            TThreadFindEnt& fe = GetThreadFindEnt();
            if (!fe.HasLinkEnts()) {
                auto hold = HoldLength(false);
                FollowChanges();
                return fe.DoFindEnt(v, aFatalUponError, RecordCount());
            }
        }
    }
    auto lock = GetSyncBarrier();
    EnsureOpen();
    auto hold = HoldLength(false);
    TThreadFindEnt& fe = FollowChanges();
    void* r = fe.DoFindEnt(v, aFatalUponError, RecordCount());
    if (r && (fe.HasLinkEnts() || StammFileSwitches.AlwaysFollowLinks)) r = FindLink(r);
    return r;
}

void* tStammFile::FindEnt(void* xsr, bool fatalbreak) { return InternalFindEnt(xsr, fatalbreak); }

void* tStammFile::FindNextEnt() {
    auto lock = GetSyncBarrier();
    EnsureOpen();
    auto hold = HoldLength(false);
    TThreadFindEnt& fe = FollowChanges();
    return fe.DoFindNextEnt(RecordCount());
}

void* tStammFile::FindLink(void* v) {
    auto lock = GetSyncBarrier();
    TThreadFindEnt& fe = GetThreadFindEnt();
    if (GetLinkName(v, fe.LinkName())) return fe.DoFindLink(v, GetSize(), GetPrimaryAlias(v));
    return v;
}

bool tStammFile::CheckLink(void* v) {
    TThreadFindEnt& fe = GetThreadFindEnt();
    fe.CheckLinkMode = clm_ok;
    void* r = FindLink(v);
    CloneEnt(r, v);
    bool ok = fe.CheckLinkMode == clm_ok;
    fe.CheckLinkMode = clm_no;
    return ok;
}

// The whole block under the lock, so that it is one state of the file.
std::unique_ptr<TRecordArray> tStammFile::FindBlock(void* xsr, bool fatalbreak) {
    auto lock = GetSyncBarrier();
    auto arr = std::make_unique<TRecordArray>("FillInBlock", RSize);
    EnsureOpen();
    auto hold = HoldLength(false);
    void* found = FindEnt(xsr, fatalbreak);
    if (!found) return arr;
    arr->Add(found);
    int32_t last = LastEnt();
    std::vector<uint8_t> rec(RSize);
    for (int32_t i = last - 1; i >= 1; --i) {
        ReadEnt(i, rec.data());
        if (Gleich(xsr, rec.data()) != 0) break;
        arr->Insert(0, rec.data());
    }
    int32_t n = GetSize();
    for (int32_t i = last + 1; i <= n; ++i) {
        ReadEnt(i, rec.data());
        if (Gleich(xsr, rec.data()) != 0) break;
        arr->Add(rec.data());
    }
    return arr;
}

int32_t tStammFile::FileTime() {
    auto lock = GetSyncBarrier();
    int32_t age = -1;
    if (!GetFileAgePlain(GetFileName(), age)) return -1;
    return age;
}

void tStammFile::DebugCountGroupbyPrimary() {
    if (!SupportsNativeIO()) return;
    auto lock = GetSyncBarrier();
    std::map<std::string, int32_t> counts;
    Open();
    const int32_t n = GetSize();
    std::vector<uint8_t> rec(RSize);
    for (int32_t i = 1; i <= n; ++i) {
        ReadEnt(i, rec.data());
        ++counts[GetPrimary(rec.data()).Str()];
        ResetEntReferences(rec.data());
    }
    Close();
    std::string text;
    for (const auto& [key, count] : counts) {
        text += std::to_string(count) + ";";
        for (unsigned char c : key) AppendUtf8(text, AnsiByteToCodePoint(c));  // keys are ANSI bytes
        text += "\n";
    }
    const std::string name = JoinPath(GetPathLocTmp(), "DebugCountGroupbyPrimary_" + fStammName + ".csv");
    os::MakeFolders(os::ResolvePath(std::filesystem::path(name).parent_path().string()));
    if (!os::WriteFileAtomically(name, text)) throw Exception("Cannot write " + name + ": " + os::SysErrorMessage(os::GetLastError()));
}

// ---- sorting --------------------------------------------------------------------------------

bool tStammFile::GetCacheWholeFile() {
    if (fFcb) return false;
    auto lock = GetSyncBarrier();
    return GetThreadMappedFile().CacheWholeFile();
}

void tStammFile::SetCacheWholeFile(bool Value) {
    if (!fFcb) GetThreadMappedFile().SetCacheWholeFile(Value);
}

void tStammFile::SortFile(bool aKeepRWMode) {
    auto lock = GetSyncBarrier();
    if (GetSize() <= 1) return;
    OpenRW();
    TMappedFile* mf = fFcb ? nullptr : &GetThreadMappedFile();
    {
        auto hold = HoldLength(true);
        const int32_t n = RecordCount();
        TRecordArray arr("STAMMSORT", RSize);
        std::vector<uint8_t> rec(RSize);
        for (int32_t i = 1; i <= n; ++i) {
            ReadEnt(i, rec.data());
            arr.Add(rec.data());
        }
        // A stable sort keeps equal keys in file order and stays in bounds even when a
        // subclass's comparison is not a strict order. The whole-file cache sorts the same way: an
        // in-place sort killed between the two writes of a swap would lose a record.
        std::vector<int32_t> order(n);
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(),
                         [&](int32_t a, int32_t b) { return Gleich(arr.Item(a), arr.Item(b)) < 0; });
        bool moved = false;
        for (int32_t i = 0; i < n && !moved; ++i) moved = order[i] != i;
        if (moved) WriteSorted(arr, order, mf);
        NoteChange();
    }
    if (!aKeepRWMode) Open();
}

// The old records and their new order go to the file's change record first, and the records move
// only once that record is safe on disk and the file's change mark is held; so a process ended
// at any point leaves a file that the next open puts back to its old order (SettlePendingChange).
void tStammFile::WriteSorted(TRecordArray& arr, const std::vector<int32_t>& order, TMappedFile* mf) {
    const std::string file = ResolvedFileName();
    const int64_t n = static_cast<int64_t>(order.size());
    sortcopy::TSortChange change(file);
    if (!change.Valid() ||
        !change.Begin(static_cast<uint32_t>(RSize), n, [&](int64_t i) { return arr.Item(static_cast<int32_t>(i)); },
                      order))
        throw EStammFileWriteRefused("Cannot sort " + file + ": its change record " + sortcopy::CopyName(file) +
                                     " could not be written: " + os::SysErrorMessage(os::GetLastError()));
    if (mf) mf->MarkChanged();  // views open elsewhere see a change before any record moves
    if (SortWriteStepHook) SortWriteStepHook(TSortWriteStep::CopyInPlace, n);
    for (int64_t i = 0; i < n; ++i) {
        const uint8_t* r = arr.Item(order[static_cast<std::size_t>(i)]);
        if (mf)
            mf->WriteRecordData(static_cast<uint32_t>(i), r);
        else
            fFcb->Write(static_cast<int32_t>(i) + 1, r);
        if (SortWriteStepHook) SortWriteStepHook(TSortWriteStep::RecordBack, i + 1);
    }
    if (!change.End())
        throw EStammFileWriteRefused("Cannot sort " + file + ": " + os::SysErrorMessage(os::GetLastError()));
}

// Before a writing open: what an ended change left is settled first, so that a backup taken now
// holds the file's settled records. The open settles again once it holds the file.
void tStammFile::FinishInterruptedSort() { SettlePendingChange(); }

const std::string& tStammFile::ResolvedFileName() {
    if (fResolvedFor != fCurrentFilename || fResolvedName.empty()) {
        fResolvedName = os::ResolvePath(fCurrentFilename);
        fResolvedFor = fCurrentFilename;
    }
    return fResolvedName;
}

void tStammFile::SettlePendingChange() {
    const std::string& file = ResolvedFileName();
    if (!file.empty()) os::FinishPlacingResolved(file);  // a stand-in a killed placement left is no record file
    struct stat st;
    if (file.empty() || ::lstat(os::ChangeRecordName(file).c_str(), &st) != 0) return;  // nothing pending
    std::string why;
    const std::string record = os::ChangeRecordName(file);
    switch (sortcopy::Recover(file, static_cast<uint32_t>(RSize), !fReadOnlyAccess, why)) {
    case sortcopy::TRecovery::Nothing: {
        // A switch of the file's set, or a record that reads as nothing of ours: settled or set
        // aside there.
        bool sortStands = false;
        const bool settled =
            sortcopy::WhileNoChangeRuns(file, [&] { return os::FinishFileSwitch(fCurrentFilename); }, sortStands);
        if (sortStands) return SettlePendingChange();  // a change that ended meanwhile left it
        if (!settled)
            throw EStammFileWriteRefused("File \"" + fCurrentFilename +
                                         "\" was left half switched with the files that change with it, and "
                                         "cannot be settled now: " +
                                         os::SysErrorMessage(os::GetLastError()));
        fResolvedName.clear();
        return;
    }
    case sortcopy::TRecovery::RolledBack:
    case sortcopy::TRecovery::Completed:
        DebugLog("Sort that ended half way settled: " + file, 45);
        fChangeStamp.fetch_add(1, std::memory_order_relaxed);
        return;
    case sortcopy::TRecovery::SetAside:
        DebugLog("Change record set aside (" + why + "): " + record, 45);
        return;
    case sortcopy::TRecovery::CannotWrite:
        throw EStammFileWriteRefused("File \"" + fCurrentFilename +
                                     "\" was left half sorted by a program that ended; it is put back in order "
                                     "by the next open of a user who may write it (" +
                                     why + ").");
    case sortcopy::TRecovery::Failed:
        throw EStammFileWriteRefused("File \"" + fCurrentFilename + "\" was left half sorted and " + why + ": " +
                                     os::SysErrorMessage(os::GetLastError()));
    }
}

// The FCB back end's objects read on demand: after a change was settled they start afresh.
void tStammFile::AfterFcbOpen() {
    const uint64_t before = fChangeStamp.load(std::memory_order_relaxed);
    SettlePendingChange();
    if (fChangeStamp.load(std::memory_order_relaxed) != before && fFcb->IsOpen()) fFcb->Reopen();
}

bool tStammFile::CheckSort(bool Unique) {
    auto lock = GetSyncBarrier();
    int32_t n = GetSize();
    if (n < 2) return true;
    std::vector<uint8_t> prev(RSize), cur(RSize);
    ReadEnt(1, prev.data());
    for (int32_t i = 2; i <= n; ++i) {
        ReadEnt(i, cur.data());
        int32_t c = Gleich(prev.data(), cur.data());
        if (Unique ? c >= 0 : c >= 1) return false;
        CloneEnt(cur.data(), prev.data());
    }
    return true;
}

// ---- entry information ----------------------------------------------------------------------

void tStammFile::GetEntInfo(const void*, TStEntInfo& info) { info = TStEntInfo{}; }

bool tStammFile::GetEntGeloescht(const void* v) {
    TStEntInfo info;
    GetEntInfo(v, info);
    return (info.fields & (1u << 3)) && info.sys.geloescht;
}

bool tStammFile::GetVCSRec(const void*, tVCSRec& VCS) {
    VCS = tVCSRec{};
    return false;
}

bool tStammFile::GetEntStyle(const void* v, TEntStyle& aStyle) {
    TStEntInfo info;
    GetEntInfo(v, info);
    if (GetEntGeloescht(v))
        aStyle.Color = 0xC0C0C0;
    else if ((info.fields & (1u << 2)) && info.sys.NichtAnzeigen)
        aStyle.Color = 0x808080;
    else if ((info.fields & (1u << 5)) && info.sys.entwicklung)
        aStyle.Color = 0x0000FF;
    else if ((info.fields & (1u << 4)) && info.sys.system)
        aStyle.Color = 0x808000;
    else
        return false;
    return true;
}

ShortString tStammFile::GetPrimary(const void*) {
    if (StammMarkerExists())
        ReportFatalError("tStammFile.GetPrimary: Methode nicht überladen!", MyPathText() + fStammName);
    return {};
}

std::string tStammFile::GetPrimaryAlias(const void* v) { return OemTextToStr(GetPrimary(v).View()); }
std::string tStammFile::GetPrimaryMime(const void* v) { return EncodeBase64ShortStr(GetPrimary(v)); }
ShortString tStammFile::GetHersteller(const void* v) { return ShortString(ExtractSupplierKey(GetPrimary(v).View())); }

int32_t tStammFile::getFileSize() {
    int64_t r = static_cast<int64_t>(GetSize()) * RSize;
    if (r > INT32_MAX) throw EIntOverflow();
    return static_cast<int32_t>(r);
}

bool tStammFile::SupportsVCS() {
    std::vector<uint8_t> rec(RSize, 0);
    tVCSRec vcs;
    return GetVCSRec(rec.data(), vcs);
}

std::string tStammFile::FormatNumberForFatalError(std::string_view aNumber) {
    if (ExtractSupplierKey(aNumber) == "\xFF\xFF\xFF")
        return BuildArticleKeyShort(cFileTextSupplierKey, GetArticleNumberPartAnsiShort(aNumber, false, false));
    return DecodeFileText(aNumber, true, true);
}

std::string tStammFile::SetExt(const std::string& ext) {
    SetStammNameProperty(ChangeExt(DecodeFileText(fStammName, true, true), "." + ext));
    ReInit(MyPathText());
    return {};
}

std::string tStammFile::GetEntName(const void* v) {
    TStEntInfo info;
    GetEntInfo(v, info);
    if (!(info.fields & (1u << 6))) return fStammName + "," + DecodeFileText(GetPrimary(v).View(), true, true);
    std::string r = GetItemName();
    if (!r.empty() && r.back() != ' ') r += ' ';
    return r + info.description;
}

void tStammFile::RaiseFindEntError(const std::string& text, const std::string& key) {
    std::string msg = TrimSpaces("Datei: " + GetFileName() + "\r" + text);
    if (!key.empty()) throw EFindEntNotFoundFatal(msg + " nicht gefunden.");
    throw EFindEntEmptyKeyFatal(msg + " leerer Schlüssel.");
}

void tStammFile::RaiseEntNotFound(const std::string& text, const void* v) { RaiseFindEntError(text, GetPrimary(v).Str()); }

// ---- formats --------------------------------------------------------------------------------

void tStammFile::AddOldFormat(const std::string& filename, int32_t _rsize, const std::string& recname) {
    AddOldFormat(filename, _rsize, recname, 0, -1, -1, -1);
}

void tStammFile::AddOldFormat(const std::string& filename, int32_t _rsize, const std::string& recname, int16_t major,
                              int16_t minor, int16_t release, int16_t build) {
    if (!OldFormats) OldFormats = std::make_unique<std::vector<tStOldFormat>>();
    tStOldFormat f;
    f.filename = TShortString<30>(filename);
    f.recname = TShortString<100>(recname);
    f.rsize = _rsize;
    f.bisversion = {major, minor, release, build};
    OldFormats->push_back(f);
    fDowngradeable = major > 0;
}

tStOldFormat tStammFile::GetCurrentFormat() {
    tStOldFormat f;
    f.filename = TShortString<30>(fStammName);
    f.rsize = RSize;
    f.recname = TShortString<100>("CURRENT");
    return f;
}

int32_t tStammFile::GetActualFormat(tStOldFormat& ofm) {
    if (CurrentFileExists()) {
        ofm = GetCurrentFormat();
        return 0;
    }
    if (OldFormats) {
        std::string dir = MyPathText();
        for (int32_t k = static_cast<int32_t>(OldFormats->size()); k >= 1; --k) {
            if (FilePresent(dir + (*OldFormats)[k - 1].filename.Str())) {
                ofm = (*OldFormats)[k - 1];
                return k;
            }
        }
    }
    ofm = tStOldFormat{};
    return -1;
}

bool tStammFile::mustBeupgraded() {
    if (CurrentFileExists()) return false;
    if (!OldFormats || OldFormats->empty()) return true;
    std::string dir = MyPathText();
    for (auto it = OldFormats->rbegin(); it != OldFormats->rend(); ++it)
        if (FilePresent(dir + it->filename.Str())) return true;
    return false;
}

namespace {
tStOldFormat TargetAfter(const std::vector<tStOldFormat>& rows, std::size_t k, const std::string& stammName,
                         int32_t rsize) {
    if (k < rows.size()) return rows[k];
    tStOldFormat t;
    t.filename = TShortString<30>(stammName);
    t.rsize = rsize;
    return t;
}
}  // namespace

void tStammFile::CheckOldFormats() {
    auto lock = GetSyncBarrier();
    // A conversion an ended program left is finished or undone before the files are looked at.
    SettleEndedConversions();
    if (!OldFormats || OldFormats->empty() || CurrentFileExists()) return;
    if (fReadOnlyAccess) {
        CheckOldFormatsIntoTemp();
        return;
    }
    if (!ConvertedFormats) ConvertedFormats = std::make_unique<std::vector<tStOldFormat>>();
    ConvertedFormats->clear();
    tStOldFormat ofm;
    int32_t i = GetActualFormat(ofm);
    if (i < 1) return;
    bool converted = false;
    {
        // Only the main thread shows a window; other threads convert without one.
        auto status = IsMainThread() ? CreateStammConvertStatus() : nullptr;
        for (std::size_t k = static_cast<std::size_t>(i); k <= OldFormats->size(); ++k) {
            tStOldFormat source = (*OldFormats)[k - 1];
            tStOldFormat target = TargetAfter(*OldFormats, k, fStammName, RSize);
            if (DoConvertFormat(source, target, status.get(), true)) {
                ConvertedFormats->push_back(source);
                converted = true;
            }
        }
    }
    if (converted) {
        CreateRelatedFilesIfNotExist();
        Sort();
        Close();
    }
}

// The reader of an installation converts an older file into a private folder and reads the copy;
// nothing beside the original is written, renamed or deleted.
void tStammFile::CheckOldFormatsIntoTemp() {
    tStOldFormat ofm;
    int32_t i = GetActualFormat(ofm);
    if (i < 1) return;
    if (fPrivateConvertDir.empty()) {
        const std::string prefix = (std::filesystem::temp_directory_path() / (ChangeExt(fStammName, "") + "-")).string();
        std::string made;
        if (os::MakeNewTemporaryFolder(prefix, made) != 0)
            throw Exception("Cannot create a temporary folder for converting " + fStammName);
        fPrivateConvertDir = made;
    }
    const std::string dst = AddBackslash(fPrivateConvertDir);
    std::string src = MyPathText();
    {
        auto status = IsMainThread() ? CreateStammConvertStatus() : nullptr;
        for (std::size_t k = static_cast<std::size_t>(i); k <= OldFormats->size(); ++k) {
            tStOldFormat source = (*OldFormats)[k - 1];
            tStOldFormat target = TargetAfter(*OldFormats, k, fStammName, RSize);
            DoConvertFormatIn(src, dst, source, target, status.get(), false);
            src = dst;
        }
    }
    Close();
    // The conversion sorted the private copy; the reader itself stays read-only.
    ReAssign(dst + fStammName);
}

// Reads every record, sorts them stably and writes them back. Only for a file no one else uses
// yet: a conversion's target before it takes its name.
void tStammFile::SortRecordsOfFile(const std::string& fileName) {
    TMappedFile sorter(fileName, false, static_cast<uint32_t>(RSize));
    sorter.Open();
    const uint32_t n = sorter.NumberOfRecords();
    if (n > 1) {
        TRecordArray arr("STAMMSORT", RSize);
        for (uint32_t r = 0; r < n; ++r) arr.Add(sorter.GetRecordPageData(r));
        std::vector<int32_t> order(n);
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(),
                         [&](int32_t a, int32_t b) { return Gleich(arr.Item(a), arr.Item(b)) < 0; });
        for (uint32_t r = 0; r < n; ++r) sorter.WriteRecordData(r, arr.Item(order[r]));
    }
    sorter.Close();
}

bool tStammFile::DoConvertFormat(const tStOldFormat& sourceFm, const tStOldFormat& targetFm,
                                 IStammConvertStatus* statusWin, bool aRenameSource) {
    std::string dir = MyPathText();
    return DoConvertFormatIn(dir, dir, sourceFm, targetFm, statusWin, aRenameSource);
}

std::function<void(TConvertStep Step, int64_t Count)> ConvertStepHook;

std::string ConversionTempName(const std::string& aFileName) { return ChangeExt(aFileName, ".CNV"); }

std::string ConversionRecordName(const std::string& sourcePath) {
    const std::filesystem::path p(sourcePath);
    return (p.parent_path() / os::HiddenSideName(p.filename().string(), ".convert")).string();
}

namespace conversionrecord {
namespace {
// The run no longer holds its source: what it wrote is no more its own to undo.
class ELostConversionLock : public Exception {
public:
    using Exception::Exception;
};

// Targets above this size show the progress window.
constexpr int64_t cConvertStatusShowSize = 10485760;

void Step(TConvertStep aStep, int64_t aCount) {
    if (ConvertStepHook) ConvertStepHook(aStep, aCount);
}

// Flushes a file (or a folder's entries) to disk; file systems that cannot sync have nothing to do.
void SyncToDisk(const std::string& path, bool folder) {
    const std::string resolved = os::ResolvePath(path);
    int fd = ::open(resolved.c_str(), O_RDONLY | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
    if (fd < 0) {
        if (folder) return;
        throw Exception("Cannot open " + path + " to flush it: " + std::strerror(errno));
    }
    const int r = ::fsync(fd);
    const int e = errno;
    ::close(fd);
    if (r != 0 && e != EINVAL && !folder) throw Exception("Cannot flush " + path + ": " + std::strerror(e));
}

// What the next program needs to finish a conversion step or to start it again from the old
// file. It stands from before the step's first write until the old file is set aside:
//  - the target absent: nothing new took its name, the old file is still the source; the
//    temporary target and new files are removed and the step runs again from the start;
//  - the target present: every new file, setting and override was whole before it took its
//    name; the old file and its drawings are set aside as the step would have.
// Layout: magic, body length, body, a checksum of the body (a record cut short reads as none).
constexpr char kConvertMagic[8] = {'Q', 'C', 'N', 'V', 'R', 'E', 'C', '1'};
struct TConversionRecord {
    std::string Source;  // names in the folder
    uint64_t SourceSize = 0;
    std::string Target;
    bool RenameSource = false;
    std::string KeepSuffix;  // the old file is renamed to Source + "." + KeepSuffix
    std::vector<std::string> NewFiles;
};

uint64_t Fnv64(const std::string& bytes) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

void PutU32(std::string& out, uint32_t v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); }
void PutU64(std::string& out, uint64_t v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); }
void PutText(std::string& out, const std::string& t) {
    PutU32(out, static_cast<uint32_t>(t.size()));
    out += t;
}

std::string RecordBytes(const TConversionRecord& r) {
    std::string body;
    PutText(body, r.Source);
    PutU64(body, r.SourceSize);
    PutText(body, r.Target);
    body += static_cast<char>(r.RenameSource ? 1 : 0);
    PutText(body, r.KeepSuffix);
    PutU32(body, static_cast<uint32_t>(r.NewFiles.size()));
    for (const auto& f : r.NewFiles) PutText(body, f);
    std::string out(kConvertMagic, sizeof kConvertMagic);
    PutU32(out, static_cast<uint32_t>(body.size()));
    out += body;
    PutU64(out, Fnv64(body));
    return out;
}

// A plain name in the folder: a record never leads a removal or rename elsewhere.
bool PlainName(const std::string& n) {
    return !n.empty() && n != "." && n != ".." && n.find('/') == std::string::npos && n.find('\0') == std::string::npos;
}

bool ParseRecord(const std::string& bytes, TConversionRecord& r) {
    std::size_t at = 0;
    auto take = [&](void* p, std::size_t n) {
        if (bytes.size() - at < n) return false;
        std::memcpy(p, bytes.data() + at, n);
        at += n;
        return true;
    };
    char magic[8];
    uint32_t len = 0;
    if (!take(magic, sizeof magic) || std::memcmp(magic, kConvertMagic, sizeof magic) != 0 || !take(&len, 4) ||
        bytes.size() - at != static_cast<std::size_t>(len) + 8)
        return false;
    const std::string body = bytes.substr(at, len);
    uint64_t sum = 0;
    std::memcpy(&sum, bytes.data() + at + len, 8);
    if (Fnv64(body) != sum) return false;
    const std::size_t end = at + len;
    auto text = [&](std::string& t) {
        uint32_t n = 0;
        if (!take(&n, 4) || n > end - at) return false;
        t.assign(bytes.data() + at, n);
        at += n;
        return true;
    };
    uint8_t flag = 0;
    uint32_t count = 0;
    if (!text(r.Source) || !take(&r.SourceSize, 8) || !text(r.Target) || !take(&flag, 1) || !text(r.KeepSuffix) ||
        !take(&count, 4) || count > 64)
        return false;
    r.RenameSource = flag != 0;
    for (uint32_t i = 0; i < count; ++i) {
        std::string f;
        if (!text(f) || !PlainName(f)) return false;
        r.NewFiles.push_back(std::move(f));
    }
    if (at != end || !PlainName(r.Source) || !PlainName(r.Target)) return false;
    return r.KeepSuffix.find('/') == std::string::npos;
}

void RemoveOrFail(const std::string& path) {
    if (FilePresent(path) && !EraseFilePlain(path) && FilePresent(path))
        throw Exception("Cannot remove " + path + ": " + os::SysErrorMessage(os::GetLastError()));
}

// Sets the old file and its drawings aside (the target and its new files have their names) and
// copies the drawings to the target's; then the record goes.
void FinishConversion(const std::string& srcDir, const std::string& dstDir, const TConversionRecord& r,
                      const std::string& recordName) {
    const std::string src = srcDir + r.Source;
    const std::string srcArch = ChangeExt(src, ".qcz");
    if (FilePresent(srcArch)) {
        const std::string tgtArch = ChangeExt(dstDir + r.Target, ".qcz");
        if (!FilePresent(tgtArch)) {
            // Copied under a name of its own: a copy cut short never takes the drawings' name.
            const std::string part = ConversionTempName(tgtArch) + "Z";
            RemoveOrFail(part);
            uint32_t err = 0;
            std::string errText;
            if (!CopyFilePlain(srcArch, part, err, errText)) {
                EraseFilePlain(part);
                ReportFatalError("Error copying file " + srcArch + " to " + tgtArch + ".", errText);
                return;
            }
            SyncToDisk(part, false);
            if (!RenameFilePlain(part, tgtArch, false) && !FilePresent(tgtArch))
                throw Exception("Cannot rename " + part + " to " + tgtArch);
            EraseFilePlain(part);
        }
        if (r.RenameSource) {
            const std::string keep = srcArch + "." + r.KeepSuffix;
            if (FilePresent(keep)) EraseFilePlain(keep);
            RenameFilePlain(srcArch, keep, false);
        }
    }
    if (r.RenameSource && FilePresent(src)) {
        const std::string keep = src + "." + r.KeepSuffix;
        if (FilePresent(keep)) EraseFilePlain(keep);
        RenameFilePlain(src, keep, false);
    }
    Step(TConvertStep::SourceAside, 0);
    if (!recordName.empty()) {
        RemoveOrFail(recordName);
        SyncToDisk(srcDir, true);
    }
    Step(TConvertStep::Finished, 0);
}

// Removes what a step that did not switch wrote under its temporary names, then its record.
void UndoConversion(const std::string& dir, const TConversionRecord& r, const std::string& recordName) {
    RemoveOrFail(ConversionTempName(dir + r.Target));
    for (const auto& f : r.NewFiles) RemoveOrFail(ConversionTempName(dir + f));
    if (!recordName.empty()) RemoveOrFail(recordName);
}

// Settles the record a conversion of `sourceName` in `dir` left; the caller holds the source.
void SettleConversionHeld(const std::string& dir, const std::string& sourceName, std::string name = {}) {
    if (name.empty()) name = ConversionRecordName(dir + sourceName);
    if (!FilePresent(name)) return;
    std::string bytes;
    {
        std::ifstream in(os::ResolvePath(name), std::ios::binary);
        if (!in) throw Exception("Cannot read " + name);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    TConversionRecord r;
    if (!ParseRecord(bytes, r) || r.Source != sourceName) {
        // Made before anything else of its step: a record cut short stands for no write at all.
        DebugLog("Conversion record set aside (damaged or of another file): " + name, 45);
        if (!os::SetChangeRecordAside(os::ResolvePath(name)))
            throw Exception("Cannot set aside " + name + ": " + os::SysErrorMessage(os::GetLastError()));
        return;
    }
    if (FilePresent(dir + r.Target)) {
        DebugLog("Conversion " + r.Source + " > " + r.Target + " finished after an ended run", 45);
        FinishConversion(dir, dir, r, name);
    } else {
        DebugLog("Conversion " + r.Source + " > " + r.Target + " begun again from the old file", 45);
        UndoConversion(dir, r, name);
        SyncToDisk(dir, true);
    }
}

// Writes the record under its name; the caller holds the source (open as likeFd).
void WriteRecordFile(const std::string& recordName, int likeFd, const TConversionRecord& record) {
    // A record a killed program was still writing (its temporary name) goes: the source is held.
    os::RemoveLeftoverTemporaries(os::ResolvePath(recordName));
    const std::string bytes = RecordBytes(record);
    // A side file of the old file: its group and mode, so any member may finish it.
    if (!os::WriteChangeRecord(recordName, likeFd, [&](int fd) {
            std::size_t done = 0;
            while (done < bytes.size()) {
                const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    if (n == 0) errno = ENOSPC;
                    return false;
                }
                done += static_cast<std::size_t>(n);
            }
            return true;
        }))
        throw Exception("Cannot write " + recordName + ": " + os::SysErrorMessage(os::GetLastError()));
}

}  // namespace

// Holds the source of a conversion: one conversion of a source at a time, in any program and on
// any workstation (the writer lock holds where a share hides flocks), from before its record is
// read or written until the record is gone. A record is settled only by this lock's holder.
struct TSourceHold {
    TWriterLock lock;
    int fd = -1;  // the source, for the group and mode of the record
    // A reader converting into a folder of its own leaves nothing beside the source: no lock.
    explicit TSourceHold(const std::string& src, bool held = true) : lock(os::ResolvePath(src)) {
        if (const uint32_t e = held ? lock.Take() : 0)
            throw Exception("The conversion of " + src + " waits for another program: " + os::SysErrorMessage(e));
        fd = ::open(os::ResolvePath(src).c_str(), O_RDONLY | O_CLOEXEC);
    }
    // Before a new file takes its name: a lock another program cleared meanwhile (it took this
    // run for a left one) lets nothing be placed.
    void CheckHeld(const std::string& src) const {
        if (const uint32_t e = !lock.Taken() ? 0 : lock.CheckHeld())
            throw ELostConversionLock("The conversion of " + src + " lost its writer lock: " + os::SysErrorMessage(e));
    }
    ~TSourceHold() {
        if (fd >= 0) ::close(fd);
    }
    TSourceHold(const TSourceHold&) = delete;
    TSourceHold& operator=(const TSourceHold&) = delete;
};
}  // namespace conversionrecord
using namespace conversionrecord;

// ---- the record of a conversion into a file of another kind (one new file, placed whole) ----

struct TOtherConversion::THold : TSourceHold {
    explicit THold(const std::string& src) : TSourceHold(src) {}
};

TOtherConversion::TOtherConversion(const std::string& aSourcePath, const std::string& aTargetName,
                                   const std::string& aKeepSuffix) {
    const std::size_t slash = aSourcePath.find_last_of('/');
    fDir = slash == std::string::npos ? std::string() : aSourcePath.substr(0, slash + 1);
    fSource = aSourcePath.substr(fDir.size());
    fTarget = aTargetName;
    fKeepSuffix = aKeepSuffix;
    fRecordName = ConversionRecordName(fDir + fTarget);
}

TOtherConversion::~TOtherConversion() = default;

void TOtherConversion::Hold() {
    if (!fHold) fHold = std::make_unique<THold>(fDir + fSource);
}

// The record says no more than this object knows: a damaged one is settled alike.
void TOtherConversion::Settle() {
    if (!FilePresent(fRecordName)) return;
    Hold();
    const std::string src = fDir + fSource;
    if (FilePresent(fDir + fTarget) && FilePresent(src)) {
        DebugLog("Conversion " + fSource + " > " + fTarget + " finished after an ended run", 45);
        const std::string keep = src + "." + fKeepSuffix;
        if (FilePresent(keep)) EraseFilePlain(keep);
        if (!RenameFilePlain(src, keep, false) && FilePresent(src))
            throw Exception("Cannot rename " + src + " to " + keep);
        Step(TConvertStep::SourceAside, 0);
    }
    RemoveOrFail(fRecordName);
    SyncToDisk(fDir, true);
    Step(TConvertStep::Finished, 0);
}

bool TOtherConversion::Begin() {
    Settle();
    Hold();
    // Converted by another program while this one waited for the lock: nothing left to do.
    if (fHold->fd < 0 && !FilePresent(fDir + fSource)) return false;
    TConversionRecord r;
    r.Source = fSource;
    r.Target = fTarget;
    r.RenameSource = true;
    r.KeepSuffix = fKeepSuffix;
    struct stat st {};
    if (fHold->fd < 0 || ::fstat(fHold->fd, &st) != 0)
        throw Exception("Cannot open " + fDir + fSource + ": " + std::strerror(errno));
    r.SourceSize = static_cast<uint64_t>(st.st_size);
    try {
        WriteRecordFile(fRecordName, fHold->fd, r);
    } catch (const Exception& e) {
        // A folder that takes no record (a read-only medium) takes no new file either: the
        // conversion's own write answers for it.
        DebugLog(e.Message(), 45);
        return true;
    }
    Step(TConvertStep::RecordWritten, 0);
    return true;
}

void TOtherConversion::End() {
    Settle();
    fHold.reset();
}

void tStammFile::SettleEndedConversions() {
    if (!OldFormats || fReadOnlyAccess) return;
    const std::string dir = MyPathText();
    // The current file is the source of a step down.
    std::vector<std::string> sources{fStammName};
    for (const auto& f : *OldFormats) sources.push_back(f.filename.Str());
    for (const auto& name : sources) {
        const std::string src = dir + name;
        if (!FilePresent(ConversionRecordName(src))) continue;
        // Also without the old file (set aside already): its run may still be removing the record.
        TSourceHold hold(src);
        SettleConversionHeld(dir, name);
    }
}

bool tStammFile::DoConvertFormatIn(const std::string& srcDir, const std::string& dstDir, const tStOldFormat& sourceFm,
                                   const tStOldFormat& targetFm, IStammConvertStatus* statusWin, bool aRenameSource) {
    const std::string src = srcDir + sourceFm.filename.Str();
    const std::string tgt = dstDir + targetFm.filename.Str();
    // A reader's private copy is no change of the installation: it needs no record.
    const bool inPlace = srcDir == dstDir;
    if (!FilePresent(src) || (FilePresent(tgt) && !(inPlace && FilePresent(ConversionRecordName(src))))) return false;
    // One conversion of a source at a time, in any program on any workstation: a second one
    // waits here (or is told who converts) and then finds the target in place. So a record or temporary target found below was left by one
    // that ended.
    TSourceHold hold(src, inPlace);
    if (inPlace) SettleConversionHeld(srcDir, sourceFm.filename.Str());
    if (!FilePresent(src) || FilePresent(tgt)) return false;
    const std::string tmp = ConversionTempName(tgt);
    // Records in the current layout are sorted before the file takes its name, so that even a
    // program that dies right after the switch leaves a file that finds its records.
    const bool sortTarget = targetFm.rsize == RSize && targetFm.filename.Str() == fStammName;
    TConversionRecord record;
    record.Source = sourceFm.filename.Str();
    record.Target = targetFm.filename.Str();
    record.RenameSource = aRenameSource;
    record.KeepSuffix = sourceFm.recname.Str();
    record.NewFiles = ConversionNewFiles(sourceFm, targetFm);
    // What a conversion that died left behind is begun anew.
    UndoConversion(dstDir, record, {});
    std::string recordName;
    if (inPlace) {
        struct stat st {};
        if (hold.fd < 0 || ::fstat(hold.fd, &st) != 0) throw Exception("Cannot open " + src + ": " + std::strerror(errno));
        record.SourceSize = static_cast<uint64_t>(st.st_size);
        recordName = ConversionRecordName(src);
        WriteRecordFile(recordName, hold.fd, record);
        Step(TConvertStep::RecordWritten, 0);
    }
    bool oldMode = EnableFatalExceptionMode();
    if (statusWin) statusWin->SetText2(sourceFm.filename.Str() + " > " + targetFm.filename.Str());
    void* info = nullptr;
    bool switched = false;
    auto undo = [&] {
        VCSSuspended = fIgnoreVcsBeforeConvert;
        try {
            ConvertFailed(sourceFm, targetFm, info);
        } catch (...) {
        }
        try {
            UndoConversion(dstDir, record, recordName);
        } catch (...) {
        }
    };
    try {
        ConvertStart(sourceFm, targetFm, info);
        std::vector<uint8_t> sbuf(sourceFm.rsize), tbuf(targetFm.rsize);
        {
            TMappedFile s(src, true, static_cast<uint32_t>(sourceFm.rsize));
            s.Open();
            TMappedFile t(tmp, false, static_cast<uint32_t>(targetFm.rsize));
            t.CreateFile();
            t.Open();
            const uint32_t n = s.NumberOfRecords();
            if (n > 0) {
                const int64_t size = static_cast<int64_t>(n) * targetFm.rsize;
                t.ResizeFile(size);
                if (statusWin) {
                    if (size > cConvertStatusShowSize) statusWin->Show();
                    statusWin->SetRange(0, static_cast<int32_t>(n - 1));
                }
                for (uint32_t j = 0; j < n; ++j) {
                    if (statusWin) statusWin->SetPosition(static_cast<int32_t>(j));
                    s.ReadRecordData(j, sbuf.data());
                    ConvertAltNeu(sourceFm, targetFm, sbuf.data(), tbuf.data(), info, static_cast<int32_t>(j) + 1);
                    t.WriteRecordData(j, tbuf.data());
                    Step(TConvertStep::Record, static_cast<int64_t>(j) + 1);
                }
            }
            s.Close();
            t.Close();
        }
        Close();
        if (sortTarget) SortRecordsOfFile(tmp);
        SyncToDisk(tmp, false);
        // Settings and overrides are written here, while the old file is still the source.
        ConvertBeforeSwitch(sourceFm, targetFm, info);
        Step(TConvertStep::BeforeSwitch, 0);
        if (!FilePresent(tgt)) {
            if (inPlace) hold.CheckHeld(src);
            for (std::size_t i = 0; i < record.NewFiles.size(); ++i) {
                const std::string made = ConversionTempName(dstDir + record.NewFiles[i]);
                if (!FilePresent(made)) continue;
                SyncToDisk(made, false);
                if (!RenameFilePlain(made, dstDir + record.NewFiles[i], true))
                    throw Exception("Cannot rename " + made + " to " + dstDir + record.NewFiles[i]);
                Step(TConvertStep::NewFilePlaced, static_cast<int64_t>(i));
            }
            // Never over a target that appeared meanwhile (another workstation converted first).
            switched = RenameFilePlain(tmp, tgt, false);
        }
        if (!switched && !FilePresent(tgt)) throw Exception("Cannot rename " + tmp + " to " + tgt);
        SyncToDisk(dstDir, true);
        SetFatalExceptionMode(oldMode);
    } catch (...) {
        try {
            Close();
        } catch (...) {
        }
        SetFatalExceptionMode(oldMode);
        // ConvertEnd does not run for a failed conversion; the suspension must not outlive it. A
        // run whose lock another program cleared leaves the files to that program.
        bool lost = false;
        try {
            throw;
        } catch (const ELostConversionLock&) {
            lost = true;
        } catch (...) {
        }
        if (lost) {
            VCSSuspended = fIgnoreVcsBeforeConvert;
            try {
                ConvertFailed(sourceFm, targetFm, info);
            } catch (...) {
            }
        } else {
            undo();
        }
        throw;
    }
    if (!switched) {
        undo();
        return false;
    }
    Step(TConvertStep::Switched, 0);
    if (FilePresent(ChangeExt(src, ".qcz")) && fQCZBaseFileHandler) fQCZBaseFileHandler->Close();
    FinishConversion(srcDir, dstDir, record, recordName);
    ConvertEnd(sourceFm, targetFm, info);
    StammConvertProcessMessages();
    return true;
}

void tStammFile::ConvertStart(const tStOldFormat&, const tStOldFormat&, void*&) {
    fIgnoreVcsBeforeConvert = VCSSuspended;
    VCSSuspended = true;
}

void tStammFile::ConvertAltNeu(const tStOldFormat& AltF, const tStOldFormat& NeuF, const void* Alt, void* Neu, void*&,
                               int32_t) {
    std::memset(Neu, 0, NeuF.rsize);
    std::memcpy(Neu, Alt, std::min(AltF.rsize, NeuF.rsize));
}

void tStammFile::ConvertEnd(const tStOldFormat&, const tStOldFormat&, void*&) { VCSSuspended = fIgnoreVcsBeforeConvert; }

void tStammFile::ConvertBeforeSwitch(const tStOldFormat&, const tStOldFormat&, void*&) {}

std::vector<std::string> tStammFile::ConversionNewFiles(const tStOldFormat&, const tStOldFormat&) { return {}; }

void tStammFile::ConvertFailed(const tStOldFormat&, const tStOldFormat&, void*&) {}

namespace {
// Whether the asked version is not newer than the row's bound.
bool NotNewerThan(const tStFormatVersion& asked, const tStFormatVersion& row) {
    if (asked.hauptversion != row.hauptversion) return asked.hauptversion < row.hauptversion;
    if (row.nebenversion < 0) return true;
    if (asked.nebenversion != row.nebenversion) return asked.nebenversion < row.nebenversion;
    if (row.Ausgabe < 0) return true;
    if (asked.Ausgabe != row.Ausgabe) return asked.Ausgabe < row.Ausgabe;
    if (row.Compilierung < 0) return true;
    return asked.Compilierung <= row.Compilierung;
}
}  // namespace

bool tStammFile::DowngradeFormat(int16_t major, int16_t minor, int16_t release, int16_t build) {
    if (!OldFormats || OldFormats->empty()) return false;
    tStOldFormat actual;
    int32_t a = GetActualFormat(actual);
    if (a < 0) return false;
    const int32_t s = a == 0 ? static_cast<int32_t>(OldFormats->size()) : a;
    const tStFormatVersion asked{major, minor, release, build};
    int32_t t = 0;
    for (int32_t r = 1; r <= s; ++r) {
        const auto& row = (*OldFormats)[r - 1];
        if (row.bisversion.hauptversion > 0 && NotNewerThan(asked, row.bisversion)) {
            t = r;
            break;
        }
    }
    if (t == 0 || t == a) return false;
    auto status = CreateStammConvertStatus();
    for (int32_t r = s; r >= t; --r) {
        tStOldFormat source = r < s ? (*OldFormats)[r] : actual;
        DoConvertFormat(source, (*OldFormats)[r - 1], status.get(), true);
    }
    return true;
}

bool tStammFile::CreatePrevStmfileFormat() {
    if (!OldFormats || OldFormats->empty()) return false;
    tStOldFormat source;
    if (GetActualFormat(source) != 0) return false;
    bool result = false;
    for (int32_t r = static_cast<int32_t>(OldFormats->size()); r >= 1; --r) {
        const tStOldFormat row = (*OldFormats)[r - 1];
        result = true;
        if (row.bisversion.hauptversion < 10) break;
        {
            auto status = CreateStammConvertStatus();
            DoConvertFormat(source, row, status.get(), false);
        }
        source = row;
    }
    return result;
}

void tStammFile::FillOldFormatExtensionsIntoList(std::vector<std::string>& aExtensionList) {
    if (!OldFormats) return;
    for (const auto& f : *OldFormats) {
        std::string rec = f.recname.Str();
        if (SameText(rec, "CURRENT") || TrimSpaces(rec).empty()) continue;
        aExtensionList.push_back("." + OemFileTextToStr(rec));
    }
}

bool tStammFile::HasConverted(const std::string& s) {
    if (!ConvertedFormats) return false;
    for (const auto& f : *ConvertedFormats)
        if (Upper(f.filename.Str()).find(Upper(s)) != std::string::npos) return true;
    return false;
}

int32_t tStammFile::GetSchemaRevision() { return OldFormats ? static_cast<int32_t>(OldFormats->size()) + 1 : 1; }

bool tStammFile::AmbiguousStammformatFound(std::vector<std::string>* aFilenames) {
    if (!OldFormats) return false;
    std::vector<std::string> names{fStammName};
    for (const auto& f : *OldFormats) names.push_back(f.filename.Str());
    std::string dir = MyPathText();
    int found = 0;
    for (const auto& n : names) {
        std::string p = JoinPath(dir, n);
        if (FilePresent(p)) {
            ++found;
            if (aFilenames) aFilenames->push_back(p);
        }
    }
    return found > 1;
}

std::string tStammFile::SetTempForConvert() {
    SetStammNameProperty(ChangeExt(fStammName, ".CNV"));
    ReInit(MyPathText());
    return {};
}

int32_t tStammFile::GetOldFormatIndex(const std::string& aOldFormatFilename) {
    if (aOldFormatFilename == fStammName) return 0;
    if (OldFormats)
        for (std::size_t k = 0; k < OldFormats->size(); ++k)
            if ((*OldFormats)[k].filename.Str() == aOldFormatFilename) return static_cast<int32_t>(k) + 1;
    return -1;
}

bool tStammFile::DoConvertRecordFormat(const tStOldFormat& sourceFm, const tStOldFormat& targetFm,
                                       std::vector<uint8_t>& aSourceRec, std::vector<uint8_t>& aTargetRec,
                                       bool aFreeSourcePointer) {
    DebugLog("DoConvertRecordFormat " + fStammName + ": SrcFormat:" + sourceFm.recname.Str() +
                 ", TarFormat:" + targetFm.recname.Str() + ", FreeSourcePointer:" + BoolToJaNein(aFreeSourcePointer),
             45);
    void* info = nullptr;
    ConvertStart(sourceFm, targetFm, info);
    aTargetRec.assign(targetFm.rsize, 0);
    // A buffer shorter than its layout is read as if zero-filled to its size.
    aSourceRec.resize(std::max<std::size_t>(aSourceRec.size(), static_cast<std::size_t>(sourceFm.rsize)), 0);
    ConvertAltNeu(sourceFm, targetFm, aSourceRec.data(), aTargetRec.data(), info, -1);
    if (aFreeSourcePointer) aSourceRec.clear();
    ConvertEnd(sourceFm, targetFm, info);
    return true;
}

bool tStammFile::UpgradeRecord(const std::string& aSourceFilename, std::vector<uint8_t>& aRecord,
                               bool aFreeOldPointer) {
    int32_t i = GetOldFormatIndex(aSourceFilename);
    if (aRecord.empty() || i < 1) return false;
    for (std::size_t k = static_cast<std::size_t>(i); k <= OldFormats->size(); ++k) {
        tStOldFormat target = k < OldFormats->size() ? (*OldFormats)[k] : GetCurrentFormat();
        std::vector<uint8_t> next;
        DoConvertRecordFormat((*OldFormats)[k - 1], target, aRecord, next,
                              k == static_cast<std::size_t>(i) ? aFreeOldPointer : true);
        aRecord.swap(next);
    }
    return true;
}

bool tStammFile::DowngradeRecord(const std::string& aTargetFilename, std::vector<uint8_t>& aRecord,
                                 bool aFreeOldPointer) {
    if (!OldFormats || OldFormats->empty()) return false;
    int32_t i = GetOldFormatIndex(aTargetFilename);
    if (aRecord.empty() || i < 1) return false;
    const std::size_t count = OldFormats->size();
    for (std::size_t k = count; k >= static_cast<std::size_t>(i); --k) {
        tStOldFormat source = k == count ? GetCurrentFormat() : (*OldFormats)[k];
        std::vector<uint8_t> next;
        DoConvertRecordFormat(source, (*OldFormats)[k - 1], aRecord, next, k == count ? aFreeOldPointer : true);
        aRecord.swap(next);
        if (k == 1) break;
    }
    return true;
}

// ---- backups and local copies ---------------------------------------------------------------

bool tStammFile::BackupDue() {
    return !StammFileSwitches.BackupsOff && !IgnoreBackup && !Saved && !fReadOnlyAccess && Exist();
}

void tStammFile::BackupStammFile() {
    if (StammFileSwitches.ServiceProcess || StammFileSwitches.BackupSuppressed || IsVCSServer()) return;
    if (!BackupDue()) return;
    const std::string name = GetFileName();
    std::string dir, base, ext;
    SplitFileName(ExpandPath(name), dir, base, ext);
    const std::string prefix = AddBackslash(dir) + base + ".$";
    int chosen = -1, remembered = -1;
    int32_t rememberedAge = 0;
    for (int i = 0; i <= 1; ++i) {
        std::string slot = prefix + std::to_string(i);
        if (!FilePresent(slot)) {
            chosen = i;
            break;
        }
        int32_t age = 0;
        GetFileAgePlain(slot, age);
        if (remembered < 0 || age < rememberedAge) {
            remembered = i;
            rememberedAge = age;
        }
    }
    if (chosen < 0) chosen = remembered;
    uint32_t err = 0;
    std::string errText;
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    // Another workstation writing the file is no damage: the copy waits for it as an open does
    // (the file's lock let go meanwhile), and only a real failure is reported.
    while (!CopyFilePlain(name, prefix + std::to_string(chosen), err, errText)) {
        const bool conflict = err == os::ERROR_SHARING_VIOLATION || err == os::ERROR_LOCK_VIOLATION;
        const auto waited = clock::now() - start;
        if (conflict && waited <= MappedFileOpenTiming.Timeout && !TOpenWithoutWait::Active()) {
            if (OpenConflictWaitHook) OpenConflictWaitHook();
            auto wait = [] { std::this_thread::sleep_for(MappedFileOpenTiming.RetryWait); };
            if (kritischerAbschnitt.DepthHeldByMe() <= 1)
                kritischerAbschnitt.UnlockedDuring(wait);
            else
                wait();
            continue;
        }
        if (conflict)
            throw EStammFileWriteRefused(
                "File \"" + name + "\" is open for writing elsewhere and stayed so for " +
                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(waited).count()) +
                " s: its backup copy cannot be made.");
        // A read-only medium: the copy beside the file cannot be made, nor can the file be
        // written; the writing open that follows is refused at once, naming the file and the
        // medium, and a trying open answers false. (A file that can be written still has none.)
        if (err == os::ERROR_WRITE_PROTECT && ::access(ResolvedFileName().c_str(), W_OK) != 0) return;
        std::string detail = "Fehler beim Kopieren von " + name + " FehlerCode: " + std::to_string(err) +
                             " Fehler:" + errText;
        ReportFatalError("BackupStammFile", detail);
        // No write without its backup.
        throw EStammFileWriteRefused("BackupStammFile: " + detail);
    }
    Saved = true;
}

bool tStammFile::SetLocal(ILocalStammFileCache* cache) {
    auto lock = GetSyncBarrier();
    const std::string loc = AddBackslash(GetPathLocTmp());
    const std::string dir = MyPathText();
    // A cache answers from its listings instead of the file system.
    auto info = [cache](const std::string& folder, const std::string& name) {
        if (!cache) return InfoOf(folder + name);
        TLocalStammFileCacheEntry e;
        if (!cache->FindEntry(folder, name, e)) return TFileInfo{};
        return TFileInfo{true, e.Time, e.Size};
    };
    const std::string locArch = loc + ArchiveBaseName(), netArch = dir + ArchiveBaseName();
    TFileInfo la = info(loc, ArchiveBaseName()), na = info(dir, ArchiveBaseName());
    if (la.Exists && !na.Exists) {
        EraseFilePlain(locArch);
        la = {};
    }
    const bool archDiffer = !(TimesMatch(la.Time, na.Time) && la.Size == na.Size);
    const std::string netMaster = dir + fStammName, locMaster = loc + fStammName;
    TFileInfo nm = info(dir, fStammName);
    if (!nm.Exists) {
        Close();
        IsLocal = false;
        ReAssign(netMaster);
        return false;
    }
    TFileInfo lm = info(loc, fStammName);
    if (lm.Exists && TimesMatch(lm.Time, nm.Time) && lm.Size == nm.Size && !archDiffer) {
        std::string inUse = fCurrentFilename.substr(fCurrentFilename.find_last_of("/\\") + 1);
        if (!(IsLocal && SameText(inUse, fStammName) && fCurrentFilename == locMaster)) {
            IsLocal = true;
            Close();
            ReAssign(locMaster);
        }
        return true;
    }
    Close();
    IsLocal = false;
    return CopyToLocalCache(na.Exists && archDiffer);
}

void tStammFile::UnLocal() {
    auto lock = GetSyncBarrier();
    IsLocal = false;
    ReInit(MyPathText());
}

bool tStammFile::CopyToLocalCache(bool copyArchive) {
    const std::string loc = AddBackslash(GetPathLocTmp());
    const std::string dir = MyPathText();
    try {
        CopyFileNet(dir + fStammName, loc + fStammName);
        if (copyArchive) CopyFileNet(dir + ArchiveBaseName(), loc + ArchiveBaseName());
    } catch (const EFileTimeOutError&) {
        Close();
        ReAssign(dir + fStammName);
        return false;
    }
    IsLocal = true;
    Close();
    ReAssign(loc + fStammName);
    return true;
}

// ---- revisions ------------------------------------------------------------------------------

bool tStammFile::IsLocked(const void* v) {
    bool flag = false;
    return IsLocked(false, v, flag);
}

bool tStammFile::IsLocked(bool isDelete, const void* v, bool& deleteButAlreadyOnServer) {
    deleteButAlreadyOnServer = false;
    tVCSRec rec;
    if (!GetVCSRec(v, rec)) return false;
    if (rec.status == vs_locked) return true;
    if (isDelete && IsVCSClient() && rec.revisionserver > 0) {
        deleteButAlreadyOnServer = true;
        return true;
    }
    return false;
}

bool tStammFile::IsToBeReverted(const void* v) {
    tVCSRec rec;
    return GetVCSRec(v, rec) && rec.status == vs_tobereverted;
}

void tStammFile::CheckLocked(const void* v) {
    if (VCSSkipLockCheck || !IsVCSModeActive()) return;
    if (IsLocked(v))
        ReportFatalError("Der Datensatz ist gesperrt.",
                         DecodeFileText(fStammName, false, true) + "," + GetPrimaryAlias(v));
    else if (IsToBeReverted(v))
        ReportFatalError("Der Datensatz ist zum Überschreiben durch das nächste Update vorgemerkt, und kann daher "
                         "nicht bearbeitet werden.",
                         fStammName + "," + GetPrimaryAlias(v));
}

namespace {
// Every registered record file hands the log its former file names (its older formats).
const bool kOldFilenamesHookInstalled = [] {
    TVCSLog::RegisterOldFilenamesHook() = [](TVCSMDB& db) {
        for (int32_t i = 1; i <= GetStammFileListCount(); ++i) {
            tStammFile* f = GetStammFileListEntry(i);
            if (!f || !f->OldFormatList()) continue;
            for (auto& old : *f->OldFormatList())
                db.RegisterOldfilename(old.filename.Str(), f->GetVCSName(), f->GetRSize(), f->GetItemName());
        }
    };
    return true;
}();
}  // namespace

namespace {
// Logs one change into the shared log of the mode when a host set one, else into a log of its own.
template <class TOwnLog>
void LogChange(TVCSLog* aShared, IStammFile& aFile, const void* v) {
    if (aShared) {
        aShared->Add(aFile, v);
        aShared->Save();
        return;
    }
    TOwnLog log;
    log.Add(aFile, v);
    log.Save();
}
}  // namespace

void tStammFile::UpdateRevision(void* v, bool newrec) {
    tVCSRec rec;
    if (!GetVCSRec(v, rec) || !IsVCSActive() || !(IsVCSClient() || IsVCSServer())) return;
    UpdateVCSRecOnWrite(rec, newrec);
    SetVCSRec(v, rec);
    if (IsVCSServer())
        LogChange<TVCSLog>(VCSSharedServerLog, *this, v);
    else
        LogChange<TVCSChangeLog>(VCSSharedClientLog, *this, v);
}

void tStammFile::DeleteRevision(const void* v) {
    tVCSRec rec;
    if (!IsVCSActive() || !GetVCSRec(v, rec) || !(IsVCSClient() || IsVCSServer())) return;
    if (rec.revisionserver > 0) {
        TVCSDeleteLog log;
        log.Add(*this, v);
        log.Save();
        return;
    }
    // Never on the server: the record's rows leave the change log.
    TVCSChangeLog log;
    auto entries = log.FindLogEntries(*this, GetPrimary(v));
    if (entries.empty()) return;
    for (auto& e : entries) e->DeleteNode();
    entries.clear();
    log.Save();
}

// ---- registration of master files ------------------------------------------------------------

namespace {

struct TStammFileListEntry {
    tStammFile* File = nullptr;
    uint8_t Art = 0;
};
constexpr int32_t kStammFileListSize = 200;
TStammFileListEntry gStammFileList[kStammFileListSize];
int32_t gStammFileListCount = 0;

// A folder of the framework for kind 7 that nothing sets, so these files stay where they are.
const std::string gStammPathKind7;

std::string FileNamePart(const std::string& path) {
    auto pos = path.find_last_of("/\\");
    return pos == std::string::npos ? path : path.substr(pos + 1);
}

}  // namespace

std::vector<TStammfileRegistration::TEntry>& TStammfileRegistration::GetStammXmlList() {
    static std::vector<TEntry> list;
    return list;
}

void TStammfileRegistration::RegisterStammXml(IStammXmlFile* stammXml, uint8_t art) {
    GetStammXmlList().emplace_back(stammXml, art);
}

void TStammfileRegistration::UnRegisterStammXml(IStammXmlFile* stammXml) {
    auto& list = GetStammXmlList();
    auto it = std::find_if(list.begin(), list.end(), [&](const TEntry& e) { return e.first == stammXml; });
    if (it != list.end()) list.erase(it);
}

std::string TStammfileRegistration::FolderOfKind(uint8_t art) {
    switch (art) {
        case 1: return GetPathSystemStamm();
        case 2: return GetPathStamm();
        case 3: return GetPathCompanyData7(0);
        case 4: return GetPathKonstant();
        case 6: return GetPathUserData();
        case 7: return gStammPathKind7;
        case 8: return GetPathKndStamm();
        case 9: return GetPathSystemStammCompany(nullptr);
        case 11: return GetPathCompanyData4(0);
        case 12: return GetPathCompanyData5(0);
        case 13: return GetPathCompanyData6(0);
        default: return {};
    }
}

void TStammfileRegistration::Reinit() {
    for (const auto& [file, art] : GetStammXmlList()) {
        const std::string folder = FolderOfKind(art);
        if (!folder.empty()) file->ReInit(JoinPath(folder, FileNamePart(file->Filename())));
    }
}

void TStammfileRegistration::Close() {
    for (const auto& [file, art] : GetStammXmlList()) file->Close();
}

bool TStammfileRegistration::CreatePrevFormatStamm_Her(const std::string& aPath) {
    bool any = false;
    for (const auto& [file, art] : GetStammXmlList()) {
        if ((art != 1 && art != 9) || !file->IsDowngradeable()) continue;
        const std::string former = file->GetStammFilename();
        file->ReInit(JoinPath(aPath, FileNamePart(file->Filename())));
        try {
            any = file->CreatePrevStmfileFormat() || any;
        } catch (...) {
            file->ReInit(former);
            throw;
        }
        file->ReInit(former);
    }
    return any;
}

bool TStammfileRegistration::DowngradeFormatStamm_Her(int16_t aMajor, int16_t aMinor, int16_t aRelease,
                                                      int16_t aBuild, const std::string& aPath) {
    bool any = false;
    for (const auto& [file, art] : GetStammXmlList()) {
        if ((art != 1 && art != 9) || !file->IsDowngradeable()) continue;
        const std::string folder = file->GetPath();
        file->ReInit(JoinPath(aPath, FileNamePart(file->Filename())));
        try {
            any = file->Downgrade(aMajor, aMinor, aRelease, aBuild) || any;
        } catch (...) {
            file->ReInit(JoinPath(folder, FileNamePart(file->Filename())));
            throw;
        }
        file->ReInit(JoinPath(folder, FileNamePart(file->Filename())));
    }
    return any;
}

int32_t GetStammFileListCount() { return gStammFileListCount; }

tStammFile* GetStammFileListEntry(int32_t i) {
    if (i < 1 || i > kStammFileListSize) throw ERangeError("Range check error");
    // Entries above the count were never filled.
    if (i > gStammFileListCount) return nullptr;
    return gStammFileList[i - 1].File;
}

}  // namespace quor
