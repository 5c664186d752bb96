#pragma once
// The record master-data file: a plain file of fixed-size records sorted by a primary key,
// reached through one mapped view and one search state per thread; record access, search and
// sort; older record formats and their conversion; backups before the first write and local
// copies of files on a share.
//
// Read-only access (SetReadOnlyAccess) is for readers that must not touch the installation they
// read, such as the backup wizard: it never opens for writing, never backs up, and an older
// format is converted into a private temporary copy instead of beside the file.
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "base/IInterfaceTools.h"
#include "base/StammBaseTypes.h"
#include "database/st_vcs.types.h"
#include "masterdata/MemoryMappedFile.h"
#include "masterdata/StammConvertStatus.h"
#include "masterdata/st_base.ThreadLists.h"
#include "masterdata/st_base.cacheIF.h"
#include "masterdata/st_base.fcb.h"
#include "masterdata/st_baseIF.h"

namespace quor {

// An entry of a master file seen as an object, and the drawing container beside a file; both
// belong to the layers that define them.
class IStammEntry;
class tQuorCadZipFile;

class EFindEntNotFoundFatal : public Exception {
public:
    using Exception::Exception;
};
class EFindEntEmptyKeyFatal : public Exception {
public:
    using Exception::Exception;
};
// A write that could not be preceded by its backup copy, or a write on a read-only reader.
class EStammFileWriteRefused : public Exception {
public:
    using Exception::Exception;
};

// Process-wide switches of the framework read by master-data files; all start off.
struct TStammFileSwitches {
    bool BackupsOff = false;
    bool ServiceProcess = false;
    bool BackupSuppressed = false;  // the backup-suppression slot is set
    bool PrimaryKeyCheck = false;
    bool LocalisationWarning = false;
    bool ComWrapperForbidsModification = false;
    bool AlwaysFollowLinks = false;
};
extern TStammFileSwitches StammFileSwitches;

// The steps of a conversion to a newer layout, in order; a test ends the program at one of them.
enum class TConvertStep : uint8_t {
    RecordWritten,    // the conversion's record stands; nothing else is written yet
    Record,           // one more record converted (the count so far)
    BeforeSwitch,     // the target, its new files, settings and overrides are whole
    NewFilePlaced,    // one of the new files took its name (its index)
    Switched,         // the target took its name
    SourceAside,      // the old file was renamed aside
    Finished,         // the record is gone
};
extern std::function<void(TConvertStep Step, int64_t Count)> ConvertStepHook;
// The temporary name a conversion writes a new file under until it takes its name.
std::string ConversionTempName(const std::string& aFileName);
// The record a conversion of `sourcePath` leaves while it runs (a hidden side file).
std::string ConversionRecordName(const std::string& sourcePath);

// The drawing container beside a master file. Nothing is done for it unless a container
// handler is installed on the file.
class TQCZBaseFileHandler {
public:
    virtual ~TQCZBaseFileHandler() = default;
    virtual bool Exists() = 0;
    virtual void SetExists(bool Value) = 0;
    virtual void ResetExists() = 0;
    virtual bool IsOpen() = 0;
    virtual void Open() = 0;
    virtual void Close() = 0;
    virtual bool Changed() = 0;
    virtual void SetChanged(bool Value) = 0;
    virtual void SetFileName(const std::string& FullName) = 0;
    // The master file moved to FqFilename: an existing container object follows to the ".QCZ"
    // beside it.
    virtual void ReAssign(const std::string& FqFilename) = 0;
    virtual void ReInit(const std::string& FqFilename) = 0;
    virtual tQuorCadZipFile* GetQuorCadZipFile(bool aCreateIfNotExists) = 0;
    virtual bool DoesSupplierSupportQcz(std::string_view aSupplier) = 0;
};

// An in-memory array of records of one size.
class TRecordArray {
public:
    TRecordArray(std::string Name, int32_t RecordSize) : fName(std::move(Name)), fRecordSize(RecordSize) {}
    int32_t Count() const { return static_cast<int32_t>(fData.size() / fRecordSize); }
    int32_t RecordSize() const { return fRecordSize; }
    const std::string& Name() const { return fName; }
    uint8_t* Item(int32_t Index) { return fData.data() + static_cast<std::size_t>(Index) * fRecordSize; }
    void Add(const void* Rec);
    void Insert(int32_t Index, const void* Rec);
    void Clear() { fData.clear(); }

private:
    std::string fName;
    int32_t fRecordSize;
    std::vector<uint8_t> fData;
};

using TStammFileOnChangeItemProc = std::function<void(void* v)>;

// A record file's lock. Every operation holds it exclusively (re-entrant); searches hold it
// shared, so that the finds of several threads run side by side while no change runs. Shared
// holders count themselves in slots of their own cache line, so that finds on many threads do
// not fight over one counter; an exclusive holder announces itself first, new searches wait for
// it, and it waits until the searches already running have left.
class TStammFileLock {
public:
    TStammFileLock();
    ~TStammFileLock();
    TStammFileLock(const TStammFileLock&) = delete;
    TStammFileLock& operator=(const TStammFileLock&) = delete;
    void lock();
    bool try_lock();
    void unlock();
    // False when the calling thread already holds the lock (either way): nothing was taken then,
    // and nothing is to be released.
    bool lock_shared();
    void unlock_shared();
    bool HeldExclusivelyByMe() const;
    // The calling thread's depth of exclusive holds (0 when it holds none).
    uint32_t DepthHeldByMe() const { return HeldExclusivelyByMe() ? fDepth : 0; }
    // Runs Body with the lock let go when the calling thread holds it exclusively (at any depth),
    // and takes it back at that depth afterwards: for a wait on another thread that needs it.
    void UnlockedDuring(const std::function<void()>& Body);

private:
    static constexpr unsigned kSlots = 16;
    struct alignas(64) TSlot {
        std::atomic<uint32_t> Readers{0};
    };
    TSlot& MySlot();
    void WaitForReaders();

