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
// A shift of records in place (a sort-in, a delete, an article's list put in place of its old one)
// keeps a record of its own kind: the place, the old bytes there and the new ones, a checksum
// and the length of the whole file as it was, and the old bytes of the one stretch being moved,
// with how far the move has come. Stretches move one after another; a stretch's old bytes are in
// the record, and the record names the stretch, before the first of them is overwritten, so the
// record stays the size of one stretch (smaller where the disk has less room). A shift that ended
// half way is finished from where it stood; one that had moved nothing is dropped. The record is
// applied only to the file it was made for: every byte of the file must be where the record says
// the move left it, and the file it stood for must give the record's checksum, else the record is
// set aside.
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

// Steps of a shift in place, with the place of the stretch concerned (where there is one).
enum class TShiftStep : uint8_t {
    RecordWriting,  // the change record is being written
    RecordInPlace,  // the change record is complete, flushed and under its name; nothing moved
    Moving,         // a stretch of the records moved (called per stretch)
    Moved,          // every record in its new place, the file not yet flushed
    Flushed,        // the file flushed, the record not yet removed
    Stashed,        // the next stretch's old bytes written into the record, not yet named by it
    Marked,         // the record names the next stretch; none of it moved yet
};
// Test hook: called at each step of a shift; tests end the process there.
extern std::function<void(TShiftStep Step, int64_t Bytes)> ShiftStepHook;
// The bytes a shift moves between two Moving steps, the most its record holds (256 KiB; tests
// make it small).
extern int64_t ShiftStretchBytes;

namespace sortcopy {

// The change record beside a file (the file's name resolved on disk).
std::string CopyName(const std::string& ResolvedFile);
// One look-up of the record's name.
bool CopyExists(const std::string& ResolvedFile);
// The least room on the disk a shift's record needs (Begin then takes smaller stretches), and the
// room there is beside the file (-1 when unknown). A change of several files checks these first.
int64_t ShiftRoomNeeded(uint32_t RecordSize, int64_t OldBytes, int64_t NewBytes);
int64_t RoomBeside(const std::string& ResolvedFile);
// "needs N KiB free, the disk has M KiB free" for an error text.
std::string RoomNeededText(int64_t Needed, int64_t Free);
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
    // The N old bytes at At: a pointer into a mapping, or Buf (N bytes) filled; null with errno
    // set when they cannot be read.
    using TSource = std::function<const uint8_t*(int64_t At, std::size_t N, uint8_t* Buf)>;
    // Puts the N bytes Src at To (Src may be a place of the same mapping); false with errno set.
    using TPut = std::function<bool(int64_t To, std::size_t N, const uint8_t* Src)>;
    // What Undo did.
    enum class TUndo : uint8_t { Dropped, Finished, Failed };

    // Takes the change mark on Fd (the writer's open handle), waiting for a recovery under way.
    TShiftChange(std::string ResolvedFile, int Fd);
    ~TShiftChange();
    TShiftChange(const TShiftChange&) = delete;
    TShiftChange& operator=(const TShiftChange&) = delete;
    // Writes the record of moving the bytes from Offset to OldSize by one record (up for an
    // insert, whose new record is NewRecord; down for a delete, over the record at Offset) with
    // the first stretch's old bytes. Nothing is moved. False with the last error set when it
    // fails; nothing stands under the record's name then.
    bool Begin(TShiftKind Kind, uint32_t RecordSize, int64_t Offset, int64_t OldSize, const void* NewRecord,
               const TSource& Source);
    // The same for OldBytes at Offset replaced by the NewBytes at New (whole records): the bytes
    // behind them move by the difference. Where the disk has too little room for the record, it
    // fails with ERROR_DISK_FULL and RoomText() tells the room needed and the room there is.
    bool Begin(uint32_t RecordSize, int64_t Offset, int64_t OldBytes, const void* New, int64_t NewBytes,
               int64_t OldSize, const TSource& Source);
    // What a failed Begin found of the disk's room ("" where the room was not the cause).
    const std::string& RoomText() const { return fRoomText; }
    // Moves every stretch (a growing file already grown), then writes the new bytes. False with
    // errno set.
    bool Move(const TSource& Source, const TPut& Put);
    // Every byte in its new place (and an insert's record written): removes the record.
    bool End();
    // After a failure of this process between Begin and End: a shift that moved nothing is
    // dropped (an insert's growth cut), one that moved is finished through the file's handle.
    // Failed (the record stays for the next open, last error set) when that fails too.
    TUndo Undo();

    // Where a shift stands: the stretch its record names, and whether it is moved.
    struct TState {
        int RecordFd = -1;
        int Version = 3;
        TShiftKind Kind = TShiftKind::Insert;
        uint32_t RecordSize = 0;
        int64_t Offset = 0, OldSize = 0, Stretch = 0;
        int64_t TailFrom = 0, Delta = 0, StashAt = 0;  // where the moving bytes start, by how much
        uint64_t Seq = 0;
        int64_t At = 0, Len = 0;
        uint64_t StashSum = 0, MovedSum = 0;
        bool Done = false;
    };

private:
    std::string fFile;
    int fFd;
    TState fState;
    std::vector<uint8_t> fBuf;
    std::vector<uint8_t> fNew;
    std::string fRoomText;
    bool fLocked = false;
    bool fBegun = false;
    bool fMovedAny = false;
};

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
// Runs Settle while no change of the file runs in any process: a change makes its record under
// the change mark, and one made in place is for a moment empty and unheld, which a settling of
// records that are no sort's would take for a damaged one and set aside. Settle's answer; true
// with SortStands (Settle not run) where a change ended meanwhile left a record of a sort or shift,
// which is Recover's.
bool WhileNoChangeRuns(const std::string& ResolvedFile, const std::function<bool()>& Settle, bool& SortStands);

}  // namespace sortcopy
}  // namespace quor
