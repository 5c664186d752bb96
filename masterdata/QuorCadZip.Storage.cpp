#include "masterdata/QuorCadZip.Storage.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <vector>

#include "base/Exception.h"
#include "base/winlog.h"
#include "files/FBasics.h"
#include "files/PATHES.h"
#include "files/ZipUnit.h"

namespace quor {

namespace fs = std::filesystem;

// The unzipper with exact access to one entry and its date.
class TQczUnZip : public TQuorAbbreviaUnZipBuffered {
public:
    const zip::ZipItem* FindItem(const std::string& name) const {
        // The archive's index ignores case; the container's names are exact.
        int i = AbUnZipper->Find(name);
        if (i < 0) return nullptr;
        if (AbUnZipper->Items()[static_cast<std::size_t>(i)].StoredName == name)
            return &AbUnZipper->Items()[static_cast<std::size_t>(i)];
        for (const auto& item : AbUnZipper->Items())
            if (item.StoredName == name) return &item;
        return nullptr;
    }
    // The entry's bytes; nil when missing, empty or the password does not fit. An entry larger
    // than the framework's in-memory limit is refused before anything is unpacked.
    std::unique_ptr<os::TMemoryStream> Read(const std::string& name) const {
        const zip::ZipItem* item = FindItem(name);
        if (!item || item->IsDirectory()) return nullptr;
        const uint64_t size = item->State == zip::ItemState::AddFromStream && item->Data ? item->Data->size()
                                                                                          : item->UncompressedSize;
        if (size > static_cast<uint64_t>(MaxZipEntryInMemory()))
            throw EZipError("Drawing container: entry \"" + name + "\" is too large to unpack into memory (" +
                            std::to_string(size) + " bytes, at most " + std::to_string(MaxZipEntryInMemory()) + ")");
        auto stream = std::make_unique<os::TMemoryStream>();
        try {
            AbUnZipper->ExtractItem(*item, [&](const void* data, std::size_t n) {
                stream->WriteBuffer(data, static_cast<int64_t>(n));
            });
        } catch (const zip::ZipInvalidPassword&) {
            return nullptr;
        } catch (const zip::ZipError& e) {
            throw EZipError(e.what());
        }
        if (stream->Size() == 0) return nullptr;
        stream->SetPosition(0);
        return stream;
    }
};

void CheckQczEntryName(const std::string& anEntry) {
    bool bad = anEntry.empty() || anEntry[0] == '/' || anEntry[0] == '\\' || anEntry.find(':') != std::string::npos;
    std::size_t start = 0;
    while (!bad && start <= anEntry.size()) {
        std::size_t end = anEntry.find_first_of("/\\", start);
        if (end == std::string::npos) end = anEntry.size();
        if (anEntry.compare(start, end - start, "..") == 0 && end - start == 2) bad = true;
        start = end + 1;
    }
    if (bad) throw Exception("Drawing container: refused entry name \"" + anEntry + "\"");
}

std::unique_ptr<os::TMemoryStream> CopyWholeStream(os::TStream& aStream) {
    auto m = std::make_unique<os::TMemoryStream>();
    aStream.SetPosition(0);
    m->CopyFrom(aStream, 0);
    m->SetPosition(0);
    return m;
}

namespace {
// The private folder is ours and its names are exact: plain file access, without the
// case-insensitive name resolution of the framework's file operations (a directory scan per call).
bool PlainFileExists(const std::string& name) {
    std::error_code ec;
    return fs::is_regular_file(name, ec);
}

std::unique_ptr<os::TMemoryStream> ReadPlainFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    if (!in) throw Exception("Cannot open file " + name + ": " + std::strerror(errno));
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    auto m = std::make_unique<os::TMemoryStream>();
    if (!bytes.empty()) m->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    m->SetPosition(0);
    return m;
}

void WritePlainFile(const std::string& name, os::TStream& aStream) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    if (!out) throw Exception("Cannot open file " + name + ": " + std::strerror(errno));
    aStream.SetPosition(0);
    char buf[65536];
    for (;;) {
        int32_t n = aStream.Read(buf, sizeof buf);
        if (n <= 0) break;
        out.write(buf, n);
    }
    out.close();
    if (!out) throw Exception("Cannot write file " + name + ": " + std::strerror(errno));
}

