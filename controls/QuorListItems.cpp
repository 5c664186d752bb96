/*
 * Keeps the rows of a list view, with their texts, checks, data blocks and in-place editing, and
 * decides which rows show and in what order. FAllItems has the normal rows and FVisible those that
 * pass the filter; extra areas such as the favourites have the same pair of lists and come before
 * FVisible in the numbering. A change runs through ItemChanged, which marks the order stale, and
 * the next read by position sorts; loading likewise waits for count or GetItem. Application
 * handlers may reload the list while it works, so walks take snapshots, edits hold their row, and
 * code looks at Removed after a callback. A row taken out of the lists goes through FreeRow, which
 * lets running holders finish with it first.
 */
#include "controls/QuorListItems.h"

#include <QString>
#include <algorithm>
#include <unordered_set>
#include <cerrno>
#include <cstring>
#include <numeric>
#include <stdexcept>

#include "base/Basics.h"
#include "base/CLocale.h"
#include "base/Conversions.h"
#include "controls/NamedRecord.h"
#include "platform/ui/Environment.h"
#include "platform/ui/Forms.h"
#include "platform/ui/StringUtils.h"

namespace quor {

// ASCII text is folded byte by byte without a detour through QString. Text with other characters
// needs Qt, so that "Ä" becomes "ä" as well.
std::string ListLowerCase(const std::string& S) {
    bool ascii = std::all_of(S.begin(), S.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
        std::string r = S;
        for (char& c : r)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return r;
    }
    return FromQ(ToQ(S).toLower());
}

// Splits at blanks and drops the empty pieces between them. For "Rohr  DN50 " the pieces are
// "rohr" (0 to 4), an empty one at 5 that q > p rejects, and "dn50" (6 to 10). Other white space,
// such as a tab, stays part of a word.
std::vector<std::string> ListFilterWords(const std::string& Text) {
    std::vector<std::string> words;
    std::string lower = ListLowerCase(Text);
    size_t p = 0;
    while (p <= lower.size()) {
        size_t q = lower.find(' ', p);
        if (q == std::string::npos) q = lower.size();
        if (q > p) words.push_back(lower.substr(p, q - p));
        p = q + 1;
    }
    return words;
}

// LowerText has to be in lower case already, as the words from ListFilterWords are. The words may
// stand in any order and inside longer words; an empty word list matches any text.
bool TextHasAllWords(const std::string& LowerText, const std::vector<std::string>& Words) {
    return std::all_of(Words.begin(), Words.end(),
                       [&](const std::string& w) { return LowerText.find(w) != std::string::npos; });
}

// Returns exactly -1, 0 or 1. "abc" against "ABD" is settled at the third byte, c before d, with
// -1.
int ListCompareText(const std::string& A, const std::string& B) {
    // Plain ASCII texts (the common case) compare without building lower-case copies.
    size_t n = std::min(A.size(), B.size());
    bool ascii = true;
    for (size_t i = 0; i < n; ++i) {
        unsigned char a = static_cast<unsigned char>(A[i]), b = static_cast<unsigned char>(B[i]);
        // OR-ing both bytes tests them at once: the result reaches 0x80 as soon as one of them is
        // not ASCII. From there on bytes can't be folded singly, so the slow path takes over.
        if ((a | b) >= 0x80) {
            ascii = false;
            break;
        }
        if (a >= 'A' && a <= 'Z') a = static_cast<unsigned char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b - 'A' + 'a');
        if (a != b) return a < b ? -1 : 1;
    }
    // The common part is equal here, so the shorter text comes first. The tail is checked too: if
    // it has non-ASCII bytes, the result comes from the full lower-case comparison below.
    if (ascii) {
        bool restAscii = true;
        for (size_t i = n; i < A.size() && restAscii; ++i) restAscii = static_cast<unsigned char>(A[i]) < 0x80;
        for (size_t i = n; i < B.size() && restAscii; ++i) restAscii = static_cast<unsigned char>(B[i]) < 0x80;
        if (restAscii) return A.size() == B.size() ? 0 : (A.size() < B.size() ? -1 : 1);
    }
    // Non-ASCII texts are ordered by the bytes of their lower-case form and not by a language's
    // alphabet, so "ä" comes after "z".
    int r = ListLowerCase(A).compare(ListLowerCase(B));
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

namespace {

// The first n Unicode characters of a UTF-8 text.
std::string Utf8Prefix(const std::string& S, size_t n) {
    size_t i = 0, chars = 0;
    while (i < S.size() && chars < n) {
        unsigned char c = static_cast<unsigned char>(S[i]);
        // The lead byte tells the length of the sequence: 110xxxxx has two bytes, 1110xxxx three
        // and 11110xxx four. A stray byte that fits no pattern counts as one character, so the
        // loop moves on in any case.
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        i += len;
        ++chars;
    }
    // A sequence cut off at the end of the text can push i past the size, hence the min.
    return S.substr(0, std::min(i, S.size()));
}

// Counts the bytes that don't continue a character (10xxxxxx), so "Käse" with its 5 bytes gives 4.
size_t Utf8Length(const std::string& S) {
    size_t n = 0;
    for (unsigned char c : S)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// The text is cut by characters and not by bytes, since upper and lower case of a letter may
// differ in byte length. "KÄSEREI" with prefix "käse" is cut to "KÄSE", which folds to the same
// text. An empty prefix matches any text.
bool StartsWithIgnoreCase(const std::string& Text, const std::string& Prefix) {
    return ListLowerCase(Utf8Prefix(Text, Utf8Length(Prefix))) == ListLowerCase(Prefix);
}

// Takes a comma as the decimal point, so "1,5" gives 1.5, while "1.234,5" becomes "1.234.5" and is
// refused at the second point. V may be set even when the result is false ("12 mm" leaves 12 in
// it), so use it only after true.
bool ParseNumber(const std::string& S, double& V) {
    std::string t = S;
    std::replace(t.begin(), t.end(), ',', '.');
    size_t b = t.find_first_not_of(" \t");
    size_t e = t.find_last_not_of(" \t");
    if (b == std::string::npos) return false;
    t = t.substr(b, e - b + 1);
    char* end = nullptr;
    errno = 0;
    // The fixed numeric locale keeps the point as decimal sign whatever locale the program runs
    // in.
    const double v = strtod_l(t.c_str(), &end, CNumericLocale());
    if (end == t.c_str() || errno == ERANGE) return false;
    V = v;
    return *end == '\0';
}

double NowStamp() { return UiClock().Now(); }

}  // namespace

// --- TItemList ---------------------------------------------------------------------------------

void TItemList::Sort(const TQUORListUserSortEvent& Compare) {
    // The comparison is application code: it may change this list meanwhile. A held copy is
    // sorted; the rows still in the list take its order, rows added meanwhile follow.
    const TRowSnapshot<TQUORBaseListItem> held(*this);
    std::vector<TQUORBaseListItem*> order(begin(), end());
    // The sort is stable, so rows that compare equal keep the order they had. A comparison that
    // returns 0 for all pairs leaves the list as it was.
    std::stable_sort(order.begin(), order.end(),
                     [&](TQUORBaseListItem* a, TQUORBaseListItem* b) { return Compare(a, b) < 0; });
    // The quick way needs the same rows as before, not just the same number, because a handler may
    // have replaced one row by another. Both sides are sorted by address to compare them as sets;
    // if they match, the new order is written in place.
    if (size() == order.size() && std::none_of(order.begin(), order.end(), [](auto* r) { return r->Removed(); })) {
        std::vector<TQUORBaseListItem*> now(begin(), end()), sorted(order);
        std::sort(now.begin(), now.end());
        std::sort(sorted.begin(), sorted.end());
        if (now == sorted) {
            std::copy(order.begin(), order.end(), begin());
            return;
        }
    }
    // Rows found in the sorted order are erased from the set, so what remains in it are the rows
    // added meanwhile. With sorted order C, A, B and a list that now has B, C, D, the result is C,
    // B, D: A is gone and D follows at the end.
    std::unordered_set<TQUORBaseListItem*> still(begin(), end());
    std::vector<TQUORBaseListItem*> out;
    out.reserve(still.size());
    for (TQUORBaseListItem* r : order)
        if (still.erase(r)) out.push_back(r);
    for (TQUORBaseListItem* r : *this)
        if (still.count(r)) out.push_back(r);
    std::vector<TQUORBaseListItem*>::assign(out.begin(), out.end());
}

int TItemList::IndexOf(const TQUORBaseListItem* Item) const {
    auto it = std::find(begin(), end(), Item);
    return it == end() ? -1 : static_cast<int>(it - begin());
}

// This takes out the pointer and leaves the row alive; the caller passes it to FreeRow once it is
// out of all lists.
bool TItemList::Remove(const TQUORBaseListItem* Item) {
    auto it = std::find(begin(), end(), Item);
    if (it == end()) return false;
    erase(it);
    return true;
}

// There is one area per ID, so a second call with the same ID returns the existing one. Areas are
// allocated singly, so the address that the list keeps in FFavourites stays valid when more are
// added.
TExtraItemArea& TExtraItemAreas::Add(TExtraItemAreaType ID) {
    for (auto& a : FAreas)
        if (a->ID == ID) return *a;
    FAreas.push_back(std::make_unique<TExtraItemArea>());
    FAreas.back()->ID = ID;
    return *FAreas.back();
}

// --- TQUORBaseListItem -------------------------------------------------------------------------

TQUORBaseListItem::TQUORBaseListItem(TQUORBaseListItems* AOwner, int32_t AInfoSize, int32_t AKeyInfoSize)
    : FOwner(AOwner), FInfoSize(AInfoSize), FKeyInfoSize(AKeyInfoSize) {
    // Both blocks start out as zeros. A size of 0 or less leaves the block empty, and SetInfo and
    // GetInfo then report an error instead of copying.
    if (FInfoSize > 0) FInfo.assign(static_cast<size_t>(FInfoSize), 0);
    if (FKeyInfoSize > 0) FKeyInfo.assign(static_cast<size_t>(FKeyInfoSize), 0);
}

// Detach has to come first: it asks the owner whether the list owns the FStmObject and notes the
// answer in FOwnsStm. For a row detached earlier it returns at once and the answer from then
// counts.
TQUORBaseListItem::~TQUORBaseListItem() {
    Detach();
    if (OwnsObject) delete FInfoObject;
    if (FOwnsStm) delete FStmObject;
}

// Cuts the row off from its list: it ends an open edit, tells the view and the list's handler, and
// clears FOwner. It takes effect once; afterwards Index gives -1 and Update does nothing, but a
// holder can still read the texts.
void TQUORBaseListItem::Detach() {
    if (FRemoved) return;
    if (FEditing) {
        // The row leaves the list (a reload, a delete): a change typed into its editor cannot
        // go to its record any more, and the user is told so.
        if (FEditor && FEditor->Text() != FText) {
            IListItemsView* view = FOwner ? FOwner->Owner() : nullptr;
            TWinControl* control = view ? view->ViewControl() : nullptr;
            ListChangedNotSaved(FText, control ? GetParentForm(control) : nullptr);
        }
        // Without its handler, EndEdit frees the editor and informs the view, but the application
        // is not asked to store anything for a row that is leaving.
        OnEditEnd = nullptr;
        EndEdit(true);
    }
    // Set before the notifications, so that code called from them sees the row as removed and a
    // nested Detach returns at once.
    FRemoved = true;
    if (FOwner && FOwner->Owner()) FOwner->Owner()->ItemDestroying(this);
    if (FOwner && FOwner->OnRemoveItem) FOwner->OnRemoveItem(FOwner, this);
    // Read now, because FOwner is cleared on the next line and the destructor can't ask it any
    // more.
    FOwnsStm = FOwner && FOwner->OwnsObjects;
    FOwner = nullptr;
}

// Copies content and look, but not the row's place: owner, Parent and FFavourite stay as they are.
// The closing SubItemsChanged reports to the list, so a caller that copies from within ItemChanged
// sets InUpdate first.
void TQUORBaseListItem::Assign(const TQUORBaseListItem& Source) {
    OnCloneKeyInfo = Source.OnCloneKeyInfo;
    Data = Source.Data;
    // The object is shared by pointer. OwnsObject is not copied along with it, so copying does not
    // make a second owner.
    FInfoObject = Source.FInfoObject;
    Infotext = Source.Infotext;
    Tag = Source.Tag;
    RecordKey = Source.RecordKey;
    IsHeadLine = Source.IsHeadLine;
    FullRow = Source.FullRow;
    FVisible = Source.FVisible;
    IsEmpty = Source.IsEmpty;
    FInfoSize = Source.FInfoSize;
    FKeyInfoSize = Source.FKeyInfoSize;
    CadPath = Source.CadPath;
    CadLayer = Source.CadLayer;
    Preview = Source.Preview;
    FText = Source.FText;
    FRightText = Source.FRightText;
    FTextDos = Source.FTextDos;
    FontStyle = Source.FontStyle;
    Color = Source.Color;
    ParentStyles = Source.ParentStyles;
    ParentBkgColor = Source.ParentBkgColor;
    Invalid = Source.Invalid;
    FChecked = Source.FChecked;
    TextPreview = Source.TextPreview;
    FSubItems = Source.FSubItems;
    FSubItemsDos = Source.FSubItemsDos;
    FOnlyFavourite = false;
    FInfo = Source.FInfo;
    // The key block gets its size and is zeroed before CloneKeyInfo, so a clone handler finds a
    // blank target of the full length and no remains of an older key. The handler itself was taken
    // over from the source at the top.
    FKeyInfo.assign(static_cast<size_t>(std::max(FKeyInfoSize, 0)), 0);
    if (FKeyInfoSize > 0 && !Source.FKeyInfo.empty()) CloneKeyInfo(Source.FKeyInfo.data(), FKeyInfo.data());
    FKeyInterface = Source.FKeyInterface;
    SubItemsChanged();
}

// Column 0 is the main text and column n is subitem n - 1: GetCol(2) reads FSubItems[1], or
// FSubItemsDos[1] if that is empty. Columns out of range give an empty text, so callers need not
// check the count.
std::string TQUORBaseListItem::GetCol(int Index) const {
    if (Index == 0) return FText.empty() ? FTextDos : FText;
    size_t i = static_cast<size_t>(Index - 1);
    if (Index < 0 || i >= FSubItems.size()) return {};
    if (FSubItems[i].empty() && i < FSubItemsDos.size()) return FSubItemsDos[i];
    return FSubItems[i];
}

// A handler replaces the plain byte copy, for keys that can't be copied as bytes. Dest needs room
// for FKeyInfoSize bytes.
void TQUORBaseListItem::CloneKeyInfo(const void* Source, void* Dest) const {
    if (OnCloneKeyInfo)
        OnCloneKeyInfo(Source, Dest);
    else if (FKeyInfoSize > 0)
        std::memcpy(Dest, Source, static_cast<size_t>(FKeyInfoSize));
}

// InUpdate silences the report to the list. Sort sets it while the data handler fills rows, as the
// order being made would be marked stale otherwise.
void TQUORBaseListItem::Changed() {
    if (FOwner && !InUpdate) FOwner->ItemChanged(this);
}

// Equal text is not filtered out: setting the same value again also marks the order stale and
// fires the list's change event. Put many such calls between BeginUpdate and EndUpdate.
void TQUORBaseListItem::SetText(const std::string& Value) {
    FText = Value;
    Changed();
}
void TQUORBaseListItem::SetRightText(const std::string& Value) {
    FRightText = Value;
    Changed();
}
void TQUORBaseListItem::SetTextDos(const std::string& Value) {
    FTextDos = Value;
    Changed();
}

void TQUORBaseListItem::SetSubItems(std::vector<std::string> Value) {
    FSubItems = std::move(Value);
    SubItemsChanged();
}
void TQUORBaseListItem::AddSubItem(const std::string& Value) {
    FSubItems.push_back(Value);
    SubItemsChanged();
}
// Grows the list as needed: index 4 on a row with two subitems makes five, with 2 and 3 left
// empty. A negative index is ignored.
void TQUORBaseListItem::SetSubItem(int Index, const std::string& Value) {
    if (Index < 0) return;
    if (static_cast<size_t>(Index) >= FSubItems.size()) FSubItems.resize(static_cast<size_t>(Index) + 1);
    FSubItems[static_cast<size_t>(Index)] = Value;
    SubItemsChanged();
}
void TQUORBaseListItem::SetSubItemsDos(std::vector<std::string> Value) {
    FSubItemsDos = std::move(Value);
    SubItemsChanged();
}

// Subitems within the new count keep their text. The Dos texts are all blanked if their number
// differs from n, and kept otherwise.
void TQUORBaseListItem::SetColCount(int n) {
    n = std::max(n, 0);
    FSubItems.resize(static_cast<size_t>(n));
    if (FSubItemsDos.size() != FSubItems.size()) FSubItemsDos.assign(static_cast<size_t>(n), std::string());
    SubItemsChanged();
}

// Keeps both text lists equally long, so that an index valid in one is valid in the other. The
// image list gets one entry more, for column 0: three subitems mean four images, with -1 for none.
// It never shrinks here.
void TQUORBaseListItem::SubItemsChanged() {
    size_t n = std::max(FSubItems.size(), FSubItemsDos.size());
    FSubItems.resize(n);
    FSubItemsDos.resize(n);
    Changed();
    if (FImageIndexes.size() < n + 1) FImageIndexes.resize(n + 1, -1);
}

// Copies FInfoSize raw bytes, so Block must have at least that many, and pointers inside it are
// copied as mere addresses.
void TQUORBaseListItem::SetInfo(const void* Block) {
    if (FInfoSize <= 0) {
        ReportFatalError("TQUORBaseListItem.SetInfo: Keine Info-Size definiert",
                         FOwner && FOwner->Owner() ? "Listview:" + FOwner->Owner()->ViewName() : std::string());
        return;
    }
    std::memcpy(FInfo.data(), Block, static_cast<size_t>(FInfoSize));
    Changed();
}

void TQUORBaseListItem::GetInfo(void* Block) const {
    if (FInfoSize <= 0) {
        ReportFatalError("TQUORBaseListItem.GetInfo: Keine Info-Size definiert",
                         FOwner && FOwner->Owner() ? "Listview:" + FOwner->Owner()->ViewName() : std::string());
        return;
    }
    std::memcpy(Block, FInfo.data(), static_cast<size_t>(FInfoSize));
}

// Stamps the list and redraws the row but does not mark the sort order stale. OnCangeKeyInfo comes
// last, when the new key can already be read.
void TQUORBaseListItem::SetkeyInfo(const void* Block) {
    if (FKeyInfoSize > 0) CloneKeyInfo(Block, FKeyInfo.data());
    if (FOwner) FOwner->LastupdateTime = NowStamp();
    Update();
    if (OnCangeKeyInfo) OnCangeKeyInfo(this);
}

// Goes through CloneKeyInfo as well, so a clone handler also makes the copy that the caller
// receives.
void TQUORBaseListItem::GetKeyInfo(void* Block) const {
    if (FKeyInfoSize > 0) CloneKeyInfo(FKeyInfo.data(), Block);
}

// An equal value ends the call before any event, so a handler that sets the same state again does
// not loop. Under InUpdate the flag changes without redraw or notification.
void TQUORBaseListItem::SetChecked(bool Value) {
    if (FChecked == Value) return;
    FChecked = Value;
    if (InUpdate) return;
    Update();
    if (FOwner && FOwner->Owner()) FOwner->Owner()->ItemChecked(this);
}

void TQUORBaseListItem::SetColumnChecked(int i, bool Value) {
    if (i < 0) return;
    if (FColumnChecks.size() < static_cast<size_t>(i) + 1) FColumnChecks.resize(static_cast<size_t>(i) + 1, 0);
    // Three states are kept: 0 is never set, 1 checked and 2 unchecked. That lets a reader tell a
    // column without a check from one that was unchecked.
    FColumnChecks[static_cast<size_t>(i)] = Value ? 1 : 2;
    if (!InUpdate) Update();
}

uint8_t TQUORBaseListItem::GetColumnCheckedByte(int i) const {
    if (i < 0 || static_cast<size_t>(i) >= FColumnChecks.size()) return 0;
    return FColumnChecks[static_cast<size_t>(i)];
}

// Stores the value without a redraw; call Update to show it. Gaps up to the index are filled with
// -1.
void TQUORBaseListItem::SetImageindex(int i, int32_t Value) {
    if (i < 0) return;
    if (FImageIndexes.size() < static_cast<size_t>(i) + 1) FImageIndexes.resize(static_cast<size_t>(i) + 1, -1);
    FImageIndexes[static_cast<size_t>(i)] = Value;
}

int32_t TQUORBaseListItem::GetImageIndex(int i) const {
    if (i < 0 || static_cast<size_t>(i) >= FImageIndexes.size()) return -1;
    return FImageIndexes[static_cast<size_t>(i)];
}

// A style sets the text colour and, unless it is the default, detaches the row from the parent's
// styles. Setting the current style again returns early, so it does not restore a Color that was
// assigned directly in between.
void TQUORBaseListItem::SetColorStyle(TItemColorStyle Style) {
    if (Style == FColorStyle) return;
    FColorStyle = Style;
    ParentStyles = Style == ics_Default;
    switch (Style) {
        case ics_Default: Color = clBlack; break;
        case ics_System: Color = clTeal; break;
        case ics_Development: Color = clRed; break;
        case ics_DontShow: Color = clGray; break;
        case ics_Deleted: Color = clSilver; break;
        case ics_Todo: Color = clRed; break;
    }
}

// Clearing ParentBkgColor goes with the colour: it marks the row as having its own background.
void TQUORBaseListItem::SetBkgColor(TColor c) {
    BkgColor = c;
    ParentBkgColor = false;
}

void TQUORBaseListItem::SetEntStyle(const TEntStyle& Style) {
    Color = Style.Color;
    FontStyle = Style.FontStyle;
    ParentStyles = false;
}

// A favourite shows twice, as the row itself and as a copy in the favourites area. The flag is set
// before the copy is made or removed, and a row without owner just keeps the flag.
void TQUORBaseListItem::SetFavourite(bool Value) {
    if (FFavourite == Value) return;
    FFavourite = Value;
    if (!FOwner) return;
    if (Value)
        FOwner->AddFavouriteCopy(this);
    else
        FOwner->RemoveFavouriteCopy(this);
}

// Sets FFavourite directly and not by SetFavourite, so no copy is made: such a row is itself the
// entry in the favourites area.
void TQUORBaseListItem::SetOnlyFavourite(bool Value) {
    FOnlyFavourite = Value;
    if (Value) FFavourite = true;
}

void TQUORBaseListItem::SetVisible(bool Value) {
    if (!FOwner) {
        FVisible = Value;
        return;
    }
    // After SetFilterFast the visible lists are empty whatever the rows' flags say. So the test
    // for an unchanged value must not come first, or a row that stays visible would not be put
    // back.
    if (FOwner->ClearedForFilter) {
        FVisible = Value;
        if (Value)
            FOwner->InsertIntoVisibleFast(this);
        else if (FFavourite)
            FOwner->DeleteFromFavourite(this);
        return;
    }
    if (FVisible == Value) return;
    FVisible = Value;
    if (Value) {
        FOwner->InsertIntoVisible(this);
    } else {
        // The row is deselected while it still has its place in FVisible; afterwards the numbering
        // has moved on.
        if (Selected()) SetSelected(false);
        FOwner->DeleteFromVisible(this);
    }
}

// The row does not store its selection. The list's handler is asked each time, and without one the
// answer is false.
bool TQUORBaseListItem::Selected() const {
    bool sel = false;
    if (FOwner && FOwner->OnIsItemSelected) FOwner->OnIsItemSelected(FOwner, const_cast<TQUORBaseListItem*>(this), sel);
    return sel;
}

void TQUORBaseListItem::SetSelected(bool Value) {
    if (!FOwner) return;
    if (Value && FOwner->OnSelectItem) FOwner->OnSelectItem(FOwner, this);
    if (!Value && FOwner->OnUnSelectItem) FOwner->OnUnSelectItem(FOwner, this);
}

void TQUORBaseListItem::SetHardSelected(bool Value) {
    if (FHardSelected == Value) return;
    FHardSelected = Value;
    Update();
}

// An owned object is deleted when another takes its place. The comparison keeps it alive when the
// same pointer is set again.
void TQUORBaseListItem::SetInfoObject(TObject* Value) {
    if (OwnsObject && FInfoObject != Value) delete FInfoObject;
    FInfoObject = Value;
}

// Here the list decides about ownership, through OwnsObjects, and not a flag of the row. A row
// without owner therefore does not delete the old object.
void TQUORBaseListItem::SetStmObject(TObject* Value) {
    if (FOwner && FOwner->OwnsObjects && FStmObject != Value) delete FStmObject;
    FStmObject = Value;
}

bool TQUORBaseListItem::IsKfmRef(int i) const {
    if (i < 0 || static_cast<size_t>(i) >= Refs.size()) return false;
    std::string r = Refs[static_cast<size_t>(i)].substr(0, 2);
    r.resize(2, ' ');
    return r == "K:";
}

// Cuts off the two characters of the prefix and returns at most 16 after it, so "K:4711" gives
// "4711". The prefix itself is not checked; ask IsKfmRef first.
std::string TQUORBaseListItem::GetKfmRef(int i) const {
    if (i < 0 || static_cast<size_t>(i) >= Refs.size()) return {};
    const std::string& r = Refs[static_cast<size_t>(i)];
    return r.size() > 2 ? r.substr(2, 16) : std::string();
}

// A reference already in the list is not added twice.
void TQUORBaseListItem::AddKfmRef(const std::string& Number) {
    std::string ref = "K:" + Number;
    if (std::find(Refs.begin(), Refs.end(), ref) == Refs.end()) Refs.push_back(ref);
}

// The position counts the rows of the shown extra areas first. It is -1 for a row that is filtered
// out or detached, and asking for it may sort the list.
int TQUORBaseListItem::Index() const { return FOwner ? FOwner->IndexOf(this) : -1; }

void TQUORBaseListItem::Update() {
    if (FOwner && FOwner->Owner()) FOwner->Owner()->ItemRedraw(this);
}
void TQUORBaseListItem::MakeVisible(bool PartialOK) {
    if (FOwner && FOwner->Owner()) FOwner->Owner()->ItemMakeVisible(this, PartialOK);
}
void TQUORBaseListItem::UpdatePreview() {
    if (FOwner && FOwner->Owner()) FOwner->Owner()->ItemPreviewUpdate(this);
}
bool TQUORBaseListItem::EditDialog() {
    return FOwner && FOwner->Owner() && FOwner->Owner()->ItemEditDialog(this);
}

TRect TQUORBaseListItem::ItemRect() const {
    if (!FOwner || !FOwner->Owner()) return {};
    return FOwner->Owner()->ItemRect(const_cast<TQUORBaseListItem*>(this));
}

// The first source that has content wins: drawing key, drawing path, text lines, picture file.
// With none of them the preview is told that there is nothing to show.
void TQUORBaseListItem::DrawToPreview(IListItemPreview& Preview) {
    Preview.SetCadTable(CadTable);
    if (!CadKey.empty()) {
        Preview.SetCadNummer(CadKey, CadText);
        return;
    }
    if (!CadPath.empty()) {
        Preview.SetCadAndTextlines(CadPath, CadText, CadLayer);
        return;
    }
    // Rows here carry no drawing key of a master-data file: text lines, else the picture file.
    if (!TextPreview.empty()) {
        Preview.SetTextLines(TextPreview);
        if (Preview.HasCadTable()) Preview.CheckVisible();
    } else if (!this->Preview.empty()) {
        // The parameter Preview hides the field of the same name, so the file name needs this->.
        Preview.LoadFromFileOrZip(this->Preview);
    } else {
        Preview.SetNoPreview();
    }
}

void TQUORBaseListItem::SetOnColumnHotspot(int i, TQuorColumnHotspotEvent Handler) {
    if (i < 0) return;
    if (static_cast<size_t>(i) >= FHotspots.size()) FHotspots.resize(static_cast<size_t>(i) + 1);
    FHotspots[static_cast<size_t>(i)] = std::move(Handler);
}

// An index without entry gives an empty handler, so test the result before calling it.
TQuorColumnHotspotEvent TQUORBaseListItem::GetOnColumnHotspot(int i) const {
    if (i < 0 || static_cast<size_t>(i) >= FHotspots.size()) return {};
    return FHotspots[static_cast<size_t>(i)];
}

// Starts the in-place edit. The OnEditBegin handler creates the editor and the row takes it over;
// EndEdit deletes it. Without owner, view or handler nothing happens, nor does it while an edit is
// open.
void TQUORBaseListItem::BeginEdit() {
    if (FEditing || !FOwner || !FOwner->Owner() || !OnEditBegin) return;
    // The handlers below may take this row out of the list; the hold keeps it readable until the
    // method is done.
    const TRowHold<TQUORBaseListItem> self(this);
    IListItemsView* view = FOwner->Owner();
    TWinControl* control = view->ViewControl();
    MakeVisible(false);
    // Set before the handler runs, so that an EndEdit or Detach from within it finds an edit to
    // end.
    FEditing = true;
    // Closing the form while the editor is open ends the edit first, taking its text over (as
    // when the editor loses the focus); the form's own handler runs after it, untouched.
    if (TCustomForm* form = control ? GetParentForm(control) : nullptr)
        FEditFormClose = form->CloseListeners.Add([this](TObject*, TCloseAction&) {
            const TRowHold<TQUORBaseListItem> self(this);
            EndEdit(false);
        });
    TWinControl* editor = nullptr;
    OnEditBegin(control, editor, ItemRect(), this, 0);
    // FEditor was still null when the edit ended in the handler, so EndEdit had no editor to
    // delete and it has to be freed here.
    if (!FEditing) {
        // The handler ended the edit or a reload took the row out of the list meanwhile.
        delete editor;
        return;
    }
    FEditor = editor;
    if (!FEditor) {
        // A handler that supplies no editor cancels the edit. Going through EndEdit resets
        // FEditing, which EditAlt waits for.
        EndEdit(true);
        return;
    }
    SetSelected(true);
    Update();
    // The selection's handler may have reloaded the list, ending the edit.
    if (!FEditing || !FEditor) return;
    // A parent chosen by the handler is kept; otherwise the view's control becomes the parent, and
    // the editor needs one to show.
    if (!FEditor->Parent() && control) FEditor->SetParent(control);
    FEditor->SetVisible(true);
    view->ItemEditStarted(this, FEditor);
    if (FEditor->CanFocus()) FEditor->SetFocus();
}

// Ends the edit and hands the editor to OnEditEnd, which reads its text and may ask for the row to
// be deleted. Abort tells the handler that the input was cancelled.
void TQUORBaseListItem::EndEdit(bool Abort) {
    if (!FEditing) return;
    // The handler may reload the list: the row is read to the end (one being freed holds nothing).
    const TRowHold<TQUORBaseListItem> self(this);
    // Cleared first, because the steps below can lead back here, for example through a lost focus
    // or a Detach; the nested call then returns at the top.
    FEditing = false;
    FEditFormClose.Reset();
    IListItemsView* view = FOwner ? FOwner->Owner() : nullptr;
    TWinControl* control = view ? view->ViewControl() : nullptr;
    TWinControl* editor = FEditor;
    FEditor = nullptr;
    // The editor leaves its parent before the handler runs but lives on until after it, so its
    // text can still be read.
    if (editor) editor->SetParent(nullptr);
    bool deleteItem = false;
    if (OnEditEnd) OnEditEnd(control, editor, this, Abort, 0, deleteItem);
    delete editor;
    if (view) view->ItemEditEnded(this);
    // FOwner is read again, since the handler may have reloaded the list and detached the row;
    // there is nothing left to delete then.
    if (deleteItem && FOwner) {
        TQUORBaseListItems* owner = FOwner;
        owner->Delete(this);  // frees this row
        if (control && !control->Focused() && control->CanFocus()) control->SetFocus();
        return;
    }
    // A row that was taken out meanwhile must not be selected. The focus still goes back to the
    // view's control below.
    if (!FRemoved) {
        SetSelected(true);
        Update();
    }
    if (control && !control->Focused() && control->CanFocus()) control->SetFocus();
}

// Edits the row and returns when the edit is over, handling messages in a loop until EndEdit
// clears FEditing. If BeginEdit opens nothing, the loop does not run. The result is true however
// the edit ended.
bool TQUORBaseListItem::EditAlt() {
    // A reload while we wait takes this row out of the list, but the wait still reads it.
    const TRowHold<TQUORBaseListItem> self(this);
    TQUORBaseListItems::TCallGuard guard(FOwner);
    IListItemsView* view = FOwner ? FOwner->Owner() : nullptr;
    THold hold(view ? view->ViewControl() : nullptr, TRoad::NestedLoop);
    TWaitLoop wait;
    // Pending messages are handled before the editor opens, so that they don't reach it.
    wait.ProcessMessages();
    BeginEdit();
    while (FEditing) wait.HandleMessage();
    return true;
}

// --- TQUORBaseListItems ------------------------------------------------------------------------

TQUORBaseListItems::TQUORBaseListItems(IListItemsView* AOwner, int32_t AInfoSize, int32_t AKeyInfoSize)
    : FOwner(AOwner), FInfoSize(AInfoSize), FKeyInfoSize(AKeyInfoSize) {
    LastupdateTime = NowStamp();
    // The favourites area exists from the start, hidden but marked for sorting, so FFavourites is
    // never null in the methods below.
    FFavourites = &FExtraAreas.Add(TExtraItemAreaType::Favourites);
    FFavourites->Show = false;
    FFavourites->Sort = true;
}

// The handlers are taken off before Clear, which would otherwise call application code for a list
// that is being destroyed.
TQUORBaseListItems::~TQUORBaseListItems() {
    OnItemClear = nullptr;
    OnRemoveItem = nullptr;
    OnFilterItemVisible = nullptr;
    OnChanged = nullptr;
    Clear();
}

// Makes a row that belongs to this list but is in none of its row lists yet. TQUORListItems
// overrides it to make its own row type.
TQUORBaseListItem* TQUORBaseListItems::CreateItem(int32_t AKeyInfoSize) {
    return new TQUORBaseListItem(this, FInfoSize, AKeyInfoSize);
}

// Marking costs nothing and the sort waits for the next read by position, so adding a thousand
// rows in a row costs one sort and not a thousand.
void TQUORBaseListItems::MarkStale() { FSortValid = false; }

// Call it after the pointer has been taken out of the lists; it deals with the row alone and does
// not look for it there.
void TQUORBaseListItems::FreeRow(TQUORBaseListItem* Item) {
    if (!Item) return;
    // Held by a walk, a call or application code: it leaves the list now and is freed by its
    // last holder.
    if (Item->Holds.Held()) Item->Detach();
    LetRowGo(Item, FCalls->Out);
}

void HoldForRunningCall(TQUORBaseListItem* Row) {
    if (Row && !Row->Removed() && Row->FOwner) Row->FOwner->HoldForCall(Row);
}

TQUORBaseListItems::TCallGuard::TCallGuard(TQUORBaseListItems* Items) {
    if (!Items) return;
    // The guard keeps the call state and not the list, so its destructor does not have to read a
    // list that a handler may have freed meanwhile.
    FState = Items->FCalls;
    FState->Calls.Enter();
}

TQUORBaseListItems::TCallGuard::~TCallGuard() {
    if (FState) FState->Calls.Leave();
}

// Index counts in each list separately, and -1 or a value past the end appends. With five rows of
// which two are visible, index 3 goes in the middle of FAllItems but to the end of FVisible. The
// next sort may move the row.
void TQUORBaseListItems::InsertRow(TQUORBaseListItem* Item, int Index) {
    Item->OnCloneKeyInfo = OnCloneKeyInfo;
    if (Index < 0 || static_cast<size_t>(Index) >= FAllItems.size())
        FAllItems.push_back(Item);
    else
        FAllItems.insert(FAllItems.begin() + Index, Item);
    if (Item->Visible()) {
        if (Index < 0 || static_cast<size_t>(Index) >= FVisible.size())
            FVisible.push_back(Item);
        else
            FVisible.insert(FVisible.begin() + Index, Item);
    }
    ItemChanged(nullptr);
}

TQUORBaseListItem* TQUORBaseListItems::Add() {
    TQUORBaseListItem* item = CreateItem(FKeyInfoSize);
    item->InList = true;
    InsertRow(item, -1);
    return item;
}

// The row knows its owner but stands in no list, so Clear does not reach it. AddInList takes it in
// later.
TQUORBaseListItem* TQUORBaseListItems::AddNotInList() { return CreateItem(FKeyInfoSize); }

// InList guards against adding a row twice, which would put the same pointer in the lists twice
// and free it twice in Clear.
void TQUORBaseListItems::AddInList(TQUORBaseListItem* Item) {
    if (!Item || Item->InList) return;
    Item->InList = true;
    InsertRow(Item, -1);
}

TQUORBaseListItem* TQUORBaseListItems::Insert(int Index) {
    TQUORBaseListItem* item = CreateItem(FKeyInfoSize);
    InsertRow(item, Index);
    return item;
}

TQUORBaseListItem* TQUORBaseListItems::AddHeadline(const std::string& Caption, TColor BkgColor) {
    TQUORBaseListItem* item = Add();
    item->IsHeadLine = true;
    item->SetText(Caption);
    // Colour 0 stands for none given, so the headline then keeps its parent's background.
    if (BkgColor != 0) item->SetBkgColor(BkgColor);
    return item;
}

TQUORBaseListItem* TQUORBaseListItems::AddEmpty(const std::string& Caption) {
    TQUORBaseListItem* item = Add();
    item->IsEmpty = true;
    item->SetText(Caption);
    return item;
}

// Adds a row that exists in the favourites area alone. It has no original in FAllItems, which is
// why SetFilterFast keeps it while it throws away the copies.
TQUORBaseListItem* TQUORBaseListItems::AddFavourite() {
    TQUORBaseListItem* item = CreateItem(FKeyInfoSize);
    item->OnCloneKeyInfo = OnCloneKeyInfo;
    item->SetOnlyFavourite(true);
    FFavourites->AllItems.push_back(item);
    if (item->Visible()) FFavourites->VisibleItems.push_back(item);
    ItemChanged(nullptr);
    return item;
}

// Turns a position in the view into a list and an index in it. With two favourites shown, position
// 3 passes that area, 3 - 2 leaves 1, and the result is FVisible[1]. Hidden areas don't count, and
// a position out of range gives null.
TItemList* TQUORBaseListItems::VisibleSlot(int i, int& Local) {
    if (i < 0) return nullptr;
    for (int a = 0; a < FExtraAreas.Count(); ++a) {
        TExtraItemArea& area = FExtraAreas.Area(a);
        if (!area.Show) continue;
        if (static_cast<size_t>(i) < area.VisibleItems.size()) {
            Local = i;
            return &area.VisibleItems;
        }
        i -= static_cast<int>(area.VisibleItems.size());
    }
    if (static_cast<size_t>(i) < FVisible.size()) {
        Local = i;
        return &FVisible;
    }
    return nullptr;
}

// Works on rows that have a position in the view; for a filtered-out row IndexOf gives -1 and
// nothing is deleted. The remaining rows keep their order, so it is not marked stale.
void TQUORBaseListItems::Delete(TQUORBaseListItem* Item) {
    int pos = IndexOf(Item);
    if (pos < 0) return;
    if (Item->Favourite() && !Item->OnlyFavourite()) {
        if (TQUORBaseListItem* copy = FindFavouriteCopy(Item)) {
            FFavourites->VisibleItems.Remove(copy);
            FFavourites->AllItems.Remove(copy);
            FreeRow(copy);
        }
        // Removing the copy moves the rows after it: with favourites shown, an original at
        // position 4 is now at 3. The handlers called for the copy may also have removed the
        // original.
        pos = IndexOf(Item);
        if (pos < 0) return;
    }
    int local = 0;
    TItemList* list = VisibleSlot(pos, local);
    if (list && list != &FVisible) {
        // The position may belong to an entry in an extra area. Then the row leaves both lists of
        // that area, while FAllItems and FVisible stay as they are.
        list->erase(list->begin() + local);
        for (int a = 0; a < FExtraAreas.Count(); ++a)
            if (&FExtraAreas.Area(a).VisibleItems == list) FExtraAreas.Area(a).AllItems.Remove(Item);
    } else {
        FVisible.Remove(Item);
        FAllItems.Remove(Item);
    }
    FreeRow(Item);
    if (FInUpdate == 0 && OnChanged) OnChanged(this);
}

void TQUORBaseListItems::Clear() {
    if (OnItemClear) OnItemClear(this);
    TItemList all;
    // All lists are emptied before the first row is freed, since freeing calls handlers, and these
    // must find an empty list and no half-freed one.
    all.swap(FAllItems);
    FVisible.clear();
    for (int a = 0; a < FExtraAreas.Count(); ++a) {
        TExtraItemArea& area = FExtraAreas.Area(a);
        all.insert(all.end(), area.AllItems.begin(), area.AllItems.end());
        area.AllItems.clear();
        area.VisibleItems.clear();
    }
    for (TQUORBaseListItem* item : all) FreeRow(item);
    // Clearing also cancels a pending load. ReLoadNeeded therefore sets the flag after its call of
    // Clear.
    FLoadNeeded = false;
    try {
        ItemChanged(nullptr);
    } catch (const std::exception&) {
        // A change handler that fails must not stop the list from being emptied.
    }
}

void TQUORBaseListItems::LoadIfNeeded() {
    if (!FLoadNeeded) return;
    DoLoad();
    DoLoadFinished();
}

// Unlike Realcount, this loads the rows first if a load is pending, so it can run application
// code.
int TQUORBaseListItems::count() {
    LoadIfNeeded();
    return Realcount();
}

int TQUORBaseListItems::Realcount() const {
    size_t n = FVisible.size();
    for (int a = 0; a < const_cast<TExtraItemAreas&>(FExtraAreas).Count(); ++a) {
        const TExtraItemArea& area = const_cast<TExtraItemAreas&>(FExtraAreas).Area(a);
        if (area.Show) n += area.VisibleItems.size();
    }
    return static_cast<int>(n);
}

int TQUORBaseListItems::SelectedCount() {
    int n = 0, c = Realcount();
    for (int i = 0; i < c; ++i)
        if (GetRealItem(i)->Selected()) ++n;
    return n;
}

// Counts the entries of the favourites area whether or not they are visible or the area is shown.
int TQUORBaseListItems::FavouritesCount() const { return static_cast<int>(FFavourites->AllItems.size()); }

TQUORBaseListItem* TQUORBaseListItems::GetItem(int i) {
    LoadIfNeeded();
    return GetRealItem(i);
}

// Sorts if the order is stale but does not load. An index out of range gives null.
TQUORBaseListItem* TQUORBaseListItems::GetRealItem(int i) {
    if (!FSortValid) Sort();
    int local = 0;
    TItemList* list = VisibleSlot(i, local);
    return list ? (*list)[static_cast<size_t>(local)] : nullptr;
}

// The reverse of VisibleSlot: the sizes of the shown areas in front are added to the index found.
// With two favourites shown, FVisible[1] has position 3. Null or a hidden row gives -1.
int TQUORBaseListItems::IndexOf(const TQUORBaseListItem* Item) {
    if (!FSortValid) Sort();
    int base = 0;
    for (int a = 0; a < FExtraAreas.Count(); ++a) {
        TExtraItemArea& area = FExtraAreas.Area(a);
        if (!area.Show) continue;
        int p = area.VisibleItems.IndexOf(Item);
        if (p >= 0) return base + p;
        base += static_cast<int>(area.VisibleItems.size());
    }
    int p = FVisible.IndexOf(Item);
    return p < 0 ? -1 : base + p;
}

int TQUORBaseListItems::IndexOf(const std::string& Caption) {
    int c = Realcount();
    for (int i = 0; i < c; ++i)
        if (GetRealItem(i)->Text() == Caption) return i;
    return -1;
}

int TQUORBaseListItems::IndexOfIgnoreCase(const std::string& Caption) {
    int c = Realcount();
    std::string lc = ListLowerCase(Caption);
    for (int i = 0; i < c; ++i)
        if (ListLowerCase(GetRealItem(i)->Text()) == lc) return i;
    return -1;
}

void TQUORBaseListItems::BeginUpdate() { ++FInUpdate; }

// Calls may be nested, and just the outermost one sorts and notifies. A call without matching
// BeginUpdate is ignored, so the counter can't go below zero.
void TQUORBaseListItems::EndUpdate() {
    if (FInUpdate <= 0) return;
    if (--FInUpdate > 0) return;
    if (FSortOnEndUpdate) {
        FSortOnEndUpdate = false;
        Sort();
    }
    ItemChanged(nullptr);
    if (OnEndUpdate) OnEndUpdate(this);
}

// Marks the order stale, stamps the time and, outside an update, fires OnChanged. Null means that
// the list as a whole changed. For a row with a copy among the favourites, the copy is brought up
// to date as well.
void TQUORBaseListItems::ItemChanged(TQUORBaseListItem* Item) {
    MarkStale();
    LastupdateTime = NowStamp();
    if (FInUpdate == 0 && OnChanged) OnChanged(this);
    if (Item && Item->Favourite() && !Item->OnlyFavourite())
        if (TQUORBaseListItem* copy = FindFavouriteCopy(Item)) {
            // InUpdate keeps the copy's own Assign from reporting back here.
            copy->InUpdate = true;
            copy->Assign(*Item);
            copy->InUpdate = false;
        }
}

// Numbers compare by value, so "9" comes before "10" and "1,5" equals "1.5". Numbers come before
// texts, and two texts compare as texts.
int TQUORBaseListItems::CompareNumberTexts(const std::string& A, const std::string& B) {
    double va = 0, vb = 0;
    bool na = ParseNumber(A, va), nb = ParseNumber(B, vb);
    if (na && nb) return va < vb ? -1 : (va > vb ? 1 : 0);
    if (na) return -1;
    if (nb) return 1;
    return ListCompareText(A, B);
}

// The sources are asked in turn: default or user sort, the view's ColumnCompare, OnColumnSort, and
// last the column texts by type. The first that answers decides.
int TQUORBaseListItems::CompareItems(TQUORBaseListItem* A, TQUORBaseListItem* B) {
    if (A == B) return 0;
    if (SortType == TSortType::stNone && !FOnDefaultSort) return 0;
    // This is returned before the direction is applied, so temporary rows stay at the end in
    // ascending and descending order.
    int r = int(A->Temporary) - int(B->Temporary);
    if (r != 0) return r;
    if (SortType == TSortType::stNone) return FOnDefaultSort(A, B);
    if (SortType == TSortType::stUser) return OnUserSort ? OnUserSort(A, B) : 0;
    if (FOwner && SortColumn >= 0 && SortColumn < FOwner->ColumnCount()) {
        int res = 0;
        // The results of the view and of OnColumnSort are passed on as they are. FSortUp is not
        // applied to them, so the handler has to see to the direction itself.
        if (FOwner->ColumnCompare(SortColumn, A, B, res)) return res;
    }
    if (OnColumnSort) {
        bool sorted = true;
        int res = OnColumnSort(SortColumn, A, B, sorted);
        if (sorted) return res;
    }
    // Full rows come first in both directions. Past this test both rows are full or neither is, so
    // A alone can decide the column; full rows compare by column 0.
    r = int(B->FullRow) - int(A->FullRow);
    if (r != 0) return r;
    int col = A->FullRow ? 0 : SortColumn;
    std::string ta = A->GetCol(col), tb = B->GetCol(col);
    // ColumnType throws outside 0 to MaxColumns - 1, so a column beyond that uses the type of the
    // nearest valid one.
    switch (ColumnType(std::clamp(col, 0, MaxColumns - 1))) {
        case ct_Number: r = CompareNumberTexts(ta, tb); break;
        case ct_Mixed: r = CompareTextNatural(ta, tb); break;
        default: r = ListCompareText(ta, tb); break;
    }
    // With equal texts the check decides: unchecked 0 against checked 1 gives -1, so checked rows
    // come last when ascending.
    if (r == 0) r = int(A->GetColumnCheckedByte(col) == 1) - int(B->GetColumnCheckedByte(col) == 1);
    return FSortUp ? r : -r;
}

// Sorts at once, or notes the wish in FSortOnEndUpdate while an update is open. AvoidSort blocks
// it altogether, so that searches can walk by position.
void TQUORBaseListItems::Sort() {
    if (AvoidSort) return;
    if (FInUpdate > 0) {
        FSortOnEndUpdate = true;
        return;
    }
    // Set before the work, since handlers called below may read rows by position, and GetRealItem
    // would start another sort.
    FSortValid = true;
    if (SortType == TSortType::stNone && !FOnDefaultSort) return;
    InSort = true;
    std::vector<TQUORBaseListItem*> saved;
    TQUORBaseListItem* selected = nullptr;
    bool multi = FOwner && FOwner->IsMultiSelect();
    // The selection is saved as rows and not as positions, because the positions are about to
    // change.
    if (SortSaveSelected) {
        if (multi) FOwner->SaveSelection(saved);
        if (OnSelectedItem) OnSelectedItem(this, selected);
    }
    if (multi) FOwner->ClearSelection();
    TCallGuard calls(this);
    if (FOwner && FOwner->HasItemNeedData()) {
        auto need = [&](const TItemList& l) {
            // Held while the walk runs: the data handler may reload the rows.
            const TRowSnapshot<TQUORBaseListItem> rows(l);
            for (TQUORBaseListItem* it : rows) {
                if (it->Removed() || !FOwner) continue;
                // Rows are filled before they are compared. InUpdate keeps the setters used by the
                // data handler from marking the order stale again; it is reset on an exception
                // too, or the row would stay silent.
                it->InUpdate = true;
                try {
                    FOwner->ItemNeedData(it);
                } catch (...) {
                    it->InUpdate = false;
                    InSort = false;
                    throw;
                }
                it->InUpdate = false;
            }
        };
        for (int a = 0; a < FExtraAreas.Count(); ++a)
            if (FExtraAreas.Area(a).Show) need(FExtraAreas.Area(a).VisibleItems);
        need(FVisible);
    }
    auto cmp = [this](TQUORBaseListItem* a, TQUORBaseListItem* b) { return CompareItems(a, b); };
    // Fewer visible rows than rows in all means that a filter is active. Then just FVisible is
    // sorted and FAllItems keeps its older order; the flag tells Filtern that a sort is due when
    // the filter changes.
    FNeedSortOnFilter = FVisible.size() < FAllItems.size();
    if (FNeedSortOnFilter) {
        FVisible.Sort(cmp);
    } else {
        // Without a filter the full list is sorted and copied, so both lists have the same order.
        FAllItems.Sort(cmp);
        FVisible.Assign(FAllItems);
    }
    LastSortColumn = SortColumn;
    for (int a = 0; a < FExtraAreas.Count(); ++a) {
        TExtraItemArea& area = FExtraAreas.Area(a);
        if (area.Sort && area.AllItems.size() > 1) area.AllItems.Sort(cmp);
    }
    if (multi) {
        FOwner->ClearSelection();
        FOwner->RestoreSelection(saved);
    }
    if (selected && OnSelectItem) OnSelectItem(this, HandOut(selected));
    InSort = false;
}

// Applies the order once and switches to no sort, so that the next read does not undo it, as long
// as no default sort is set. The update around it delays notifications until both lists agree.
void TQUORBaseListItems::SortOnce(const TQUORListUserSortEvent& Compare) {
    BeginUpdate();
    SortType = TSortType::stNone;
    if (FVisible.size() == FAllItems.size()) {
        FAllItems.Sort(Compare);
        FVisible.Assign(FAllItems);
    } else {
        FVisible.Sort(Compare);
    }
    EndUpdate();
}

// Nothing is sorted here; the next read by position does it.
void TQUORBaseListItems::SetColumnSort(int Column) {
    SortType = TSortType::stColumn;
    SortColumn = Column;
    ItemChanged(nullptr);
}

void TQUORBaseListItems::SetUserSort(TQUORListUserSortEvent Handler) {
    SortType = TSortType::stUser;
    OnUserSort = std::move(Handler);
    ItemChanged(nullptr);
}

void TQUORBaseListItems::SetNoSort() {
    SortType = TSortType::stNone;
    ItemChanged(nullptr);
}

// Marks the order stale without firing OnChanged, so the caller has to see to the repaint.
void TQUORBaseListItems::SetSortUp(bool Value) {
    FSortUp = Value;
    MarkStale();
}

void TQUORBaseListItems::SetOnDefaultSort(TQUORListUserSortEvent Handler) {
    FOnDefaultSort = std::move(Handler);
    if (FOnDefaultSort && SortType == TSortType::stNone) MarkStale();
}

// The column settings live in arrays of MaxColumns entries; anything outside is an error of the
// caller and throws.
static void CheckColumnIndex(int i) {
    if (i < 0 || i >= TQUORBaseListItems::MaxColumns) throw std::out_of_range("Column index out of range");
}

TQUORColumnType TQUORBaseListItems::ColumnType(int i) const {
    CheckColumnIndex(i);
    return FColumnTypes[static_cast<size_t>(i)];
}
void TQUORBaseListItems::SetColumnType(int i, TQUORColumnType Value) {
    CheckColumnIndex(i);
    FColumnTypes[static_cast<size_t>(i)] = Value;
}
TQUORColumnFirstSortDir TQUORBaseListItems::ColumnFirstSortDir(int i) const {
    CheckColumnIndex(i);
    return FColumnFirstSortDirs[static_cast<size_t>(i)];
}
void TQUORBaseListItems::SetColumnFirstSortDir(int i, TQUORColumnFirstSortDir Value) {
    CheckColumnIndex(i);
    FColumnFirstSortDirs[static_cast<size_t>(i)] = Value;
}

// Rows allocate their block with the size known when they are created, so the size is fixed as
// soon as the list has rows. Even setting the same non-zero size again throws then.
void TQUORBaseListItems::SetInfoSize(int32_t n) {
    if (FAllItems.empty() && FVisible.empty()) {
        FInfoSize = n;
        return;
    }
    // A view loading from its form resets the size to 0 before it sets its own: keep ours.
    if (n == 0 && FInfoSize != 0 && FOwner && FOwner->ViewLoading()) return;
    throw Exception("TQUORBaseListItems.SetInfoSize: Änderung der Info-Grösse bei gefüllter Liste nicht möglich.");
}

void TQUORBaseListItems::SetKeyInfoSize(int32_t n) {
    if (FAllItems.empty() && FVisible.empty()) {
        FKeyInfoSize = n;
        return;
    }
    if (n == 0 && FKeyInfoSize != 0 && FOwner && FOwner->ViewLoading()) return;
    throw Exception(
        "TQUORBaseListItems.SetKeyInfoSize: Änderung der Key-Info-Grösse bei gefüllter Liste nicht möglich.");
}

bool TQUORBaseListItems::ShowFavourites() const { return FFavourites->Show; }
void TQUORBaseListItems::SetShowFavourites(bool Value) {
    if (FFavourites->Show == Value) return;
    // Showing or hiding the area shifts the position of the rows in FVisible by the number of
    // visible favourites.
    FFavourites->Show = Value;
    ItemChanged(nullptr);
}
bool TQUORBaseListItems::SortFavs() const { return FFavourites->Sort; }
void TQUORBaseListItems::SetSortFavs(bool Value) { FFavourites->Sort = Value; }

// Prepares a filter run: the visible lists are emptied and the favourite copies freed. SetVisible
// then puts the passing rows back one by one and makes new copies for the favourites among them.
void TQUORBaseListItems::SetFilterFast() {
    FVisible.clear();
    for (int a = 0; a < FExtraAreas.Count(); ++a) FExtraAreas.Area(a).VisibleItems.clear();
    TItemList& favs = FFavourites->AllItems;
    for (auto it = favs.begin(); it != favs.end();) {
        if (!(*it)->OnlyFavourite()) {
            TQUORBaseListItem* copy = *it;
            // The copy leaves the list before it is freed, and erase returns the next position, so
            // the loop does not touch a dead entry.
            it = favs.erase(it);
            FreeRow(copy);
        } else {
            ++it;
        }
    }
    ClearedForFilter = true;
}

// All words must be in the same column. "rohr 50" finds a row with "Rohr DN50" in one column, but
// not one with "Rohr" in one and "50" in another. The loop includes ColCount itself, because
// column 0 is the main text.
bool TQUORBaseListItems::ItemMatchesWords(TQUORBaseListItem* Item, const std::vector<std::string>& Words) const {
    if (Words.empty()) return true;
    for (int c = 0; c <= Item->ColCount(); ++c)
        if (TextHasAllWords(ListLowerCase(Item->GetCol(c)), Words)) return true;
    return false;
}

void TQUORBaseListItems::ExtraFilterAdd(TQUORListIsItemSelectedEvent Handler, const void* Id) {
    FExtraFilters.emplace_back(Id, std::move(Handler));
}

// Takes out the first filter with this Id; one added twice has to be removed twice.
void TQUORBaseListItems::ExtraFilterRemove(const void* Id) {
    auto it = std::find_if(FExtraFilters.begin(), FExtraFilters.end(), [&](auto& p) { return p.first == Id; });
    if (it != FExtraFilters.end()) FExtraFilters.erase(it);
}

// Rebuilds the visible lists by running each row through the filter. A call from within a running
// filter returns at once. After a cancel, the rows not reached yet stay out of the visible lists.
void TQUORBaseListItems::Filtern(TItemsFiltertyp Filtertyp, const std::string& FilterText,
                                 const TListCancelProc& CancelProc) {
    if (FFilteringNow) return;
    FFilteringNow = true;
    double lastUpdate = LastupdateTime;
    TSortType sortType = SortType;
    TQUORListUserSortEvent defaultSort = FOnDefaultSort;
    bool wasValid = FSortValid;
    // Sorting is switched off for the walk, so that nothing reorders lists that are half built.
    // The update adds to this by delaying the notifications.
    SortType = TSortType::stNone;
    FOnDefaultSort = nullptr;
    BeginUpdate();
    try {
        SetFilterFast();
        std::vector<std::string> words;
        // The text is split just when the words are used; a handler decides by its own rules and
        // gets no words.
        if (!OnFilterItemVisible) words = ListFilterWords(FilterText);
        bool cancel = false;
        auto walk = [&](const TItemList& list) {
            // Held while the walk runs: a handler may reload the rows; rows taken out are skipped.
            const TRowSnapshot<TQUORBaseListItem> rows(list);
            for (TQUORBaseListItem* item : rows) {
                if (cancel) break;
                if (item->Removed()) continue;
                if (CancelProc) {
                    CancelProc(this, item, cancel);
                    if (cancel) return;
                }
                // ift_keine starts with false and so hides the rows, while ift_filter with an
                // empty text shows them all. The extra filters run last, see this result and may
                // turn it round.
                bool visible = Filtertyp != ift_keine;
                if (Filtertyp == ift_filter && !FilterText.empty()) {
                    if (OnFilterItemVisible)
                        OnFilterItemVisible(this, item, visible);
                    else
                        visible = ItemMatchesWords(item, words);
                }
                for (auto& f : FExtraFilters) f.second(this, item, visible);
                // The filters are application code and may have removed the row; such a row must
                // not get back into a visible list.
                if (!item->Removed()) item->SetVisible(visible);
            }
        };
        walk(FAllItems);
        for (int a = 0; a < FExtraAreas.Count() && !cancel; ++a) walk(FExtraAreas.Area(a).AllItems);
    } catch (...) {
        // After an exception the sort settings return and the update is closed, or the list would
        // stay unsorted and silent for good.
        FOnDefaultSort = defaultSort;
        SortType = sortType;
        FFilteringNow = false;
        EndUpdate();
        throw;
    }
    FOnDefaultSort = defaultSort;
    SortType = sortType;
    // The last sort covered just the visible rows, so FAllItems, from which the new list was
    // built, may be in an older order. EndUpdate carries out this sort with the settings restored
    // above.
    if (FNeedSortOnFilter) FSortOnEndUpdate = true;
    EndUpdate();
    // The walk follows FAllItems, so rows that were in order before still are. The mark set by the
    // change reports is taken back, which saves a needless sort.
    if (wasValid) FSortValid = true;
    if (FOwner) FOwner->ClearSelection();
    // A filter changes what is shown and not the data, so the time of the last change is put back.
    LastupdateTime = lastUpdate;
    FFilteringNow = false;
}

// The position in FAllItems serves as the place in FVisible, or the end if that list is shorter. A
// row already visible is not added again.
void TQUORBaseListItems::InsertIntoVisible(TQUORBaseListItem* Item) {
    int pos = FAllItems.IndexOf(Item);
    if (pos < 0 || FVisible.IndexOf(Item) >= 0) return;
    if (static_cast<size_t>(pos) >= FVisible.size())
        FVisible.push_back(Item);
    else
        FVisible.insert(FVisible.begin() + pos, Item);
    if (Item->Favourite()) AddFavouriteCopy(Item);
    ItemChanged(nullptr);
}

// Appends without searching for the row first, which keeps a filter run from growing with the
// square of the row count. It relies on SetFilterFast having emptied the lists, or rows would
// appear twice.
void TQUORBaseListItems::InsertIntoVisibleFast(TQUORBaseListItem* Item) {
    if (Item->OnlyFavourite()) {
        FFavourites->VisibleItems.push_back(Item);
    } else {
        FVisible.push_back(Item);
        if (Item->Favourite()) AddFavouriteCopy(Item);
    }
    ItemChanged(nullptr);
}

void TQUORBaseListItems::DeleteFromVisible(TQUORBaseListItem* Item) {
    if (FVisible.IndexOf(Item) < 0) return;
    if (Item->Favourite()) DeleteFromFavourite(Item);
    FVisible.Remove(Item);
    ItemChanged(nullptr);
}

// A copy is recognised by its Parent, which points to the original.
TQUORBaseListItem* TQUORBaseListItems::FindFavouriteCopy(TQUORBaseListItem* Item) {
    for (TQUORBaseListItem* it : FFavourites->AllItems)
        if (it->Parent == Item) return HandOut(it);
    return nullptr;
}

// Used while visibility changes: the copy is deselected and removed, and the caller reports the
// change. RemoveFavouriteCopy reports it itself.
void TQUORBaseListItems::DeleteFromFavourite(TQUORBaseListItem* Item) {
    TQUORBaseListItem* copy = FindFavouriteCopy(Item);
    if (!copy) return;
    if (copy->Selected()) copy->SetSelected(false);
    FFavourites->VisibleItems.Remove(copy);
    FFavourites->AllItems.Remove(copy);
    FreeRow(copy);
}

void TQUORBaseListItems::RemoveFavouriteCopy(TQUORBaseListItem* Item) {
    TQUORBaseListItem* copy = FindFavouriteCopy(Item);
    if (!copy) return;
    FFavourites->VisibleItems.Remove(copy);
    FFavourites->AllItems.Remove(copy);
    FreeRow(copy);
    ItemChanged(nullptr);
}

void TQUORBaseListItems::ReloadItems() { LoadIfNeeded(); }

// Empties the list and puts the load off until count or GetItem asks for rows. Further calls
// before that do nothing.
void TQUORBaseListItems::ReLoadNeeded() {
    if (FLoadNeeded) return;
    if (OnLoadNeeded) OnLoadNeeded(this);
    Clear();
    FLoadNeeded = true;
    ItemChanged(nullptr);
}

void TQUORBaseListItems::DoLoad() {
    // Cleared before the handlers run, since an OnLoad handler that calls count would otherwise
    // start the load again.
    FLoadNeeded = false;
    if (OnLoadStarted) OnLoadStarted(this);
    if (OnLoad) OnLoad(this);
}

void TQUORBaseListItems::DoLoadFinished() {
    if (OnLoadFinished) OnLoadFinished(this);
}

// The walk shared by the searches: it loads if needed, goes through the shown rows from the top
// and returns the first match or null. Rows that are filtered out are not found. Idle runs after
// each row that does not match.
template <class Pred>
TQUORBaseListItem* TQUORBaseListItems::FindVisible(Pred Match, const TIdleProc& Idle) {
    int n = count();
    // The old value is restored and not just set to false, so that a search within another keeps
    // sorting blocked for the outer one.
    bool saved = AvoidSort;
    // One sort before the walk, so that positions hold while it runs.
    if (!FSortValid) Sort();
    AvoidSort = true;
    TQUORBaseListItem* found = nullptr;
    try {
        for (int i = 0; i < n; ++i) {
            TQUORBaseListItem* item = GetItem(i);
            if (item && Match(item)) {
                found = item;
                break;
            }
            if (Idle) Idle();
        }
    } catch (...) {
        AvoidSort = saved;
        throw;
    }
    AvoidSort = saved;
    return HandOut(found);
}

TQUORBaseListItem* TQUORBaseListItems::FindTag(int32_t Tag) {
    return FindVisible([&](TQUORBaseListItem* it) { return it->Tag == Tag; });
}
TQUORBaseListItem* TQUORBaseListItems::FindTag2(int32_t Tag) {
    return FindVisible([&](TQUORBaseListItem* it) { return it->Tag2 == Tag; });
}
TQUORBaseListItem* TQUORBaseListItems::FindTag12(int32_t Tag1, int32_t Tag2) {
    return FindVisible([&](TQUORBaseListItem* it) { return it->Tag == Tag1 && it->Tag2 == Tag2; });
}
// Searches the full list including filtered-out rows, but neither loads nor looks into the extra
// areas.
TQUORBaseListItem* TQUORBaseListItems::FindTagInAllItems(int32_t Tag) const {
    for (TQUORBaseListItem* it : FAllItems)
        if (it->Tag == Tag) return HandOut(it);
    return nullptr;
}

// With Partial the caption needs to be the beginning of the text, so "ro" finds "Rohr"; otherwise
// the whole text must match. Case is ignored either way, and an empty caption finds nothing.
TQUORBaseListItem* TQUORBaseListItems::FindCaption(const std::string& Caption, bool Partial) {
    if (Caption.empty()) return nullptr;
    std::string lc = ListLowerCase(Caption);
    return FindVisible([&](TQUORBaseListItem* it) {
        return Partial ? StartsWithIgnoreCase(it->GetCol(0), Caption) : ListLowerCase(it->GetCol(0)) == lc;
    });
}

// Subitem counts from 0 without the main text, hence the + 1 for GetCol: subitem 0 is column 1.
TQUORBaseListItem* TQUORBaseListItems::FindSubitem(int Subitem, const std::string& Text, bool Partial) {
    if (Text.empty() || Subitem < 0) return nullptr;
    std::string lc = ListLowerCase(Text);
    return FindVisible([&](TQUORBaseListItem* it) {
        if (it->ColCount() <= Subitem) return false;
        std::string col = it->GetCol(Subitem + 1);
        return Partial ? StartsWithIgnoreCase(col, Text) : ListLowerCase(col) == lc;
    });
}

// Compare returns 0 for equal blocks and gets no length, so it must know the layout itself. Rows
// without a block are passed over. The idle callback is not used here.
TQUORBaseListItem* TQUORBaseListItems::FindInfo(const void* Info, const TBlockCompare& Compare, const TIdleProc&) {
    return FindVisible([&](TQUORBaseListItem* it) { return it->InfoBlock() && Compare(it->InfoBlock(), Info) == 0; });
}

TQUORBaseListItem* TQUORBaseListItems::FindKeyInfo(const void* Info, const TBlockCompare& Compare,
                                                   const TIdleProc& Status) {
    return FindVisible(
        [&](TQUORBaseListItem* it) { return it->KeyInfoBlock() && Compare(it->KeyInfoBlock(), Info) == 0; }, Status);
}

TQUORBaseListItem* TQUORBaseListItems::FindKeyInterfaceItem(const std::shared_ptr<IInterface>& Intf,
                                                            const TKeyInterfaceCompare& Compare,
                                                            const TIdleProc& Status) {
    return FindVisible([&](TQUORBaseListItem* it) { return Compare(it->GetKeyInterface(), Intf) == 0; }, Status);
}

// Without Compare the pointers themselves are compared.
TQUORBaseListItem* TQUORBaseListItems::FindData(const void* Data, const TBlockCompare& Compare) {
    return FindVisible([&](TQUORBaseListItem* it) { return Compare ? Compare(it->Data, Data) == 0 : it->Data == Data; });
}

TQUORBaseListItem* TQUORBaseListItems::FindInfoText(const std::string& Text) {
    std::string lc = ListLowerCase(Text);
    return FindVisible([&](TQUORBaseListItem* it) { return ListLowerCase(it->Infotext) == lc; });
}

TQUORBaseListItem* TQUORBaseListItems::FindInfoObject(const TObject* Object) {
    return FindVisible([&](TQUORBaseListItem* it) { return it->InfoObject() == Object; });
}

TQUORBaseListItem* TQUORBaseListItems::FindStmObject(const TObject* Object) {
    return FindVisible([&](TQUORBaseListItem* it) { return it->StmObject() == Object; });
}

TQUORBaseListItem* TQUORBaseListItems::FindNearest(const std::string& S, std::string& Nearest, int Column) {
    TQUORBaseListItem* found =
        FindVisible([&](TQUORBaseListItem* it) { return StartsWithIgnoreCase(it->GetCol(Column), S); });
    Nearest = found ? found->GetCol(Column) : std::string();
    return HandOut(found);
}

// Like FindNearest, but starts at the given row or at the last hit, which suits typing letter by
// letter. Nearest receives the full text of the column found, or is empty.
TQUORBaseListItem* TQUORBaseListItems::FindNearestFast(const std::string& S, std::string& Nearest, int Column,
                                                       int Start) {
    Nearest.clear();
    int n = count();
    if (n == 0) return nullptr;
    if (!FSortValid) Sort();
    int pos = Start >= 0 ? Start : FFindNearestPos;
    // The list may have shrunk since the last hit, so a position past the end starts again at the
    // top.
    if (pos >= n) pos = 0;
    bool saved = AvoidSort;
    AvoidSort = true;
    TQUORBaseListItem* found = nullptr;
    auto test = [&](int i) {
        if (i < 0 || i >= n) return false;
        TQUORBaseListItem* it = GetRealItem(i);
        if (it && StartsWithIgnoreCase(it->GetCol(Column), S)) {
            found = it;
            FFindNearestPos = i;
            return true;
        }
        return false;
    };
    // The row at the position first, then outward: the row above, then the row below.
    if (!test(pos))
        for (int d = 1; d < n; ++d)
            if (test(pos - d) || test(pos + d)) break;
    AvoidSort = saved;
    if (found) Nearest = found->GetCol(Column);
    return HandOut(found);
}

// Finds the row and selects it, which runs the list's selection handler.
TQUORBaseListItem* TQUORBaseListItems::GotoCaption(const std::string& Caption, bool Partial) {
    TQUORBaseListItem* it = FindCaption(Caption, Partial);
    if (it) it->SetSelected(true);
    // A selection handler may have reloaded the rows: a freed row is not handed back.
    return it && !it->Removed() ? HandOut(it) : nullptr;
}
TQUORBaseListItem* TQUORBaseListItems::GotoInfo(const void* Info, const TBlockCompare& Compare) {
    TQUORBaseListItem* it = FindInfo(Info, Compare);
    if (it) it->SetSelected(true);
    // A selection handler may have reloaded the rows: a freed row is not handed back.
    return it && !it->Removed() ? HandOut(it) : nullptr;
}
TQUORBaseListItem* TQUORBaseListItems::GotoKeyInfo(const void* Info, const TBlockCompare& Compare) {
    TQUORBaseListItem* it = FindKeyInfo(Info, Compare);
    if (it) it->SetSelected(true);
    // A selection handler may have reloaded the rows: a freed row is not handed back.
    return it && !it->Removed() ? HandOut(it) : nullptr;
}
TQUORBaseListItem* TQUORBaseListItems::GotoKeyInterface(const std::shared_ptr<IInterface>& Intf,
                                                        const TKeyInterfaceCompare& Compare) {
    TQUORBaseListItem* it = FindKeyInterfaceItem(Intf, Compare);
    if (it) it->SetSelected(true);
    // A selection handler may have reloaded the rows: a freed row is not handed back.
    return it && !it->Removed() ? HandOut(it) : nullptr;
}

// Exchanges the two rows in both lists, in each just if both are there. The order is marked stale,
// so an active sort decides again at the next read; the exchange lasts when no sort is set.
void TQUORBaseListItems::Swap(TQUORBaseListItem* Item1, TQUORBaseListItem* Item2) {
    auto swapIn = [&](TItemList& l) {
        int a = l.IndexOf(Item1), b = l.IndexOf(Item2);
        if (a >= 0 && b >= 0) std::swap(l[static_cast<size_t>(a)], l[static_cast<size_t>(b)]);
    };
    swapIn(FVisible);
    swapIn(FAllItems);
    MarkStale();
}

// --- TQUORListItems ----------------------------------------------------------------------------

TQUORBaseListItem* TQUORListItems::CreateItem(int32_t AKeyInfoSize) {
    // The casts to TQUORListItem in Add and GetItem rely on all rows being made with this type, so
    // other ways of adding rows must go through here or create the same type.
    return new TQUORListItem(this, InfoSize(), AKeyInfoSize);
}

TQUORListItem* TQUORListItems::Add() { return static_cast<TQUORListItem*>(TQUORBaseListItems::Add()); }

TQUORListItem* TQUORListItems::Add(const std::string& Text) {
    TQUORListItem* item = Add();
    item->SetText(Text);
    return item;
}

// Info must point to at least InfoSize bytes, since SetInfo copies that many.
TQUORListItem* TQUORListItems::Add(const std::string& Text, const void* Info) {
    TQUORListItem* item = Add(Text);
    item->SetInfo(Info);
    return item;
}

TQUORListItem* TQUORListItems::GetItem(int i) {
    return static_cast<TQUORListItem*>(TQUORBaseListItems::GetItem(i));
}

// Appends to the vector without clearing it, in the order shown. It does not start a pending load,
// and a null List throws.
void TQUORListItems::FillListWithSelectedItems(std::vector<TQUORBaseListItem*>* List) {
    if (!List) throw EArgumentNilException("TQuorListItems.FillListWithSelectedItems: aList is not assigned.");
    int n = Realcount();
    for (int i = 0; i < n; ++i)
        if (TQUORBaseListItem* it = GetRealItem(i); it->Selected()) List->push_back(HandOut(it));
}

void TQUORListItems::AddFavouriteCopy(TQUORBaseListItem* Item) {
    TExtraItemArea& favs = Favourites();
    // A row that is itself an entry of the favourites gets no copy.
    if (favs.AllItems.IndexOf(Item) >= 0) return;
    auto* copy = new TQUORListItem(this, InfoSize(), Item->KeyInfoSize());
    copy->OnCloneKeyInfo = OnCloneKeyInfo;
    // Silent while it is filled, since Assign would otherwise report a change for a row that is
    // not in any list yet.
    copy->InUpdate = true;
    copy->SetFavouriteFlag(true);
    copy->Assign(*Item);
    copy->InUpdate = false;
    // This link lets FindFavouriteCopy find the copy again, so that changes to the original and
    // its removal reach it.
    copy->Parent = Item;
    favs.AllItems.push_back(copy);
    if (copy->Visible()) favs.VisibleItems.push_back(copy);
    ItemChanged(nullptr);
}

}  // namespace quor

namespace quor {

namespace {

// A single-byte short string (length byte, then the characters), cut to MaxLen characters.
QString ShortStringText(const void* P, int MaxLen) {
    // P must point to the length byte. A length of 20 with MaxLen 16 gives the first 16
    // characters. The bytes are read as Latin-1, one character each.
    const auto* b = static_cast<const unsigned char*>(P);
    int n = std::min<int>(b[0], MaxLen);
    return QString::fromLatin1(reinterpret_cast<const char*>(b + 1), n);
}

int Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

}  // namespace

// Compares at most 16 characters without regard to case and reduces the result to -1, 0 or 1. Like
// the comparisons below, it takes untyped blocks that begin with a short string, which suits
// FindInfo and FindKeyInfo.
int CompareByStkey(const void* Item1, const void* Item2) {
    return Sign(QString::compare(ShortStringText(Item1, 16), ShortStringText(Item2, 16), Qt::CaseInsensitive));
}

int CompareByStHerstkey(const void* Item1, const void* Item2) { return CompareByStkey(Item1, Item2); }

// Compares all bytes as they are, so case counts: "B" comes before "a".
int CompareByStBezeich(const void* Item1, const void* Item2) {
    const auto* a = static_cast<const unsigned char*>(Item1);
    const auto* b = static_cast<const unsigned char*>(Item2);
    std::string sa(reinterpret_cast<const char*>(a + 1), a[0]), sb(reinterpret_cast<const char*>(b + 1), b[0]);
    return Sign(sa.compare(sb));
}

int CompareByProflistKey(const void* Item1, const void* Item2) {
    // Blanks are trimmed before the cut to 49 characters, so leading blanks don't use up any of
    // them.
    auto norm = [](const void* p) { return ShortStringText(p, 255).trimmed().toUpper().left(49); };
    return Sign(QString::compare(norm(Item1), norm(Item2), Qt::CaseInsensitive));
}

// Compares just as many characters as the shorter text has, so "IPE" equals "IPE200", and an empty
// text equals any other. "IPE" also equals "IPE300", though the two longer ones differ, so this
// suits a search and not a sort. Case counts here.
int CompareByProflistKeyPartial(const void* Item1, const void* Item2) {
    QString a = ShortStringText(Item1, 49), b = ShortStringText(Item2, 49);
    qsizetype n = std::min(a.size(), b.size());
    return Sign(QString::compare(a.left(n), b.left(n), Qt::CaseSensitive));
}

}  // namespace quor
