#pragma once
// The drawing container kept in a local .QCZ zip: the index in "Index.Xml", one entry per drawing
// named by its file GUID, shared drawings counted by the keys that point to them.
#include <memory>
#include <string>

#include "base/Exception.h"
#include "masterdata/QuorCadZip.ResourceIF.h"
#include "masterdata/QuorCadZip.Storage.h"

namespace quor {

// Raised for a change of a container whose "Index.Xml" could not be read: writing the partial
// index back would lose every key after the damage.
class EQczIndexDamaged : public Exception {
public:
    using Exception::Exception;
};

// Not thread-safe: calls come through the facade's lock.
class TQuorCadZipFileResource : public IQuorCadZipResource {
public:
    TQuorCadZipFileResource(int32_t aType, const std::string& aFqFilename, TChangeEvent aOnChangeEvent);
    ~TQuorCadZipFileResource() override;

    void SetUseTmpZipDir(bool aValue) override;
    void Open() override;
    void Open(const std::string& aFqFilename) override;
    bool IsOpen() override { return fStorage->IsOpen(); }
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
    bool DoesSupplierSupportQcz(const std::string&) override { return true; }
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

    bool UsesTmpZipDir() const { return fUseTmpZipDir; }
    IQuorCadZipStorage& Storage() { return *fStorage; }

private:
    TIndexXmlDb& GetXmlDb();
    void MarkChanged();
    void CheckWritable();
    std::unique_ptr<IQuorCadZipStorage> NewStorage() const;

    std::string fFqFilename;
    bool fChanged = false;
    TZipFileCache fGuidToStreamCache;
    TIndexXmlDb xmlDb;
    bool fUseTmpZipDir = false;
    std::unique_ptr<IQuorCadZipStorage> fStorage;
    TChangeEvent fOnChangeEvent;
    int32_t fStammFileType = 0;
    bool fxmlDbHasToBeLoaded = false;
    bool fIndexDamaged = false;
};

}  // namespace quor
