#include "restore/RestoreTools.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/vfs.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <sstream>
#include <atomic>
#include <cctype>
#include <cstring>
#include <optional>
#include <random>
#include <array>
#include <climits>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/Basics.h"
#include "files/FBasics.h"
#include "files/ZipUnit.h"
#include "files/quorver.h"
#include "migration/TransferSetup.Tools.h"
#include "migration/TranslationResources.h"
#include "platform/os/AtomicFile.h"
#include "platform/os/NewFiles.h"
#include "platform/os/PathResolve.h"
#include "platform/os/ProcessInfo.h"
#include "platform/os/ShellFolders.h"
#include "platform/os/WinError.h"
#include "platform/zip/NewFolder.h"
#include "platform/zip/ZipArchive.h"
#include "restore/QuorResourceFileMainZbp.h"

namespace quor {
namespace {

constexpr const char* ProgramNumberEntry = "KONSTANT/PROGRAMM.DAT";
constexpr std::uint64_t ProgramNumberEntryLimit = 64 * 1024;

std::mutex gNameLock;
std::string gProgramName = "Quorvane";

std::string T(int id) { return TTranslationResources::Find(id); }

// The room a run needs: what it takes on the target's file system and, where known, what this
// run made there until the disk was full, what it makes after the unpack and one unit (it lacked
// more than that).
struct TSpaceNeeded {
    int64_t OnDisk = 0;
    int64_t BeyondUsed = 0;
};

// A failed unpack for users: the cause's text, then the entry or the size that it concerns.
// outputDir is the folder unpacked into as users know it; nameRefused tells whether a create's
// ENOENT, EINVAL or EILSEQ is the medium refusing a name: refusedPart answers the part of the
// entry's path (below outputDir) that could not be made, "" when none is known.
std::string UnpackFailureCause(const EZipError& e, const TSpaceNeeded& space, const std::string& outputDir,
                               const std::function<std::string(const std::string&)>& refusedPart) {
    using Kind = zip::ZipError::Kind;
    auto cause = [&](int id) { return e.Entry().empty() ? T(id) : T(id) + "\r\n" + e.Entry(); };
    const int error = e.SystemError();
    if (error == ENOSPC || error == EDQUOT) return NoRoomText(std::max(space.OnDisk, space.BeyondUsed));
    if (error == ENAMETOOLONG) return cause(107);
    if (error == ENOENT || error == EINVAL || error == EILSEQ)
        if (const std::string refused = refusedPart ? refusedPart(e.Entry()) : std::string(); !refused.empty())
            return T(112) + "\r\n" + JoinPath(outputDir, zip::NormalName(e.Entry())) + "\r\n" +
                   NameRefusedText(JoinPath(outputDir, refused));
    // A name the package fills was taken in the new target by another program.
    if (error == EEXIST) return cause(115);
    switch (e.Kind()) {
        case Kind::Password: return cause(103);
        case Kind::Checksum: return cause(104);
        case Kind::Size: return cause(105);
        case Kind::Unsupported: return cause(106);
        case Kind::NotAFolder: return cause(108);
        case Kind::Unsafe: return cause(101);
        case Kind::Format: return cause(57);
        default: return cause(112) + "\r\n" + CauseText(error ? error : EIO);  // the system's reason, translated
    }
}

}  // namespace

std::string ProgramName() {
    std::lock_guard guard(gNameLock);
    return gProgramName;
}

void SetProgramName(const std::string& aName) {
    std::lock_guard guard(gNameLock);
    gProgramName = aName;
}

std::string PackageZipFileNameFor(const std::string& exePath) {
    const auto slash = exePath.find_last_of("/\\");
    const auto dot = exePath.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return exePath + ".zip";
    return exePath.substr(0, dot) + ".zip";
}

std::string GetPackageZipFileName() { return PackageZipFileNameFor(GetModuleFileNameStr()); }

bool PackagePresent(const std::string& zipFile) {
    std::error_code ec;
    return !zipFile.empty() && std::filesystem::is_regular_file(zipFile, ec);
}

bool PackageIsZip(const std::string& zipFile) {
    char sig[4] = {};
    std::ifstream in(zipFile, std::ios::binary);
    return in.read(sig, 4) && sig[0] == 0x50 && sig[1] == 0x4B && sig[2] == 0x03 && sig[3] == 0x04;
}

namespace {

// The package's bytes through the run's handle; a read that fails leaves its errno in error.
class TRunPackageSource : public zip::ByteSource {
public:
    TRunPackageSource(std::unique_ptr<zip::ByteSource> inner, std::shared_ptr<std::atomic<int>> error)
        : inner_(std::move(inner)), error_(std::move(error)) {}
    std::uint64_t Size() const override { return inner_->Size(); }
    std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t n) const override {
        try {
            return inner_->ReadAt(offset, buffer, n);
        } catch (const zip::ZipError& e) {
            int expected = 0;
            error_->compare_exchange_strong(expected, e.SystemError() != 0 ? e.SystemError() : EIO);
            throw;
        }
    }

private:
    std::unique_ptr<zip::ByteSource> inner_;
    std::shared_ptr<std::atomic<int>> error_;
};

}  // namespace

TPackageFile::TPackageFile(const std::string& path) : path_(path), readError_(std::make_shared<std::atomic<int>>(0)) {
    if (path.empty()) return;
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        // A missing package is told as missing; one that is there but cannot be opened, with its cause.
        if (errno != ENOENT && errno != ENOTDIR) readError_->store(errno);
        return;
    }
    // Anything but a plain file (a folder of that name) counts as no package, as before.
    struct stat st;
    if (::fstat(fd_, &st) != 0) readError_->store(errno);
    if (readError_->load() != 0 || !S_ISREG(st.st_mode)) ::close(std::exchange(fd_, -1));
}

