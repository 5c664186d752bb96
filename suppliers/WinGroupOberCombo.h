#pragma once
// The surface-colour combo: a grouped tree combo offering the surface values of a list kind
// (hardware, profiles, laminations …), the supplier's colours and all RAL colours, filtered by the
// article's restrictions. Items carry a 25-byte key (value, supplier key, all-RAL mark, typed-code
// mark) and paint a colour swatch or a texture square in front of their caption. An item without
// code of a type that takes a text code lets the user type the code (an NCS or RAL number).
#include <QImage>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "articles/Kfm.Restrictions.h"
#include "controls/wingroupcombo.h"
#include "forms/WinEdits.h"
#include "forms/winbasics.h"
#include "forms/winobj.Panels.h"
#include "suppliers/CoaterColors.h"
#include "suppliers/SupplierColor.h"
#include "suppliers/SupplierSubColor.h"

namespace quor {

enum tTypOberList : uint8_t {
    otObflBeschlag,
    otObflProfile,
    otObflOhneEloxal,
    otObflNix,
    otObflProfileOhne2Farb,
    otObflFixedHardwareColorList,
    otObflLaminationDecor,
    otObflLamination,
};

#pragma pack(push, 1)
// The key information of a combo item.
struct TOberComboKey {
    t1Oberfl Value;
    tStHerstKey Herst;
    uint8_t AlleRal = 0;    // added by the all-RAL load
    uint8_t TypedCode = 0;  // takes its code from the user's typing
};
#pragma pack(pop)
static_assert(sizeof(TOberComboKey) == 25);

class TQuorColor : public TObject {
public:
    TQuorColor(std::string aName, std::string aDescription, const t1Oberfl& aValues)
        : fName(std::move(aName)), fDescription(std::move(aDescription)), fValues(aValues) {}
    std::string ClassName() const override { return "TQuorColor"; }
    const std::string& Name() const { return fName; }
    const std::string& Description() const { return fDescription; }
    const t1Oberfl& Values() const { return fValues; }

private:
    std::string fName, fDescription;
    t1Oberfl fValues;
};

// What the combo asks of the supplier side. The base answers know no supplier: no lamination
// rule, no texture, no RGB colour of the supplier's own.
class ISurfaceComboServices {
public:
    virtual ~ISurfaceComboServices() = default;
    // Facts of a lamination value (type 19) of a supplier: false when the supplier or its rule is
    // unknown (a stale supplier key counts as no rule).
    struct TLaminationFacts {
        bool Leading = false;   // sorts before the other values
        std::string Structure;  // the lamination colour's surface structure text
        std::string ColorGroup;
    };
    virtual bool LaminationFacts(const std::string& aSupplierKey, const TGUID& aId, TLaminationFacts& aFacts);
    // The texture of a lamination value or of a colour combination's decor (inside, else outside),
    // with the GUID it is cached under; a null image when there is none.
    virtual QImage Texture(const t1Oberfl& aValue, const std::string& aSupplierKey, TGUID& aCacheId);
    // The value's own screen colour (red in the low byte); false when it has none.
    virtual bool SurfaceColorRGB(const t1Oberfl& aValue, const std::string& aSupplierKey, uint32_t& aColor);
    // The caption of a value of a type without its own rule here; aDetailed asks for the long
    // form (a laminated supplier's colours).
    virtual std::string SurfaceText(const t1Oberfl& aValue, const std::string& aSupplierKey, bool aDetailed);
    // The surface values of an article's colour entries, in their order; none for an unknown one.
    virtual std::vector<t1Oberfl> ArticleColors(const std::string& aArticleNumber);
};
// The answers from the supplier file, the order-number rules, the lamination colours and the
// foil pictures.
class TSupplierSurfaceComboServices : public ISurfaceComboServices {
public:
    bool LaminationFacts(const std::string& aSupplierKey, const TGUID& aId, TLaminationFacts& aFacts) override;
    QImage Texture(const t1Oberfl& aValue, const std::string& aSupplierKey, TGUID& aCacheId) override;
    bool SurfaceColorRGB(const t1Oberfl& aValue, const std::string& aSupplierKey, uint32_t& aColor) override;
    std::string SurfaceText(const t1Oberfl& aValue, const std::string& aSupplierKey, bool aDetailed) override;
    // From the global article master file.
    std::vector<t1Oberfl> ArticleColors(const std::string& aArticleNumber) override;
};
// The services in use: the ones set, else the supplier-file answers; never null.
std::shared_ptr<ISurfaceComboServices> SurfaceComboServices();
void SetSurfaceComboServices(std::shared_ptr<ISurfaceComboServices> aServices);

class TQuorWinGroupOberCombo : public TQuorBaseGroupListCombo {
public:
    explicit TQuorWinGroupOberCombo(TComponent* AOwner);
    ~TQuorWinGroupOberCombo() override;
    std::string ClassName() const override { return "TQuorWinGroupOberCombo"; }

