/*
 * Holds a supplier's order-number rules as small objects and finds, reads, writes, copies and
 * compares them. Body, gasket, decor and surface rules share an abstract base with alias, GUID,
 * order number and a list of price variants. Where one rule refers to another it stores the GUID,
 * which is resolved through the generation that owns the rule lists. Beside the lists the
 * generation keeps some single rules of its own and two indexes of colour groups. Sub-colours do
 * not see the rule classes; they ask a nested adapter, which answers with plain display texts and
 * variant lists.
 */
#pragma once
// Order-number rules of a supplier of laminated profiles: codes for the base body, the gasket, the
// decors and the decor side, read from and written to the supplier's element, and the resolution
// of an order-number template ("4711%BO%FS") for a sub-colour.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/System.h"
#include "masterdata/StammXml.types.h"
#include "masterdata/st_systemattributes.types.h"
#include "suppliers/Supplier.Types.h"
#include "suppliers/SupplierSubColor.h"

namespace quor {

class TQuorEventWriter;
class IKfmPlaceholderReplacement;

// All is 0 and is also the value a new body rule starts with, so a rule that is never given a
// possibility counts as unrestricted.
enum class TBodyDecorPossibilities : uint8_t { All = 0, OutsideOrTwoSided, OnlyTwoSided, OnlyOneSided, OnlyWithout };
// The order gives Inside 1, Outside 2 and Both 3, so Both has the bits of Inside and Outside
// together; inserting a value in between would change that and the number behind each name.
enum class TDecorSide : uint8_t { Without = 0, Inside, Outside, Both };
enum class TSurfaceType : uint8_t { Without = 0, Foil, Paint };

// An article's placeholder replacements, keyed by the GUID of the rule they replace.
using TKfmPlaceholderReplacementDict = std::map<TGUID, std::shared_ptr<IKfmPlaceholderReplacement>>;

// Declared ahead of the class because Clone returns the shared pointer type from inside the class
// itself.
class TBaseOrderNumber;
using IBaseOrderNumber = std::shared_ptr<TBaseOrderNumber>;

// Common part of the rule kinds. Objects are handled through shared pointers to this base or to
// the concrete kind, so the destructor is virtual and copying is left to the virtual Clone and
// Assign.
class TBaseOrderNumber {
public:
    TBaseOrderNumber() = default;
    virtual ~TBaseOrderNumber() = default;
    // Without this a copy through a base reference would take over the base fields and silently
    // lose those of the concrete rule.
    TBaseOrderNumber(const TBaseOrderNumber&) = delete;
    TBaseOrderNumber& operator=(const TBaseOrderNumber&) = delete;

    const std::string& GetAlias() const { return fAlias; }
    void SetAlias(const std::string& v) { fAlias = v; }
    int32_t GetColor() const { return fColor; }
    void SetColor(int32_t v) { fColor = v; }
    const std::string& GetOrderNumber() const { return fOrderNumber; }
    void SetOrderNumber(const std::string& v) { fOrderNumber = v; }
    // Adding a number that is present, or removing one that is absent, changes nothing. Removing
    // the last number widens the rule: with the list {3}, switching variant 3 off leaves an empty
    // list, and IsActiveInAllVariants then returns true.
    void SetActiveInVariant(int32_t aVariant, bool aActive) { SetNumberInList(fActiveInVariantList, aVariant, aActive); }
    bool IsActiveInVariant(int32_t aVariant) const;
    // The numbers stand in the order in which they were switched on; they are not sorted.
    const std::vector<int32_t>& GetActiveInVariantList() const { return fActiveInVariantList; }
    const TGUID& GetGuid() const { return fGuid; }
    void SetGuid(const TGUID& v) { fGuid = v; }
    bool GetNotSelectableInPosProperties() const { return fNotSelectableInPosProperties; }
    void SetNotSelectableInPosProperties(bool v) { fNotSelectableInPosProperties = v; }
    bool VariantsAreEqual(const TBaseOrderNumber& aOther) const;
    // "Alle", or the names of the price variants of kind prices that the rule is active in.
    std::string GetActiveVariants() const;
    // An empty list means no restriction, not "active nowhere". TSupplierSubColor::Restrict reads
    // the list in the same way, so both places have to change together.
    bool IsActiveInAllVariants() const { return fActiveInVariantList.empty(); }

