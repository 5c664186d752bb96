#include "xml/AutosaveXml.h"

#include "base/winlog.h"
#include "files/FBasics.h"
#include "files/SharedFileChange.h"
#include "files/PATHES.h"
#include "xml/QuorXmlSax.h"
#include "xml/FileSettingsResourceProvider.h"
#include "platform/os/AtomicFile.h"
#include "platform/os/WinError.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>

namespace quor {

namespace {

constexpr int32_t kLogCategory = 22;
std::unique_ptr<TAutosaveXml> gAutosaveXml;

bool WellFormedBytes(const std::string& bytes) {
    if (bytes.empty()) return false;
    os::TMemoryStream m;
    m.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    TQuorBaseSaxReader reader(&m);
    try {
        reader.Parse();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool Missing(uint32_t error) { return error == os::ERROR_FILE_NOT_FOUND || error == os::ERROR_PATH_NOT_FOUND; }

// The work copy of this program: several programs of the user share the local folder, and a
// copy shared by them would hand one program what another was about to write.
std::string OwnWorkCopyName(const std::string& aPath) {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    char tail[40];
    std::snprintf(tail, sizeof tail, ".%d.%012llx.work", static_cast<int>(getpid()),
                  static_cast<unsigned long long>(rng() & 0xFFFFFFFFFFFFull));
    return JoinPath(GetPathLocTmp(), os::HiddenSideName(GetLastPathPart(aPath), tail));
}

// Work copies that killed programs left: of this exact name form and not touched for an hour
// (a live program writes its copy and reads it back within one open or save).
void RemoveLeftoverWorkCopies(const std::string& aPath) {
    const std::string prefix = os::HiddenSideName(GetLastPathPart(aPath), "."),
                      whole = "." + GetLastPathPart(aPath) + ".";  // earlier versions' form of a long name
    std::error_code ec;
    const auto now = std::filesystem::file_time_type::clock::now();
    std::filesystem::directory_iterator it(GetPathLocTmp(), ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const auto& e = *it;
        const std::string name = e.path().filename().string();
        const std::string& own = name.compare(0, whole.size(), whole) == 0 ? whole : prefix;
        if (name.size() <= own.size() + 5 || name.compare(0, own.size(), own) != 0 ||
            name.compare(name.size() - 5, 5, ".work") != 0)
            continue;
        const std::string middle = name.substr(own.size(), name.size() - own.size() - 5);
        const auto dot = middle.find('.');
        if (dot == std::string::npos || dot == 0 || middle.size() - dot - 1 != 12 ||
            middle.find_first_not_of("0123456789") != dot ||
            middle.find_first_not_of("0123456789abcdef", dot + 1) != std::string::npos)
            continue;
        std::error_code ec2;
        const auto status = std::filesystem::symlink_status(e.path(), ec2);
        const auto age = std::filesystem::last_write_time(e.path(), ec2);
        if (!ec2 && (std::filesystem::is_regular_file(status) || std::filesystem::is_symlink(status)) &&
            now - age > std::chrono::hours(1))
            std::filesystem::remove(e.path(), ec2);
    }
}

}  // namespace

TAutosaveXml::TAutosaveXml(const std::string& aPath)
    : fPath(aPath),
      fRemoteFileName(JoinPath(ExtractDirPart(aPath), GetLastPathPart(aPath))),
      fLocalFilename(OwnWorkCopyName(aPath)) {}

TAutosaveXml::~TAutosaveXml() = default;

TQuorXMLNode* TAutosaveXml::DocumentNode() {
    Open();
    return fXml->DocumentNode();
}

TQuorXMLDocument* TAutosaveXml::Document() {
    Open();
    return fXml->Document();
}

std::string TAutosaveXml::RestoreFromBackups(const std::string& aDamaged, bool& aUnread) {
    aUnread = false;
    for (const char* ext : {".bak", ".bk1", ".bk2"}) {
        std::string backup;
        uint32_t error = 0;
        if (!ReadWholeFileNet(fRemoteFileName + ext, backup, error)) {
            if (Missing(error)) continue;
            DebugLog("AUTOSAVE: " + fRemoteFileName + ext + " not readable: " + os::SysErrorMessage(error), kLogCategory);
            aUnread = true;
            return {};
        }
        // Another program may have saved or restored meanwhile: its file is taken, not replaced
        // (looked at and replaced under the file's writer lock, so no save slips in between).
        std::string taken;
        bool looked = false;
        const bool restored = ChangeSharedFile(
            fRemoteFileName,
            [&](bool exists, const std::string& now, std::string& next) {
                looked = true;
                if (exists && now != aDamaged && WellFormedBytes(now)) {
                    taken = now;
                    return false;
                }
                next = backup;
                return true;
            },
            {}, error);
        if (!taken.empty()) return taken;
        if (!looked) {
            aUnread = true;
            return {};
        }
        if (!restored)
            DebugLog("AUTOSAVE: restoring " + fRemoteFileName + ext + " failed: " + os::SysErrorMessage(error),
                     kLogCategory);
        return backup;
    }
    return {};
}

bool TAutosaveXml::Load(const std::string& aBytes) {
    std::shared_ptr<ISettingsResourceProvider> provider = ResolveSettingsResourceProvider();
    if (!provider) {
        DebugLog("AUTOSAVE: no settings resource provider registered; " + fRemoteFileName + " not read", kLogCategory);
        return false;
    }
    uint32_t error = 0;
    ForceDirPath(ExtractDirPart(fLocalFilename));
    if (!ReplaceFileNet(fLocalFilename, aBytes, error)) {
        // A full local disk, say: the work copy would have held exactly the bytes read, so they
        // are loaded as they are rather than lost.
        DebugLog("AUTOSAVE: work copy " + fLocalFilename + " not written: " + os::SysErrorMessage(error), kLogCategory);
        os::TMemoryStream m;
        m.WriteBuffer(aBytes.data(), static_cast<int64_t>(aBytes.size()));
        return fXml->LoadFromStream(m, true) && fXml->DocumentNode();
    }
    std::unique_ptr<os::TStream> stream = provider->OpenStream(fLocalFilename, srmRead);
    const bool loaded = stream && fXml->LoadFromStream(*stream, true) && fXml->DocumentNode();
    stream.reset();
    EraseFilePlain(fLocalFilename);
    return loaded;
}

void TAutosaveXml::Open() {
    if (fXml) return;
    fXml = std::make_unique<TQuorXMLNeu>("", "AUTOSAVE", "UTF-16", nullptr);

    // Read once and whole: a file replaced by rename is the old or the new one, never a mix, and
    // a program that saves meanwhile is neither waited for nor taken for damage.
    std::string bytes;
    uint32_t error = 0;
    const bool read = ReadWholeFileNet(fRemoteFileName, bytes, error);
    if (!read && !Missing(error)) {
        // Not permitted, not a regular file, or held by others past the time-out: no damage. The
        // document starts empty and is never written over the file it could not read.
        DebugLog("AUTOSAVE: " + fRemoteFileName + " not readable: " + os::SysErrorMessage(error), kLogCategory);
        fRemoteUnread = true;
        return;
    }
    if (!read || !WellFormedBytes(bytes)) {
        if (read) {
            // Keep the damaged master beside its backups before the newest backup replaces it.
            if (!ReplaceFileNet(fRemoteFileName + ".damaged", bytes, error))
                DebugLog("AUTOSAVE: keeping the damaged file failed: " + os::SysErrorMessage(error), kLogCategory);
        }
        bool unread = false;
        bytes = RestoreFromBackups(read ? bytes : std::string(), unread);
        if (unread) {
            fRemoteUnread = true;
            return;
        }
    }

    RemoveLeftoverWorkCopies(fPath);
    if (!WellFormedBytes(bytes)) return;  // first run: the new document is all there is
    if (!Load(bytes)) {
        // What the file holds never reached the document: it starts empty and is never written
        // over the file, so a later save cannot replace the user's settings with nothing.
        fRemoteUnread = true;
        fXml = std::make_unique<TQuorXMLNeu>("", "AUTOSAVE", "UTF-16", nullptr);
    }
}

void TAutosaveXml::Save() {
    if (!fXml) return;
    if (fRemoteUnread) {
        DebugLog("AUTOSAVE: " + fRemoteFileName + " was not read and is not written", kLogCategory);
        return;
    }
    std::shared_ptr<ISettingsResourceProvider> provider = ResolveSettingsResourceProvider();
    if (!provider) {
        DebugLog("AUTOSAVE: no settings resource provider registered; nothing saved", kLogCategory);
        return;
    }
    try {
        os::TMemoryStream m;
        fXml->SaveToStream(m);
        m.SetPosition(0);
        ForceDirPath(ExtractDirPart(fLocalFilename));
        provider->WriteStreamToFile(fLocalFilename, m);
    } catch (const std::exception& e) {
        // The layout of windows is not worth ending the program for.
        DebugLog("AUTOSAVE: writing " + fLocalFilename + " failed: " + e.what(), kLogCategory);
        return;
    }
    std::string bytes;
    uint32_t error = 0;
    const bool read = ReadWholeFileNet(fLocalFilename, bytes, error);
    EraseFilePlain(fLocalFilename);
    if (!read || !WellFormedBytes(bytes)) return;  // the master and its backups stay as they are
    // The bytes written, not the work copy's time and size: two saves within the resolution of
    // the file time would otherwise look alike. The backup copies turn only once the new file is
    // whole, so a failed save keeps every generation.
    TSharedFileWrite how;
    how.Generations = StandardBackupGenerations;
    if (!WriteWholeSharedFile(fRemoteFileName, bytes, how, error)) {
        // The master stays as it was: replaced whole or not at all.
        DebugLog("AUTOSAVE: writing " + fRemoteFileName + " failed: " + os::SysErrorMessage(error), kLogCategory);
    }
}

TAutosaveXml* GetAutosaveXml() {
    if (!gAutosaveXml) gAutosaveXml = std::make_unique<TAutosaveXml>(JoinPath(GetPathUserPref(), "AUTOSAVE.XML"));
    return gAutosaveXml.get();
}

void FreeAutosaveXml() { gAutosaveXml.reset(); }

}  // namespace quor
