#pragma once
// Our zip archive pack: reads and writes PKWARE zip archives (deflate, traditional PKWARE
// encryption, zip64, data descriptors, UTF-8 names) and reads bzip2, LZMA and WavPack entries.
// Writing compresses and encrypts entries on worker threads; one writer keeps archive order.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace quor::zip {

namespace detail {
struct WriteSettings;
}

// Every error of the pack. Kind tells callers what went wrong without parsing the text: Size is an
// entry whose data is not as long as it declares, NotAFolder a path needed as a folder where a
// file is (or the other way round). An error about one entry names it in Entry; one of a system
// call keeps its errno in SystemError (ENOSPC, ENAMETOOLONG …).
class ZipError : public std::runtime_error {
public:
    enum class Kind { Format, Unsafe, Password, Checksum, Io, Unsupported, Missing, Aborted, Size, NotAFolder };
    ZipError(Kind kind, const std::string& message, int systemError = 0)
        : std::runtime_error(message), kind_(kind), systemError_(systemError) {}
    Kind GetKind() const { return kind_; }
    const std::string& Entry() const { return entry_; }
    int SystemError() const { return systemError_; }
    // Names the entry when nothing named it yet.
    void SetEntry(const std::string& entry) {
        if (entry_.empty()) entry_ = entry;
    }

private:
    Kind kind_;
    int systemError_;
    std::string entry_;
};

// The password does not fit an encrypted entry.
class ZipInvalidPassword : public ZipError {
public:
    explicit ZipInvalidPassword(const std::string& message) : ZipError(Kind::Password, message) {}
};

// A stored name as extraction writes it: "\" counts as a separator, empty and "." parts are
// dropped ("a//b", "a/./b", "a\\b" and "./a/b/" all give "a/b"). Nothing is refused here.
std::string NormalName(const std::string& storedName);

// Read access to archive bytes at any offset; safe to call from several threads at once.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t Size() const = 0;
    // Reads up to n bytes at offset; answers the number read (short only at the end).
    virtual std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t n) const = 0;
};

std::unique_ptr<ByteSource> OpenFileSource(const std::filesystem::path& path);
// Takes over fd, open for reading on the file named path (closed also when this throws).
std::unique_ptr<ByteSource> OpenFileSource(int fd, const std::filesystem::path& path);
std::unique_ptr<ByteSource> MemorySource(std::shared_ptr<const std::string> bytes);

// Receives extracted bytes in order.
using ByteSink = std::function<void(const void* data, std::size_t n)>;

enum class CompressionMethod : std::uint16_t {
    Stored = 0, Deflated = 8, BZip2 = 12, Lzma = 14, WavPack = 97
};

enum class ItemState { InArchive, AddFromFile, AddFromStream };

struct ZipItem {
    std::string StoredName;            // "/" separated, as in the archive
    ItemState State = ItemState::InArchive;
    std::filesystem::path DiskPath;    // source file of a pending addition
    std::shared_ptr<const std::string> Data;  // source bytes of a pending stream addition
    std::uint16_t VersionMadeBy = 0;
    std::uint16_t VersionNeeded = 0;
    std::uint16_t Flags = 0;
    std::uint16_t Method = 0;
    std::uint16_t DosTime = 0;
    std::uint16_t DosDate = 0;
    std::uint32_t Crc32 = 0;
    std::uint64_t CompressedSize = 0;
    std::uint64_t UncompressedSize = 0;
    std::uint32_t ExternalAttributes = 0;
    std::uint64_t LocalHeaderOffset = 0;
    std::uint64_t DataOffset = 0;      // first byte after the local header (and its extra field)
    // Why the entry cannot be trusted (set only with SetKeepDamagedEntries): reading it fails with
    // this text; a save carries its data as it is, or leaves it out when DataOffset is 0. A read
    // that fails (an I/O error) is no damage: it fails the open instead.
    std::string Damage;

