#pragma once
// One thread's access to a file of fixed-size records without a header through mapped views.
// Record numbers count from 0. Failures raise EMappedFileException with a text naming the file.
//
// In a 64-bit process an instance maps one view over its whole mapping (TMappedFileViewPolicy):
// reads, finds and record shifts map nothing after the first access, and the view is mapped anew
// only when the mapping grows past its capacity. Views of all threads and processes share the
// file's pages, so a write through one shows in every other view at once.
//
// The file on disk never is longer than the records written: the mapping grows in 4 MiB steps as
// room of its own behind the file's end, an append writes the record and the new length in one
// write, and a shift grows the file only under its change record. So a crash never leaves
// zero-filled records behind the last one.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "files/FCB.h"
#include "masterdata/st_base.changecount.h"
#include "masterdata/st_base.sortcopy.h"
#include "platform/os/FileMapping.h"

namespace quor {

class EMappedFileException : public Exception {
public:
    using Exception::Exception;
};

enum enumViewDirection : uint8_t { evd_Forward, evd_Backward };

struct tViewDataRec {
    int64_t fLastViewStart = -1;
    int64_t fLastViewNumberOfRecInView = -1;
    uint8_t* fLastViewFirstAdress = nullptr;
    int64_t fLastViewFirstId = -1;
    enumViewDirection fViewDirection = evd_Forward;
};

struct tMMFInfoRec {
    uint32_t fThreadId = 0;
    std::string fFileName;
    bool fOpen = false;
};
using tFillMMFInstancesEvent = std::function<void(std::vector<tMMFInfoRec>&)>;
// Runs Wait, in which a writer's open waits for another writer to close the file (lock mode
// FileLock). The owner lets go of its own lock meanwhile, so that its other threads go on and the
// other writer, perhaps one of them, can close. The instance counts as closed while Wait runs.
using tOpenWaitEvent = std::function<void(const std::function<void()>& Wait)>;
// Runs once an open holds the file (after any wait for other opens), before anything of it is
// read: the owner settles a change that another process left unfinished. What it throws fails
// the open.
using tOpenedEvent = std::function<void()>;

// Open retries: a failed open is tried again after RetryWait until Timeout has passed.
// Tests shorten both.
struct TMappedFileOpenTiming {
    std::chrono::milliseconds RetryWait{1100};
    std::chrono::milliseconds Timeout{30000};
};
extern TMappedFileOpenTiming MappedFileOpenTiming;

// While one stands in this thread, an open that meets another open it conflicts with (a writer,
// a viewer that shares no writing) fails at once instead of waiting: a try that must not make
// anyone wait.
class TOpenWithoutWait {
public:
    TOpenWithoutWait();
    ~TOpenWithoutWait();
    TOpenWithoutWait(const TOpenWithoutWait&) = delete;
    TOpenWithoutWait& operator=(const TOpenWithoutWait&) = delete;
    static bool Active();

private:
    bool fWas;
};
// Test hook: called each time an open waits for another open it conflicts with.
extern std::function<void()> OpenConflictWaitHook;

// How an instance lays views over its mapping. MovingViews maps windows of granularity × 16
// bytes around the record in use, for processes whose address space is scarce. WholeFile maps
// one view over the whole mapping on first access and keeps it until the mapping is recreated
// (growth past the capacity, close): finds, reads and record shifts then map nothing more.
enum class TMappedFileViewPolicy : uint8_t { MovingViews, WholeFile };
// The policy of new instances: WholeFile in a 64-bit process, MovingViews otherwise.
extern TMappedFileViewPolicy MappedFileDefaultViewPolicy;

// What every writer of a record file moves on disk, so that views of other threads and processes
// notice a change: the file's identity, its length and its modification and change times. A
// writer sets the modification time strictly forward after each change (MarkChanged), so two
// changes within one clock tick still differ.
// With the lock mode FileLock the stamp also holds the file's change counter, which every writer
// moves at the start of each change whatever the clock (st_base.changecount.h).
struct TMappedFileDiskStamp {
    uint64_t Device = 0, Inode = 0;
    int64_t Size = -1;
    int64_t ModifiedNs = 0, ChangedNs = 0;
    uint64_t CounterEpoch = 0;
    uint64_t Counter = 0;
    bool operator==(const TMappedFileDiskStamp&) const = default;
};
// Test hook: sees (and may change) each stamp as FollowDisk (and a record-file object's read)
// takes it, before the counter is added; tests stop the file system's clock with it.
extern std::function<void(TMappedFileDiskStamp&)> MappedFileDiskStampHook;

// Compare(A, B, Info): true when record A belongs strictly before record B.
using TMappedFileCompare = std::function<bool(const void* A, const void* B, void* Info)>;

class TMappedFile {
public:
    static constexpr int64_t GrowStep = 4194304;