int64_t SizeOnDisk(const std::string& name) {
    std::error_code ec;
    auto s = fs::file_size(name, ec);
    return ec ? 0 : static_cast<int64_t>(s);
}
}  // namespace

// ---- zip storage ----------------------------------------------------------------------------

TQuorCadZipStorage::TQuorCadZipStorage(std::string aFqZipName) : fFqZipName(std::move(aFqZipName)) {}

TQuorCadZipStorage::~TQuorCadZipStorage() {
    try {
        Close();
    } catch (const std::exception& e) {
        DebugLog(std::string("TQuorCadZipStorage.Destroy: ") + e.what(), 42);
    }
}

void TQuorCadZipStorage::ReleaseWriter() {
    if (!fZipper) return;
    fZipper->DoZip();  // an error keeps the writer with its changes for the next release
    fZipper.reset();
}

bool TQuorCadZipStorage::EnterReading() {
    ReleaseWriter();
    if (fUnzipper) return true;
    if (!FilePresent(fFqZipName)) return false;
    auto reader = std::make_unique<TQczUnZip>();
    reader->SetFileName(fFqZipName);
    reader->SetUsePassword(ZipContainerPassword());
    fUnzipper = std::move(reader);
    return true;
}

void TQuorCadZipStorage::EnterWriting() {
    fUnzipper.reset();
    if (fZipper) return;
    auto writer = std::make_unique<TQuorAbbreviaZip>();
    writer->SetFileName(fFqZipName);
    writer->SetPassword(ZipContainerPassword());
    fZipper = std::move(writer);
}

std::unique_ptr<os::TMemoryStream> TQuorCadZipStorage::GetEntryContents(const std::string& anEntry) {
    if (!EnterReading()) return nullptr;
    return fUnzipper->Read(anEntry);
}

void TQuorCadZipStorage::AddOrReplaceEntry(const std::string& anEntry, os::TStream& aStream) {
    CheckQczEntryName(anEntry);
    EnterWriting();
    aStream.SetPosition(0);
    fZipper->AddFileFromStream(anEntry, aStream);
}

void TQuorCadZipStorage::DeleteEntry(const std::string& anEntry) {
    CheckQczEntryName(anEntry);
    EnterWriting();
    fZipper->RemoveFile(anEntry);
}

int32_t TQuorCadZipStorage::GetTimestamp(const std::string&, const std::string& anEntry) {
    if (fUnzipper) {
        const zip::ZipItem* item = fUnzipper->FindItem(anEntry);
        return item ? item->FileDate() : -1;
    }
    if (fZipper) {
        for (const auto& info : fZipper->FilesList())
            if (info->FileName == anEntry) return info->FileAge;
    }
    return -1;
}

void TQuorCadZipStorage::Close() {
    ReleaseWriter();
    fUnzipper.reset();
}

int64_t TQuorCadZipStorage::GetZipSize(const std::string&) { return SizeOnDisk(fFqZipName); }

// ---- temporary-directory storage --------------------------------------------------------------

TQuorCadZipTmpDirStorage::TQuorCadZipTmpDirStorage(std::string aFqZipName) : fFqZipName(std::move(aFqZipName)) {}

TQuorCadZipTmpDirStorage::~TQuorCadZipTmpDirStorage() {
    try {
        Close();
    } catch (const std::exception& e) {
        DebugLog(std::string("TQuorCadZipTmpDirStorage.Destroy: ") + e.what(), 42);
    }
    // The folder is this process's own: it goes with the storage.
    if (!fTmpZipDir.empty()) return;
    std::error_code ec;
    fs::remove_all(TmpDirFor(), ec);
}