    virtual IBaseOrderNumber Clone() const = 0;
    // EInvalidCast when the source is of another class.
    virtual void Assign(const TBaseOrderNumber& aSource);
    // Takes the base type, so an override must cope with a rule of another kind before it looks at
    // fields of its own.
    virtual bool Equals(const TBaseOrderNumber& aOther) const;

protected:
    std::string fAlias;
    TGUID fGuid{};
    int32_t fColor = 0;
    // Numbers of price variants; empty stands for all of them. Changes made through
    // SetActiveInVariant keep each number unique.
    std::vector<int32_t> fActiveInVariantList;
    std::string fOrderNumber;
    bool fNotSelectableInPosProperties = false;
};

class TBodyOrderNumber : public TBaseOrderNumber {
public:
    TBody GetBody() const { return fBody; }
    void SetBody(TBody v) { fBody = v; }
    TBodyDecorPossibilities GetBodyDecorPossibilities() const { return fBodyDecorPossibilities; }
    void SetBodyDecorPossibilities(TBodyDecorPossibilities v) { fBodyDecorPossibilities = v; }
    std::string GetDisplayText() const;
    IBaseOrderNumber Clone() const override;
    void Assign(const TBaseOrderNumber& aSource) override;
    bool Equals(const TBaseOrderNumber& aOther) const override;

private:
    TBody fBody = TBody::Without;
    TBodyDecorPossibilities fBodyDecorPossibilities = TBodyDecorPossibilities::All;
};

// Needed here because the gasket rule takes the generation as a parameter before that class is
// defined.
class TSupplierOrderNumberGeneration;

class TGasketOrderNumber : public TBaseOrderNumber {
public:
    TGasket GetGasket() const { return fGasket; }
    void SetGasket(TGasket v) { fGasket = v; }
    // Hands out the list itself, so edits take effect at once and nothing here filters duplicates
    // or GUIDs that belong to no body rule.
    std::vector<TGUID>& GetOnlyAtBody() { return fOnlyAtBody; }
    const std::vector<TGUID>& GetOnlyAtBody() const { return fOnlyAtBody; }
    std::string GetDisplayText() const;
    // "Alle", or the display texts of the restricting body rules.
    std::string GetOnlyAtBodyString(const TSupplierOrderNumberGeneration& aGeneration) const;
    IBaseOrderNumber Clone() const override;
    void Assign(const TBaseOrderNumber& aSource) override;
    // The restricting body lists are compared by content as well.
    bool Equals(const TBaseOrderNumber& aOther) const override;

private:
    TGasket fGasket = TGasket::Without;
    // GUIDs of body rules, not pointers. That is why GetOnlyAtBodyString needs the generation: the
    // display texts have to be looked up there.
    std::vector<TGUID> fOnlyAtBody;
};

class TDecorOrderNumber : public TBaseOrderNumber {
public:
    TDecorSide GetDecorSide() const { return fDecorSide; }
    void SetDecorSide(TDecorSide v) { fDecorSide = v; }
    TSurfaceType GetSurfaceType() const { return fSurfaceType; }
    void SetSurfaceType(TSurfaceType v) { fSurfaceType = v; }
    IBaseOrderNumber Clone() const override;
    void Assign(const TBaseOrderNumber& aSource) override;
    bool Equals(const TBaseOrderNumber& aOther) const override;

private:
    TDecorSide fDecorSide = TDecorSide::Without;
    TSurfaceType fSurfaceType = TSurfaceType::Without;
};

// Rule for one surface, which can carry a colour group and recommend a body and a gasket. The
// recommendations are GUIDs, so they keep no other rule alive.
class TSurfaceOrderNumber : public TBaseOrderNumber {
public:
    int32_t GetSurfaceID() const { return fSurfaceID; }
    void SetSurfaceID(int32_t v) { fSurfaceID = v; }
    const TGUID& GetRecommendedBody() const { return fRecommendedBody; }
    void SetRecommendedBody(const TGUID& v) { fRecommendedBody = v; }
    const TGUID& GetRecommendedGasket() const { return fRecommendedGasket; }
    void SetRecommendedGasket(const TGUID& v) { fRecommendedGasket = v; }
    const std::string& GetColorGroup() const { return fColorGroup; }
    void SetColorGroup(const std::string& v) { fColorGroup = v; }
    bool GetIsRALColor() const { return fIsRALColor; }
    void SetIsRALColor(bool v) { fIsRALColor = v; }
    std::string GetDisplayText() const;
    // The surface structure of the lamination colour, taken as a flag.
    bool GetLaminationColorFlag() const;
    IBaseOrderNumber Clone() const override;
    void Assign(const TBaseOrderNumber& aSource) override;
    bool Equals(const TBaseOrderNumber& aOther) const override;

private:
    std::string fColorGroup;
    // A surface number of 0 or more can serve as the key in FindSurfaceOrderNumber; a negative
    // argument there switches the search to the GUID.
    int32_t fSurfaceID = 0;
    TGUID fRecommendedBody{};
    TGUID fRecommendedGasket{};
    bool fIsRALColor = false;
};

using IBodyOrderNumber = std::shared_ptr<TBodyOrderNumber>;
using IGasketOrderNumber = std::shared_ptr<TGasketOrderNumber>;
using IDecorOrderNumber = std::shared_ptr<TDecorOrderNumber>;
using ISurfaceOrderNumber = std::shared_ptr<TSurfaceOrderNumber>;

// Colour group -> its pseudo-rule, in insertion order.
class TColorGroupDict {
public:
    ISurfaceOrderNumber Find(const std::string& aGroup) const;
    void AddOrSetValue(const std::string& aGroup, const ISurfaceOrderNumber& aRule);
    void Remove(const std::string& aGroup);
    void Clear() { fItems.clear(); }
    int32_t Count() const { return static_cast<int32_t>(fItems.size()); }
    // Iterators of the underlying vector: adding or removing a group during a loop can invalidate
    // them.
    auto begin() const { return fItems.begin(); }
    auto end() const { return fItems.end(); }

private:
    // A vector of pairs instead of a map, because a map would order the groups by name and lose
    // the insertion order.
    std::vector<std::pair<std::string, ISurfaceOrderNumber>> fItems;
};

// Owner of the rule lists and the point where GUIDs turn into rules. Rules are shared pointers, so
// a caller that keeps one sees later edits to it and keeps it alive after it has left its list.
class TSupplierOrderNumberGeneration {
public:
    TSupplierOrderNumberGeneration();
    // The member fSubColorRules refers back to the generation it sits in. A memberwise copy would
    // leave the copy's adapter answering from the source, so Assign is the way to copy.
    TSupplierOrderNumberGeneration(const TSupplierOrderNumberGeneration&) = delete;
    TSupplierOrderNumberGeneration& operator=(const TSupplierOrderNumberGeneration&) = delete;

