#pragma once
// The drawing container served by the drawing-archive web service: reads go to a local overlay
// container on the master file's own .QCZ first, then to the service; writes go to the overlay.
#include <map>
#include <memory>
#include <string>

#include "masterdata/QCZServiceStub.h"
#include "masterdata/QuorCadZip.ResourceIF.h"
#include "masterdata/QuorCadZip.Storage.h"

namespace quor {

// Not thread-safe: calls come through the facade's lock. Every service call is bounded by the
// settings' time-outs.
class TQuorCadZipQCZServiceResource : public IQuorCadZipResource {
public:
    // Opens at once: raises EQczServiceNotConfigured when no service address is set.
    TQuorCadZipQCZServiceResource(int32_t aType, const std::string& anQczName, TChangeEvent aOnChangeEvent);
    ~TQuorCadZipQCZServiceResource() override;

    void SetUseTmpZipDir(bool aValue) override;
    void Open() override;
    void Open(const std::string& aFqFilename) override;
    bool IsOpen() override { return fQCZService != nullptr; }
    void Close() override;
    int32_t GetFileSize(const std::string& aSupplier) override;
    TIndexXmlDbEntryList GetEntries(const std::string& aSupplier) override;
    int32_t GetTimeStamp(const std::string& aSupplier, const std::string& aFileGuid) override;
    std::string GetEntryFileGuid(const std::string& nummer, int32_t FasTVerbKind, int32_t FasTVerbNumber) override;
    std::string GetEntryFileGuid(const std::string& key, float FrameMaterialGroup, int32_t EnEVGroup, int32_t GllVar,
                                 int32_t SubSystem) override;
    std::string GetEntryFileGuid(const std::string& key, int32_t subItem) override;
    std::string GetEntryFileGuid(const TIndexXmlDbEntry& aDbEntry) override;
    std::unique_ptr<os::TMemoryStream> GetEntryStream(const std::string& aKey, float FrameMaterialGroup,
                                                      int32_t EnEVGroup, int32_t GllVar, int32_t SubSystem) override;
    std::unique_ptr<os::TMemoryStream> GetEntryStream(const std::string& aKey, int32_t subItem) override;
    std::unique_ptr<os::TMemoryStream> GetEntryStream(const std::string& aKey) override;
    std::unique_ptr<os::TMemoryStream> GetEntryStream(const TIndexXmlDbEntry& aDbEntry) override;
    bool DoesSupplierSupportQcz(const std::string& aSupplier) override;
    std::unique_ptr<os::TMemoryStream> GetEntryStreamForGuid(const std::string& aSupplier,
                                                             const std::string& fileGuid) override;
    int32_t GetDrawingRefCount(const std::string& aSupplier, const std::string& fileGuid) override;
    void AddEntry(std::unique_ptr<TIndexXmlDbEntry> aEntry, os::TStream* aStream) override;
    bool AddEntryRef(std::unique_ptr<TIndexXmlDbEntry> aEntry) override;
    bool UpdateEntry(const TIndexXmlDbEntry& aDbEntry, os::TStream* aStream) override;
    bool UpdateEntry(const std::string& nummer, int32_t subItem, os::TStream* aStream) override;
    bool UpdateEntry(const std::string& nummer, float FrameMaterialGroup, int32_t EnEVGroup, int32_t GllVar,
                     int32_t SubSystem, os::TStream* aStream) override;
    bool UpdateEntryFasTVerb(const std::string& nummer, int32_t FasTVerbKind, int32_t FasTVerbNumber,
                             os::TStream* aStream) override;
    bool RemoveEntry(const TIndexXmlDbEntry& aDbEntry) override;
    bool RemoveEntry(const std::string& nummer, int32_t FrameMaterialGroup, int32_t EnEVGroup, int32_t GllVar,
                     int32_t SubSystem) override;
    bool RemoveEntry(const std::string& nummer, int32_t subItem) override;
    bool RemoveEntry(const std::string& nummer) override;
    int32_t GetStammFileType() override { return fStammFileType; }
    void SetStammfileType(int32_t aValue) override { fStammFileType = aValue; }

    // The local overlay (nil until a write or an existing .QCZ brings it).
    IQuorCadZipResource* LocalResource() { return fSrQczResource.get(); }

private:
    bool IsDoorInfill() const;
    IQuorCadZipResource* GetSrQczResource(bool aCreate);
    IQCZService& Service();
    template <typename R>
    R Zip(const std::string& aSupplier) const;
    template <typename R>
    R ZipEntry(const TIndexXmlDbEntry& e) const;
    std::string ServiceGuid(const TIndexXmlDbEntry& e);
    void CopyReferences(const TIndexXmlDbEntry& e);
    TIndexXmlDbEntry& Probe(const TIndexXmlDbEntry& from);

    std::string fQczName;
    std::unique_ptr<IQCZService> fQCZService;
    TIndexXmlDbEntry fCachedDbEntry;
    TZipFileCache fGuidToStreamCache;
    std::map<std::string, bool> fSupplierExistsCache;
    std::unique_ptr<IQuorCadZipResource> fSrQczResource;
    TChangeEvent fOnChangeEvent;
    int32_t fStammFileType;
    // Entries built from the service's lists, by lookup key and drawing. A caller may still hold an
    // entry of an earlier list (GetFileGuidEntry), so an entry lives as long as the container; a
    // later list refreshes it in place.
    std::map<std::string, std::unique_ptr<TIndexXmlDbEntry>> fServiceEntries;
};

}  // namespace quor