std::string TQuorCadZipTmpDirStorage::TmpDirFor() const {
    // Two containers of the same file name in different folders, or in two processes, must not
    // share (and wipe) one folder: the name carries a hash of the full path and the process id.
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : fFqZipName) h = (h ^ c) * 1099511628211ull;
    char buf[40];
    std::snprintf(buf, sizeof buf, "_%016llx_%ld", static_cast<unsigned long long>(h), static_cast<long>(getpid()));
    std::string stem = fs::path(fFqZipName).stem().string();
    return JoinPath(JoinPath(GetPathLocTmp(), "ExtractedQCZ"), stem + buf);
}

void TQuorCadZipTmpDirStorage::Open() {
    if (IsOpen()) return;
    std::string dir = TmpDirFor();
    if (DirPresent(dir)) {
        std::string err;
        KillDirContents(dir, err);
        if (!err.empty()) throw Exception("TQuorCadZipTmpDirStorage.Open: " + err);
    } else if (!ForceDirPath(dir)) {
        throw Exception("TQuorCadZipTmpDirStorage.Open: cannot create the folder " + dir);
    }
    if (FilePresent(fFqZipName) && SizeOnDisk(fFqZipName) > 0) {
        TQuorAbbreviaUnZipBuffered reader;
        reader.SetFileName(fFqZipName);
        reader.SetUsePassword(ZipContainerPassword());
        reader.SetOutputDir(dir);
        reader.SetRecreateDirs(true);
        reader.DoUnZip();
    }
    fTmpZipDir = dir;
}

std::string TQuorCadZipTmpDirStorage::GetFqEntryName(const std::string& anEntry) const {
    if (fTmpZipDir.empty()) throw Exception("TQuorCadZipTmpDirStorage.GetFqEntryName: The storage is not open");
    CheckQczEntryName(anEntry);
    return JoinPath(fTmpZipDir, anEntry);
}

std::unique_ptr<os::TMemoryStream> TQuorCadZipTmpDirStorage::GetEntryContents(const std::string& anEntry) {
    Open();
    std::string name = GetFqEntryName(anEntry);
    if (!PlainFileExists(name)) return nullptr;
    return ReadPlainFile(name);
}

void TQuorCadZipTmpDirStorage::AddOrReplaceEntry(const std::string& anEntry, os::TStream& aStream) {
    Open();
    std::string name = GetFqEntryName(anEntry);
    std::error_code ec;
    const auto size = fs::file_size(name, ec);
    if (!ec && static_cast<int64_t>(size) == aStream.Size()) {
        auto existing = ReadPlainFile(name);
        if (TStreamComparer::StreamsAreIdentical(*existing, aStream)) return;
    }
    if (anEntry.find_first_of("/\\") != std::string::npos) fs::create_directories(fs::path(name).parent_path(), ec);
    WritePlainFile(name, aStream);
    fChangedFilelist.insert(name);
    fToBeDeletedFilelist.erase(name);
}

void TQuorCadZipTmpDirStorage::DeleteEntry(const std::string& anEntry) {
    Open();
    std::string name = GetFqEntryName(anEntry);
    std::error_code ec;
    fs::remove(name, ec);
    fToBeDeletedFilelist.insert(name);
    fChangedFilelist.erase(name);
}

int32_t TQuorCadZipTmpDirStorage::GetTimestamp(const std::string&, const std::string& anEntry) {
    std::string name = GetFqEntryName(anEntry);
    if (!PlainFileExists(name)) return 0;
    int32_t time = 0, size = 0;
    uint32_t error = 0;
    return GetFileTimeSizePlainCode(name, time, size, error, false) ? time : 0;
}

