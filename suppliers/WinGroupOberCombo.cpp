/*
 * Fills, sorts, draws and keys a combo whose drop-down tree offers surface colours. A load gathers
 * rows from the RAL table, the article's or supplier's colours and a fixed list for the chosen
 * kind. Each colour row carries its value, a short supplier key and two flags as raw key info,
 * which lookup, sorting, swatches and previews read back. Changing the supplier or article marks
 * the tree for reload and then looks the old selection up again. A row whose code the user types
 * is refilled in place from the edit text. Texts, textures and colour values come through a
 * replaceable services object.
 */
#include "suppliers/WinGroupOberCombo.h"

#include <QApplication>
#include <QFontMetrics>
#include <QStyle>
#include <QLineEdit>
#include <QPainter>
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "articles/Articles.Services.h"
#include "articles/Kfm.Entry.h"
#include "articles/Kfm.EntryWithColorList.h"
#include "articles/SurfaceValue.h"
#include "articles/st_main.kfmImpl.h"
#include "base/Basics.Languages.h"
#include "base/TextRoutines.h"
#include "cad/RalTable.h"
#include "controls/ItemsFilter.h"
#include "controls/TreeListColumns.h"
#include "forms/FormText.h"
#include "suppliers/LaminationTexture.h"
#include "suppliers/NcsNotation.h"
#include "suppliers/Supplier.Types.h"
#include "suppliers/SupplierOrderNumberGeneration.h"
#include "suppliers/SupplierSubColorResolution.h"
#include "suppliers/SupplierXMLFile.h"
#include "suppliers/SurfaceColorTexts.h"

