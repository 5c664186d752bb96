#pragma once
// The numbered drawing archive: drawings under long names in a tree of folders, while on disk
// every folder is one index file of 42-byte entries and every drawing one data file, both named
// by number. tCadDos makes such an archive look like a small file system with drive letters,
// paths, a current folder per drive, searches, and operations that create, rename, erase and open
// entries. tGlbDos holds what only needs those operations.
//
// On this system a drive letter selects a drive record; every letter lies on the file system of
// the archive's base path. Archive paths take "\" and "/" alike; names on disk are found without
// regard to case. Names longer than the 36 bytes of the index field are refused (cNameTooLong).
// Index contents are outside input: DeleteTree walks a tree by the numbers of its entries, checks
// the whole tree first and refuses entries that could lead outside it, and folders and drawings
// that an index outside the tree lists as well; exErase leaves a data file to another entry that
// lists its number. Paths are bounded by the depth of the folder stack.
//
// Several workstations may write one archive: every operation that changes an index or a data file
// holds the archive's writer lock (a lock file beside the root index) and reads what it decides on
// after taking it. The lock file holds a change counter that every writer raises; the caches of
// paths and of drawing listings are valid while it is unchanged. A lock file made anew (a user may
// remove it at any time) starts its counter far from every earlier value, and a writer's lock counts
// only while the lock file's name still leads to the file it locked.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <sys/types.h>

namespace quor {

namespace os {
class TFolderNameCache;
}
class tFile;
struct tArchiveWriter;
struct tExIndexArr;
struct tDrawingListings;

// Result codes of the archive operations.
inline constexpr int32_t cdOk = 0;
inline constexpr int32_t cdNotFound = 2;
inline constexpr int32_t cdPathNotFound = 3;
inline constexpr int32_t cdInvalidDrive = 15;
inline constexpr int32_t cdNoMoreEntries = 18;
inline constexpr int32_t cdIOError = 100;
inline constexpr int32_t cdDirNotEmpty = 106;
inline constexpr int32_t cdEmptyDirName = 107;
inline constexpr int32_t cdSpecialRename = 108;
inline constexpr int32_t cdSpecialFlags = 109;
inline constexpr int32_t cdEmptyDrawingName = 110;
inline constexpr int32_t cdNameTooLong = 111;
// DeleteTree met an index entry it cannot walk: a stored name that is no name ("", blank, dots,
// a separator), a folder that is not below the one being deleted, or one below the deepest level.
inline constexpr int32_t cdBadIndexEntry = 112;
inline constexpr int32_t cdExists = 250;
// Another program holds the archive's writer lock and cannot be waited for: a workstation's lock
// that stays (it may have been switched off mid-change). LockMessage names it.
inline constexpr int32_t cdLocked = 33;

inline constexpr int32_t cDirEntSize = 42;
inline constexpr int32_t cDirEntNameSize = 36;
inline constexpr int32_t cSearchStarted = 1234567890;

// One index entry (42 bytes on disk).
struct tDirEnt {
    std::string name;  // bytes as stored (UTF-8 when written by us), at most 36
    uint8_t flags = 0;
    uint8_t attr = 0;
    int32_t number = 0;  // file number, folder number, or the negative number of a special folder

