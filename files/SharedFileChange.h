#pragma once
// Files that several programs and workstations write whole (the settings files, the XML master
// files, the autosave file, any document saved with backup copies). One rule holds for all of them
// and lives here; every such save goes through these functions:
// - A save that reads such a file, changes part of it and writes it back does so over the file as
//   it is NOW, under the file's writer lock: lock, read, apply only this program's changes, write,
//   release (ChangeSharedFile). So no save undoes another's. The writer lock is the file's
//   TWriterLock (files/WriterLock.h), which holds where a share hides flock from other
//   workstations, and a flock on the file. A save that no longer holds its writer lock when it is
//   about to replace the file fails instead of writing; one that finds the lock another
//   workstation left is told so at once (ERROR_LOCKED, naming that workstation).
// - A write goes to the file its read resolved: the name is resolved once without regard to case,
//   and the lock, the read, the backup generations and the write all take that name (nothing new
//   is made beside a file spelt in another case).
// - Backup generations turn only once a whole new file is about to replace the old one: the new
//   content is written and flushed first, the newest generation is made before any moves, and the
//   turn and the new file's rename are one change, recorded beside the file
//   (".<name>.generations") before the first move: a write that fails leaves the file and every
//   generation as they were, and one killed at any step is completed or undone whole by the next
//   writer.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quor {

// The names of a file's backup generations, newest first, from the file's resolved name.
using TGenerationNames = std::function<std::vector<std::string>(const std::string& ResolvedFile)>;
// The file's name + ".bak", ".bk1", ".bk2".
std::vector<std::string> StandardBackupGenerations(const std::string& ResolvedFile);

// Turns the generations of an existing file whose whole new content is ready: the oldest is
// dropped, each other one moves one place, and the newest takes a copy of the file as it is now
// (its time kept; where the file has the newest's time and size already, that one's copy). Nothing
// is changed when the newest cannot be made (a full disk, a read-only folder, a name too long). For a writer holding the file's writer lock.
// False with Error.
bool TurnBackupGenerations(const std::string& ResolvedFile, const std::vector<std::string>& Generations,
                           uint32_t& Error);

// How a shared file is written: its backup generations (none when empty) and a call made once
// the new content is written whole, before the generations turn (tests stop a writer there).
struct TSharedFileWrite {
    TGenerationNames Generations;
    std::function<void(const std::string& ResolvedFile)> Written;
};

// Replaces FileName whole with Bytes (a missing file is made), under the file's writer lock;
// the generations turn with the new file's rename, as one change. Sharing conflicts are
// waited for as the network-tolerant operations do. False with Error: the file and its generations
// as they were.
bool WriteWholeSharedFile(const std::string& FileName, const std::string& Bytes, const TSharedFileWrite& How,
                          uint32_t& Error);

// One change of a shared file: Exists tells whether the file is there now, Now holds its bytes;
// the change fills New with the whole new content. Answering false leaves the file as it is
// (Error is the last error, or ERROR_INVALID_DATA).
using TSharedFileChange = std::function<bool(bool Exists, const std::string& Now, std::string& New)>;
// Locks the file as it is now, reads it, calls Change and writes the result, then releases the
// lock; a missing file is made (of two programs making it, the second changes the first's).
bool ChangeSharedFile(const std::string& FileName, const TSharedFileChange& Change, const TSharedFileWrite& How,
                      uint32_t& Error);

// Test seam: called on every write of these functions once the new content is written whole,
// before the generations turn and the new file takes the name.
extern std::function<void(const std::string& ResolvedFile)> SharedFileWrittenHookForTests;

}  // namespace quor