namespace quor {

namespace {

constexpr int kFilterTitleDist = 55;

// Ctrl must be up, so Ctrl+Alt+F, which is also how Windows reports AltGr+F, is not taken for the
// shortcut.
bool IsAltF(uint16_t aKey, TShiftState aShift) { return aKey == 'F' && (aShift & ssAlt) && !(aShift & ssCtrl); }

constexpr int kSquare = 12;
// These indexes must follow the order in which the constructor adds the columns.
constexpr int kColSurface = 0, kColOrderNumber = 1, kColDescription = 2, kColGroup = 3;

// A static inside a function exists from its first use on, so the slot can be set or read whatever
// order the program's other statics start in.
std::shared_ptr<ISurfaceComboServices>& ServicesSlot() {
    static std::shared_ptr<ISurfaceComboServices> s;
    return s;
}

std::string Code(const t1Oberfl& v) { return v.bez().Str(); }

bool IsRalType(int a) { return a == oa_RAL || a == oa_HardwareRAL; }

// Compares every byte of data, including those behind a short text. Two equal codes match only if
// those tail bytes are equal too, which is why lookup and stored keys first go through
// StoredValue.
bool SameValue(const t1Oberfl& a, const t1Oberfl& b) {
    return a.art == b.art && std::memcmp(a.data, b.data, sizeof a.data) == 0;
}

// Values of a supplier: its colours and its laminations; the others mean the same for every one.
bool BelongsToSupplier(const t1Oberfl& v) { return IsSupplierColorType(v.art) || v.art == oa_Lamination; }

// Cuts to three bytes, so a whole article number may be passed where a supplier key is expected:
// an article "ABC4711" is looked up under "ABC".
std::string UpperKey(const std::string& s) { return UpperTrimOemAnsi(s).substr(0, 3); }

// The supplier of a key; null for a key that names none (any more): such a key is no rule and
// no error.
ISupplier SupplierOfKey(const std::string& aKey) {
    TSupplierXMLFile* file = TSupplierXMLFile::DefaultInstance();
    return file && !aKey.empty() ? file->GetSupplier(aKey, false) : nullptr;
}

// Supplier colours without code whose code the user types.
bool TypesItsCode(tColNrTyp t) {
    using enum tColNrTyp;
    return t == ct_zweif || t == ct_ralinfo || t == ct_info || t == ct_nurbeschlag_info || t == ct_nurprofil_ralinfo ||
           t == ct_nurprofil_info || t == ct_nurprofil_eloxalinfo;
}

// The first n bytes of a UTF-8 text, cut between characters.
std::string Utf8CutBytes(const std::string& s, size_t n) {
    if (s.size() <= n) return s;
    // s[i] is the first byte that would be cut off. While it is a UTF-8 continuation byte, the cut
    // lies inside a character and moves back: for the two bytes C3 A4 and n = 1, s[1] is A4, so i
    // becomes 0 and the character is dropped whole.
    size_t i = n;
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
    return s.substr(0, i);
}

}  // namespace

// --- services -----------------------------------------------------------------------------------

bool ISurfaceComboServices::LaminationFacts(const std::string&, const TGUID&, TLaminationFacts&) { return false; }
// A null image means no texture; TextureSquare remembers that answer and does not ask again until
// the next load.
QImage ISurfaceComboServices::Texture(const t1Oberfl&, const std::string&, TGUID&) { return {}; }
bool ISurfaceComboServices::SurfaceColorRGB(const t1Oberfl&, const std::string&, uint32_t&) { return false; }
// The base ignores the detailed flag, so a service that wants the long form for laminated
// suppliers has to override this.
std::string ISurfaceComboServices::SurfaceText(const t1Oberfl& aValue, const std::string& aSupplierKey, bool) {
    return SurfaceColourServices()->ColourText(aValue, aSupplierKey);
}

// Tries the id as a surface rule, then as a body rule, then as a gasket rule, and the first match
// decides. Returns false when the supplier, its rules or the id is unknown, so callers read aFacts
// only after true.
bool TSupplierSurfaceComboServices::LaminationFacts(const std::string& aSupplierKey, const TGUID& aId,
                                                    TLaminationFacts& aFacts) {
    // A key that names no supplier (any more) is no rule, not an error.
    TSupplierXMLFile* file = TSupplierXMLFile::DefaultInstance();
    ISupplier supplier = file && !aSupplierKey.empty() ? file->GetSupplier(aSupplierKey, false) : nullptr;
    if (!supplier || !supplier->OrderNumberGeneration()) return false;
    const auto& rules = *supplier->OrderNumberGeneration();
    // Cleared only once rules exist; on the earlier return aFacts keeps what the caller passed in.
    aFacts = {};
    if (ISurfaceOrderNumber rule = rules.FindSurfaceOrderNumberByGuid(aId)) {
        aFacts.ColorGroup = rule->GetColorGroup();
        tStLaminationColor record{};
        // A surface id below 1 skips the search, and record then stays zeroed and is not read.
        bool found = rule->GetSurfaceID() > 0 &&
                     FindLaminationColor(LaminationColorFile(), rule->GetSurfaceID(), rule->GetIsRALColor(), record);
        if (found) aFacts.Structure = SurfaceTypeToText(record.SurfaceStructure);
        // A rule without a surface id leads outright. One with an id leads only if its record was
        // found and has colour kind 0; an id whose record is missing gives neither structure nor
        // lead.
        aFacts.Leading = rule->GetSurfaceID() < 1 || (found && record.ColorKind == 0);
        return true;
    }
    if (auto body = rules.FindBodyOrderNumber(aId)) {
        aFacts.Leading = body->GetBody() == TBody::White;
        return true;
    }
    if (auto gasket = rules.FindGasketOrderNumber(aId)) {
        aFacts.Leading = gasket->GetGasket() == TGasket::Grey;
        return true;
    }
    return false;
}

// A lamination names its texture by its own id. Other values must resolve to a colour combination;
// the second attempt, with 2 as last argument, runs only if the one with 1 fails, and if both fail
// the image is null.
QImage TSupplierSurfaceComboServices::Texture(const t1Oberfl& aValue, const std::string& aSupplierKey,
                                              TGUID& aCacheId) {
    std::unique_ptr<TLaminationTextureProvider> provider;
    if (aValue.art == oa_Lamination)
        provider = std::make_unique<TLaminationTextureProvider>(aValue.id(), aSupplierKey);
    else if (!TLaminationTextureProvider::TryToResolveColorCombination(aSupplierKey, aValue, provider, 1) &&
             !TLaminationTextureProvider::TryToResolveColorCombination(aSupplierKey, aValue, provider, 2))
        return {};
    // Set as soon as a provider is found, so the id can change even when the image returned is
    // null.
    aCacheId = provider->SurfaceId();
    std::unique_ptr<TLaminationTexture> texture = provider->GetTexture();
    return texture && texture->Graphic() ? texture->Graphic()->ToImage() : QImage();
}

bool TSupplierSurfaceComboServices::SurfaceColorRGB(const t1Oberfl& aValue, const std::string& aSupplierKey,
                                                    uint32_t& aColor) {
    // The lookup fills a signed value, so it goes through a local; aColor is written only on
    // success.
    int32_t rgb = 0;
    if (!GetSurfaceColorRGB(aSupplierKey, aValue, rgb)) return false;
    aColor = static_cast<uint32_t>(rgb);
    return true;
}

std::string TSupplierSurfaceComboServices::SurfaceText(const t1Oberfl& aValue, const std::string& aSupplierKey,
                                                       bool aDetailed) {
    return GetSurfaceColorTextForKey(aSupplierKey, aValue, true, aDetailed, true, true);
}

std::vector<t1Oberfl> ISurfaceComboServices::ArticleColors(const std::string&) { return {}; }

// Splits the number into its first three characters and the rest, finds the article through the
// file's hash and copies its colour list. An unknown article or one without a colour list gives an
// empty vector.
std::vector<t1Oberfl> TSupplierSurfaceComboServices::ArticleColors(const std::string& aArticleNumber) {
    std::vector<t1Oberfl> colours;
    tFileKfm* file = GetGlobalKfmFile();
    // Something must remain behind the three-character prefix: "ABC" alone is refused, "ABC1" is
    // looked up as "ABC" and "1".
    if (!file || aArticleNumber.size() <= 3) return colours;
    std::string key = file->FindEntHash(aArticleNumber.substr(0, 3), aArticleNumber.substr(3));
    std::shared_ptr<IKfmEntry> entry = key.empty() ? nullptr : file->findStammEntry(key, false);
    auto* list = entry ? dynamic_cast<TEntryWithColorList*>(entry.get()) : nullptr;
    if (!list) return colours;
    // Colour entries are counted from 1 up to and including GetColsCount.
    for (int32_t i = 1; i <= list->GetColsCount(); ++i)
        if (auto c = list->GetColorEntry(i)) colours.push_back(c->GetColor());
    return colours;
}

// The default service is built once and answers while the slot is empty, so passing null to
// SetSurfaceComboServices brings it back.
std::shared_ptr<ISurfaceComboServices> SurfaceComboServices() {
    static const std::shared_ptr<ISurfaceComboServices> fallback = std::make_shared<TSupplierSurfaceComboServices>();
    return ServicesSlot() ? ServicesSlot() : fallback;
}
void SetSurfaceComboServices(std::shared_ptr<ISurfaceComboServices> aServices) { ServicesSlot() = std::move(aServices); }

// --- combo --------------------------------------------------------------------------------------

namespace {
// A colour group: an area row that opens and closes, never selected.
TTreeListItemBase* NewGroupItem(TTreeListItemsBase* aParent) {
    auto* g = new TQuorAreaItem(aParent);
    g->SetCanSelect(false);
    return g;
}
}  // namespace

// Sets up the columns, the edit, the filter panel and the tree's handlers, then only marks the
// list for loading. No rows are built here, so properties set afterwards still shape the first
// load.
TQuorWinGroupOberCombo::TQuorWinGroupOberCombo(TComponent* AOwner) : TQuorBaseGroupListCombo(AOwner) {
    TQuorTreeListview* t = Tree();
    struct Col {
        const char* text;
        int kind, id, width;
        bool visible;
    } cols[] = {{"Oberfläche", 1, 2689, 150, true},
                {"Bestellnummer", 99, 210391, 100, false},
                {"Beschreibung", 1, 8009, 120, true},
                {"Farbgruppe", 99, 211115, 120, false}};
    for (const Col& c : cols) {
        TTreeListColumn* col = t->Columns()->Add();
        col->SetCaption(FormText(c.text, c.kind, c.id));
        col->SetWidth(c.width);
        col->SetVisible(c.visible);
    }
    t->SetShowLines(true);
    t->ActionCaptionSet(lva_Edit, FormText("Auswählen", 99, 10254));
    // Matches the 16 text bytes that StoredValue keeps of a coded value. The edit counts
    // characters and the value counts bytes, so TextChanged still cuts the text.
    Edit()->SetMaxLength(16);
    SetStyle(csDropDownList);
    SetAutoDropDown(true);
    SetShowColumnHeaders(true);
    // Rows must reserve exactly this size: ItemKey compares it before copying and answers a
    // default key on a mismatch.
    SetKeyInfoSize(sizeof(TOberComboKey));
    SetPreviewWidth(100);
    SetPreviewHeight(50);
    SetAutoPreview(true);
    SetDropDownHeight(300);
    fFilterPanel = new TQuorPanel(this);
    fFilterEdit = new TQuorEdit(this);
    fFilterEdit->SetParent(fFilterPanel);
    fFilterEdit->SetTitle(FormText("Filter:", 99, 18711));
    fFilterEdit->SetTitleDist(kFilterTitleDist);
    fFilterEdit->SetBounds(kFilterTitleDist + 5, 3, 60, fFilterEdit->Height());
    fFilterPanel->SetHeight(fFilterEdit->Height() + 3 + 2);
    fFilterEdit->OnChange = [this](TObject*) { Items()->Filtern(ift_filter, fFilterEdit->Text()); };
    fFilterEdit->OnKeyDown = [this](TObject*, uint16_t& Key, TShiftState Shift) {
        if (IsAltF(Key, Shift)) {
            Key = 0;
            Edit()->SetFocus();
        }
    };
    // Called after the panel exists, because SetFilterList skips the panel while fFilterPanel is
    // null.
    SetFilterList(true);
    t->OnItemDrawExtraContent = [this](TObject*, TCanvas& C, TTreeListItemBase* i, TTreeListColumn* col, TRect& r) {
        DrawExtra(C, i, col, r);
    };
    Items()->OnCompare().push_back([this](TObject*, TTreeListItemBase* a, TTreeListItemBase* b, int& r) {
        r = CompareItems(a, b);
    });
    // Forgets every pointer this class holds to a row that goes away, so no later lookup meets a
    // freed row. The two coater maps mirror each other and have to lose their entries together.
    t->OnDeletion = [this](TObject*, TTreeListItemBase* i) {
        if (i == fItemOhne) fItemOhne = nullptr;
        if (i == fAsProjectItem) fAsProjectItem = nullptr;
        if (i == fRalGroup) fRalGroup = nullptr;
        if (auto it = fCoaterOfGroup.find(i); it != fCoaterOfGroup.end()) {
            fCoaterGroups.erase(it->second);
            fCoaterOfGroup.erase(it);
        }
        TreeItemDeletion(i);
    };
    ReLoadNeeded();
}

// Both handlers capture this and reach members that are already gone when the base class is
// destroyed. Clearing them keeps rows freed after this point from calling back.
TQuorWinGroupOberCombo::~TQuorWinGroupOberCombo() {
    Tree()->OnDeletion = nullptr;
    Tree()->OnItemDrawExtraContent = nullptr;
}

// While Reload runs, the request is dropped, so a setter reached from inside the load does not
// order another one.
void TQuorWinGroupOberCombo::MarkReload() {
    if (!fLoading) ReLoadNeeded();
}

// Takes the field by reference so that one body can serve many flags; setting the same value again
// costs no reload.
void TQuorWinGroupOberCombo::SetOfferFlag(bool& aField, bool aValue) {
    if (aField == aValue) return;
    aField = aValue;
    MarkReload();
}

void TQuorWinGroupOberCombo::SetOhneText(const std::string& Value) {
    if (fOhneText == Value) return;
    fOhneText = Value;
    MarkReload();
}

// The list kind also decides fAlleRal, overriding what SetAlleRal set before. Callers that want
// another combination must therefore set the kind first.
void TQuorWinGroupOberCombo::SetTypOberList(tTypOberList Value) {
    bool alle = Value == otObflBeschlag || Value == otObflProfile || Value == otObflOhneEloxal ||
                Value == otObflProfileOhne2Farb;
    // Compared before the fields are overwritten. Setting the same kind again still reloads if
    // SetAlleRal had moved the flag away from what the kind implies.
    bool changed = Value != fTypOberList || alle != fAlleRal;
    fTypOberList = Value;
    fAlleRal = alle;
    TTreeListColumns* cols = Tree()->Columns();
    if (Value == otObflLamination) {
        cols->GetItem(kColDescription)->SetVisible(false);
    } else if (Value == otObflLaminationDecor) {
        cols->GetItem(kColSurface)->SetCaption(FormText("Beschreibung", 1, 8009));
        cols->GetItem(kColDescription)->SetCaption(FormText("Struktur", 99, 210285));
    } else {
        cols->GetItem(kColSurface)->SetCaption(FormText("Oberfläche", 1, 2689));
        cols->GetItem(kColDescription)->SetCaption(FormText("Beschreibung", 1, 8009));
    }
    if (changed) MarkReload();
}

void TQuorWinGroupOberCombo::SetHersteller(const std::string& Value) {
    if (QString::fromStdString(Value).compare(QString::fromStdString(fHersteller), Qt::CaseInsensitive) == 0) return;
    // Read before the reload is marked, since the reload discards the rows and the selection with
    // them. ReFindKey below then loads at once; with no selection or a value of type 0 the load
    // waits until the rows are needed.
    t1Oberfl key = Key();
    std::string herst = KeyHerst();
    fHersteller = Value;
    MarkReload();
    if (key.art != 0) ReFindKey(key, herst);
}

// Besides the offered colours the article number governs the restrictions that Allowed checks, so
// these are brought up to date before the reload is marked.
void TQuorWinGroupOberCombo::SetArtNummer(const std::string& Value) {
    if (QString::fromStdString(Value).compare(QString::fromStdString(fArtNummer), Qt::CaseInsensitive) == 0) return;
    t1Oberfl key = Key();
    std::string herst = KeyHerst();
    std::string old = fArtNummer;
    fArtNummer = Value;
    if (Value.empty()) {
        fRestrictions.Clear();
        fRestrictions.SetHerst({});
    } else if (UpperKey(Value.substr(0, 3)) != UpperKey(old.substr(0, 3))) {
        // Restrictions are loaded per three-character prefix. Going from "ABC100" to "ABC200"
        // keeps them, going to "XYZ100" loads the new ones, and a number set after an empty one
        // loads as well.
        fRestrictions.Load(Value.substr(0, 3), {});
    }
    MarkReload();
    if (key.art != 0) ReFindKey(key, herst);
}

void TQuorWinGroupOberCombo::SetAlleRal(bool Value) {
    if (Value == fAlleRal) return;
    fAlleRal = Value;
    // A list that is already loaded is changed on the spot. During a load or with a reload
    // pending, only the flag is stored.
    if (!fLoading && !Tree()->IsReloadNeeded()) LoadAlleRAL();
}

bool TQuorWinGroupOberCombo::Allowed(const t1Oberfl& aValue) const {
    return fRestrictions.IsArticleAllowed(fArtNummer, aValue);
}

// Returns a copy of the row's raw key info. A null row, a row without a root or a key size other
// than ours gives a default key, so callers need no check of their own.
TOberComboKey TQuorWinGroupOberCombo::ItemKey(TTreeListItemBase* aItem) {
    TOberComboKey k;
    if (aItem && aItem->Root() && aItem->Root()->KeyInfoSize() == static_cast<int>(sizeof k))
        std::memcpy(static_cast<void*>(&k), aItem->KeyInfo(), sizeof k);
    return k;
}

bool TQuorWinGroupOberCombo::IsTypedCodeItem(TTreeListItemBase* aItem) {
    return aItem && !IsGroupItem(aItem) && ItemKey(aItem).TypedCode != 0;
}

// Brings a value to the form in which rows store it, so that SameValue can compare bytes. FillItem
// and FindKeyInItems both use it; a value compared without it may miss its own row.
t1Oberfl TQuorWinGroupOberCombo::StoredValue(const t1Oberfl& aValue) const {
    t1Oberfl v = aValue;
    if (v.art == oa_Coater && fCoaterColorSelections) {
        // A selection ID of the set stands for its colour.
        TCoaterColor* selection = nullptr;
        if (fCoaterColorSelections->TryGetValue(v.id(), selection) && selection) v.Setid(selection->Color());
    }
    if (!IsCoaterOrLaminationColor(v)) {
        // Byte 0 is the text length and the text follows. For "9016" bytes 1 to 4 stay and
        // everything from byte 5 on is zeroed; min keeps a length above 16 from being trusted.
        size_t len = std::min<size_t>(v.data[0], 16);
        std::memset(v.data + 1 + len, 0, sizeof v.data - 1 - len);
    }
    return v;
}

// Searches each top-level row and then its whole subtree before moving to the next, so the first
// match in display order wins. Null when nothing matches or there are no items.
TTreeListItemBase* TQuorWinGroupOberCombo::FindKeyInItems(TTreeListItemsBase* aItems, const t1Oberfl& aValue,
                                                          const std::string& aSupplierKey) {
    if (!aItems) return nullptr;
    const t1Oberfl v = StoredValue(aValue);
    const bool bySupplier = BelongsToSupplier(v);
    const std::string herst = UpperKey(aSupplierKey);
    TTreeListItemBase* found = nullptr;
    auto match = [&](TTreeListItemBase* i) {
        if (IsGroupItem(i)) return false;
        TOberComboKey k = ItemKey(i);
        // The supplier counts only for supplier colours and laminations. A RAL value is found
        // whichever supplier its row was filled with.
        return SameValue(k.Value, v) && (!bySupplier || UpperKey(k.Herst.Str()) == herst);
    };
    for (TTreeListItemBase* i : *aItems) {
        if (match(i)) return i;
        if (TTreeListItemsBase* ch = i->ChildrenIfAny()) {
            ch->WalkPreOrder([&](TTreeListItemBase* c) {
                if (!match(c)) return TTreeListItemsBase::TWalk::Continue;
                found = c;
                return TTreeListItemsBase::TWalk::Stop;
            });
            if (found) return found;
        }
    }
    return nullptr;
}

TTreeListItemBase* TQuorWinGroupOberCombo::FindKey(const t1Oberfl& aValue, const std::string& aSupplierKey) {
    return FindKeyInItems(Items(), aValue, aSupplierKey);
}

// Created on the first RAL row, so an empty group does not appear; with aCreate false the result
// may be null.
TTreeListItemBase* TQuorWinGroupOberCombo::RalGroup(bool aCreate) {
    if (!fRalGroup && aCreate) {
        fRalGroup = Items()->Insert(0, [](TTreeListItemsBase* p) -> TTreeListItemBase* {
            return NewGroupItem(p);
        });
        fRalGroup->SetCaption("RAL");
        fRalGroup->Font().SetStyles(fsBold);
        fRalGroup->SetExpanded(fDefaultGroupExpandedState);
    }
    return fRalGroup;
}

// Writes caption, columns and key of a row. It serves new rows and also the typed row, which
// TextChanged refills as its code changes, so it starts from the key the row already has.
void TQuorWinGroupOberCombo::FillItem(TTreeListItemBase* aItem, const t1Oberfl& aValue, const std::string& aCaption,
                                      const std::string& aSupplierKey, bool aAlleRal) {
    const t1Oberfl v = StoredValue(aValue);
    const std::string herst = aSupplierKey.empty() ? fHersteller : aSupplierKey;
    const std::string code = Code(v);
    auto services = SurfaceComboServices();
    TOberComboKey key = ItemKey(aItem);
    ISupplier supplier = IsSupplierColorType(v.art) ? SupplierOfKey(herst) : nullptr;
    ICustomerSupplierColor colour = supplier ? GetSupplierColorOrDefault(supplier, v) : nullptr;
    // The typed-code mark is decided only while the stored value is still blank. A row first
    // filled with a type but no code gets it and keeps it on later refills, although its value
    // then has a code; otherwise the first character typed would end the editing.
    if (key.Value.art == 0 && std::all_of(std::begin(key.Value.data), std::end(key.Value.data), [](uint8_t b) { return b == 0; })) {
        key.TypedCode = HasTextColorCode(v) && code.empty() ? 1 : 0;
        // For supplier colours an empty code is not enough: the supplier must know the colour and
        // its type must be one of those in TypesItsCode.
        if (key.TypedCode && IsSupplierColorType(v.art)) key.TypedCode = colour && TypesItsCode(colour->GetColorType());
    }
    key.Value = v;
    key.Herst = UpperKey(herst);
    key.AlleRal = aAlleRal ? 1 : 0;
    std::string caption = aCaption;
    std::string description;
    if (caption.empty()) {
        if (IsRalType(v.art))
            caption = GetSurfaceTypeText(v, true, true);
        else if (v.art == oa_FreeText)
            caption = key.TypedCode ? FormText("Frei:", 99, 19437) + " " + services->SurfaceText(v, herst, false)
                                    : services->SurfaceText(v, herst, false);
        else if (v.art == 0 && !fOhneText.empty())
            caption = fOhneText;
        else {
            // A laminated supplier's colours read in their long form.
            ISupplier textSupplier = SupplierOfKey(UpperKey(herst));
            caption = services->SurfaceText(v, herst, textSupplier && textSupplier->GetIsLaminatedSupplier());
        }
    }
    // The number shown is the type less 100: a supplier colour of type 105 reads "5 - " and then
    // its text.
    if (fWithColorNumber && IsSupplierColorType(v.art)) caption = std::to_string(v.art - 100) + " - " + caption;
    aItem->SetCaption(caption);
    TTreeListColumns* cols = Tree()->Columns();
    if (v.art == oa_Lamination) {
        // A supplier or rule that is not known (any more) is no rule: no extra columns.
        ISurfaceComboServices::TLaminationFacts facts;
        if (services->LaminationFacts(key.Herst.Str(), v.id(), facts)) {
            description = facts.Structure;
            aItem->SetColText(kColGroup, facts.ColorGroup);
            // The group column starts hidden and appears with the first lamination that has a
            // colour group.
            if (!facts.ColorGroup.empty()) cols->GetItem(kColGroup)->SetVisible(true);
        }
    } else if (colour) {
        // Without a code there is no sub-colour to look for. A found sub-colour gives its order
        // number for a combination, else its description; without one the colour's own description
        // is shown, but only if it also has a short description or an extension.
        ISupplierSubColor sub = code.empty() ? nullptr : colour->GetSubColorList().FindColor(v);
        if (sub && colour->IsColorCombination()) {
            aItem->SetColText(kColOrderNumber, sub->GetOrderNumber());
        } else if (sub && !sub->GetDescription().empty()) {
            description = ReplaceTextPlaceholders(sub->GetDescription(), false);
            // A typed row gets no display caption, because GetItemText prefers that one to the
            // caption.
            if (!key.TypedCode) aItem->SetDisplayCaption(caption + " " + description);
        } else if (!sub && !colour->GetDescription().empty() &&
                   (!colour->GetShortDescription().empty() || !colour->GetExtension().empty())) {
            description = colour->GetDescription();
        }
    } else if (v.art >= 20 && v.art <= 22) {
        description = caption;
    } else {
        description = GetRalColorName(v);
    }
    // Rows of the RAL load put the RAL name into the order-number column, which starts hidden, and
    // leave the description column unset.
    if (aAlleRal) aItem->SetColText(kColOrderNumber, GetRalEntName(code));
    else aItem->SetColText(kColDescription, description);
    aItem->SetKeyInfo(&key);
    // Columns widen to their texts.
    QFontMetrics fm(Tree()->HandleAllocated() ? Tree()->Handle()->font() : QFont());
    for (int c = 0; c < cols->Count(); ++c) {
        std::string text = aItem->GetColText(c);
        // Column 0 also needs room for the 12 pixel swatch, the gap of 5 behind it and 12 more. A
        // text 100 pixels wide asks for 129 there and 105 elsewhere; columns grow and do not
        // shrink here.
        int w = fm.horizontalAdvance(QString::fromStdString(text)) + (c == 0 ? kSquare + 5 + 12 : 5);
        if (!text.empty() && cols->GetItem(c)->Width() < w) cols->GetItem(c)->SetWidth(w);
    }
}

TTreeListItemBase* TQuorWinGroupOberCombo::AddOberfl(const t1Oberfl& aValue, bool aWithSubColors) {
    return AddOberflHerst(aValue, {}, aWithSubColors);
}

// Returns the row already there, a new one, or null when the value may not be offered. An empty
// supplier text stands for the combo's own supplier, and a longer one is cut to its
// three-character key.
TTreeListItemBase* TQuorWinGroupOberCombo::AddOberflHerst(const t1Oberfl& aValue, const std::string& aSupplierText,
                                                          bool aWithSubColors, const std::string& aCaption) {
    std::string herst = UpperKey(aSupplierText);
    if (herst.empty()) herst = UpperKey(fHersteller);
    // A RAL value switches the whole RAL list on, except in the fixed hardware list. This comes
    // before the lookup because the switch may itself have added the row.
    if (aValue.art == oa_RAL && fTypOberList != otObflFixedHardwareColorList) SetAlleRal(true);
    // Keeps values unique, so the load steps may overlap. The existing row is returned as it is;
    // aCaption and aWithSubColors have no effect on it.
    if (TTreeListItemBase* there = FindKey(aValue, herst)) return there;
    if (OnIsColorValidForList && !OnIsColorValidForList(aValue)) return nullptr;
    ICustomerSupplierColor colour;
    ISupplier supplier;
    const std::string code = Code(aValue);
    if (IsSupplierColorType(aValue.art)) {
        // A code that is itself a colour text of a supplier that does not exist: not offered.
        std::string textKey;
        t1Oberfl textValue;
        if (!code.empty() && ParseColourCode(code, textKey, textValue) && !textKey.empty() && !SupplierOfKey(textKey))
            return nullptr;
        // The supplier's colour must be usable, and a coded value's sub-colour coded and allowed;
        // a supplier key that names no supplier offers nothing.
        supplier = SupplierOfKey(herst);
        if (!supplier) return nullptr;
        colour = GetSupplierColorOrDefault(supplier, aValue);
        if (!colour || !ColorUsable(colour)) return nullptr;
        // A code the supplier does not list is still accepted. Only a sub-colour that is found but
        // has no code, or is not allowed, turns the value away.
        if (!code.empty())
            if (ISupplierSubColor sub = colour->GetSubColorList().FindColor(aValue);
                sub && (sub->GetColor().bez().Length() == 0 || !SubColorAllowed(sub)))
                return nullptr;
    }
    TTreeListItemBase* item = Items()->Insert(0);
    FillItem(item, aValue, aCaption, herst, false);
    // Sub-colours go only below a codeless row, which stands for the colour as a whole.
    if (aWithSubColors && colour && code.empty()) {
        bool laminated = supplier->GetIsLaminatedSupplier();
        int added = 0;
        for (const ISupplierSubColor& sub : colour->GetSubColorList()) {
            std::string subCode = sub->GetColor().bez().Str();
            if (subCode.empty() || !SubColorAllowed(sub)) continue;
            // For laminated suppliers a sub-colour with a decor on either side is left out here.
            if (laminated && (sub->GetDecorOutSideGUID() != TGUID{} || sub->GetDecorInsideGUID() != TGUID{})) continue;
            TTreeListItemBase* child = Items()->AddChild(item, std::string());
            FillItem(child, MakeSurfaceColor(aValue.art, subCode), {}, herst, false);
            if (!sub->GetOrderNumber().empty()) Tree()->Columns()->GetItem(kColOrderNumber)->SetVisible(true);
            ++added;
        }
        // If a laminated supplier's colour has sub-colours but none passed the checks above, the
        // bare colour is not offered either and its row is taken back.
        if (laminated && colour->HasSubColors() && added == 0) {
            item->Delete();
            return nullptr;
        }
        item->SetExpanded(fDefaultGroupExpandedState);
    }
    // The record's description is the order-number column (colour combinations fill it).
    if (!aCaption.empty() || !item->Caption().empty())
        fColorList.push_back(
            std::make_unique<TQuorColor>(item->Caption(), item->GetColText(kColOrderNumber), aValue));
    // Sorts at once for a single addition. Within Reload fBatch is above 0, and one sort at the
    // end replaces one per row.
    if (fBatch == 0) SortAll();
    return item;
}

// Decides whether a supplier colour may appear at all: it must be active unless inactive ones are
// shown, must have a description and must suit the list kind.
bool TQuorWinGroupOberCombo::ColorUsable(const ICustomerSupplierColor& aColour) const {
    using enum tColNrTyp;
    if (!(fShowInactiveSupplierColors || aColour->GetIsActive()) || aColour->GetDescription().empty()) return false;
    tColNrTyp t = aColour->GetColorType();
    switch (fTypOberList) {
        case otObflProfile: return t != ct_nurbeschlag && t != ct_nurbeschlag_info;
        case otObflOhneEloxal: return t != ct_eloxal;
        case otObflProfileOhne2Farb: return t != ct_zweif;
        default: return true;
    }
}

// The article's restrictions come first and cannot be lifted. A sub-colour meant for profiles or
// hardware then shows only in a matching list kind, unless the flag for that usage lifts the ban.
bool TQuorWinGroupOberCombo::SubColorAllowed(const ISupplierSubColor& aSub) const {
    if (!Allowed(aSub->GetColor())) return false;
    switch (aSub->GetColorUsage()) {
        case TSupplierSubColorUsage::Profiles:
            return fDontBanProfileSubColors || fTypOberList == otObflProfile || fTypOberList == otObflProfileOhne2Farb;
        case TSupplierSubColorUsage::Hardware:
            return fDontBanHardwareSubColors || fTypOberList == otObflBeschlag ||
                   fTypOberList == otObflFixedHardwareColorList;
        default: return true;
    }
}

// Adds each usable colour without a code; AddOberflHerst hangs the coded sub-colours below it when
// fShowHerstellerSubFarben is set. An unknown supplier adds nothing.
void TQuorWinGroupOberCombo::AddSupplierColors() {
    ISupplier supplier = SupplierOfKey(fHersteller);
    if (!supplier) return;
    for (const ICustomerSupplierColor& colour : supplier->GetSortedListOfAllColors()) {
        if (!colour || !ColorUsable(colour)) continue;
        t1Oberfl v = MakeSurfaceColor(static_cast<int16_t>(colour->GetColorNumber()), "");
        if (Allowed(v)) AddOberflHerst(v, fHersteller, fShowHerstellerSubFarben);
    }
}

// Reduces the article's colours to their types, so several codes of one type share one row. The
// result tells Reload whether the fixed list is still wanted: true when the article has no colours
// or its first one is of type 50.
bool TQuorWinGroupOberCombo::AddArticleColors() {
    std::vector<t1Oberfl> colours = SurfaceComboServices()->ArticleColors(fArtNummer);
    for (const t1Oberfl& c : colours) {
        if (c.art == 0) continue;
        // The colour's type; its allowed sub-colours below it.
        t1Oberfl v = MakeSurfaceColor(c.art, "");
        if (Allowed(v)) AddOberflHerst(v, fArtNummer, fShowHerstellerSubFarben);
    }
    return colours.empty() || colours.front().art == 50;
}

// Adds the fixed values of a list kind; kinds without a case add nothing. Where a type appears
// with codes and also with an empty code, the codes become rows of their own beside the general
// one.
void TQuorWinGroupOberCombo::AddTypOberList(tTypOberList aKind) {
    std::vector<std::pair<int16_t, const char*>> values;
    auto plain = [&](std::initializer_list<int16_t> types) {
        for (int16_t t : types) values.emplace_back(t, "");
    };
    switch (aKind) {
        case otObflBeschlag:
            if (fRoh) values.emplace_back(50, "");
            values.emplace_back(53, "9016");
            values.emplace_back(53, "9010");
            values.emplace_back(53, "");
            plain({51, 76, 77, 78, 79, 80, 84, 81, 55, 54, 57, 58, 59, 60, 61, 62, 56, 82, 63, 64, 65, 66, 67, 68,
                   83, 69, 70, 71, 72, 73, 74, 75, 52});
            break;
        case otObflProfile:
        case otObflProfileOhne2Farb:
            values.emplace_back(4, "9016");
            values.emplace_back(4, "");
            plain({9, 12, 13, 10, 11, 6, 1});
            break;
        case otObflOhneEloxal:
            values.emplace_back(4, "9016");
            values.emplace_back(4, "");
            plain({9, 1, 6});
            break;
        case otObflFixedHardwareColorList:
            plain({54, 72, 51, 56});
            values.emplace_back(53, "9005");
            values.emplace_back(53, "9010");
            values.emplace_back(53, "9016");
            break;
        default: break;
    }
    for (auto& [type, code] : values) {
        t1Oberfl v = MakeSurfaceColor(type, code);
        if (Allowed(v)) AddOberfl(v, fShowHerstellerSubFarben);
    }
}

// Works both ways: with fAlleRal set it adds each RAL colour that is allowed and not yet listed,
// otherwise it takes the rows of such a load out again.
void TQuorWinGroupOberCombo::LoadAlleRAL() {
    if (!fAlleRal) {
        // Every item of the all-RAL load goes, through every level.
        std::vector<TTreeListItemBase*> gone;
        // Rows are collected first, since deleting during the walk would change the tree being
        // walked.
        Items()->WalkPreOrder([&](TTreeListItemBase* i) {
            if (ItemKey(i).AlleRal) gone.push_back(i);
            return TTreeListItemsBase::TWalk::Continue;
        });
        BeginUpdate();
        // In reverse pre-order a child comes before its parent, so no pointer in the list has been
        // freed along with a parent deleted earlier.
        for (auto it = gone.rbegin(); it != gone.rend(); ++it) (*it)->Delete();
        // The group goes only when it is empty; rows in it that another step added keep it alive.
        if (fRalGroup && fRalGroup->ChildCount() == 0) {
            fRalGroup->Delete();
            fRalGroup = nullptr;
        }
        DeleteCoaterGroups();
        EndUpdate();
        return;
    }
    const int16_t type = fTypOberList == otObflBeschlag ? oa_HardwareRAL : oa_RAL;
    BeginUpdate();
    for (const tRalEnt& e : RalTable()) {
        t1Oberfl v = MakeSurfaceColor(type, std::to_string(e.nr));
        if (!Allowed(v) || FindKey(v, fHersteller)) continue;
        TTreeListItemBase* item = Items()->AddChild(RalGroup(true), std::string());
        FillItem(item, v, {}, fHersteller, true);
    }
    EndUpdate();
    // Coater colours belong to the RAL load and need a selection set, because Key and StoredValue
    // translate their ids through it.
    if (fCoaterColorSelections) LoadCoaterColors();
}

// One bold group per coater id. Both maps are written here, since lookup goes by id while the
// deletion handler knows only the row.
TTreeListItemBase* TQuorWinGroupOberCombo::CoaterGroup(const tStOberflaechenBeschichter& aCoater) {
    const TGUID coaterId = aCoater.GUID;
    if (auto it = fCoaterGroups.find(coaterId); it != fCoaterGroups.end()) return it->second;
    TTreeListItemBase* group = Items()->Insert(0, [](TTreeListItemsBase* p) -> TTreeListItemBase* {
        return NewGroupItem(p);
    });
    group->SetCaption(aCoater.Kurzname.Str());
    group->Font().SetStyles(fsBold);
    group->SetExpanded(fDefaultGroupExpandedState);
    fCoaterGroups[coaterId] = group;
    fCoaterOfGroup[group] = coaterId;
    return group;
}

// Relies on the tree's OnDeletion handler to erase the row from both maps; with that handler
// removed the loop would not end.
void TQuorWinGroupOberCombo::DeleteCoaterGroups() {
    // Each deletion forgets its group.
    while (!fCoaterOfGroup.empty()) fCoaterOfGroup.begin()->first->Delete();
}

// Lists the active coater colours below their coaters. A colour is offered only if the colour, its
// group and its coater all exist and are active.
void TQuorWinGroupOberCombo::LoadCoaterColors() {
    if (!TCoaterColorAccess::ColorFileExists()) return;
    // Records are copied: the access answers pointers into caches that a later search may reuse.
    std::optional<TGUID> lastGroupId;
    bool groupActive = false;  // of the last group looked up
    std::optional<tStOberflaechenBeschichter> coater;
    BeginUpdate();
    for (const TGUID& guid : TCoaterColorAccess::AllColorGuids()) {
        t1Oberfl v = EmptySurfaceColor();
        v.art = oa_Coater;
        v.Setid(guid);
        if (FindKey(v, fHersteller)) continue;
        const tStOberflaechenFarbe* colour = TCoaterColorAccess::CoaterColorFromID(guid);
        if (colour) {
            // Copied out of the packed records before they are compared.
            const TGUID groupId = colour->FGrpGUID;
            // Group and coater are looked up only when the group differs from that of the previous
            // colour, so a run of colours of one group costs one lookup. Both results are reset
            // first, so an unknown group does not inherit those of the last one.
            if (lastGroupId != groupId) {
                lastGroupId = groupId;
                groupActive = false;
                coater.reset();
                if (const auto* g = TCoaterColorAccess::CoaterColorGroupFromGroupId(groupId)) {
                    groupActive = !g->Inaktiv;
                    const TGUID coaterId = g->BeschichterGUID;
                    if (const auto* b = TCoaterColorAccess::CoaterColorBeschichterFromId(coaterId)) coater = *b;
                }
            }
        }
        if (!colour || colour->Inaktiv || !groupActive || !coater || coater->Inaktiv) {
            // The id is remembered so that ReFindKey can still show a stored value whose colour is
            // no longer offered.
            fInactiveCoaterColors.insert(guid);
            continue;
        }
        TTreeListItemBase* item = Items()->AddChild(CoaterGroup(*coater), std::string());
        FillItem(item, v, {}, fHersteller, false);
        if (!item->Caption().empty())
            fColorList.push_back(std::make_unique<TQuorColor>(item->Caption(), item->GetColText(kColOrderNumber), v));
    }
    EndUpdate();
    if (fBatch == 0) SortAll();
}

// Rebuilds all rows. The order matters, as the first step to add a value decides its row and later
// ones find it there: RAL colours, the rows for no colour and for the project, then article,
// supplier and fixed values.
void TQuorWinGroupOberCombo::Reload() {
    Tree()->SetIsReloadNeeded(false);
    fLoading = true;
    // Holds back the sort in the add functions until all rows are in; it must be lowered on every
    // way out.
    ++fBatch;
    BeginUpdate();
    try {
        Tree()->IgnoreSelectionNotifyBegin();
        Items()->Clear();
        Tree()->IgnoreSelectionNotifyEnd();
        // The rows are gone, so the pointers, the maps and the caches filled from them are reset
        // before anything new is added.
        fItemOhne = fAsProjectItem = fRalGroup = nullptr;
        fCoaterGroups.clear();
        fCoaterOfGroup.clear();
        fInactiveCoaterColors.clear();
        fColorList.clear();
        fTextureCache.clear();
        if (!fShowOnlyHerstellerFarben && fAlleRal) LoadAlleRAL();
        if (fOhneVorgabe) {
            t1Oberfl none = EmptySurfaceColor();
            if (Allowed(none))
                fItemOhne = AddOberflHerst(
                    none, {}, false, fOhneText.empty() ? FormText("Ohne Vorgabe", 99, 10259) : fOhneText);
        } else if (fImmer && fTypOberList == otObflBeschlag) {
            t1Oberfl none = EmptySurfaceColor();
            if (Allowed(none)) fItemOhne = AddOberflHerst(none, {}, false, FormText("Immer", 99, 15884));
        }
        if (fWieProjekt) {
            t1Oberfl project = MakeSurfaceColor(oa_AsProject, "");
            if (Allowed(project)) fAsProjectItem = AddOberfl(project);
        }
        // Stays true unless the article has colours of its own and the first is not of type 50;
        // such an article replaces the fixed list.
        bool fixedList = true;
        // The comparison relies on the order of the enumerators: kinds from
        // otObflFixedHardwareColorList on take no article colours.
        if (fShowHerstellerFarben && !fArtNummer.empty() && fTypOberList < otObflFixedHardwareColorList)
            fixedList = AddArticleColors();
        if (fShowHerstellerFarben && !fHersteller.empty() &&
            (fTypOberList == otObflBeschlag || fTypOberList == otObflProfile || fTypOberList == otObflOhneEloxal ||
             fTypOberList == otObflProfileOhne2Farb))
            AddSupplierColors();
        if (fixedList && !fShowOnlyHerstellerFarben) AddTypOberList(fTypOberList);
    } catch (...) {
        // Puts the update lock, the batch count and fLoading back before passing the error on.
        // Otherwise later additions would not be sorted and setters would not mark a reload.
        EndUpdate();
        --fBatch;
        fLoading = false;
        throw;
    }
    EndUpdate();
    --fBatch;
    SortAll();
    fLoading = false;
}

void TQuorWinGroupOberCombo::ReloadKeepSelection() {
    // A stored value standing in as a temporary row is found again after the load.
    if (!OnLoad) {
        // With no handler from the owner, Reload is lent to the base class as OnLoad for this one
        // call, and the empty handler is put back afterwards.
        TNotifyEvent keep = OnLoad;
        OnLoad = [this](TObject*) { Reload(); };
        TQuorBaseGroupListCombo::ReloadKeepSelection();
        OnLoad = keep;
    } else {
        TQuorBaseGroupListCombo::ReloadKeepSelection();
    }
}

// Leading rows stand before the others among their siblings: types 0 and 50, and laminations whose
// rule says so.
bool TQuorWinGroupOberCombo::Leads(TTreeListItemBase* aItem) {
    TOberComboKey k = ItemKey(aItem);
    if (k.Value.art == 0 || k.Value.art == 50) return true;
    if (k.Value.art != oa_Lamination) return false;
    ISurfaceComboServices::TLaminationFacts facts;
    return SurfaceComboServices()->LaminationFacts(k.Herst.Str(), k.Value.id(), facts) && facts.Leading;
}

// At the top level plain rows come before groups, and the RAL group before the coater groups.
// Plain rows order as leading ones, then types above 100, then the rest, each of the last two by
// caption: types 54, 105 and 0 end up as 0, 105, 54.
int TQuorWinGroupOberCombo::CompareItems(TTreeListItemBase* a, TTreeListItemBase* b) {
    bool ga = IsGroupItem(a), gb = IsGroupItem(b);
    auto byCaption = [&] { return ListCompareText(a->Caption(), b->Caption()); };
    if (a->Parent() == Items() && ga != gb) return ga ? 1 : -1;
    if (ga && gb) {
        int oa = a == fRalGroup ? 0 : 1, ob = b == fRalGroup ? 0 : 1;
        return oa != ob ? oa - ob : byCaption();
    }
    bool la = Leads(a), lb = Leads(b);
    // Two leading rows count as equal, so captions do not decide between them.
    if (la && lb) return 0;
    if (la != lb) return la ? -1 : 1;
    bool sa = ItemKey(a).Value.art > 100, sb = ItemKey(b).Value.art > 100;
    if (sa != sb) return sa ? -1 : 1;
    return byCaption();
}

void TQuorWinGroupOberCombo::SortAll() {
    // Once the tree sorts by a column, that order is left alone.
    if (Tree()->SortColumn() >= 0) return;
    Items()->SortItems(true, Items());
}

// The reverse of StoredValue: rows hold a coater colour's own id, and the caller gets the
// selection id that the set answers for it. Without a selection the result is the empty value.
t1Oberfl TQuorWinGroupOberCombo::Key() {
    TTreeListItemBase* s = Selected();
    if (!s) return EmptySurfaceColor();
    t1Oberfl v = ItemKey(s).Value;
    if (v.art == oa_Coater && fCoaterColorSelections) v.Setid(fCoaterColorSelections->StoreColor(v.id(), {}));
    return v;
}

void TQuorWinGroupOberCombo::SetKey(const t1Oberfl& Value) {
    Tree()->LoadIfNeeded();
    TTreeListItemBase* item = FindKey(Value, fHersteller);
    // A value that is not listed is added if it has a text code, or if a supplier is set and the
    // list is not the hardware one. In other cases item stays null and the selection is cleared.
    if (!item && ((fTypOberList != otObflBeschlag && !fHersteller.empty()) || HasTextColorCode(Value)))
        item = AddOberflHerst(Value, fHersteller);
    SetSelected(item);
}

// Gives the three-character key stored in the row, not necessarily the text passed to
// SetHersteller; empty without a selection.
std::string TQuorWinGroupOberCombo::KeyHerst() {
    TTreeListItemBase* s = Selected();
    return s ? ItemKey(s).Herst.Str() : std::string();
}

// Setting a value of type 0 leaves the selection as it is. Clearing selects the first row only
// when nothing is selected, because SelectFirst keeps an existing selection, and then returns the
// key that stands.
t1Oberfl TQuorWinGroupOberCombo::UpdateColor(const t1Oberfl& aValue, tUpdateDir aDirection) {
    switch (aDirection) {
        case ud_get: return Key();
        case ud_set:
            if (aValue.art == 0) return aValue;
            SetKey(aValue);
            return aValue;
        case ud_clear:
            if (ColorCount() > 0) SelectFirst(false);
            else SetKey(aValue);
            return Key();
    }
    return aValue;
}

void TQuorWinGroupOberCombo::UpdateVar(std::string& aSupplierKey, t1Oberfl& aValue, tUpdateDir aDirection) {
    // The supplier changes first, so that the value is then looked up among that supplier's rows.
    if (aSupplierKey != fHersteller) {
        SetHersteller(aSupplierKey);
        if (!aSupplierKey.empty()) SetShowHerstellerFarben(true);
    }
    // With no colour rows there is nothing to fall back on, so clearing asks for the empty value.
    if (aDirection == ud_clear && ColorCount() == 0) {
        SetKey(EmptySurfaceColor());
        aValue = Key();
        return;
    }
    aValue = UpdateColor(aValue, aDirection);
}

// Counts rows at every level except the groups, loading the list first if that is pending.
int TQuorWinGroupOberCombo::ColorCount() {
    Tree()->LoadIfNeeded();
    int n = 0;
    Items()->WalkPreOrder([&](TTreeListItemBase* i) {
        if (!IsGroupItem(i)) ++n;
        return TTreeListItemsBase::TWalk::Continue;
    });
    return n;
}

// Takes the first row in display order that is not a group. An existing selection stays, and an
// empty list selects nothing.
void TQuorWinGroupOberCombo::SelectFirst(bool aIgnoreAsProject) {
    Tree()->LoadIfNeeded();
    if (Selected()) return;
    TTreeListItemBase* first = nullptr;
    Items()->WalkPreOrder([&](TTreeListItemBase* i) {
        if (IsGroupItem(i) || (aIgnoreAsProject && i == fAsProjectItem)) return TTreeListItemsBase::TWalk::Continue;
        first = i;
        return TTreeListItemsBase::TWalk::Stop;
    });
    SetSelected(first);
}

// Finds a stored value in the present rows and selects it, trying ever looser matches. If all
// fail, the selection is cleared and null returned; a value of type below 1 returns null and
// leaves the selection alone.
TTreeListItemBase* TQuorWinGroupOberCombo::ReFindKey(const t1Oberfl& aValue, const std::string& aSupplierKey) {
    Tree()->LoadIfNeeded();
    if (aValue.art < 1) return nullptr;
    std::string herst = aValue.art == oa_AsProject ? std::string() : aSupplierKey;
    TTreeListItemBase* item = FindKey(aValue, herst);
    if (!item) {
        // The value as the supplier's sub-colour.
        t1Oberfl sub = aValue;
        if (ResolveSupplierSubColor(herst, sub)) item = FindKey(sub, herst);
    }
    // A coded value is added again only if its codeless type is still listed for the supplier;
    // otherwise the colour no longer belongs here.
    if (!item && HasTextColorCode(aValue) && !Code(aValue).empty() &&
        FindKey(MakeSurfaceColor(aValue.art, ""), herst))
        item = AddOberflHerst(aValue, herst, true);
    // An inactive coater colour was left out by the load but is given a row here, so a value saved
    // earlier can still be shown.
    if (!item && aValue.art == oa_Coater && IsInactiveCoaterColor(StoredValue(aValue).id()))
        item = AddOberflHerst(aValue, herst, false);
    SetSelected(item);
    return item;
}

// Compares types and codes in tree order, group rows included, so the same colours in another
// order count as different. The supplier is not compared. Both lists are loaded if needed.
bool TQuorWinGroupOberCombo::SameItemsAs(TQuorWinGroupOberCombo* aOther) {
    auto flat = [](TQuorWinGroupOberCombo* c) {
        std::vector<t1Oberfl> r;
        c->Tree()->LoadIfNeeded();
        c->Items()->WalkPreOrder([&](TTreeListItemBase* i) {
            r.push_back(ItemKey(i).Value);
            return TTreeListItemsBase::TWalk::Continue;
        });
        return r;
    };
    std::vector<t1Oberfl> a = flat(this), b = flat(aOther);
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].art != b[i].art || Code(a[i]) != Code(b[i])) return false;
    return true;
}