    bool IsDir() const { return (attr & 6) != 0; }
    bool IsHidden() const { return (attr & 0x10) != 0; }
    // The name as text: ":" stands for ".", bytes that are not UTF-8 are read as OEM.
    std::string DecodedName() const;
};
void EncodeDirEnt(const tDirEnt& e, uint8_t* out);
void DecodeDirEnt(const uint8_t* in, tDirEnt& e);

// A depth and at most 15 folder numbers from the root (0) down.
struct tStack {
    std::array<int32_t, 16> v{};
    int32_t Depth() const { return v[0]; }
    int32_t Top() const { return v[static_cast<std::size_t>(v[0])]; }
    static tStack Root() {
        tStack s;
        s.v[0] = 1;
        return s;
    }
};
inline constexpr int32_t cMaxStackDepth = 15;

enum class TArcExist : uint8_t { aeUnknown, aeNo, aeYes };

// One drive of an archive object, made on first use.
struct tLfwRec {
    char lfw = 'C';
    tStack lastindexes;  // per depth the cache position of the last hit
    tStack stack;        // the current folder
    tExIndexArr* indexes = nullptr;
    std::string dospath;  // base folder (flat layout: the root index file)
    int32_t highfil_nr = -1;
    std::string dirext = "DAT";
    std::string fileext;
    TArcExist ArcExist = TArcExist::aeUnknown;
    bool ArcDeleted = false;
    // The names of the data folder, read once when the first free number is sought, so that a
    // probe or a create of a missing data file does not read the folder again.
    std::shared_ptr<os::TFolderNameCache> dataNames;
};

struct tExSearchRec {
    int32_t attr = 0;   // 32, +16 for a folder, +2 for a hidden entry
    int32_t flags = 0;  // the pattern mode while searching; the entry's attribute byte in a result
    int32_t sattr = 0;  // attributes asked for; 511 any
    int32_t time = 0;
    int32_t size = 0;
    int32_t fil_nr = 0;
    std::string Name8;
    std::string srch8;
    int32_t initial = 0;
    std::vector<tDirEnt> Vram;  // "RESULT:exGetFilelIst"
    bool hasVram = false;
    int32_t sp = 0;
    int32_t index = 0;
    tLfwRec* drv = nullptr;
    int32_t srmode = 0;
};

// Gives the archive name of a drawing path; empty: none. Installed by nothing in these programs.
using TArchiveNameHook = std::function<std::string(const std::string& path, const std::string& name)>;
void SetArchiveNameHook(TArchiveNameHook hook);

// Test hook: called before each step that changes the files of an archive (and of settling what a
// writer left half done), with the step's name; empty: none.
using TArchiveStepHook = std::function<void(const char* step)>;
void SetArchiveStepHookForTests(TArchiveStepHook hook);
// Test hook: where the kernel's list of locks is read ("" puts back /proc/locks).
void SetLockListPathForTests(const std::string& path);
// Test hook: seconds added to the file system's clock where the archive times what writers left.
void SetArchiveClockShiftForTests(int64_t seconds);
// Test hook: how often writers of this process have waited for a lock another one held.
uint64_t ArchiveLockWaitsForTests();

// The data file of a drawing named in archive syntax: "CAD;" and a path, a number, or a plain name.
std::string ResolveArchivePath(const std::string& name);
std::string SpecialFolderName(int32_t number);
void FNRtoEnt(int32_t number, tDirEnt& entry);

class tGlbDos {
public:
    tGlbDos() = default;  // Init
    virtual ~tGlbDos();   // Done
    tGlbDos(const tGlbDos&) = delete;
    tGlbDos& operator=(const tGlbDos&) = delete;

    virtual int32_t exFindFirst(const std::string& pattern, int32_t attributes, tExSearchRec& search) = 0;
    virtual int32_t exFindNext(tExSearchRec& search) = 0;
    virtual void exFindClose(tExSearchRec& search) = 0;
    virtual int32_t exChangeDir(const std::string& path) = 0;
    virtual int32_t exMakeDir(const std::string& path) = 0;
    virtual int32_t exRewrite(std::unique_ptr<tFile>& file, const std::string& path) = 0;

    virtual int32_t exMakeDirSub(const std::string& path);
    virtual int32_t exCreateFile(const std::string& name);
    virtual std::vector<std::string> exGetFileList(const std::string& dir);
    virtual int32_t GetFilNr(const std::string& name, int32_t attributes);
    virtual int32_t GetAttr(const std::string& name, int32_t& attr);
    bool exDirExists(const std::string& path);
    virtual int32_t GetCurDir(std::string& path) = 0;

    uint8_t kind = 0;
    char curdrive = 'C';
    bool COPYMODE = false;
    bool FASTMODE = false;
};

class tCadDos : public tGlbDos {
public:
    tCadDos(const std::string& primaryBase, const std::string& secondaryBase, bool flat, uint8_t archiveKind,
            const std::string& prefix, bool hideOnRemovable);  // Init
    ~tCadDos() override;                                       // Done