    bool IsDirectory() const;
    bool IsEncrypted() const { return (Flags & 1) != 0; }
    bool IsSymbolicLink() const;
    // The packed DOS date and time (date in the high word), the file-date form.
    std::int32_t FileDate() const { return static_cast<std::int32_t>((std::uint32_t(DosDate) << 16) | DosTime); }
    // Name for the disk: stored name with "\" as separator.
    std::string DiskFileName() const;
    // Folder part of DiskFileName with a trailing "\", empty at the top level.
    std::string DiskFolder() const;
};

enum class ProcessType { Add, Delete, Extract, Replace, Save };

// The path components of a stored name for extraction; throws ZipError (Kind::Unsafe) for every
// name that could leave the output folder (absolute, drive letter, "..", ":", symbolic link).
std::vector<std::string> SafeNameParts(const ZipItem& item);

// How an archive is compared with a folder (ZipArchive::CompareWithFolder).
struct FolderCheckOptions {
    // Leaves a path out of the comparison on both sides; relative, "/" separated, no trailing "/".
    std::function<bool(const std::string& relative, bool isDirectory)> Excluded;
    // Also reads every file entry back (size and CRC after decryption); a damaged entry counts as
    // absent from the archive.
    bool VerifyData = false;
    unsigned Threads = 0;  // for VerifyData; 0 uses every core
};

// Differences between an archive and a folder, compared without regard to case. Paths are
// relative and "/" separated, without a trailing "/".
struct FolderCheckResult {
    std::vector<std::string> MissingFromArchive;  // folder side: files, then folders, each sorted
    std::vector<std::string> MissingFromFolder;   // archive entries in archive order
    std::vector<std::string> Damaged;             // stored names whose data did not read back
    bool Matches() const { return MissingFromArchive.empty() && MissingFromFolder.empty(); }
};

// Wildcard match as the pack does it: "*" and "?", without regard to case; a mask with a folder part
// is matched against the whole name, otherwise against the file part. "*.*" matches every name.
bool MatchesMask(const std::string& name, const std::string& mask);

// What an extraction into a held folder made: its path below that folder ("/" between the names
// as they were made), whether it is a folder, and a file's size as written.
struct MadeEntry {
    std::string Path;
    bool Folder = false;
    std::uint64_t Size = 0;
};
using MadeSink = std::function<void(const MadeEntry&)>;

class ZipArchive {
public:
    struct StoreOptions {
        bool StripDrive = true;
        bool RemoveDots = true;
        bool Recurse = false;
        bool Replace = true;
        // Additions replace only an item of exactly the same stored name (case included).
        bool ExactNames = false;
    };
    struct ExtractOptions {
        bool CreateDirs = true;
        bool RestorePath = true;
    };

    ZipArchive();
    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    // Opens the archive file; a missing file starts a new archive that Save creates.
    void OpenFile(const std::filesystem::path& path);
    // Opens an archive held in memory; Save writes the new archive back into it.
    void OpenMemory(std::shared_ptr<std::string> bytes, const std::string& name);
    // Opens an archive read-only from any source (for example a buffered file).
    void OpenSource(std::unique_ptr<ByteSource> source, const std::string& name);
    // Forgets the archive; pending changes are dropped (call Save first to keep them).
    void Close();
    bool IsOpen() const { return open_; }
    const std::string& ArchiveName() const { return name_; }
    bool HasPendingChanges() const { return dirty_; }

    const std::vector<ZipItem>& Items() const { return items_; }
    // Index of the item whose stored name equals name without regard to case and "\" or "/"; -1 if none.
    int Find(const std::string& name) const;
    // Index of the item whose stored name equals name exactly; -1 if none.
    int FindExact(const std::string& name) const;
    // An entry whose local header is missing or disagrees with the central directory is kept as
    // damaged (ZipItem::Damage) instead of failing the open: one bad entry costs only itself.
    // Takes effect at the next open.
    void SetKeepDamagedEntries(bool value) { keepDamaged_ = value; }

