/*
 * Keeps sets of colour selections, each an ID standing for a colour GUID plus extras, and finds
 * the colour, group and coater records behind them. A set enters the process-wide registry when it
 * is built and leaves it when it is destroyed, so an ID can be resolved without knowing its set.
 * InitializeResources has to run before the sets that are to be found this way are built. Records
 * come from the source given to SetFiles and are cached as copies until the source changes or the
 * cache is cleared. One recursive lock covers the registry, the source and the set operations, but
 * pointers handed out outlive it and stay valid only as long as their set or cache entry does.
 */
#include "suppliers/CoaterColors.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "articles/SurfaceValue.h"
#include "base/Conversions.h"
#include "base/TextRoutines.h"
#include "base/winlog.h"
#include "masterdata/st_base.h"
#include "masterdata/st_ext.h"

namespace quor {

namespace {

// Built on first use, so it is ready even for a set that is constructed during static
// initialisation. It has to be recursive: CoaterColorHerstFromColorID, for one, holds it while
// calling CoaterColorFromID, which takes it again.
std::recursive_mutex& Lock() {
    static std::recursive_mutex lock;
    return lock;
}
using TGuard = std::lock_guard<std::recursive_mutex>;

std::once_flag gInitOnce;
std::unique_ptr<TCoaterColorSelectionList> gRegistry;
// Borrowed from the caller of SetFiles and not freed here, so the source must outlive its use.
ICoaterColorFiles* gFiles = nullptr;

TCoaterColorSelectionList* Registry() { return gRegistry.get(); }

// The selection of an ID and the colour GUID it stands for (the ID itself when no selection has it).
struct TResolved {
    TCoaterColor* Selection = nullptr;
    TGUID Color{};
};
// The caller must hold the lock, because the result points into a set. Without a registry an ID
// simply stands for itself.
TResolved Resolve(const TGUID& aId) {
    TResolved r;
    r.Color = aId;
    if (auto* reg = Registry(); reg && reg->Find(aId, r.Selection)) r.Color = r.Selection->Color();
    return r;
}

template <class Rec>
Rec* SearchByGuid(tStammFile& aFile, const TGUID& aGuid) {
    // The search key is a whole zeroed record with the GUID in its first bytes. It is as long as
    // the larger of the file's record size and the struct: with 200 and 180 bytes it gets 200, so
    // neither side reads past its end.
    std::vector<uint8_t> search(static_cast<std::size_t>(std::max<int32_t>(aFile.GetRSize(), sizeof(Rec))), 0);
    std::memcpy(search.data(), &aGuid, sizeof aGuid);
    return static_cast<Rec*>(aFile.FindEnt(search.data(), false));
}

template <class Rec>
Rec* SearchOrRaise(tStammFile& aFile, const TGUID& aGuid, bool aFatal, const std::string& aPrefix) {
    Rec* found = SearchByGuid<Rec>(aFile, aGuid);
    if (!found && aFatal) {
        // The key of the first search was local to SearchByGuid, so it is built again to name the
        // missing record in the message. With aFatal false a miss is just null.
        std::vector<uint8_t> search(static_cast<std::size_t>(std::max<int32_t>(aFile.GetRSize(), sizeof(Rec))), 0);
        std::memcpy(search.data(), &aGuid, sizeof aGuid);
        aFile.RaiseEntNotFound(aPrefix + aFile.GetEntName(search.data()), search.data());
    }
    return found;
}

// Cache-then-source lookup: every answer, also a missing record, is cached as an own copy.
template <class Rec, class Find>
const Rec* Cached(std::map<TGUID, std::unique_ptr<Rec>>& aCache, const TGUID& aGuid, Find aFind) {
    // A stored null counts as an answer too: it means the record was looked for and not found, and
    // the source is not asked again until the cache is cleared.
    if (auto it = aCache.find(aGuid); it != aCache.end()) return it->second.get();
    // Asked before the slot is made, so an exception from the source leaves no null entry that
    // would later pass for a missing record.
    const Rec* found = aFind();
    // A copy even on this first lookup: the source may answer a pointer into a buffer that its
    // next search overwrites.
    auto& slot = aCache[aGuid];
    if (found) slot = std::make_unique<Rec>(*found);
    return slot.get();
}

}  // namespace

// ---- extras ----------------------------------------------------------------------------------------

TGUID TCoaterColorExtra::AsGuidValue() const { return fValue.empty() ? TGUID{} : TGUID::Parse(fValue); }
int32_t TCoaterColorExtra::AsIntValue() const { return ValInt(fValue); }

void TCoaterColorExtras::Assign(const TCoaterColorExtras& s) {
    // Without this check the clear below would empty the source as well.
    if (&s == this) return;
    fItems.clear();
    for (const auto& e : s.fItems) fItems.push_back(e->Clone());
}

bool TCoaterColorExtras::Equal(const TCoaterColorExtras* o) const {
    // A missing list counts as an empty one.
    if (!o) return fItems.empty();
    return CompareCoaterColorExtras(*this, *o) == 0;
}

TCoaterColorExtra* TCoaterColorExtras::GetById(const TGUID& aId) const {
    for (const auto& e : fItems)
        if (e->Id() == aId) return e.get();
    return nullptr;
}

// Writes only the values, each followed by a comma, so two extras give "A,B,". The Ids are not
// part of the text, and ReadFromCommaString gives every extra it reads a zero Id.
std::string TCoaterColorExtras::SaveToCommaString() const {
    std::string s;
    for (const auto& e : fItems) s += e->StrValue() + ",";
    return s;
}

void TCoaterColorExtras::ReadFromCommaString(const std::string& aText) {
    fItems.clear();
    std::size_t pos = 0;
    while (pos <= aText.size()) {
        std::size_t comma = aText.find(',', pos);
        if (comma == std::string::npos) comma = aText.size();
        // Empty pieces are dropped, so the trailing comma of "A,B," yields two extras and not
        // three; an empty text yields none.
        const std::string piece = TrimSpaces(std::string_view(aText).substr(pos, comma - pos));
        if (!piece.empty()) Add(std::make_unique<TCoaterColorExtra>(TGUID{}, TGUID::Parse(piece)));
        pos = comma + 1;
    }
}

// Orders GUIDs by their bytes as they lie in memory, which need not match the order of their
// printed form. The result is the difference of the first unequal bytes: 0x10 against 0x0A gives
// 6.
int32_t CompareGuidMemory(const TGUID& a, const TGUID& b) {
    const auto* pa = reinterpret_cast<const uint8_t*>(&a);
    const auto* pb = reinterpret_cast<const uint8_t*>(&b);
    for (std::size_t i = 0; i < sizeof(TGUID); ++i)
        if (pa[i] != pb[i]) return static_cast<int32_t>(pa[i]) - static_cast<int32_t>(pb[i]);
    return 0;
}

// The shorter list comes first: 3 extras against 1 give 2, whatever they contain. Lists of equal
// length are compared pair by pair after sorting by Id, so the order in which extras were added
// does not matter while their Ids differ.
int32_t CompareCoaterColorExtras(const TCoaterColorExtras& a, const TCoaterColorExtras& b) {
    if (a.Count() != b.Count()) return a.Count() - b.Count();
    if (a.Count() == 0) return 0;
    using Pair = std::pair<TGUID, std::string>;
    auto sorted = [](const TCoaterColorExtras& x) {
        std::vector<Pair> v;
        for (const auto& e : x) v.emplace_back(e->Id(), e->StrValue());
        // Stable, so extras that share an Id, such as those read from a comma string, keep their
        // order; for them A,B and B,A are different.
        std::stable_sort(v.begin(), v.end(),
                         [](const Pair& p, const Pair& q) { return CompareGuidMemory(p.first, q.first) < 0; });
        return v;
    };
    const auto sa = sorted(a), sb = sorted(b);
    for (std::size_t i = 0; i < sa.size(); ++i) {
        if (int32_t c = CompareGuidMemory(sa[i].first, sb[i].first)) return c;
        if (int c = sa[i].second.compare(sb[i].second)) return c < 0 ? -1 : 1;
    }
    return 0;
}

// ---- one selection -------------------------------------------------------------------------------

TCoaterColor::TCoaterColor() : fID(NewGuid()) {}

// Takes over colour and extras but leaves the ID alone, so the target keeps its identity in its
// set's search dictionary.
void TCoaterColor::Assign(const TCoaterColor& s) {
    fColor = s.fColor;
    fExtras.Assign(s.fExtras);
}

std::unique_ptr<TCoaterColor> TCoaterColor::Copy() const {
    auto c = std::make_unique<TCoaterColor>();
    // Replaces the fresh ID from the constructor: a copy answers to the same ID as its original.
    c->fID = fID;
    c->Assign(*this);
    return c;
}

// ---- selection sets ------------------------------------------------------------------------------

TCoaterColorSelections::TCoaterColorSelections() {
    TGuard g(Lock());
    if (auto* reg = Registry()) reg->Add(this);
}

TCoaterColorSelections::~TCoaterColorSelections() {
    // The registry reads the items of the set to drop its cached pointers, so this has to happen
    // here, while the members still exist. After FinalizeResources there is nothing to leave.
    TGuard g(Lock());
    if (auto* reg = Registry()) reg->Remove(this);
}

int32_t TCoaterColorSelections::Count() const {
    TGuard g(Lock());
    return static_cast<int32_t>(fItems.size());
}

TCoaterColor& TCoaterColorSelections::operator[](int32_t i) const {
    TGuard g(Lock());
    // An index outside the set, also a negative one, throws std::out_of_range. The reference stays
    // valid when the set grows, since the items are held by pointer, but not after Clear.
    return *fItems.at(static_cast<std::size_t>(i));
}

void TCoaterColorSelections::Clear() {
    TGuard g(Lock());
    if (auto* reg = Registry())
        for (const auto& s : fItems) reg->ForgetId(s->ID());
    fItems.clear();
    fSearchDict.clear();
}

// The caller holds the lock and has made sure that the ID is not in the set yet; otherwise the
// dictionary would point to the new copy while the old item stayed in the list.
void TCoaterColorSelections::AddCopy(const TCoaterColor& aSelection) {
    auto c = aSelection.Copy();
    fSearchDict[c->ID()] = c.get();
    fItems.push_back(std::move(c));
}

void TCoaterColorSelections::LoadFromStream(os::TStream& aStream) {
    // Reads from the current position to the end, not from the start of the stream.
    std::string bytes(static_cast<std::size_t>(aStream.Size() - aStream.Position()), '\0');
    if (!bytes.empty()) aStream.Read(bytes.data(), static_cast<int32_t>(bytes.size()));
    platform::xml::Document doc;
    doc.LoadBytes(bytes);
    LoadFromXMLNode(doc.AsNode(), true);
}

// Everything is parsed into a separate list first and the set is changed only afterwards, so an
// exception while parsing leaves the old content in place. With aClear false the existing
// selections stay, and a read one with the same ID is skipped.
void TCoaterColorSelections::LoadFromXMLNode(const platform::xml::Node& aNode, bool aClear) {
    std::vector<std::unique_ptr<TCoaterColor>> read;
    platform::xml::Node root = aNode;
    // Accepts a document as well as an element: from a document it steps past declarations and
    // comments to the first element, whose name is not checked.
    if (root && root.Type() == platform::xml::NodeType::Document) root = root.FirstChild();
    while (root && root.Type() != platform::xml::NodeType::Element) root = root.NextSibling();
    // A GUID is stored in the Value attribute of a named child element. If the child, the
    // attribute or its text is missing, the zero GUID is returned.
    auto guidOf = [](const platform::xml::Node& parent, const char* name) {
        for (const auto& c : parent.Children())
            if (c.Type() == platform::xml::NodeType::Element && c.Name() == name)
                if (auto v = c.Attribute("Value")) return v->empty() ? TGUID{} : TGUID::Parse(*v);
        return TGUID{};
    };
    if (root)
        for (const auto& item : root.Children()) {
            if (item.Type() != platform::xml::NodeType::Element || item.Name() != "TCoaterColor") continue;
            auto sel = std::make_unique<TCoaterColor>();
            sel->SetID(guidOf(item, "ID"));
            sel->SetColor(guidOf(item, "Color"));
            for (const auto& list : item.Children()) {
                if (list.Type() != platform::xml::NodeType::Element || list.Name() != "Extras") continue;
                for (const auto& e : list.Children()) {
                    if (e.Type() != platform::xml::NodeType::Element || e.Name() != "TCoaterColorExtra") continue;
                    sel->Extras().Add(guidOf(e, "Id"), e.Attribute("StrValue").value_or(""));
                }
            }
            read.push_back(std::move(sel));
        }
    TGuard g(Lock());
    if (aClear) Clear();
    // The dictionary grows with each copy, so this also drops repeats within the file: the first
    // selection with an ID wins. Items without an ID all have the zero GUID, and only one of them
    // is kept.
    for (const auto& s : read)
        if (!fSearchDict.count(s->ID())) AddCopy(*s);
}

void TCoaterColorSelections::SaveToStream(os::TStream& aStream) const {
    platform::xml::Document doc;
    doc.SetEncoding("UTF-16");
    auto root = doc.CreateElement("CoaterColors");
    doc.SetDocumentElement(root);
    SaveToXMLNode(doc, root, false);
    const std::string bytes = doc.SaveBytes(false);
    aStream.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
}

// Writes the layout that LoadFromXMLNode reads: an extra has its StrValue as an attribute but its
// Id as a child element, and the Extras element is left out when there are none.
void TCoaterColorSelections::SaveToXMLNode(platform::xml::Document& doc, platform::xml::Node aNode, bool aClear) const {
    if (aClear) aNode.RemoveAllChildren();
    auto valueChild = [&](platform::xml::Node parent, const char* name, const TGUID& g) {
        auto n = doc.CreateElement(name);
        n.SetAttribute("Value", g.ToString());
        parent.AppendChild(n);
    };
    TGuard g(Lock());
    for (const auto& s : fItems) {
        auto item = doc.CreateElement("TCoaterColor");
        aNode.AppendChild(item);
        valueChild(item, "ID", s->ID());
        valueChild(item, "Color", s->Color());
        if (s->Extras().Count() == 0) continue;
        auto list = doc.CreateElement("Extras");
        item.AppendChild(list);
        for (const auto& e : s->Extras()) {
            auto x = doc.CreateElement("TCoaterColorExtra");
            x.SetAttribute("StrValue", e->StrValue());
            list.AppendChild(x);
            valueChild(x, "Id", e->Id());
        }
    }
}

TCoaterColor& TCoaterColorSelections::AddNewColor() {
    TGuard g(Lock());
    auto c = std::make_unique<TCoaterColor>();
    // The new selection is entered under its generated ID. The pointer stays right after the move
    // below, because only the ownership moves, not the object.
    fSearchDict[c->ID()] = c.get();
    fItems.push_back(std::move(c));
    return *fItems.back();
}

// Returns the ID of an equal selection if the set has one, so storing the same colour and extras
// twice gives the same ID and one item. Otherwise a new selection with a fresh ID is added.
TGUID TCoaterColorSelections::StoreColor(const TGUID& aColor, const TCoaterColorExtras& aExtras) {
    TGuard g(Lock());
    for (const auto& s : fItems)
        if (s->Color() == aColor && s->Extras().Equal(&aExtras)) return s->ID();
    TCoaterColor& c = AddNewColor();
    c.SetColor(aColor);
    c.SetExtras(aExtras);
    return c.ID();
}

// Looks at the extras alone and ignores the colour. The first match in insertion order is
// returned, or the zero GUID when there is none.
TGUID TCoaterColorSelections::GetColorByExtras(const TCoaterColorExtras& aExtras) const {
    TGuard g(Lock());
    for (const auto& s : fItems)
        if (s->Extras().Equal(&aExtras)) return s->ID();
    return TGUID{};
}

bool TCoaterColorSelections::TryGetValue(const TGUID& aId, TCoaterColor*& aSelection) const {
    TGuard g(Lock());
    auto it = fSearchDict.find(aId);
    aSelection = it == fSearchDict.end() ? nullptr : it->second;
    return aSelection != nullptr;
}

// Brings the selection behind a surface value into this set and returns the value with the ID it
// has here. If ID X stands for colour C without extras and this set already holds C as Y, the
// result carries Y and nothing is added. Without a source set the whole registry is searched.
t1Oberfl TCoaterColorSelections::CopyColor(const t1Oberfl& aValue, const TCoaterColorSelections* aSourceSet) {
    if (aValue.art != oa_Coater && aValue.art != oa_Lamination) return aValue;
    TGuard g(Lock());
    TCoaterColor* found = nullptr;
    if (aSourceSet) aSourceSet->TryGetValue(aValue.id(), found);
    else if (auto* reg = Registry()) reg->Find(aValue.id(), found);
    // An ID that no selection has, such as a plain colour GUID, is passed on unchanged.
    if (!found) return aValue;
    // Copied first: storing may grow this set, which can be the source itself.
    const TGUID color = found->Color();
    TCoaterColorExtras extras;
    extras.Assign(found->Extras());
    t1Oberfl result = aValue;
    result.Setid(StoreColor(color, extras));
    return result;
}

tOberfl TCoaterColorSelections::CopyColor(const tOberfl& aValue, const TCoaterColorSelections* aSourceSet) {
    return {CopyColor(aValue[0], aSourceSet), CopyColor(aValue[1], aSourceSet)};
}

void TCoaterColorSelections::Append(const TCoaterColorSelections& aSource) {
    TGuard g(Lock());
    if (&aSource == this) return;
    // The IDs are kept, so values that refer to the source also resolve in this set. For an ID in
    // both sets, the selection already here stays.
    for (const auto& s : aSource.fItems)
        if (!fSearchDict.count(s->ID())) AddCopy(*s);
}

void TCoaterColorSelections::Assign(const TCoaterColorSelections& aSource) {
    TGuard g(Lock());
    if (&aSource == this) return;
    // The self check above must come first, or this would destroy the source. No duplicate check
    // is needed afterwards, as the set is empty.
    Clear();
    for (const auto& s : aSource.fItems) AddCopy(*s);
}

std::unique_ptr<TCoaterColorSelections> TCoaterColorSelections::Clone() const {
    auto c = std::make_unique<TCoaterColorSelections>();
    c->Assign(*this);
    return c;
}

// ---- record files ------------------------------------------------------------------------------------

pStOberflaechenBeschichter FindSurfaceCoater(tStammFile& f, const TGUID& g, bool fatal) {
    // The literal is split because "c" is a hex digit: written in one piece, it would be read as
    // part of the escape before it.
    return SearchOrRaise<tStOberflaechenBeschichter>(f, g, fatal, " Oberfl\xC3\xA4" "chen Beschichter ");
}
pStOberflaechenFarbgruppe FindSurfaceColorGroup(tStammFile& f, const TGUID& g, bool fatal) {
    return SearchOrRaise<tStOberflaechenFarbgruppe>(f, g, fatal, " Farbgruppen ");
}
pStOberflaechenFarbe FindSurfaceColor(tStammFile& f, const TGUID& g, bool fatal) {
    return SearchOrRaise<tStOberflaechenFarbe>(f, g, fatal, "");
}
void ReadSurfaceColorRecord(tStammFile& f, int32_t aNumber, tStOberflaechenFarbe& aBuffer) { f.ReadEnt(aNumber, &aBuffer); }

bool TStammCoaterColorFiles::ColorFileExists() { return fColors && fColors->Exist(); }
const tStOberflaechenFarbe* TStammCoaterColorFiles::FindColor(const TGUID& g) {
    // Not fatal: both a missing file object and a missing record answer null, and the same holds
    // for coaters and groups below.
    return fColors ? FindSurfaceColor(*fColors, g, false) : nullptr;
}
const tStOberflaechenBeschichter* TStammCoaterColorFiles::FindCoater(const TGUID& g) {
    return fCoaters ? FindSurfaceCoater(*fCoaters, g, false) : nullptr;
}
const tStOberflaechenFarbgruppe* TStammCoaterColorFiles::FindGroup(const TGUID& g) {
    return fGroups ? FindSurfaceColorGroup(*fGroups, g, false) : nullptr;
}
std::vector<TGUID> TStammCoaterColorFiles::ColorGuids() {
    std::vector<TGUID> r;
    if (!ColorFileExists()) return r;
    const int32_t n = fColors->GetSize();
    r.reserve(static_cast<std::size_t>(n));
    tStOberflaechenFarbe rec;
    // Record numbers start at 1 and include the last one, n.
    for (int32_t i = 1; i <= n; ++i) {
        ReadSurfaceColorRecord(*fColors, i, rec);
        r.push_back(rec.GUID);
    }
    return r;
}

// ---- registry ------------------------------------------------------------------------------------------

bool TCoaterColorSelectionList::Find(const TGUID& aId, TCoaterColor*& aSelection) {
    // Only hits are cached. A miss searches the sets again each time, so a selection added later
    // is found without any invalidation.
    if (auto it = fCache.find(aId); it != fCache.end()) {
        aSelection = it->second;
        return true;
    }
    // If several sets hold the ID, the one registered first answers, and its pointer stays cached
    // until that ID is forgotten.
    for (auto* set : fList)
        if (set->TryGetValue(aId, aSelection)) {
            fCache[aId] = aSelection;
            return true;
        }
    aSelection = nullptr;
    return false;
}

const tStOberflaechenFarbe* TCoaterColorSelectionList::FindBeschichterFarbe(const TGUID& aId) {
    TCoaterColor* sel = nullptr;
    // The cache key is the colour and not the selection ID, so two selections of one colour share
    // a single record. An ID without a selection is taken as a colour GUID itself.
    const TGUID color = Find(aId, sel) ? sel->Color() : aId;
    if (auto it = fOberflaechenColorCache.find(color); it != fOberflaechenColorCache.end()) return it->second.get();
    // Returns without caching, so the colours are found as soon as the file exists; a null stored
    // now would hide them until the next clearing.
    if (!gFiles || !gFiles->ColorFileExists()) return nullptr;
    return Cached(fOberflaechenColorCache, color, [&] { return gFiles->FindColor(color); });
}

const tStOberflaechenBeschichter* TCoaterColorSelectionList::FindBeschichter(const TGUID& g) {
    return Cached(fOberflaechenBeschichterCache, g, [&]() -> const tStOberflaechenBeschichter* {
        return gFiles ? gFiles->FindCoater(g) : nullptr;
    });
}

const tStOberflaechenFarbgruppe* TCoaterColorSelectionList::FindBeschichterGroup(const TGUID& g) {
    return Cached(fOberflaechenGroupCache, g, [&]() -> const tStOberflaechenFarbgruppe* {
        return gFiles ? gFiles->FindGroup(g) : nullptr;
    });
}

// Frees the record copies, so record pointers handed out earlier are no longer valid. The cached
// selections are not touched, as they do not come from the files.
void TCoaterColorSelectionList::ClearBeschichterFarbeCache() {
    fOberflaechenColorCache.clear();
    fOberflaechenBeschichterCache.clear();
    fOberflaechenGroupCache.clear();
}

void TCoaterColorSelectionList::Remove(TCoaterColorSelections* aSet) {
    std::erase(fList, aSet);
    // Forgets the IDs of the departing set. If another set holds the same ID, the next Find looks
    // it up there.
    for (const auto& s : aSet->fItems) fCache.erase(s->ID());
}

// ---- access --------------------------------------------------------------------------------------------

void TCoaterColorAccess::InitializeResources() {
    // Runs once per process: further calls do nothing, and a call after FinalizeResources does not
    // bring the registry back.
    std::call_once(gInitOnce, [] {
        DebugLog("TCoaterColorAccess.ClassCreate start", 0);
        TGuard g(Lock());
        gRegistry = std::make_unique<TCoaterColorSelectionList>();
        DebugLog("TCoaterColorAccess.ClassCreate end", 0);
    });
}

void TCoaterColorAccess::FinalizeResources() {
    TGuard g(Lock());
    DebugLog("TCoaterColorAccess finalization start", 0);
    gRegistry.reset();
    DebugLog("TCoaterColorAccess finalization end", 0);
}

ICoaterColorFiles* TCoaterColorAccess::SetFiles(ICoaterColorFiles* aFiles) {
    TGuard g(Lock());
    std::swap(gFiles, aFiles);
    // The cached records came from the previous source, and so did the stored misses.
    if (gRegistry) gRegistry->ClearBeschichterFarbeCache();
    // After the swap the parameter holds the previous source, which the caller can put back later;
    // null means there was none.
    return aFiles;
}

bool TCoaterColorAccess::ColorFileExists() {
    TGuard g(Lock());
    return gFiles && gFiles->ColorFileExists();
}

std::vector<TGUID> TCoaterColorAccess::AllColorGuids() {
    TGuard g(Lock());
    return gFiles && gFiles->ColorFileExists() ? gFiles->ColorGuids() : std::vector<TGUID>{};
}

// Compares by colour first and by extras second. The extras count only when both IDs are
// selections: a selection of colour C against the plain GUID of C gives 0.
int32_t TCoaterColorAccess::CompareColor(const TGUID& a, const TGUID& b) {
    if (a == b) return 0;
    TGuard g(Lock());
    const TResolved ra = Resolve(a), rb = Resolve(b);
    if (ra.Selection && rb.Selection) {
        if (int32_t c = CompareGuidMemory(ra.Color, rb.Color)) return c;
        return CompareCoaterColorExtras(ra.Selection->Extras(), rb.Selection->Extras());
    }
    return CompareGuidMemory(ra.Color, rb.Color);
}

int32_t TCoaterColorAccess::CompareLaminationColor(const TGUID& a, const TGUID& b) {
    TGuard g(Lock());
    const TResolved ra = Resolve(a), rb = Resolve(b);
    // Between two selections only the extras decide and their colours are ignored, unlike in
    // CompareColor. In every other case the colours are compared.
    if (ra.Selection && rb.Selection) return CompareCoaterColorExtras(ra.Selection->Extras(), rb.Selection->Extras());
    return CompareGuidMemory(ra.Color, rb.Color);
}

const tStOberflaechenFarbe* TCoaterColorAccess::CoaterColorFromID(const TGUID& aId) {
    TGuard g(Lock());
    return Registry() ? Registry()->FindBeschichterFarbe(aId) : nullptr;
}

// The pointer belongs to the set that holds the selection. LaminationColorCopyFromID makes its
// copy while the lock is still held, so its result does not depend on that set.
TCoaterColor* TCoaterColorAccess::LaminationColorFromID(const std::string&, const TGUID& aId) {
    TGuard g(Lock());
    TCoaterColor* sel = nullptr;
    if (Registry()) Registry()->Find(aId, sel);
    return sel;
}

std::unique_ptr<TCoaterColor> TCoaterColorAccess::LaminationColorCopyFromID(const TGUID& aId) {
    TGuard g(Lock());
    TCoaterColor* sel = LaminationColorFromID("", aId);
    return sel ? sel->Copy() : nullptr;
}

bool TCoaterColorAccess::CoaterColorGroupIDFromColorID(const TGUID& aId, TGUID& aGroupGuid) {
    TGuard g(Lock());
    const auto* c = CoaterColorFromID(aId);
    // On false, aGroupGuid keeps the value it had.
    if (!c) return false;
    aGroupGuid = c->FGrpGUID;
    return true;
}

// Follows the chain from the colour to its group and from the group to the coater. A missing link
// anywhere gives null.
const tStOberflaechenBeschichter* TCoaterColorAccess::CoaterColorHerstFromColorID(const TGUID& aId) {
    TGuard g(Lock());
    const auto* c = CoaterColorFromID(aId);
    if (!c) return nullptr;
    // Copies: the GUIDs sit unaligned in the packed records.
    const TGUID groupGuid = c->FGrpGUID;
    const auto* group = CoaterColorGroupFromGroupId(groupGuid);
    if (!group) return nullptr;
    const TGUID coaterGuid = group->BeschichterGUID;
    return CoaterColorBeschichterFromId(coaterGuid);
}

const tStOberflaechenFarbgruppe* TCoaterColorAccess::CoaterColorGroupFromGroupId(const TGUID& aGuid) {
    TGuard g(Lock());
    return Registry() ? Registry()->FindBeschichterGroup(aGuid) : nullptr;
}

const tStOberflaechenBeschichter* TCoaterColorAccess::CoaterColorBeschichterFromId(const TGUID& aGuid) {
    TGuard g(Lock());
    return Registry() ? Registry()->FindBeschichter(aGuid) : nullptr;
}

bool TCoaterColorAccess::IsCoaterColorAnodisiert(const TGUID& aId) {
    TGuard g(Lock());
    const auto* c = CoaterColorFromID(aId);
    // A colour without a record counts as not anodised.
    return c && c->Typ == ot_anodisiert;
}

void TCoaterColorAccess::ClearBeschichterFarbeCache() {
    TGuard g(Lock());
    if (Registry()) Registry()->ClearBeschichterFarbeCache();
}

// Merges the registered sets into one that the caller owns. Where IDs repeat, the set registered
// first wins, because Append keeps what is already there.
std::unique_ptr<TCoaterColorSelections> TCoaterColorAccess::CreateFlattenedCoaterColorSelection() {
    auto flat = std::make_unique<TCoaterColorSelections>();
    std::vector<TCoaterColorSelections*> sets;
    {
        // Only the list of sets is taken here. The lock is released and taken again for each set,
        // so other threads are not held up for the whole merge.
        TGuard g(Lock());
        if (Registry())
            for (int32_t i = 0; i < Registry()->Count(); ++i) sets.push_back(Registry()->Get(i));
    }
    for (auto* s : sets) {
        TGuard g(Lock());
        // A set may have gone since the list was taken.
        bool alive = false;
        if (Registry())
            for (int32_t i = 0; i < Registry()->Count(); ++i) alive = alive || Registry()->Get(i) == s;
        // The new set registered itself in its constructor and is therefore in the list too; it is
        // left out as a source.
        if (alive && s != flat.get()) flat->Append(*s);
    }
    return flat;
}

}  // namespace quor
