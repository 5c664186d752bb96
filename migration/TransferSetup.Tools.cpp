#include "migration/TransferSetup.Tools.h"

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

void RemoveExcludedFiles(const std::string& directory, std::vector<std::string>& list) {
    const std::string objekte = os::FoldCase(JoinPath(directory, "objekte"));
    const std::string tmp = os::FoldCase(JoinPath(directory, "tmp"));
    std::vector<std::string> kept;
    kept.reserve(list.size());
    for (auto& entry : list) {
        if (HasExcludedExtension(entry)) continue;
        const std::string folded = os::FoldCase(entry);
        if (folded.find(objekte) != std::string::npos || folded.find(tmp) != std::string::npos) continue;
        kept.push_back(std::move(entry));
    }
    list = std::move(kept);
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

std::vector<std::string> ZipEntriesAsPaths(const std::string& directory, const std::vector<std::string>& entryNames) {
    std::vector<std::string> paths;
    paths.reserve(entryNames.size());
    for (const auto& name : entryNames) {
        std::string path = JoinPath(directory, name);
        while (path.size() > 1 && path.back() == PathDelim) path.pop_back();
        paths.push_back(std::move(path));
    }
    return paths;
}

bool ZipInstallation(const std::string& aZipPath, const std::string& aInstallationDirectory,
                     const std::vector<std::string>& aFilesToZip, std::string& error, TProgressBar* aProgressBar) {
    struct Outcome {
        bool ok = false;
        std::string error;
    };
    auto task = os::TThreadPool::Default().Run([&]() {
        Outcome o;
        o.ok = CreateZipFromFileList(aZipPath, aInstallationDirectory, aFilesToZip, false, aProgressBar, o.error, true,
                                     nullptr, "");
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
    return o.ok;
}

std::vector<std::string> FindDamagedZipEntries(const std::string& zipPath, const std::string& password) {
    zip::ZipArchive archive;
    std::vector<std::string> damaged;
    archive.OpenFile(zipPath);
    archive.SetPassword(ToSingleByteText(password));
    const auto& items = archive.Items();
    std::mutex lock;
    std::atomic<size_t> next{0};
    auto worker = [&]() {
        for (size_t i; (i = next.fetch_add(1)) < items.size();) {
            if (items[i].IsDirectory()) continue;
            try {
                archive.ExtractItem(items[i], [](const void*, size_t) {});
            } catch (const std::exception&) {
                std::lock_guard guard(lock);
                damaged.push_back(items[i].StoredName);
            }
        }
    };
    const unsigned threads = std::max(1u, std::min<unsigned>(std::thread::hardware_concurrency(), 8));
    std::vector<std::future<void>> jobs;
    for (unsigned t = 1; t < threads; ++t) jobs.push_back(os::TThreadPool::Default().Run(worker));
    worker();
    for (auto& j : jobs) j.get();
    return damaged;
}

TIntegrityCheckResult CheckZipIntegrity(const std::string& directory, const std::string& zipPath) {
    TIntegrityCheckResult result;
    if (!FilePresent(zipPath)) return result;
    const std::vector<std::string> dirList = ListInstallationFiles(directory);

    std::vector<std::string> zipList;
    try {
        TQuorAbbreviaUnZip unzipper;
        unzipper.SetUsePassword(ZipContainerPassword());
        unzipper.SetFileName(zipPath);
        std::vector<std::string> names;
        for (const auto& info : unzipper.FilesList()) names.push_back(info->FileName);
        // An entry whose data does not read back intact is as good as missing.
        const auto damaged =
            FoldedSet(ZipEntriesAsPaths(directory, FindDamagedZipEntries(zipPath, ZipContainerPassword())));
        for (auto& path : ZipEntriesAsPaths(directory, names))
            if (!damaged.contains(os::FoldCase(path))) zipList.push_back(std::move(path));
    } catch (const std::exception&) {
        // A zip that cannot be read holds nothing of the installation.
        zipList.clear();
    }

    CollectListDifferences(dirList, zipList, result.Differences);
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

}  // namespace quor
