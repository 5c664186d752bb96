#pragma once
// Shared types of the XML master-data files: the entry and file interfaces, the grouping filter
// interface, the ordered attribute table handed to entries, the in-memory entry lists with their
// key lookup, and the element waiting to be handed to its entry.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/Exception.h"
#include "base/StammBaseTypes.h"
#include "base/System.h"
#include "database/st_vcs.types.h"
#include "files/objlist.h"
#include "masterdata/st_base.cacheIF.h"
#include "platform/xml/XmlSax.h"

namespace quor {

class TQuorEventWriter;
class tQuorCadZipFile;

// Upper case of a key for lookups: one fixed mapping (ASCII, Latin-1, Latin Extended-A), never
// the process locale.
std::string StammXmlUpperKey(std::string_view key);

// Attribute names and values of one element, in reading order. A later equal name replaces the
// earlier value in place.
class TXmlAttributeDict {
public:
    using Item = std::pair<std::string, std::string>;
    void Clear() { fItems.clear(); }
    bool Empty() const { return fItems.empty(); }
    int Count() const { return static_cast<int>(fItems.size()); }
    void AddOrSetValue(const std::string& name, const std::string& value);
    // Raises EListError when the name is present already.
    void Add(const std::string& name, const std::string& value);
    bool TryGetValue(const std::string& name, std::string& value) const;
    bool ContainsKey(const std::string& name) const;
    auto begin() const { return fItems.begin(); }
    auto end() const { return fItems.end(); }

private:
    std::vector<Item> fItems;
};

// The list and table errors of the collections ("Duplicates not allowed", an index out of range)
// are the class library's EListError (files/objlist.h).

// The revision record of one entry, read from and written as the entry's "VCS" element
// (attributes STATUS, REVISIONSERVER, REVISIONLOCAL). CreateVCSStammXmlHandler answers the
// installed factory's handler, or the built-in one.
class IVCSStammXmlHandler {
public:
    virtual ~IVCSStammXmlHandler() = default;
    virtual const tVCSRec& Data() const = 0;
    virtual void SetData(const tVCSRec& aValue) = 0;
    virtual void Assign(const IVCSStammXmlHandler& aSrcValue) = 0;
    // True when the element is the revision element; its attributes then set the record.
    virtual bool Read(const std::string& aStrQName, const TXmlAttributeDict& aAttributes) = 0;
    virtual void Write(TQuorEventWriter& aWriter) = 0;
};
using TVCSStammXmlHandlerFactory = std::function<std::unique_ptr<IVCSStammXmlHandler>()>;
// Installs a factory of another handler (empty: the built-in one again); returns the previous one.
TVCSStammXmlHandlerFactory SetVCSStammXmlHandlerFactory(TVCSStammXmlHandlerFactory aFactory);
std::unique_ptr<IVCSStammXmlHandler> CreateVCSStammXmlHandler();

// One entry of an XML master-data file; it reads and writes its own element.
class IStammXmlEntry : public virtual IInterface {
public:
    static constexpr TGUID IID = "{3FAAFFD5-1B58-4BF5-8ED3-B6F99B838B01}"_guid;
    // Called for every element of the entry's subtree in document order, and with an empty
    // element (empty name and text, level 0, no attributes) at each further parser event.
    virtual void ReadElement(const std::string& QName, const std::string& Text, int32_t Ebene,
                             const TXmlAttributeDict& Attributes) = 0;
    virtual void WriteElement(TQuorEventWriter& writer) = 0;
    virtual std::string GetPrimary() = 0;
    virtual std::string GetPrimaryAlias() = 0;
    virtual std::string GetHersteller() = 0;
    virtual bool GetVCSRec(tVCSRec& VCS) = 0;
    virtual void SetVCSRec(const tVCSRec& VCS) = 0;
    virtual std::string GetEntStr() = 0;
    virtual void GetEntInfo(TStEntInfo& info) = 0;
    virtual void SetEntInfo(TStEntInfo& info) = 0;
    virtual std::shared_ptr<IStammXmlEntry> clone() = 0;
    virtual void assign(const std::shared_ptr<IStammXmlEntry>& source) = 0;
};
using TStammXmlEntryPtr = std::shared_ptr<IStammXmlEntry>;

// One grouping level of a document: an element with one attribute that carries the grouping
// value of the entries inside it.
class IFilterSelector : public virtual IInterface {
public:
    virtual bool Matches(const platform::xml::SaxAttributes& attributes) = 0;
    virtual int GetAttributeIndex(const platform::xml::SaxAttributes& attributes) = 0;
    virtual bool IsMatched() = 0;
    virtual void SetMatch(const platform::xml::SaxAttributes& attributes, int index) = 0;
    virtual void ResetMatch() = 0;
    virtual std::string GetElementName() = 0;
    virtual std::string GetAttributeName() = 0;
    virtual std::string GetFilterValue() = 0;
    virtual void ClearFilterValue() = 0;
    virtual std::string GetFilterMatch() = 0;
    virtual bool IsEqual(IFilterSelector* other) = 0;
    virtual void WriteStartElement(TQuorEventWriter& writer) = 0;
};
using TFilterSelectorPtr = std::shared_ptr<IFilterSelector>;

enum class tOpenMode : uint8_t { ReadOnly, ReadWrite };

// The view of an XML master-data file that the registration list and the analyser use. The file
// object is not reference counted: its owner frees it.
class IStammXmlFile : public virtual IInterface {
public:
    static constexpr TGUID IID = "{ADAB285E-9FB1-4287-9432-7895358B6E44}"_guid;
    virtual std::string GetRootElementName() = 0;
    virtual void PrepareFiltersForEntry(IStammXmlEntry* entry) = 0;
    virtual void ApplyLastFilter(const TFilterSelectorPtr& filter, IStammXmlEntry* entry) = 0;
    virtual int32_t GetFilterCount() = 0;
    virtual std::string GetPrimaryElementName() = 0;
    virtual std::string GetPrimaryElementAttributeName() = 0;
    virtual std::string BuildFilteredKey(const TFilterSelectorPtr& filter, const std::string& text) = 0;
    virtual TStammXmlEntryPtr CreateEntry() = 0;
    virtual bool GetClassSwitch() = 0;
    virtual std::string GetItemName() = 0;
    virtual std::string GetVCSName() = 0;
    virtual void CreateFile() = 0;
    virtual void ReInit(const std::string& AFullQualifiedFileName) = 0;
    virtual void CopyTo(const std::string& aDestDir, uint32_t& aCopyErr, std::string& aCopyInfo) = 0;
    virtual void CopyToNet(const std::string& aDestDir) = 0;
    virtual bool FileExists() = 0;
    virtual bool createIfNotExists() = 0;
    virtual bool IsOpen() = 0;
    virtual void Open() = 0;
    virtual bool TryOpen() = 0;
    virtual void OpenRw() = 0;
    virtual bool TryOpenRW() = 0;
    virtual void Close() = 0;
    virtual std::string Filename() = 0;
    virtual std::string GetPath() = 0;
    virtual int32_t GetSize() = 0;
    virtual TStammXmlEntryPtr ReadEnt(int32_t snr) = 0;
    virtual void WriteEnt(int32_t snr, const TStammXmlEntryPtr& entry) = 0;
    virtual void WriteEnt(const TStammXmlEntryPtr& entry) = 0;
    virtual TStammXmlEntryPtr FindEnt(const std::string& aKeyOrWildcard, bool aFatalBreak) = 0;
    virtual TStammXmlEntryPtr FindNextEnt() = 0;
    virtual void AddEnt(const TStammXmlEntryPtr& entry) = 0;
    virtual int32_t SortInEnt(const TStammXmlEntryPtr& entry) = 0;
    virtual void DeleteEnt(int32_t snr) = 0;
    virtual void DeleteEnt(const TStammXmlEntryPtr& entry) = 0;
    virtual void Sort() = 0;
    virtual int32_t Gleich(IStammXmlEntry* p1, IStammXmlEntry* p2) = 0;
    virtual int32_t LastEnt() = 0;
    virtual std::string GetStammFilename() = 0;
    virtual tStammFileTypeEnum GetStammFileType() = 0;
    virtual void SetFilterKey(int32_t Index, const TFilterSelectorPtr& aFilter) = 0;
    virtual TFilterSelectorPtr GetFilterKey(int32_t Index) = 0;
    virtual bool IsDowngradeable() = 0;
    virtual bool Downgrade(int16_t aMajor, int16_t aMinor, int16_t aRelease, int16_t aBuild) = 0;
    virtual bool CreatePrevStmfileFormat() = 0;
    virtual void ResetFilters() = 0;
    virtual bool GetChanged() = 0;
    virtual void SetChanged(bool Value) = 0;
    virtual tQuorCadZipFile* GetQuorCadZipFile(bool aCreateIfNotExists) = 0;
    virtual bool GetIsLocal() = 0;
    virtual void SetIsLocal(bool Value) = 0;
    virtual bool SetLocal(ILocalStammFileCache* cache) = 0;
    virtual void UnLocal() = 0;
    virtual void AssignFilename(const std::string& aFqFilename) = 0;
    virtual bool GetIsSynchronized() = 0;
    virtual bool IsRO() = 0;
    virtual bool QCZExists() = 0;
    virtual void SetQCZExists(bool Value) = 0;
    virtual TShadowFileState GetShadowFileState() = 0;
    virtual void SetShadowFileState(TShadowFileState Value) = 0;
    virtual std::string QCZName() = 0;
    virtual std::string StammnameQCZ() = 0;
    virtual int32_t GetSchemaRevision() = 0;
};

struct tLookupResult {
    TStammXmlEntryPtr StammXmlEntry;
    int32_t Snr = 0;
};

// One entry list: the entries in document order (or key order after a sort) with a lookup from
// the upper-cased key to the entry's 1-based number. With equal keys the highest number wins.
class tFilterCacheInfo {
public:
    bool RebuildLookup() const { return fRebuildLookup; }
    void SetRebuildLookup(bool v) { fRebuildLookup = v; }
    void Add(const TStammXmlEntryPtr& anEntry);
    void Delete(int32_t aSnr);
    int32_t Count() const { return static_cast<int32_t>(fSortedList.size()); }
    const TStammXmlEntryPtr& GetSnr(int32_t aSnr) const;
    void SetSnr(int32_t aSnr, const TStammXmlEntryPtr& anEntry);
    const TStammXmlEntryPtr& GetIndex(int32_t anIndex) const;
    // "*" gives the first entry (number 1); else the entry of the key, ignoring case.
    TStammXmlEntryPtr Find(const std::string& aPrimary, int32_t& aLastEnt);
    template <class Less>
    void Sort(Less less);
    // Puts anEntry at aSnr and returns the key of the entry it replaced.
    std::string Write(int32_t alocalSnr, const TStammXmlEntryPtr& anEntry);

private:
    void CheckSnr(int32_t aSnr) const;
    void Rebuild();

    bool fRebuildLookup = false;
    std::vector<TStammXmlEntryPtr> fSortedList;
    std::unordered_map<std::string, tLookupResult> fLookupDict;
};

template <class Less>
void tFilterCacheInfo::Sort(Less less) {
    // A merge sort: a comparison that is not a strict order (a pattern with "*") cannot make it
    // run off the list.
    std::stable_sort(fSortedList.begin(), fSortedList.end(), less);
    Rebuild();
}

// The element waiting to be handed to its entry.
struct tElementInfo {
    TStammXmlEntryPtr Entry;
    TXmlAttributeDict Attributes;
    std::string QName;
    std::string Text;
    int32_t Ebene = 0;

    void Reset(bool aResetEntry);
    void TriggerIfSet();
};

}  // namespace quor
