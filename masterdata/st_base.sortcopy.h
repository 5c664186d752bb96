#pragma once
// The record of a sort in progress: before the first record of a file is written in its new
// order, the file's size, the records as they were and the new order are written to the file's
// change record (os::ChangeRecordName), flushed and given its name.
// While a sort writes, it holds the file's change mark exclusively. Whoever finds a record takes
// that mark too (so it waits for a sort still running) and looks again: a record still there was
// left by a sort that ended half way, and the file goes back to its old records, or stays as it
// is when every record was already in its new place. A record that does not read, or does not
// describe this file as a mix of its old and new order, is set aside and never applied. The file
// is known by its size and contents alone, so a folder copied, packed and restored elsewhere (new
// inodes and devices) settles alike.
//
// A shift of records in place (a sort-in, a delete) keeps a record of its own kind: the bytes
// from the first moved record to the file's end as they were, the old and new length and the new
// record. A shift that ended half way goes back to the old bytes (or stays, when every byte was
// already in its new place); a record whose bytes do not describe the file as a mix of its old and
// new state is set aside.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/os/Files.h"

namespace quor {

// Steps of a sort's write phase, with the records done so far.
enum class TSortWriteStep : uint8_t {
    CopyWriting,    // the change record is being written (called per block)
    CopyInPlace,    // the change record is complete, flushed and under its name
    RecordBack,     // records written in their new place (called per record)
    AllBack,        // every record in its new place and flushed, the record not yet removed
    Restoring,      // a recovery has put back that many records of an ended sort
};
// Test hook: called at each step; tests end the process there.
extern std::function<void(TSortWriteStep Step, int64_t Records)> SortWriteStepHook;

// Steps of a shift in place, with the bytes moved so far.
enum class TShiftStep : uint8_t {
    RecordWriting,  // the change record is being written
    RecordInPlace,  // the change record is complete, flushed and under its name; nothing moved
    Moving,         // a stretch of the records moved (called per stretch)
    Moved,          // every record in its new place, the file not yet flushed
    Flushed,        // the file flushed, the record not yet removed
};
// Test hook: called at each step of a shift; tests end the process there.
extern std::function<void(TShiftStep Step, int64_t Bytes)> ShiftStepHook;
// The bytes a shift moves between two Moving steps (1 MiB; tests make it small).
extern int64_t ShiftStretchBytes;

namespace sortcopy {

// The change record beside a file (the file's name resolved on disk).
std::string CopyName(const std::string& ResolvedFile);
// One look-up of the record's name.
bool CopyExists(const std::string& ResolvedFile);
// A record of a sort or shift stands beside the file (one open when there is none).
bool SortRecordStands(const std::string& ResolvedFile);

// A sort's hold on its file, from before its record is written until after it is removed.
class TSortChange {
public:
    // Opens the file and takes its change mark exclusively (waiting for a recovery under way).
    // Valid() is false with the last error set when the file cannot be opened for writing.
    explicit TSortChange(const std::string& ResolvedFile);
    ~TSortChange();
    TSortChange(const TSortChange&) = delete;
    TSortChange& operator=(const TSortChange&) = delete;
    bool Valid() const { return fHandle != os::INVALID_HANDLE_VALUE; }
    // Writes the record: Count records of RecordSize bytes as they are now (Old(i)) and their new
    // order (NewOrder[i] is the old index of the record that goes to place i). False with the last
    // error set when it fails; nothing stands under the record's name then.
    bool Begin(uint32_t RecordSize, int64_t Count, const std::function<const void*(int64_t)>& Old,
               const std::vector<int32_t>& NewOrder);
    // Every record is in its new place: flushes the file and removes the record.
    bool End();

private:
    std::string fFile;
    os::FileHandle fHandle = os::INVALID_HANDLE_VALUE;
    int64_t fCount = 0;
};

enum class TShiftKind : uint32_t { Insert = 1, Delete = 2 };

// A shift's hold on its file: the change mark on the writer's handle, from before its record is
// written until after it is removed.
class TShiftChange {
public:
    // Takes the change mark on Fd (the writer's open handle), waiting for a recovery under way.
    TShiftChange(std::string ResolvedFile, int Fd);
    ~TShiftChange();
    TShiftChange(const TShiftChange&) = delete;
    TShiftChange& operator=(const TShiftChange&) = delete;
    // Writes the record: the file's bytes from Offset to its end (OldSize) as they are now, and
    // for an insert the new record (RecordSize bytes). False with the last error set when it
    // fails; nothing stands under the record's name then and nothing was changed.
    bool Begin(TShiftKind Kind, uint32_t RecordSize, int64_t Offset, int64_t OldSize, const void* NewRecord);
    // Every byte in its new place: flushes the file and removes the record.
    bool End();
    // After a failure of this process between Begin and End: the old bytes and length go back and
    // the record is removed. False (the record stays for the next open) when that fails too.
    bool Undo();

private:
    std::string fFile;
    int fFd;
    uint32_t fRecordSize = 0;
    bool fLocked = false;
    bool fBegun = false;
};

// Moves the bytes [From, End) of Fd by Delta bytes through a buffer, in stretches (ShiftStepHook
// is called after each); the file grows where they move past its end. False with errno set.
bool MoveBytes(int Fd, int64_t From, int64_t End, int64_t Delta);
// The shift step hook, for back ends that move their records themselves.
void ShiftStep(TShiftStep Step, int64_t Bytes);

// The outcome of looking at a file's change record.
enum class TRecovery : uint8_t {
    Nothing,      // no record of a sort
    RolledBack,   // an ended sort's or shift's records went back to their old places
    Completed,    // the sort or shift had put every record in place; its record was removed
    SetAside,     // the record did not belong to the file and was set aside
    CannotWrite,  // a record stands, but this process may not write the file or its folder
    Failed,       // the file could not be written back (the record stays), last error set
};
// Settles what a record beside the file tells. Waits while a sort of the file runs (in any
// process). Without MayWrite nothing is written (CannotWrite where a record stands). Never throws
// for what it finds on disk; Reason tells what was found for the log.
TRecovery Recover(const std::string& ResolvedFile, uint32_t RecordSize, bool MayWrite, std::string& Reason);

}  // namespace sortcopy
}  // namespace quor