    // ---- what is offered (each change that matters marks the list for reloading)
    tTypOberList TypOberList() const { return fTypOberList; }
    void SetTypOberList(tTypOberList Value);
    bool ShowHerstellerFarben() const { return fShowHerstellerFarben; }
    void SetShowHerstellerFarben(bool Value) { SetOfferFlag(fShowHerstellerFarben, Value); }
    bool ShowHerstellerSubFarben() const { return fShowHerstellerSubFarben; }
    void SetShowHerstellerSubFarben(bool Value) { SetOfferFlag(fShowHerstellerSubFarben, Value); }
    bool ShowOnlyHerstellerFarben() const { return fShowOnlyHerstellerFarben; }
    void SetShowOnlyHerstellerFarben(bool Value) { fShowOnlyHerstellerFarben = Value; }
    bool ShowInactiveSupplierColors() const { return fShowInactiveSupplierColors; }
    void SetShowInactiveSupplierColors(bool Value) { SetOfferFlag(fShowInactiveSupplierColors, Value); }
    bool OhneVorgabe() const { return fOhneVorgabe; }
    void SetOhneVorgabe(bool Value) { SetOfferFlag(fOhneVorgabe, Value); }
    const std::string& OhneText() const { return fOhneText; }
    void SetOhneText(const std::string& Value);
    bool WieProjekt() const { return fWieProjekt; }
    void SetWieProjekt(bool Value) { SetOfferFlag(fWieProjekt, Value); }
    bool Immer() const { return fImmer; }
    void SetImmer(bool Value) { SetOfferFlag(fImmer, Value); }
    bool Roh() const { return fRoh; }
    void SetRoh(bool Value) { SetOfferFlag(fRoh, Value); }
    const std::string& Hersteller() const { return fHersteller; }
    void SetHersteller(const std::string& Value);
    const std::string& ArtNummer() const { return fArtNummer; }
    void SetArtNummer(const std::string& Value);
    bool AlleRal() const { return fAlleRal; }
    void SetAlleRal(bool Value);
    bool DontBanHardwareSubColors() const { return fDontBanHardwareSubColors; }
    void SetDontBanHardwareSubColors(bool Value) { fDontBanHardwareSubColors = Value; }
    bool DontBanProfileSubColors() const { return fDontBanProfileSubColors; }
    void SetDontBanProfileSubColors(bool Value) { fDontBanProfileSubColors = Value; }
    bool DefaultGroupExpandedState() const { return fDefaultGroupExpandedState; }
    void SetDefaultGroupExpandedState(bool Value) { fDefaultGroupExpandedState = Value; }
    // The selection set of coater colours (not owned).
    TCoaterColorSelections* CoaterColorSelections() const { return fCoaterColorSelections; }
    void SetCoaterColorSelections(TCoaterColorSelections* Value) { fCoaterColorSelections = Value; }
    // Stored for the callers that offer only the gasket colours of laminations.
    bool OnlyGasketOfLamination() const { return fOnlyGasketOfLamination; }
    void SetOnlyGasketOfLamination(bool Value) { fOnlyGasketOfLamination = Value; }
    bool WithColorNumber() const { return fWithColorNumber; }
    void SetWithColorNumber(bool Value) { fWithColorNumber = Value; }
    std::function<bool(const t1Oberfl&)> OnIsColorValidForList;
    // The restrictions of the article's supplier.
    const tStKfmRestrictionsList& Restrictions() const { return fRestrictions; }

    // ---- the value
    t1Oberfl Key();
    void SetKey(const t1Oberfl& Value);
    std::string KeyHerst();
    TTreeListItemBase* ItemOhne() const { return fItemOhne; }
    const std::vector<std::unique_ptr<TQuorColor>>& ColorList() const { return fColorList; }
    t1Oberfl UpdateColor(const t1Oberfl& aValue, tUpdateDir aDirection);
    void UpdateVar(std::string& aSupplierKey, t1Oberfl& aValue, tUpdateDir aDirection);
    int ColorCount();
    void SelectFirst(bool aIgnoreAsProject);
    TTreeListItemBase* ReFindKey(const t1Oberfl& aValue, const std::string& aSupplierKey);
    bool SameItemsAs(TQuorWinGroupOberCombo* aOther);

    // ---- items
    static TOberComboKey ItemKey(TTreeListItemBase* aItem);
    static bool IsGroupItem(TTreeListItemBase* aItem) { return IsGroupRow(aItem); }
    // The item of the value and supplier key anywhere in the list, or within one list of items;
    // the supplier key counts only for values that belong to a supplier.
    TTreeListItemBase* FindKey(const t1Oberfl& aValue, const std::string& aSupplierKey);
    TTreeListItemBase* FindKeyInItems(TTreeListItemsBase* aItems, const t1Oberfl& aValue,
                                      const std::string& aSupplierKey);
    TTreeListItemBase* AddOberfl(const t1Oberfl& aValue, bool aWithSubColors = false);
    TTreeListItemBase* AddOberflHerst(const t1Oberfl& aValue, const std::string& aSupplierText,
                                      bool aWithSubColors = false, const std::string& aCaption = {});
    void AddTypOberList(tTypOberList aKind);
    void LoadAlleRAL();
    // Every colour of the coater colour file that is not offered yet, under a group item per
    // coater; a colour whose record, group or coater is missing or inactive is only remembered
    // as inactive.
    void LoadCoaterColors();
    bool IsInactiveCoaterColor(const TGUID& aColor) const { return fInactiveCoaterColors.count(aColor) != 0; }
    void Reload();
    // The typed-code item's label, or empty.
    bool IsTypedCodeItem(TTreeListItemBase* aItem);