    std::vector<IBodyOrderNumber>& GetBodyOrderNumberList() { return fBodyOrderNumberList; }
    const std::vector<IBodyOrderNumber>& GetBodyOrderNumberList() const { return fBodyOrderNumberList; }
    std::vector<IGasketOrderNumber>& GetGasketOrderNumberList() { return fGasketOrderNumberList; }
    std::vector<IDecorOrderNumber>& GetDecorOrderNumberList() { return fDecorOrderNumberList; }
    std::vector<ISurfaceOrderNumber>& GetSurfaceOrderNumberList() { return fSurfaceOrderNumberList; }

    IBodyOrderNumber FindBodyOrderNumber(const TGUID& aGuid) const;
    std::string GetBodyOrderNumberText(const TGUID& aGuid) const;
    IGasketOrderNumber FindGasketOrderNumber(const TGUID& aGuid) const;
    std::string GetGasketOrderNumberText(const TGUID& aGuid) const;
    IDecorOrderNumber FindDecorOrderNumber(const TGUID& aGuid) const;
    ISurfaceOrderNumber FindSurfaceOrderNumberByGuid(const TGUID& aGuid) const;
    // aSurfaceId < 0: by GUID; otherwise the first rule of that surface number.
    ISurfaceOrderNumber FindSurfaceOrderNumber(int32_t aSurfaceId, const TGUID& aGuid) const;

    std::string GetSurfaceOrderNumberText(int32_t aSurfaceId, const TGUID& aGuid) const;

    // The reference is const but the rule behind it is not: a change made through the pointer
    // changes the rule for everyone who uses this generation.
    const IBodyOrderNumber& GetAllBaseBodies() const { return fAllBaseBodies; }
    const IGasketOrderNumber& GetAllGaskets() const { return fAllGaskets; }
    const ISurfaceOrderNumber& GetAllDecors() const { return fAllDecors; }
    const ISurfaceOrderNumber& GetAllDecorsWithoutColorGroup() const { return fAllDecorsWithoutColorGroup; }
    const ISurfaceOrderNumber& GetLikeDecorOutside() const { return fLikeDecoroutside; }
    // Brought up to date with the surface rules' colour groups first.
    TColorGroupDict& GetColorGroupToDecorDict();
    // Returned as it stands. Unlike GetColorGroupToDecorDict, this const getter cannot first bring
    // the index up to date with the surface rules.
    const std::map<TGUID, ISurfaceOrderNumber>& GetColorGroupGUIDToDecorDict() const {
        return fColorGroupGUIDToDecorDict;
    }

