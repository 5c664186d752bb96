#include "restore/PavilexPackage.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <unordered_map>
#include <utility>
#include <unordered_set>
#include <system_error>
#include <vector>

#include "base/winlog.h"
#include "files/FBasics.h"
#include "files/ZipUnit.h"
#include "files/quorver.h"
#include "migration/TransferSetup.Tools.h"
#include "migration/TranslationResources.h"
#include "platform/zip/ZipArchive.h"
#include "platform/os/PathResolve.h"
#include "platform/os/NewFiles.h"
#include "platform/os/WinError.h"
#include "platform/os/ShellFolders.h"
#include "platform/os/ShellLinks.h"
#include "platform/zip/NewFolder.h"
#include "restore/QuorResourceFileMainZbp.h"
#include "restore/RestoreTools.h"

namespace quor {
namespace {

std::string T(int id) { return TTranslationResources::Find(id); }

// The launcher's icon, written into the installation after the run.
constexpr const char* kLauncherIcon = "RURADEVI.ICO";

// An open descriptor, closed with the object.
class TFd {
public:
    TFd() = default;
    explicit TFd(int fd) : fd_(fd) {}
    TFd(TFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    TFd& operator=(TFd&& other) noexcept {
        if (this != &other) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    ~TFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int Get() const { return fd_; }
    int Release() { return std::exchange(fd_, -1); }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

std::pair<std::uint64_t, std::uint64_t> IdOf(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::vector<std::string> PathParts(const std::string& path) {
    std::vector<std::string> parts;
    for (size_t pos = 0; pos <= path.size();) {
        size_t end = path.find('/', pos);
        if (end == std::string::npos) end = path.size();
        if (end > pos) parts.push_back(path.substr(pos, end - pos));
        pos = end + 1;
    }
    return parts;
}

// The folder name in parent, never a link: a handle that only passes (O_PATH), so that a folder
// that may be passed but not listed opens too. -1 with errno set otherwise.
int OpenFolderAt(int parent, const std::string& name) {
    return ::openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Opens an absolute path part by part without following a link; empty when a part is missing,
// no folder or a link.
TFd OpenFolderNoLinks(const std::string& path) {
    TFd fd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    for (const auto& part : PathParts(path)) {
        if (!fd) break;
        fd = TFd(OpenFolderAt(fd.Get(), part));
    }
    return fd;
}

// Whether the two open files are one: compared while both are held, when the file system keeps
// a file's number (exFAT and FAT number a file anew only once the kernel has let it go).
bool SameHeld(int a, int b) {
    struct stat sa, sb;
    return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && IdOf(sa) == IdOf(sb);
}

// Whether path, followed without links, still reaches the held folder.
bool LeadsTo(const std::string& path, int held) {
    const TFd fd = OpenFolderNoLinks(path);
    return fd && SameHeld(fd.Get(), held);
}

// Whether name in the held folder holder leads to the held folder held (never through a link).
bool NameLeadsTo(int holder, const std::string& name, int held) {
    const TFd fd(OpenFolderAt(holder, name));
    return fd && SameHeld(fd.Get(), held);
}

// The name in folder as it is spelled there, matched without regard to case as the file layer
// matches (an exact match first, else the smallest variant in byte order); name itself when
// nothing matches or the folder cannot be listed.
std::string NameNoCase(int folder, const std::string& name) {
    TFd listable(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DIR* dir = listable ? ::fdopendir(listable.Get()) : nullptr;
    if (!dir) return name;
    (void)listable.Release();
    std::string found;
    bool exact = false;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string candidate = entry->d_name;
        if (candidate == name) exact = true;
        else if (os::SameNameNoCase(candidate, name) && (found.empty() || candidate < found)) found = candidate;
    }
    ::closedir(dir);
    return exact || found.empty() ? name : found;
}

// Whether a file lies anywhere below the open folder fd (empty folders do not count); folders are
// entered without following a link.
bool HoldsFiles(int fd) {
    TFd listable(::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DIR* dir = listable ? ::fdopendir(listable.Get()) : nullptr;
    if (!dir) return false;
    (void)listable.Release();
    bool found = false;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        struct stat st;
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISDIR(st.st_mode)) found = true;
        else if (const TFd sub(::openat(::dirfd(dir), entry->d_name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)); sub)
            found = HoldsFiles(sub.Get());
        if (found) break;
    }
    ::closedir(dir);
    return found;
}

enum class TFoldersMade { Made, CannotMake, NoRoom, TooLong, Changed, NameRefused };

// Whether a create's errno in a folder that stands says the medium refuses the name (exFAT through
// FUSE answers ENOENT, the kernel's FAT drivers EINVAL, some file systems EILSEQ).
bool NameRefusedError(int error) { return error == ENOENT || error == EINVAL || error == EILSEQ; }

// Whether the held folder parent takes a plain new name: then a create that failed there with
// NameRefusedError failed for its name (a folder that takes nothing, as in /proc, is no such case).
bool TakesAPlainName(int parent) {
    static std::atomic<unsigned> n{0};
    const std::string probe = ".quor-name-probe." + std::to_string(::getpid()) + "." + std::to_string(++n);
    const zip::NewFolder made = zip::MakeNewFolderAt(parent, probe, 0700);
    if (made.State != zip::NewFolderState::Made) return false;
    ::close(made.Fd);
    ::unlinkat(parent, probe.c_str(), AT_REMOVEDIR);
    return true;
}

// A name the target's medium refuses, for users: the name and the medium.
std::string RefusedNameText(const std::string& path) { return NameRefusedText(path); }

// The folders of one run: the one that existed when the target was resolved, then each part below
// it, all held open so that every later step reaches them without going through a path again.
// The installation is made in a folder of the run's own beside the target (TStagingFolder) and
// takes the target's name only once it is whole and checked, so that a killed run never leaves a
// half installation under that name.
// The folders this run made are known by the handles it holds on them, and what it made inside the
// target by its path below the target and, for a file, the size it wrote: never by a file's number,
// which exFAT and FAT change once the kernel has let a file go (a short memory shortage will do).
// The clean-up removes only through the folders it holds, and never what another program had
// before the run.
class TRunFolders {
public:
    TRunFolders() = default;
    TRunFolders(const TRunFolders&) = delete;
    TRunFolders& operator=(const TRunFolders&) = delete;
    ~TRunFolders() {
        // Left as it is (its lock free) for the next run to remove.
        if (staging_.Folder >= 0) ::close(staging_.Folder);
        if (staging_.Lock >= 0) ::close(staging_.Lock);
    }

    // Opens the folder that existed, found again without a link and still the folder held since
    // the target was resolved, and makes every part below it but the target, reporting each folder
    // this run made to made. A part that exists meanwhile is taken when it is a folder (not ours,
    // so never removed); a link there leads elsewhere, and a folder exchanged for the one just made
    // is not ours either.
    TFoldersMade MakeParents(const TTargetFolder& target, const std::function<void(const std::string&)>& made) {
        start_ = zip::FileClockNow();
        TFd existing = OpenFolderNoLinks(target.Existing);
        if (!existing || !target.ExistingFolder || !target.ExistingFolder->Is(existing.Get())) return TFoldersMade::Changed;
        chain_.push_back(std::move(existing));
        std::string path = target.Existing;
        const auto parts = PathParts(target.Path);
        if (parts.empty()) return TFoldersMade::CannotMake;
        for (size_t i = PathParts(target.Existing).size(); i + 1 < parts.size(); ++i) {
            const std::string& part = parts[i];
            path = JoinPath(path, part);
            const int parent = chain_.back().Get();
            const zip::NewFolder folder = zip::MakeNewFolderAt(parent, part, 0777);
            if (folder.State == zip::NewFolderState::Made) {
                chain_.emplace_back(folder.Fd);
                made_.push_back({chain_.size() - 2, part});
                made(path);
                continue;
            }
            if (folder.State == zip::NewFolderState::Exchanged) return TFoldersMade::Changed;
            if (folder.State == zip::NewFolderState::Failed) {
                if (folder.Error == ENOSPC || folder.Error == EDQUOT) return TFoldersMade::NoRoom;
                if (NameRefusedError(folder.Error) && TakesAPlainName(parent)) {
                    refusedPath_ = path;
                    return TFoldersMade::NameRefused;
                }
                return folder.Error == ENAMETOOLONG ? TFoldersMade::TooLong : TFoldersMade::CannotMake;
            }
            TFd taken(OpenFolderAt(parent, part));
            if (!taken) {
                struct stat link;
                const bool isLink = ::fstatat(parent, part.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode);
                return isLink ? TFoldersMade::Changed : TFoldersMade::CannotMake;
            }
            chain_.push_back(std::move(taken));
        }
        name_ = parts.back();
        parentPath_ = path;
        return TFoldersMade::Made;
    }

    // What stands under the target's name in its parent: 0 nothing, else the text id for users
    // (35 a folder, 115 a link, 102 anything else).
    int TargetTaken() const {
        struct stat st;
        if (::fstatat(Parent(), name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : 102;
        return S_ISDIR(st.st_mode) ? 35 : S_ISLNK(st.st_mode) ? 115 : 102;
    }

    // Makes the run's own folder beside the target and the installation's folder in it, with the
    // installation's path for made; 0, or the text id for users (107 a name too long, 59 a full
    // disk, 115 a folder exchanged for the one made, 102 any other failure).
    int MakeStaged(const std::function<void(const std::string&)>& made) {
        // 1: the medium refuses the target's name (the run's own folder carries it too).
        auto failed = [](int error) {
            return error == ENAMETOOLONG ? 107 : error == ENOSPC || error == EDQUOT ? 59 : NameRefusedError(error) ? 1 : 102;
        };
        if (const int error = MakeStagingFolder(Parent(), name_, staging_); error != 0) return failed(error);
        stagedPath_ = JoinPath(JoinPath(parentPath_, staging_.Name), name_);
        const zip::NewFolder folder = zip::MakeNewFolderAt(staging_.Folder, name_, 0777);
        if (folder.State == zip::NewFolderState::Made) {
            target_ = TFd(folder.Fd);
            made(stagedPath_);
            return 0;
        }
        if (folder.State == zip::NewFolderState::Failed) return failed(folder.Error);
        return 115;
    }

    // Gives the checked installation the target's name; 0 or the errno (EEXIST: the name is taken).
    int Place() {
        if (!NameLeadsTo(staging_.Folder, name_, Target())) return ESTALE;
        const int error = RenameNoReplace(staging_.Folder, name_, Parent(), name_);
        if (error == 0) {
            placed_ = true;
            // The new name survives a crash.
            if (const TFd sync(::openat(Parent(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)); sync) ::fsync(sync.Get());
        }
        return error;
    }
    // Ends the run's hold on its own folder, which goes once the installation has left it.
    void Finish() { ReleaseStagingFolder(Parent(), staging_); }

    // The installation's folder, open (valid after MakeStaged).
    int Target() const { return target_.Get(); }
    // The target's parent, open.
    int Parent() const { return chain_.back().Get(); }
    const std::string& ParentPath() const { return parentPath_; }
    const std::string& RefusedPath() const { return refusedPath_; }
    // Where the installation is made and checked before it takes the target's name.
    const std::string& StagedPath() const { return stagedPath_; }
    // How many folders this run made before the unpack: the new parents, its own folder and the
    // installation's folder.
    int FoldersMade() const { return static_cast<int>(made_.size()) + 2; }
    // A handle on the target of its own, for steps after the run.
    int DupTarget() const { return ::fcntl(Target(), F_DUPFD_CLOEXEC, 0); }

    // Records a folder or file made inside the target: its path below the target as made ("/"
    // between names) and, for a file, the size written.
    void MadeInside(const zip::MadeEntry& entry) { inside_[entry.Path] = entry; }
    // Whether the file or folder st at the path below the target is one this run made: the same
    // kind and, for a file, a plain file of the size written.
    bool IsOurs(const std::string& path, const struct stat& st) const {
        const auto it = inside_.find(path);
        if (it == inside_.end()) return false;
        if (it->second.Folder) return S_ISDIR(st.st_mode);
        return S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) == it->second.Size;
    }

    // Removes the installation's folder and the folders this run made, deepest first, each only
    // while its holder still holds that very folder under its name (never through a link). In the
    // installation's folder it removes what the run made, and of what another program put there
    // during the run only what holds no data of its own (links, pipes, names of files that have
    // others, folders made during the run once they are empty); every other folder only when
    // empty, so whatever another program had or put into it stays.
    void RemoveMade() {
        if (target_) {
            const int holder = placed_ ? Parent() : staging_.Folder;
            if (holder >= 0 && NameLeadsTo(holder, name_, Target())) {
                RemoveContent(Target(), "");
                ::unlinkat(holder, name_.c_str(), AT_REMOVEDIR);
            }
        }
        if (staging_.Folder >= 0) ReleaseStagingFolder(Parent(), staging_);
        for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
            const int holder = chain_[it->Parent].Get();
            const int held = chain_[it->Parent + 1].Get();
            if (NameLeadsTo(holder, it->Name, held)) ::unlinkat(holder, it->Name.c_str(), AT_REMOVEDIR);
        }
        made_.clear();
        inside_.clear();
        target_ = TFd();
    }

private:
    // Whether a folder another program put among ours was made during the run (not moved in from
    // before): only such a folder is entered by the clean-up.
    bool BornDuringRun(int fd) const {
        const auto born = zip::BirthTime(fd);
        return born && (born->tv_sec > start_.tv_sec || (born->tv_sec == start_.tv_sec && born->tv_nsec >= start_.tv_nsec));
    }

    // Removes from the held folder fd, at path below the target, what the run made there (see RemoveMade).
    void RemoveContent(int fd, const std::string& path) {
        std::vector<std::string> names;
        {
            TFd listable(::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            DIR* dir = listable ? ::fdopendir(listable.Get()) : nullptr;
            if (!dir) return;
            (void)listable.Release();
            while (const dirent* entry = ::readdir(dir))
                if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) names.push_back(entry->d_name);
            ::closedir(dir);
        }
        for (const auto& name : names) {
            const std::string below = path.empty() ? name : path + "/" + name;
            // A folder is entered through a handle of its own (never a link), held while it is emptied.
            if (const TFd sub(OpenFolderAt(fd, name)); sub) {
                struct stat st;
                if (::fstat(sub.Get(), &st) != 0) continue;
                if (!IsOurs(below, st) && !BornDuringRun(sub.Get())) continue;
                RemoveContent(sub.Get(), below);
                ::unlinkat(fd, name.c_str(), AT_REMOVEDIR);
                continue;
            }
            struct stat st;
            if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) continue;
            if (IsOurs(below, st) || !S_ISREG(st.st_mode) || st.st_nlink > 1) ::unlinkat(fd, name.c_str(), 0);
        }
    }

    struct TMade {
        size_t Parent;  // index into chain_ of its holder; the folder itself is held at Parent + 1
        std::string Name;
    };
    std::vector<TFd> chain_;  // the folder that existed, then the new parents
    std::vector<TMade> made_;  // the new parents
    std::unordered_map<std::string, zip::MadeEntry> inside_;  // path below the target -> what was made
    struct timespec start_{};
    std::string name_;        // the target's name in its parent
    std::string refusedPath_;  // the new parent whose name the medium refused
    std::string parentPath_;  // the target's parent
    std::string stagedPath_;
    TStagingFolder staging_;
    TFd target_;  // the installation's folder
    bool placed_ = false;  // it has the target's name
};

// Why a package that reads as a zip must not be unpacked: an entry name that would leave the
// target, two file entries that unpacking would write into one file, or names that differ only in
// case (one of each pair would be lost). Names are compared as unpacking writes them ("a//b",
// "a/./b" and "a\\b" are "a/b"). "" when none of these.
std::string RefusedPackageCause(TPackageFile& package) {
    std::vector<std::string> names;
    std::unordered_set<std::string> seen;
    std::unordered_map<std::string, std::string> files;  // name as written -> stored name
    auto add = [&](const std::string& name) {
        if (seen.insert(name).second) names.push_back(name);
    };
    try {
        const zip::ZipArchive& archive = package.Archive().Archive();
        for (const auto& item : archive.Items()) {
            std::vector<std::string> parts;
            try {
                parts = zip::SafeNameParts(item);
            } catch (const zip::ZipError&) {
                return T(37) + "\r\n" + T(101) + "\r\n" + item.StoredName;
            }
            // Each entry with the folders its path implies; a folder implied by several entries counts once.
            std::string name;
            for (const auto& part : parts) add(name += (name.empty() ? "" : "/") + part);
            if (item.IsDirectory()) continue;
            if (auto [at, fresh] = files.try_emplace(name, item.StoredName); !fresh)
                return T(57) + "\r\n" + T(109) + "\r\n" + at->second + " / " + item.StoredName;
        }
    } catch (const std::exception&) {
        return package.ReadError() != 0 ? T(57) + "\r\n" + package.UnreadableText() : T(57);
    }
    const auto clashes = os::FindCaseClashes(names);
    if (!clashes.empty()) return T(57) + "\r\n" + CaseClashText(clashes);
    return {};
}

// Creates (or empties) a start file in the folder below the target, both reached from the open
// target without following a link, and records what it made; the cause for users when that fails
// (for a full disk, with the room the whole run takes: roomNeeded, figured then).
// A folder it makes must be the one it opened, and a file is made new where it can be: only a file
// of the package may be emptied, never one with another name, a link or a pipe.
std::string CreateStartFile(TRunFolders& folders, const std::string& dir, const std::string& folder,
                            const std::string& name, const std::function<std::int64_t()>& roomNeeded) {
    const int target = folders.Target();
    const std::string folderName = NameNoCase(target, folder);
    std::string file = JoinPath(JoinPath(dir, folderName), name);
    auto cause = [&](int error) {
        const std::string text = T(110) + "\r\n" + file + "\r\n";
        if (error == ENOSPC || error == EDQUOT)
            if (const std::int64_t room = roomNeeded(); room > 0) return text + NoRoomText(room);
        return text + std::error_code(error, std::generic_category()).message();
    };
    TFd in;
    const zip::NewFolder made = zip::MakeNewFolderAt(target, folderName, 0777);
    if (made.State == zip::NewFolderState::Made) {
        in = TFd(made.Fd);
        folders.MadeInside({folderName, true, 0});
    } else if (made.State == zip::NewFolderState::Exists) {
        in = TFd(OpenFolderAt(target, folderName));
        if (!in) return cause(errno);
    } else {
        return cause(made.Error);
    }
    const std::string fileName = NameNoCase(in.Get(), name);
    const std::string below = folderName + "/" + fileName;
    file = JoinPath(JoinPath(dir, folderName), fileName);
    const int flags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    TFd fd(os::MakeNewFileAt(in.Get(), fileName, flags | O_EXCL, 0666));
    const bool created = static_cast<bool>(fd);
    if (!fd && errno == EEXIST) fd = TFd(::openat(in.Get(), fileName.c_str(), flags));
    if (!fd) return cause(errno);
    struct stat st;
    if (::fstat(fd.Get(), &st) != 0) return cause(errno);
    if (created) {
        folders.MadeInside({below, false, 0});
        return {};
    }
    if (!S_ISREG(st.st_mode)) return cause(EINVAL);
    if (st.st_nlink > 1) return cause(EMLINK);
    // Only a file this run unpacked there may be emptied (in a folder of the package, as made).
    if (!folders.IsOurs(below, st)) return cause(EEXIST);
    if (::ftruncate(fd.Get(), 0) != 0) return cause(errno);
    folders.MadeInside({below, false, 0});
    return {};
}

}  // namespace


TInstallPackageResult TPavilexPackage::InstallPavilex(const std::string& aInstallationDirectory,
                                                      TProgressBar* aProgressBar) {
    const TTargetFolder target = ResolveTargetFolder(aInstallationDirectory);
    if (target.Error.empty()) return InstallPavilex(target, aProgressBar);
    fInstallationSuccessful = false;
    fInstallationDirectory = aInstallationDirectory;
    return {false, target.Error};
}

TPavilexPackage::~TPavilexPackage() {
    if (fTargetFolder >= 0) ::close(fTargetFolder);
}

TInstallPackageResult TPavilexPackage::InstallPavilex(const TTargetFolder& aTarget, TProgressBar* aProgressBar) {
    TInstallPackageResult result;
    fInstallationSuccessful = false;
    if (fTargetFolder >= 0) ::close(std::exchange(fTargetFolder, -1));
    fInstallationDirectory = aTarget.Path;
    if (!aTarget.Error.empty()) {
        result.Error = aTarget.Error;
        return result;
    }
    auto between = [&](TInstallStep step, const std::string& path) {
        if (BetweenSteps) BetweenSteps(step, path);
    };
    const std::string& dir = aTarget.Path;
    if (aTarget.Existing == dir) {
        result.Error = T(35) + "\r\n\r\n" + dir;
        return result;
    }
    between(TInstallStep::Checked, dir);
    // A refusal removes the folders this run made, the target's new parents included, so that
    // nothing is left behind and the same folder can be tried anew; nothing that was there before.
    TRunFolders folders;
    auto refuse = [&](const std::string& error) {
        folders.RemoveMade();
        result.Successful = false;
        result.Error = error;
        return result;
    };
    const std::string zip = fPackageDirectory;
    // The one package of this run: unpacked and checked through this handle only, so that a later
    // package landing under its name meanwhile is never checked against this unpack.
    TPackageFile package(zip);
    auto packageFault = [&]() -> std::string {
        if (package.ReadError() != 0) return T(57) + "\r\n" + package.UnreadableText();
        if (!package.Present()) return T(36);
        if (!package.IsZip()) return package.ReadError() != 0 ? T(57) + "\r\n" + package.UnreadableText() : T(57);
        return {};
    };
    // The start files of a fresh installation, made inside the target after the unpack, and the
    // launcher's icon written there at the end: the room the run names counts them and every
    // folder it makes (the run's own folder beside the target too).
    const std::pair<const char*, const char*> startFiles[] = {
        {"objekte", "EXOBJ.DAT"}, {"objekte", "OBJ.DAT"}, {"tmp", "NET40.DAT"}};
    auto roomOfRun = [&](int foldersMade) {
        TRunRoom room{foldersMade, {}, kLauncherIcon};
        for (const auto& [folder, name] : startFiles) room.EmptyFilesAfter.push_back(std::string(folder) + "/" + name);
        return room;
    };
    auto folderMade = [&](const std::string& made) { between(TInstallStep::FolderMade, made); };
    switch (folders.MakeParents(aTarget, folderMade)) {
        case TFoldersMade::CannotMake: return refuse(T(102) + "\r\n\r\n" + dir);
        case TFoldersMade::NoRoom: {
            // A disk too full for the target's folders names the room as a full disk does later;
            // the package is read right after this step, so its own faults come first.
            if (const std::string fault = packageFault(); !fault.empty()) return refuse(fault);
            const int toMake = static_cast<int>(PathParts(dir).size() - PathParts(aTarget.Existing).size()) + 1;
            const std::int64_t needed = RunRoomNeeded(zip, aTarget.ExistingFolder->Fd(), roomOfRun(toMake));
            return refuse(needed > 0 ? NoRoomText(needed) : T(102) + "\r\n\r\n" + dir);
        }
        case TFoldersMade::TooLong: return refuse(T(107) + "\r\n" + dir);
        case TFoldersMade::Changed: return refuse(T(115) + "\r\n\r\n" + dir);
        case TFoldersMade::NameRefused: return refuse(RefusedNameText(folders.RefusedPath()));
        case TFoldersMade::Made: break;
    }
    // Made by someone else since the check: not ours to fill or to remove.
    auto taken = [&](int id) { return refuse(T(id) + (id == 107 ? "\r\n" : "\r\n\r\n") + dir); };
    if (const int id = folders.TargetTaken(); id != 0) return taken(id);
    if (const int id = folders.MakeStaged(folderMade); id != 0) {
        // A disk too full for the run's own folders names the room the whole run takes.
        if (id == 59) return refuse(T(37) + "\r\n" + NoRoomText(RunRoomNeeded(zip, folders.Parent(), roomOfRun(folders.FoldersMade()))));
        if (id == 1) return TakesAPlainName(folders.Parent()) ? refuse(RefusedNameText(dir)) : taken(102);
        return taken(id);
    }
    const TRunRoom room = roomOfRun(folders.FoldersMade());
    // The check goes by path: it runs only while the path still leads to the folder this run made.
    // Everything the run writes goes through the folders it holds.
    const std::string& staged = folders.StagedPath();
    auto changed = [&] { return !LeadsTo(staged, folders.Target()); };
    if (const std::string fault = packageFault(); !fault.empty()) return refuse(fault);
    if (const std::string cause = RefusedPackageCause(package); !cause.empty()) return refuse(cause);
    if (changed()) return refuse(T(115) + "\r\n\r\n" + dir);
    auto made = [&](const zip::MadeEntry& entry) { folders.MadeInside(entry); };
    if (std::string cause;
        !UnzipWithProgress(package, folders.Target(), dir, aProgressBar, true, made, &cause, room, [&] { return !changed(); }))
        return refuse(T(37) + (cause.empty() ? "" : "\r\n" + cause));
    between(TInstallStep::Unpacked, staged);
    if (changed()) return refuse(T(115) + "\r\n\r\n" + dir);
    if (!HoldsFiles(folders.Target())) return refuse(T(57));

    // A start file that cannot be made ends the run with its cause; a full disk names the room.
    for (const auto& [folder, name] : startFiles)
        if (std::string cause = CreateStartFile(folders, dir, folder, name, [&] { return RunRoomNeeded(zip, folders.Target(), room); });
            !cause.empty())
            return refuse(cause);
    between(TInstallStep::StartFilesMade, staged);

    if (changed()) return refuse(T(115) + "\r\n\r\n" + dir);
    std::unique_ptr<TIntegrityCheckResult> check;
    try {
        // The entries of the very archive unpacked, read once: no file is read again here.
        check = CheckIntegrity(staged, package.Archive().Archive());
    } catch (const std::exception&) {
        // The staged installation could not be read back: nothing counts as checked.
        check = std::make_unique<TIntegrityCheckResult>();
        check->Differences.push_back(T(116) + "\r\n" + staged);
    }
    // The differences are named where the installation was to go.
    for (auto& line : check->Differences)
        if (line.rfind(staged, 0) == 0 && (line.size() == staged.size() || line[staged.size()] == '/'))
            line = dir + line.substr(staged.size());
    if (!check->Successful) return refuse(check->GetErrorText());
    between(TInstallStep::Verified, staged);
    // What was checked must have been the run's own folder, and the target's parent must still be
    // the folder the path shows.
    if (changed() || !LeadsTo(folders.ParentPath(), folders.Parent())) return refuse(T(115) + "\r\n\r\n" + dir);
    // Whole and checked: now it takes the target's name, unless something else has it meanwhile.
    if (const int error = folders.Place(); error != 0) {
        const int id = folders.TargetTaken();
        return taken(error == ESTALE ? 115 : id != 0 ? id : 102);
    }
    between(TInstallStep::Placed, dir);
    if (!LeadsTo(dir, folders.Target())) return refuse(T(115) + "\r\n\r\n" + dir);
    folders.Finish();
    result.Successful = true;
    fInstallationSuccessful = true;
    // The launcher's icon is written into this very folder later.
    fTargetFolder = folders.DupTarget();
    return result;
}

std::string TPavilexPackage::CreateShortcuts() {
    if (!fInstallationSuccessful) return {};
    const std::string target = JoinPath(fInstallationDirectory, "RURADEVI.EXE");
    const std::string desktop = GetSpecialFolderPath(os::CSIDL_DESKTOPDIRECTORY);
    std::string linkFile = desktop + "RurAdevi.desktop";
    std::string icon, description;
    try {
        const std::string konstant = AddBackslash(JoinPath(fInstallationDirectory, "KONSTANT"));
        if (DirPresent(konstant) && FilePresent(JoinPath(konstant, "Programm.dat"))) {
            const int16_t number = ReadVersionFile(konstant);
            // An unknown number must not end the program after a good installation: no report,
            // the launcher falls back to the plain name below.
            const int distribution = ProgNrToProgramDistribution(number, false);
            if (number < 0 || number > 255 || distribution < 0 || distribution > 255)
                throw std::runtime_error("Invalid ProgNr: " + std::to_string(number));
            description = ProgrammArtToName(PrognrToProgrammArt(static_cast<uint8_t>(number), false));
            linkFile = desktop + MakeValidFileName(description) + ".desktop";
            if (fTargetFolder >= 0 &&
                WriteInstallationIcon(static_cast<uint8_t>(distribution), konstant, fTargetFolder, kLauncherIcon))
                icon = JoinPath(fInstallationDirectory, kLauncherIcon);
        }
    } catch (const std::exception& e) {
        DebugLog("CreateShortcuts: " + std::string(e.what()), 0);
        icon.clear();
    }
    if (!desktop.empty() && CreateLink(target, "", linkFile, description, icon)) return {};
    if (!desktop.empty() && CreateLink(target, "", desktop + "RurAdevi.desktop", "RurAdevi", "")) return {};
    return desktop.empty() ? T(151) : T(112) + "\r\n" + linkFile;
}

// GetSpecialFolderPath is the installation finder's (migration library).

bool CreateLink(const std::string& target, const std::string& arguments, const std::string& linkFile,
                const std::string& description, const std::string& iconFile) {
    os::TShellLink link;
    link.Target = std::filesystem::absolute(target).lexically_normal().string();
    link.WorkingDir = ExtractDirPart(link.Target);
    link.Description = description.empty() ? std::filesystem::path(target).stem().string() : description;
    link.IconFile = iconFile;
    // The installation's start program is a Windows program: on Linux it runs through wine.
    if (os::FoldCase(std::filesystem::path(target).extension().string()) == ".EXE") link.Runner = "wine";
    std::vector<std::string> args;
    if (!arguments.empty()) args.push_back(arguments);
    if (const std::string desktop = ExtractDirPart(linkFile); !desktop.empty()) os::MakeFolders(desktop);
    return os::WriteDesktopLauncher(linkFile, link, args);
}

}  // namespace quor