    // Settings. Passwords are single-byte strings; they are never logged.
    void SetPassword(const std::string& password) { password_ = password; }
    bool HasPassword() const { return !password_.empty(); }
    void SetBaseDirectory(const std::filesystem::path& dir) { baseDir_ = dir; }
    const std::filesystem::path& BaseDirectory() const { return baseDir_; }
    StoreOptions& Store() { return store_; }
    ExtractOptions& Extraction() { return extract_; }
    // zlib level 1..9; at 6 (normal) the match search follows somewhat shorter hash chains than zlib.
    void SetCompressionLevel(int level) { level_ = level; }
    // Spanning threshold in bytes; 0 writes one file. Spanned writing is refused with a clear error.
    void SetSpanningThreshold(std::int64_t bytes) { spanning_ = bytes; }
    std::int64_t SpanningThreshold() const { return spanning_; }
    // Worker threads for Save and Extract; 0 uses every core.
    void SetThreads(unsigned n) { threads_ = n; }
    // A log of the pack's actions, one line per item; empty path: no log. Passwords never appear.
    void SetLogFile(const std::filesystem::path& path) { logFile_ = path; }

    // Events. OnProgress gets 0..100 on the calling thread. OnItemFailure gets the item's name on
    // disk (or stored name) and the reason; it may throw to abort, otherwise the item is skipped.
    std::function<void(int percent)> OnProgress;
    std::function<void(const std::string& item, ProcessType, const std::string& reason)> OnItemFailure;

    // Marks for adding the files under BaseDirectory that match mask (a relative path whose file part
    // may hold wildcards); with Store().Recurse also in sub-folders. A mask without wildcards that
    // names a folder adds a folder entry. Compression happens in Save.
    void AddFiles(const std::string& mask);
    void AddFromStream(const std::string& name, std::shared_ptr<const std::string> data);
    // Removes the items matching mask; answers how many.
    int DeleteFiles(const std::string& mask);
    // Removes the items whose stored name is exactly storedName (no mask, case included).
    int DeleteExact(const std::string& storedName);
    // A handle on the file that the last Save wrote, taken before it took the archive's name (so
    // it is that file even when another program has replaced it since); the caller closes it.
    // -1 when there is none.
    int TakeSavedFile();
    // Writes the archive with every pending change. A file is replaced as the framework's atomic
    // file write does it: through a symbolic link, keeping the file's mode, refusing a read-only
    // file; a failure leaves the old file and this archive as they were. An empty (0-byte) file
    // opens as a new archive.
    void Save();

    // Extracts matching items (not matching exclusionMask when it is not empty) below outputDir.
    // Files are decoded and written by worker threads (SetThreads); progress and failures are
    // reported on the calling thread in archive order.
    void Extract(const std::filesystem::path& outputDir, const std::string& mask,
                 const std::string& exclusionMask = {});
    // Extracts matching items into the held folder (an open directory handle, left open), for a
    // folder that is new and this run's own: every folder is made with mkdirat in the folder that
    // holds it and checked to be the one made (MakeNewFolderAt), every file is created exclusively
    // without following a link, and nothing is ever written by path. A name already there (a link,
    // a hard link, a pipe, a folder another program made) is refused (Kind::Unsafe, SystemError
    // EEXIST) and nothing is written through it, as are two entries that would write one file.
    // shownDir names the folder in messages. made receives, on the calling thread, every folder
    // and file made (its path below folder and a file's size as written), so that a clean-up can
    // remove exactly those, also where the file system numbers its files anew (exFAT, FAT).
    void ExtractInto(int folder, const std::string& shownDir, const std::string& mask,
                     const std::string& exclusionMask = {}, const MadeSink& made = {});
    // Extracts one item's bytes; answers false when no item matches mask.
    // Extracts the first file entry matching mask into sink. An entry whose size is above
    // maxBytes is refused (ZipError of kind Unsafe) before anything reaches the sink; an entry
    // never yields more than its declared size.
    bool ExtractToSink(const std::string& mask, const ByteSink& sink,
                       std::uint64_t maxBytes = std::numeric_limits<std::uint64_t>::max());
    void ExtractItem(const ZipItem& item, const ByteSink& sink) const;
    // Writes one item's bytes into the open file fd (shown names it in messages), gives it the
    // entry's time and closes fd, also on an error. A failed write raises ZipError of kind Io with
    // the system's error (ENOSPC on a full disk).
    void ExtractItemToFile(const ZipItem& item, int fd, const std::string& shown) const {
        WriteExtracted(item, fd, shown);
    }