void TQuorCadZipTmpDirStorage::Close() {
    if (!IsOpen()) return;
    if (!fChangedFilelist.empty() || !fToBeDeletedFilelist.empty()) {
        TQuorAbbreviaZip writer;
        writer.SetFileName(fFqZipName);
        writer.SetPassword(ZipContainerPassword());
        const std::string prefix = fTmpZipDir + "/";
        auto relative = [&](const std::string& full) {
            return full.compare(0, prefix.size(), prefix) == 0 ? full.substr(prefix.size()) : full;
        };
        for (const auto& full : fChangedFilelist) {
            auto in = ReadPlainFile(full);
            writer.AddFileFromStream(relative(full), *in);
        }
        for (const auto& full : fToBeDeletedFilelist) writer.RemoveFile(relative(full));
        writer.DoZip();  // a failure leaves the storage open with its changes
    }
    fChangedFilelist.clear();
    fToBeDeletedFilelist.clear();
    if (DirPresent(fTmpZipDir)) {
        std::string err;
        KillDirContents(fTmpZipDir, err);
    }
    fTmpZipDir.clear();
}

int64_t TQuorCadZipTmpDirStorage::GetZipSize(const std::string&) { return SizeOnDisk(fFqZipName); }

// ---- stream comparison -------------------------------------------------------------------------

bool TStreamComparer::StreamsAreIdentical(os::TStream& aStream1, os::TStream& aStream2) {
    if (aStream1.Size() != aStream2.Size()) return false;
    aStream1.SetPosition(0);
    aStream2.SetPosition(0);
    constexpr int32_t kBlock = 1 << 20;
    std::vector<char> a(kBlock), b(kBlock);
    bool same = true;
    for (;;) {
        int32_t n1 = aStream1.Read(a.data(), kBlock);
        int32_t n2 = aStream2.Read(b.data(), kBlock);
        if (n1 != n2 || std::memcmp(a.data(), b.data(), static_cast<std::size_t>(n1)) != 0) {
            same = false;
            break;
        }
        if (n1 == 0) break;
    }
    aStream1.SetPosition(0);
    aStream2.SetPosition(0);
    return same;
}

// ---- cache -------------------------------------------------------------------------------------

std::unique_ptr<os::TMemoryStream> TZipFileCacheEntry::CloneStream() const {
    if (!stream) return nullptr;
    auto m = std::make_unique<os::TMemoryStream>();
    if (stream->Size() > 0) m->WriteBuffer(stream->Memory(), stream->Size());
    return m;
}

namespace {
bool Matches(const TZipFileCacheEntry& e, const std::string& key, const std::string& guid) {
    return (!guid.empty() && guid == e.fileGuid) || (!key.empty() && key == e.LookupKey);
}
}  // namespace

TZipFileCacheEntry* TZipFileCache::GetEntry(const std::string& aLookupKey, const std::string& aGuidFilename) {
    if (aLookupKey.empty() && aGuidFilename.empty()) return nullptr;
    for (auto& e : cacheList)
        if (Matches(*e, aLookupKey, aGuidFilename)) return e.get();
    return nullptr;
}

void TZipFileCache::AddEntry(const std::string& aLookupKey, const std::string& guidFileName, os::TStream* stream) {
    if (aLookupKey.empty() && guidFileName.empty()) return;
    while (static_cast<int32_t>(cacheList.size()) >= fNumberOfCacheEntries) cacheList.pop_front();
    auto e = std::make_unique<TZipFileCacheEntry>();
    e->LookupKey = aLookupKey;
    e->fileGuid = guidFileName;
    if (stream) {
        const int64_t pos = stream->Position();
        e->stream = CopyWholeStream(*stream);
        stream->SetPosition(pos);
    }
    cacheList.push_back(std::move(e));
}

bool TZipFileCache::RemoveEntry(const std::string& aLookupKey, const std::string& aGuidFilename) {
    if (aLookupKey.empty() && aGuidFilename.empty()) return false;
    for (auto it = cacheList.begin(); it != cacheList.end(); ++it) {
        if (Matches(**it, aLookupKey, aGuidFilename)) {
            cacheList.erase(it);
            return true;
        }
    }
    return false;
}

}  // namespace quor
