#pragma once
// Coater colours: selections (an ID, the chosen coater or lamination colour and its extras) kept
// in selection sets that register with one process-wide registry, so that a selection ID can be
// resolved anywhere; the cached records of coaters, colour groups and colours; and the static
// access to all of it. One process-wide re-entrant lock guards the registry, its caches and every
// selection set.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/StammBaseTypes.h"
#include "base/System.h"
#include "base/st_main.types.h"
#include "platform/os/Streams.h"
#include "platform/xml/XmlDom.h"

namespace quor {

class tStammFile;

class TCoaterColorExtra {
public:
    TCoaterColorExtra() = default;
    TCoaterColorExtra(const TGUID& aId, const TGUID& aValue) : fValue(aValue.ToString()), fId(aId) {}
    TCoaterColorExtra(const TGUID& aId, std::string aValue) : fValue(std::move(aValue)), fId(aId) {}
    const std::string& StrValue() const { return fValue; }
    void SetStrValue(const std::string& v) { fValue = v; }
    const TGUID& Id() const { return fId; }
    void SetId(const TGUID& v) { fId = v; }
    // The empty GUID for an empty value; EInvalidOpException for a value that is not a GUID.
    TGUID AsGuidValue() const;
    int32_t AsIntValue() const;
    std::unique_ptr<TCoaterColorExtra> Clone() const { return std::make_unique<TCoaterColorExtra>(fId, fValue); }

private:
    std::string fValue;
    TGUID fId{};
};

class TCoaterColorExtras {
public:
    int32_t Count() const { return static_cast<int32_t>(fItems.size()); }
    TCoaterColorExtra& operator[](int32_t i) const { return *fItems.at(static_cast<std::size_t>(i)); }
    void Add(std::unique_ptr<TCoaterColorExtra> e) { fItems.push_back(std::move(e)); }
    void Add(const TGUID& aId, const std::string& aValue) { Add(std::make_unique<TCoaterColorExtra>(aId, aValue)); }
    void Clear() { fItems.clear(); }
    void Assign(const TCoaterColorExtras& aSource);
    // Null: equal exactly when this list is empty.
    bool Equal(const TCoaterColorExtras* aOther) const;
    bool Contains(const TGUID& aId) const { return GetById(aId) != nullptr; }
    TCoaterColorExtra* GetById(const TGUID& aId) const;
    // Every value followed by ",".
    std::string SaveToCommaString() const;
    // The pieces between commas (blank pieces skipped), each read as a GUID value with an empty
    // kind; reads what SaveToCommaString writes.
    void ReadFromCommaString(const std::string& aText);
    auto begin() const { return fItems.begin(); }
    auto end() const { return fItems.end(); }

private:
    std::vector<std::unique_ptr<TCoaterColorExtra>> fItems;
};

// Negative, 0 or positive; counts first, then the (kind, value) pairs sorted by kind.
int32_t CompareCoaterColorExtras(const TCoaterColorExtras& a, const TCoaterColorExtras& b);
// Byte by byte in memory order; the difference of the first differing bytes.
int32_t CompareGuidMemory(const TGUID& a, const TGUID& b);

class TCoaterColor {
public:
    // A new random ID, an empty colour and no extras.
    TCoaterColor();
    const TGUID& ID() const { return fID; }
    void SetID(const TGUID& v) { fID = v; }
    const TGUID& Color() const { return fColor; }
    void SetColor(const TGUID& v) { fColor = v; }
    TCoaterColorExtras& Extras() { return fExtras; }
    const TCoaterColorExtras& Extras() const { return fExtras; }
    void SetExtras(const TCoaterColorExtras& v) { fExtras.Assign(v); }
    // Colour and extras; the ID stays.
    void Assign(const TCoaterColor& aSource);
    std::unique_ptr<TCoaterColor> Copy() const;

private:
    TGUID fID;
    TGUID fColor{};
    TCoaterColorExtras fExtras;
};

class TCoaterColorSelections {
public:
    TCoaterColorSelections();
    ~TCoaterColorSelections();
    TCoaterColorSelections(const TCoaterColorSelections&) = delete;
    TCoaterColorSelections& operator=(const TCoaterColorSelections&) = delete;

    int32_t Count() const;
    TCoaterColor& operator[](int32_t i) const;

    // UTF-16 XML with the root "CoaterColors"; EXmlError-like parse errors reach the caller.
    void LoadFromStream(os::TStream& aStream);
    void LoadFromXMLNode(const platform::xml::Node& aNode, bool aClear);
    void SaveToStream(os::TStream& aStream) const;
    void SaveToXMLNode(platform::xml::Document& aDocument, platform::xml::Node aNode, bool aClear) const;

    TCoaterColor& AddNewColor();
    TGUID StoreColor(const TGUID& aColor, const TCoaterColorExtras& aExtras);
    TGUID GetColorByExtras(const TCoaterColorExtras& aExtras) const;
    // The selection itself (valid while it is in the set), or null.
    bool TryGetValue(const TGUID& aId, TCoaterColor*& aSelection) const;
    t1Oberfl CopyColor(const t1Oberfl& aValue, const TCoaterColorSelections* aSourceSet);
    tOberfl CopyColor(const tOberfl& aValue, const TCoaterColorSelections* aSourceSet);
    void Append(const TCoaterColorSelections& aSource);
    void Assign(const TCoaterColorSelections& aSource);
    std::unique_ptr<TCoaterColorSelections> Clone() const;
    void Clear();

private:
    friend class TCoaterColorSelectionList;
    void AddCopy(const TCoaterColor& aSelection);