void TQuorWinGroupOberCombo::DropDown() {
    if (DropDownWnd()) return;
    Tree()->LoadIfNeeded();
    int groups = 0;
    TTreeListItemBase* group = nullptr;
    for (TTreeListItemBase* i : *Items())
        if (IsGroupItem(i)) {
            ++groups;
            group = i;
        }
    // A single group is opened, as the user would otherwise have to open it first; with several
    // groups the state stays as it is.
    if (groups == 1) group->SetExpanded(true);
    TQuorBaseGroupListCombo::DropDown();
}

void TQuorWinGroupOberCombo::CreateDropDownWnd() {
    // As wide as the visible columns and the scroll bar, within the maximum, never narrower than
    // the combo.
    int w = Tree()->BorderStyle() != TBorderStyle::bsNone ? 2 : 0;
    w += qApp ? qApp->style()->pixelMetric(QStyle::PM_ScrollBarExtent) : 17;
    for (int c = 0; c < Tree()->Columns()->Count(); ++c)
        if (Tree()->Columns()->GetItem(c)->Visible()) w += Tree()->Columns()->GetItem(c)->Width();
    // A maximum of 0 means no limit.
    if (DropdownWidthMax() > 0) w = std::min(w, DropdownWidthMax());
    // Applied after the maximum, so the combo's own width wins: a wanted width of 289 with a
    // maximum of 250 and a combo 300 wide gives 300.
    w = std::max(w, Width());
    int saved = DropdownWidth();
    SetDropdownWidth(w);
    TQuorBaseGroupListCombo::CreateDropDownWnd();
    // The computed width holds only for creating the window; the owner's setting is put back.
    SetDropdownWidth(saved);
}