    pthread_mutex_t fMutex;
    std::atomic<uint32_t> fOwner{0};  // thread id of the exclusive holder, 0 when free
    uint32_t fDepth = 0;
    alignas(64) std::atomic<uint32_t> fWriter{0};  // 1 while a thread holds or waits for it exclusively
    TSlot fSlots[kSlots];
};

// A scoped shared hold of a record file's lock.
class TStammFileSharedLock {
public:
    explicit TStammFileSharedLock(TStammFileLock& L) : fLock(L), fTaken(L.lock_shared()) {}
    ~TStammFileSharedLock() {
        if (fTaken) fLock.unlock_shared();
    }
    TStammFileSharedLock(const TStammFileSharedLock&) = delete;
    TStammFileSharedLock& operator=(const TStammFileSharedLock&) = delete;

private:
    TStammFileLock& fLock;
    bool fTaken;
};

// A hold of the file's length for one operation: the calling thread's mapped view's, or with the
// FCB back end the thread's hold of the file (tStammFile::HoldLength).
class TStammFileLengthHold {
public:
    TStammFileLengthHold(TMappedFile* File, bool Exclusive) : fMapped(File, Exclusive) {}
    explicit TStammFileLengthHold(TStammFileFcbBackEnd* Fcb) : fMapped(nullptr, false), fFcb(Fcb) {}
    ~TStammFileLengthHold() {
        if (fFcb) fFcb->ReleaseHold();
    }
    TStammFileLengthHold(const TStammFileLengthHold&) = delete;
    TStammFileLengthHold& operator=(const TStammFileLengthHold&) = delete;

private:
    TMappedFileLengthHold fMapped;
    TStammFileFcbBackEnd* fFcb = nullptr;
};

class tStammFile : public TNoRefCountedObject, public IStammFile {
public:
    tStammFile(const std::string& _path, const std::string& _name, int32_t _rsize);
    ~tStammFile() override;
    tStammFile(const tStammFile&) = delete;
    tStammFile& operator=(const tStammFile&) = delete;
    std::string ClassName() const override { return "tStammFile"; }

