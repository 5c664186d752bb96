/*
 * Answers drawing reads from up to three sources in turn: a stream cache, a local overlay
 * container on the master file's .QCZ, and the remote service. Writes go to the overlay alone and
 * drop cached streams, because the cache is asked first and would otherwise hide the new state.
 * Overloads taking loose key parts build a probe entry and forward to the overload taking an
 * entry. Service replies pass CheckSuccess before use, so a refused call surfaces as
 * EQczServiceError. The proxy is created on opening, or on the first service call after Close.
 */
#include "masterdata/QuorCadZip.Resource.QczService.h"

#include <limits>
#include <set>

#include "base/StammBaseTypes.h"
#include "base/TextRoutines.h"
#include "files/FBasics.h"
#include "masterdata/QuorCadZip.Resource.Zip.h"
#include "masterdata/st_base.keys.h"

namespace quor {

namespace {

// Narrows the service's 64-bit numbers to the 32-bit results of the container interface, raising
// ERangeError instead of wrapping. 2147483647 passes and 2147483648 raises; the method name in
// what ends up in the message.
int32_t Checked32(int64_t v, const char* what) {
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
        throw ERangeError(std::string("TQuorCadZipQCZServiceResource.") + what + ": Range check error");
    return static_cast<int32_t>(v);
}

// A reply without a Success element counts as failed, just like an explicit false. The service's
// ErrorMessage is appended to text when there is one.
void CheckSuccess(const QCZResponse& r, const char* text) {
    if (!r.Success.value_or(false)) throw EQczServiceError(text + r.ErrorMessage.value_or(std::string()));
}

// Copies the reply's bytes into a stream the caller owns. Missing and zero-length data both give
// nullptr, so callers see one form of "no drawing".
std::unique_ptr<os::TMemoryStream> StreamOf(const std::optional<std::string>& bytes) {
    if (!bytes || bytes->empty()) return nullptr;
    auto m = std::make_unique<os::TMemoryStream>();
    m->WriteBuffer(bytes->data(), static_cast<int64_t>(bytes->size()));
    return m;  // positioned at its end
}

// RemoveEntry is repeated until it reports nothing more to remove, since one call need not clear
// several cached streams that match the same key and guid.
void DropAll(TZipFileCache& cache, const std::string& key, const std::string& guid) {
    while (cache.RemoveEntry(key, guid)) {
    }
}

}  // namespace

TQuorCadZipQCZServiceResource::TQuorCadZipQCZServiceResource(int32_t aType, const std::string& anQczName,
                                                             TChangeEvent aOnChangeEvent)
    : fQczName(anQczName), fOnChangeEvent(std::move(aOnChangeEvent)), fStammFileType(aType) {
    // An exception from Open leaves the constructor, so no half-opened object ever reaches the
    // caller.
    Open();
}

TQuorCadZipQCZServiceResource::~TQuorCadZipQCZServiceResource() = default;

// Methods that test this answer from the overlay or with an empty result and make no service call
// for this file type. Opening still creates the proxy, so a service address is needed for this
// type too.
bool TQuorCadZipQCZServiceResource::IsDoorInfill() const { return fStammFileType == sft_Tuerfuell; }

// Recreates the proxy when Close has dropped it. A service call after Close therefore makes IsOpen
// true again.
IQCZService& TQuorCadZipQCZServiceResource::Service() {
    if (!fQCZService) fQCZService = GetIQCZService(false, {});
    return *fQCZService;
}

// Gives the overlay, built on first need. With aCreate false it is built only if the .QCZ file
// exists, so the result can be null and readers must test it; with aCreate true, as writers use
// it, there is always an object, even before the file exists.
IQuorCadZipResource* TQuorCadZipQCZServiceResource::GetSrQczResource(bool aCreate) {
    if (!fSrQczResource && (aCreate || FilePresent(fQczName))) {
        fSrQczResource = std::make_unique<TQuorCadZipFileResource>(fStammFileType, fQczName, fOnChangeEvent);
        // An overlay over an existing file is opened here if its constructor did not do so; with
        // no file yet there is nothing to open.
        if (!fSrQczResource->IsOpen() && FilePresent(fQczName)) fSrQczResource->Open();
    }
    return fSrQczResource.get();
}

// Fills the fields shared by the requests that concern a whole supplier; Version stays unset. It
// also serves GetDrawingForGuidRequest and GetDrawingRefCountRequest, whose callers then add the
// guid.
template <typename R>
R TQuorCadZipQCZServiceResource::Zip(const std::string& aSupplier) const {
    R r;
    r.Filename = fQczName;
    r.StammFileType = fStammFileType;
    r.Mime = TIndexXmlDbEntry::GenerateMime(aSupplier);
    return r;
}

// Fills a request that identifies one drawing. nummer itself is not sent: the service learns the
// article only through mime, so the entry's mime must match its nummer before it gets here.
template <typename R>
R TQuorCadZipQCZServiceResource::ZipEntry(const TIndexXmlDbEntry& e) const {
    R r;
    r.Filename = fQczName;
    r.StammFileType = fStammFileType;
    r.GuidFileName = e.guidFileName;
    r.Mime = e.mime;
    r.SubIndex = e.subIndex;
    r.SystemMaterialGroup = e.system_MaterialGroup;
    r.SystemEnEvGroup = e.system_EnEVGroup;
    r.SystemGllVar = e.system_GllVar;
    r.SystemSubSystem = e.system_SubSystem;
    r.SystemFasTVerbArt = e.system_FasTVerbArt;
    r.SystemFasTVerbNr = e.system_FasTVerbNr;
    r.SystemVariableIndex = e.system_VariableIndex;
    r.SystemVariableValueIndex = e.system_VariableValueIndex;
    return r;
}

// Derives mime from nummer so that the entry can be sent by ZipEntry. The returned reference is to
// one shared member which the next Probe call overwrites; code that needs the entry for longer
// must copy it.
TIndexXmlDbEntry& TQuorCadZipQCZServiceResource::Probe(const TIndexXmlDbEntry& from) {
    fCachedDbEntry = from;
    fCachedDbEntry.mime = TIndexXmlDbEntry::GenerateMime(from.nummer);
    return fCachedDbEntry;
}

void TQuorCadZipQCZServiceResource::Open() {
    // Created before the cache is cleared and the overlay opened, so a missing address leaves both
    // untouched.
    fQCZService = GetIQCZService(false, {});  // raises "not configured" before anything is sent
    fGuidToStreamCache.Clear();
    if (auto* local = GetSrQczResource(false)) local->Open(fQczName);
}

void TQuorCadZipQCZServiceResource::Open(const std::string& aFqFilename) {
    // Close also discards the overlay. Without that, GetSrQczResource would go on returning the
    // container built on the previous file name.
    if (IsOpen()) Close();
    fQczName = aFqFilename;
    Open();
}

void TQuorCadZipQCZServiceResource::Close() {
    fQCZService.reset();
    if (fSrQczResource) {
        fSrQczResource->Close();
        fSrQczResource.reset();
    }
}

void TQuorCadZipQCZServiceResource::SetUseTmpZipDir(bool aValue) { GetSrQczResource(true)->SetUseTmpZipDir(aValue); }

int32_t TQuorCadZipQCZServiceResource::GetFileSize(const std::string& aSupplier) {
    if (IsDoorInfill()) return 0;
    auto r = Service().GetZipSize(Zip<GetZipSizeRequest>(aSupplier));
    CheckSuccess(r, "Error while getting entry size: ");
    return Checked32(r.Size.value_or(0), "GetFileSize");
}

// Merges the overlay's entries with the service's, the overlay's coming first. The pointers are
// not the caller's to free: service entries belong to fServiceEntries.
TIndexXmlDbEntryList TQuorCadZipQCZServiceResource::GetEntries(const std::string& aSupplier) {
    TIndexXmlDbEntryList list;
    if (auto* local = GetSrQczResource(false)) list = local->GetEntries(aSupplier);
    if (IsDoorInfill()) return list;
    auto r = Service().GetEntryList(Zip<GetEntryListRequest>(aSupplier));
    CheckSuccess(r, "Error while getting drawing list: ");
    std::set<std::string> localKeys;
    // Lookup keys already present in the overlay are collected so that a locally written drawing
    // takes precedence over the service's entry with the same key.
    for (auto* e : list) localKeys.insert(e->GetLookupKey());
    for (const auto& item : r.ResultList.value_or(std::vector<QCZZipEntryRequest>{})) {
        auto e = std::make_unique<TIndexXmlDbEntry>();
        e->mime = item.Mime.value_or(std::string());
        // The reply has no field for nummer, so it is decoded from Mime, the reverse of what
        // GenerateMime does for requests.
        e->nummer = std::string(DecodeBase64ShortStr(e->mime).View());
        e->guidFileName = item.GuidFileName.value_or(std::string());
        e->subIndex = item.SubIndex.value_or(-1);
        e->system_MaterialGroup = static_cast<float>(item.SystemMaterialGroup.value_or(0));
        e->system_EnEVGroup = item.SystemEnEvGroup.value_or(0);
        e->system_GllVar = item.SystemGllVar.value_or(0);
        e->system_SubSystem = item.SystemSubSystem.value_or(0);
        e->system_FasTVerbArt = item.SystemFasTVerbArt.value_or(0);
        e->system_FasTVerbNr = item.SystemFasTVerbNr.value_or(0);
        e->system_VariableIndex = item.SystemVariableIndex.value_or(0);
        e->system_VariableValueIndex = item.SystemVariableValueIndex.value_or(0);
        // The service sends no such index. It is set, like the fields above, before GetLookupKey
        // is called, so that the key is computed from a completely filled entry.
        e->system_weatherBarIndex = -1;
        if (localKeys.count(e->GetLookupKey())) continue;
        // The key joins lookup key and guid, so a changed guid gets a new object instead of
        // altering one a caller may hold. With the same pair, the contents are moved into the
        // existing object and its address stays valid.
        auto& kept = fServiceEntries[e->GetLookupKey() + '\x01' + e->guidFileName];
        if (kept)
            *kept = std::move(*e);
        else
            kept = std::move(e);
        list.push_back(kept.get());
    }
    return list;
}

// A positive overlay time stamp wins. Zero or less counts as "not known locally" and leads to the
// service, whose question is per supplier: aFileGuid is not sent.
int32_t TQuorCadZipQCZServiceResource::GetTimeStamp(const std::string& aSupplier, const std::string& aFileGuid) {
    int32_t t = 0;
    if (auto* local = GetSrQczResource(false)) t = local->GetTimeStamp(aSupplier, aFileGuid);
    if (t > 0 || IsDoorInfill()) return t;
    auto r = Service().GetEntryTimestamp(Zip<GetEntryTimestampRequest>(aSupplier));
    CheckSuccess(r, "Error while getting entry timestamp: ");
    return Checked32(r.TimeStamp.value_or(0), "GetTimeStamp");
}

std::string TQuorCadZipQCZServiceResource::GetEntryFileGuid(const std::string& nummer, int32_t FasTVerbKind,
                                                            int32_t FasTVerbNumber) {
    return GetEntryFileGuid(Probe(MakeFasTVerbProbe(nummer, FasTVerbKind, FasTVerbNumber)));
}
std::string TQuorCadZipQCZServiceResource::GetEntryFileGuid(const std::string& key, float FrameMaterialGroup,
                                                            int32_t EnEVGroup, int32_t GllVar, int32_t SubSystem) {
    return GetEntryFileGuid(Probe(MakeProbe(key, FrameMaterialGroup, EnEVGroup, GllVar, SubSystem)));
}
std::string TQuorCadZipQCZServiceResource::GetEntryFileGuid(const std::string& key, int32_t subItem) {
    return GetEntryFileGuid(Probe(MakeProbe(key, subItem)));
}

// An empty nummer gives an empty guid without asking anyone. Otherwise the service is consulted
// only when the overlay knows no guid for the entry.
std::string TQuorCadZipQCZServiceResource::GetEntryFileGuid(const TIndexXmlDbEntry& aEntry) {
    if (aEntry.nummer.empty()) return {};
    std::string guid;
    if (auto* local = GetSrQczResource(false)) guid = local->GetEntryFileGuid(aEntry);
    if (guid.empty()) guid = ServiceGuid(aEntry);
    return guid;
}

// Asks the service alone, bypassing the overlay. UpdateEntry relies on this to learn the guid of a
// drawing not yet held locally.
std::string TQuorCadZipQCZServiceResource::ServiceGuid(const TIndexXmlDbEntry& e) {
    if (e.nummer.empty() || IsDoorInfill()) return {};
    auto r = Service().GetDrawingGuid(ZipEntry<GetDrawingGuidRequest>(e));
    CheckSuccess(r, "Error while getting drawing: ");
    return r.FileGuid.value_or(std::string());
}

std::unique_ptr<os::TMemoryStream> TQuorCadZipQCZServiceResource::GetEntryStream(const std::string& aKey,
                                                                                 float FrameMaterialGroup,
                                                                                 int32_t EnEVGroup, int32_t GllVar,
                                                                                 int32_t SubSystem) {
    return GetEntryStream(Probe(MakeProbe(aKey, FrameMaterialGroup, EnEVGroup, GllVar, SubSystem)));
}
std::unique_ptr<os::TMemoryStream> TQuorCadZipQCZServiceResource::GetEntryStream(const std::string& aKey,
                                                                                 int32_t subItem) {
    return GetEntryStream(Probe(MakeProbe(aKey, subItem)));
}
std::unique_ptr<os::TMemoryStream> TQuorCadZipQCZServiceResource::GetEntryStream(const std::string& aKey) {
    return GetEntryStream(Probe(MakeProbe(aKey, -1)));
}

// Tries cache, overlay and service in that order. Only service answers are put into the cache
// here, under lookup key and guid; a cache hit returns a clone, so the caller never owns or moves
// the cached stream.
std::unique_ptr<os::TMemoryStream> TQuorCadZipQCZServiceResource::GetEntryStream(const TIndexXmlDbEntry& aEntry) {
    if (aEntry.nummer.empty()) return nullptr;
    const TIndexXmlDbEntry e = aEntry;  // the probe may be reused below
    const std::string key = e.GetLookupKey();
    if (auto* hit = fGuidToStreamCache.GetEntry(key, e.guidFileName)) return hit->CloneStream();
    if (auto* local = GetSrQczResource(false)) {
        if (auto s = local->GetEntryStream(e)) return s;
    }
    if (IsDoorInfill()) return nullptr;
    auto r = Service().GetDrawing(ZipEntry<GetDrawingRequest>(e));
    CheckSuccess(r, "Error while getting drawing: ");
    auto stream = StreamOf(r.DrawingStream);
    fGuidToStreamCache.AddEntry(key, e.guidFileName, stream.get());
    return stream;
}

// Remembers the answer per supplier, negative ones included. A failed call raises before anything
// is stored, so the next call asks again; the early false for door infill is not stored either, as
// the file type can be changed later.
bool TQuorCadZipQCZServiceResource::DoesSupplierSupportQcz(const std::string& aSupplier) {
    if (aSupplier.empty()) return false;
    if (auto it = fSupplierExistsCache.find(aSupplier); it != fSupplierExistsCache.end()) return it->second;
    if (IsDoorInfill()) return false;
    auto r = Service().DoesSupplierSupportQCZ(Zip<DoesSupplierSupportQCZRequest>(aSupplier));
    CheckSuccess(r, "Error while calling DoesSupplierSupportQcz() at service: ");
    const bool supports = r.SupplierSupportsQcz.value_or(false);
    fSupplierExistsCache[aSupplier] = supports;
    return supports;
}

// Same order of sources as GetEntryStream, but cached under an empty lookup key, because only the
// guid is known here.
std::unique_ptr<os::TMemoryStream> TQuorCadZipQCZServiceResource::GetEntryStreamForGuid(const std::string& aSupplier,
                                                                                        const std::string& fileGuid) {
    if (fileGuid.empty()) return nullptr;
    if (auto* hit = fGuidToStreamCache.GetEntry({}, fileGuid)) return hit->CloneStream();
    if (auto* local = GetSrQczResource(false)) {
        if (auto s = local->GetEntryStreamForGuid(aSupplier, fileGuid)) return s;
    }
    if (IsDoorInfill()) return nullptr;
    GetDrawingForGuidRequest req = Zip<GetDrawingForGuidRequest>(aSupplier);
    req.GuidFileName = fileGuid;
    auto r = Service().GetDrawingForGuid(req);
    CheckSuccess(r, "Error while getting drawing: ");
    auto stream = StreamOf(r.DrawingStream);
    fGuidToStreamCache.AddEntry({}, fileGuid, stream.get());
    return stream;
}

int32_t TQuorCadZipQCZServiceResource::GetDrawingRefCount(const std::string& aSupplier, const std::string& fileGuid) {
    if (auto* local = GetSrQczResource(false)) {
        // A local count above zero is returned as it is, not added to the service's count. Zero
        // means the overlay has no reference, and the service is asked.
        int32_t n = local->GetDrawingRefCount(aSupplier, fileGuid);
        if (n > 0) return n;
    }
    GetDrawingRefCountRequest req = Zip<GetDrawingRefCountRequest>(aSupplier);
    req.GuidFileName = fileGuid;
    auto r = Service().GetDrawingRefCountForGuid(req);
    CheckSuccess(r, "Error while getting drawing ref count: ");
    return r.RefCount.value_or(0);
}

void TQuorCadZipQCZServiceResource::AddEntry(std::unique_ptr<TIndexXmlDbEntry> aEntry, os::TStream* aStream) {
    if (!aEntry) return;
    // Key and guid are copied first because the entry is moved into the overlay on the next line.
    const std::string key = aEntry->GetLookupKey(), guid = aEntry->guidFileName;
    GetSrQczResource(true)->AddEntry(std::move(aEntry), aStream);
    DropAll(fGuidToStreamCache, key, guid);
}

// Makes the overlay self-contained: the drawing behind the guid is fetched from wherever it is and
// stored with the new entry, then the other entries using that guid are brought over. Returns
// false only for a null entry.
bool TQuorCadZipQCZServiceResource::AddEntryRef(std::unique_ptr<TIndexXmlDbEntry> aEntry) {
    if (!aEntry) return false;
    const std::string supplier = ExtractSupplierKey(aEntry->nummer);
    auto drawing = GetEntryStreamForGuid(supplier, aEntry->guidFileName);
    const TIndexXmlDbEntry copy = *aEntry;
    AddEntry(std::move(aEntry), drawing.get());
    CopyReferences(copy);
    return true;
}

void TQuorCadZipQCZServiceResource::CopyReferences(const TIndexXmlDbEntry& e) {
    const std::string supplier = ExtractSupplierKey(e.nummer);
    const std::string guid = e.guidFileName;
    // Held by value, since the pointers from GetEntries belong to their containers and the loop
    // below changes the overlay while it runs.
    std::vector<TIndexXmlDbEntry> refs;
    for (auto* x : GetEntries(supplier))
        if (x->guidFileName == guid) refs.push_back(*x);
    auto* local = GetSrQczResource(true);
    for (const auto& x : refs) {
        DropAll(fGuidToStreamCache, x.GetLookupKey(), guid);
        local->AddEntryRef(x.clone());
    }
}

// Returns the overlay's own result when the drawing is already there. Otherwise it is added to the
// overlay and false is returned, which here means "added, not updated"; a failed add raises.
bool TQuorCadZipQCZServiceResource::UpdateEntry(const TIndexXmlDbEntry& aDbEntry, os::TStream* aStream) {
    TIndexXmlDbEntry e = aDbEntry;
    DropAll(fGuidToStreamCache, e.GetLookupKey(), {});
    auto* local = GetSrQczResource(true);
    if (!local->GetEntryFileGuid(e).empty()) return local->UpdateEntry(e, aStream);
    // The local copy takes over the service's guid, so CopyReferences can find the other entries
    // that share this drawing and point them at the new contents as well.
    e.guidFileName = ServiceGuid(e);
    local->AddEntry(e.clone(), aStream);
    if (local->GetEntryFileGuid(e).empty()) throw Exception("Could not added drawing to local SR QCZ.");
    CopyReferences(e);
    return false;
}

bool TQuorCadZipQCZServiceResource::UpdateEntry(const std::string& nummer, int32_t subItem, os::TStream* aStream) {
    return UpdateEntry(Probe(MakeProbe(nummer, subItem)), aStream);
}
bool TQuorCadZipQCZServiceResource::UpdateEntry(const std::string& nummer, float FrameMaterialGroup, int32_t EnEVGroup,
                                                int32_t GllVar, int32_t SubSystem, os::TStream* aStream) {
    return UpdateEntry(Probe(MakeProbe(nummer, FrameMaterialGroup, EnEVGroup, GllVar, SubSystem)), aStream);
}
bool TQuorCadZipQCZServiceResource::UpdateEntryFasTVerb(const std::string& nummer, int32_t FasTVerbKind,
                                                        int32_t FasTVerbNumber, os::TStream* aStream) {
    return UpdateEntry(Probe(MakeFasTVerbProbe(nummer, FasTVerbKind, FasTVerbNumber)), aStream);
}

bool TQuorCadZipQCZServiceResource::RemoveEntry(const TIndexXmlDbEntry& aDbEntry) {
    // Copied because the argument may be the shared probe or an entry from a list, and key and
    // guid are still needed after the removal.
    const TIndexXmlDbEntry e = aDbEntry;
    bool removed = GetSrQczResource(true)->RemoveEntry(e);
    DropAll(fGuidToStreamCache, e.GetLookupKey(), e.guidFileName);
    return removed;
}
bool TQuorCadZipQCZServiceResource::RemoveEntry(const std::string& nummer, int32_t FrameMaterialGroup,
                                                int32_t EnEVGroup, int32_t GllVar, int32_t SubSystem) {
    return RemoveEntry(Probe(MakeProbe(nummer, static_cast<float>(FrameMaterialGroup), EnEVGroup, GllVar, SubSystem)));
}
bool TQuorCadZipQCZServiceResource::RemoveEntry(const std::string& nummer, int32_t subItem) {
    return RemoveEntry(Probe(MakeProbe(nummer, subItem)));
}
// Passes -1 as the sub item, the value GetEntries also gives to entries the service lists without
// a SubIndex.
bool TQuorCadZipQCZServiceResource::RemoveEntry(const std::string& nummer) {
    return RemoveEntry(Probe(MakeProbe(nummer, -1)));
}

}  // namespace quor