// Switches the edit between two modes. A typed-code row opens it for typing behind a fixed label,
// while any other selection makes it a plain list again and removes the label.
void TQuorWinGroupOberCombo::TreeSetSelected(TTreeListItemBase* aItem) {
    TTreeListItemBase* s = Selected();
    if (aItem && !aItem->Selected()) {
        // The deselection of the previous item; the new one follows.
        TQuorBaseGroupListCombo::TreeSetSelected(aItem);
        return;
    }
    auto* le = qobject_cast<QLineEdit*>(Edit()->Handle());
    if (le) le->setMaxLength(16);
    if (IsTypedCodeItem(s)) {
        TOberComboKey k = ItemKey(s);
        SetStyle(csDropDown);
        SetEditMode(true);
        SetEditModeUpcase(k.Value.art == oa_NCS);
        const t1Oberfl typeOnly = MakeSurfaceColor(k.Value.art, "");
        std::string label = IsRalType(k.Value.art)       ? FormText("RAL ", 99, 10257)
                            : k.Value.art == oa_FreeText ? FormText("Frei:", 99, 19437)
                                                         : SurfaceComboServices()->SurfaceText(typeOnly, k.Herst.Str(), false);
        SetPrevText(label);
        // Filling the edit must not count as typing. fInTypedCode keeps TextChanged from rewriting
        // the row, FSuspendChange holds back the change, and the inherited TextChanged is then
        // called once directly, past the override of this class.
        fInTypedCode = true;
        FSuspendChange = true;
        if (le) le->setText(QString::fromStdString(Code(k.Value)));
        FSuspendChange = false;
        fInTypedCode = false;
        TQuorCombo::TextChanged();
        return;
    }
    SetStyle(csDropDownList);
    SetEditMode(false);
    SetEditModeUpcase(false);
    if (!PrevText().empty()) SetPrevText({});
    TQuorBaseGroupListCombo::TreeSetSelected(aItem);
}