TPackageFile::~TPackageFile() {
    archive_.reset();
    if (fd_ >= 0) ::close(fd_);
}

bool TPackageFile::IsZip() {
    if (fd_ < 0) return false;
    unsigned char sig[4] = {};
    for (size_t done = 0; done < sizeof sig;) {
        const ssize_t k = ::pread(fd_, sig + done, sizeof sig - done, static_cast<off_t>(done));
        if (k < 0 && errno == EINTR) continue;
        if (k < 0) {
            int expected = 0;
            readError_->compare_exchange_strong(expected, errno);
        }
        if (k <= 0) return false;
        done += static_cast<size_t>(k);
    }
    return sig[0] == 0x50 && sig[1] == 0x4B && sig[2] == 0x03 && sig[3] == 0x04;
}

int TPackageFile::ReadError() const { return readError_->load(); }

std::string TPackageFile::UnreadableText() const {
    return T(116) + "\r\n" + path_ + "\r\n" + CauseText(ReadError());
}

TQuorAbbreviaUnZip& TPackageFile::Archive() {
    if (archive_) return *archive_;
    if (fd_ < 0) throw EZipError(zip::ZipError(zip::ZipError::Kind::Io, "Cannot open \"" + path_ + "\"", ENOENT));
    const int own = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (own < 0) {
        const int error = errno;
        throw EZipError(zip::ZipError(zip::ZipError::Kind::Io, "Cannot open \"" + path_ + "\"", error));
    }
    auto archive = std::make_unique<TQuorAbbreviaUnZip>();
    archive->SetUsePassword(ZipContainerPassword());
    archive->SetSource(std::make_unique<TRunPackageSource>(zip::OpenFileSource(own, path_), readError_), path_);
    archive_ = std::move(archive);
    return *archive_;
}