    // The filter panel below the drop-down's list, shown while the list is not filtered by the
    // combo's own text; its edit filters the items.
    TQuorPanel* FilterPanel() const { return fFilterPanel; }
    TQuorEdit* FilterEdit() const { return fFilterEdit; }
    void SetFilterList(bool Value) override;

    void DropDown() override;
    void ReloadKeepSelection() override;
    void TreeSetSelected(TTreeListItemBase* aItem) override;
    bool CanFilter() override;
    // The display caption where an item has one.
    void GetItemText(TTreeListItemBase* Item, std::string& Text) override;
    bool IsItemSelectable(TTreeListItemBase* aItem) override;
    void DoNeedPreview(TTreeListItemBase* aItem, IListViewPreview* aPreview, bool& aHandled) override;
    // The row's swatch or texture at the preview's size; false when the row has none.
    bool DrawPreview(TTreeListItemBase* aItem, TBitmap& aPreview);

    // The swatch colour of an item (red in the low byte): false for no square; aFramed: a found
    // colour, else the background square of a RAL or NCS item that has none.
    bool SwatchColor(TTreeListItemBase* aItem, uint32_t& aColor, bool& aFramed);
    // The 12 x 12 texture square of an item, or null.
    const QImage* TextureSquare(TTreeListItemBase* aItem);

protected:
    void CreateDropDownWnd() override;
    void TextChanged() override;
    void KeyPress(char16_t& Key) override;
    // Alt+F moves the focus to the filter edit (dropping down first).
    void KeyDown(uint16_t& Key, TShiftState Shift) override;

private:
    void SetOfferFlag(bool& aField, bool aValue);
    bool ColorUsable(const ICustomerSupplierColor& aColour) const;
    bool SubColorAllowed(const ISupplierSubColor& aSub) const;
    void AddSupplierColors();
    // The article's own colours; false when the fixed list is to be left out.
    bool AddArticleColors();
    void MarkReload();
    bool Allowed(const t1Oberfl& aValue) const;
    void FillItem(TTreeListItemBase* aItem, const t1Oberfl& aValue, const std::string& aCaption,
                  const std::string& aSupplierKey, bool aAlleRal);
    void SortAll();
    int CompareItems(TTreeListItemBase* a, TTreeListItemBase* b);
    bool Leads(TTreeListItemBase* aItem);
    t1Oberfl StoredValue(const t1Oberfl& aValue) const;
    void DrawExtra(TCanvas& aCanvas, TTreeListItemBase* aItem, TTreeListColumn* aColumn, TRect& aRect);
    TTreeListItemBase* RalGroup(bool aCreate);
    TTreeListItemBase* CoaterGroup(const tStOberflaechenBeschichter& aCoater);
    void DeleteCoaterGroups();

    tTypOberList fTypOberList = otObflBeschlag;
    bool fShowHerstellerFarben = false, fShowHerstellerSubFarben = false, fShowOnlyHerstellerFarben = false;
    bool fOhneVorgabe = false, fWieProjekt = false, fImmer = false, fRoh = false;
    std::string fOhneText, fHersteller, fArtNummer;
    bool fAlleRal = true;
    bool fShowInactiveSupplierColors = true;
    bool fDontBanHardwareSubColors = false, fDontBanProfileSubColors = false;
    bool fDefaultGroupExpandedState = false;
    TCoaterColorSelections* fCoaterColorSelections = nullptr;
    bool fWithColorNumber = false;
    bool fOnlyGasketOfLamination = false;
    tStKfmRestrictionsList fRestrictions;
    std::vector<std::unique_ptr<TQuorColor>> fColorList;
    TTreeListItemBase* fItemOhne = nullptr;
    TTreeListItemBase* fAsProjectItem = nullptr;
    TTreeListItemBase* fRalGroup = nullptr;
    TQuorPanel* fFilterPanel = nullptr;
    TQuorEdit* fFilterEdit = nullptr;
    std::map<TGUID, TTreeListItemBase*> fCoaterGroups;
    std::map<TTreeListItemBase*, TGUID> fCoaterOfGroup;
    std::set<TGUID> fInactiveCoaterColors;
    std::map<std::string, std::optional<QImage>> fTextureCache;
    bool fLoading = false;
    int fBatch = 0;
    bool fInTypedCode = false;
};

}  // namespace quor
