#pragma once
// Storages under a local drawing container (the zip file itself, or a private unpacked folder
// packed back at close), the stream comparison and the small cache of drawing streams.
#include <sys/stat.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "masterdata/QuorCadZip.ResourceIF.h"
#include "platform/os/PathResolve.h"
#include "platform/os/Streams.h"

namespace quor {

class TQczZip;
class TQczUnZip;
namespace zip {
struct ZipItem;
}

// Entry names are the names inside the zip ("Index.Xml" or a file GUID). Names that climb out of
// the container ("..") or are absolute are refused with an Exception.
class IQuorCadZipStorage {
public:
    virtual ~IQuorCadZipStorage() = default;
    virtual void AddOrReplaceEntry(const std::string& anEntry, os::TStream& aStream) = 0;
    virtual std::unique_ptr<os::TMemoryStream> GetEntryContents(const std::string& anEntry) = 0;
    virtual void DeleteEntry(const std::string& anEntry) = 0;
    virtual int32_t GetTimestamp(const std::string& aSupplier, const std::string& anEntry) = 0;
    virtual bool IsOpen() = 0;
    virtual void Open() = 0;
    virtual void Close() = 0;
    virtual int64_t GetZipSize(const std::string& aSupplier) = 0;
    virtual void SetZipFilename(const std::string& aValue) = 0;
    virtual std::string GetZipFilename() = 0;
    // Whether the container holds an entry of exactly that name (read or not).
    virtual bool EntryExists(const std::string& anEntry) = 0;
    // Writes the changes made so far to the zip file, where the storage writes at once; the
    // temporary-directory storage packs only at Close.
    virtual void Commit() = 0;
    // Drops every change not yet written and everything read: the next use starts from the zip
    // file as it is then.
    virtual void Discard() = 0;
    // Drops every change not yet written; what was read may be kept where it is known to match
    // the zip file as it is at the next use.
    virtual void Refresh() { Discard(); }
    // A handle on the zip file that the last Commit wrote (the caller closes it); -1 when none.
    virtual int TakeSavedFile() { return -1; }
    // Whether everything the storage holds was read from the file open as fd, with no change
    // pending: then it need not read that file again.
    virtual bool HoldsFile(int /*fd*/) { return false; }
    // Storages that keep changes until they are packed (the temporary-directory storage): the
    // entries written and deleted since the last pack, and taking the zip file as it is now under
    // them (the entries written stay as written; the deleted ones come back as the file has them).
    virtual void PendingEntries(std::vector<std::string>& /*written*/, std::vector<std::string>& /*deleted*/) {}
    virtual void Rebase() {}
    // Takes an entry off the list of changes to pack, with its unpacked copy.
    virtual void DropChange(const std::string& /*anEntry*/) {}
};

// Another program holds the container's write lock for longer than the wait allows.
class EQczBusy : public Exception {
public:
    using Exception::Exception;
};

// How long a writer waits for another program's write lock on a container (30 s at start).
void SetQczWriteLockTimeout(int milliseconds);
int QczWriteLockTimeout();

// The write lock of one container file, seen by every process on every machine that shares the
// folder: an exclusive lock on a byte far beyond any data of the container itself, taken on the
// file that the name stands for at that moment (a save that replaced the file while we waited
// makes us take it on the new one). A missing container is created empty (an empty container
// holds no drawings) so that there is a file to lock; when no save replaced it, Release removes it
// again. Released at Release or destruction; a killed holder's lock goes with its process.
class TQczWriteLock {
public:
    TQczWriteLock() = default;
    ~TQczWriteLock() { Release(); }
    TQczWriteLock(const TQczWriteLock&) = delete;
    TQczWriteLock& operator=(const TQczWriteLock&) = delete;
    // Waits at most QczWriteLockTimeout; raises EQczBusy after that, Exception when the container
    // cannot be opened for writing (read-only, missing folder).
    void Acquire(const std::string& aFqZipName);
    void Release();
    // After a save that replaced the file while the lock was held: takes the lock on the file the
    // name stands for now (waiting as Acquire does) before the old file's lock goes. The old file's
    // lock no longer keeps anyone from the new one.
    void Follow();
    bool Held() const { return fHandle >= 0; }
    int Handle() const { return fHandle; }

private:
    static void RemoveIfStillNamed(int h, const std::string& name);
    int fHandle = -1;
    bool fCreated = false;
    std::string fName;
};

// Whether a name is an entry name in its one spelling: not empty, "/" only between non-empty parts,
// no "." or ".." part, no "\\" or ":". CheckQczEntryName raises for any other.
bool IsQczEntryName(const std::string& anEntry);
void CheckQczEntryName(const std::string& anEntry);

// Works on the zip file: a reader or a writer, entered on demand; a burst of writes reaches the
// file when the next read or Close releases the writer.
class TQuorCadZipStorage : public IQuorCadZipStorage {
public:
    explicit TQuorCadZipStorage(std::string aFqZipName);
    ~TQuorCadZipStorage() override;
    void AddOrReplaceEntry(const std::string& anEntry, os::TStream& aStream) override;
    std::unique_ptr<os::TMemoryStream> GetEntryContents(const std::string& anEntry) override;
    void DeleteEntry(const std::string& anEntry) override;
    int32_t GetTimestamp(const std::string& aSupplier, const std::string& anEntry) override;
    // Read or written since the last Close (a change saved at once leaves it open all the same).
    bool IsOpen() override { return fZipper || fUnzipper || fTouched; }
    void Open() override {}
    void Close() override;
    int64_t GetZipSize(const std::string& aSupplier) override;
    void SetZipFilename(const std::string& aValue) override { fFqZipName = os::ToPosixPath(aValue); }
    std::string GetZipFilename() override { return fFqZipName; }
    bool EntryExists(const std::string& anEntry) override;
    void Commit() override { ReleaseWriter(); }
    void Discard() override;
    int TakeSavedFile() override;

private:
    bool EnterReading();  // false when there is no zip file to read
    void EnterWriting();
    void ReleaseWriter();
    std::string fFqZipName;
    std::unique_ptr<TQczZip> fZipper;
    std::unique_ptr<TQczUnZip> fUnzipper;
    bool fTouched = false;
    int fSavedFile = -1;
};

// Unpacks the zip into a private folder at first use, works on plain files there, packs the
// changes back at Commit or Close. Each open storage has a folder of its own, named by the
// container's path, the machine and a random part, and holds a lock on a file inside it for as
// long as the folder lives: a folder whose lock nobody holds is a killed program's and goes at the
// next Open of any storage of that container (another machine's only once it has been left alone
// for days, for shares that do not pass locks). After another program saved the zip, only the
// entries that changed are taken in. Whatever cannot be unpacked (a full local disk, a read error)
// fails the step and leaves the folder as it was; an unpacking Open that fails removes its folder.
class TQuorCadZipTmpDirStorage : public IQuorCadZipStorage {
public:
    explicit TQuorCadZipTmpDirStorage(std::string aFqZipName);
    ~TQuorCadZipTmpDirStorage() override;
    void AddOrReplaceEntry(const std::string& anEntry, os::TStream& aStream) override;
    std::unique_ptr<os::TMemoryStream> GetEntryContents(const std::string& anEntry) override;
    void DeleteEntry(const std::string& anEntry) override;
    int32_t GetTimestamp(const std::string& aSupplier, const std::string& anEntry) override;
    bool IsOpen() override { return !fTmpZipDir.empty(); }
    void Open() override;
    void Close() override;
    int64_t GetZipSize(const std::string& aSupplier) override;
    void SetZipFilename(const std::string& aValue) override { fFqZipName = os::ToPosixPath(aValue); }
    std::string GetZipFilename() override { return fFqZipName; }
    bool EntryExists(const std::string& anEntry) override;
    // Packs the changes made since the last pack into the zip file; the unpacked folder stays.
    void Commit() override;
    void Discard() override;
    void Refresh() override;
    int TakeSavedFile() override;
    bool HoldsFile(int fd) override;
    void PendingEntries(std::vector<std::string>& written, std::vector<std::string>& deleted) override;
    // Takes in the zip file as it is now, keeping the files written since the last pack; a failure
    // leaves the folder as it was.
    void Rebase() override;
    void DropChange(const std::string& anEntry) override;
    std::string GetFqEntryName(const std::string& anEntry) const;
    // The folder this storage works in; empty while closed.
    const std::string& TmpDir() const { return fTmpZipDir; }
    // The folder that holds every storage's folder, and how the folders of this zip name begin.
    static std::string TmpRoot();
    std::string TmpDirPrefix() const;
    // The machine's name as the folders carry it.
    static std::string MachineName();
    // Test hook: another machine's name for the folders made from now on; empty: the real one.
    static void SetMachineNameForTests(const std::string& name);

private:
    // What the central directory says of an entry: a folder copy that matches it is up to date.
    struct EntrySig {
        uint32_t crc = 0;
        uint64_t packed = 0, size = 0;
        int32_t date = 0;
        uint16_t method = 0, flags = 0;
        bool operator==(const EntrySig& o) const {
            return crc == o.crc && packed == o.packed && size == o.size && date == o.date && method == o.method &&
                   flags == o.flags;
        }
        // What the central directory says of an entry.
        static EntrySig Of(const zip::ZipItem& Item);
    };
    void RemoveFoldersOfEndedRuns() const;
    void MakeFolder();
    void RemoveFolder();
    void RememberUnpacked(const struct stat& st);
    // Brings the folder to the zip file as it is now: entries that changed or are missing are
    // unpacked beside and put in place only once every one of them is whole; entries the file no
    // longer has go. Files written since the last pack stay; deleted ones come back only when
    // `restoreDeleted`.
    // `freshFolder`: the folder was just made; a failure removes it, so entries go straight to
    // their places.
    void Sync(bool restoreDeleted, bool freshFolder = false);
    // Opens when closed, and takes in another program's save when one is due.
    void EnsureCurrent();
    std::string RelativeName(const std::string& full) const;
    std::string fFqZipName;
    std::string fTmpZipDir;
    int fLockFd = -1;
    long fOwner = 0;  // the process that made the folder
    int fSavedFile = -1;
    // The zip file the folder was unpacked from (or last packed into): inode, size, time.
    bool fUnpackedKnown = false;
    unsigned long fUnpackedIno = 0;
    long long fUnpackedSize = 0, fUnpackedMtimeNs = 0;
    bool fSyncDue = false;
    // Entries whose folder copy is the zip file's (by name), and entries the zip file has that
    // cannot be read (damaged, another password): they exist, but read as nothing.
    std::map<std::string, EntrySig> fHeld;
    std::set<std::string> fUnreadable;
    std::set<std::string> fChangedFilelist;
    std::set<std::string> fToBeDeletedFilelist;
};

// The local disk has no room left for the unpacked copy of a container (or a change to it).
class EQczNoRoom : public Exception {
public:
    using Exception::Exception;
};

class TStreamComparer {
public:
    static bool StreamsAreIdentical(os::TStream& aStream1, os::TStream& aStream2);
};

class TZipFileCacheEntry {
public:
    std::string LookupKey;
    std::string fileGuid;
    std::unique_ptr<os::TMemoryStream> stream;  // nil: a cached absence
    // A copy of the held bytes positioned at its end; nil for an absence.
    std::unique_ptr<os::TMemoryStream> CloneStream() const;
};

// The last 50 drawing streams read, oldest first.
class TZipFileCache {
public:
    TZipFileCacheEntry* GetEntry(const std::string& aLookupKey, const std::string& aGuidFilename);
    void AddEntry(const std::string& aLookupKey, const std::string& guidFileName, os::TStream* stream);
    bool RemoveEntry(const std::string& aLookupKey, const std::string& aGuidFilename);
    bool RemoveEntry(const TIndexXmlDbEntry& entry) { return RemoveEntry(entry.GetLookupKey(), entry.guidFileName); }
    TZipFileCacheEntry* GetEntry(const TIndexXmlDbEntry& entry) { return GetEntry(entry.GetLookupKey(), entry.guidFileName); }
    void AddEntry(const TIndexXmlDbEntry& entry, os::TStream* stream) {
        AddEntry(entry.GetLookupKey(), entry.guidFileName, stream);
    }
    void Clear() { cacheList.clear(); }
    std::size_t Count() const { return cacheList.size(); }

private:
    int32_t fNumberOfCacheEntries = 50;
    std::deque<std::unique_ptr<TZipFileCacheEntry>> cacheList;
};

// A whole stream, read from its beginning, as a new memory stream positioned at 0.
std::unique_ptr<os::TMemoryStream> CopyWholeStream(os::TStream& aStream);

}  // namespace quor
