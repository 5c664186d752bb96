#pragma once
// The base of master-data files kept as one XML document: entries with a primary key and 1-based
// numbers, find, add, write, delete, sort, read-only and read-write opening, older formats with
// their conversion, local working copies and the drawing archive beside the file.
//
// The whole document is parsed by the first access after creation or Close and kept in memory;
// Flush writes the whole document back (UTF-16LE with byte-order mark, no declaration) through a
// temporary file beside the master file that is renamed over it. Several programs and workstations
// change one file: the changes since the last write are kept as a list, and Flush applies them to
// the file as it is now, under its writer lock (ChangeSharedFile, files/SharedFileChange.h), so no
// program's save undoes another's.
//
// Construction has two steps: construct, then AfterConstruction (Make does both), which makes
// the calls into the subclass that cannot be made from the constructor. Destroy through
// TStammXmlDeleter (Make's pointer does) or Close first: pending changes are written by Close,
// which needs the subclass alive.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "base/IInterfaceTools.h"
#include "masterdata/FileFormatConverter.h"
#include "masterdata/StammXml.Analyser.h"
#include "masterdata/StammXml.types.h"
#include "platform/os/Streams.h"

namespace quor {

class TQCZBaseFileHandler;

class EStammEntryNotFoundFatal : public Exception {
public:
    using Exception::Exception;
};
class EStammEntryKeyIsEmptyFatal : public Exception {
public:
    using Exception::Exception;
};
// Raised after a report to the fatal-error hook, for a hook that returns.
class EStammXmlFatal : public Exception {
public:
    using Exception::Exception;
};
// A file whose last parse failed is neither changed nor written.
class EStammXmlNotRead : public Exception {
public:
    using Exception::Exception;
};

// One grouping level: element name, attribute name and the filter value.
class tFilterSelector : public IFilterSelector {
public:
    tFilterSelector(const std::string& aElementName, const std::string& aAttributeName, const std::string& aFilterValue);

    bool Matches(const platform::xml::SaxAttributes& attributes) override;
    int GetAttributeIndex(const platform::xml::SaxAttributes& attributes) override;
    bool IsMatched() override;
    void SetMatch(const platform::xml::SaxAttributes& attributes, int index) override;
    void ResetMatch() override { fFilterSelectorMatch.clear(); }
    std::string GetElementName() override { return fElementName; }
    std::string GetAttributeName() override { return fAttributeName; }
    std::string GetFilterValue() override { return fFilterSelectorValue; }
    void ClearFilterValue() override { fFilterSelectorValue.clear(); }
    std::string GetFilterMatch() override { return fFilterSelectorMatch; }
    bool IsEqual(IFilterSelector* other) override;
    void WriteStartElement(TQuorEventWriter& writer) override;

private:
    std::string fFilterSelectorValue;
    std::string fFilterSelectorMatch;
    std::string fElementName;
    std::string fAttributeName;
    TAttributeNameValueList fAttributes;
};

// Test seam: called with the master file's name after the document was written into the
// temporary file and before the backup copies turn and it is renamed over the master file.
extern std::function<void(const std::string& aFilename)> StammXmlBeforeReplaceHook;

class TStammXmlBaseFile : public TNoRefCountedObject, public IStammXmlFile, public IFileFormatConvertable {
public:
    explicit TStammXmlBaseFile(const std::string& filename);
    // Over a memory stream (not owned): the parse reads it, the flush writes it.
    explicit TStammXmlBaseFile(os::TMemoryStream* buffer);
    ~TStammXmlBaseFile() override;
    TStammXmlBaseFile(const TStammXmlBaseFile&) = delete;
    TStammXmlBaseFile& operator=(const TStammXmlBaseFile&) = delete;
    std::string ClassName() const override { return "TStammXmlBaseFile"; }

    // The second construction step: creates the archive names for GetStammFileType and lets the
    // subclass register its older formats (InitFormats). Runs once, before the file is shared
    // between threads; the operations run it when the owner did not.
    void AfterConstruction();
    // Closes the file (writing pending changes) while the subclass is still alive.
    void BeforeDestruction();

    struct Deleter {
        void operator()(TStammXmlBaseFile* f) const noexcept;
    };
    template <class T>
    using Ptr = std::unique_ptr<T, Deleter>;
    template <class T, class... A>
    static Ptr<T> Make(A&&... args) {
        Ptr<T> p(new T(std::forward<A>(args)...));
        p->AfterConstruction();
        return p;
    }

