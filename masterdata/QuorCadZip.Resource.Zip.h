#pragma once
// The drawing container kept in a local .QCZ zip: the index in "Index.Xml", one entry per drawing
// named by its file GUID, shared drawings counted by the keys that point to them.
#include <map>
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
//
// Several programs may change one container. With the zip storage every change takes the
// container's write lock (seen across processes and machines), re-reads the container as it is then
// when another program saved it since, and is saved with its index in one replacement of the zip
// file before the lock goes, at the end of each change (or of the outermost BeginUpdate/EndUpdate).
// With the temporary-directory storage a single change takes no lock and writes nothing but the
// private folder; the changes are packed in one replacement of the zip file at Close (also at Open,
// a switch of storage or file, and at the end of an outermost BeginUpdate/EndUpdate, which holds the
// lock throughout as with the zip storage). The pack takes the lock and, when another program saved
// meanwhile, first takes that file under the changes: its keys and drawings stay, ours are put over
// them key by key, and a drawing goes only when no key of the merged index points to it. Reads
// follow other programs' saves the same way. A change is saved (acknowledged) when the call that
// packs it returns: with the zip storage the change's own call, with the temporary-directory storage
// Close (or the outermost EndUpdate); a failed pack raises and keeps the changes for the next one.
// A change that fails, or whose save fails, is dropped and the container is read again as it was
// saved (a single change in the private folder fails before it records anything). Readers take no
// lock. The change method is called once the change is saved, or recorded in the private folder,
// with no lock held. Drawing names are checked before anything is locked: a refused change leaves
// no trace. Whoever saves removes the temporary files that killed saves left beside the container.
class TQuorCadZipFileResource : public IQuorCadZipResource {
public:
    TQuorCadZipFileResource(int32_t aType, const std::string& aFqFilename, TChangeEvent aOnChangeEvent);
    ~TQuorCadZipFileResource() override;

    void SetUseTmpZipDir(bool aValue) override;
    void Open() override;
    void Open(const std::string& aFqFilename) override;
    // Open also while a change waits to be written (held lock, pending index).
    bool IsOpen() override { return fStorage->IsOpen() || fChanged || fLock.Held(); }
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
    void BeginUpdate() override { BeginChange(true); }
    void EndUpdate(bool ok) override;

    bool UsesTmpZipDir() const { return fUseTmpZipDir; }
    IQuorCadZipStorage& Storage() { return *fStorage; }

private:
    TIndexXmlDb& GetXmlDb();
    // Reads "Index.Xml" into the index, keeping the entries whose keys stay; a failure marks the
    // index damaged and is raised when `raise`.
    void LoadIndex(bool raise);
    // Forgets what was read and pending, and reads the container as it is now.
    void Reload();
    void SaveChanges();
    void ReleaseLock();
    // The file that the index and the cache reflect, held open so that its identity stays its
    // own: a change whose locked file is still this one needs no reload (zip storage only).
    void SetBasis(int aHandle);
    bool LockedFileIsBasis() const;
    void MarkChanged();
    void CheckWritable();
    void CheckDrawingName(const std::string& guid) const;
    void RefuseDuringChange(const char* what) const;
    // Whether the file the name stands for is no longer the one the index was read from.
    bool SavedElsewhere() const;
    void FollowSaves();
    template <typename F>
    bool Changing(F&& f);
    // A change begins: `locked` (an outermost BeginUpdate, or any change of the zip storage) takes
    // the write lock for its whole length; a single change of the temporary-directory storage none.
    void BeginChange(bool locked);
    bool Buffered() const { return fUseTmpZipDir; }
    // Packs the changes kept in the private folder (taking the lock when not held).
    void SavePending();
    // Under the lock: the pending changes over the file as it is now, saved in one replacement.
    void PackLocked();
    // The container file as it is now under the pending changes (temporary-directory storage).
    void Rebase();
    // The index and the pending record of its keys change together.
    void IndexAdd(std::unique_ptr<TIndexXmlDbEntry> entry);
    void IndexRemove(TIndexXmlDbEntry& entry);
    void RemoveLeftoversOfKilledSaves() const;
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
    TQczWriteLock fLock;
    int fUpdateDepth = 0;
    int fBasis = -1;
    bool fNotifyPending = false;
    bool fLockedChange = false;  // the current outermost change holds the write lock
    // Keys changed since the last pack (temporary-directory storage): the key's entry as it is to
    // be saved, or nil when it is removed.
    std::map<std::string, std::unique_ptr<TIndexXmlDbEntry>> fPendingKeys;
    // Entries whose keys went at a reload stay until the next Open, as entries handed out do.
    std::vector<std::unique_ptr<TIndexXmlDbEntry>> fRetired;
};

}  // namespace quor