    int32_t exFindFirst(const std::string& pattern, int32_t attributes, tExSearchRec& search) override;
    int32_t exFindNext(tExSearchRec& search) override;
    void exFindClose(tExSearchRec& search) override;
    int32_t exChangeDir(const std::string& path) override;
    virtual int32_t exRemoveDir(const std::string& path);
    virtual int32_t DeleteTree(const std::string& path);
    int32_t exMakeDir(const std::string& path) override;
    virtual int32_t GetDosName(const std::string& path, std::string& dosName);
    virtual int32_t exRename(const std::string& oldPath, const std::string& newName);
    virtual int32_t exErase(const std::string& path);
    virtual int32_t exExpandPath(const std::string& path, std::string& full);
    virtual bool exCheckDrive(char letter);
    virtual int32_t CreateDrive(char letter);
    virtual bool IsCurDirCached();
    int32_t GetCurDir(std::string& path) override;
    virtual void GetDosBasePath(std::string& path);
    virtual bool IsKeltramArchive();
    int32_t exRewrite(std::unique_ptr<tFile>& file, const std::string& path) override;
    virtual int32_t exRewriteFlags(std::unique_ptr<tFile>& file, const std::string& path, uint8_t attributes);
    virtual int32_t exReset(std::unique_ptr<tFile>& file, const std::string& path, bool readOnly);
    virtual int32_t exResetFlags(std::unique_ptr<tFile>& file, const std::string& path, uint8_t& attributes,
                                 bool readOnly);
    virtual int32_t exResetCheckFlags(const std::string& path, uint8_t& attributes, bool readOnly);
    virtual bool exIsSubDir(const std::string& path, const std::string& subPath, tCadDos& otherArchive);
    virtual void SetCopyMode(bool on);
    virtual void StripCadExt(std::string& name) const;
    virtual bool IsCadFileExt(uint8_t kindByte, const std::string& ext) const;
    virtual int32_t exSetCadFlags(const std::string& path, uint8_t flags);
    virtual void ArchiveNotify(const std::string& path, const std::string& name);
    virtual std::string BuildFilePath(const tLfwRec& drive, int32_t number, const std::string& ext) const;
    virtual std::string BuildDirIndexPath(const tLfwRec& drive, int32_t number, const std::string& ext) const;
    virtual std::string DirIndexPath(const tLfwRec& drive, int32_t number) const;
    virtual std::string FilePath(const tLfwRec& drive, int32_t number) const;
    virtual bool OpenDir(tLfwRec& drive, int32_t number, bool buffered, bool readOnly);
    virtual int32_t GetDirEntCount();
    virtual void ReadDirEnt(int32_t n, tDirEnt& entry);
    virtual void WriteDirEnt(int32_t n, const tDirEnt& entry);
    virtual void DeleteDirEnt(int32_t n);
    virtual int32_t SortInEntCopy(tDirEnt entry);
    virtual int32_t SortInEnt(const tDirEnt& entry);
    // Writes the changes of the index opened for writing; false (the index on disk as it was)
    // when that fails. Closing an index drops changes that were not written.
    virtual bool CommitDir();
    virtual void CloseDir();
    virtual bool IsDirOpen() const;
    virtual int32_t GetDirEntDosName(const std::string& path, tDirEnt& entry, std::string& dosName);

    int32_t FindEntry(const std::string& name, int32_t attrMask, tDirEnt& entry);
    int32_t GetFreeNumber(tLfwRec& drive, bool forDirectory);
    int32_t InitDrive(char letter, tLfwRec*& drive, bool rootTestOnly);
    // Under the index cache lock.
    int32_t SearchPath(const std::string& path, tLfwRec*& drive, tStack& stack, const std::string& caller);
    // The display path of a folder stack ("C:\DIR\SUB").
    void ExGetDirStack(tLfwRec& drive, const tStack& stack, std::string& path);

    // Why the last operation could not take the archive's writer lock: which workstation holds it,
    // since when and when it may be cleared; empty after an operation that took it.
    const std::string& LockMessage() const { return fLockMessage; }

    bool UpperNames() const { return fUpperNames; }
    bool Flat() const { return fFlat; }
    const std::string& PrimaryBase() const { return fPrimary; }
    tLfwRec* Drive(char letter) const;

private:
    // Holds the archive's writer lock for an operation: the lock file's byte-range lock against
    // other programs, and within this program a lock that lets the holding thread through again
    // (another archive object called within the operation never waits for it). The change counter
    // is made odd when it is taken and even again when it is let go; a counter found odd means
    // that a writer ended half way, and what it noted in flux is settled first.
    class tWriteLock {
    public:
        tWriteLock(tCadDos& archive, tLfwRec& drive);
        ~tWriteLock();
        tWriteLock(const tWriteLock&) = delete;
        tWriteLock& operator=(const tWriteLock&) = delete;
        bool Held() const { return fHeld; }
        // Why it is not held: cdLocked (another workstation holds it) or cdIOError.
        int32_t Failure() const { return fFailure; }