    TMappedFile(const std::string& FileName, bool IsReadOnly, uint32_t RecordSize);
    ~TMappedFile();
    TMappedFile(const TMappedFile&) = delete;
    TMappedFile& operator=(const TMappedFile&) = delete;

    void ReAssign(const std::string& FileName);
    void CreateFile();
    void NetOpen(bool Overwrite);
    void Open();
    bool IsOpen() const;
    void Close();

    void ReadRecordData(uint32_t No, void* Buffer);
    void WriteRecordData(uint32_t No, const void* Buffer);
    // Valid until the next operation on this instance.
    uint8_t* GetRecordPageData(uint32_t No);
    void ResizeFile(int64_t NewSize);
    void AppendRecordData(const void* Buffer);
    void InsertRecordData(uint32_t No, const void* Buffer);
    void DeleteRecordData(uint32_t No);
    // The OldCount records from No on give way to the NewCount records at Buffer, as one change:
    // a process ended on the way leaves what the next open finishes or drops whole.
    void ReplaceRecordData(uint32_t No, uint32_t OldCount, const void* Buffer, uint32_t NewCount);
    void SortContents(const TMappedFileCompare& Compare, void* Info);

    // The stamp of the open file (a default stamp when closed). When the file on disk has another
    // length than this view holds, the view follows it (mapping anew when it grew past the capacity).
    TMappedFileDiskStamp FollowDisk();
    // After a change through this writable view: the modification time moves forward.
    void MarkChanged();

    // Lock mode FileLock, where readers and a writer share the file: its length changes only
    // while the writer holds the length mark exclusively (growing, cutting back, shifting
    // records), and a reader holds it shared while it takes the length and reads. So no reader
    // counts a length that exists for a moment, and none reads behind an end that moved. Holds
    // nest; the outermost decides the mode, and an outermost exclusive one raises the file's
    // change counter. With share modes only a writer has the file to itself, and a hold takes
    // nothing.
    void HoldLength(bool Exclusive);
    void ReleaseLength();

