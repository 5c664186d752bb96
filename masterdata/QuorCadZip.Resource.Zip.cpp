#include "masterdata/QuorCadZip.Resource.Zip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <limits>
#include <vector>

#include "base/Exception.h"
#include "base/winlog.h"
#include "platform/os/AtomicFile.h"
#include "platform/os/PathResolve.h"

namespace quor {

namespace {
// A name that can be a drawing's: an entry name in its one spelling, not the index's.
bool IsDrawingName(const std::string& guid) {
    return IsQczEntryName(guid) && !os::SameNameNoCase(guid, "Index.Xml");
}
}  // namespace

TQuorCadZipFileResource::TQuorCadZipFileResource(int32_t aType, const std::string& aFqFilename,
                                                 TChangeEvent aOnChangeEvent)
    : fFqFilename(os::ToPosixPath(aFqFilename)), fOnChangeEvent(std::move(aOnChangeEvent)), fStammFileType(aType) {
    fStorage = NewStorage();
    if (fStorage->GetZipSize({}) > 0) Open();
}

TQuorCadZipFileResource::~TQuorCadZipFileResource() {
    // A change the facade could not close is dropped (never packed behind the lock's back); the
    // lock goes with the object.
    if (fChanged && Buffered()) DebugLog("TQuorCadZipFileResource: unsaved changes of " + fFqFilename + " dropped", 42);
    if (fStorage && (fLock.Held() || Buffered())) fStorage->Discard();
    SetBasis(-1);
}

void TQuorCadZipFileResource::SetBasis(int aHandle) {
    if (fBasis >= 0) ::close(fBasis);
    fBasis = aHandle;
}

bool TQuorCadZipFileResource::LockedFileIsBasis() const {
    struct stat basis {}, locked {};
    return fBasis >= 0 && fLock.Held() && ::fstat(fBasis, &basis) == 0 && ::fstat(fLock.Handle(), &locked) == 0 &&
           basis.st_ino == locked.st_ino && basis.st_dev == locked.st_dev;
}

std::unique_ptr<IQuorCadZipStorage> TQuorCadZipFileResource::NewStorage() const {
    if (fUseTmpZipDir) return std::make_unique<TQuorCadZipTmpDirStorage>(fFqFilename);
    return std::make_unique<TQuorCadZipStorage>(fFqFilename);
}

void TQuorCadZipFileResource::RefuseDuringChange(const char* what) const {
    if (fUpdateDepth > 0)
        throw Exception(std::string("TQuorCadZipFileResource.") + what + ": the container " + fFqFilename +
                        " is in the middle of a change");
}

void TQuorCadZipFileResource::SetUseTmpZipDir(bool aValue) {
    if (aValue == fUseTmpZipDir) return;
    RefuseDuringChange("SetUseTmpZipDir");
    const bool wasOpen = IsOpen();
    Close();
    fUseTmpZipDir = aValue;
    fStorage = NewStorage();
    if (wasOpen) fStorage->Open();
}

void TQuorCadZipFileResource::Open() {
    RefuseDuringChange("Open");
    if (fChanged && Buffered()) SavePending();  // read again, but never at the cost of a change
    SetBasis(-1);
    fStorage->Open();
    xmlDb.Clear();
    fRetired.clear();
    fxmlDbHasToBeLoaded = true;
    fIndexDamaged = false;
    fGuidToStreamCache.Clear();
}

void TQuorCadZipFileResource::Open(const std::string& aFqFilename) {
    RefuseDuringChange("Open");
    if (IsOpen()) Close();
    fFqFilename = os::ToPosixPath(aFqFilename);
    fStorage->SetZipFilename(aFqFilename);
    Open();
}

void TQuorCadZipFileResource::Close() {
    if (fUpdateDepth > 0) return;  // the update's end saves
    if (Buffered()) {
        if (fChanged) SavePending();  // a failure keeps the changes for the next Close
        fStorage->Discard();          // packed already: the folder only goes
    } else {
        fStorage->Close();
    }
    ReleaseLock();
    SetBasis(-1);  // no handle stays open; the next read finds out whether the file changed
}

void TQuorCadZipFileResource::ReleaseLock() { fLock.Release(); }

void TQuorCadZipFileResource::LoadIndex(bool raise) {
    // The basis is taken first and the storage reads (or unpacks) after it, so the index read is
    // never older than the basis (a newer one only costs a reload at the next change).
    const std::string resolved = os::ResolvePath(fFqFilename);
    SetBasis(resolved.empty() ? -1 : ::open(resolved.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fStorage->HoldsFile(fBasis)) fStorage->Refresh();
    std::unique_ptr<os::TMemoryStream> contents;
    bool exists = false;
    try {
        contents = fStorage->GetEntryContents("Index.Xml");
        exists = contents || fStorage->EntryExists("Index.Xml");
    } catch (const EQczNoRoom& e) {
        // Nothing was read, and nothing is known to be damaged: the next use reads again.
        fxmlDbHasToBeLoaded = true;
        if (raise) throw;
        DebugLog(std::string("TQuorCadZipFileResource: ") + e.what(), 42);
        return;
    } catch (...) {
        TIndexXmlDb none;
        xmlDb.TakeOver(none, fRetired);
        fIndexDamaged = true;
        if (raise) throw;
        return;
    }
    TIndexXmlDb fresh;
    bool damaged = false;
    std::exception_ptr error;
    try {
        if (contents)
            fresh.LoadFromXml(*contents);
        else if (exists)  // empty, or another password
            throw EQczIndexDamaged("TQuorCadZipFileResource: the index of " + fFqFilename + " cannot be read");
    } catch (...) {
        damaged = true;
        error = std::current_exception();
    }
    xmlDb.TakeOver(fresh, fRetired);
    fIndexDamaged = damaged;
    if (error && raise) std::rethrow_exception(error);
}

bool TQuorCadZipFileResource::SavedElsewhere() const {
    struct stat named {};
    if (::stat(fFqFilename.c_str(), &named) != 0) {
        const std::string resolved = os::ResolvePath(fFqFilename);
        if (resolved.empty() || ::stat(resolved.c_str(), &named) != 0) return fBasis >= 0;
    }
    struct stat basis {};
    if (fBasis < 0 || ::fstat(fBasis, &basis) != 0) return named.st_size > 0;
    return named.st_ino != basis.st_ino || named.st_size != basis.st_size ||
           named.st_mtim.tv_sec != basis.st_mtim.tv_sec || named.st_mtim.tv_nsec != basis.st_mtim.tv_nsec;
}

void TQuorCadZipFileResource::FollowSaves() {
    // Outside a change a reader answers from the container as it was last saved, by whomever: an
    // index read before another program's save would list keys whose drawings it removed.
    if (fUpdateDepth > 0 || fLock.Held() || fxmlDbHasToBeLoaded) return;
    if (!SavedElsewhere()) return;
    if (fChanged && Buffered()) {
        Rebase();  // the pending changes stay, over what the other program saved
        return;
    }
    fGuidToStreamCache.Clear();
    fxmlDbHasToBeLoaded = true;
}

void TQuorCadZipFileResource::Rebase() {
    std::vector<std::string> written, deleted;
    fStorage->PendingEntries(written, deleted);
    // The basis is taken first, as at every read of the file (see LoadIndex).
    const std::string resolved = os::ResolvePath(fFqFilename);
    const int basis = resolved.empty() ? -1 : ::open(resolved.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    fGuidToStreamCache.Clear();
    TIndexXmlDb merged;
    try {
        fStorage->Rebase();
        auto contents = fStorage->GetEntryContents("Index.Xml");
        if (contents)
            merged.LoadFromXml(*contents);  // a damaged index raises: the changes wait for a readable one
        else if (fStorage->EntryExists("Index.Xml"))
            throw EQczIndexDamaged("TQuorCadZipFileResource: the index of " + fFqFilename + " cannot be read");
    } catch (...) {
        // The basis stays the file our index was read from: the next pack tries again.
        if (basis >= 0) ::close(basis);
        throw;
    }
    // Our keys over theirs; a drawing that lost a key here goes when no key points to it any more.
    std::vector<std::string> candidates = deleted;
    for (const auto& [key, entry] : fPendingKeys) {
        const auto& dict = merged.GetEntryDict();
        if (auto it = dict.find(key); it != dict.end()) {
            candidates.push_back(it->second->guidFileName);
            merged.Remove(*it->second);
        }
        if (entry) merged.Add(entry->clone());
    }
    candidates.insert(candidates.end(), written.begin(), written.end());
    for (const auto& guid : candidates)
        if (IsDrawingName(guid) && !merged.HasEntryWithGuid(guid)) fStorage->DeleteEntry(guid);
    xmlDb.TakeOver(merged, fRetired);
    fIndexDamaged = false;
    SetBasis(basis);
}

TIndexXmlDb& TQuorCadZipFileResource::GetXmlDb() {
    if (fxmlDbHasToBeLoaded) {
        fxmlDbHasToBeLoaded = false;
        LoadIndex(true);
    }
    return xmlDb;
}

void TQuorCadZipFileResource::Reload() {
    fStorage->Refresh();
    fGuidToStreamCache.Clear();
    fChanged = false;
    fPendingKeys.clear();
    fNotifyPending = false;
    fxmlDbHasToBeLoaded = false;
    LoadIndex(false);  // a damaged index refuses the change (CheckWritable)
}

void TQuorCadZipFileResource::BeginChange(bool locked) {
    if (fUpdateDepth == 0) {
        fLockedChange = locked || !Buffered();
        if (!fLockedChange) {
            FollowSaves();  // a single change in the private folder builds on the last save
        } else if (!fLock.Held()) {
            fLock.Acquire(fFqFilename);
            try {
                if (fChanged && Buffered()) {
                    // What came before is packed first: a failing update then drops only its own.
                    // That save replaced the file under the lock: the lock moves to the new file
                    // before this update saves again, or another program could lock and save it
                    // meanwhile and one of the two saves would be lost.
                    PackLocked();
                    fLock.Follow();
                }
                if (fxmlDbHasToBeLoaded || fIndexDamaged || !LockedFileIsBasis()) {
                    // Unchanged since we read or saved it: what we hold is the container as it is.
                    Reload();
                }
            } catch (...) {
                ReleaseLock();
                throw;
            }
        }
    }
    ++fUpdateDepth;
}

namespace {
// The file a container name stands for, through a link, as the atomic replacement resolves it.
std::string ReplacedFile(const std::string& name) {
    std::string target = os::ResolvePath(name);
    struct stat st {};
    if (!target.empty() && ::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char buf[PATH_MAX];
        if (::realpath(target.c_str(), buf)) target = buf;
    }
    return target;
}
}  // namespace

void TQuorCadZipFileResource::RemoveLeftoversOfKilledSaves() const {
    // Only a writer holding the lock saves: an unlocked temporary file beside is a killed save's.
    if (fLock.Held()) os::RemoveLeftoverTemporaries(ReplacedFile(fFqFilename));
}

void TQuorCadZipFileResource::SaveChanges() {
    if (fChanged) RemoveLeftoversOfKilledSaves();
    if (fChanged && !fIndexDamaged) {
        os::TMemoryStream m;
        xmlDb.SaveToXml(m);
        fStorage->AddOrReplaceEntry("Index.Xml", m);
    }
    try {
        fStorage->Commit();  // drawings and index in one replacement of the zip file
    } catch (...) {
        fStorage->DropChange("Index.Xml");  // written again by the next pack, from the index then
        throw;
    }
    fChanged = false;
    fPendingKeys.clear();
    if (const int saved = fStorage->TakeSavedFile(); saved >= 0) SetBasis(saved);
}

void TQuorCadZipFileResource::PackLocked() {
    if (!LockedFileIsBasis()) Rebase();  // another program saved since we read the file
    SaveChanges();
}

void TQuorCadZipFileResource::SavePending() {
    const bool held = fLock.Held();
    if (!held) fLock.Acquire(fFqFilename);
    try {
        PackLocked();
    } catch (...) {
        if (!held) ReleaseLock();
        throw;
    }
    if (!held) ReleaseLock();
}

void TQuorCadZipFileResource::EndUpdate(bool ok) {
    if (fUpdateDepth == 0 || --fUpdateDepth > 0) return;
    if (!fLockedChange) {
        // Kept in the private folder until the pack; a failed single change recorded nothing.
        const bool notify = ok && fNotifyPending;
        fNotifyPending = false;
        if (notify && fOnChangeEvent) fOnChangeEvent(this);
        return;
    }
    fLockedChange = false;
    std::exception_ptr error;
    if (ok) {
        try {
            SaveChanges();
        } catch (...) {
            error = std::current_exception();
        }
    }
    if (!ok || error) {
        // Dropped: the container is read again as it was saved.
        try {
            Reload();
        } catch (const std::exception& e) {
            DebugLog(std::string("TQuorCadZipFileResource: ") + e.what(), 42);
            fxmlDbHasToBeLoaded = true;
        }
    }
    ReleaseLock();
    if (error) std::rethrow_exception(error);
    // Told once the change is saved and the lock is gone: a handler may read, reopen or change
    // the container again without pulling the ground from under this change.
    const bool notify = ok && fNotifyPending;
    fNotifyPending = false;
    if (notify && fOnChangeEvent) fOnChangeEvent(this);
}

template <typename F>
bool TQuorCadZipFileResource::Changing(F&& f) {
    BeginChange(false);
    bool result;
    try {
        result = f();
    } catch (...) {
        EndUpdate(false);
        throw;
    }
    EndUpdate(true);  // a failed save raises: the change was not made
    return result;
}

void TQuorCadZipFileResource::CheckWritable() {
    GetXmlDb();
    if (fIndexDamaged)
        throw EQczIndexDamaged("TQuorCadZipFileResource: the index of " + fFqFilename +
                               " could not be read; the container refuses changes until it is opened again");
}

void TQuorCadZipFileResource::MarkChanged() {
    fChanged = true;
    fNotifyPending = true;
}

void TQuorCadZipFileResource::IndexAdd(std::unique_ptr<TIndexXmlDbEntry> entry) {
    if (Buffered()) fPendingKeys[entry->GetLookupKey()] = entry->clone();
    GetXmlDb().Add(std::move(entry));
}

void TQuorCadZipFileResource::IndexRemove(TIndexXmlDbEntry& entry) {
    if (Buffered()) fPendingKeys[entry.GetLookupKey()] = nullptr;
    GetXmlDb().Remove(entry);
}

int32_t TQuorCadZipFileResource::GetFileSize(const std::string& aSupplier) {
    int64_t size = fStorage->GetZipSize(aSupplier);
    if (size > std::numeric_limits<int32_t>::max()) throw ERangeError("TQuorCadZipFileResource.GetFileSize: Range check error");
    return static_cast<int32_t>(size);
}

TIndexXmlDbEntryList TQuorCadZipFileResource::GetEntries(const std::string&) {
    FollowSaves();
    TIndexXmlDbEntryList list;
    for (const auto& [key, e] : GetXmlDb().GetEntryDict()) list.push_back(e.get());
    return list;
}

int32_t TQuorCadZipFileResource::GetTimeStamp(const std::string& aSupplier, const std::string& aFileGuid) {
    if (!IsDrawingName(aFileGuid)) return fUseTmpZipDir ? 0 : -1;
    return fStorage->GetTimestamp(aSupplier, aFileGuid);
}

std::string TQuorCadZipFileResource::GetEntryFileGuid(const std::string& nummer, int32_t FasTVerbKind,
                                                      int32_t FasTVerbNumber) {
    return GetEntryFileGuid(MakeFasTVerbProbe(nummer, FasTVerbKind, FasTVerbNumber));
}

std::string TQuorCadZipFileResource::GetEntryFileGuid(const std::string& key, float FrameMaterialGroup,
                                                      int32_t EnEVGroup, int32_t GllVar, int32_t SubSystem) {
    return GetEntryFileGuid(MakeProbe(key, FrameMaterialGroup, EnEVGroup, GllVar, SubSystem));
}

std::string TQuorCadZipFileResource::GetEntryFileGuid(const std::string& key, int32_t subItem) {
    return GetEntryFileGuid(MakeProbe(key, subItem));
}

std::string TQuorCadZipFileResource::GetEntryFileGuid(const TIndexXmlDbEntry& aDbEntry) {
    FollowSaves();
    auto* e = GetXmlDb().Find(aDbEntry);
    return e ? e->guidFileName : std::string();
}

std::unique_ptr<os::TMemoryStream> TQuorCadZipFileResource::GetEntryStream(const std::string& aKey,
                                                                           float FrameMaterialGroup, int32_t EnEVGroup,
                                                                           int32_t GllVar, int32_t SubSystem) {
    return GetEntryStream(MakeProbe(aKey, FrameMaterialGroup, EnEVGroup, GllVar, SubSystem));
}

std::unique_ptr<os::TMemoryStream> TQuorCadZipFileResource::GetEntryStream(const std::string& aKey, int32_t subItem) {
    return GetEntryStream(MakeProbe(aKey, subItem));
}

std::unique_ptr<os::TMemoryStream> TQuorCadZipFileResource::GetEntryStream(const std::string& aKey) {
    return GetEntryStream(MakeProbe(aKey, -1));
}

std::unique_ptr<os::TMemoryStream> TQuorCadZipFileResource::GetEntryStream(const TIndexXmlDbEntry& aDbEntry) {
    FollowSaves();
    auto* e = GetXmlDb().Find(aDbEntry);
    if (!e) return nullptr;
    const std::string guid = e->guidFileName;
    return GetEntryStreamForGuid({}, guid);
}

std::unique_ptr<os::TMemoryStream> TQuorCadZipFileResource::GetEntryStreamForGuid(const std::string&,
                                                                                  const std::string& fileGuid) {
    FollowSaves();
    if (auto* hit = fGuidToStreamCache.GetEntry({}, fileGuid)) {
        auto copy = hit->CloneStream();
        return copy;
    }
    std::unique_ptr<os::TMemoryStream> stream;
    // Another spelling of a name ("./G1", "G1/") is no drawing of its own: it never reaches one.
    if (IsDrawingName(fileGuid)) stream = fStorage->GetEntryContents(fileGuid);
    fGuidToStreamCache.AddEntry({}, fileGuid, stream.get());
    if (stream) stream->SetPosition(stream->Size());
    return stream;
}

int32_t TQuorCadZipFileResource::GetDrawingRefCount(const std::string&, const std::string& fileGuid) {
    FollowSaves();
    return GetXmlDb().CountGuid(fileGuid);
}

void TQuorCadZipFileResource::CheckDrawingName(const std::string& guid) const {
    // One spelling per drawing, and never the index's own entry.
    CheckQczEntryName(guid);
    if (os::SameNameNoCase(guid, "Index.Xml"))
        throw Exception("Drawing container: refused drawing name \"" + guid + "\" (the name of the index)");
}

void TQuorCadZipFileResource::AddEntry(std::unique_ptr<TIndexXmlDbEntry> aEntry, os::TStream* aStream) {
    if (aEntry && !aEntry->guidFileName.empty()) CheckDrawingName(aEntry->guidFileName);
    Changing([&] {
        CheckWritable();
        if (!aEntry) return false;
        const std::string guid = aEntry->guidFileName;
        // The drawing is written before the key is taken: a refused drawing leaves no dangling key.
        if (!guid.empty() && aStream) fStorage->AddOrReplaceEntry(guid, *aStream);
        IndexAdd(std::move(aEntry));
        // A drawing written anew under a cached GUID must not be answered from the old copy.
        if (!guid.empty() && aStream) fGuidToStreamCache.RemoveEntry({}, guid);
        MarkChanged();
        return true;
    });
}

bool TQuorCadZipFileResource::AddEntryRef(std::unique_ptr<TIndexXmlDbEntry> aEntry) {
    if (aEntry && !aEntry->guidFileName.empty()) CheckDrawingName(aEntry->guidFileName);
    return Changing([&] {
        CheckWritable();
        if (!aEntry) return false;
        IndexAdd(std::move(aEntry));
        MarkChanged();
        return true;
    });
}

bool TQuorCadZipFileResource::UpdateEntry(const TIndexXmlDbEntry& aDbEntry, os::TStream* aStream) {
    return Changing([&] {
        CheckWritable();
        auto* e = GetXmlDb().Find(aDbEntry);
        if (!e) return false;
        const std::string guid = e->guidFileName;
        const std::string key = e->GetLookupKey();
        if (aStream && !guid.empty()) {
            CheckDrawingName(guid);  // a name read from another program's index
            fStorage->AddOrReplaceEntry(guid, *aStream);
        }
        if (Buffered()) fPendingKeys[key] = e->clone();  // this key with this drawing, over another's
        while (fGuidToStreamCache.RemoveEntry(key, guid)) {
        }
        MarkChanged();
        return true;
    });
}

bool TQuorCadZipFileResource::UpdateEntry(const std::string& nummer, int32_t subItem, os::TStream* aStream) {
    return UpdateEntry(MakeProbe(nummer, subItem), aStream);
}

bool TQuorCadZipFileResource::UpdateEntry(const std::string& nummer, float FrameMaterialGroup, int32_t EnEVGroup,
                                          int32_t GllVar, int32_t SubSystem, os::TStream* aStream) {
    return UpdateEntry(MakeProbe(nummer, FrameMaterialGroup, EnEVGroup, GllVar, SubSystem), aStream);
}

bool TQuorCadZipFileResource::UpdateEntryFasTVerb(const std::string& nummer, int32_t FasTVerbKind,
                                                  int32_t FasTVerbNumber, os::TStream* aStream) {
    return UpdateEntry(MakeFasTVerbProbe(nummer, FasTVerbKind, FasTVerbNumber), aStream);
}

bool TQuorCadZipFileResource::RemoveEntry(const TIndexXmlDbEntry& aDbEntry) {
    return Changing([&] {
        CheckWritable();
        auto* e = GetXmlDb().Find(aDbEntry);
        if (!e) return false;
        const std::string guid = e->guidFileName;
        const std::string key = e->GetLookupKey();
        IndexRemove(*e);
        if (!xmlDb.HasEntryWithGuid(guid)) {
            // Another spelling of a drawing's name is not that drawing: it is left alone.
            if (IsDrawingName(guid)) fStorage->DeleteEntry(guid);
            while (fGuidToStreamCache.RemoveEntry(key, guid)) {
            }
        }
        MarkChanged();
        return true;
    });
}

bool TQuorCadZipFileResource::RemoveEntry(const std::string& nummer, int32_t FrameMaterialGroup, int32_t EnEVGroup,
                                          int32_t GllVar, int32_t SubSystem) {
    return RemoveEntry(MakeProbe(nummer, static_cast<float>(FrameMaterialGroup), EnEVGroup, GllVar, SubSystem));
}

bool TQuorCadZipFileResource::RemoveEntry(const std::string& nummer, int32_t subItem) {
    return RemoveEntry(MakeProbe(nummer, subItem));
}

bool TQuorCadZipFileResource::RemoveEntry(const std::string& nummer) { return RemoveEntry(MakeProbe(nummer, -1)); }

}  // namespace quor