    // ---- operations of the subclass ---------------------------------------------------------
    std::string GetRootElementName() override = 0;
    void PrepareFiltersForEntry(IStammXmlEntry* entry) override = 0;
    std::string GetPrimaryElementName() override = 0;
    std::string GetPrimaryElementAttributeName() override = 0;
    TStammXmlEntryPtr CreateEntry() override = 0;
    void ApplyLastFilter(const TFilterSelectorPtr& /*filter*/, IStammXmlEntry* /*entry*/) override {}
    int32_t GetFilterCount() override { return 0; }
    std::string BuildFilteredKey(const TFilterSelectorPtr& filter, const std::string& text) override;
    bool GetClassSwitch() override { return false; }
    std::string GetItemName() override { return {}; }
    std::string GetVCSName() override { return {}; }
    tStammFileTypeEnum GetStammFileType() override { return sft_unsupported; }
    int32_t Gleich(IStammXmlEntry* p1, IStammXmlEntry* p2) override;
    void InitFormats() override {}
    bool DoConvertFormat(const TFileOldFormat& /*from*/, const TFileOldFormat& /*to*/) override { return false; }
    void ConvertStart() override;
    void ConvertEnd(bool ok) override;

    // ---- files and opening ------------------------------------------------------------------
    void CreateFile() override;
    bool createIfNotExists() override;
    bool FileExists() override;
    bool IsOpen() override { return fIsOpen; }
    void Open() override;
    bool TryOpen() override;
    void OpenRw() override;
    bool TryOpenRW() override;
    void Close() override;
    void Flush();
    bool IsRO() override { return fOpenMode == tOpenMode::ReadOnly; }
    std::string Filename() override { return fAnalyser->Filename(); }
    std::string GetPath() override;
    std::string GetStammFilename() override { return fStammFilename; }

    // ---- entries ------------------------------------------------------------------------------
    int32_t GetSize() override;
    TStammXmlEntryPtr ReadEnt(int32_t snr) override;
    void WriteEnt(int32_t snr, const TStammXmlEntryPtr& entry) override;
    void WriteEnt(const TStammXmlEntryPtr& entry) override;
    TStammXmlEntryPtr FindEnt(const std::string& aKeyOrWildcard, bool aFatalBreak) override;
    TStammXmlEntryPtr FindNextEnt() override;
    void AddEnt(const TStammXmlEntryPtr& entry) override;
    virtual void TransferEnt(const TStammXmlEntryPtr& entry, IStammXmlFile* srcfile);
    int32_t SortInEnt(const TStammXmlEntryPtr& entry) override;
    void DeleteEnt(int32_t snr) override;
    void DeleteEnt(const TStammXmlEntryPtr& entry) override;
    void Sort() override;
    int32_t LastEnt() override { return fLastEnt; }
    void SetLastEnt(int32_t v) { fLastEnt = v; }
    [[noreturn]] void RaiseFindEntError(const std::string& aKeyOrWildcard);
    [[noreturn]] void RaiseFindEntError(const std::string& aMsg, const std::string& aKeyOrWildcard);
    std::string GetRootElementAttribute(const std::string& aName);
    void setRootElementAttribute(const std::string& aName, const std::string& aValue);

    // ---- filters ------------------------------------------------------------------------------
    TFilterSelectorPtr GetFilterKey(int32_t Index) override;
    void SetFilterKey(int32_t Index, const TFilterSelectorPtr& aFilter) override;
    void ResetFilters() override;
    bool EnableLastFilterApply() const { return fAnalyser->EnableLastFilterApply(); }
    void SetEnableLastFilterApply(bool v) { fAnalyser->SetEnableLastFilterApply(v); }

    // ---- formats ------------------------------------------------------------------------------
    bool IsDowngradeable() override;
    bool Downgrade(int16_t aMajor, int16_t aMinor, int16_t aRelease, int16_t aBuild) override;
    bool CreatePrevStmfileFormat() override;
    int32_t GetSchemaRevision() override { return fStmFormatConverter->GetOldFormatCount() + 1; }
    TFileFormatConverter& FormatConverter() { return *fStmFormatConverter; }
    std::string GetFileNamePart() override;
    int32_t GetCurrentRecordSize() override { return 0; }
    bool ConvertRecord(const TFileOldFormat&, const TFileOldFormat&, void*, void*&) override { return false; }
    void LockFile() override;
    void UnlockFile() override;

