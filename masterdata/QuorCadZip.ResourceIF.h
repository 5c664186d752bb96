#pragma once
// Drawing containers: the key of one drawing, the in-memory index of a container with its
// "Index.Xml" form, and the contract every kind of container implements.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/os/Streams.h"

namespace quor {

// One key of a container's index. `nummer` holds the record number's bytes as the master file
// stores them (at most 255).
class TIndexXmlDbEntry {
public:
    TIndexXmlDbEntry() { reset(); }
    TIndexXmlDbEntry(const std::string& aNummer, const std::string& aGuid, const std::string& aMime);

    std::string nummer;
    std::string guidFileName;
    std::string mime;
    int32_t subIndex = -1;
    float system_MaterialGroup = 0;
    int32_t system_EnEVGroup = 0;
    int32_t system_GllVar = 0;
    int32_t system_SubSystem = 0;
    int32_t system_FasTVerbArt = 0;
    int32_t system_FasTVerbNr = 0;
    int32_t system_VariableIndex = 0;
    int32_t system_VariableValueIndex = 0;
    int32_t system_weatherBarIndex = -1;

    void SetData(const std::string& aNummer, const std::string& aGuid, const std::string& aMime);
    void reset();
    std::unique_ptr<TIndexXmlDbEntry> clone() const { return std::make_unique<TIndexXmlDbEntry>(*this); }
    std::string GetLookupKey() const;
    bool isMainSystemVariant() const;
    // Base64 of the number's bytes.
    static std::string GenerateMime(const std::string& aNummer);
};

using TIndexXmlDbEntryList = std::vector<TIndexXmlDbEntry*>;  // entries stay their owner's

// The index of one container: lookup key -> entry, owning the entries. Not thread-safe.
class TIndexXmlDb {
public:
    using TDict = std::unordered_map<std::string, std::unique_ptr<TIndexXmlDbEntry>>;

