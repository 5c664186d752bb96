#pragma once
// The older back end of record master-data files: one record-file object (tObjectFCB) per thread,
// used when UseMMF is off. Records count from 1 as at the master-file level. The objects report
// their own failures to the fatal-error hook; the callers hold the file's lock around every call.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "files/FCB.h"
#include "masterdata/st_base.changecount.h"

namespace quor {

class TStammFileFcbBackEnd {
public:
    // Creates the calling thread's object at once (read-only, closed).
    TStammFileFcbBackEnd(std::string FileName, int32_t RecordSize);
    ~TStammFileFcbBackEnd();
    TStammFileFcbBackEnd(const TStammFileFcbBackEnd&) = delete;
    TStammFileFcbBackEnd& operator=(const TStammFileFcbBackEnd&) = delete;

    // The calling thread's object, created on its first access on the current file name.
    tObjectFCB& ThreadObject();

    bool Exists() { return ThreadObject().Exists(); }
    // How the opens below wait before they try again after a sharing conflict (another program's
    // open that shuts them out for a moment, as a backup copy's): up to the open time-out, as a
    // mapped view's open waits; only then the open fails. No wait set: they fail at once.
    void SetOpenWait(std::function<void()> Wait) { fOpenWait = std::move(Wait); }
    // Read-only; a failure is reported.
    void Open();
    // Read-only, without reports; false when the file cannot be opened (a missing file included).
    bool TryOpen();
    // Writable; a failure is reported.
    void OpenWritable();
    // Writable without reports; on failure the file is opened read-only again (reported) and the
    // result is false.
    bool TryOpenWritable();
    // The network-tolerant open, when the object is closed or open with the other access.
    void NetOpen(bool ReadOnly, bool OverwriteMode);
    // An empty file, left open for writing.
    void Create();
    void CloseThread();
    void CloseAll();
    bool IsOpen() { return ThreadObject().IsOpen(); }
    bool IsRO() { return ThreadObject().IsRO(); }
    std::string FileName();
    int32_t GetSize() { return ThreadObject().GetSize(); }
    void Read(int32_t RecNo, void* Rec) { ThreadObject().ReadEnt(RecNo, Rec); }
    void Write(int32_t RecNo, const void* Rec) { ThreadObject().WriteEnt(RecNo, Rec); }
    void Append(const void* Rec) { ThreadObject().AddEnt(Rec); }
    // Records behind RecNo move in place under a change record of the resolved file
    // (sortcopy::TShiftChange); a failure (a full disk) puts them back and raises an error
    // naming the file, and a process ended on the way leaves what the next open puts back.
    void Insert(const std::string& ResolvedFile, int32_t RecNo, const void* Rec);
    void Delete(const std::string& ResolvedFile, int32_t RecNo);
    // The OldCount records from RecNo on give way to the NewCount records at Recs, as one change.
    void Replace(const std::string& ResolvedFile, int32_t RecNo, int32_t OldCount, const void* Recs, int32_t NewCount);
    void UseLargeBuffer() { ThreadObject().UseBigBuffer(); }
    void UseSmallBuffer() { ThreadObject().UseSmallBuffer(); }
    // Every thread's object, and every later one, on the new name (the objects must be closed).
    void ReAssign(const std::string& FileName);
    // That thread's object closed and released.
    void ClearThread(uint32_t ThreadId);
    // The database flag, which nothing sets.
    bool IsDB() const { return false; }
    int32_t ObjectCount() const { return static_cast<int32_t>(Objectfcbs.size()); }

    // One writable open of the file at a time, across processes and threads (as with the mapped
    // back end): a writable open holds the file's writer mark from its open to its close, so that
    // no sort, deletion or insertion of another open moves records under record numbers that this
    // one read and may still write. Taken before the object opens for writing, on a handle of its
    // own; let go by every close and read-only open. None: no mark can be taken (the file cannot
    // be opened for it; the object's open that follows reports why).
    enum class TWriterMark { Held, Busy, None };
    TWriterMark TryWriterMark();
    void ReleaseWriterMark();
    // Another thread's object is open for writing.
    bool OtherThreadWrites();
    // The calling thread's object holds the writer mark and is open for writing: nothing else
    // changes the file while it is open.
    bool SoleWriter();
    // The object closed and opened again with the same access; the marks stay held.
    void Reopen();

    // The calling thread's hold of the file. A change takes the file's length mark alone and
    // raises the file's change counter (on the writer mark's handle; without that mark on a
    // handle opened for the operation); a sort holds it from its first read to its last write.
    // A read takes it shared on the object's handle and notes the file's stamp and change
    // counter; the sole writer's reads take nothing. Holds nest; the outermost decides.
    uint32_t HoldDepth();
    // Takes the mark on the resolved file (the outermost hold); false when the file cannot be
    // opened for it (nothing is held then, and the hold still counts for its Release).
    bool TakeHold(const std::string& ResolvedFile, bool Exclusive);
    void NestHold();
    // Under the outermost hold: the file on disk is not as this thread's object last left it.
    bool ChangedOnDisk();
    // Ends a hold; the outermost one notes the file as this thread's object leaves it (unless
    // Note is off). After a change where no counter could be raised, the modification time moves
    // strictly forward, so that every change is seen.
    void ReleaseHold(bool Note = true);

private:
    struct TDiskStamp {
        uint64_t Inode = 0;
        int64_t Size = -1, ModifiedNs = 0, ChangedNs = 0;
        uint64_t CounterEpoch = 0;
        uint64_t Counter = 0;
        bool operator==(const TDiskStamp&) const = default;
    };
    struct THold {
        int Fd = -1;        // the length mark's handle of one change without the writer mark
        int WriterFd = -1;  // the writer mark's handle, from a writable open to its close
        int LockedFd = -1;  // where the outermost hold took the length mark
        uint32_t Depth = 0;
        bool Held = false;
        bool Exclusive = false;
        bool Raised = false;  // the change counter moved for this change
        bool Seen = false;
        TDiskStamp Taken, Left;
        changecount::TChangeCounter Counter;
    };
    THold& ThreadHold();
    void Shift(const std::string& ResolvedFile, int32_t RecNo, int32_t OldCount, const void* Recs, int32_t NewCount);
    void DropMarks(THold& h);
    bool OpenObject(tObjectFCB& o);
    std::map<uint32_t, THold> fHolds;
    std::function<void()> fOpenWait;

    std::string fFileName;
    int32_t fRecordSize;
    std::map<uint32_t, std::unique_ptr<tObjectFCB>> Objectfcbs;
};

}  // namespace quor