    // ---- moving, copies, local copies, archive ------------------------------------------------
    void ReInit(const std::string& AFullQualifiedFileName) override;
    void AssignFilename(const std::string& aFqFilename) override;
    void CopyTo(const std::string& aDestDir, uint32_t& aCopyErr, std::string& aCopyInfo) override;
    void CopyToNet(const std::string& aDestDir) override;
    bool SetLocal(ILocalStammFileCache* cache) override;
    void UnLocal() override;
    bool GetIsLocal() override { return fIsLocal; }
    void SetIsLocal(bool Value) override { fIsLocal = Value; }
    bool GetChanged() override;
    void SetChanged(bool Value) override;
    bool Changed() { return fChanged; }
    tQuorCadZipFile* GetQuorCadZipFile(bool aCreateIfNotExists) override;
    bool QCZExists() override;
    void SetQCZExists(bool Value) override;
    std::string QCZName() override;
    std::string StammnameQCZ() override;
    // Installs the drawing-archive handler; without one nothing is done for the archive.
    void SetQCZBaseFileHandler(std::unique_ptr<TQCZBaseFileHandler> aHandler);
    TShadowFileState GetShadowFileState() override { return fShadowFileState; }
    void SetShadowFileState(TShadowFileState Value) override { fShadowFileState = Value; }
    bool GetIsSynchronized() override { return fIsSynchronized; }
    void SetIsSynchronized(bool Value);
    // Backup copies (.BK1, .BK2) of the file as it was before the first write after opening for
    // writing (they turn only once the new file is whole); off for files opened by name.
    void SetIgnoreBackup(bool v) { fIgnoreBackup = v; }
    bool NeedsFlush() const { return fNeedsFlush; }

protected:
    std::unique_lock<std::recursive_mutex> Lock();
    IFilterSelector* CurrentFilter();
    void CheckWritable();
    void Analyse();
    void AnalyseForChange();
    void MarkChanged();
    [[noreturn]] void Fatal(const std::string& aMessage);
    void EnsureInitialised();
    void RequestReparse();
    void WriteDocument(const std::string& aUtf8);
    void SaveChanges();
    // CreateFile's document; with aOnlyIfMissing nothing is written where the file exists by now
    // (false).
    bool WriteRootDocument(bool aOnlyIfMissing);
    void ReplayChanges();

private:
    bool fIsOpen = false;
    bool fChanged = false;
    bool fIsLocal = false;
    std::string fStammFilename;
    int32_t fLastEnt = 0;
    std::vector<TFilterSelectorPtr> fFilter;
    std::unique_ptr<TStammXmlAnalyser> fAnalyser;
    tOpenMode fOpenMode = tOpenMode::ReadOnly;
    std::unique_ptr<TFileFormatConverter> fStmFormatConverter;
    bool fIsSynchronized = false;
    std::unique_ptr<std::recursive_mutex> fCriticalSection;
    bool fIgnoreVcsBeforeConvert = false;
    TShadowFileState fShadowFileState = TShadowFileState::undefined;
    bool fIgnoreBackup = false;
    bool fNeedsFlush = false;
    std::unique_ptr<TQCZBaseFileHandler> fQCZBaseFileHandler;

    os::TMemoryStream* fBuffer = nullptr;
    std::string fArchiveName;        // follows Filename
    std::string fMasterArchiveName;  // the file name part of the master file's archive
    bool fInitialised = false;

    // A change not yet written, as it is applied again to the file as it is at the write.
    struct TPendingChange {
        enum class Kind : uint8_t { Add, Write, Delete, Sort, RootAttribute } kind;
        std::string key;  // the entry's key before the change; the attribute's name
        TStammXmlEntryPtr entry;
        bool keyWasNew = false;  // Add: no entry held the key when it was added
        std::string value;       // RootAttribute
    };
    std::vector<TPendingChange> fPending;
    bool fPendingOutsideLists = false;  // the lists were parsed anew after some of them
    bool fBackupDue = false;
};

}  // namespace quor