    bool IsReadOnly() const { return FIsReadOnly; }
    void SetIsReadOnly(bool Value);
    uint32_t RecordNumber() const { return fRecordNumber; }
    uint32_t RecordSize() const { return fRecordSize; }
    uint32_t NumberOfRecords() const { return fNumberOfRecords; }
    const std::string& Filename() const { return FFilename; }
    int64_t FileSize() const { return FFileSize; }
    int64_t Capacity() const { return fCapacity; }
    bool FileExists() const;
    const tFillMMFInstancesEvent& FillMMFInstancesEvent() const { return fFillMMFInstancesEvent; }
    void SetFillMMFInstancesEvent(tFillMMFInstancesEvent Value) { fFillMMFInstancesEvent = std::move(Value); }
    void SetOpenWaitEvent(tOpenWaitEvent Value) { fOpenWaitEvent = std::move(Value); }
    void SetOpenedEvent(tOpenedEvent Value) { fOpenedEvent = std::move(Value); }
    bool CacheWholeFile() const { return fCacheWholeFile; }
    void SetCacheWholeFile(bool Value);
    // Setting a different policy on an open file closes and reopens it.
    TMappedFileViewPolicy ViewPolicy() const { return fViewPolicy; }
    void SetViewPolicy(TMappedFileViewPolicy Value);
    tEnumFileLockMode FileLockMode() const { return fFileLockMode; }
    void SetFileLockMode(tEnumFileLockMode Value);
    // Number of views mapped so far (for tests and benchmarks).
    uint64_t ViewsMapped() const { return fViewsMapped; }

private:
    [[noreturn]] void Raise(const std::string& Text, uint32_t Error = 0) const;
    void CreateMapping(int64_t Size);
    // A mapping anew with room for at least Size bytes (in GrowStep steps); the file keeps its length.
    void GrowMapping(int64_t Size);
    bool LockWholeFile(os::FileHandle Handle);
    void CloseMapping();
    void UnmapView();
    void ResetViewData();
    uint8_t* Position(uint32_t No);
    uint8_t* MapViewFor(uint32_t No);
    [[noreturn]] void RaiseViewFailure(int64_t Length) const;
    void MapWholeView();
    // One view over the whole mapping (CacheWholeFile or the WholeFile policy).
    bool WholeView() const { return fCacheWholeFile || fViewPolicy == TMappedFileViewPolicy::WholeFile; }
    void SetDiskLength(int64_t Length);
    void ReserveSpace(int64_t OldSize, int64_t NewSize);
    void Journaled(uint32_t No, uint32_t OldCount, const void* New, uint32_t NewCount);
    void QuickSort(int64_t Low, int64_t High, const TMappedFileCompare& Compare, void* Info,
                   uint8_t* Pivot, uint8_t* Swap);
    void UpdateCount();
    bool LengthLockApplies() const;
    const std::string& ResolvedName();
    void LockLength(bool Exclusive);
    void UnlockLength();
    // Runs Body with the length mark held at least in the given mode, and restores the hold after.
    template <class F>
    void WithLength(bool Exclusive, F&& Body);

    std::string FFilename;
    os::MappingHandle FMapping = nullptr;
    uint8_t* FViewStartPtr = nullptr;
    uint8_t* FCurrentRecord = nullptr;
    tViewDataRec fLastView;
    int64_t FFileSize = 0;
    int64_t fCapacity = 0;
    os::FileHandle fFileHandle = os::INVALID_HANDLE_VALUE;
    uint32_t fRecordSize = 0;
    uint32_t fRecordNumber = 0;
    uint32_t fNumberOfRecords = 0;
    bool FIsReadOnly = true;
    bool fCacheWholeFile = false;
    TMappedFileViewPolicy fViewPolicy = MappedFileDefaultViewPolicy;
    uint32_t fMemGranularity = 0;
    uint32_t fMemGranularityStretchFactor = 16;
    bool fEmptyAndOpenCalled = false;
    bool fNeedsUpdateOfTime = false;
    tFillMMFInstancesEvent fFillMMFInstancesEvent;
    tOpenWaitEvent fOpenWaitEvent;
    tOpenedEvent fOpenedEvent;
    tEnumFileLockMode fFileLockMode = tEnumFileLockMode::FileShareFlag;
    uint64_t fViewsMapped = 0;
    uint32_t fLengthHolds = 0;      // nesting of HoldLength
    bool fLengthHoldExclusive = false;
    bool fLengthLocked = false;     // the mark is locked through the open handle
    bool fLengthLockedExclusive = false;
    changecount::TChangeCounter fChangeCounter;  // lock mode FileLock, while open
    std::string fResolvedName;                    // FFilename resolved, for the counter's name
};

// A scoped HoldLength; nothing without a file (the FCB back end).
class TMappedFileLengthHold {
public:
    TMappedFileLengthHold(TMappedFile* File, bool Exclusive) : fFile(File) {
        if (fFile) fFile->HoldLength(Exclusive);
    }
    ~TMappedFileLengthHold() {
        if (fFile) fFile->ReleaseLength();
    }
    TMappedFileLengthHold(const TMappedFileLengthHold&) = delete;
    TMappedFileLengthHold& operator=(const TMappedFileLengthHold&) = delete;

private:
    TMappedFile* fFile;
};

// The id of the calling thread, as the per-thread tables key it.
uint32_t CurrentThreadId();

}  // namespace quor
