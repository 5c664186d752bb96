#include "migration/TransferSetup.Tools.h"

#include "migration/TranslationResources.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <unordered_set>

#include "base/Basics.h"
#include "files/FBasics.h"
#include "files/ZipFolderLists.h"
#include "files/ZipUnit.h"
#include "files/quorver.h"
#include "platform/os/ThreadPool.h"
#include "platform/ui/Forms.h"
#include "platform/zip/ZipArchive.h"
#include "platform/os/Drives.h"
#include "platform/os/PathResolve.h"

namespace quor {

const std::vector<std::string> ExcludedExtensions = {".crash", ".csa", ".lck", ".$$$", ".log", ".BK1", ".BK2", ".BAK"};

namespace {

// The extension as the platform gives it: from the last "." of the last path part, dot included.
std::string ExtensionOf(const std::string& path) {
    const auto slash = path.find_last_of("/\\");
    const auto dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return path.substr(dot);
}

bool HasExcludedExtension(const std::string& path) {
    const std::string ext = os::FoldCase(ExtensionOf(path));
    if (ext.empty()) return false;
    for (const auto& excluded : ExcludedExtensions)
        if (ext == os::FoldCase(excluded)) return true;
    return false;
}

// Case-folded set for the case-insensitive lookups of the list comparison.
std::unordered_set<std::string> FoldedSet(const std::vector<std::string>& list) {
    std::unordered_set<std::string> set;
    set.reserve(list.size());
    for (const auto& s : list) set.insert(os::FoldCase(s));
    return set;
}

}  // namespace

bool IsExcludedFromPackage(const std::string& relative, bool isDirectory) {
    if (HasExcludedExtension(relative)) return true;
    const auto separator = relative.find_first_of("/\\");
    const std::string first = os::FoldCase(relative.substr(0, separator));
    if (first != "OBJEKTE" && first != "TMP") return false;
    return isDirectory || (separator != std::string::npos && separator + 1 < relative.size());
}

void RemoveExcludedFiles(const std::string& directory, std::vector<std::string>& list) {
    std::string base = directory;
    while (base.size() > 1 && (base.back() == '/' || base.back() == '\\')) base.pop_back();
    std::vector<std::string> kept;
    kept.reserve(list.size());
    for (auto& entry : list) {
        std::string relative = entry;
        if (entry.size() > base.size() && entry.compare(0, base.size(), base) == 0 &&
            (entry[base.size()] == '/' || entry[base.size()] == '\\'))
            relative = entry.substr(base.size() + 1);
        // Only a bare "objekte" or "tmp" needs the disk to tell a folder from a file.
        const bool bare = relative.find_first_of("/\\") == std::string::npos;
        if (IsExcludedFromPackage(relative, bare && DirPresent(entry))) continue;
        kept.push_back(std::move(entry));
    }
    list = std::move(kept);
}

std::vector<std::pair<std::string, std::string>> FindInstallationCaseClashes(const std::string& directory,
                                                                             const std::vector<std::string>& list) {
    std::vector<std::string> relative;
    relative.reserve(list.size());
    const std::string base = AddBackslash(directory);
    for (const auto& path : list)
        relative.push_back(path.rfind(base, 0) == 0 ? path.substr(base.size()) : path);
    return os::FindCaseClashes(relative);
}

std::vector<std::string> FindUnrestorableNames(const std::string& directory, const std::vector<std::string>& list) {
    std::vector<std::string> refused;
    const std::string base = AddBackslash(directory);
    for (const auto& path : list) {
        const std::string relative = path.rfind(base, 0) == 0 ? path.substr(base.size()) : path;
        zip::ZipItem item;
        item.StoredName = relative;
        try {
            (void)zip::SafeNameParts(item);
            // A name that unpacks under another name ("\" is a separator there) is lost as well.
            if (zip::NormalName(relative) == relative) continue;
        } catch (const zip::ZipError&) {
        }
        refused.push_back(relative);
    }
    return refused;
}

std::string UnrestorableNamesText(const std::vector<std::string>& names) {
    std::string text = TTranslationResources::Find(134);
    for (const auto& name : names) text += "\r\n" + name;
    return text;
}

std::string CaseClashText(const std::vector<std::pair<std::string, std::string>>& clashes) {
    std::string text = TTranslationResources::Find(100);
    for (const auto& [a, b] : clashes) text += "\r\n" + a + " / " + b;
    return text;
}

std::vector<std::string> ListInstallationFiles(const std::string& directory) {
    std::vector<std::string> list = GetFileList(directory, "", "*.*", true, true);
    GetSubDirList(list, directory, true, true);
    RemoveExcludedFiles(directory, list);
    return list;
}

void CollectListDifferences(const std::vector<std::string>& list1, const std::vector<std::string>& list2,
                            std::vector<std::string>& output) {
    const auto set1 = FoldedSet(list1);
    const auto set2 = FoldedSet(list2);
    for (const auto& s : list1)
        if (!set2.contains(os::FoldCase(s))) output.push_back(s);
    for (const auto& s : list2)
        if (!set1.contains(os::FoldCase(s))) output.push_back(s + " (Zip)");
}

bool ZipInstallation(const std::string& aZipPath, const std::string& aInstallationDirectory,
                     const std::vector<std::string>& aFilesToZip, std::string& error, TProgressBar* aProgressBar,
                     int* systemError) {
    struct Outcome {
        bool ok = false;
        std::string error;
        int systemError = 0;
    };
    auto task = os::TThreadPool::Default().Run([&]() {
        Outcome o;
        o.ok = CreateZipFromFileList(aZipPath, aInstallationDirectory, aFilesToZip, false, aProgressBar, o.error, true,
                                     nullptr, "", &o.systemError);
        return o;
    });
    while (task.wait_for(std::chrono::milliseconds(17)) != std::future_status::ready)
        if (Application) Application->ProcessMessages();
    Outcome o;
    try {
        o = task.get();
    } catch (const std::exception& e) {
        o.ok = false;
        o.error = e.what();
    }
    error = o.error;
    if (systemError) *systemError = o.ok ? 0 : o.systemError;
    return o.ok;
}

std::uint64_t ZipRoomBound(const std::vector<std::string>& aFilesToZip) {
    // Local header with a zip64 field, data descriptor, central header with a zip64 field, the
    // encryption header and deflate's few bytes of its own: well inside 256 bytes and the name twice.
    constexpr std::uint64_t kPerEntry = 256;
    std::uint64_t total = 22 + 56 + 20;  // end records, zip64 ones included
    for (const auto& path : aFilesToZip) {
        total += kPerEntry + 2 * (path.size() + 1);
        struct stat st {};
        if (::stat(os::ResolvePath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            const auto size = static_cast<std::uint64_t>(st.st_size);
            // Deflate grows what it cannot shrink by less than 1/3000 (stored blocks by 1/13000).
            total += size + size / 1024;
        }
    }
    return total;
}

TIntegrityCheckResult CheckZipIntegrity(const std::string& directory, const std::string& zipPath, bool verifyData) {
    TIntegrityCheckResult result;
    // A zip that lies where its path says, backslashes and all, is taken as spelled: the restore's
    // package may lie in a folder whose name holds a backslash.
    std::error_code literal;
    const bool asSpelled = std::filesystem::is_regular_file(zipPath, literal);
    if (!asSpelled && !FilePresent(zipPath)) return result;
    try {
        zip::ZipArchive archive;
        archive.OpenFile(asSpelled ? zipPath : os::ResolvePath(zipPath));
        archive.SetPassword(ToSingleByteText(ZipContainerPassword()));
        return CheckZipIntegrity(directory, archive, verifyData);
    } catch (const std::exception&) {
        // A zip that cannot be read holds nothing of the installation.
        result.Differences = ListInstallationFiles(directory);
        return result;
    }
}

TIntegrityCheckResult CheckZipIntegrity(const std::string& directory, const zip::ZipArchive& archive, bool verifyData) {
    TIntegrityCheckResult result;
    zip::FolderCheckOptions options;
    options.Excluded = IsExcludedFromPackage;
    options.VerifyData = verifyData;
    const zip::FolderCheckResult check = archive.CompareWithFolder(directory, options);
    for (const auto& relative : check.MissingFromArchive) result.Differences.push_back(JoinPath(directory, relative));
    for (const auto& relative : check.MissingFromFolder)
        result.Differences.push_back(JoinPath(directory, relative) + " (Zip)");
    result.Successful = result.Differences.empty();
    return result;
}

std::string GetInstallationProgramName(const std::string& directory) {
    // A missing, damaged or unknown program number gives no name: never another edition's.
    std::string name;
    return TryGetInstallationProgramName(directory, name) ? name : std::string();
}

std::string GetOwnExeFileName() { return std::filesystem::path(GetModuleFileNameStr()).filename().string(); }

std::string GetVolumeFileSystem(const std::string& path) { return os::GetFileSystemName(path).substr(0, 32); }

bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

namespace {

bool IsNetworkFileSystem(long type) {
    switch (static_cast<unsigned long>(type) & 0xFFFFFFFFul) {
        case 0x6969:      // NFS
        case 0x517B:      // SMB
        case 0xFF534D42:  // CIFS
        case 0xFE534D42:  // SMB2
        case 0x564C:      // NCP
        case 0x73757245:  // Coda
        case 0x5346414F:  // AFS
        case 0x01021997:  // 9P
        case 0x00C36400:  // Ceph
        case 0x013111A8:  // IBRIX
        case 0x47504653:  // GPFS
        case 0x0BD00BD0:  // Lustre
            return true;
        default: return false;
    }
}

}  // namespace

std::uint64_t AllocationUnit(std::uint64_t frsize, std::uint64_t bsize, long fsType) {
    const std::uint64_t unit = frsize ? frsize : bsize;
    // 32 MiB is the largest cluster a file system of sticks and disks uses.
    const std::uint64_t most = IsNetworkFileSystem(fsType) ? 64 * 1024 : std::uint64_t(32) << 20;
    return std::clamp<std::uint64_t>(unit, 512, most);
}

std::uint64_t AllocationUnitOf(int fd) {
    struct statvfs vfs {};
    struct statfs fs {};
    if (::fstatvfs(fd, &vfs) != 0 || ::fstatfs(fd, &fs) != 0) return 0;
    return AllocationUnit(vfs.f_frsize, vfs.f_bsize, static_cast<long>(fs.f_type));
}

std::uint64_t AllocationUnitOfPath(const std::string& path) {
    std::string at = os::ResolvePath(path);
    for (;;) {
        const int fd = ::open(at.c_str(), O_PATH | O_CLOEXEC);
        if (fd >= 0) {
            const std::uint64_t unit = AllocationUnitOf(fd);
            ::close(fd);
            return unit;
        }
        const auto cut = at.find_last_of('/');
        if (cut == std::string::npos || at == "/") return 0;
        at = cut == 0 ? "/" : at.substr(0, cut);
    }
}

std::uint64_t RoundUpToUnit(std::uint64_t size, std::uint64_t unit) {
    return unit ? (size + unit - 1) / unit * unit : size;
}

}  // namespace quor