    std::vector<std::unique_ptr<TCoaterColor>> fItems;
    std::map<TGUID, TCoaterColor*> fSearchDict;
};

// Where the coater, colour-group and colour records are read from. A search may answer a pointer
// into a buffer of the file that the next search reuses; the registry copies what it keeps.
class ICoaterColorFiles {
public:
    virtual ~ICoaterColorFiles() = default;
    virtual bool ColorFileExists() = 0;
    virtual const tStOberflaechenFarbe* FindColor(const TGUID& aGuid) = 0;
    virtual const tStOberflaechenBeschichter* FindCoater(const TGUID& aGuid) = 0;
    virtual const tStOberflaechenFarbgruppe* FindGroup(const TGUID& aGuid) = 0;
    // The GUID of every colour record, in file order.
    virtual std::vector<TGUID> ColorGuids() = 0;
};

// The three master files as fixed-record files (not owned; any may be null).
class TStammCoaterColorFiles : public ICoaterColorFiles {
public:
    TStammCoaterColorFiles(tStammFile* aCoaters, tStammFile* aGroups, tStammFile* aColors)
        : fCoaters(aCoaters), fGroups(aGroups), fColors(aColors) {}
    bool ColorFileExists() override;
    const tStOberflaechenFarbe* FindColor(const TGUID& aGuid) override;
    const tStOberflaechenBeschichter* FindCoater(const TGUID& aGuid) override;
    const tStOberflaechenFarbgruppe* FindGroup(const TGUID& aGuid) override;
    std::vector<TGUID> ColorGuids() override;

private:
    tStammFile* fCoaters;
    tStammFile* fGroups;
    tStammFile* fColors;
};

// Record searches by GUID; with aFatal a missing record raises the file's not-found error.
pStOberflaechenBeschichter FindSurfaceCoater(tStammFile& aFile, const TGUID& aGuid, bool aFatal);
pStOberflaechenFarbgruppe FindSurfaceColorGroup(tStammFile& aFile, const TGUID& aGuid, bool aFatal);
pStOberflaechenFarbe FindSurfaceColor(tStammFile& aFile, const TGUID& aGuid, bool aFatal);
void ReadSurfaceColorRecord(tStammFile& aFile, int32_t aNumber, tStOberflaechenFarbe& aBuffer);

// The registry of selection sets and the record caches. Its callers hold the lock.
class TCoaterColorSelectionList {
public:
    bool Find(const TGUID& aId, TCoaterColor*& aSelection);
    // Cached copies; valid until ClearBeschichterFarbeCache.
    const tStOberflaechenFarbe* FindBeschichterFarbe(const TGUID& aId);
    const tStOberflaechenBeschichter* FindBeschichter(const TGUID& aGuid);
    const tStOberflaechenFarbgruppe* FindBeschichterGroup(const TGUID& aGuid);
    void ClearBeschichterFarbeCache();
    void Add(TCoaterColorSelections* aSet) { fList.push_back(aSet); }
    void Remove(TCoaterColorSelections* aSet);
    void ForgetId(const TGUID& aId) { fCache.erase(aId); }
    TCoaterColorSelections* Get(int32_t i) const { return fList.at(static_cast<std::size_t>(i)); }
    int32_t Count() const { return static_cast<int32_t>(fList.size()); }

private:
    std::vector<TCoaterColorSelections*> fList;
    std::map<TGUID, TCoaterColor*> fCache;
    std::map<TGUID, std::unique_ptr<tStOberflaechenFarbe>> fOberflaechenColorCache;
    std::map<TGUID, std::unique_ptr<tStOberflaechenBeschichter>> fOberflaechenBeschichterCache;
    std::map<TGUID, std::unique_ptr<tStOberflaechenFarbgruppe>> fOberflaechenGroupCache;
};

class TCoaterColorAccess {
public:
    TCoaterColorAccess() = delete;

    // Creates the lock and the registry once.
    static void InitializeResources();
    // Frees the registry (sets made before stay usable but are no longer registered).
    static void FinalizeResources();
    // Installs where records come from (not owned; null: none); returns the previous source.
    static ICoaterColorFiles* SetFiles(ICoaterColorFiles* aFiles);

    static int32_t CompareColor(const TGUID& aId1, const TGUID& aId2);
    static int32_t CompareLaminationColor(const TGUID& aId1, const TGUID& aId2);
    static const tStOberflaechenFarbe* CoaterColorFromID(const TGUID& aId);
    // The selection (valid while its set lives), or null; the supplier key plays no part.
    static TCoaterColor* LaminationColorFromID(const std::string& aSupplierKey, const TGUID& aId);
    // A copy of the selection, safe to keep; null when none.
    static std::unique_ptr<TCoaterColor> LaminationColorCopyFromID(const TGUID& aId);
    static bool CoaterColorGroupIDFromColorID(const TGUID& aId, TGUID& aGroupGuid);
    static const tStOberflaechenBeschichter* CoaterColorHerstFromColorID(const TGUID& aId);
    static const tStOberflaechenFarbgruppe* CoaterColorGroupFromGroupId(const TGUID& aGuid);
    static const tStOberflaechenBeschichter* CoaterColorBeschichterFromId(const TGUID& aGuid);
    static bool IsCoaterColorAnodisiert(const TGUID& aId);
    static void ClearBeschichterFarbeCache();
    // Whether the colour file exists, and the GUIDs of its records in file order (none without).
    static bool ColorFileExists();
    static std::vector<TGUID> AllColorGuids();
    static std::unique_ptr<TCoaterColorSelections> CreateFlattenedCoaterColorSelection();
};

}  // namespace quor