// Carries typed text into the selected row: the text becomes a new value and FillItem rewrites the
// row's caption and key. With fInTypedCode set, or on a row that takes no typed code, only the
// base class runs.
void TQuorWinGroupOberCombo::TextChanged() {
    TTreeListItemBase* s = Selected();
    if (!fInTypedCode && IsTypedCodeItem(s)) {
        auto* le = qobject_cast<QLineEdit*>(Edit()->Handle());
        QString text = le ? le->text() : QString();
        TOberComboKey k = ItemKey(s);
        // A text that differs from its upper case is not empty, so le cannot be null inside this
        // block. setText moves the cursor to the end, hence the position is saved and restored.
        if (k.Value.art == oa_NCS && text != text.toUpper()) {
            // Upper case while typing.
            int pos = le->cursorPosition();
            FSuspendChange = true;
            le->setText(text.toUpper());
            le->setCursorPosition(pos);
            FSuspendChange = false;
            text = text.toUpper();
        }
        if (text.compare(QString::fromStdString(Code(k.Value)), Qt::CaseInsensitive) != 0 ||
            text.toStdString() != Code(k.Value)) {
            // The edit allows 16 characters but the value holds 16 bytes. Sixteen two-byte umlauts
            // would need 32 bytes, so only the first eight are kept.
            std::string code = Utf8CutBytes(text.toStdString(), 16);
            if (k.Value.art == oa_NCS) code = NcsUpperCode(code);
            t1Oberfl v = MakeSurfaceColor(k.Value.art, code);
            fInTypedCode = true;
            // The row is still marked as typed after this, since FillItem sets the mark only on a
            // blank row, so typing can go on.
            FillItem(s, v, {}, k.Herst.Str(), k.AlleRal != 0);
            fInTypedCode = false;
            Tree()->ShowPreview(s, true);
        }
    }
    TQuorBaseGroupListCombo::TextChanged();
}