    private:
        static int32_t TakeTeamLock(tCadDos& archive, tArchiveWriter& w, const std::string& path,
                                    std::chrono::steady_clock::time_point until, bool& byAge);
        tCadDos& fArchive;
        tLfwRec& fDrive;
        bool fHeld = false;
        int32_t fFailure = cdIOError;
        int fExceptions = 0;  // exceptions in flight when it was taken
        pid_t fPid = 0;       // the process that took it
    };
    friend class tWriteLock;
    // One folder of a tree being deleted, with its drawings.
    struct tTreeFolder {
        tStack stack;
        std::string display;
        std::vector<tDirEnt> drawings;
    };
    // The stored entries of a folder (its index read whole); false when it does not open.
    bool ReadFolder(tLfwRec& drive, int32_t number, std::vector<tDirEnt>& entries);
    // Appends the folders of the tree below stack, subfolders before their parents.
    int32_t PlanTree(tLfwRec& drive, const tStack& stack, const std::string& display, const std::set<int32_t>& outside,
                     std::set<int32_t>& seen, std::vector<tTreeFolder>& plan);
    // Deletes the open index's entry of the folder with that number; its position (-1: none).
    int32_t DeleteDirEntOf(int32_t number, tDirEnt& entry);
    // Puts an entry back at position n of the open index.
    void RestoreDirEnt(int32_t n, const tDirEnt& entry);
    // Drops the cached subfolders of a removed folder and its parent; a current folder inside it
    // goes back to the parent.
    void ForgetRemovedDir(tLfwRec& drive, const tStack& stack);
    // Erases a drawing's data file (true when it is gone) and tells the data folder's names.
    bool EraseDataFile(tLfwRec& drive, int32_t number);
    // Takes the planned drawings and the emptied subfolders (children) out of the index of folder
    // number in one write, then erases the subfolders' indexes and the drawings' data files
    // (listings counts the tree's entries per data file), then calls the handlers. A subfolder that
    // got entries since it was emptied stays (106). all: nothing else may be left in the folder.
    int32_t EraseFromFolder(tLfwRec& drive, int32_t number, const std::string& display,
                            const std::vector<tDirEnt>& drawings, const std::vector<const tTreeFolder*>& children,
                            bool all, std::unordered_map<int32_t, int32_t>& listings);
    // The drive's index files on disk by number, spelled as on disk (the root's always), special
    // folders negative.
    std::vector<std::pair<int32_t, std::string>> IndexFiles(tLfwRec& drive) const;
    // Hands each raw 42-byte entry of an index file to visit until it answers false, reading the
    // file in blocks through a handle of its own (the open index stays); false when it cannot be read.
    bool ScanIndexFile(tLfwRec& drive, int32_t number, const std::function<bool(const uint8_t*)>& visit) const;
    static bool ScanIndexPath(const std::string& path, const std::function<bool(const uint8_t*)>& visit);
    // 112 when an index outside the planned tree lists one of its folders or drawings (beyond the
    // one entry of the top folder in its parent), 100 when an index cannot be read; all indexes
    // of the drive are read once.
    int32_t CheckListedOutside(tLfwRec& drive, const tStack& top, const std::vector<tTreeFolder>& plan);
    // Whether an entry other than the one at position of the open index (folder), or any entry of
    // another index, lists the drawing number; other indexes are looked up only when its data file
    // exists, in the drive's drawing listings.
    bool DrawingListedElsewhere(tLfwRec& drive, int32_t folder, int32_t position, int32_t number);
    // Takes a free drawing number by creating its data file where none exists (another program
    // may take a number first); the created file is open.
    int32_t ClaimDataFile(tLfwRec& drive, int32_t& number, std::unique_ptr<tFile>& file);
    // Takes a free folder number by creating its empty index where none exists.
    int32_t ClaimDirIndex(tLfwRec& drive, int32_t& number);
    // The drive for a path's drive letter (the current drive without one); nullptr when none.
    tLfwRec* DriveOf(const std::string& path);
    // The lock file beside the root index: the writer lock, the change counter and what the
    // running operation has in flux.
    std::string ControlPath(const tLfwRec& drive) const;
    // Notes numbers in flux (kind 1 a data file, 2 a folder index, 3 an index's new file) in the
    // lock file before they change; false when that cannot be written.
    bool Journal(tLfwRec& drive, const std::vector<std::pair<int32_t, int32_t>>& items);
    // Settles what a writer that ended half way left in flux: data files and folder indexes that
    // no index lists are erased, new index files that were not renamed removed. Answers the items
    // it could not settle (an index cannot be read), which stay in the journal.
    // lost: the journal of before is gone (the lock file made anew or damaged); what a writer left
    // is then looked for in the whole archive (SweepLeftovers), again later while some is too young.
    // byAge: the writer before lost its lock by its age only (it may still be at work): what it
    // left goes only once older than a live writer's (kept noted till then).
    std::vector<std::pair<int32_t, int32_t>> Recover(tLfwRec& drive, int fd, bool lost = false, bool byAge = false);
    // Removes the empty data files and folder indexes that no index lists and the indexes' new
    // files, older than a live writer's; answers when (file system clock) younger ones may go, or -1.
    int64_t SweepLeftovers(tLfwRec& drive, const std::vector<std::pair<int32_t, std::string>>& indexFiles,
                           const std::unordered_set<int32_t>& drawings, const std::unordered_set<int32_t>& folders,
                           int64_t now);
    // Whether this thread holds the writer lock and its name still leads to the file it was taken
    // on; checked before a change is written.
    bool LockStillHeld(tLfwRec& drive) const;
    // The even change counter the drive's caches may be checked against now: this thread's own
    // operation's starting value, else the counter on disk; -1 when no cache can be trusted.
    int64_t CacheCounter(tLfwRec& drive) const;
    // Drops the path cache when it belongs to another counter value. Under the cache lock.
    void CheckPathCache(tLfwRec& drive);
    // The drawing numbers an index file lists, sorted; false when it cannot be read.
    bool ReadListing(tLfwRec& drive, int32_t number, std::vector<int32_t>& numbers) const;
    // Makes the drive's drawing listings trustworthy (built again when an index folder changed,
    // indexes written since read again); false when an index cannot be read. Under the cache lock.
    bool RefreshListings(tLfwRec& drive, tDrawingListings& listings);
    // Notes that index number was written or removed: its cached subfolders and drawing listing go.
    void IndexChanged(tLfwRec& drive, int32_t number);
    // Splits an archive path into its folder part and its last name.
    static void SplitLast(const std::string& path, std::string& folder, std::string& last);
    // Searches the folder of path and opens its index for writing; last gets the entry's name.
    int32_t OpenFolderOf(const std::string& path, std::string& last, tLfwRec*& drive, tStack& stack,
                         const std::string& caller);
    std::string NormName(const std::string& name) const;
    int32_t VirtualNumber(int32_t n) const;