    // ---- model ------------------------------------------------------------------------------
    virtual void SetIsVCSActive(bool Value) { fIsVCSActive = Value; }
    virtual void SetInProjectDatabase(bool Value);
    virtual void InternalWriteEnt(int32_t /*snr*/, void* /*v*/) {}
    virtual void* InternalFindEnt(void* v, bool aFatalUponError);
    virtual void InternalReadEnt(int32_t snr, void* v);
    virtual bool GetChanged();
    virtual void SetChanged(bool Value);
    virtual bool GetQCZExists();
    virtual void SetQCZExists(bool Value);
    virtual void SetShadowFileState(TShadowFileState Value) { fShadowFileState = Value; }
    virtual bool GetIsDowngradeable() { return fDowngradeable; }
    virtual void CreateRelatedFilesIfNotExist() {}
    virtual void ReInit(const std::string& _path);
    virtual bool DoConvertFormat(const tStOldFormat& sourceFm, const tStOldFormat& targetFm,
                                 IStammConvertStatus* statusWin, bool aRenameSource);
    virtual bool DowngradeFormat(int16_t major, int16_t minor, int16_t release, int16_t build);
    virtual bool CreatePrevStmfileFormat();
    virtual void CheckOldFormats();
    virtual void ConvertStart(const tStOldFormat& AltF, const tStOldFormat& NeuF, void*& info);
    virtual void ConvertAltNeu(const tStOldFormat& AltF, const tStOldFormat& NeuF, const void* Alt, void* Neu,
                               void*& Info, int32_t indexInFile);
    virtual void ConvertEnd(const tStOldFormat& AltF, const tStOldFormat& NeuF, void*& info);
    // Every record is converted and the target is complete on disk, still under its temporary
    // name; what a subclass must keep for after the switch is written now (base: nothing).
    virtual void ConvertBeforeSwitch(const tStOldFormat& AltF, const tStOldFormat& NeuF, void*& info);
    // Files besides the target that the step makes new (names in the file's folder). Each is
    // written whole under ConversionTempName and takes its name just before the target does.
    virtual std::vector<std::string> ConversionNewFiles(const tStOldFormat& AltF, const tStOldFormat& NeuF);
    // The step failed before its switch; what ConvertStart set up is undone (base: nothing).
    virtual void ConvertFailed(const tStOldFormat& AltF, const tStOldFormat& NeuF, void*& info);
    virtual bool CheckSort(bool Unique);
    virtual bool Exist();
    virtual void NetOpen(bool readOnly, bool overwriteMode);
    virtual void OpenRW();
    virtual bool TryOpenRW();
    virtual void CreateFile();
    virtual bool CreateIfNotExists();
    virtual void Close();
    virtual int32_t GetSize();
    virtual void WriteEnt(int32_t snr, void* v);
    virtual void AddEnt(void* v);
    virtual void TransferEnt(void* anEntry, tStammFile* /*anInputfile*/) { AddEnt(anEntry); }
    virtual void DeleteEnt(int32_t snr);
    virtual void ModifyEntryBeforeAdd(void* /*v*/) {}
    virtual std::shared_ptr<IStammEntry> ReadStammEntry(int32_t /*index*/) { return nullptr; }
    virtual void WriteStammEntry(int32_t /*index*/, const std::shared_ptr<IStammEntry>& /*value*/) {}
    virtual void AddStammEntry(const std::shared_ptr<IStammEntry>& /*value*/) {}
    virtual void TransferStammEntry(const std::shared_ptr<IStammEntry>& value, tStammFile* /*anInputfile*/) {
        AddStammEntry(value);
    }
    virtual void SortInStammEntry(const std::shared_ptr<IStammEntry>& /*value*/) {}
    virtual void DeleteStammEntry(int32_t /*index*/) {}
    virtual void CloneEnt(const void* src, void* dest);
    virtual void ResetEntReferences(void* /*v1*/) {}
    virtual int32_t Gleich(const void* /*v1*/, const void* /*v2*/) { return 0; }
    virtual bool IsOpen();
    virtual bool IsRO();
    virtual std::string GetEntStr(const void* /*v*/) { return {}; }
    virtual void GetEntInfo(const void* v, TStEntInfo& info);
    virtual void SetEntInfo(void* /*v*/, TStEntInfo& /*info*/) {}
    virtual bool GetEntGeloescht(const void* v);
    bool GetVCSRec(const void* v, tVCSRec& VCS) override;
    virtual void SetVCSRec(void* /*v*/, const tVCSRec& /*VCS*/) {}
    virtual bool GetEntStyle(const void* v, TEntStyle& aStyle);
    virtual PTypeInfo GetEntTypeInfo() { return nullptr; }
    virtual std::string GetFileName();
    std::string GetVCSName() override { return fStammName; }
    std::string GetItemName() override { return GetVCSName(); }
    int32_t GetRSize() override { return RSize; }
    ShortString GetPrimary(const void* v) override;
    std::string GetPrimaryAlias(const void* v) override;
    std::string GetPrimaryMime(const void* v) override;
    ShortString GetHersteller(const void* v) override;
    // Without a cache the file system is asked.
    virtual bool SetLocal(ILocalStammFileCache* cache = nullptr);
    virtual void UnLocal();
    virtual void Sort() { SortFile(false); }
    virtual void SortFile(bool aKeepRWMode);
    virtual int32_t getFileSize();
    virtual void ReAssign(const std::string& _filename);
    virtual bool GetLinkName(const void* /*v*/, void* /*link*/) { return false; }
    virtual void GetLinkRec(void* /*v*/, const void* /*linkrec*/) {}
    // No "hidden" flag in the records of the base class.
    virtual uint64_t GetNichtAnzeigenOffset() { return ~uint64_t{0}; }
    virtual int32_t GetEntAccordingFileCount(const void* /*v*/) { return 0; }
    virtual int32_t GetEntAccordingFileNumber(const void* /*v*/, int32_t /*fileidx*/, std::string& FileExt) {
        FileExt.clear();
        return 0;
    }
    virtual void SetEntAccordingFileNumber(void* /*v*/, int32_t /*fileidx*/, int32_t /*filenumber*/) {}
    tStammFileTypeEnum GetStammFileType() override { return sft_unsupported; }
    virtual bool SupportsNativeIO() { return true; }
    // The container of the installed handler; none without one.
    virtual tQuorCadZipFile* GetQuorCadZipFile(bool aCreateIfNotExists);
    virtual void CopyTo(const std::string& aDestDir, uint32_t& aCopyErr, std::string& aCopyInfo);
    virtual void CopyToNet(const std::string& aDestDir);
    virtual void Open();
    virtual void RelatedFilenames(bool aOldFilenamesIncluded, std::vector<std::string>& aFilenames);
    virtual bool TryOpen();
    bool SupportsVCS() override;
    virtual void ClearDictionary(uint32_t Threadid);

