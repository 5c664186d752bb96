/*
 * Gives the program one locked entry point to the drawings of a container and, above it, a handler
 * that finds, creates and opens that entry point on demand. The facade picks its resource once, at
 * construction, and then forwards calls to it through Locked, so that threads sharing a facade
 * take turns. Entry data given as loose values is first built into an index entry, and the
 * AddEntry overloads meet in the one that takes ownership of it. The handler derives the container
 * name from another file's name, remembers whether the container exists, and drops or reopens the
 * facade when the name changes.
 */
#include "masterdata/QuorCadZip.h"

#include <cstdio>
#include <random>

#include <sys/random.h>
#include <unistd.h>

#include "base/Basics.CodeTables.h"
#include "database/st_vcs.types.h"
#include "base/winlog.h"
#include "files/FBasics.h"
#include "masterdata/QuorCadZip.Resource.QczService.h"
#include "masterdata/QuorCadZip.Resource.Zip.h"
#include "xml/yqxml.h"

namespace quor {

namespace {

// Puts the container's extension in place of the one the name has, or appends it when there is
// none. "/data/stamm.dat" gives "/data/stamm.QCZ".
std::string WithQczExt(const std::string& name) {
    // An empty name stays empty, which GetQczExists relies on to tell that no container is named.
    if (name.empty()) return name;
    auto slash = name.find_last_of("/\\");
    auto dot = name.find_last_of('.');
    // A dot before the last separator belongs to a folder, not to the file: "/data.v2/stamm"
    // becomes "/data.v2/stamm.QCZ", where cutting at that dot would give "/data.QCZ". Both kinds
    // of slash count as separators.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return name + ".QCZ";
    return name.substr(0, dot) + ".QCZ";
}
}  // namespace


// ---- facade ------------------------------------------------------------------------------------

tQuorCadZipFile::tQuorCadZipFile(int32_t aStammFileType, const std::string& fqFilename, bool aSupportsQCZService,
                                 TChangeEvent aOnChangeEvent)
    : fStammFileType(aStammFileType) {
    // The choice holds for the life of the object. The service is used only when the caller allows
    // it and the run is unattended; otherwise the container is worked on as a file.
    if (aSupportsQCZService && IsUnattendedRun())
        fResource = std::make_unique<TQuorCadZipQCZServiceResource>(aStammFileType, fqFilename, std::move(aOnChangeEvent));
    else
        fResource = std::make_unique<TQuorCadZipFileResource>(aStammFileType, fqFilename, std::move(aOnChangeEvent));
}

// Takes over a resource made by the caller. It must not be null: the destructor and the forwarding
// methods use it unchecked.
tQuorCadZipFile::tQuorCadZipFile(int32_t aStammFileType, std::unique_ptr<IQuorCadZipResource> aResource)
    : fResource(std::move(aResource)), fStammFileType(aStammFileType) {}

tQuorCadZipFile::~tQuorCadZipFile() {
    // The guard ends with this body, before the members are destroyed, so the mutex is free again
    // by the time it goes itself.
    std::lock_guard<std::recursive_mutex> g(fCriticalSection);
    try {
        // Close can raise, and an exception leaving a destructor would end the program, so a
        // failure is only logged.
        if (fResource->IsOpen()) fResource->Close();
    } catch (const std::exception& e) {
        DebugLog(std::string("tQuorCadZipFile.Destroy: ") + e.what(), 42);
    }
}

// Returns 32 upper-case hex digits without braces or hyphens, made of two 64-bit halves.
std::string tQuorCadZipFile::GenerateFileGuid() {
    // Fresh random bits for every GUID: a generator seeded once would hand forked programs (and
    // their parent) the same sequence, and their drawings the same names.
    uint64_t bits[2] = {0, 0};
    // A short read counts as a failure just like an error return; both halves are then drawn anew
    // below, so a partly filled buffer is never used.
    if (::getrandom(bits, sizeof bits, 0) != static_cast<ssize_t>(sizeof bits)) {
        thread_local std::mt19937_64 rng;
        thread_local pid_t seededFor = 0;
        // No process has the id 0, so the first use in each thread seeds the generator. A forked
        // child inherits the parent's generator state but has another id, and therefore seeds
        // again.
        if (seededFor != ::getpid()) {
            seededFor = ::getpid();
            // The process id goes into the upper 32 bits, where the random device's 32-bit value
            // does not reach, so neither hides the other.
            rng.seed(std::random_device{}() ^ (static_cast<uint64_t>(seededFor) << 32));
        }
        bits[0] = rng();
        bits[1] = rng();
    }
    uint64_t a = bits[0], b = bits[1];
    // Replaces the fourth hex digit from the right: a half ending in CDEF then ends in 4DEF.
    a = (a & ~0xF000ull) | 0x4000ull;                        // version 4
    // Sets the top two bits to 10, so the second half starts with 8, 9, A or B; a leading F, for
    // example, becomes B.
    b = (b & 0x3FFFFFFFFFFFFFFFull) | 0x8000000000000000ull;  // variant
    // 32 digits and the terminating zero. The width of 016 in the format keeps leading zeros, so
    // the length never varies.
    char buf[33];
    std::snprintf(buf, sizeof buf, "%016llX%016llX", static_cast<unsigned long long>(a),
                  static_cast<unsigned long long>(b));
    return buf;
}

void tQuorCadZipFile::Open() { Locked([&] { fResource->Open(); }); }
void tQuorCadZipFile::Open(const std::string& newFileName) { Locked([&] { fResource->Open(newFileName); }); }
bool tQuorCadZipFile::isOpen() { return Locked([&] { return fResource->IsOpen(); }); }
void tQuorCadZipFile::Close() { Locked([&] { fResource->Close(); }); }
// These three run under the lock too: the resource is not thread-safe, and a storage switch or a
// service call racing with a locked operation would corrupt it.
int32_t tQuorCadZipFile::GetFileSize(const std::string& aSupplier) {
    return Locked([&] { return fResource->GetFileSize(aSupplier); });
}
void tQuorCadZipFile::SetUseTmpZipDir(bool Value) { Locked([&] { fResource->SetUseTmpZipDir(Value); }); }

bool tQuorCadZipFile::DoesSupplierSupportQcz(const std::string& aSupplier) {
    return Locked([&] {
        // On a client without the server role the global settings answer for the one supplier they
        // name, without asking the resource. Any other supplier, or missing settings, falls
        // through to the resource.
        if (IsVCSClientWithoutServerRole()) {
            if (const auto* settings = GetGlobalSettings()) {
                if (settings->vcs.onlyherst == DecodeFileTextOem(aSupplier)) return settings->vcs.UsesQcz;
            }
        }
        return fResource->DoesSupplierSupportQcz(aSupplier);
    });
}

int32_t tQuorCadZipFile::GetStammFileType() { return Locked([&] { return fResource->GetStammFileType(); }); }
void tQuorCadZipFile::SetStammfiletype(int32_t Value) {
    Locked([&] {
        // The type is kept here and in the resource; both change under one lock so that no other
        // locked call sees them differ.
        fStammFileType = Value;
        fResource->SetStammfileType(Value);
    });
}

TIndexXmlDbEntryList tQuorCadZipFile::GetEntries(const std::string& aSupplier) {
    return Locked([&] { return fResource->GetEntries(aSupplier); });
}

int32_t tQuorCadZipFile::GetFileGuidTimestamp(const std::string& aSupplier, const std::string& fileGuid) {
    // An empty GUID names no drawing and is answered with -1 before the lock is taken.
    if (fileGuid.empty()) return -1;
    return Locked([&] { return fResource->GetTimeStamp(aSupplier, fileGuid); });
}

// Searches the supplier's entries in list order. Several entries can refer to one drawing, and the
// first match wins. The caller gets a pointer to the entry, not a copy, and the lock is no longer
// held when it is used.
TIndexXmlDbEntry* tQuorCadZipFile::GetFileGuidEntry(const std::string& aSupplier, const std::string& aFileGuid) {
    if (aFileGuid.empty()) return nullptr;
    // The return type is spelled out because the two returns, a pointer and nullptr, would not
    // deduce to one type.
    return Locked([&]() -> TIndexXmlDbEntry* {
        for (auto* e : fResource->GetEntries(aSupplier))
            if (e->guidFileName == aFileGuid) return e;
        return nullptr;
    });
}

int32_t tQuorCadZipFile::GetFileGuidRefCount(const std::string& aSupplier, const std::string& aFileGuid) {
    if (aFileGuid.empty()) return 0;
    return Locked([&] { return fResource->GetDrawingRefCount(aSupplier, aFileGuid); });
}

std::string tQuorCadZipFile::GetEntryFileGuid(const std::string& key, float FrameMaterialGroup, int32_t EnEVGroup,
                                              int32_t GllVar, int32_t SubSystem) {
    return Locked([&] { return fResource->GetEntryFileGuid(key, FrameMaterialGroup, EnEVGroup, GllVar, SubSystem); });
}
std::string tQuorCadZipFile::GetEntryFileGuid(const std::string& key, int32_t subItem) {
    return Locked([&] { return fResource->GetEntryFileGuid(key, subItem); });
}
std::string tQuorCadZipFile::GetEntryFileGuid(const TIndexXmlDbEntry& aDbEntry) {
    return Locked([&] { return fResource->GetEntryFileGuid(aDbEntry); });
}
// An entry counts as present when the resource finds a non-empty GUID for it.
bool tQuorCadZipFile::HasEntry(const TIndexXmlDbEntry& aDbEntry) { return !GetEntryFileGuid(aDbEntry).empty(); }

std::unique_ptr<os::TMemoryStream> tQuorCadZipFile::GetEntryStream(const std::string& key, float FrameMaterialGroup,
                                                                   int32_t EnEVGroup, int32_t GllVar,
                                                                   int32_t SubSystem) {
    return Locked([&] { return fResource->GetEntryStream(key, FrameMaterialGroup, EnEVGroup, GllVar, SubSystem); });
}
std::unique_ptr<os::TMemoryStream> tQuorCadZipFile::GetEntryStream(const std::string& key, int32_t subItem) {
    return Locked([&] { return fResource->GetEntryStream(key, subItem); });
}
std::unique_ptr<os::TMemoryStream> tQuorCadZipFile::GetEntryStream(const std::string& key) {
    return Locked([&] { return fResource->GetEntryStream(key); });
}
std::unique_ptr<os::TMemoryStream> tQuorCadZipFile::GetEntryStream(const TIndexXmlDbEntry& aDbEntry) {
    return Locked([&] { return fResource->GetEntryStream(aDbEntry); });
}
std::unique_ptr<os::TMemoryStream> tQuorCadZipFile::GetEntryStreamForGuid(const std::string& aSupplier,
                                                                          const std::string& fileGuid) {
    return Locked([&] { return fResource->GetEntryStreamForGuid(aSupplier, fileGuid); });
}

// The other AddEntry overloads and AddEntryFasTVerb end here, and this is where the lock is taken.
// The entry moves on to the resource, so the caller must not use it afterwards.
void tQuorCadZipFile::AddEntry(std::unique_ptr<TIndexXmlDbEntry> aEntry, os::TStream* aStream) {
    Locked([&] { fResource->AddEntry(std::move(aEntry), aStream); });
}

void tQuorCadZipFile::AddEntry(const std::string& nummer, const std::string& aFileGuid, os::TStream* aStream) {
    // -1 is the sub-item passed when the caller has none to name.
    AddEntry(nummer, -1, aFileGuid, aStream);
}

void tQuorCadZipFile::AddEntry(const std::string& nummer, int32_t subItem, const std::string& aFileGuid,
                               os::TStream* aStream) {
    // An empty number is skipped silently: no entry is made and the caller is not told.
    if (nummer.empty()) return;
    auto e = std::make_unique<TIndexXmlDbEntry>(nummer, aFileGuid, TIndexXmlDbEntry::GenerateMime(nummer));
    e->subIndex = subItem;
    AddEntry(std::move(e), aStream);
}

void tQuorCadZipFile::AddEntry(const std::string& nummer, float FrameMaterialGroup, int32_t EnEVGroup,
                               int32_t GllVar, int32_t SubSystem, const std::string& aFileGuid,
                               os::TStream* aStream) {
    // Only the four system fields are set here; the sub-index keeps the value the entry was
    // constructed with.
    auto e = std::make_unique<TIndexXmlDbEntry>(nummer, aFileGuid, TIndexXmlDbEntry::GenerateMime(nummer));
    e->system_MaterialGroup = FrameMaterialGroup;
    e->system_EnEVGroup = EnEVGroup;
    e->system_GllVar = GllVar;
    e->system_SubSystem = SubSystem;
    AddEntry(std::move(e), aStream);
}

void tQuorCadZipFile::AddEntryFasTVerb(const std::string& nummer, int32_t FasTVerbKind, int32_t FasTVerbNumber,
                                       const std::string& aFileGuid, os::TStream* aStream) {
    auto e = std::make_unique<TIndexXmlDbEntry>(nummer, aFileGuid, TIndexXmlDbEntry::GenerateMime(nummer));
    e->system_FasTVerbArt = FasTVerbKind;
    e->system_FasTVerbNr = FasTVerbNumber;
    AddEntry(std::move(e), aStream);
}

bool tQuorCadZipFile::AddEntryRef(const std::string& nummer, int32_t subItem, const std::string& fileGuid) {
    auto e = std::make_unique<TIndexXmlDbEntry>(nummer, fileGuid, TIndexXmlDbEntry::GenerateMime(nummer));
    e->subIndex = subItem;
    Locked([&] { fResource->AddEntryRef(std::move(e)); });
    return false;
}

bool tQuorCadZipFile::UpdateEntry(const TIndexXmlDbEntry& aDbEntry, os::TStream* aStream) {
    return Locked([&] { return fResource->UpdateEntry(aDbEntry, aStream); });
}
bool tQuorCadZipFile::UpdateEntry(const std::string& nummer, int32_t subItem, os::TStream* aStream) {
    return Locked([&] { return fResource->UpdateEntry(nummer, subItem, aStream); });
}
bool tQuorCadZipFile::UpdateEntry(const std::string& nummer, float FrameMaterialGroup, int32_t EnEVGroup,
                                  int32_t GllVar, int32_t SubSystem, os::TStream* aStream) {
    return Locked([&] { return fResource->UpdateEntry(nummer, FrameMaterialGroup, EnEVGroup, GllVar, SubSystem, aStream); });
}
bool tQuorCadZipFile::UpdateEntryFasTVerb(const std::string& nummer, int32_t FasTVerbKind, int32_t FasTVerbNumber,
                                          os::TStream* aStream) {
    return Locked([&] { return fResource->UpdateEntryFasTVerb(nummer, FasTVerbKind, FasTVerbNumber, aStream); });
}
bool tQuorCadZipFile::RemoveEntry(const TIndexXmlDbEntry& aDbEntry) {
    return Locked([&] { return fResource->RemoveEntry(aDbEntry); });
}
bool tQuorCadZipFile::RemoveEntry(const std::string& nummer, int32_t FrameMaterialGroup, int32_t EnEVGroup,
                                  int32_t GllVar, int32_t SubSystem) {
    return Locked([&] { return fResource->RemoveEntry(nummer, FrameMaterialGroup, EnEVGroup, GllVar, SubSystem); });
}
bool tQuorCadZipFile::RemoveEntry(const std::string& nummer, int32_t subItem) {
    return Locked([&] { return fResource->RemoveEntry(nummer, subItem); });
}
bool tQuorCadZipFile::RemoveEntry(const std::string& nummer) {
    return Locked([&] { return fResource->RemoveEntry(nummer); });
}

// ---- handler -----------------------------------------------------------------------------------

TQCZFileHandler::TQCZFileHandler(std::function<int32_t()> aStammFileType) : fStammFileTypeFn(std::move(aStammFileType)) {}
// Wraps the fixed number in a function, so that both constructors leave the same member to ask.
// The function form can give another value later; this one cannot.
TQCZFileHandler::TQCZFileHandler(int32_t aStammFileType) : fStammFileTypeFn([aStammFileType] { return aStammFileType; }) {}
TQCZFileHandler::~TQCZFileHandler() = default;

void TQCZFileHandler::SetQCZName(const std::string& Value) { fQCZName = WithQczExt(Value); }
void TQCZFileHandler::SetQCZStammName(const std::string& Value) { fQCZStammName = WithQczExt(Value); }

// Remembers the answer in three states: 0 not yet looked up, 1 present, -1 absent. The disk is
// asked only in state 0, and ReInit goes back to 0 for its new name.
bool TQCZFileHandler::GetQczExists() {
    if (fQCZDoesExist == 0) {
        fQCZDoesExist = !fQCZName.empty() && FilePresent(fQCZName) ? 1 : -1;
        // With the service in an unattended run the container counts as present whatever the local
        // disk shows.
        if (IsUnattendedRun() && fSupportsQCZService) fQCZDoesExist = 1;
    }
    return fQCZDoesExist == 1;
}

// Makes the facade at first need and opens it when the container exists. With false the result is
// null while there is neither an object nor a container; with true an object comes back in any
// case, but stays closed without a container. The handler keeps ownership, and ReAssign or ReInit
// may destroy the object, so the pointer should not be kept across them.
tQuorCadZipFile* TQCZFileHandler::GetQuorCadZipFile(bool aCreateIfNotExists) {
    if (!fQuorCadZipFile && (aCreateIfNotExists || GetQczExists())) {
        // The callback holds this handler's address, so the handler must stay in place for as long
        // as the facade can report changes. The file type is read once, at this moment.
        fQuorCadZipFile = std::make_unique<tQuorCadZipFile>(Stammfiletype(), fQCZName, fSupportsQCZService,
                                                            [this](void*) { fChanged = true; });
    }
    if (fQuorCadZipFile && GetQczExists() && !fQuorCadZipFile->isOpen()) fQuorCadZipFile->Open();
    return fQuorCadZipFile.get();
}

void TQCZFileHandler::Open() {
    if (auto* f = GetQuorCadZipFile(false)) {
        // Matters for an object made earlier without a container: GetQuorCadZipFile leaves that
        // one closed, and it is opened here.
        if (!f->isOpen()) f->Open();
    }
}

bool TQCZFileHandler::DoesSupplierSupportQcz(std::string_view aSupplier) {
    auto* f = GetQuorCadZipFile(false);
    // Only the first three characters identify the supplier, so "ABC123" is asked as "ABC"; a
    // shorter text is passed whole. Without a container the answer is false.
    return f ? f->DoesSupplierSupportQcz(std::string(aSupplier.substr(0, 3))) : false;
}

// Without a container beside the new name the object goes, as in ReInit: kept, it would still
// name the old folder's container and write there at its next change.
void TQCZFileHandler::ReAssign(const std::string& aFqFilename) {
    if (!fQuorCadZipFile) return;
    std::string name = WithQczExt(aFqFilename);
    if (FilePresent(name))
        fQuorCadZipFile->Open(name);
    else
        fQuorCadZipFile.reset();
}

// Unlike ReAssign, takes the new name as the handler's own, even when no container object exists
// yet.
void TQCZFileHandler::ReInit(const std::string& aFqFilename) {
    fQCZName = WithQczExt(aFqFilename);
    if (fQuorCadZipFile) {
        if (FilePresent(fQCZName)) fQuorCadZipFile->Open(fQCZName);
        else fQuorCadZipFile.reset();
    }
    // The remembered answer belonged to the old name; the next GetQczExists looks again.
    fQCZDoesExist = 0;
}

// True only when something was open and has been closed. The object stays, so the next
// GetQuorCadZipFile can open it again.
bool TQCZFileHandler::CloseContainer() {
    if (fQuorCadZipFile && fQuorCadZipFile->isOpen()) {
        fQuorCadZipFile->Close();
        return true;
    }
    return false;
}

}  // namespace quor
