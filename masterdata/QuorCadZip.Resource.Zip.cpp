#include "masterdata/QuorCadZip.Resource.Zip.h"

#include <limits>

#include "base/Exception.h"

namespace quor {

TQuorCadZipFileResource::TQuorCadZipFileResource(int32_t aType, const std::string& aFqFilename,
                                                 TChangeEvent aOnChangeEvent)
    : fFqFilename(aFqFilename), fOnChangeEvent(std::move(aOnChangeEvent)), fStammFileType(aType) {
    fStorage = NewStorage();
    if (fStorage->GetZipSize({}) > 0) Open();
}

TQuorCadZipFileResource::~TQuorCadZipFileResource() = default;

std::unique_ptr<IQuorCadZipStorage> TQuorCadZipFileResource::NewStorage() const {
    if (fUseTmpZipDir) return std::make_unique<TQuorCadZipTmpDirStorage>(fFqFilename);
    return std::make_unique<TQuorCadZipStorage>(fFqFilename);
}

void TQuorCadZipFileResource::SetUseTmpZipDir(bool aValue) {
    if (aValue == fUseTmpZipDir) return;
    const bool wasOpen = IsOpen();
    Close();
    fUseTmpZipDir = aValue;
    fStorage = NewStorage();
    if (wasOpen) fStorage->Open();
}

void TQuorCadZipFileResource::Open() {
    fStorage->Open();
    xmlDb.Clear();
    fxmlDbHasToBeLoaded = true;
    fIndexDamaged = false;
    fGuidToStreamCache.Clear();
}

void TQuorCadZipFileResource::Open(const std::string& aFqFilename) {
    if (IsOpen()) Close();
    fFqFilename = aFqFilename;
    fStorage->SetZipFilename(aFqFilename);
    Open();
}

void TQuorCadZipFileResource::Close() {
    if (fChanged && !fIndexDamaged) {
        os::TMemoryStream m;
        xmlDb.SaveToXml(m);
        fStorage->AddOrReplaceEntry("Index.Xml", m);
        fChanged = false;
    }
    fStorage->Close();
}

TIndexXmlDb& TQuorCadZipFileResource::GetXmlDb() {
    if (fxmlDbHasToBeLoaded) {
        fxmlDbHasToBeLoaded = false;
        auto contents = fStorage->GetEntryContents("Index.Xml");
        if (contents) {
            try {
                xmlDb.LoadFromXml(*contents);
            } catch (...) {
                fIndexDamaged = true;
                throw;
            }
        }
    }
    return xmlDb;
}

void TQuorCadZipFileResource::CheckWritable() {
    GetXmlDb();
    if (fIndexDamaged)
        throw EQczIndexDamaged("TQuorCadZipFileResource: the index of " + fFqFilename +
                               " could not be read; the container refuses changes until it is opened again");
}

void TQuorCadZipFileResource::MarkChanged() {
    fChanged = true;
    if (fOnChangeEvent) fOnChangeEvent(this);
}

int32_t TQuorCadZipFileResource::GetFileSize(const std::string& aSupplier) {
    int64_t size = fStorage->GetZipSize(aSupplier);
    if (size > std::numeric_limits<int32_t>::max()) throw ERangeError("TQuorCadZipFileResource.GetFileSize: Range check error");
    return static_cast<int32_t>(size);
}

TIndexXmlDbEntryList TQuorCadZipFileResource::GetEntries(const std::string&) {
    TIndexXmlDbEntryList list;
    for (const auto& [key, e] : GetXmlDb().GetEntryDict()) list.push_back(e.get());
    return list;
}

int32_t TQuorCadZipFileResource::GetTimeStamp(const std::string& aSupplier, const std::string& aFileGuid) {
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
    auto* e = GetXmlDb().Find(aDbEntry);
    if (!e) return nullptr;
    const std::string guid = e->guidFileName;
    return GetEntryStreamForGuid({}, guid);
}

std::unique_ptr<os::TMemoryStream> TQuorCadZipFileResource::GetEntryStreamForGuid(const std::string&,
                                                                                  const std::string& fileGuid) {
    if (auto* hit = fGuidToStreamCache.GetEntry({}, fileGuid)) {
        auto copy = hit->CloneStream();
        return copy;
    }
    std::unique_ptr<os::TMemoryStream> stream;
    if (!fileGuid.empty()) stream = fStorage->GetEntryContents(fileGuid);
    fGuidToStreamCache.AddEntry({}, fileGuid, stream.get());
    if (stream) stream->SetPosition(stream->Size());
    return stream;
}

int32_t TQuorCadZipFileResource::GetDrawingRefCount(const std::string&, const std::string& fileGuid) {
    return GetXmlDb().CountGuid(fileGuid);
}

void TQuorCadZipFileResource::AddEntry(std::unique_ptr<TIndexXmlDbEntry> aEntry, os::TStream* aStream) {
    CheckWritable();
    if (!aEntry) return;
    const std::string guid = aEntry->guidFileName;
    // The drawing is written before the key is taken: a refused drawing leaves no dangling key.
    if (!guid.empty() && aStream) fStorage->AddOrReplaceEntry(guid, *aStream);
    GetXmlDb().Add(std::move(aEntry));
    // A drawing written anew under a cached GUID must not be answered from the old copy.
    if (!guid.empty() && aStream) fGuidToStreamCache.RemoveEntry({}, guid);
    MarkChanged();
}

bool TQuorCadZipFileResource::AddEntryRef(std::unique_ptr<TIndexXmlDbEntry> aEntry) {
    CheckWritable();
    if (!aEntry) return false;
    GetXmlDb().Add(std::move(aEntry));
    MarkChanged();
    return true;
}

bool TQuorCadZipFileResource::UpdateEntry(const TIndexXmlDbEntry& aDbEntry, os::TStream* aStream) {
    CheckWritable();
    auto* e = GetXmlDb().Find(aDbEntry);
    if (!e) return false;
    if (aStream && !e->guidFileName.empty()) fStorage->AddOrReplaceEntry(e->guidFileName, *aStream);
    MarkChanged();
    while (fGuidToStreamCache.RemoveEntry(e->GetLookupKey(), e->guidFileName)) {
    }
    return true;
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
    CheckWritable();
    auto* e = GetXmlDb().Find(aDbEntry);
    if (!e) return false;
    const std::string guid = e->guidFileName;
    const std::string key = e->GetLookupKey();
    GetXmlDb().Remove(*e);
    if (!xmlDb.HasEntryWithGuid(guid)) {
        if (!guid.empty()) fStorage->DeleteEntry(guid);
        while (fGuidToStreamCache.RemoveEntry(key, guid)) {
        }
    }
    MarkChanged();
    return true;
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