// The display caption, which FillItem sets for sub-colours with a description, goes before the
// plain caption.
void TQuorWinGroupOberCombo::GetItemText(TTreeListItemBase* Item, std::string& Text) {
    Text = !Item ? std::string() : !Item->DisplayCaption().empty() ? Item->DisplayCaption() : Item->Caption();
}

void TQuorWinGroupOberCombo::KeyPress(char16_t& Key) {
    // Backspace on an empty text where filtering is not allowed: no selection, every row again.
    if (Key == 8 && Text().empty() && !CanFilter()) {
        SetSelected(nullptr);
        Items()->Filtern(ift_alle, {});
        Key = 0;
        return;
    }
    TQuorBaseGroupListCombo::KeyPress(Key);
}

// The filter panel is the counterpart of filtering through the combo's own text: it sits below the
// list only while that is off. The null test covers calls before the constructor has made the
// panel.
void TQuorWinGroupOberCombo::SetFilterList(bool Value) {
    TQuorBaseGroupListCombo::SetFilterList(Value);
    if (!fFilterPanel) return;
    if (Value && HasBottomCont(fFilterPanel)) DelBottomCont(fFilterPanel);
    else if (!Value && !HasBottomCont(fFilterPanel)) AddBottomCont(fFilterPanel);
}

