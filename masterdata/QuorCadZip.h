#pragma once
// The drawing container beside a master file: the facade that serialises every access through its
// own re-entrant lock, and the handler that binds a master file to it.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/Basics.h"
#include "masterdata/QuorCadZip.ResourceIF.h"
#include "masterdata/st_base.h"

namespace quor {

// With the unattended-run flag of the base layer (IsUnattendedRun) and a handler that allows the
// service, facades build the web-service container instead of the local one.

class tQuorCadZipFile {
public:
    tQuorCadZipFile(int32_t aStammFileType, const std::string& fqFilename, bool aSupportsQCZService,
                    TChangeEvent aOnChangeEvent);
    // Over a given resource (the web-service container, or a test's).
    tQuorCadZipFile(int32_t aStammFileType, std::unique_ptr<IQuorCadZipResource> aResource);
    ~tQuorCadZipFile();
    tQuorCadZipFile(const tQuorCadZipFile&) = delete;
    tQuorCadZipFile& operator=(const tQuorCadZipFile&) = delete;

    // 32 upper-case hexadecimal digits of a new random GUID.
    static std::string GenerateFileGuid();

    void Open();
    void Open(const std::string& newFileName);
    bool isOpen();
    void Close();
    int32_t GetFileSize(const std::string& aSupplier);
    void SetUseTmpZipDir(bool Value);
    bool DoesSupplierSupportQcz(const std::string& aSupplier);
    int32_t GetStammFileType();
    void SetStammfiletype(int32_t Value);

    TIndexXmlDbEntryList GetEntries(const std::string& aSupplier);
    int32_t GetFileGuidTimestamp(const std::string& aSupplier, const std::string& fileGuid);
    TIndexXmlDbEntry* GetFileGuidEntry(const std::string& aSupplier, const std::string& aFileGuid);
    int32_t GetFileGuidRefCount(const std::string& aSupplier, const std::string& aFileGuid);
    std::string GetEntryFileGuid(const std::string& key, float FrameMaterialGroup, int32_t EnEVGroup, int32_t GllVar,
                                 int32_t SubSystem);
    std::string GetEntryFileGuid(const std::string& key, int32_t subItem);
    std::string GetEntryFileGuid(const TIndexXmlDbEntry& aDbEntry);
    bool HasEntry(const TIndexXmlDbEntry& aDbEntry);
    std::unique_ptr<os::TMemoryStream> GetEntryStream(const std::string& key, float FrameMaterialGroup,
                                                      int32_t EnEVGroup, int32_t GllVar, int32_t SubSystem);
    std::unique_ptr<os::TMemoryStream> GetEntryStream(const std::string& key, int32_t subItem);
    std::unique_ptr<os::TMemoryStream> GetEntryStream(const std::string& key);
    std::unique_ptr<os::TMemoryStream> GetEntryStream(const TIndexXmlDbEntry& aDbEntry);
    std::unique_ptr<os::TMemoryStream> GetEntryStreamForGuid(const std::string& aSupplier, const std::string& fileGuid);

    void AddEntry(std::unique_ptr<TIndexXmlDbEntry> aEntry, os::TStream* aStream);
    void AddEntry(const std::string& nummer, const std::string& aFileGuid, os::TStream* aStream);
    void AddEntry(const std::string& nummer, int32_t subItem, const std::string& aFileGuid, os::TStream* aStream);
    void AddEntry(const std::string& nummer, float FrameMaterialGroup, int32_t EnEVGroup, int32_t GllVar,
                  int32_t SubSystem, const std::string& aFileGuid, os::TStream* aStream);
    void AddEntryFasTVerb(const std::string& nummer, int32_t FasTVerbKind, int32_t FasTVerbNumber,
                          const std::string& aFileGuid, os::TStream* aStream);
    bool AddEntryRef(const std::string& nummer, int32_t subItem, const std::string& fileGuid);
    bool UpdateEntry(const TIndexXmlDbEntry& aDbEntry, os::TStream* aStream);
    bool UpdateEntry(const std::string& nummer, int32_t subItem, os::TStream* aStream);
    bool UpdateEntry(const std::string& nummer, float FrameMaterialGroup, int32_t EnEVGroup, int32_t GllVar,
                     int32_t SubSystem, os::TStream* aStream);
    bool UpdateEntryFasTVerb(const std::string& nummer, int32_t FasTVerbKind, int32_t FasTVerbNumber,
                             os::TStream* aStream);
    bool RemoveEntry(const TIndexXmlDbEntry& aDbEntry);
    bool RemoveEntry(const std::string& nummer, int32_t FrameMaterialGroup, int32_t EnEVGroup, int32_t GllVar,
                     int32_t SubSystem);
    bool RemoveEntry(const std::string& nummer, int32_t subItem);
    bool RemoveEntry(const std::string& nummer);