    // ---- non-virtual ------------------------------------------------------------------------
    std::string FormatNumberForFatalError(std::string_view aNumber);
    std::string SetExt(const std::string& ext);
    std::string GetEntName(const void* v);
    // Without a drawing container nothing is kept in one.
    bool DoesSupplierSupportQcz(std::string_view aSupplier);
    [[noreturn]] void RaiseFindEntError(const std::string& text, const std::string& key);
    [[noreturn]] void RaiseEntNotFound(const std::string& text, const void* v);
    bool IsVCSActive() const { return fIsVCSActive && !VCSSuspended; }
    bool IsDowngradeable() { return GetIsDowngradeable(); }
    bool QCZExists() { return GetQCZExists(); }
    const std::string& StammName() const { return fStammName; }
    void SetStammNameProperty(const std::string& AName);
    void SetStammName(const std::string& AName);
    const std::string& CurrentFilename() const { return fCurrentFilename; }
    void SetCurrentFilename(const std::string& Value);
    // The directory as given (full length); MyPath holds it cut to 255 bytes.
    std::string MyPathText() const;
    const ShortString& GetMyPath() const { return MyPath; }
    const std::string& XYname() const { return fXYname; }
    std::string ArchiveBaseName() const;
    void SetQCZBaseFileHandler(std::unique_ptr<TQCZBaseFileHandler> Handler);