    void Add(std::unique_ptr<TIndexXmlDbEntry> entry);
    TIndexXmlDbEntry* Get(const std::string& nummer);
    TIndexXmlDbEntry* Get(const std::string& nummer, int32_t subIndex);
    TIndexXmlDbEntry* Get(const std::string& nummer, float FrameMaterialGroup, int32_t EnEVGroup, int32_t GllVar,
                          int32_t SubSystem);
    TIndexXmlDbEntry* GetFasTVerb(const std::string& nummer, int32_t fasTVerbArt, int32_t fasTVerbNr);
    // The stored entry with the probe's lookup key; nil for an empty number.
    TIndexXmlDbEntry* Find(const TIndexXmlDbEntry& probe);
    bool Remove(const TIndexXmlDbEntry& entry);
    bool HasEntryWithGuid(const std::string& guid) const;
    int32_t CountGuid(const std::string& guid) const;
    // Reads "Index.Xml"; malformed XML raises "Cannot read xml stream: ..." and keeps what was read.
    void LoadFromXml(os::TStream& stream);
    void LoadFromXml(const std::string& fileName);  // a missing file is skipped
    void SaveToXml(os::TStream& stream) const;
    void SaveToXml(const std::string& fileName) const;
    const TDict& GetEntryDict() const { return fDict; }
    // Takes the keys of `fresh` (emptied): an entry whose key stays keeps its object with the new
    // values, so that entries handed out stay valid; an entry whose key went moves to `retired`.
    void TakeOver(TIndexXmlDb& fresh, std::vector<std::unique_ptr<TIndexXmlDbEntry>>& retired);
    void Clear() { fDict.clear(); }
    std::size_t Count() const { return fDict.size(); }

private:
    TIndexXmlDbEntry* Probe(const std::string& nummer);
    TDict fDict;
    std::unique_ptr<TIndexXmlDbEntry> fCachedGetEntry;
};

using TChangeEvent = std::function<void(void* Sender)>;

// One drawing container (local zip, or the web service with a local overlay). Streams handed in
// are read from their beginning and stay the caller's; streams handed out belong to the caller.
class IQuorCadZipResource {
public:
    virtual ~IQuorCadZipResource() = default;
    virtual void SetUseTmpZipDir(bool aValue) = 0;
    virtual void Open() = 0;
    virtual void Open(const std::string& aFqFilename) = 0;
    virtual bool IsOpen() = 0;
    virtual void Close() = 0;
    virtual int32_t GetFileSize(const std::string& aSupplier) = 0;
    virtual TIndexXmlDbEntryList GetEntries(const std::string& aSupplier) = 0;
    virtual int32_t GetTimeStamp(const std::string& aSupplier, const std::string& aFileGuid) = 0;
    virtual std::string GetEntryFileGuid(const std::string& nummer, int32_t FasTVerbKind, int32_t FasTVerbNumber) = 0;
    virtual std::string GetEntryFileGuid(const std::string& key, float FrameMaterialGroup, int32_t EnEVGroup,
                                         int32_t GllVar, int32_t SubSystem) = 0;
    virtual std::string GetEntryFileGuid(const std::string& key, int32_t subItem) = 0;
    virtual std::string GetEntryFileGuid(const TIndexXmlDbEntry& aDbEntry) = 0;
    virtual std::unique_ptr<os::TMemoryStream> GetEntryStream(const std::string& aKey, float FrameMaterialGroup,
                                                              int32_t EnEVGroup, int32_t GllVar, int32_t SubSystem) = 0;
    virtual std::unique_ptr<os::TMemoryStream> GetEntryStream(const std::string& aKey, int32_t subItem) = 0;
    virtual std::unique_ptr<os::TMemoryStream> GetEntryStream(const std::string& aKey) = 0;
    virtual std::unique_ptr<os::TMemoryStream> GetEntryStream(const TIndexXmlDbEntry& aDbEntry) = 0;
    virtual bool DoesSupplierSupportQcz(const std::string& aSupplier) = 0;
    virtual std::unique_ptr<os::TMemoryStream> GetEntryStreamForGuid(const std::string& aSupplier,
                                                                     const std::string& fileGuid) = 0;
    virtual int32_t GetDrawingRefCount(const std::string& aSupplier, const std::string& fileGuid) = 0;
    virtual void AddEntry(std::unique_ptr<TIndexXmlDbEntry> aEntry, os::TStream* aStream) = 0;
    virtual bool AddEntryRef(std::unique_ptr<TIndexXmlDbEntry> aEntry) = 0;
    virtual bool UpdateEntry(const TIndexXmlDbEntry& aDbEntry, os::TStream* aStream) = 0;
    virtual bool UpdateEntry(const std::string& nummer, int32_t subItem, os::TStream* aStream) = 0;
    virtual bool UpdateEntry(const std::string& nummer, float FrameMaterialGroup, int32_t EnEVGroup, int32_t GllVar,
                             int32_t SubSystem, os::TStream* aStream) = 0;
    virtual bool UpdateEntryFasTVerb(const std::string& nummer, int32_t FasTVerbKind, int32_t FasTVerbNumber,
                                     os::TStream* aStream) = 0;
    virtual bool RemoveEntry(const TIndexXmlDbEntry& aDbEntry) = 0;
    virtual bool RemoveEntry(const std::string& nummer, int32_t FrameMaterialGroup, int32_t EnEVGroup, int32_t GllVar,
                             int32_t SubSystem) = 0;
    virtual bool RemoveEntry(const std::string& nummer, int32_t subItem) = 0;
    virtual bool RemoveEntry(const std::string& nummer) = 0;
    virtual int32_t GetStammFileType() = 0;
    virtual void SetStammfileType(int32_t aValue) = 0;
    // Brackets several changes into one: the container's write lock is held and the changes are
    // saved together at the outermost EndUpdate (with ok false they are dropped). Containers
    // without such a lock do nothing.
    virtual void BeginUpdate() {}
    virtual void EndUpdate(bool /*ok*/) {}
};

// Probes of the four key shapes, as the index builds them.
TIndexXmlDbEntry MakeProbe(const std::string& nummer, int32_t subIndex);
TIndexXmlDbEntry MakeProbe(const std::string& nummer, float FrameMaterialGroup, int32_t EnEVGroup, int32_t GllVar,
                           int32_t SubSystem);
TIndexXmlDbEntry MakeFasTVerbProbe(const std::string& nummer, int32_t FasTVerbKind, int32_t FasTVerbNumber);

}  // namespace quor
