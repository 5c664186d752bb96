/*
 * Lists, packs and checks the backup zip of an installation and words its failures for users.
 * ListInstallation walks the folder tree and yields files, then folders, plus the links that
 * cannot be packed. The name checks, ZipRoomBound and ZipInstallation take such a list of full
 * paths, and CheckZipIntegrity walks the tree again to compare it with the archive. Walk and
 * comparison both ask IsExcludedFromPackage, so what the package leaves out does not count as
 * missing. The later functions find out which file system holds a path, for the error texts and
 * for allocation sizes.
 */
#include "migration/TransferSetup.Tools.h"

#include "migration/TranslationResources.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <dirent.h>
#include <limits.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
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
#include "platform/os/WinError.h"

namespace quor {

// ExtensionOf returns the dot with the extension, so an entry here needs its leading dot to match.
// Its case is free, since HasExcludedExtension folds both sides.
const std::vector<std::string> ExcludedExtensions = {".crash", ".csa", ".lck", ".$$$", ".log", ".BK1", ".BK2", ".BAK"};

namespace {

// The extension as the platform gives it: from the last "." of the last path part, dot included.
std::string ExtensionOf(const std::string& path) {
    const auto slash = path.find_last_of("/\\");
    const auto dot = path.rfind('.');
    // A dot before the last separator belongs to a folder name: "v1.2/readme" has no extension. A
    // file called just ".log" is all extension and gives ".log".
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

// Works on the text of the path alone and does not touch the disk, so the caller has to say
// whether the path is a folder. The extension test looks at the last path part and applies to
// folders as well as files.
bool IsExcludedFromPackage(const std::string& relative, bool isDirectory) {
    if (HasExcludedExtension(relative)) return true;
    const auto separator = relative.find_first_of("/\\");
    // Without a separator the whole path is the first part. The literals below are in upper case
    // because they are compared with folded text.
    const std::string first = os::FoldCase(relative.substr(0, separator));
    if (first != "OBJEKTE" && first != "TMP") return false;
    // Something must follow the separator to count as content: "Tmp/a.txt" is excluded either way,
    // while a bare "tmp" is excluded only as a folder and packed as a file.
    return isDirectory || (separator != std::string::npos && separator + 1 < relative.size());
}

void RemoveExcludedFiles(const std::string& directory, std::vector<std::string>& list) {
    // Trailing separators go so that the separator after the base can be tested by position below;
    // a lone "/" is kept as it is.
    std::string base = directory;
    while (base.size() > 1 && (base.back() == '/' || base.back() == '\\')) base.pop_back();
    std::vector<std::string> kept;
    kept.reserve(list.size());
    for (auto& entry : list) {
        std::string relative = entry;
        // The character after the prefix must be a separator. With the base "/x/inst",
        // "/x/inst/tmp/a" becomes "tmp/a", while "/x/inst2/a" is not below it and stays whole.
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
    // A path that does not start with the base is compared whole. Removing the common base leaves
    // only the part inside the installation to be compared.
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
        // Only the continue spares a name. A ZipError from SafeNameParts and a normal name that
        // differs from the given one both end at the push_back below.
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

namespace {

// Walks an installation as its users see it: a link is followed to what it shows. Folders are
// entered through handles (names taken as readdir gives them, never rejoined by a path helper).
class TInstallationWalker {
public:
    // Keeps a reference to the listing, which must therefore outlive the walker.
    explicit TInstallationWalker(TInstallationListing& out) : out_(out) {}

    // Fills the listing given to the constructor. If the folder cannot be opened, the listing
    // stays empty and no error is reported.
    void Walk(const std::string& directory) {
        const std::string resolved = os::ResolvePath(directory);
        char* real = ::realpath(resolved.c_str(), nullptr);
        // Loops compares this with the real paths of link targets, so it has to be free of links
        // itself. If realpath fails, the resolved path has to do.
        root_ = real ? real : resolved;
        std::free(real);
        const int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return;
        // Entries are built on the folder as the caller spelled it, not on root_, so that callers
        // can strip the same base from them again.
        std::string base = AddBackslash(directory);
        Folder(fd, "", base);
        ::close(fd);
        // Folders are collected apart during the walk and appended here, which puts them behind
        // all files.
        for (auto& folder : folders_) out_.Entries.push_back(std::move(folder));
    }

private:
    // Whether the real path of a linked folder is the installation, lies in it or above it.
    bool Loops(const std::string& real) const {
        // The separator test keeps siblings apart: "/a/inst2" begins with "/a/inst" but does not
        // lie in it. "/" needs its own case because it already ends in the separator.
        auto within = [](const std::string& inner, const std::string& outer) {
            return inner == outer || outer == "/" ||
                   (inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 && inner[outer.size()] == '/');
        };
        return within(real, root_) || within(root_, real);
    }

    // Lists one folder and calls itself for its subfolders. The fd stays the caller's to close;
    // relative is the path from the installation to this folder, "" at the top.
    void Folder(int fd, const std::string& relative, const std::string& base) {
        struct stat self;
        if (::fstat(fd, &self) != 0) return;
        // An exit after this point has to pop the entry again, or later folders would be taken for
        // loops.
        chain_.push_back({self.st_dev, self.st_ino});
        // closedir closes the descriptor it was given, so the stream gets a duplicate and fd stays
        // usable for fstatat and openat below.
        const int listable = ::dup(fd);
        DIR* dir = listable >= 0 ? ::fdopendir(listable) : nullptr;
        if (!dir) {
            if (listable >= 0) ::close(listable);
            chain_.pop_back();
            return;
        }
        // All names are read before any subfolder is entered, so the directory stream is closed
        // again by the time the recursion starts and a deep tree holds one descriptor per level.
        std::vector<std::pair<std::string, unsigned char>> names;
        while (const dirent* e = ::readdir(dir))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name, e->d_type);
        ::closedir(dir);
        for (const auto& [name, type] : names) {
            const std::string rel = relative.empty() ? name : relative + "/" + name;
            struct stat st;
            bool link = type == DT_LNK;
            // Some file systems report no type with the name. Then, as for a link, the entry
            // itself is asked without following it; an entry that has vanished meanwhile is
            // skipped.
            if (type == DT_UNKNOWN || link) {
                struct stat lst;
                if (::fstatat(fd, name.c_str(), &lst, AT_SYMLINK_NOFOLLOW) != 0) continue;
                link = S_ISLNK(lst.st_mode);
            }
            bool isDir = type == DT_DIR;
            if (link || type == DT_UNKNOWN) {
                // This call follows links, so a linked folder counts as a folder. If it fails on a
                // link, the link leads nowhere; it is reported unless its name is excluded anyway.
                if (::fstatat(fd, name.c_str(), &st, 0) != 0) {
                    if (link && !IsExcludedFromPackage(rel, false)) out_.DanglingLinks.push_back(rel);
                    continue;
                }
                isDir = S_ISDIR(st.st_mode);
            }
            // Tested before the folder is opened: an excluded folder is not entered at all, and an
            // excluded link is not reported as looping.
            if (IsExcludedFromPackage(rel, isDir)) continue;
            if (!isDir) {
                out_.Entries.push_back(base + rel);
                continue;
            }
            const int sub = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (link) {
                std::string real;
                if (sub >= 0) {
                    // The kernel gives the real path of the folder just opened, so the loop test
                    // judges the very folder that would be walked.
                    const std::string at = "/proc/self/fd/" + std::to_string(sub);
                    char buf[PATH_MAX];
                    const ssize_t n = ::readlink(at.c_str(), buf, sizeof buf);
                    if (n > 0) real.assign(buf, static_cast<size_t>(n));
                }
                struct stat target {};
                // Catches loops that lie wholly outside the installation, which Loops cannot see:
                // a link to "/ext" whose content links back to "/ext". Only the folders currently
                // being walked count, so two links side by side to the same outside folder are
                // both followed.
                const bool inChain = sub >= 0 && ::fstat(sub, &target) == 0 &&
                                     std::find(chain_.begin(), chain_.end(), std::make_pair(target.st_dev, target.st_ino)) !=
                                         chain_.end();
                if (inChain || (!real.empty() && Loops(real))) {
                    out_.LoopingLinks.push_back(rel);
                    if (sub >= 0) ::close(sub);
                    continue;
                }
            }
            // Recorded before the descent, so a parent comes before its subfolders. A folder that
            // cannot be opened is still listed, without content.
            folders_.push_back(base + rel);
            if (sub >= 0) {
                Folder(sub, rel, base);
                ::close(sub);
            }
        }
        chain_.pop_back();
    }

    TInstallationListing& out_;
    std::string root_;
    std::vector<std::string> folders_;
    std::vector<std::pair<dev_t, ino_t>> chain_;  // the folders being walked, the installation first
};

}  // namespace

TInstallationListing ListInstallation(const std::string& directory) {
    TInstallationListing listing;
    TInstallationWalker(listing).Walk(directory);
    return listing;
}

std::vector<std::string> ListInstallationFiles(const std::string& directory) {
    return ListInstallation(directory).Entries;
}

std::string RefusedLinksText(const TInstallationListing& listing) {
    std::string text;
    // An empty list adds nothing, not even its heading, and the blank line appears only between
    // two sections.
    auto section = [&](int id, const std::vector<std::string>& links) {
        if (links.empty()) return;
        text += (text.empty() ? "" : "\r\n\r\n") + TTranslationResources::Find(id);
        for (const auto& link : links) text += "\r\n" + link;
    };
    section(135, listing.LoopingLinks);
    section(136, listing.DanglingLinks);
    return text;
}

// Appends to output without clearing it. The lists {"A.dat", "b"} and {"a.DAT", "C"} give "b" and
// "C (Zip)", each in its own spelling and in list order.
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
    // The task captures the arguments by reference. They stay valid because the loop below does
    // not leave before the task is finished.
    auto task = os::TThreadPool::Default().Run([&]() {
        Outcome o;
        o.ok = CreateZipFromFileList(aZipPath, aInstallationDirectory, aFilesToZip, false, aProgressBar, o.error, true,
                                     nullptr, "", &o.systemError);
        return o;
    });
    // Event handlers run inside this call, so the caller's window can receive clicks while the zip
    // is still being written.
    while (task.wait_for(std::chrono::milliseconds(17)) != std::future_status::ready)
        if (Application) Application->ProcessMessages();
    Outcome o;
    try {
        // get rethrows what the task threw. The assignment then does not happen, so systemError
        // stays 0 and the exception's text becomes the error.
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
        // The name stands in the local and in the central header, hence twice. The full path is
        // counted although the stored name is relative, which errs on the large side.
        total += kPerEntry + 2 * (path.size() + 1);
        struct stat st {};
        // Folders and paths that cannot be read add only their header room. One file of 3,000,000
        // bytes with a path of 40 characters gives 98 + 256 + 82 + 3,000,000 + 2,929 = 3,003,365.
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
        // Called inside the try on purpose of the result: an exception while entries are compared
        // or verified also ends with the whole installation listed.
        return CheckZipIntegrity(directory, archive, verifyData);
    } catch (const std::exception&) {
        // A zip that cannot be read holds nothing of the installation.
        result.Differences = ListInstallationFiles(directory);
        return result;
    }
}

TIntegrityCheckResult CheckZipIntegrity(const std::string& directory, const zip::ZipArchive& archive, bool verifyData) {
    TIntegrityCheckResult result;
    // The installation side as the backup lists it: what a link shows counts, a link that cannot be
    // packed counts as missing from the package.
    const TInstallationListing listing = ListInstallation(directory);
    const std::string base = AddBackslash(directory);
    // Holds names as stored in the archive, not normalised, and is looked up that way below.
    // Without verifyData it stays empty and an entry counts by its name alone.
    std::unordered_set<std::string> damaged;
    if (verifyData)
        for (auto& name : archive.DamagedEntries()) damaged.insert(std::move(name));
    // The package side: every entry and every folder its path implies.
    std::unordered_set<std::string> inArchive;
    std::vector<std::string> entries;
    for (const auto& item : archive.Items()) {
        if (item.State != zip::ItemState::InArchive) continue;
        const std::string rel = zip::NormalName(item.StoredName);
        if (rel.empty()) continue;
        // Implied folders are unpacked whatever becomes of the entry itself.
        for (auto slash = rel.find('/'); slash != std::string::npos; slash = rel.find('/', slash + 1))
            inArchive.insert(os::FoldCase(rel.substr(0, slash)));
        // A damaged "Daten/x.dat" still leaves its folder in the set but not itself, so the file
        // on the disk is reported as missing. It is not kept in entries either, so it cannot show
        // up as an extra of the zip.
        if (IsExcludedFromPackage(rel, item.IsDirectory()) || damaged.contains(item.StoredName)) continue;
        inArchive.insert(os::FoldCase(rel));
        entries.push_back(rel);
    }
    std::unordered_set<std::string> onDisk;
    onDisk.reserve(listing.Entries.size());
    for (const auto& path : listing.Entries) {
        const std::string rel = path.rfind(base, 0) == 0 ? path.substr(base.size()) : path;
        onDisk.insert(os::FoldCase(rel));
        if (!inArchive.contains(os::FoldCase(rel))) result.Differences.push_back(path);
    }
    // These links are not among the listed entries, so they are added by hand; a single one makes
    // the check fail.
    for (const auto* links : {&listing.LoopingLinks, &listing.DanglingLinks})
        for (const auto& rel : *links) result.Differences.push_back(base + rel);
    std::unordered_set<std::string> reported;
    for (const auto& rel : entries) {
        const std::string key = os::FoldCase(rel);
        // Entries whose names differ only in case are reported once, in the spelling of the first.
        if (!onDisk.contains(key) && reported.insert(key).second) result.Differences.push_back(JoinPath(directory, rel) + " (Zip)");
    }
    result.Successful = result.Differences.empty();
    return result;
}

namespace {

// Declared ahead because MediumKindText needs it before its definition; unnamed namespaces of one
// source file are one and the same.
bool IsNetworkFileSystem(long type);

// The mount of the file system that holds st (by its device number): its type and source.
bool MountOf(dev_t device, std::string& type, std::string& source) {
    std::ifstream in("/proc/self/mountinfo");
    const std::string want = std::to_string(major(device)) + ":" + std::to_string(minor(device));
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string id, parent, numbers;
        if (!(fields >> id >> parent >> numbers) || numbers != want) continue;
        // The number of optional fields before the dash varies, so the type is found by the dash
        // and not by counting. "36 35 8:1 / /mnt rw shared:1 - ext4 /dev/sda1 rw" gives "ext4" and
        // "/dev/sda1".
        const auto dash = line.find(" - ");
        if (dash == std::string::npos) continue;
        std::istringstream tail(line.substr(dash + 3));
        tail >> type >> source;
        return true;
    }
    return false;
}

// The file system on a block device: the system's device records where they tell it, else the
// device's first sector where this user may read it.
std::string FileSystemOnDevice(const std::string& device) {
    struct stat st;
    if (::stat(device.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return {};
    // st_rdev is the number of the device itself; st_dev would name the file system that holds the
    // device node.
    std::ifstream udev("/run/udev/data/b" + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev)));
    for (std::string line; std::getline(udev, line);)
        if (line.rfind("E:ID_FS_TYPE=", 0) == 0) return line.substr(13);
    const int fd = ::open(device.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    char sector[512] = {};
    const bool read = ::pread(fd, sector, sizeof sector, 0) == static_cast<ssize_t>(sizeof sector);
    ::close(fd);
    if (!read) return {};
    // The length is given because a boot sector contains zero bytes, at which a plain C string
    // would end.
    const std::string s(sector, sizeof sector);
    // The names sit at fixed offsets in the boot sector and are padded with spaces. The results
    // are spelled so that KindOfType recognises them.
    if (s.compare(3, 8, "EXFAT   ") == 0) return "exfat";
    if (s.compare(3, 8, "NTFS    ") == 0) return "ntfs";
    if (s.compare(82, 5, "FAT32") == 0 || s.compare(54, 3, "FAT") == 0) return "vfat";
    return {};
}

// Takes names from the mount table as well as from FileSystemOnDevice. The prefix test covers
// "nfs4" too; a type without an entry, such as "ext4", gives "".
std::string KindOfType(const std::string& type) {
    const std::string t = os::FoldCase(type);
    if (t == "EXFAT" || t == "FUSE.EXFAT" || t == "FUSEBLK.EXFAT") return "exFAT";
    if (t == "VFAT" || t == "MSDOS" || t == "FAT" || t == "FAT32" || t == "FAT16") return "FAT";
    if (t == "NTFS" || t == "NTFS3" || t == "NTFS-3G" || t == "FUSEBLK.NTFS-3G" || t == "FUSE.NTFS-3G") return "NTFS";
    if (t.rfind("NFS", 0) == 0 || t == "CIFS" || t == "SMB3" || t == "SMBFS" || t == "FUSE.SSHFS" ||
        t == "FUSE.SMBNETFS" || t == "FUSE.DAVFS" || t == "DAVFS" || t == "9P" || t == "CEPH")
        return TTranslationResources::Find(139);
    return {};
}

}  // namespace

std::string MediumKindText(const std::string& path) {
    // The nearest folder that stands: a name refused was never made.
    std::string at = os::ResolvePath(path);
    struct stat st;
    // Climbs one part at a time: "/media/stick/a:b/c", then "/media/stick/a:b", then
    // "/media/stick". It gives up at the root or when no slash is left.
    while (::stat(at.c_str(), &st) != 0) {
        const auto cut = at.find_last_of('/');
        if (cut == std::string::npos || at == "/") return {};
        at = cut == 0 ? "/" : at.substr(0, cut);
    }
    struct statfs fs {};
    if (::statfs(at.c_str(), &fs) == 0) {
        switch (static_cast<unsigned long>(fs.f_type) & 0xFFFFFFFFul) {
            case 0x4d44: return "FAT";
            case 0x2011BAB0: return "exFAT";
            case 0x5346544e:
            case 0x7366746e: return "NTFS";
            default:
                if (IsNetworkFileSystem(static_cast<long>(fs.f_type))) return TTranslationResources::Find(139);
        }
    }
    // Reached when the file system number told nothing. FUSE file systems share one number, so
    // only the mount's type can name the driver.
    std::string type, source;
    if (!MountOf(st.st_dev, type, source)) return {};
    if (const std::string kind = KindOfType(type); !kind.empty()) return kind;
    // "fuseblk" alone does not say what lies on the device, so the mount's source is examined
    // instead.
    if (os::FoldCase(type) == "FUSEBLK") return KindOfType(FileSystemOnDevice(source));
    return {};
}

std::string NameRefusedText(const std::string& path) {
    std::string text = TTranslationResources::Find(137) + "\r\n" + path;
    if (const std::string kind = MediumKindText(path); !kind.empty()) text += "\r\n" + TTranslationResources::Find(138) + kind;
    return text;
}

std::string CauseText(int error, const std::string& path) {
    // Comes before the switch so that a refused name gets its own text even if its errno has a
    // case below.
    if (!path.empty() && os::ErrorFromCreateErrno(error, path) == os::ERROR_INVALID_NAME) return NameRefusedText(path);
    switch (error) {
        case ENOSPC:
        case EDQUOT:
        case EFBIG: return TTranslationResources::Find(140);
        case EACCES:
        case EPERM: return TTranslationResources::Find(141);
        case EROFS: return TTranslationResources::Find(142);
        case ENAMETOOLONG: return TTranslationResources::Find(143);
        case EIO:
        case ENXIO:
        case ENODEV:
        case ESTALE:
        case ENOTCONN:
        case ETIMEDOUT:
        case EHOSTDOWN:
        case EHOSTUNREACH:
        case ENETDOWN:
        case ENETUNREACH:
        case ECONNRESET:
        case ECONNABORTED: return TTranslationResources::Find(144);
        case ENOENT:
        case ENOTDIR: return TTranslationResources::Find(145);
        case EILSEQ: return path.empty() ? TTranslationResources::Find(137) : NameRefusedText(path);
        // The number is appended so that an error without a text of its own can still be told
        // apart.
        default: return TTranslationResources::Find(146) + std::to_string(error);
    }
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
    // Only the low 32 bits are compared, so a number with its top bit set, such as 0xFF534D42,
    // also matches if it arrives sign-extended.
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
    // 4096 stays 4096 and a stick's 131072 stays too, but 1048576 from a network share becomes
    // 65536. If both sizes are 0, the result is 512.
    return std::clamp<std::uint64_t>(unit, 512, most);
}

std::uint64_t AllocationUnitOf(int fd) {
    struct statvfs vfs {};
    struct statfs fs {};
    // The 0 cannot be mistaken for a real unit, as AllocationUnit gives at least 512.
    if (::fstatvfs(fd, &vfs) != 0 || ::fstatfs(fd, &fs) != 0) return 0;
    return AllocationUnit(vfs.f_frsize, vfs.f_bsize, static_cast<long>(fs.f_type));
}

std::uint64_t AllocationUnitOfPath(const std::string& path) {
    std::string at = os::ResolvePath(path);
    for (;;) {
        // O_PATH needs no read permission on the folder and suffices for asking about its file
        // system. A path that does not exist yet is shortened until a parent opens.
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
    // 5000 bytes in units of 4096 give 8192, and 8192 stays 8192. Unit 0, the answer for an
    // unknown file system, must not reach the division.
    return unit ? (size + unit - 1) / unit * unit : size;
}

}  // namespace quor