TTargetFolder ResolveTargetFolder(const std::string& typed) {
    namespace fs = std::filesystem;
    TTargetFolder result;
    if (typed.find_first_not_of(" \t") == std::string::npos) {
        result.Error = T(39);
        return result;
    }
    std::string text = os::ToPosixPath(typed);
    if (text == "~" || text.rfind("~/", 0) == 0) text = os::HomeFolder() + "/" + text.substr(1);
    else if (text.front() != '/') text = os::HomeFolder() + "/" + text;

    auto refuse = [&](const std::string& part, int id = 113) {
        result.Error = T(id) + "\r\n" + part;
        return result;
    };
    std::string reached = "/";          // exists, spelled as on disk, no link in it
    std::vector<std::string> missing;   // the parts below reached that do not exist yet
    for (size_t pos = 0; pos <= text.size();) {
        size_t end = text.find('/', pos);
        if (end == std::string::npos) end = text.size();
        const std::string part = text.substr(pos, end - pos);
        pos = end + 1;
        if (part.empty() || part == ".") continue;
        if (!missing.empty()) {
            // Below a missing folder: ".." leaves the folder that creating the part would make.
            if (part == "..") missing.pop_back();
            else missing.push_back(part);
            continue;
        }
        std::error_code ec;
        if (!fs::is_directory(reached, ec)) return refuse(reached);
        if (part == "..") {
            reached = fs::path(reached).parent_path().string();
            continue;
        }
        const std::string candidate = os::ResolvePath(JoinPath(reached, part));
        struct stat st;
        if (::lstat(candidate.c_str(), &st) != 0) {
            if (errno == ENAMETOOLONG) return refuse(candidate, 107);
            // A name the medium cannot hold (exFAT through FUSE answers EILSEQ) is not there: making
            // it later tells it as a refused name.
            if (errno != ENOENT && errno != EILSEQ) return refuse(candidate);
            missing.push_back(part);
            continue;
        }
        if (!S_ISLNK(st.st_mode)) {
            reached = candidate;
            continue;
        }
        // A link: on from where it points, so that a later ".." means what it means to the kernel.
        const fs::path real = fs::canonical(candidate, ec);
        if (ec) return refuse(candidate);
        reached = real.string();
    }
    // The last part too must be a folder when it exists; it is held, so that the run can check that
    // it is still the same.
    const int held = ::open(reached.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (held < 0) return refuse(reached);
    auto existing = std::make_shared<const TFolderHold>(held);
    // Parts still to be made must fit the file system they are made on, and the whole path what
    // the system takes as one path.
    const long nameMax = ::pathconf(reached.c_str(), _PC_NAME_MAX);
    std::string path = reached;
    for (const auto& part : missing) {
        path = JoinPath(path, part);
        if (nameMax > 0 && part.size() > static_cast<size_t>(nameMax)) return refuse(path, 107);
    }
    const long pathMax = ::pathconf(reached.c_str(), _PC_PATH_MAX);
    if (path.size() >= static_cast<size_t>(pathMax > 0 ? pathMax : PATH_MAX)) return refuse(path, 107);
    // Names the file layer would read as patterns, and that the systems a package moves between
    // do not allow, are refused before anything is made.
    if (path.find_first_of("*?") != std::string::npos) return refuse(path, 114);
    result.Path = path;
    result.Existing = reached;
    result.ExistingFolder = std::move(existing);
    return result;
}

bool SpellsTargetFolder(const std::string& typed, const TTargetFolder& target) {
    if (!target.Error.empty() || typed.empty() || typed.front() != '/') return false;
    std::vector<std::string> parts;
    for (size_t pos = 0; pos <= typed.size();) {
        size_t end = typed.find('/', pos);
        if (end == std::string::npos) end = typed.size();
        const std::string part = typed.substr(pos, end - pos);
        pos = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == ".." || part.find('\\') != std::string::npos) return false;
        parts.push_back(part);
    }
    // The parts that did not exist must be typed as they are made; the rest must lead, links
    // followed as the system follows them, to the folder that existed.
    std::vector<std::string> missing;
    for (size_t pos = target.Existing == "/" ? 1 : target.Existing.size() + 1; pos < target.Path.size();) {
        size_t end = target.Path.find('/', pos);
        if (end == std::string::npos) end = target.Path.size();
        missing.push_back(target.Path.substr(pos, end - pos));
        pos = end + 1;
    }
    if (missing.size() > parts.size() || !std::equal(missing.rbegin(), missing.rend(), parts.rbegin())) return false;
    std::string existing = "/";
    for (size_t i = 0; i + missing.size() < parts.size(); ++i) existing = JoinPath(existing, parts[i]);
    const int fd = ::open(existing.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    const bool same = fd >= 0 && target.ExistingFolder && target.ExistingFolder->Is(fd);
    if (fd >= 0) ::close(fd);
    return same;
}

TFolderHold::~TFolderHold() {
    if (fd_ >= 0) ::close(fd_);
}

bool TFolderHold::Is(int fd) const {
    struct stat held, other;
    return ::fstat(fd_, &held) == 0 && ::fstat(fd, &other) == 0 && held.st_dev == other.st_dev &&
           held.st_ino == other.st_ino;
}

std::string GetRestoreTitle() { return ProgramName() + " Restore"; }

std::string GetRestoreVersionTitle() { return GetRestoreTitle() + " " + RestoreVersion; }

std::string ReadProgramNameFromZip(const std::string& zipFile) {
    // The program-number file is a few bytes: an entry of any other size is not unpacked at all.
    try {
        zip::ZipArchive archive;
        archive.OpenFile(zipFile);
        const int index = archive.Find(ProgramNumberEntry);
        if (index < 0 || archive.Items()[index].UncompressedSize > ProgramNumberEntryLimit) return {};
    } catch (const std::exception&) {
        return {};
    }
    std::string folder;
    if (os::MakeNewTemporaryFolder((std::filesystem::temp_directory_path() / "QuorvaneRestoreBackup-").string(), folder) != 0)
        return {};
    std::string name;
    if (ExtractFromPasswordZip(zipFile, ProgramNumberEntry, JoinPath(folder, "PROGRAMM.DAT"))) {
        const int16_t number = ReadVersionFile(JoinPath(folder, "KONSTANT"));
        if (number >= 1 && number <= 255)
            name = ProgrammArtToName(PrognrToProgrammArt(static_cast<uint8_t>(number), false));
    }
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return name;
}

std::string MakeValidFileName(const std::string& name) {
    static const std::array<const char*, 22> reserved = {"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4",
                                                         "COM5", "COM6", "COM7", "COM8", "COM9", "LPT1", "LPT2", "LPT3",
                                                         "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};
    const std::string upper = os::FoldCase(name);
    for (const char* r : reserved)
        if (upper == r) return name + "_";
    std::string result = name;
    for (char& c : result)
        if (std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos) c = '_';
    return result;
}

std::string GetSafeProgramName() {
    const std::string safe = MakeValidFileName(ProgramName());
    return safe.empty() ? std::string("Quorvane") : safe;
}

bool DirectoryHoldsFiles(const std::string& dir) {
    std::error_code ec;
    std::filesystem::recursive_directory_iterator it(os::ResolvePath(dir), ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (!it->is_directory(typeError)) return true;
    }
    return false;
}

namespace {

// The parts of an entry's name as unpacking writes them ("\" and "/" separate, "" and "." drop).
std::vector<std::string> NameParts(const std::string& name) {
    std::vector<std::string> parts;
    for (size_t pos = 0; pos <= name.size();) {
        size_t end = name.find_first_of("/\\", pos);
        if (end == std::string::npos) end = name.size();
        if (end > pos && name.compare(pos, end - pos, ".") != 0) parts.push_back(name.substr(pos, end - pos));
        pos = end + 1;
    }
    return parts;
}

// What a name takes in its folder on exFAT, the file system with the largest entries that sticks
// carry: a file and a stream entry and one name entry per 15 UTF-16 units, 32 bytes each.
std::uint64_t FolderEntryBytes(const std::string& name) {
    std::uint64_t units = 0;
    for (const unsigned char c : name) {
        if ((c & 0xC0) != 0x80) ++units;  // the first byte of a character
        if ((c & 0xF8) == 0xF0) ++units;  // beyond the basic plane: two UTF-16 units
    }
    return 32 * (2 + (units + 14) / 15);
}

// What a name takes in an ext2/3/4 folder: an 8-byte head and the name's bytes, to 4 bytes.
std::uint64_t ExtEntryBytes(const std::string& name) { return (8 + name.size() + 3) / 4 * 4; }

constexpr long kExtMagic = 0xEF53;

// The longest initialised extent ext4 keeps (blocks), and how many extents the inode and one
// extent block of 4 KiB hold.
constexpr std::uint64_t kExtExtentBlocks = 32768;
constexpr std::uint64_t kExtInodeExtents = 4;

// The folders and files a run makes below the target, for the room they take on the target's
// file system: clusters of exFAT and FAT (the default, also where the kind is not known), or the
// blocks of ext2/3/4.
class TRoomPlan {
public:
    TRoomPlan(std::uint64_t unit, bool ext) : unit_(unit), ext_(ext) { folders_[""] = 0; }

    void AddFile(const std::string& name, std::uint64_t size) {
        const auto parts = NameParts(name);
        if (parts.empty()) return;
        const std::string key = Key(parts, parts.size());
        if (!files_.insert(key).second) return;  // one file however often it is named
        bytes_ += FileBytes(size);
        AddFolder(parts, parts.size() - 1);
        folders_[Key(parts, parts.size() - 1)] += EntryBytes(parts.back());
    }
    void AddFolder(const std::string& name) {
        const auto parts = NameParts(name);
        AddFolder(parts, parts.size());
    }
    // A name that stands in a folder for a while beside the others (a file's temporary name).
    void AddName(const std::string& folder, const std::string& name) {
        const auto parts = NameParts(folder);
        AddFolder(parts, parts.size());
        folders_[Key(parts, parts.size())] += EntryBytes(name);
    }
    // Every file in whole units, every folder the units its entries fill, at least one; the
    // target only when the run makes it.
    std::uint64_t Total(bool targetNew) const {
        std::uint64_t total = bytes_;
        for (const auto& [key, entries] : folders_)
            if (!key.empty() || targetNew) total += FolderBytes(entries);
        return total;
    }

private:
    static std::string Key(const std::vector<std::string>& parts, size_t count) {
        std::string key;
        for (size_t i = 0; i < count; ++i) key += (i ? "/" : "") + os::FoldCase(parts[i]);
        return key;
    }
    void AddFolder(const std::vector<std::string>& parts, size_t count) {
        for (size_t i = 1; i <= count; ++i)
            if (folders_.try_emplace(Key(parts, i), 0).second) folders_[Key(parts, i - 1)] += EntryBytes(parts[i - 1]);
    }
    std::uint64_t EntryBytes(const std::string& name) const { return ext_ ? ExtEntryBytes(name) : FolderEntryBytes(name); }
    // A file's units; on ext4 with the blocks that hold its extents once the inode holds too few:
    // a file of more blocks than the inode holds extents may land in that many pieces on a disk
    // whose free room is scattered (an extent per 128 MiB at least, and one more for a break).
    std::uint64_t FileBytes(std::uint64_t size) const {
        const std::uint64_t bytes = RoundUpToUnit(size, unit_);
        if (!ext_ || !unit_ || size == 0) return bytes;
        const std::uint64_t blocks = bytes / unit_;
        if (blocks <= kExtInodeExtents) return bytes;
        const std::uint64_t extents =
            std::max(kExtInodeExtents + 1, (blocks + kExtExtentBlocks - 1) / kExtExtentBlocks + 1);
        const std::uint64_t perBlock = (unit_ - 12) / 12;
        return bytes + (extents + perBlock - 1) / perBlock * unit_;
    }
    // A folder's units: on ext4 a folder beyond one block is indexed (a root block, and leaves
    // that a split leaves half full; each block keeps 12 bytes for its checksum); elsewhere the
    // units its entries fill.
    std::uint64_t FolderBytes(std::uint64_t entries) const {
        if (!unit_) return entries;
        if (ext_) {
            const std::uint64_t usable = unit_ > 64 ? unit_ - 12 : unit_;
            if (entries + 24 <= usable) return unit_;  // with "." and ".."
            return (1 + (2 * entries + usable - 1) / usable) * unit_;
        }
        return std::max<std::uint64_t>(1, (entries + unit_ - 1) / unit_) * unit_;
    }

    std::uint64_t unit_;
    bool ext_;
    std::uint64_t bytes_ = 0;
    std::unordered_map<std::string, std::uint64_t> folders_;  // folded path -> bytes of its entries
    std::unordered_set<std::string> files_;
};

// The file system a run writes on, for its room figure: its allocation unit (0 when it cannot be
// asked) and whether it is ext2/3/4.
struct TRoomFileSystem {
    std::uint64_t Unit = 0;
    bool Ext = false;
};
TRoomFileSystem RoomFileSystemOf(int fd) {
    struct statfs fs {};
    return {AllocationUnitOf(fd), ::fstatfs(fd, &fs) == 0 && static_cast<long>(fs.f_type) == kExtMagic};
}

// What the run takes on that file system: the package's files and folders (those its names imply
// too), the new target and its new parents, and what the run makes inside the target after the
// unpack, the launcher's icon with its temporary name included (After: that part alone).
struct TRoomOnDisk {
    std::uint64_t Total = 0;
    std::uint64_t After = 0;
};
TRoomOnDisk SpaceOnDisk(const std::string& zipFile, const TZipFileInfoList& files, const TRoomFileSystem& fs,
                        const TRunRoom& room) {
    TRoomPlan plan(fs.Unit, fs.Ext);
    for (const auto& info : files) {
        const bool isFolder = !info->FileName.empty() && (info->FileName.back() == '/' || info->FileName.back() == '\\');
        if (isFolder) plan.AddFolder(info->FileName);
        else plan.AddFile(info->FileName, static_cast<std::uint64_t>(std::max<int64_t>(info->UncompressedSize, 0)));
    }
    const bool targetNew = room.FoldersMadeBefore > 0;
    // A new parent holds one name (the next folder's), or two while the target is renamed into place.
    const std::uint64_t parents =
        targetNew ? std::uint64_t(room.FoldersMadeBefore - 1) * std::max<std::uint64_t>(fs.Unit, 1) : 0;
    const std::uint64_t unpacked = plan.Total(targetNew);
    for (const auto& file : room.EmptyFilesAfter) plan.AddFile(file, 0);
    if (!room.IconAfter.empty()) {
        if (const std::uint64_t icon = PackagedInstallationIconBytes(zipFile); icon > 0) {
            plan.AddFile(room.IconAfter, icon);
            plan.AddName("", InstallationIconTemporaryName(room.IconAfter, true));
        }
    }
    const std::uint64_t total = plan.Total(targetNew);
    return {total + parents, total - unpacked};
}

TRoomFileSystem RoomFileSystemOfPath(const std::string& path) {
    std::string at = os::ResolvePath(path);
    for (;;) {
        if (const int fd = ::open(at.c_str(), O_PATH | O_CLOEXEC); fd >= 0) {
            const TRoomFileSystem fs = RoomFileSystemOf(fd);
            ::close(fd);
            return fs;
        }
        const auto cut = at.find_last_of('/');
        if (cut == std::string::npos || at == "/") return {};
        at = cut == 0 ? "/" : at.substr(0, cut);
    }
}

std::int64_t Clamped(std::uint64_t v) { return static_cast<std::int64_t>(std::min<std::uint64_t>(v, INT64_MAX)); }

// The room the run takes on fs (SpaceOnDisk), or the bytes of the package's files where the file
// system's unit is not known.
TRoomOnDisk RoomOfRun(const std::string& zipFile, const TZipFileInfoList& files, const TRoomFileSystem& fs,
                      const TRunRoom& room) {
    if (fs.Unit) return SpaceOnDisk(zipFile, files, fs, room);
    TRoomOnDisk bytes;
    for (const auto& info : files) bytes.Total += static_cast<std::uint64_t>(std::max<int64_t>(info->UncompressedSize, 0));
    return bytes;
}

// Opens the package with the container password and unpacks it with unpack, which reports what it
// made to the sink it is given; false with the cause for users when anything failed. fileSystemOf
// tells the file system unpacked into, so that a full disk names the room the whole run takes
// there, and never less than what this run made there before the disk was full, what it makes
// after the unpack and one unit more (other programs' writes meanwhile do not count).
// package, when given, is the run's one package (opened already); else zipFile is opened here.
bool Unpack(const std::string& zipFile, TProgressBar* progressBar, bool recreateDirs, std::string* cause,
            const TRunRoom& room, const std::function<TRoomFileSystem()>& fileSystemOf, const zip::MadeSink& made,
            const std::function<void(TQuorAbbreviaUnZip&, const zip::MadeSink&)>& unpack,
            TPackageFile* package = nullptr, const std::string& outputDir = {},
            const std::function<std::string(const std::string&)>& refusedPart = {}) {
    TQuorAbbreviaUnZip own;
    TQuorAbbreviaUnZip* opened = &own;
    TRoomFileSystem fs;
    std::uint64_t used = 0;
    try {
        if (package) {
            opened = &package->Archive();
        } else {
            own.SetUsePassword(ZipContainerPassword());
            own.SetFileName(zipFile);
        }
        TQuorAbbreviaUnZip& unzipper = *opened;
        fs = fileSystemOf();
        used = std::uint64_t(std::max(room.FoldersMadeBefore, 0)) * fs.Unit;
        unzipper.SetMask("*.*");
        unzipper.SetRecreateDirs(recreateDirs);
        if (progressBar) unzipper.SetProgressBar(progressBar);
        unpack(unzipper, [&](const zip::MadeEntry& entry) {
            used += entry.Folder ? fs.Unit : RoundUpToUnit(entry.Size, fs.Unit);
            if (made) made(entry);
        });
        return true;
    } catch (const EZipError& e) {
        // A package that could not be read is told as that, whatever the read failed for.
        if (package && package->ReadError() != 0) {
            if (cause) *cause = package->UnreadableText();
            return false;
        }
        TSpaceNeeded needed;
        if (e.SystemError() == ENOSPC || e.SystemError() == EDQUOT) {
            // Figured only for a full disk: the launcher's icon is read out of the package.
            const TRoomOnDisk space = RoomOfRun(zipFile, opened->FilesList(), fs, room);
            needed.OnDisk = Clamped(space.Total);
            if (fs.Unit) needed.BeyondUsed = Clamped(used + space.After + fs.Unit);
        }
        if (cause) *cause = UnpackFailureCause(e, needed, outputDir, refusedPart);
        return false;
    } catch (const std::exception& e) {
        if (cause) *cause = package && package->ReadError() != 0 ? package->UnreadableText() : T(116) + "\r\n" + zipFile;
        return false;
    }
}

}  // namespace

bool UnzipWithProgress(const std::string& zipFile, const std::string& outputDir, TProgressBar* progressBar,
                       bool recreateDirs, std::string* cause) {
    return Unpack(
        zipFile, progressBar, recreateDirs, cause, {}, [&] { return RoomFileSystemOfPath(outputDir); }, {},
        [&](TQuorAbbreviaUnZip& unzipper, const zip::MadeSink&) {
            unzipper.SetOutputDir(outputDir);
            unzipper.DoUnZip();
        });
}

bool UnzipWithProgress(const std::string& zipFile, int outputFolder, const std::string& outputDir,
                       TProgressBar* progressBar, bool recreateDirs, const zip::MadeSink& made, std::string* cause,
                       const TRunRoom& room) {
    return Unpack(
        zipFile, progressBar, recreateDirs, cause, room, [&] { return RoomFileSystemOf(outputFolder); }, made,
        [&](TQuorAbbreviaUnZip& unzipper, const zip::MadeSink& sink) { unzipper.DoUnZipInto(outputFolder, outputDir, sink); });
}

bool UnzipWithProgress(TPackageFile& package, int outputFolder, const std::string& outputDir,
                       TProgressBar* progressBar, bool recreateDirs, const zip::MadeSink& made, std::string* cause,
                       const TRunRoom& room, const std::function<bool()>& folderStands) {
    // The first part of an entry's path that is missing below the held folder: the name the
    // medium did not take, while that folder stands.
    auto refusedPart = [&](const std::string& entry) -> std::string {
        if (folderStands && !folderStands()) return {};
        std::string below;
        const std::string name = zip::NormalName(entry);
        for (size_t pos = 0; pos <= name.size();) {
            size_t end = name.find('/', pos);
            if (end == std::string::npos) end = name.size();
            below = name.substr(0, end);
            struct stat st;
            // exFAT through FUSE answers a lookup of a name it cannot hold with EILSEQ, others ENOENT.
            if (::fstatat(outputFolder, below.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                return errno == ENOENT || errno == EILSEQ || errno == EINVAL ? below : "";
            pos = end + 1;
        }
        return {};
    };
    return Unpack(
        package.Path(), progressBar, recreateDirs, cause, room, [&] { return RoomFileSystemOf(outputFolder); }, made,
        [&](TQuorAbbreviaUnZip& unzipper, const zip::MadeSink& sink) { unzipper.DoUnZipInto(outputFolder, outputDir, sink); },
        &package, outputDir, refusedPart);
}

std::int64_t RunRoomNeeded(const std::string& zipFile, int folder, const TRunRoom& room) {
    try {
        TQuorAbbreviaUnZip unzipper;
        unzipper.SetUsePassword(ZipContainerPassword());
        unzipper.SetFileName(zipFile);
        const TZipFileInfoList& files = unzipper.FilesList();
        return Clamped(RoomOfRun(zipFile, files, RoomFileSystemOf(folder), room).Total);
    } catch (const std::exception&) {
        return 0;
    }
}

std::string NoRoomText(std::int64_t roomNeeded) { return T(59) + FormatFileSizeTextUp(roomNeeded); }

bool ExtractFromPasswordZip(const std::string& zipFile, const std::string& mask, const std::string& target) {
    try {
        TQuorAbbreviaUnZip unzipper;
        unzipper.SetUsePassword(ZipContainerPassword());
        unzipper.SetFileName(zipFile);
        unzipper.SetMask(mask);
        const std::string name = std::filesystem::path(target).filename().string();
        const bool hasExtension = name.find('.') != std::string::npos;
        unzipper.SetOutputDir(hasExtension ? ExtractDirPart(target) : AddBackslash(target));
        unzipper.DoUnZip();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::unique_ptr<TIntegrityCheckResult> CheckIntegrity(const std::string& dir, const zip::ZipArchive& archive) {
    return std::make_unique<TIntegrityCheckResult>(CheckZipIntegrity(dir, archive, false));
}

std::unique_ptr<TIntegrityCheckResult> CheckIntegrity(const std::string& dir, const std::string& zipFile) {
    // Unpacking has already checked every entry's data; the names are compared here.
    return std::make_unique<TIntegrityCheckResult>(CheckZipIntegrity(dir, zipFile, false));
}

int ProgNrToProgramDistribution(int progNr, bool report) {
    int d = -1;
    if (progNr >= 2 && progNr <= 7) d = progNr - 1;
    else if (progNr == 8) d = 8;
    else if (progNr == 9) d = 10;
    else if (progNr == 10) d = 9;
    else if ((progNr >= 11 && progNr <= 26) || progNr == 28 || progNr == 29) d = progNr;
    else if (progNr == 27) d = 25;
    else if (progNr >= 31 && progNr <= 37) d = progNr;
    else if (progNr == 38) d = 39;
    else if (progNr == 39) d = 38;
    else if ((progNr >= 40 && progNr <= 57) || (progNr >= 59 && progNr <= 68) || progNr == 71 || progNr == 72) d = progNr;
    if (d == -1 && report) ReportFatalError("ProgNrToProgramDistribution", "Invalid ProgNr: " + std::to_string(progNr));
    return d;
}

namespace {

constexpr const char* kStagingMark = ".unpacking.";
constexpr size_t kStagingNameBytes = 32;
constexpr time_t kForeignStagingAge = 24 * 60 * 60;
std::atomic<bool> gNoReplaceRenameMissing{false};

// Eight hex digits that tell this machine from others sharing the folder.
const std::string& MachineTag() {
    static const std::string tag = [] {
        const std::string id = os::ThisMachine();
        std::uint32_t h = 2166136261u;
        for (const unsigned char c : id) h = (h ^ c) * 16777619u;
        char hex[9];
        std::snprintf(hex, sizeof hex, "%08x", h);
        return std::string(hex);
    }();
    return tag;
}

std::string RandomPart() {
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    thread_local std::mt19937_64 rng{std::random_device{}() ^ static_cast<std::uint64_t>(::getpid())};
    std::string s(6, '0');
    for (char& c : s) c = digits[rng() % 36];
    return s;
}

// The target's name cut to at most n bytes, never inside a character.
std::string CutName(const std::string& name, size_t n) {
    if (name.size() <= n) return name;
    size_t end = n;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    return name.substr(0, end);
}

std::string LockNameFor(const std::string& targetName) {
    return os::FoldCase(targetName) == "LOCK" ? "lock_" : "lock";
}

// The parts of a staging name after the mark: machine, pid, random; false when it has not the form.
bool SplitStagingName(const std::string& name, std::string* machine, pid_t* pid = nullptr) {
    if (name.size() < 2 || name[0] != '.') return false;
    const auto mark = name.rfind(kStagingMark);
    if (mark == std::string::npos || mark < 2) return false;
    const std::string rest = name.substr(mark + std::strlen(kStagingMark));
    const auto a = rest.find('.'), b = a == std::string::npos ? a : rest.find('.', a + 1);
    if (b == std::string::npos) return false;
    const std::string m = rest.substr(0, a), number = rest.substr(a + 1, b - a - 1), random = rest.substr(b + 1);
    auto all = [](const std::string& t, auto ok) { return !t.empty() && std::all_of(t.begin(), t.end(), ok); };
    const bool good = m.size() == 8 && all(m, [](char c) { return std::isdigit(c) || (c >= 'a' && c <= 'f'); }) &&
                      number.size() <= 10 && all(number, [](char c) { return std::isdigit(c); }) && random.size() == 6 &&
                      all(random, [](char c) { return std::isdigit(c) || (c >= 'a' && c <= 'z'); });
    if (good && machine) *machine = m;
    if (good && pid) {
        const long long n = std::stoll(number);
        *pid = n > 0 && n <= INT_MAX ? static_cast<pid_t>(n) : 0;
    }
    return good;
}

bool LockFree(int fd) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// Whether name in the held folder dir is the open file fd (never through a link).
bool NamesHeld(int dir, const std::string& name, int fd) {
    struct stat named, held;
    return ::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &held) == 0 &&
           zip::IdOf(named) == zip::IdOf(held);
}

std::vector<std::string> NamesIn(int fd) {
    std::vector<std::string> names;
    const int listable = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listable >= 0 ? ::fdopendir(listable) : nullptr;
    if (!dir) {
        if (listable >= 0) ::close(listable);
        return names;
    }
    while (const dirent* e = ::readdir(dir))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    ::closedir(dir);
    return names;
}

// Removes everything in the held folder fd but keep, entering folders without following a link and
// never leaving its file system.
void RemoveTreeAt(int fd, const std::string& keep = {}) {
    struct stat top;
    if (::fstat(fd, &top) != 0) return;
    for (const auto& name : NamesIn(fd)) {
        if (name == keep) continue;
        const int sub = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub >= 0) {
            struct stat st;
            if (::fstat(sub, &st) == 0 && st.st_dev == top.st_dev) {
                RemoveTreeAt(sub);
                if (NamesHeld(fd, name, sub)) ::unlinkat(fd, name.c_str(), AT_REMOVEDIR);
            }
            ::close(sub);
            continue;
        }
        // A file, a link, or a folder this user may not list: one that a killed run made and had not
        // yet given the team's rights is empty, and goes by its name.
        if (::unlinkat(fd, name.c_str(), 0) != 0 && errno == EISDIR) ::unlinkat(fd, name.c_str(), AT_REMOVEDIR);
    }
}

// The lock file of a staging folder, open for writing, its name in lockName; -1 when it has none
// (error ENOENT) or it cannot be opened (error: why, lockName: its name).
int OpenStagingLock(int folder, std::string* lockName, int* error) {
    *error = ENOENT;
    for (const char* name : {"lock", "lock_"}) {
        const int fd = ::openat(folder, name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            // A folder of that name is the installation's (a target called "lock").
            if (errno != ENOENT && errno != EISDIR && *error == ENOENT) {
                *error = errno;
                *lockName = name;
            }
            continue;
        }
        struct stat st;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            *lockName = name;
            return fd;
        }
        ::close(fd);
    }
    return -1;
}

// The mark a run leaves in place of its lock when it leaves its folder to what another program put
// there: a plain file, so never the installation's folder of that name.
std::string KeptNameFor(const std::string& stagingName) {
    const auto mark = stagingName.rfind(kStagingMark);
    const std::string target = mark == std::string::npos ? std::string() : stagingName.substr(1, mark - 1);
    return os::FoldCase(target) == "KEPT" ? "kept_" : "kept";
}
bool HoldsKeptMark(int folder) {
    for (const char* name : {"kept", "kept_"}) {
        struct stat st;
        if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) return true;
    }
    return false;
}

// Whether the held folder fd holds nothing but the name.
bool HoldsOnly(int fd, const std::string& name) {
    const auto names = NamesIn(fd);
    return names.size() == 1 && names[0] == name;
}

// Whether process pid of this machine is no longer the run that made something at time made (this
// machine's clock; none: unknown): it is gone, has ended (a zombie its parent has not reaped), or
// the number now belongs to a process that started after that time (numbers are reused, soon
// where the system has few).
bool ProcessGoneSince(pid_t pid, std::optional<time_t> made) {
    if (::kill(pid, 0) != 0) return errno == ESRCH;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return true;
    const auto close = line.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream fields(line.substr(close + 1));
    std::string state;
    fields >> state;
    if (state == "Z" || state == "X") return true;
    if (!made) return false;
    // Field 22, the start in clock ticks after boot; 19 fields follow the state before it.
    std::string skip;
    for (int i = 0; i < 18 && fields >> skip;) ++i;
    unsigned long long ticks = 0;
    if (!(fields >> ticks)) return false;
    static const long long boot = [] {
        std::ifstream stat("/proc/stat");
        for (std::string key; stat >> key;) {
            long long value = 0;
            if (key == "btime" && stat >> value) return value;
            stat.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
        }
        return 0LL;
    }();
    const long hz = ::sysconf(_SC_CLK_TCK);
    if (boot <= 0 || hz <= 0) return false;
    // A second's slack each way: the boot time is whole seconds.
    return boot + static_cast<long long>(ticks / static_cast<unsigned long long>(hz)) > static_cast<long long>(*made) + 1;
}

// Whether the run of a staging folder whose lock cannot tell (none, or one this user may not open)
// is gone: its process is gone from this machine (a process id means nothing on another one), or
// changed is a day older than now (the file system's clock). A live run makes its
// lock right after its folder and no run removes a live run's lock; one a user removed leaves its
// run's folder alone while the run lives here.
bool RunGone(const std::string& machine, pid_t pid, std::optional<time_t> now, time_t changed) {
    // changed in this machine's clock: the file system's may differ (a share's own clock).
    const std::optional<time_t> made = now ? std::optional<time_t>(changed + (::time(nullptr) - *now)) : std::nullopt;
    if (machine == MachineTag() && pid > 0 && ProcessGoneSince(pid, made)) return true;
    return now && *now - changed >= kForeignStagingAge;
}

}  // namespace

bool IsStagingFolderName(const std::string& name) { return SplitStagingName(name, nullptr); }

void RemoveDeadStagingFolders(int parent, std::optional<time_t> now) {
    for (const auto& name : NamesIn(parent)) {
        std::string machine;
        pid_t pid = 0;
        if (!SplitStagingName(name, &machine, &pid)) continue;
        const int folder = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (folder < 0) {
            // Not listable for this user: one that a killed run made and had not yet given the team's
            // rights is empty (a live run's then, taken meanwhile, makes that run pick another name).
            if (errno == EACCES) ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
            continue;
        }
        // Left by a run to what another program put there: no run's to remove.
        if (HoldsKeptMark(folder)) {
            ::close(folder);
            continue;
        }
        std::string lockName;
        int lockError = 0;
        int lock = OpenStagingLock(folder, &lockName, &lockError);
        if (lock < 0 && lockError == ENOENT) {
            // A run makes its lock right after the folder: an empty one without lock holds nothing.
            // One with content lost its lock to a clean-up of an earlier version that could not
            // finish, or to a user: removed once its run is gone.
            struct stat st;
            if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && ::fstat(folder, &st) == 0 &&
                RunGone(machine, pid, now, st.st_mtime) && NamesHeld(parent, name, folder)) {
                RemoveTreeAt(folder);
                ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
            }
            ::close(folder);
            continue;
        }
        bool dead = false;
        struct stat lockStat;
        if (lock >= 0) {
            dead = LockFree(lock);
            // Another machine's run: a share may hide its locks, so its age must tell too.
            if (dead && machine != MachineTag())
                dead = now && ::fstat(lock, &lockStat) == 0 && *now - lockStat.st_mtime >= kForeignStagingAge;
        } else {
            // A lock this user may not open (its run was killed before it gave it the team's
            // rights): who holds it cannot be asked, its run can.
            dead = ::fstatat(folder, lockName.c_str(), &lockStat, AT_SYMLINK_NOFOLLOW) == 0 &&
                   S_ISREG(lockStat.st_mode) && RunGone(machine, pid, now, lockStat.st_mtime);
        }
        if (dead && NamesHeld(parent, name, folder) && (lock < 0 || NamesHeld(folder, lockName, lock))) {
            RemoveTreeAt(folder, lockName);
            // The lock goes only with the last of the rest: a clean-up that cannot finish (a folder
            // this user may not clear) leaves it, so that the next run still knows the folder.
            if (HoldsOnly(folder, lockName)) {
                // Let go before the lock file goes: a FUSE file system keeps a removed file that is
                // still open under a hidden name, which would keep the folder. Another run that takes
                // the lock meanwhile finds only the lock file to remove.
                if (lock >= 0) ::close(std::exchange(lock, -1));
                ::unlinkat(folder, lockName.c_str(), 0);
                ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
            }
        }
        if (lock >= 0) ::close(lock);
        ::close(folder);
    }
}

int MakeStagingFolder(int parent, const std::string& targetName, TStagingFolder& staging) {
    int error = EEXIST;
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::string name = "." + CutName(targetName, kStagingNameBytes) + kStagingMark + MachineTag() + "." +
                                 std::to_string(::getpid()) + "." + RandomPart();
        // Private, but in a team's folder the team's (the one maker gives it, and the lock file
        // and everything made inside it, the group's rights), so that every member who may write
        // the parent may remove what a killed run leaves.
        const zip::NewFolder made = zip::MakeNewFolderAt(parent, name, 0700);
        // Gone at once (ENOENT): another run's clean-up took it for a killed run's; a new one then.
        // ENOENT each time: the medium refuses the name (the target's part of it), told as such.
        if (made.State == zip::NewFolderState::Failed && made.Error != ENOENT) return made.Error;
        if (made.State == zip::NewFolderState::Failed) error = ENOENT;
        if (made.State != zip::NewFolderState::Made) continue;
        const int folder = made.Fd;
        const std::string lockName = LockNameFor(targetName);
        const int lock = os::MakeNewFileAt(folder, lockName, O_RDWR | O_EXCL | O_NONBLOCK);
        error = lock < 0 ? errno : 0;
        // Another run's clean-up may have taken the folder before its lock was there: a new one then.
        if (lock >= 0 && LockFree(lock) && NamesHeld(parent, name, folder) && NamesHeld(folder, lockName, lock)) {
            staging = {name, lockName, folder, lock};
            // The own lock file's time is the file system's clock now.
            struct stat own;
            RemoveDeadStagingFolders(parent, ::fstat(lock, &own) == 0 ? std::optional<time_t>(own.st_mtime) : std::nullopt);
            return 0;
        }
        if (lock >= 0) ::close(lock);
        ::close(folder);
        if (error != 0 && error != ENOENT) return error;
    }
    return error ? error : EEXIST;
}

