/*
 * Keeps the colours, discount groups and set articles of an article entry in memory and passes
 * them to per-file handlers for loading and saving. Each list has a "deprecated" flag, which here
 * means stale: SetRecord raises it, and LoadDeprecatedSubEntries refills the list on the next
 * access that asks for it. Clearing, adding or deleting lowers the flag, so the list in memory
 * then counts as the truth and is not read again. The handlers come from the open article file,
 * which must be announced before an entry is default-constructed. Colours and discount groups are
 * addressed from 1, set articles from 0.
 */
#include "articles/Kfm.EntryWithColorList.h"

#include <cmath>
#include <cstring>
#include <mutex>

#include "articles/Kfm.Registrations.h"
#include "articles/Articles.Services.h"
#include "articles/SurfaceValue.h"
#include "masterdata/st_base.keys.h"
#include "base/TextRoutines.h"

namespace quor {
namespace {

// Guards the three variables below. It is not recursive, so code that holds it must not call
// another function here that locks it.
std::mutex gLock;
TArticleSubEntryHandlers gOpenHandlers;
bool gArticleFileOpen = false;
TSetArticleFactory gSetArticleFactory;

// Changes only the bytes a to z ('a' is 97, less 32 gives 65, 'A'). Bytes outside ASCII stay as
// they are, so accented letters still compare by case.
std::string UpperTrim(std::string_view s) {
    std::string t = TrimSpaces(s);
    for (char& c : t)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return t;
}

// The art must match first. Colours with a text code or a supplier type then compare their text
// without regard to outer spaces or ASCII case, coater and lamination compare by id, and for the
// rest the same art is enough.
bool IsSameColour(const t1Oberfl& p, const t1Oberfl& e) {
    if (p.art != e.art) return false;
    if (HasTextColorCode(p) || IsSupplierColorType(p.art)) return UpperTrim(p.bez().View()) == UpperTrim(e.bez().View());
    if (p.art == oa_Coater || p.art == oa_Lamination) return p.id() == e.id();
    return true;
}

// A 1-based position of a list; ERangeError outside 1..count.
std::size_t Slot(int32_t aIndex, int32_t aCount) {
    // With a count of 0 no index passes, so callers need no separate test for an empty list.
    if (aIndex < 1 || aIndex > aCount)
        throw ERangeError("List index out of bounds (" + std::to_string(aIndex) + ")");
    // Position 3 of 3 becomes vector slot 2.
    return static_cast<std::size_t>(aIndex - 1);
}

}  // namespace

// Null means that the file is closed: the flag drops and the stored handlers are reset. Otherwise
// the structure is copied, so the caller's own need not live on, but the handlers its pointers
// refer to must.
void SetOpenArticleFileHandlers(const TArticleSubEntryHandlers* aHandlers) {
    std::lock_guard<std::mutex> lock(gLock);
    gArticleFileOpen = aHandlers != nullptr;
    gOpenHandlers = aHandlers ? *aHandlers : TArticleSubEntryHandlers{};
}

TArticleSubEntryHandlers OpenArticleFileHandlers() {
    std::lock_guard<std::mutex> lock(gLock);
    // The flag decides, not the pointers: an open file may lack some handlers, and the entry
    // methods test for null themselves.
    if (!gArticleFileOpen)
        throw EAssertionFailed("No article file is open: an article entry needs its sub-entry handlers");
    return gOpenHandlers;
}

// Steps before the read, so GetCurrent is valid only after a call that returned true. From index 0
// with two colours it yields 1, then 2, then false. The count is asked for on each step, so
// colours added on the way are visited too.
bool TColorEntryEnumerator::MoveNext() {
    if (fIndex >= fEntry.GetColsCount()) return false;
    ++fIndex;
    return true;
}

std::shared_ptr<IKfmColorEntry> TColorEntryEnumerator::GetCurrent() { return fEntry.GetColorEntry(fIndex); }

// ---- TEntryWithColorList -------------------------------------------------------------------

TEntryWithColorList::TEntryWithColorList()
    : TEntryWithColorList(OpenArticleFileHandlers().Colors, OpenArticleFileHandlers().DiscountGroups) {}

// Both pointers are kept as given and not deleted by the destructor, so the handlers must outlive
// the entry. Either may be null; the matching list then simply has no file behind it.
TEntryWithColorList::TEntryWithColorList(TKfmColorEntryHandler* aColorEntryHandler,
                                         TKfmDiscountGroupHandler* aDiscountGroupHandler)
    : colorEntryHandler(aColorEntryHandler), additionalDiscountGroupHandler(aDiscountGroupHandler) {}

TEntryWithColorList::~TEntryWithColorList() {
    // Colour entries are shared, so a caller may still hold one when this object goes. Resetting
    // the resolver cuts the link back to it.
    for (const auto& e : fColorList.Items()) e->SetResolver(nullptr);
}

// Builds a shared_ptr that owns nothing: it neither keeps this object alive nor deletes it. That
// lets the entry pass itself on even when no shared_ptr manages it, but whoever stores the result
// must drop it before the entry dies.
std::shared_ptr<IEntryWithColorList> TEntryWithColorList::SelfRef() {
    return std::shared_ptr<IEntryWithColorList>(std::shared_ptr<void>(), static_cast<IEntryWithColorList*>(this));
}

// Does nothing at this level. It is called for colours that were loaded, added or newly created,
// so work that such entries need belongs here.
void TEntryWithColorList::PrepareColorEntry(IKfmColorEntry&) {}

void TEntryWithColorList::SetRecord(const void*) {
    // The lists of the previous record go: a save before the next load must not write them under
    // the new key.
    fColorList.Clear();
    fDiscountGroupList.Clear();
    // With both flags up, the next access fetches the lists that belong to the new record.
    fColorsDeprecated = true;
    fDiscountGroupsDeprecated = true;
}

void TEntryWithColorList::LoadDeprecatedSubEntries(int32_t aSource) {
    // Three kinds of source need the colours. With fAutoLoadColorsFromFile off they stay stale
    // until ReloadColors is called directly or a change lowers the flag; discount groups do not
    // heed that switch.
    if (fColorsDeprecated && fAutoLoadColorsFromFile &&
        (SourceMatches(aSource, ses_Colors) || SourceMatches(aSource, ses_SubArticles) ||
         SourceMatches(aSource, ses_AuxProfileRefs)))
        ReloadColors();
    if (fDiscountGroupsDeprecated && SourceMatches(aSource, ses_DiscountGroups)) ReloadDiscountGroups();
}

// Discards what is in memory, unsaved changes included. Without a handler the list ends up empty
// yet counts as current, so later accesses do not try again.
void TEntryWithColorList::ReloadColors() {
    fColorList.Clear();
    if (colorEntryHandler) colorEntryHandler->FillSubEntryList(SelfRef(), fColorList);
    for (const auto& e : fColorList.Items()) PrepareColorEntry(*e);
    fColorsDeprecated = false;
}

void TEntryWithColorList::ReloadDiscountGroups() {
    fDiscountGroupList.Clear();
    if (additionalDiscountGroupHandler) additionalDiscountGroupHandler->FillSubEntryList(SelfRef(), fDiscountGroupList);
    fDiscountGroupsDeprecated = false;
}

// Writes a new key into the sub-entries in memory; nothing is saved here. The lists are loaded
// first because a later load of a stale list would replace the stamped entries.
void TEntryWithColorList::StampNummerIntoSubEntries(const std::string& aKey) {
    if (colorEntryHandler) {
        LoadDeprecatedSubEntries(ses_Colors);
        for (const auto& e : fColorList.Items()) e->SetKfmKey(aKey);
    }
    if (additionalDiscountGroupHandler) {
        LoadDeprecatedSubEntries(ses_DiscountGroups);
        for (const auto& g : fDiscountGroupList.Items()) g->SetKfmKey(aKey);
    }
}

void TEntryWithColorList::EnsureSubEntriesAreLoaded() {
    // Loads only when both handlers exist; an entry with just one of them still loads its list on
    // access.
    if (colorEntryHandler && additionalDiscountGroupHandler) LoadDeprecatedSubEntries(ses_All);
}

void TEntryWithColorList::assign(TEntryWithColorList& aSrc) {
    // The number comes first, because adding the clones below stamps this entry's current number
    // into them.
    SetNummer(aSrc.GetNummer().Str());
    AssignColors(aSrc);
    fDiscountGroupList.Clear();
    // Asking for the count makes the source load its groups if they are stale, so a copy can
    // trigger a file read.
    const int32_t n = aSrc.getAdditionalDiscountGroupCount();
    for (int32_t i = 1; i <= n; ++i)
        AddAdditionalDiscountGroup(std::dynamic_pointer_cast<IKfmDiscountGroup>(aSrc.getAdditionalDiscountGroup(i)->clone()));
    // Needed for a source without groups: no add call has then lowered the flag, and the next
    // access would fill the list from the file.
    fDiscountGroupsDeprecated = false;
    // Taken after the colours were read, so it is normally down. It stays up when the source is
    // stale and does not load by itself, and the copy then behaves the same way.
    fColorsDeprecated = aSrc.fColorsDeprecated;
    fAutoLoadColorsFromFile = aSrc.fAutoLoadColorsFromFile;
}

void TEntryWithColorList::assign(IStammEntry& srcEntry) {
    auto* src = dynamic_cast<TEntryWithColorList*>(&srcEntry);
    if (!src) throw EInvalidCast();
    assign(*src);
}

// The verdict rests on colorsEqual alone; this method itself compares neither the numbers nor the
// discount groups. An entry of another class raises EInvalidCast instead of counting as unequal.
bool TEntryWithColorList::equals(IStammEntry& otherEntry) {
    auto* other = dynamic_cast<TEntryWithColorList*>(&otherEntry);
    if (!other) throw EInvalidCast();
    return colorsEqual(*other);
}

bool TEntryWithColorList::GetVCSRec(tVCSRec& aVCSRec) {
    // Zeroed although the result is false, so a caller that reads the record anyway finds no
    // leftovers.
    std::memset(static_cast<void*>(&aVCSRec), 0, sizeof aVCSRec);
    return false;
}

bool TEntryWithColorList::hasAllcolorsFromList(const tOpenArray& aColorList, std::string& aMissingColors) {
    std::vector<t1Oberfl> colours;
    // GetEnt is given the address of a t1Oberfl below, so the list's element size has to be
    // exactly that of the type.
    if (aColorList.GetRecSize() != static_cast<int32_t>(sizeof(t1Oberfl)))
        throw EAssertionFailed("hasAllcolorsFromList: the list does not hold surface values");
    for (int32_t i = 1; i <= aColorList.GetSize(); ++i) {
        t1Oberfl v;
        aColorList.GetEnt(i, &v);
        colours.push_back(v);
    }
    return hasAllcolorsFromArray(colours, aMissingColors);
}

// Unlike SetRecord, this leaves both lists empty and current: later accesses do not bring the
// file's entries back, and a save passes on empty lists.
void TEntryWithColorList::Clear() {
    ClearColorList();
    ClearDiscountGroupList();
}

void TEntryWithColorList::SaveColorsToFile() {
    // Without this, a save right after SetRecord would hand over the emptied list instead of the
    // colours in the file. The other colour and set-article file methods load first in the same
    // way.
    LoadDeprecatedSubEntries(ses_Colors);
    if (colorEntryHandler) colorEntryHandler->SaveSubEntries(GetNummer(), fColorList);
}

void TEntryWithColorList::AddColorsToFile() {
    LoadDeprecatedSubEntries(ses_Colors);
    if (colorEntryHandler) colorEntryHandler->AddSubEntries(fColorList);
}

void TEntryWithColorList::SortColorsInToFile() {
    LoadDeprecatedSubEntries(ses_Colors);
    if (colorEntryHandler) colorEntryHandler->SortInSubEntries(fColorList);
}

void TEntryWithColorList::DeleteColorsFromFile() {
    // Loading before the deletion keeps the colours in memory, from where they can be written
    // again.
    LoadDeprecatedSubEntries(ses_Colors);
    if (colorEntryHandler) colorEntryHandler->DeleteSubEntries(GetNummer());
}

// Keeps an id that is already set, and leaves an entry with a from-amount of practically zero as
// it is. Otherwise it takes the highest id among colours of the same type plus one: ids 1 and 3
// give 4, so gaps are not filled, and the first one gets 1.
int16_t TEntryWithColorList::GetNextFromAmountId(IKfmColorEntry& aEntry) {
    if (aEntry.GetFromAmountId() > 0 || std::fabs(aEntry.GetFromAmount()) < 1e-5) return aEntry.GetFromAmountId();
    int16_t highest = 0;
    for (const auto& e : fColorList.Items())
        if (e->isSameColorType(aEntry) && e->GetFromAmountId() > highest) highest = e->GetFromAmountId();
    return static_cast<int16_t>(highest + 1);
}

// Adds to the list as it stands and declares it current, without loading. On a stale entry this
// starts a new list that replaces the stored colours at the next save; AddColorToExisting keeps
// them. The object is shared with the caller, not copied.
void TEntryWithColorList::AddColor(const std::shared_ptr<IKfmColorEntry>& aColor, bool aDetermineNewFromAmountId) {
    aColor->SetKfmKey(GetNummer().Str());
    if (aDetermineNewFromAmountId) aColor->SetFromAmountId(GetNextFromAmountId(*aColor));
    PrepareColorEntry(*aColor);
    fColorList.Add(aColor);
    fColorsDeprecated = false;
}

std::shared_ptr<IKfmColorEntry> TEntryWithColorList::AddColor() {
    auto e = CreateKfmColorEntry(SelfRef());
    PrepareColorEntry(*e);
    e->SetKfmKey(GetNummer().Str());
    fColorList.Add(e);
    fColorsDeprecated = false;
    return e;
}

void TEntryWithColorList::AddColorToExisting(const std::shared_ptr<IKfmColorEntry>& aColor,
                                             bool aDetermineNewFromAmountId) {
    // Must come before the add, which lowers the flag and would thereby rule out a later load.
    LoadDeprecatedSubEntries(ses_Colors);
    AddColor(aColor, aDetermineNewFromAmountId);
}

std::shared_ptr<IKfmColorEntry> TEntryWithColorList::AddColorToExisting() {
    LoadDeprecatedSubEntries(ses_Colors);
    return AddColor();
}

void TEntryWithColorList::AssignColors(TEntryWithColorList& aSource) {
    fColorList.Clear();
    const int32_t n = aSource.GetColsCount();
    // Clones keep the two entries independent of each other. Passing false preserves the
    // from-amount ids of the source instead of numbering them anew.
    for (int32_t i = 1; i <= n; ++i)
        AddColor(std::dynamic_pointer_cast<IKfmColorEntry>(aSource.GetColorEntry(i)->clone()), false);
    fColorsDeprecated = false;
}

// The new colour is already in the list, and has passed PrepareColorEntry, when its key and colour
// are set.
std::shared_ptr<IKfmColorEntry> TEntryWithColorList::AddStandardColorEntry() {
    auto e = AddColor();
    e->SetColorKey(GetNummer().Str());
    e->SetColor(MakeSurfaceColor(50, ""));
    return e;
}

void TEntryWithColorList::AddOrSetColor(const std::shared_ptr<IKfmColorEntry>& aColorEntry) {
    // The search loads stale colours first, so a colour that exists only in the file is replaced,
    // not added twice. The result counts from 1 with 0 for not found: 2 means slot 1.
    const int32_t index = getIndexOfColor(aColorEntry->GetColor(), aColorEntry->GetVerbundKennzeichnung());
    if (index == 0)
        AddColor(aColorEntry, true);
    else
        fColorList.Items()[static_cast<std::size_t>(index - 1)] = aColorEntry;
    fColorsDeprecated = false;
}

void TEntryWithColorList::DeleteCol(int32_t aIndex) {
    // Slot raises ERangeError before anything is removed, so a bad index leaves the list
    // unchanged.
    fColorList.Delete(static_cast<int32_t>(Slot(aIndex, fColorList.Count())));
    fColorsDeprecated = false;
}

void TEntryWithColorList::ClearColorList() {
    // Has to run before the list is emptied, as entries held elsewhere could no longer be reached
    // through it afterwards.
    for (const auto& e : fColorList.Items()) e->SetResolver(nullptr);
    fColorList.Clear();
    fColorsDeprecated = false;
}

std::vector<std::string> TEntryWithColorList::getColorListAsStringList() {
    LoadDeprecatedSubEntries(ses_Colors);
    return fColorList.getEntriesAsStringList();
}

// Gives the 1-based position of the first match, or 0. Colour, composite mark, base body and
// gasket must all agree, so the same colour may occur several times with different companions.
int32_t TEntryWithColorList::getIndexOfColor(const t1Oberfl& aColor, uint8_t aVerbund, const TGUID& aBaseBody,
                                             const TGUID& aGasketGuid) {
    const int32_t n = GetColsCount();
    for (int32_t i = 1; i <= n; ++i) {
        IKfmColorEntry& e = *fColorList[i - 1];
        const t1Oberfl c = e.GetColor();
        // For supplier types an equal art is already enough here, whatever the text says; other
        // colours go through the stricter IsSameColour.
        const bool sameColour = (IsSupplierColorType(aColor.art) && aColor.art == c.art) || IsSameColour(aColor, c);
        if (sameColour && e.GetVerbundKennzeichnung() == aVerbund && e.GetGasketGUID() == aGasketGuid &&
            e.GetBaseBodyGuid() == aBaseBody)
            return i;
    }
    return 0;
}

std::shared_ptr<IKfmColorEntry> TEntryWithColorList::FindColorEntry(const t1Oberfl& aColor, uint8_t aVerbund) {
    const int32_t i = getIndexOfColor(aColor, aVerbund);
    return i > 0 ? fColorList[i - 1] : nullptr;
}

// Hands out the entry from the list itself, so changes to it take effect in this article. Null
// means no match.
std::shared_ptr<IKfmColorEntry> TEntryWithColorList::FindColorEntry(IKfmColorEntry& aColorEntry) {
    LoadDeprecatedSubEntries(ses_Colors);
    for (const auto& e : fColorList.Items())
        if (e->isSamePrimaries(aColorEntry)) return e;
    return nullptr;
}

std::shared_ptr<IKfmColorEntry> TEntryWithColorList::FindColorEntryByColorConfig(IKfmColorEntry& aColorEntry) {
    LoadDeprecatedSubEntries(ses_Colors);
    for (const auto& e : fColorList.Items())
        if (e->isSameColorConfig(aColorEntry)) return e;
    return nullptr;
}

std::string TEntryWithColorList::getColorKey(int32_t aColorIndex) {
    // A bad index gives an empty key here, where DeleteCol would raise ERangeError.
    if (aColorIndex < 1 || aColorIndex > GetColsCount()) return {};
    return fColorList[aColorIndex - 1]->GetColorKey();
}

// aColorExists tells a colour priced at 0 from one that is absent, since both return 0.
float TEntryWithColorList::getPriceForColor(const t1Oberfl& aColor, uint8_t aVerbund, bool& aColorExists) {
    const int32_t i = getIndexOfColor(aColor, aVerbund);
    aColorExists = i > 0;
    return aColorExists ? fColorList[i - 1]->GetPrice() : 0.0f;
}

bool TEntryWithColorList::areAllPricesZero() {
    // A number that contains the byte 0xFC is never reported as free of prices, whatever its
    // colours hold.
    if (GetNummer().View().find('\xFC') != std::string_view::npos) return false;
    LoadDeprecatedSubEntries(ses_Colors);
    // Prices below 0.00001 in size count as zero, which absorbs float rounding. An entry without
    // colours yields true.
    for (const auto& e : fColorList.Items())
        if (std::fabs(e->GetPrice()) >= 1e-5) return false;
    return true;
}

std::shared_ptr<IKfmColorEntry> TEntryWithColorList::GetColorEntry(int32_t aIndex) {
    LoadDeprecatedSubEntries(ses_Colors);
    // An index past the end gives a blank, prepared entry that is not added to the list, so edits
    // to it are lost unless the caller adds it. With two colours, 3 gives such a blank, while 0
    // raises ERangeError.
    if (aIndex > fColorList.Count()) {
        auto e = CreateKfmColorEntry(SelfRef());
        PrepareColorEntry(*e);
        return e;
    }
    return fColorList.Items()[Slot(aIndex, fColorList.Count())];
}

int32_t TEntryWithColorList::GetColsCount() {
    LoadDeprecatedSubEntries(ses_Colors);
    return fColorList.Count();
}

// True when the entry has at least one colour and all of them equal the first. No colours gives
// false, a single one true without a comparison.
bool TEntryWithColorList::isSingleCol() {
    const int32_t n = GetColsCount();
    if (n < 2) return n == 1;
    const t1Oberfl first = fColorList[0]->GetColor();
    for (int32_t i = 1; i < n; ++i)
        if (CompareSurfaceColour(first, fColorList[i]->GetColor()) != 0) return false;
    return true;
}

void TEntryWithColorList::SaveDiscountGroupsToFile() {
    // Tested before loading, so without a handler the list and its flag are left untouched.
    if (!additionalDiscountGroupHandler) return;
    LoadDeprecatedSubEntries(ses_DiscountGroups);
    additionalDiscountGroupHandler->SaveSubEntries(GetNummer(), fDiscountGroupList);
}

void TEntryWithColorList::AddDiscountGroupsToFile() {
    if (!additionalDiscountGroupHandler) return;
    LoadDeprecatedSubEntries(ses_DiscountGroups);
    additionalDiscountGroupHandler->AddSubEntries(fDiscountGroupList);
}

void TEntryWithColorList::SortDiscountGroupsIntoFile() {
    if (!additionalDiscountGroupHandler) return;
    LoadDeprecatedSubEntries(ses_DiscountGroups);
    additionalDiscountGroupHandler->SortInSubEntries(fDiscountGroupList);
}

void TEntryWithColorList::DeleteDiscountGroupsFromFile() {
    if (!additionalDiscountGroupHandler) return;
    LoadDeprecatedSubEntries(ses_DiscountGroups);
    additionalDiscountGroupHandler->DeleteSubEntries(GetNummer());
}

// Stamps the key and takes the list as current without loading it, just as AddColor does for
// colours.
void TEntryWithColorList::AddAdditionalDiscountGroup(const std::shared_ptr<IKfmDiscountGroup>& aGroup) {
    aGroup->SetKfmKey(GetNummer().Str());
    fDiscountGroupList.Add(aGroup);
    fDiscountGroupsDeprecated = false;
}

std::shared_ptr<IKfmDiscountGroup> TEntryWithColorList::AddAdditionalDiscountGroup() {
    auto g = std::make_shared<TKfmDiscountGroup>();
    AddAdditionalDiscountGroup(g);
    return g;
}

void TEntryWithColorList::DeleteAdditionalDiscountGroup(int32_t aIndex) {
    fDiscountGroupList.Delete(static_cast<int32_t>(Slot(aIndex, fDiscountGroupList.Count())));
    fDiscountGroupsDeprecated = false;
}

void TEntryWithColorList::ClearDiscountGroupList() {
    fDiscountGroupList.Clear();
    fDiscountGroupsDeprecated = false;
}

// Returns a 1-based position that fits getAdditionalDiscountGroup, or 0 if the key is not found.
int32_t TEntryWithColorList::GetIndexOfAdditionalDiscountGroup(const std::string& aKey) {
    const int32_t n = getAdditionalDiscountGroupCount();
    for (int32_t i = 1; i <= n; ++i)
        if (StringsEqual(fDiscountGroupList[i - 1]->GetDiscountGroupKey().View(), aKey, true)) return i;
    return 0;
}

// Unlike GetColorEntry, an index past the end raises ERangeError here; no blank group is made.
std::shared_ptr<IKfmDiscountGroup> TEntryWithColorList::getAdditionalDiscountGroup(int32_t aIndex) {
    LoadDeprecatedSubEntries(ses_DiscountGroups);
    return fDiscountGroupList.Items()[Slot(aIndex, fDiscountGroupList.Count())];
}

int32_t TEntryWithColorList::getAdditionalDiscountGroupCount() {
    LoadDeprecatedSubEntries(ses_DiscountGroups);
    return fDiscountGroupList.Count();
}

void TEntryWithColorList::setAdditionalDiscountGroup(int32_t aIndex, const std::shared_ptr<IKfmDiscountGroup>& aGroup) {
    // Loading first lets the index refer to the stored groups and keeps a later load from
    // overwriting the replacement.
    LoadDeprecatedSubEntries(ses_DiscountGroups);
    fDiscountGroupList.Items()[Slot(aIndex, fDiscountGroupList.Count())] = aGroup;
}

std::shared_ptr<IKfmDiscountGroup> TEntryWithColorList::getAdditionalDiscountGroupByKey(const std::string& aKey) {
    for (const auto& g : fDiscountGroupList.Items())
        if (StringsEqual(g->GetDiscountGroupKey().View(), aKey, true)) return g;
    return nullptr;
}

tFileKfmSubEntry* TEntryWithColorList::getDiscountGroupFile() {
    if (!additionalDiscountGroupHandler) throw EAssertionFailed("The entry has no discount-group handler");
    return additionalDiscountGroupHandler->SubEntryFile();
}

void TEntryWithColorList::setDiscountGroupFile(tFileKfmSubEntry* aFile) {
    if (!additionalDiscountGroupHandler) throw EAssertionFailed("The entry has no discount-group handler");
    // Compared before the handler receives the new file. A different file makes a loaded list
    // stale, so the next access reads from there; setting the same file again keeps unsaved
    // changes.
    if (!fDiscountGroupsDeprecated && aFile != additionalDiscountGroupHandler->SubEntryFile())
        fDiscountGroupsDeprecated = true;
    additionalDiscountGroupHandler->SetSubEntryFile(aFile);
}

// Checks all colours instead of stopping at the first gap, so that aMissingColors names each
// missing one, separated by commas. An empty array gives true and an empty text.
bool TEntryWithColorList::hasAllcolorsFromArray(const std::vector<t1Oberfl>& aColors, std::string& aMissingColors) {
    aMissingColors.clear();
    bool all = true;
    const std::string supplier = ExtractSupplierKey(GetNummer().View());
    for (const t1Oberfl& c : aColors) {
        // Values with an art below 1 are skipped and never reported as missing.
        if (c.art < 1 || hasColor(c)) continue;
        all = false;
        if (!aMissingColors.empty()) aMissingColors += ", ";
        aMissingColors += SurfaceColourServices()->ColourText(c, supplier);
    }
    return all;
}

// ---- set articles --------------------------------------------------------------------------

void RegisterSetArticleFactory(TSetArticleFactory aFactory) {
    // A later registration replaces the earlier one, and an empty function leaves none registered.
    std::lock_guard<std::mutex> lock(gLock);
    gSetArticleFactory = std::move(aFactory);
}

// Has to run before the first CreateSetArticle, which raises EAssertionFailed otherwise. Without a
// parent the new set article gets no key from the factory.
void InitializeKfmEntrySetArticles() {
    RegisterSetArticleFactory([](const std::shared_ptr<IEntryWithColorListAndSetArticles>& aParent) {
        auto a = std::make_shared<TKfmSetArticle>(aParent);
        if (aParent) a->SetKfmKey(aParent->GetNummer().Str());
        return a;
    });
}

bool SetArticleFactoryRegistered() {
    std::lock_guard<std::mutex> lock(gLock);
    return static_cast<bool>(gSetArticleFactory);
}

std::shared_ptr<IKfmSetArticle> CreateSetArticle(const std::shared_ptr<IEntryWithColorListAndSetArticles>& aParent) {
    TSetArticleFactory f;
    {
        // Only the copy is made under the lock. The factory runs after its release, so it may
        // itself call functions that take gLock without blocking forever.
        std::lock_guard<std::mutex> lock(gLock);
        f = gSetArticleFactory;
    }
    if (!f) throw EAssertionFailed("No set-article factory is registered (InitializeKfmEntrySetArticles)");
    return f(aParent);
}

// If no article file is open, the base constructor already raises EAssertionFailed before the
// set-article handler is asked for.
TEntryWithColorListAndSetArticles::TEntryWithColorListAndSetArticles()
    : TEntryWithColorList(), SetArticleEntryHandler(OpenArticleFileHandlers().SetArticles) {}

TEntryWithColorListAndSetArticles::TEntryWithColorListAndSetArticles(TKfmColorEntryHandler* aColorEntryHandler,
                                                                     TKfmDiscountGroupHandler* aDiscountGroupHandler,
                                                                     TKfmSetArticlesHandler* aSetArticleHandler)
    : TEntryWithColorList(aColorEntryHandler, aDiscountGroupHandler), SetArticleEntryHandler(aSetArticleHandler) {}

void TEntryWithColorListAndSetArticles::SetRecord(const void* rec) {
    TEntryWithColorList::SetRecord(rec);
    fSetArticleList.Clear();
    fSetArticlesDeprecated = true;
}

void TEntryWithColorListAndSetArticles::Clear() {
    ClearSetArticles();
    TEntryWithColorList::Clear();
}

void TEntryWithColorListAndSetArticles::LoadDeprecatedSubEntries(int32_t aSource) {
    TEntryWithColorList::LoadDeprecatedSubEntries(aSource);
    if (fSetArticlesDeprecated && SourceMatches(aSource, ses_SetArticles)) ReloadSetArticles();
}

// The base part loads only if both of its handlers exist. The call below covers the remaining
// cases, and lists already loaded are skipped because their flags are down.
void TEntryWithColorListAndSetArticles::EnsureSubEntriesAreLoaded() {
    TEntryWithColorList::EnsureSubEntriesAreLoaded();
    if (SetArticleEntryHandler) LoadDeprecatedSubEntries(ses_All);
}

// Works like ReloadColors: unsaved set articles are dropped, and without a handler the list is
// empty but current.
void TEntryWithColorListAndSetArticles::ReloadSetArticles() {
    fSetArticleList.Clear();
    if (SetArticleEntryHandler) SetArticleEntryHandler->FillSubEntryList(SelfRef(), fSetArticleList);
    fSetArticlesDeprecated = false;
}

void TEntryWithColorListAndSetArticles::SaveSetArticlesToFile() {
    LoadDeprecatedSubEntries(ses_SetArticles);
    if (SetArticleEntryHandler) SetArticleEntryHandler->SaveSubEntries(GetNummer(), fSetArticleList);
}

void TEntryWithColorListAndSetArticles::AddSetArticlesToFile() {
    LoadDeprecatedSubEntries(ses_SetArticles);
    if (SetArticleEntryHandler) SetArticleEntryHandler->AddSubEntries(fSetArticleList);
}

void TEntryWithColorListAndSetArticles::SortSetArticlesIntoFile() {
    LoadDeprecatedSubEntries(ses_SetArticles);
    if (SetArticleEntryHandler) SetArticleEntryHandler->SortInSubEntries(fSetArticleList);
}

void TEntryWithColorListAndSetArticles::DeleteSetArticlesFromFile() {
    LoadDeprecatedSubEntries(ses_SetArticles);
    if (SetArticleEntryHandler) SetArticleEntryHandler->DeleteSubEntries(GetNummer());
}

void TEntryWithColorListAndSetArticles::AddSetArticle(const std::shared_ptr<IKfmSetArticle>& aSetArticle) {
    aSetArticle->SetKfmKey(GetNummer().Str());
    fSetArticleList.Add(aSetArticle);
    fSetArticlesDeprecated = false;
}

// The parent passed to the factory is a non-owning pointer, as in SelfRef, so it is valid only
// while this entry lives.
std::shared_ptr<IKfmSetArticle> TEntryWithColorListAndSetArticles::AddSetArticle() {
    auto a = CreateSetArticle(std::shared_ptr<IEntryWithColorListAndSetArticles>(
        std::shared_ptr<void>(), static_cast<IEntryWithColorListAndSetArticles*>(this)));
    AddSetArticle(a);
    return a;
}

void TEntryWithColorListAndSetArticles::AddOrSetSetArticle(const std::shared_ptr<IKfmSetArticle>& aSetArticle) {
    // The position counts from 0, and -1 stands for a key that is not in the list, which leads to
    // adding below.
    const int32_t i = aSetArticle ? GetIndexOfSetArticle(aSetArticle->GetKfmSetArticleKey().Str()) : -1;
    if (i >= 0 && i < fSetArticleList.Count())
        fSetArticleList.Items()[static_cast<std::size_t>(i)] = aSetArticle;
    else
        AddSetArticle(aSetArticle);
    fSetArticlesDeprecated = false;
}

void TEntryWithColorListAndSetArticles::DeleteSetArticleAt(int32_t aIndex) {
    // An index out of range is ignored, where DeleteCol raises an error.
    if (aIndex >= 0 && aIndex < fSetArticleList.Count()) fSetArticleList.Delete(aIndex);
    fSetArticlesDeprecated = false;
}

void TEntryWithColorListAndSetArticles::AssignSetArticlesFrom(TEntryWithColorListAndSetArticles& aSourceEntry) {
    fSetArticleList.Clear();
    // The count makes the source load its set articles, which the direct access to its list in the
    // loop relies on.
    const int32_t n = aSourceEntry.GetSetArticlesCount();
    for (int32_t i = 0; i < n; ++i)
        AddSetArticle(std::dynamic_pointer_cast<IKfmSetArticle>(aSourceEntry.fSetArticleList[i]->clone()));
    fColorsDeprecated = false;
    fSetArticlesDeprecated = false;
}

void TEntryWithColorListAndSetArticles::LoadSetArticlesFromFile() {
    fSetArticleList.Clear();
    if (SetArticleEntryHandler) SetArticleEntryHandler->FillSubEntryList(SelfRef(), fSetArticleList);
}

// The lowered flag makes the empty list final: the file's set articles are not loaded again until
// SetRecord marks them stale.
void TEntryWithColorListAndSetArticles::ClearSetArticles() {
    fSetArticleList.Clear();
    fSetArticlesDeprecated = false;
}

std::shared_ptr<IKfmSetArticle> TEntryWithColorListAndSetArticles::GetSetArticleEntry(int32_t aIndex) {
    LoadDeprecatedSubEntries(ses_SetArticles);
    // Out of range gives null, not a blank entry as with colours, so callers have to test the
    // result.
    return aIndex >= 0 && aIndex < fSetArticleList.Count() ? fSetArticleList[aIndex] : nullptr;
}

// Returns a 0-based position or -1, since 0 is a valid place here, unlike in the 1-based searches
// for colours and discount groups.
int32_t TEntryWithColorListAndSetArticles::GetIndexOfSetArticle(const std::string& aSetArticleKey) {
    for (int32_t i = 0; i < fSetArticleList.Count(); ++i)
        if (StringsEqual(fSetArticleList[i]->GetKfmSetArticleKey().View(), aSetArticleKey, true)) return i;
    return -1;
}

int32_t TEntryWithColorListAndSetArticles::GetSetArticlesCount() {
    LoadDeprecatedSubEntries(ses_SetArticles);
    return fSetArticleList.Count();
}

}  // namespace quor