void TQuorWinGroupOberCombo::KeyDown(uint16_t& Key, TShiftState Shift) {
    if (IsAltF(Key, Shift) && HasBottomCont(fFilterPanel)) {
        Key = 0;
        // The list is opened first; the filter edit takes the focus only once its panel has a
        // parent.
        if (!DroppedDown()) DropDown();
        if (fFilterPanel->Parent()) fFilterEdit->SetFocus();
        return;
    }
    TQuorBaseGroupListCombo::KeyDown(Key, Shift);
}

// On a typed-code row the text is a colour code, so it must not filter the list.
bool TQuorWinGroupOberCombo::CanFilter() { return !IsTypedCodeItem(Selected()); }

// A typed-code row is accepted only when the text equals its whole caption, ignoring case; other
// rows may be selected freely.
bool TQuorWinGroupOberCombo::IsItemSelectable(TTreeListItemBase* aItem) {
    if (!IsTypedCodeItem(aItem)) return true;
    return QString::fromStdString(Text()).compare(QString::fromStdString(aItem->Caption()), Qt::CaseInsensitive) == 0;
}

// Finds the fill colour for a row's square. False means no square at all. True with aFramed false
// means a RAL or NCS code without a known colour, which is filled with the tree's background and
// which DrawPreview refuses. The service is asked first, then the RAL table, then the NCS
// notation.
bool TQuorWinGroupOberCombo::SwatchColor(TTreeListItemBase* aItem, uint32_t& aColor, bool& aFramed) {
    aFramed = false;
    if (!aItem || IsGroupItem(aItem)) return false;
    TOberComboKey k = ItemKey(aItem);
    const std::string code = Code(k.Value);
    if (code.empty() || k.Value.art == oa_Lamination) return false;
    if (SurfaceComboServices()->SurfaceColorRGB(k.Value, k.Herst.Str(), aColor)) {
        aFramed = true;
        return true;
    }
    // RAL values, and supplier colours whose colour type names a RAL colour, take the RAL table's.
    bool ral = IsRalType(k.Value.art);
    if (!ral && IsSupplierColorType(k.Value.art))
        if (ISupplier supplier = SupplierOfKey(k.Herst.Str()))
            if (ICustomerSupplierColor colour = GetSupplierColorOrDefault(supplier, k.Value))
                ral = colour->GetColorType() == tColNrTyp::ct_ralinfo || colour->GetColorType() == tColNrTyp::ct_holzralinfo;
    tRalEnt e;
    if (ral && FindRalEnt(code, e)) {
        aColor = RalEntToColor(e);
        aFramed = true;
        return true;
    }
    if (k.Value.art == oa_NCS && NcsTextToColor(code, aColor)) {
        aFramed = true;
        return true;
    }
    if (ral || k.Value.art == oa_NCS) {
        aColor = static_cast<uint32_t>(ColorToRGB(Tree()->Color()));
        return true;
    }
    return false;
}