void ReleaseStagingFolder(int parent, TStagingFolder& staging) {
    if (staging.Folder < 0) return;
    if (NamesHeld(staging.Folder, staging.LockName, staging.Lock)) {
        if (HoldsOnly(staging.Folder, staging.LockName)) {
            // Let go first (see RemoveDeadStagingFolders): such a dead folder is anyone's to remove.
            ::close(std::exchange(staging.Lock, -1));
            ::unlinkat(staging.Folder, staging.LockName.c_str(), 0);
            if (NamesHeld(parent, staging.Name, staging.Folder)) ::unlinkat(parent, staging.Name.c_str(), AT_REMOVEDIR);
        } else {
            // What another program put into the folder stays with it: the lock becomes the mark
            // that keeps every later run from taking the folder for a killed run's (in one step, so
            // that a kill leaves either).
            RenameNoReplace(staging.Folder, staging.LockName, staging.Folder, KeptNameFor(staging.Name));
        }
    }
    if (staging.Lock >= 0) ::close(staging.Lock);
    ::close(staging.Folder);
    staging = {};
}

int RenameNoReplace(int fromDir, const std::string& from, int toDir, const std::string& to) {
    if (!gNoReplaceRenameMissing && ::renameat2(fromDir, from.c_str(), toDir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (!gNoReplaceRenameMissing && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
    // Without one: the name must be free (looked up without regard to case where the file system
    // does so); a folder renamed then replaces at most an empty folder made in between, which holds
    // no data.
    struct stat st;
    if (::fstatat(toDir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    if (errno != ENOENT) return errno;
    return ::renameat(fromDir, from.c_str(), toDir, to.c_str()) == 0 ? 0 : errno;
}

void SetNoReplaceRenameMissingForTests(bool missing) { gNoReplaceRenameMissing = missing; }

}  // namespace quor