    int32_t fVirtual = 0;  // virtual entries of the open index
    bool fUpperNames = true;
    std::string fPrimary, fSecondary;
    std::string fPrefix;
    std::string fDirExt = "DAT";
    std::array<std::unique_ptr<tLfwRec>, 26> fDrives;
    std::string fIndexPath;
    tLfwRec* fIndexDrive = nullptr;  // drive and number of the open index
    int32_t fIndexNr = 0;
    // The open index, read whole into fWrite. Opened for writing, it is written back by CommitDir: entries
    // added behind the stored ones are appended in place, any other change goes to a new file
    // that is renamed over the index, so that a reader sees the old index or the new one.
    bool fOpen = false;
    bool fWriting = false;
    std::vector<uint8_t> fWrite;  // the entries as stored, 42 bytes each
    int32_t Stored() const { return static_cast<int32_t>(fWrite.size() / cDirEntSize); }
    int32_t fWriteStored = 0;   // entries on disk
    bool fWriteDirty = false;   // changed since stored
    bool fWriteAppend = true;   // the changes only appended entries
    bool fIndexRO = false;
    int fIndexFile = -1;  // the open index's handle when opened for writing: appends go through it
    bool fHideOnRemovable = false;
    bool fFlat = false;
    std::string fLockMessage;
    char fBufDrive = 0;  // the index opened buffered: kept for the next buffered open
    int32_t fBufNr = -1;
};

}  // namespace quor