    int32_t SortinEnt(void* v);
    // Inserts v as record snr (1-based; beyond the end: appended); later records move up, as one
    // change that a kill leaves all done or not done (either back end).
    void InsertEntAt(int32_t snr, void* v);
    // Records snr .. snr + oldCount - 1 give way to the newCount records at recs (RSize bytes
    // each), as one change of the file: a process ended on the way leaves all of the old records
    // or all of the new ones. The records behind move by the difference.
    void ReplaceEnts(int32_t snr, int32_t oldCount, const void* recs, int32_t newCount);
    // Raises EStammFileWriteRefused, naming the room, when the file's disk cannot hold what
    // replacing oldCount records by newCount takes; a change of several files asks each first.
    void CheckRoomFor(int32_t oldCount, int32_t newCount);
    void ReadEnt(int32_t snr, void* v);
    void* FindEnt(void* xsr, bool fatalbreak);
    void* FindNextEnt();
    int32_t LastEnt();
    void SetLastEnt(int32_t Value);
    void ResetPages();
    void* FindLink(void* v);
    bool CheckLink(void* v);
    std::unique_ptr<TRecordArray> FindBlock(void* xsr, bool fatalbreak);
    int32_t FileTime();
    // Writes "DebugCountGroupbyPrimary_<name>.csv" (count;key per line) into the local
    // temporary folder.
    void DebugCountGroupbyPrimary();
    bool GetCacheWholeFile();
    void SetCacheWholeFile(bool Value);
    // The calling thread's mapped view; only with the mapped back end (UseMMF on at creation).
    TMappedFile& GetThreadMappedFile();
    // The record-file objects of the FCB back end; null with the mapped back end.
    TStammFileFcbBackEnd* FcbBackEnd() const { return fFcb.get(); }
    // The FCB back end's database flag; false with either back end.
    bool IsDB() const { return fFcb && fFcb->IsDB(); }
    TThreadFindEnt& GetThreadFindEnt();
    // Counts the changes made through any thread of this process (writes, sort-ins, deletes,
    // sorts, creation, closing, re-pointing).
    uint64_t ChangeStamp() const { return fChangeStamp.load(std::memory_order_relaxed); }

    // Formats
    void AddOldFormat(const std::string& filename, int32_t _rsize, const std::string& recname);
    void AddOldFormat(const std::string& filename, int32_t _rsize, const std::string& recname, int16_t major,
                      int16_t minor, int16_t release, int16_t build);
    tStOldFormat GetCurrentFormat();
    int32_t GetActualFormat(tStOldFormat& ofm);
    bool mustBeupgraded();
    void FillOldFormatExtensionsIntoList(std::vector<std::string>& aExtensionList) override;
    bool HasConverted(const std::string& s);
    int32_t GetSchemaRevision();
    bool AmbiguousStammformatFound(std::vector<std::string>* aFilenames);
    std::string SetTempForConvert();
    int32_t GetOldFormatIndex(const std::string& aOldFormatFilename);
    // The record buffers are vectors: the source is emptied when aFreeSourcePointer is set, and
    // the record-wise conversions replace the caller's buffer by one in the new layout.
    bool DoConvertRecordFormat(const tStOldFormat& sourceFm, const tStOldFormat& targetFm,
                               std::vector<uint8_t>& aSourceRec, std::vector<uint8_t>& aTargetRec,
                               bool aFreeSourcePointer);
    bool UpgradeRecord(const std::string& aSourceFilename, std::vector<uint8_t>& aRecord, bool aFreeOldPointer = true);
    bool DowngradeRecord(const std::string& aTargetFilename, std::vector<uint8_t>& aRecord,
                         bool aFreeOldPointer = true);
    const std::vector<tStOldFormat>* OldFormatList() const { return OldFormats.get(); }

