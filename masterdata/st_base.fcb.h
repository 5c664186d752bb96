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

private:
    std::string fFileName;
    int32_t fRecordSize;
    std::map<uint32_t, std::unique_ptr<tObjectFCB>> Objectfcbs;
};

}  // namespace quor