    // Compares the saved entries with the files and folders below folder. Folders that entry paths
    // imply count as present in the archive, whether or not it holds folder entries.
    FolderCheckResult CompareWithFolder(const std::filesystem::path& folder, const FolderCheckOptions& options = {}) const;
    // Stored names of file entries whose data does not read back intact.
    std::vector<std::string> DamagedEntries(unsigned threads = 0) const;

private:
    void ReadCentralDirectory();
    void ValidateLocalHeaders();
    void Progress(int percent);
    void Fail(const std::string& item, ProcessType type, const std::string& reason);
    void Log(const std::string& line);
    std::string StoredNameFor(const std::string& relative) const;
    void AddItem(ZipItem item);
    // Checks the entry's name, makes its folders and answers the file to write (empty for a folder).
    std::filesystem::path PlanExtraction(const ZipItem& item, const std::filesystem::path& outputDir,
                                         const std::unordered_map<std::string, std::filesystem::path>& plannedFiles);
    void ExtractFile(const ZipItem& item, const std::filesystem::path& target) const;
    // Writes the item's bytes into the open file fd (named shown in messages) and closes it.
    void WriteExtracted(const ZipItem& item, int fd, const std::string& shown) const;
    // Picks the items, plans each on the calling thread in archive order (plan answers its write
    // task, or SIZE_MAX for nothing to write), writes the tasks on worker threads and reports
    // progress and failures on the calling thread in archive order; written follows each item
    // written without error, on the calling thread.
    void RunExtraction(const std::string& mask, const std::string& exclusionMask,
                       const std::function<std::size_t(const ZipItem&)>& plan,
                       const std::function<void(const ZipItem&, std::size_t task)>& write,
                       const std::function<void(std::size_t task)>& written);
    void Reload();
    void SaveBesideAndRename(const std::vector<ZipItem>& toWrite, const detail::WriteSettings& ws);

    bool open_ = false;
    bool dirty_ = false;
    bool readOnly_ = false;
    std::string name_;
    std::filesystem::path file_;
    std::shared_ptr<std::string> memory_;
    std::unique_ptr<ByteSource> source_;
    std::vector<ZipItem> items_;
    mutable std::unordered_map<std::string, std::size_t> index_;  // upper-case "/" name -> first item
    mutable bool indexValid_ = false;
    std::string password_;
    std::filesystem::path baseDir_;
    std::filesystem::path logFile_;
    StoreOptions store_;
    ExtractOptions extract_;
    int level_ = 6;
    std::int64_t spanning_ = 0;
    unsigned threads_ = 0;
    int lastProgress_ = -1;
    bool keepDamaged_ = false;
    int savedFile_ = -1;
};

// Test hook: called during an extraction with "folders made" (every folder planned is made, no
// file written yet). An empty hook is none.
void SetExtractHookForTests(std::function<void(const std::string& step)> hook);

// Test hook: called during Save of a file with "written" (the new archive is complete in its
// temporary file, not yet in place) and "replaced" (it took the file's place). An empty hook is none.
void SetSaveHookForTests(std::function<void(const std::string& step)> hook);
// Test hook: a read of an archive file (path as opened) at offset fails with EIO when the hook
// answers true. An empty hook is none.
void SetReadFaultForTests(std::function<bool(const std::string& path, std::uint64_t offset)> hook);

}  // namespace quor::zip