// Returns the row's 12 by 12 texture sample, or null for rows without one. Only laminations and
// types 1000 to 9999 are asked for. The pointer leads into fTextureCache, so it must not be kept
// beyond the next Reload, which clears that cache.
const QImage* TQuorWinGroupOberCombo::TextureSquare(TTreeListItemBase* aItem) {
    if (!aItem || IsGroupItem(aItem)) return nullptr;
    TOberComboKey k = ItemKey(aItem);
    bool combination = k.Value.art >= 1000 && k.Value.art <= 9999;
    if (k.Value.art != oa_Lamination && !combination) return nullptr;
    // One texture per value and supplier: asked once, a missing one kept as none.
    std::string cacheKey(reinterpret_cast<const char*>(&k), offsetof(TOberComboKey, AlleRal));
    // The cache key is made of the key bytes in front of AlleRal, so rows that differ only in that
    // flag share one texture.
    auto it = fTextureCache.find(cacheKey);
    if (it == fTextureCache.end()) {
        TGUID id = k.Value.art == oa_Lamination ? k.Value.id() : TGUID{};
        QImage texture = SurfaceComboServices()->Texture(k.Value, k.Herst.Str(), id);
        std::optional<QImage> square;
        if (!texture.isNull()) {
            // The texture's top-left corner, unscaled.
            QImage sq(kSquare, kSquare, QImage::Format_RGB32);
            // White shows where the texture is smaller than the square.
            sq.fill(Qt::white);
            QPainter p(&sq);
            p.drawImage(0, 0, texture);
            square = sq;
        }
        it = fTextureCache.emplace(cacheKey, square).first;
    }
    return it->second ? &*it->second : nullptr;
}

void TQuorWinGroupOberCombo::DrawExtra(TCanvas& aCanvas, TTreeListItemBase* aItem, TTreeListColumn* aColumn,
                                       TRect& aRect) {
    if (!aItem || IsGroupItem(aItem)) return;
    if (aColumn && aColumn->Index() != kColSurface) return;
    // Centres the square in the row's height: a rectangle 20 high puts it 4 below the top.
    TRect sq = Bounds(aRect.Left, aRect.Top + (aRect.Height() - kSquare) / 2, kSquare, kSquare);
    const TBrush savedBrush = aCanvas.Brush();
    aCanvas.Brush().Style = bsSolid;
    if (const QImage* tex = TextureSquare(aItem)) {
        aCanvas.DrawImage(sq.Left, sq.Top, *tex);
        aCanvas.Brush().Color = clBlack;
        aCanvas.FrameRect(sq);
    } else {
        uint32_t colour = 0;
        bool framed = false;
        if (SwatchColor(aItem, colour, framed)) {
            aCanvas.Brush().Color = static_cast<TColor>(colour);
            aCanvas.FillRect(sq);
            if (framed) {
                aCanvas.Brush().Color = clBlack;
                aCanvas.FrameRect(sq);
            }
        }
    }
    aCanvas.Brush() = savedBrush;
    // Moves the text start by 17 pixels even when no square was drawn, so the captions stay
    // aligned.
    aRect.Left = sq.Right + 5;
}

void TQuorWinGroupOberCombo::DoNeedPreview(TTreeListItemBase* aItem, IListViewPreview* aPreview, bool& aHandled) {
    TQuorBaseGroupListCombo::DoNeedPreview(aItem, aPreview, aHandled);
    // The base class goes first; its picture stands if it has handled the request.
    if (aHandled || !aItem || !aPreview) return;
    TBitmap picture(PreviewWidth(), PreviewHeight());
    if (!DrawPreview(aItem, picture)) return;
    aPreview->SetPicture(picture);
    aHandled = true;
}

// Paints the large preview and returns false when there is nothing worth showing, so that the
// caller leaves the request unhandled.
bool TQuorWinGroupOberCombo::DrawPreview(TTreeListItemBase* aItem, TBitmap& aPreview) {
    if (!aItem || IsGroupItem(aItem)) return false;
    TOberComboKey k = ItemKey(aItem);
    TRect all = Rect(0, 0, aPreview.Width(), aPreview.Height());
    TCanvas& c = aPreview.Canvas();
    if (const QImage* tex = TextureSquare(aItem)) {
        TGUID id = k.Value.id();
        // The cache holds only the small square, so the full texture is fetched again, and the
        // square stands in if that gives nothing.
        QImage full = SurfaceComboServices()->Texture(k.Value, k.Herst.Str(), id);
        c.DrawImage(0, 0, full.isNull() ? *tex : full);
        return true;
    }
    uint32_t colour = 0;
    bool framed = false;
    // An unframed colour is only the tree's background, so no preview is drawn for it.
    if (!SwatchColor(aItem, colour, framed) || !framed) return false;
    c.Brush().Color = static_cast<TColor>(colour);
    c.Brush().Style = bsSolid;
    c.FillRect(all);
    // RAL colours carry their German name only in a German program; NCS colours no name; other
    // colours the name of their colour.
    std::string name;
    bool dark = false;
    tRalEnt e;
    if (IsRalType(k.Value.art)) {
        if (ProgramLanguage == lg_Deutsch && FindRalEnt(Code(k.Value), e)) {
            name = e.name;
            // Only RAL colours are tested for darkness: below a brightness of 100 the name is
            // written in white, otherwise, and for all other colours, in black.
            dark = RalEntBrightness(e) < 100;
        }
    } else if (k.Value.art != oa_NCS) {
        ColorToName(static_cast<TColor>(colour), true, name);
    }
    if (!name.empty()) {
        c.Font().SetColor(dark ? clWhite : clBlack);
        c.Brush().Style = bsClear;
        // Centres the name both ways: 40 pixels of text in a picture 100 wide start at 30.
        c.TextOut((all.Width() - c.TextWidth(name)) / 2, (all.Height() - c.TextHeight(name)) / 2, name);
    }
    return true;
}

}  // namespace quor
