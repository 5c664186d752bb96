#pragma once
// The older back end of record master-data files: one record-file object (tObjectFCB) per thread,
// used when UseMMF is off. Records count from 1 as at the master-file level. The objects report
// their own failures to the fatal-error hook; the callers hold the file's lock around every call.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "files/FCB.h"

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
    void CloseThread() { ThreadObject().Close(); }
    void CloseAll();
    bool IsOpen() { return ThreadObject().IsOpen(); }
    bool IsRO() { return ThreadObject().IsRO(); }
    std::string FileName();
    int32_t GetSize() { return ThreadObject().GetSize(); }
    void Read(int32_t RecNo, void* Rec) { ThreadObject().ReadEnt(RecNo, Rec); }
    void Write(int32_t RecNo, const void* Rec) { ThreadObject().WriteEnt(RecNo, Rec); }
    void Append(const void* Rec) { ThreadObject().AddEnt(Rec); }
    void Insert(int32_t RecNo, const void* Rec) { ThreadObject().InsertEnt(RecNo, Rec); }
    void Delete(int32_t RecNo);
    void UseLargeBuffer() { ThreadObject().UseBigBuffer(); }
    void UseSmallBuffer() { ThreadObject().UseSmallBuffer(); }
    // Every thread's object, and every later one, on the new name (the objects must be closed).
    void ReAssign(const std::string& FileName);
    // That thread's object closed and released.
    void ClearThread(uint32_t ThreadId);
    // The database flag, which nothing sets.
    bool IsDB() const { return false; }
    int32_t ObjectCount() const { return static_cast<int32_t>(Objectfcbs.size()); }

    // The calling thread's hold of the file: a change takes the file's length mark alone (a sort
    // holds it from its first read to its last write), opening the file for it and closing it
    // again; a read only looks at the file's stamp. Holds nest; the outermost decides.
    uint32_t HoldDepth();
    // Takes the mark on the resolved file (the outermost hold); false when the file cannot be
    // opened for it (nothing is held then, and the hold still counts for its Release).
    bool TakeHold(const std::string& ResolvedFile, bool Exclusive);
    void NestHold();
    // Under the outermost hold: the file on disk is not as this thread's object last left it.
    bool ChangedOnDisk();
    // Ends a hold; the outermost one notes the file as this thread's object leaves it (unless
    // Note is off), moving its modification time strictly forward after a change, so that every
    // change is seen.
    void ReleaseHold(bool Note = true);

private:
    struct TDiskStamp {
        uint64_t Inode = 0;
        int64_t Size = -1, ModifiedNs = 0, ChangedNs = 0;
        bool operator==(const TDiskStamp&) const = default;
    };
    struct THold {
        int Fd = -1;  // the mark's handle (changes only)
        uint32_t Depth = 0;
        bool Held = false;
        bool Exclusive = false;
        bool Seen = false;
        TDiskStamp Taken, Left;
    };
    THold& ThreadHold();
    std::map<uint32_t, THold> fHolds;

    std::string fFileName;
    int32_t fRecordSize;
    std::map<uint32_t, std::unique_ptr<tObjectFCB>> Objectfcbs;
};

}  // namespace quor