    // Backups, local copies, revisions
    bool BackupDue();
    void BackupStammFile();
    bool CopyToLocalCache(bool copyArchive);
    bool IsLocked(const void* v);
    bool IsLocked(bool isDelete, const void* v, bool& deleteButAlreadyOnServer);
    bool IsToBeReverted(const void* v);
    void CheckLocked(const void* v);
    void UpdateRevision(void* v, bool newrec);
    void DeleteRevision(const void* v);

    // Reading without touching the installation (see the file comment).
    void SetReadOnlyAccess(bool Value) { fReadOnlyAccess = Value; }
    bool ReadOnlyAccess() const { return fReadOnlyAccess; }

    bool SearchFirst = false;
    bool NoReset = false;
    bool IgnoreBackup = false;
    int32_t RSize;
    bool IsLocal = false;
    bool Saved = false;
    TStammFileOnChangeItemProc fOnChangeItem;
    tStammFile* fAdditionalStammfile = nullptr;
    TShadowFileState ShadowFileState() const { return fShadowFileState; }
    bool InProjectDatabase() const { return fInProjectDatabase; }

protected:
    // The file's lock; re-entrant.
    std::unique_lock<TStammFileLock> GetSyncBarrier() { return std::unique_lock<TStammFileLock>(kritischerAbschnitt); }
    void EnsureOpen();
    void LocalisationWarning();
    void KeyCheck(const void* v);
    void DoChangeItem(void* v);
    void OpenArchive();
    void NewRecordRevision(void* v);
    void RefuseWrite(const char* what);
    void PrepareWriteOpen();  // under the sync barrier
    // Under the sync barrier: after a change, the process's change count and the file's disk
    // stamp move, so that every thread's and process's search notices it.
    void NoteChange();
    // Under the sync barrier: the calling thread's view and search state follow changes made
    // since they were last used (another thread's or process's writes).
    TThreadFindEnt& FollowChanges();
    TFindEntStamp CurrentStamp();
    // Under the sync barrier, after EnsureOpen: the calling thread's hold on the file's length
    // against other opens (lock mode FileLock): exclusive around a change, shared around reads.
    // With the FCB back end, whose opens always share the file, the hold is taken in every lock
    // mode; what an ended change left is settled first, and the thread's object follows what
    // other opens changed before it reads or writes.
    TStammFileLengthHold HoldLength(bool Exclusive);
    // Whether other opens may write the file while this thread's view is open (lock mode FileLock).
    bool SharesWriting();

private:
    void FillInstances(std::vector<tMMFInfoRec>& List);
    bool CurrentFileExists();
    int32_t RecordCount();
    // v as a new record before the first record that sorts behind it (sorted), or at place snr
    // (1-based; outside the file: appended); its place.
    int32_t PutNew(void* v, bool sorted, int32_t snr);
    void CloseThreadFile();
    void ReAssignBackEnd(const std::string& name);
    void WriteSorted(TRecordArray& arr, const std::vector<int32_t>& order, TMappedFile* mf);
    void FinishInterruptedSort();
    // Under the sync barrier: settles what the file's change record tells (a sort or a switch
    // that ended half way); raises an error naming the file where it cannot be settled.
    void SettlePendingChange();
    const std::string& ResolvedFileName();
    // Under the sync barrier: after the FCB back end opened the file.
    void AfterFcbOpen();
    // Under the sync barrier, once a writer holds the file.
    void RemoveLeftovers();
    // Under the sync barrier: the FCB back end's hold of HoldLength.
    void FcbHold(bool Exclusive);
    // The FCB back end's writer mark for a writable open, waited for while another open writes
    // (in short steps, up to the open time-out). False (Raise off) or EStammFileWriteRefused when
    // it stays taken.
    bool FcbWriterMark(bool Raise);
    // One step of the FCB back end's wait for another open.
    void FcbOpenWait();
    std::string DirOf(const std::string& fileName) const;
    void CheckOldFormatsIntoTemp();
    // Finishes or undoes what conversions of this file that ended half way left (their records).
    void SettleEndedConversions();
    bool DoConvertFormatIn(const std::string& srcDir, const std::string& dstDir, const tStOldFormat& sourceFm,
                           const tStOldFormat& targetFm, IStammConvertStatus* statusWin, bool aRenameSource);
    void SortRecordsOfFile(const std::string& fileName);
    void SetDirectory(const std::string& path);