    // The resource itself, for callers that already hold the lock (tests).
    IQuorCadZipResource& Resource() { return *fResource; }

    // Runs `change` (calls of this facade) as one change of the container: under this facade's
    // lock and the container's write lock, saved once at its end; nothing is saved when it throws.
    template <typename F>
    void Update(F&& change) {
        Locked([&] {
            fResource->BeginUpdate();
            try {
                change();
            } catch (...) {
                fResource->EndUpdate(false);
                throw;
            }
            fResource->EndUpdate(true);
        });
    }

private:
    template <typename F>
    auto Locked(F&& f) {
        std::lock_guard<std::recursive_mutex> g(fCriticalSection);
        return f();
    }
    std::recursive_mutex fCriticalSection;
    std::unique_ptr<IQuorCadZipResource> fResource;
    int32_t fStammFileType;
};

// Binds one master file to its .QCZ container: names, the cached exists test, the container
// object created when needed and opened when its file exists.
class TQCZFileHandler : public TQCZBaseFileHandler {
public:
    // The type is asked when the container is created (a master file knows it only once built).
    explicit TQCZFileHandler(std::function<int32_t()> aStammFileType);
    explicit TQCZFileHandler(int32_t aStammFileType);
    ~TQCZFileHandler() override;

    // The base interface of the master files.
    bool Exists() override { return GetQczExists(); }
    void SetExists(bool Value) override { SetQczExists(Value); }
    void ResetExists() override { ResetQczExistsCacheValue(); }
    bool IsOpen() override { return fQuorCadZipFile && fQuorCadZipFile->isOpen(); }
    void Open() override;
    void Close() override { CloseContainer(); }
    bool Changed() override { return fChanged; }
    void SetChanged(bool Value) override { fChanged = Value; }
    void SetFileName(const std::string& FullName) override { SetQCZName(FullName); }
    tQuorCadZipFile* GetQuorCadZipFile(bool aCreateIfNotExists) override;
    bool DoesSupplierSupportQcz(std::string_view aSupplier) override;

    const std::string& QCZName() const { return fQCZName; }
    void SetQCZName(const std::string& Value);
    const std::string& QCZStammName() const { return fQCZStammName; }
    void SetQCZStammName(const std::string& Value);
    bool GetQczExists();
    void SetQczExists(bool Value) { fQCZDoesExist = Value ? 1 : -1; }
    void ResetQczExistsCacheValue() { fQCZDoesExist = 0; }
    bool SupportsQCZService() const { return fSupportsQCZService; }
    void SetSupportsQCZService(bool Value) { fSupportsQCZService = Value; }
    int32_t Stammfiletype() const { return fStammFileTypeFn(); }
    void ReAssign(const std::string& aFqFilename) override;
    void ReInit(const std::string& aFqFilename) override;
    bool CloseContainer();

private:
    std::unique_ptr<tQuorCadZipFile> fQuorCadZipFile;
    int32_t fQCZDoesExist = 0;
    std::string fQCZName;
    std::string fQCZStammName;
    bool fChanged = false;
    std::function<int32_t()> fStammFileTypeFn;
    bool fSupportsQCZService = true;
};

}  // namespace quor
