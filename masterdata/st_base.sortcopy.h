#pragma once
// The sorted copy of a record file: a sort writes the file's records in their new order to a
// copy beside it ("<file>.sorted"), flushes it and gives it that name, and only then writes the
// records back over the file in place (the file keeps its inode, so views and locks of other
// opens stay on it). When every record is back and flushed, the copy is removed. A copy that an
// open finds is what a sort left when it was ended half way: its records go back first. A copy
// still being written has a hidden temporary name, and the file is untouched until it is done.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quor {

// Steps of a sort's write phase, with the records done so far.
enum class TSortWriteStep : uint8_t {
    CopyWriting,    // records written to the copy's temporary file (called per block)
    CopyInPlace,    // the copy is complete, flushed and under its name
    RecordBack,     // records written back over the file (called per record)
    AllBack,        // every record written back and flushed, the copy not yet removed
};
// Test hook: called at each step; tests end the process there.
extern std::function<void(TSortWriteStep Step, int64_t Records)> SortWriteStepHook;

namespace sortcopy {

// The copy beside a file (the file's name resolved on disk).
std::string CopyName(const std::string& ResolvedFile);
bool CopyExists(const std::string& ResolvedFile);

// Writes Count records of RecordSize bytes (Record(i) gives the i-th, from 0) as the file's
// copy: in a temporary file, flushed, then renamed to CopyName and the folder flushed. False
// with the last error set when it fails; nothing is left under CopyName then. Temporary files
// of copies whose writer was ended first are removed.
bool Write(const std::string& ResolvedFile, uint32_t RecordSize, int64_t Count,
           const std::function<const void*(int64_t)>& Record);

// Flushes the file's data to disk (whoever wrote it, through a mapping or a handle).
bool Flush(const std::string& ResolvedFile);
// Removes the copy and flushes the folder.
void Remove(const std::string& ResolvedFile);

// How a later open writes the copy's records back, matching how the file's writers share it.
enum class TCopyBackAccess : uint8_t {
    Exclusive,      // writers share reading only: no other open while the records go back
    SharedLocked,   // writers share the file and take the whole-file lock and the length mark
    Shared,         // writers share the file without locks (the record-file objects)
};

// Writes a copy found beside the file back over it and removes the copy. True when records were
// written back. Nothing happens when there is no copy, when the file cannot be opened for
// writing now (another open holds it, or it is read-only: the copy stays for a later open), or
// when the copy is not one of this file (damaged, another record size or count, or the file
// gone: the copy is removed). Never throws for what it finds on disk.
bool FinishCopyBack(const std::string& ResolvedFile, uint32_t RecordSize, TCopyBackAccess Access);

}  // namespace sortcopy
}  // namespace quor