    std::map<uint32_t, std::unique_ptr<TThreadFindEnt>> fThreadFindEntDict;
    std::mutex fThreadFindEntLock;
    // Exactly one of the two back ends exists, chosen by UseMMF when the file is created.
    std::unique_ptr<TThreadClassList> fMMFToThreadDict;
    std::unique_ptr<TStammFileFcbBackEnd> fFcb;
    TStammFileLock kritischerAbschnitt;
    bool fChanged = false;
    std::string fStammName;
    std::string fCurrentFilename;
    bool fIgnoreVcsBeforeConvert = false;
    TShadowFileState fShadowFileState = TShadowFileState::undefined;
    std::atomic<int32_t> fDoesExist{0};
    bool fDowngradeable = false;
    bool fInProjectDatabase = false;
    bool fIsVCSActive = true;
    std::unique_ptr<TQCZBaseFileHandler> fQCZBaseFileHandler;
    bool fModificationInComWrapperForbidden = false;
    std::unique_ptr<std::vector<tStOldFormat>> OldFormats;
    std::unique_ptr<std::vector<tStOldFormat>> ConvertedFormats;
    ShortString MyPath;
    // MyPath uncut: file names are built from it, so that a directory longer than 255 bytes
    // still names the right files.
    std::string fDirectory;
    std::string fXYname;
    bool fReadOnlyAccess = false;
    std::string fPrivateConvertDir;
    std::string fResolvedFor, fResolvedName;
    // Identity and generation for the calling thread's cached view lookup.
    const uint64_t fObjectId;
    std::atomic<uint64_t> fViewGeneration{0};
    std::atomic<uint64_t> fChangeStamp{0};
};

// ---- registration of master files ------------------------------------------------------------

class IStammXmlFile;

// The process-wide list of XML master files, each with a kind byte that names its folder.
class TStammfileRegistration {
public:
    using TEntry = std::pair<IStammXmlFile*, uint8_t>;
    // The same file may be registered twice; each registration needs its own unregistration.
    static void RegisterStammXml(IStammXmlFile* stammXml, uint8_t art);
    static void UnRegisterStammXml(IStammXmlFile* stammXml);
    static std::vector<TEntry>& GetStammXmlList();
    // Points every file whose kind names a folder into that folder, under its own file name.
    static void Reinit();
    static void Close();
    // For files of kind 1 and 9 that can be downgraded: the previous format written in aPath.
    static bool CreatePrevFormatStamm_Her(const std::string& aPath);
    static bool DowngradeFormatStamm_Her(int16_t aMajor, int16_t aMinor, int16_t aRelease, int16_t aBuild,
                                         const std::string& aPath);
    // The folder of a kind; empty for kinds that stay where they are.
    static std::string FolderOfKind(uint8_t art);
};

// The list of record master files (entries 1 to 200); nothing adds entries.
int32_t GetStammFileListCount();
// Raises ERangeError outside 1..200; null above the count.
tStammFile* GetStammFileListEntry(int32_t i);

}  // namespace quor