    // Static, so a reader can test an element name without having a generation at hand.
    static bool IsValidReadTag(const std::string& aElementName);
    // EInvalidOpException for a GUID attribute that is not a GUID.
    void ReadElement(const std::string& aElementName, int32_t aLevel, const TXmlAttributeDict& aAttributes);
    void WriteToXML(TQuorEventWriter& aWriter);
    // Clears this generation first, then takes clones of the other's rules.
    void Assign(TSupplierOrderNumberGeneration& aOther);
    void AssignColorGroupDicts(TSupplierOrderNumberGeneration& aOther);
    void Clear();
    bool Equals(const TSupplierOrderNumberGeneration& aOther) const;

    std::string ResolveOrderNumber(const ISupplierSubColor& aColor, const std::string& aOrderNumber,
                                   const TKfmPlaceholderReplacementDict* aKfmPlaceholderReplacements,
                                   const std::string& aStocklengthExtension) const;
    std::string GetDecorSideOrderNumber(const ISupplierSubColor& aColor,
                                        const TKfmPlaceholderReplacementDict* aKfmPlaceholderReplacements) const;

    // The rules as the supplier's sub-colours see them.
    ISubColorOrderNumberRules& SubColorRules() { return fSubColorRules; }

private:
    // Adapter between the rule classes and the sub-colours. A sub-colour gets it from its supplier
    // and receives a TSubColorRule by value, so it depends neither on the rule classes nor on the
    // lifetime of a rule.
    class TSubColorRules : public ISubColorOrderNumberRules {
    public:
        explicit TSubColorRules(const TSupplierOrderNumberGeneration& g) : fGeneration(g) {}
        // An empty optional means no such rule. The sub-colour then skips that part when it
        // narrows its variants, so a missing rule does not restrict anything.
        std::optional<TSubColorRule> FindSurfaceOrderNumber(int32_t aSurface, const TGUID& aGuid) override;
        std::optional<TSubColorRule> FindGasketOrderNumber(const TGUID& aGuid) override;
        std::optional<TSubColorRule> FindBodyOrderNumber(const TGUID& aGuid) override;

    private:
        // Stays valid because the adapter is a member of the generation it refers to and goes away
        // with it.
        const TSupplierOrderNumberGeneration& fGeneration;
    };

    void AddColorGroup(const std::string& aGroup, const TGUID& aGuid);
    // Const: building the pseudo-rule of a group leaves the generation unchanged, and entering it
    // into the indexes is a separate step.
    ISurfaceOrderNumber MakeColorGroupRule(const std::string& aGroup, const TGUID& aGuid) const;

    std::vector<IBodyOrderNumber> fBodyOrderNumberList;
    std::vector<IGasketOrderNumber> fGasketOrderNumberList;
    std::vector<IDecorOrderNumber> fDecorOrderNumberList;
    std::vector<ISurfaceOrderNumber> fSurfaceOrderNumberList;
    std::string fOrderNumberAll;
    IBodyOrderNumber fAllBaseBodies;
    IGasketOrderNumber fAllGaskets;
    ISurfaceOrderNumber fAllDecors;
    ISurfaceOrderNumber fAllDecorsWithoutColorGroup;
    ISurfaceOrderNumber fLikeDecoroutside;
    TColorGroupDict fColorGroupToDecorDict;
    // Second index of the colour-group rules, by GUID, for references that store a GUID and not
    // the group's name.
    std::map<TGUID, ISurfaceOrderNumber> fColorGroupGUIDToDecorDict;
    // Typed as the base, so it can hold a rule of any of the four kinds.
    IBaseOrderNumber fLastOrderNumber;
    // Initialised with *this while the generation is still being built; that works because the
    // adapter's constructor merely stores the reference.
    TSubColorRules fSubColorRules{*this};
};
using ISupplierOrderNumberGeneration = std::shared_ptr<TSupplierOrderNumberGeneration>;

// Every occurrence of aFrom replaced by aTo in one pass from left to right; inserted text is not
// scanned again, so a value that contains its own placeholder cannot loop.
std::string ReplaceAllOnce(const std::string& aText, const std::string& aFrom, const std::string& aTo);

// The category of a system number in the default global systems catalogue; none when unknown.
TSystemAttributeCategory GetSystemCategory(int16_t aSystem);

}  // namespace quor
